/*
 * Tests the path of a mu-map through the list-mode converter: InitAttenuation reads header and
 * voxels, SaveAttenuation writes the map resampled by half a voxel, and ComputeACF and
 * SiddonAttenuationProjection turn it into factors along lines. The orientation line of the header
 * ties the three together, since it decides the flips done while reading and the shift signs that
 * both the saved image and the tracer use. Expected values come from hand-made maps, from a
 * separate chord computation and from the histogram converter's tracer. Saving needs a loaded map
 * and a live output manager, so those tests run in a fixture with its own run directory.
 */
#include "oListModeCreation.h"
#include "oOutputManager.h"
#include "oScanner.h"
#include "oSinoModeCreation.h"

#include "E7Fixture.h"
#include "MuMapFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using mumapfixture::Form;
using mumapfixture::MuMap;
using testsupport::TempDir;
using testsupport::WithoutCarriageReturns;
using testsupport::WorkingDirectory;

// The start shared by the reader's error messages; the tests append the rest and compare the whole
// text.
const std::string g_Error = "***** oListModeCreation::InitAttenuation() -> ";

using Outcome = testsupport::Captured;

// Reads a map with the output captured. The verbosity is left as the caller set it, so a test that
// wants the traces raises it before the call and lowers it afterwards.
Outcome Load(oListModeCreation& object, const std::string& header, bool siddonVariant = true)
{
    return testsupport::Capture([&] { return object.InitAttenuation(header, siddonVariant); });
}

// The converter's object, quiet: construction and destruction trace nothing
// at verbosity 0, and a case raises the verbosity only around what it
// watches.
std::unique_ptr<oListModeCreation> NewObject()
{
    return std::unique_ptr<oListModeCreation>(new oListModeCreation("biograph", 1, 1, 0));
}

// 17 significant digits are enough for a double to survive the way through text: 2.1 is written as
// 2.1000000000000001 and parses back to the same bits. The reader tests can therefore compare
// voxel sizes with == instead of a tolerance.
std::string Real(double value)
{
    std::ostringstream text;
    text.precision(17);
    text << value;
    return text.str();
}

// The seven counted lines of a mu-map header, with the scale key in either
// of its forms, between lines that no key takes.
std::vector<std::string> HeaderLines(const std::string& dataName, const MuMap& map,
                                     const std::string& scaleKey = "scale factor (mm/pixel)")
{
    // Callers rely on this order: they insert lines by position, after the first line, after the
    // data file name or before the closing line. The name and the scale keys must also keep their
    // exact spelling, because one test removes lines by their first characters.
    return {"!INTERFILE :=",
            "!name of data file := " + dataName,
            "!number format := short float",
            "number of dimensions := 3",
            "!matrix size [1] := " + std::to_string(map.dimX),
            "!matrix size [2] := " + std::to_string(map.dimY),
            "!matrix size [3] := " + std::to_string(map.dimZ),
            scaleKey + " [1] := " + Real(map.voxelSizeX),
            scaleKey + " [2] := " + Real(map.voxelSizeY),
            scaleKey + " [3] := " + Real(map.voxelSizeZ),
            "!END OF INTERFILE :="};
}

// The line end follows the last line too. This matters to the reader, which does not examine a
// last line that lacks one.
void WriteHeader(const std::string& path, const std::vector<std::string>& lines, const std::string& lineEnd = "\n")
{
    std::string text;
    for (const std::string& line : lines) text += line + lineEnd;
    testsupport::WriteFile(path, text);
}

// Every voxel holds its position in the file plus one, so that any flip or
// reordering shows and no voxel is zero.
MuMap NumberedMap(int x, int y, int z, double sizeX, double sizeY, double sizeZ)
{
    MuMap map(x, y, z, sizeX, sizeY, sizeZ);
    // Integers up to 2^24 are exact in a float, far above the voxel counts used here, so the maps
    // can be compared with ==.
    for (size_t index = 0; index < map.voxels.size(); index++) map.voxels[index] = static_cast<float>(index + 1);
    return map;
}

// ---------------------------------------------------------------------------
// Mu-map reader
// ---------------------------------------------------------------------------

TEST(ListModeAttenuationInput, BothScaleKeyFormsRead)
{
    // Three different sizes keep a mixed-up axis from passing: the row stride is 4, a slice holds
    // 4 x 3 = 12 voxels and the map 24. The voxel sizes differ from each other for the same
    // reason.
    const MuMap map = NumberedMap(4, 3, 2, 2.1, 2.5, 3.3);
    for (const char* scaleKey : {"scale factor (mm/pixel)", "scaling factor (mm/pixel)"})
    {
        for (bool siddonVariant : {true, false})
        {
            SCOPED_TRACE(std::string(scaleKey) + (siddonVariant ? ", crossing lists" : ", incremental walk"));
            TempDir dir;
            ASSERT_TRUE(e7fixture::WriteFloatData(dir.File("mu.v"), map.voxels));
            WriteHeader(dir.File("mu.v.hdr"), HeaderLines("mu.v", map, scaleKey));
            std::unique_ptr<oListModeCreation> object = NewObject();
            const Outcome outcome = Load(*object, dir.File("mu.v.hdr"), siddonVariant);
            ASSERT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_EQ(outcome.err, "");
            EXPECT_EQ(outcome.out, "");
            EXPECT_TRUE(object->m_AttenuationLoaded);
            EXPECT_EQ(object->m_SiddonVariant, siddonVariant);
            EXPECT_EQ(object->m_MuMapDimX, 4);
            EXPECT_EQ(object->m_MuMapDimY, 3);
            EXPECT_EQ(object->m_MuMapDimZ, 2);
            EXPECT_EQ(object->m_MuMapDimXY, 12);
            EXPECT_EQ(object->m_MuMapDimXYZ, 24);
            // Exact equality holds because the header carries 17 digits; a reader that went
            // through a float would fail on 2.1 and 3.3.
            EXPECT_EQ(object->m_MuMapVoxelSizeX, 2.1);
            EXPECT_EQ(object->m_MuMapVoxelSizeY, 2.5);
            EXPECT_EQ(object->m_MuMapVoxelSizeZ, 3.3);
            // No orientation line: the map as stored, no shift.
            EXPECT_EQ(object->m_PatientOrientation, "");
            EXPECT_EQ(object->m_HalfVoxelShiftSignX, 0.0);
            EXPECT_EQ(object->m_HalfVoxelShiftSignY, 0.0);
            ASSERT_NE(object->mp_MuMap, nullptr);
            EXPECT_TRUE(std::equal(map.voxels.begin(), map.voxels.end(), object->mp_MuMap));
        }
    }
}

// The line is refused when it is read, so neither a complete header after
// it nor the count decides anything.
TEST(ListModeAttenuationInput, ScaleLineWithoutIndexFailsAtOnce)
{
    const MuMap map = NumberedMap(2, 2, 2, 1.0, 1.0, 1.0);
    // The third line does have an index, but 4 is none of the three axes, so it is expected to
    // fail with the same message as a missing one.
    for (const char* line : {"scale factor (mm/pixel) := 2", "scaling factor (mm/pixel) := 2",
                             "scale factor (mm/pixel) [4] := 2"})
    {
        SCOPED_TRACE(line);
        TempDir dir;
        ASSERT_TRUE(e7fixture::WriteFloatData(dir.File("mu.v"), map.voxels));
        std::vector<std::string> lines = HeaderLines("mu.v", map);
        // The bad line goes in front of the seven good ones. A reader that merely skipped it would
        // then find a complete header and succeed, which the status below would show.
        lines.insert(lines.begin() + 1, line);
        WriteHeader(dir.File("mu.v.hdr"), lines);
        std::unique_ptr<oListModeCreation> object = NewObject();
        // Verbosity 1 makes the reader announce the data file before reading it. Without it, the
        // search for "Reading file" in the output would succeed whatever the reader did.
        object->m_Verbose = 1;
        const Outcome outcome = Load(*object, dir.File("mu.v.hdr"));
        object->m_Verbose = 0;
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, g_Error + "Found a scale factor but the dimension concerned is not given !\n");
        // Nothing after the scan: no data file read.
        EXPECT_EQ(outcome.out.find("Reading file"), std::string::npos) << outcome.out;
        EXPECT_FALSE(object->m_AttenuationLoaded);
        EXPECT_EQ(object->mp_MuMap, nullptr);
    }
}

// The reader counts the lines whose key it knows and asks for exactly seven: one data file name,
// three matrix sizes and three voxel sizes. A repeated key counts again, so a second matrix size
// [1] makes eight although its value agrees with the first, and a removed line leaves six.
// Orientation lines and unknown keys add nothing, however many there are.
TEST(ListModeAttenuationInput, CountMustBeExactlySeven)
{
    const MuMap map = NumberedMap(2, 2, 2, 1.0, 1.0, 1.0);
    struct Case
    {
        const char* name;
        std::vector<std::string> extra;
        const char* removed;
        bool accepted;
    };
    const Case cases[] = {
        {"a second matrix size [1]", {"matrix size [1] := 2"}, nullptr, false},
        {"a matrix size line without index besides the three", {"matrix size := 2"}, nullptr, false},
        {"the other scale key form as well", {"scaling factor (mm/pixel) [1] := 1"}, nullptr, false},
        {"a second data file name", {"name of data file := mu.v"}, nullptr, false},
        {"no data file name", {}, "!name of data file", false},
        {"no third voxel size", {}, "scale factor (mm/pixel) [3]", false},
        {"orientation lines do not count", {"patient orientation := HFP", "patient orientation := HFS"}, nullptr,
         true},
        {"lines no key takes", {"; matrix", "scale (mm/pixel) [1] := 3", "data file := mu.v"}, nullptr, true},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        TempDir dir;
        ASSERT_TRUE(e7fixture::WriteFloatData(dir.File("mu.v"), map.voxels));
        std::vector<std::string> lines;
        // The comparison starts at the first character, so the text to remove must include the "!"
        // where the header line has one, as the data file name does and the scale keys do not.
        for (const std::string& line : HeaderLines("mu.v", map))
            if (test.removed == nullptr || line.compare(0, std::strlen(test.removed), test.removed) != 0)
                lines.push_back(line);
        // Inserted before the closing line, so the extra keys come after the seven regular ones.
        lines.insert(lines.end() - 1, test.extra.begin(), test.extra.end());
        WriteHeader(dir.File("mu.v.hdr"), lines);
        std::unique_ptr<oListModeCreation> object = NewObject();
        const Outcome outcome = Load(*object, dir.File("mu.v.hdr"));
        if (test.accepted)
        {
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_TRUE(object->m_AttenuationLoaded);
            continue;
        }
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, g_Error + "Failed to get all data in header file '" + dir.File("mu.v.hdr") + "' !\n");
        EXPECT_FALSE(object->m_AttenuationLoaded);
        EXPECT_EQ(object->mp_MuMap, nullptr);
    }
    // A last line without its end of line is never examined.
    TempDir dir;
    ASSERT_TRUE(e7fixture::WriteFloatData(dir.File("mu.v"), map.voxels));
    std::vector<std::string> lines = HeaderLines("mu.v", map);
    // Without the closing line, the third voxel size is the last line of the text, and the
    // pop_back on the text takes away its line end. That line then goes uncounted, the count stays
    // at six and the read fails.
    lines.pop_back();
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    text.pop_back();
    testsupport::WriteFile(dir.File("mu.v.hdr"), text);
    std::unique_ptr<oListModeCreation> object = NewObject();
    EXPECT_EQ(Load(*object, dir.File("mu.v.hdr")).status, 1);
}

// Headers that reach the count of seven (or give every key once) and still
// leave a size unset, unusable or too large: refused before anything is
// allocated or read, so the tracer and the resampling never leave the map.
TEST(ListModeAttenuationInput, UnusableSizesRefused)
{
    // Each case gives the size lines of a header whose first two lines are fixed: the opening one
    // and the data file name.
    struct Case
    {
        const char* name;
        std::vector<std::string> sizeLines;
    };
    const std::vector<std::string> dims = {"matrix size [1] := 2", "matrix size [2] := 2", "matrix size [3] := 2"};
    const std::vector<std::string> scales = {"scale factor (mm/pixel) [1] := 2", "scale factor (mm/pixel) [2] := 2",
                                             "scale factor (mm/pixel) [3] := 2"};
    // The first list is taken by value, so the shared dims and scales stay as they are while each
    // case gets its own joined copy.
    const auto with = [](std::vector<std::string> lines, const std::vector<std::string>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    // The first cases reach seven with a wrong mix: with matrix size [2] missing and [1] given
    // twice, the count is 1 + 3 + 3 = 7 and only the unset size can give the header away. Where
    // the data file is named twice, the sum is 2 + 2 + 3. The later cases give every key once and
    // fail on a value; 2000 x 2000 x 1000 is 4000000000, beyond the 2147483647 of an int.
    const std::vector<Case> cases = {
        {"matrix size without index in place of [3]",
         with({"matrix size [1] := 2", "matrix size [2] := 2", "matrix size := 2"}, scales)},
        {"matrix size [1] twice, no [2]",
         with({"matrix size [1] := 2", "matrix size [1] := 2", "matrix size [3] := 2"}, scales)},
        {"voxel size [2] twice, no [3]",
         with(dims, {"scale factor (mm/pixel) [1] := 2", "scale factor (mm/pixel) [2] := 2",
                     "scale factor (mm/pixel) [2] := 2"})},
        {"data file named twice, no matrix size [1]",
         with({"name of data file := mu.v", "matrix size [2] := 2", "matrix size [3] := 2"}, scales)},
        {"dimension zero", with({"matrix size [1] := 2", "matrix size [2] := 0", "matrix size [3] := 2"}, scales)},
        {"dimension negative",
         with({"matrix size [1] := -4", "matrix size [2] := 2", "matrix size [3] := 2"}, scales)},
        {"dimension without value", with({"matrix size [1] :=", "matrix size [2] := 2", "matrix size [3] := 2"}, scales)},
        {"voxel size zero",
         with(dims, {"scale factor (mm/pixel) [1] := 2", "scale factor (mm/pixel) [2] := 0",
                     "scale factor (mm/pixel) [3] := 2"})},
        {"voxel size negative",
         with(dims, {"scale factor (mm/pixel) [1] := 2", "scale factor (mm/pixel) [2] := 2",
                     "scale factor (mm/pixel) [3] := -1.5"})},
        {"voxel size without value",
         with(dims, {"scale factor (mm/pixel) [1] :=", "scale factor (mm/pixel) [2] := 2",
                     "scale factor (mm/pixel) [3] := 2"})},
        {"voxel size not a number",
         with(dims, {"scale factor (mm/pixel) [1] := nan", "scale factor (mm/pixel) [2] := 2",
                     "scale factor (mm/pixel) [3] := 2"})},
        {"voxel size infinite",
         with(dims, {"scale factor (mm/pixel) [1] := 2", "scaling factor (mm/pixel) [2] := inf",
                     "scale factor (mm/pixel) [3] := 2"})},
        {"voxel size beyond a double",
         with(dims, {"scale factor (mm/pixel) [1] := 2", "scale factor (mm/pixel) [2] := 2",
                     "scale factor (mm/pixel) [3] := 1e999"})},
        // 46341 x 46341 is the first square above 2^31 - 1.
        {"product just beyond an int",
         with({"matrix size [1] := 46341", "matrix size [2] := 46341", "matrix size [3] := 1"}, scales)},
        {"product far beyond an int",
         with({"matrix size [1] := 2000", "matrix size [2] := 2000", "matrix size [3] := 1000"}, scales)},
        {"dimension beyond an int",
         with({"matrix size [1] := 99999999999", "matrix size [2] := 2", "matrix size [3] := 1"}, scales)},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        TempDir dir;
        // A readable file of 2 x 2 x 2 values is in place, so a refusal cannot come from missing
        // data and must be due to the sizes in the header.
        ASSERT_TRUE(e7fixture::WriteFloatData(dir.File("mu.v"), std::vector<float>(8, 0.1f)));
        std::vector<std::string> lines = {"!INTERFILE :=", "name of data file := mu.v"};
        lines.insert(lines.end(), test.sizeLines.begin(), test.sizeLines.end());
        WriteHeader(dir.File("mu.v.hdr"), lines);
        std::unique_ptr<oListModeCreation> object = NewObject();
        object->m_Verbose = 1;
        const Outcome outcome = Load(*object, dir.File("mu.v.hdr"));
        object->m_Verbose = 0;
        EXPECT_EQ(outcome.status, 1);
        // A bad size is reported with the same message as a wrong count, so the text alone does
        // not tell the two apart.
        EXPECT_EQ(outcome.err, g_Error + "Failed to get all data in header file '" + dir.File("mu.v.hdr") + "' !\n");
        EXPECT_EQ(outcome.out.find("Reading file"), std::string::npos) << outcome.out;
        EXPECT_FALSE(object->m_AttenuationLoaded);
        EXPECT_EQ(object->mp_MuMap, nullptr);
    }
}

// The data file the reader opens, as its trace names it.
TEST(ListModeAttenuationInput, DataPathFromTheHeaderFolder)
{
    TempDir dir;
    // Relative paths below, for the folders and for some of the headers, are meant from this
    // working directory. The guard is declared after the temporary folder and is therefore
    // destroyed before it.
    const WorkingDirectory inside(dir.Path());
    std::filesystem::create_directories("maps/data");
    std::filesystem::create_directories("other");
    std::filesystem::create_directories("sub");
    const MuMap map = NumberedMap(2, 2, 2, 1.0, 1.0, 1.0);
    struct Case
    {
        const char* name;
        std::string header;
        std::string dataName;
        std::string dataPath;
        std::string lineEnd;
    };
    // A relative data name is joined to the folder of the header, not to the working directory:
    // "maps/mu.v.hdr" with "data/mu.v" leads to "maps/data/mu.v". A header without a folder leaves
    // the name as it is. In the last case " m u.v" followed by a carriage return becomes "mu.v".
    const std::vector<Case> cases = {
        {"name beside the header", dir.File("maps/mu.v.hdr"), "mu.v", dir.File("maps/mu.v"), "\n"},
        {"relative name with a folder", dir.File("maps/mu.v.hdr"), "data/mu.v", dir.File("maps/data/mu.v"), "\n"},
        {"absolute name used unchanged", dir.File("maps/mu.v.hdr"), dir.File("other/mu.v"), dir.File("other/mu.v"),
         "\n"},
        {"relative header folder", "maps/mu.v.hdr", "mu.v", "maps/mu.v", "\n"},
        {"header without folder", "mu.v.hdr", "sub/mu.v", "sub/mu.v", "\n"},
        {"blanks and carriage return removed from the name", dir.File("maps/mu.v.hdr"), " m u.v", dir.File("maps/mu.v"),
         "\r\n"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        // The name loses its blanks: a folder with a blank cannot be named.
        if (test.dataName.find(dir.Path()) == 0 && dir.Path().find(' ') != std::string::npos) continue;
        ASSERT_TRUE(e7fixture::WriteFloatData(test.dataPath, map.voxels));
        WriteHeader(test.header, HeaderLines(test.dataName, map), test.lineEnd);
        std::unique_ptr<oListModeCreation> object = NewObject();
        object->m_Verbose = 1;
        const Outcome outcome = Load(*object, test.header);
        object->m_Verbose = 0;
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        // The trace is the witness of the path: it must show the name exactly as it was joined,
        // with no other form of the same location.
        EXPECT_NE(outcome.out.find("\n  --> Reading file '" + test.dataPath + "' ...\n"), std::string::npos)
            << outcome.out;
        // Several cases share maps/mu.v. Removing it after each one makes sure that a case finds
        // the file it wrote itself and not one left by an earlier case.
        std::filesystem::remove(test.dataPath);
    }
}

TEST(ListModeAttenuationInput, FileErrors)
{
    const MuMap map = NumberedMap(3, 2, 2, 1.0, 1.0, 1.0);
    TempDir dir;
    struct Case
    {
        const char* name;
        std::string header;
        int nbValues; // in the data file; -1 for none
        int status;
        std::string err;
    };
    // The map has 3 x 2 x 2 = 12 voxels. With 11 values the read fails and tells how many it got;
    // with 13 it succeeds, and the 4 bytes left over bring a warning, which starts with "!!!!!"
    // where errors start with "*****".
    const std::vector<Case> cases = {
        {"no header", "absent.hdr", -1, 1,
         g_Error + "Input u-map header '" + dir.File("absent.hdr") + "' is missing or corrupted !\n"},
        {"no data file", "a.hdr", -1, 1,
         g_Error + "Input data file '" + dir.File("a.v") + "' is missing or corrupted !\n"},
        {"one value short", "b.hdr", 11, 1, g_Error + "Failed to read all data (12) in u-map (11 read) !\n"},
        {"empty data file", "c.hdr", 0, 1, g_Error + "Failed to read all data (12) in u-map (0 read) !\n"},
        {"one value more", "d.hdr", 13, 0,
         "!!!!! oListModeCreation::InitAttenuation() -> File '" + dir.File("d.v") +
             "' holds 4 bytes after the 12 values of its header: they are not read !\n"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        // The cases share one folder, so each data file takes the first letter of its header:
        // "b.hdr" goes with "b.v". No case writes "a.v", which is what "a.hdr" needs in order to
        // fail.
        const std::string dataName = test.header.substr(0, 1) + ".v";
        if (test.header != "absent.hdr") WriteHeader(dir.File(test.header), HeaderLines(dataName, map));
        if (test.nbValues >= 0)
        {
            std::vector<float> values(static_cast<size_t>(test.nbValues));
            for (int index = 0; index < test.nbValues; index++) values[index] = static_cast<float>(index + 1);
            ASSERT_TRUE(e7fixture::WriteFloatData(dir.File(dataName), values));
        }
        std::unique_ptr<oListModeCreation> object = NewObject();
        const Outcome outcome = Load(*object, dir.File(test.header));
        EXPECT_EQ(outcome.status, test.status);
        EXPECT_EQ(outcome.err, test.err);
        // The warning case counts as loaded: the extra bytes do not spoil the first 12 values,
        // which are compared below.
        EXPECT_EQ(object->m_AttenuationLoaded, test.status == 0);
        if (test.status == 0)
            EXPECT_TRUE(std::equal(map.voxels.begin(), map.voxels.end(), object->mp_MuMap));
        else
            EXPECT_EQ(object->mp_MuMap, nullptr);
    }
}

// The reader stores the map already flipped. The names ending in S reverse the rows and get the y
// sign -1, those ending in P keep the rows and get +1, and the ones starting with FF also reverse
// the slices. UNKNOWN is treated as HFS. A name that is not recognised is stored all the same, but
// it brings neither a flip nor a shift.
TEST(ListModeAttenuationInput, OrientationFlipsAndSigns)
{
    struct Case
    {
        const char* name;
        const char* line; // nullptr: no orientation line
        const char* stored;
        bool flipY;
        bool flipZ;
        double signX;
        double signY;
    };
    const Case cases[] = {
        {"HFS", "patient orientation := HFS", "HFS", true, false, 1, -1},
        {"UNKNOWN", "patient orientation := UNKNOWN", "UNKNOWN", true, false, 1, -1},
        {"FFS", "patient orientation := FFS", "FFS", true, true, 1, -1},
        {"HFP", "patient orientation := HFP", "HFP", false, false, 1, 1},
        {"FFP", "patient orientation := FFP", "FFP", false, true, 1, 1},
        {"blanks around HFS", "Patient orientation :=   H FS  ", "HFS", true, false, 1, -1},
        {"carriage return after HFS", "patient orientation := HFS\r", "HFS", true, false, 1, -1},
        // The histogram converter's extra names are not this converter's.
        {"Y", "patient orientation := Y", "Y", false, false, 0, 0},
        {"ORIGINAL", "patient orientation := ORIGINAL", "ORIGINAL", false, false, 0, 0},
        {"lower case", "patient orientation := hfs", "hfs", false, false, 0, 0},
        {"empty value", "patient orientation :=", "", false, false, 0, 0},
        {"no orientation line", nullptr, "", false, false, 0, 0},
    };
    // The sizes 2, 3 and 4 all differ, so a flip along the wrong axis or with the wrong length
    // cannot give the expected order.
    const MuMap map = NumberedMap(2, 3, 4, 1.0, 1.0, 1.0);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        TempDir dir;
        ASSERT_TRUE(e7fixture::WriteFloatData(dir.File("mu.v"), map.voxels));
        std::vector<std::string> lines = HeaderLines("mu.v", map);
        if (test.line != nullptr) lines.insert(lines.begin() + 2, test.line);
        WriteHeader(dir.File("mu.v.hdr"), lines);
        std::unique_ptr<oListModeCreation> object = NewObject();
        const Outcome outcome = Load(*object, dir.File("mu.v.hdr"));
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(object->m_PatientOrientation, test.stored);
        EXPECT_EQ(object->m_HalfVoxelShiftSignX, test.signX);
        EXPECT_EQ(object->m_HalfVoxelShiftSignY, test.signY);
        int misplaced = 0;
        // The index x + 2y + 6z follows the stored layout, x running fastest. For HFS, voxel (0,
        // 0, 0) in memory must be row 2 of the file, value 1 + 2 x 2 = 5; for FFS it is also taken
        // from slice 3, value 5 + 3 x 6 = 23. Mismatches are counted so that a wrong flip gives
        // one failure instead of up to 24.
        for (int z = 0; z < 4; z++)
            for (int y = 0; y < 3; y++)
                for (int x = 0; x < 2; x++)
                    if (object->mp_MuMap[x + 2 * y + 6 * z] != map.At(x, test.flipY ? 2 - y : y, test.flipZ ? 3 - z : z))
                        misplaced++;
        EXPECT_EQ(misplaced, 0);
    }
}

TEST(ListModeAttenuationInput, TracesAtVerbosityOne)
{
    TempDir dir;
    const MuMap map(4, 3, 2, 2.0, 2.5, 3.0, 0.1f);
    ASSERT_TRUE(e7fixture::WriteFloatData(dir.File("mu.v"), map.voxels));
    std::vector<std::string> lines = HeaderLines("mu.v", map);
    lines.insert(lines.begin() + 1, "patient orientation := FFP");
    WriteHeader(dir.File("mu.v.hdr"), lines);
    std::unique_ptr<oListModeCreation> object = NewObject();
    object->m_Verbose = 1;
    const Outcome outcome = Load(*object, dir.File("mu.v.hdr"));
    object->m_Verbose = 0;
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    // The field of view is the number of voxels times their size on each axis: 4 x 2 = 8, 3 x 2.5
    // = 7.5 and 2 x 3 = 6 mm. The text is compared whole, so the order of the lines and the
    // indents count too.
    EXPECT_EQ(outcome.out, "oListModeCreation::InitAttenuation() -> Initialize u-map from file '" +
                               dir.File("mu.v.hdr") +
                               "'\n"
                               "  --> Reading file '" +
                               dir.File("mu.v") +
                               "' ...\n"
                               "  --> Dimensions [4;3;2]\n"
                               "  --> Voxel size [2;2.5;3] mm\n"
                               "  --> FOV size [8;7.5;6] mm\n"
                               "  --> Patient orientation: FFP\n");
    // The first line comes before the header is opened.
    std::unique_ptr<oListModeCreation> failing = NewObject();
    failing->m_Verbose = 1;
    const Outcome failed = Load(*failing, dir.File("absent.hdr"));
    failing->m_Verbose = 0;
    // Only the output is compared here; the error for an absent header is covered by the file
    // error cases.
    EXPECT_EQ(failed.out,
              "oListModeCreation::InitAttenuation() -> Initialize u-map from file '" + dir.File("absent.hdr") + "'\n");
}

// ---------------------------------------------------------------------------
// Resampled mu-map
// ---------------------------------------------------------------------------

// A run's output manager in a scratch working directory, as the converter
// has it when it saves the map.
class ListModeAttenuationImage : public ::testing::Test
{
  protected:
    // Reads `map` (with this orientation line, none when empty) into a new
    // object.
    std::unique_ptr<oListModeCreation> Loaded(const MuMap& map, const std::string& orientation)
    {
        // Paths are relative to the run directory that the fixture sets up. A later call in the
        // same test overwrites the header and data of the earlier one, whose object keeps its map
        // in memory.
        std::filesystem::create_directories("maps");
        std::vector<std::string> lines = HeaderLines("mu.v", map);
        if (!orientation.empty()) lines.insert(lines.begin() + 1, "patient orientation := " + orientation);
        WriteHeader("maps/mu.v.hdr", lines);
        // The checks in this helper are EXPECT and not ASSERT because it returns a value, while a
        // failing ASSERT leaves its function with a bare return.
        EXPECT_TRUE(e7fixture::WriteFloatData("maps/mu.v", map.voxels));
        std::unique_ptr<oListModeCreation> object = NewObject();
        const Outcome outcome = Load(*object, "maps/mu.v.hdr");
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        return object;
    }

    static Outcome Save(oListModeCreation& object)
    {
        return testsupport::Capture([&] { return object.SaveAttenuation(); });
    }

    // The image file, decoded byte by byte as little-endian float32.
    static std::vector<float> Image(const std::string& path)
    {
        // The bytes are put together from the highest to the lowest, whatever the byte order of
        // the machine: 00 00 80 3F becomes 0x3F800000, which is 1.0. A size that is no multiple of
        // 4 would lose its last bytes here, so the callers check the number of values or the size
        // of the file.
        const std::string bytes = testsupport::ReadFile(path);
        std::vector<float> values(bytes.size() / 4);
        for (size_t index = 0; index < values.size(); index++)
        {
            uint32_t bits = 0;
            for (int byte = 3; byte >= 0; byte--)
                bits = (bits << 8) | static_cast<unsigned char>(bytes[index * 4 + static_cast<size_t>(byte)]);
            values[index] = testsupport::FloatFromBits(bits);
        }
        return values;
    }

    // The order of these two members matters: the run directory is built from the path of the
    // temporary folder, so the folder must be constructed first, and it is destroyed last.
    TempDir m_Work;
    testsupport::RunDirectory m_Run{m_Work.Path()};
};

// In units of each slice's value: inside a voxel takes four quarters, an
// edge without its neighbour two, the corner one. HFS shifts by (+1, -1)
// voxel halves, so the last column and the first row lack neighbours; HFP
// by (+1, +1), the last column and the last row.
TEST_F(ListModeAttenuationImage, UniformMapKeepsItsValueInsideAndLosesQuartersOnTwoEdges)
{
    // Each slice is uniform but the two differ, so a resampling that mixed slices would show. 0.5,
    // 2 and their quarters are exact in a float, which allows comparison with ==.
    MuMap map(4, 3, 2, 2.0, 2.0, 2.0);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
        {
            map.At(x, y, 0) = 0.5f;
            map.At(x, y, 1) = 2.0f;
        }
    struct Case
    {
        const char* orientation;
        float slice[12];
    };
    // An output voxel sums a quarter each of itself, its neighbour in x, its neighbour in y and
    // the diagonal one, and a neighbour outside the map adds nothing. For HFS, the voxel in row 0,
    // column 3 has no right neighbour and no row above, so a single quarter remains: 0.25 x 0.5 =
    // 0.125 in slice 0 and 0.25 x 2 = 0.5 in slice 1. ORIGINAL has signs 0 and loses nothing.
    const Case cases[] = {
        {"HFS", {0.5f, 0.5f, 0.5f, 0.25f, 1, 1, 1, 0.5f, 1, 1, 1, 0.5f}},
        {"HFP", {1, 1, 1, 0.5f, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f, 0.25f}},
        {"ORIGINAL", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.orientation);
        std::unique_ptr<oListModeCreation> object = Loaded(map, test.orientation);
        const Outcome outcome = Save(*object);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.out, "");
        // The name comes from the run: the directory "run", then "run_mumap.img". Each pass of the
        // loop replaces the image of the one before.
        const std::vector<float> image = Image("run/run_mumap.img");
        ASSERT_EQ(image.size(), 24u);
        for (int index = 0; index < 12; index++)
        {
            EXPECT_EQ(image[index], 0.5f * test.slice[index]) << "slice 0, voxel " << index;
            EXPECT_EQ(image[12 + index], 2.0f * test.slice[index]) << "slice 1, voxel " << index;
        }
        // The map the tracer walks stays as read.
        for (int index = 0; index < 24; index++) EXPECT_EQ(object->mp_MuMap[index], index < 12 ? 0.5f : 2.0f);
    }
}

// One voxel of value 1 in the middle row of slice 0 and one of value 2 in
// a corner of slice 1 (positions after the flips): each spreads its quarters
// to the output voxels that take it as a neighbour, one column to the left
// and one row towards the shift, and a corner loses what falls outside.
TEST_F(ListModeAttenuationImage, EachVoxelSpreadsItsQuartersAgainstTheShift)
{
    struct Case
    {
        const char* orientation;
        int storedCornerY; // row of the stored file that lands in row 0
        float slice0[12];
        float slice1[12];
    };
    // For HFS an output voxel reads to its right and one row up, so the 1 at (1, 1) reaches
    // columns 0 and 1 of rows 1 and 2, a quarter each. The 2 in corner (0, 0) reaches column 0 of
    // rows 0 and 1 with 0.5 each, and its share for column -1 is lost. For HFP the output reads
    // one row down, so row -1 is lost as well and a single 0.5 is left.
    const Case cases[] = {
        {"HFS", 2, {0, 0, 0, 0, 0.25f, 0.25f, 0, 0, 0.25f, 0.25f, 0, 0}, {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0, 0}},
        {"HFP", 0, {0.25f, 0.25f, 0, 0, 0.25f, 0.25f, 0, 0, 0, 0, 0, 0}, {0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"ORIGINAL", 0, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.orientation);
        MuMap map(4, 3, 2, 2.0, 2.0, 2.0);
        // Row 1 of three is the middle one and stays in place under a row flip, so only the corner
        // voxel needs its stored row chosen per orientation.
        map.At(1, 1, 0) = 1.0f;
        map.At(0, test.storedCornerY, 1) = 2.0f;
        std::unique_ptr<oListModeCreation> object = Loaded(map, test.orientation);
        ASSERT_EQ(Save(*object).status, 0);
        const std::vector<float> image = Image("run/run_mumap.img");
        ASSERT_EQ(image.size(), 24u);
        for (int index = 0; index < 12; index++)
        {
            EXPECT_EQ(image[index], test.slice0[index]) << "slice 0, voxel " << index;
            EXPECT_EQ(image[12 + index], test.slice1[index]) << "slice 1, voxel " << index;
        }
    }
}

// Signs 0 put all four quarters back into the voxel they came from.
TEST_F(ListModeAttenuationImage, NoShiftGivesTheMapItself)
{
    // The values run from 1 to 60, and a quarter of a small integer is exact in a float, so four
    // quarters add up to the very same value.
    const MuMap map = NumberedMap(5, 4, 3, 1.0, 1.0, 1.0);
    // An absent line, a name without a shift and a name in the wrong case all lead to signs 0.
    for (const char* orientation : {"", "ORIGINAL", "hfs"})
    {
        SCOPED_TRACE(orientation);
        std::unique_ptr<oListModeCreation> object = Loaded(map, orientation);
        ASSERT_EQ(Save(*object).status, 0);
        const std::vector<float> image = Image("run/run_mumap.img");
        ASSERT_EQ(image.size(), map.voxels.size());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), map.voxels.begin()));
    }
}

TEST_F(ListModeAttenuationImage, HeaderLinesByteForByteAndImageLittleEndian)
{
    // The third voxel size has more digits than the output header keeps: 2.0364201 is expected as
    // 2.03642, six significant digits. The input header still carries it in full.
    MuMap map(4, 3, 2, 2.5, 3.0, 2.0364201, 0.0f);
    map.At(0, 0, 0) = 1.0f;           // 0x3F800000
    map.At(1, 0, 0) = -2.5f;          // 0xC0200000
    map.At(3, 2, 1) = 0.096f;         // 0x3DC49BA6
    std::unique_ptr<oListModeCreation> object = Loaded(map, "ORIGINAL");
    object->m_Verbose = 1;
    const Outcome outcome = Save(*object);
    object->m_Verbose = 0;
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "oListModeCreation::SaveAttenuation() -> Save mumap\n");
    // Carriage returns are dropped before the comparison, so the same text holds where text files
    // end their lines with two characters.
    EXPECT_EQ(WithoutCarriageReturns(testsupport::ReadFile("run/run_mumap.hdr")),
              "!INTERFILE := \n"
              "!imaging modality := Transmission\n"
              "!version of keys := Zelkorv1.0\n"
              "\n"
              "!GENERAL DATA := \n"
              "!originating system := PET_BIOGRAPH6_TRUEPOINT_4RINGS\n"
              "!data offset in bytes := 0\n"
              "!name of data file := run_mumap.img\n"
              "\n"
              "!GENERAL IMAGE DATA \n"
              "!type of data := Static\n"
              "!total number of images := 2\n"
              "imagedata byte order := LITTLEENDIAN\n"
              "process status := \n"
              "\n"
              "!STATIC STUDY (General) :=\n"
              "number of dimensions := 3\n"
              "!matrix size [1] := 4\n"
              "!matrix size [2] := 3\n"
              "!matrix size [3] := 2\n"
              "!number format := short float\n"
              "!number of bytes per pixel := 4\n"
              "scaling factor (mm/pixel) [1] := 2.5\n"
              "scaling factor (mm/pixel) [2] := 3\n"
              "scaling factor (mm/pixel) [3] := 2.03642\n"
              "data rescale offset := 0\n"
              "data rescale slope := 1\n"
              "unit := cm-1\n"
              "!END OF INTERFILE := \n");
    const std::string bytes = testsupport::ReadFile("run/run_mumap.img");
    // 24 voxels of 4 bytes make 96. Voxel (3, 2, 1) has index 3 + 4 x 2 + 12 = 23 and fills bytes
    // 92 to 95; the two values at the start take bytes 0 to 7, and the 84 bytes between them must
    // be zero.
    ASSERT_EQ(bytes.size(), 96u);
    // The length is given because the literals hold zero bytes, at which a plain C string would
    // end.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x00\x00\x80\x3F\x00\x00\x20\xC0", 8));
    EXPECT_EQ(bytes.substr(92, 4), std::string("\xA6\x9B\xC4\x3D", 4));
    EXPECT_EQ(bytes.substr(8, 84), std::string(84, '\0'));
    // Nothing else in the output directory but the log.
    EXPECT_EQ(testsupport::ListDirectory("run"),
              (std::vector<std::string>{"run.log", "run_mumap.hdr", "run_mumap.img"}));
}

// SaveAttenuation must tell a loaded map from an object that was never loaded and from one whose
// read failed halfway. Both get the same message, and neither leaves a file.
TEST_F(ListModeAttenuationImage, RefusedBeforeASuccessfulRead)
{
    const std::string message =
        "***** oListModeCreation::SaveAttenuation() -> The u-map and the output manager must be initialized first !\n";
    {
        std::unique_ptr<oListModeCreation> object = NewObject();
        const Outcome outcome = Save(*object);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, message);
    }
    {
        // A read that failed on a short data file.
        const MuMap map(2, 2, 2, 1.0, 1.0, 1.0, 0.1f);
        std::filesystem::create_directories("maps");
        WriteHeader("maps/mu.v.hdr", HeaderLines("mu.v", map));
        // Seven values where the header promises eight: the header is accepted and the read fails
        // only at the data, the latest point at which the reader can still give up on a short
        // file.
        ASSERT_TRUE(e7fixture::WriteFloatData("maps/mu.v", std::vector<float>(7, 0.1f)));
        std::unique_ptr<oListModeCreation> object = NewObject();
        ASSERT_EQ(Load(*object, "maps/mu.v.hdr").status, 1);
        const Outcome outcome = Save(*object);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, message);
    }
    // Checked once for both blocks above, as neither may create an output.
    EXPECT_FALSE(testsupport::Exists("run/run_mumap.img"));
    EXPECT_FALSE(testsupport::Exists("run/run_mumap.hdr"));
}

// A plain test without the fixture, since the fixture's run directory would supply the manager
// whose absence is wanted here.
TEST(ListModeAttenuationImageWithoutManager, Refused)
{
    // The instance pointer is global to the test program and is kept so that it can be put back
    // for the tests that follow.
    oOutputManager* const previous = oOutputManager::mp_Instance;
    oOutputManager::mp_Instance = nullptr;
    TempDir dir;
    const MuMap map(2, 2, 2, 1.0, 1.0, 1.0, 0.1f);
    const std::string header = mumapfixture::WriteMuMap(dir.Path(), "mu", map, Form::Interfile);
    std::unique_ptr<oListModeCreation> object = NewObject();
    // Loading must work without a manager; saving is what needs one.
    ASSERT_EQ(Load(*object, header).status, 0);
    testing::internal::CaptureStderr();
    const int status = object->SaveAttenuation();
    const std::string err = WithoutCarriageReturns(testing::internal::GetCapturedStderr());
    oOutputManager::mp_Instance = previous;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "***** oListModeCreation::SaveAttenuation() -> The u-map and the output manager must be "
                   "initialized first !\n");
}

// A failed image leaves no image; a failed header leaves no header but the
// image, which is complete.
TEST_F(ListModeAttenuationImage, FailedWritesRemoveWhatFailed)
{
    const MuMap map(4, 3, 2, 2.0, 2.0, 2.0, 0.1f);
    std::unique_ptr<oListModeCreation> object = Loaded(map, "HFS");
    const std::string origin = "***** oListModeCreation::SaveAttenuation() -> ";
    {
        // Outputs are written under their name + ".part", then renamed.
        std::filesystem::create_directory("run/run_mumap.img.part");
        // A folder now occupies the temporary name, so the file cannot be opened and the message
        // speaks of creating, not of writing. The absent header shows that the method stops at the
        // image and does not go on.
        const Outcome outcome = Save(*object);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, origin + "Failed to create output mumap file 'run/run_mumap.img' !\n");
        EXPECT_FALSE(testsupport::Exists("run/run_mumap.hdr"));
        // The block has to go before the second part, which needs an image that succeeds in order
        // to reach the header.
        std::filesystem::remove("run/run_mumap.img.part");
    }
    {
        // The same trick one step later: the image is written and renamed first, and only then
        // does the header fail.
        std::filesystem::create_directory("run/run_mumap.hdr.part");
        const Outcome outcome = Save(*object);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, origin + "Failed to create output mumap header file 'run/run_mumap.hdr' !\n");
        // 4 x 3 x 2 voxels of 4 bytes are 96, so the image is whole and was not taken back with
        // the header.
        EXPECT_EQ(testsupport::ReadFile("run/run_mumap.img").size(), 96u);
    }
}

// A full disk shows when the files are closed.
TEST_F(ListModeAttenuationImage, FullDiskRemovesWhatFailed)
{
    // The device accepts an open but answers writes with "no space left". As buffered output may
    // reach it only on closing, a check on each write alone could miss the failure.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    const MuMap map(4, 3, 2, 2.0, 2.0, 2.0, 0.1f);
    std::unique_ptr<oListModeCreation> object = Loaded(map, "HFS");
    const std::string origin = "***** oListModeCreation::SaveAttenuation() -> ";
    {
        testsupport::DeviceTemporaries devices;
        // The temporary name of the image becomes a link to the device. The file can then be
        // opened, which is why the message below speaks of writing where the blocked folder gave
        // one about creating.
        devices.Put("run/run_mumap.img", "/dev/full");
        const Outcome outcome = Save(*object);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, origin + "Failed to write all data into mumap file 'run/run_mumap.img' !\n");
        EXPECT_FALSE(testsupport::Exists("run/run_mumap.hdr"));
        // Neither the final name nor the link under the temporary name may be left, or a later
        // step could take a failed image for a result.
        EXPECT_FALSE(testsupport::Exists("run/run_mumap.img"));
        // Reading the link back would never end.
        ASSERT_FALSE(std::filesystem::is_symlink("run/run_mumap.img.part"));
    }
    {
        testsupport::DeviceTemporaries devices;
        // Now the image goes to the real disk and only the header meets the full device, so a
        // complete image of 96 bytes must stay.
        devices.Put("run/run_mumap.hdr", "/dev/full");
        const Outcome outcome = Save(*object);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, origin + "Failed to write output mumap header file 'run/run_mumap.hdr' !\n");
        EXPECT_FALSE(std::filesystem::is_symlink("run/run_mumap.hdr.part"));
        EXPECT_FALSE(testsupport::Exists("run/run_mumap.hdr"));
        EXPECT_EQ(std::filesystem::file_size("run/run_mumap.img"), 96u);
    }
}

// The resampled image is a second map of the input's size: with a map
// that memory still held, there may be no room for it. It is then refused
// with its size, as a run's step that fails, and nothing of it is written
// (it used to throw out of the class and end the process on SIGABRT). Each
// map is read here and saved by a child whose address space may grow by
// 128 MiB: room for a small map's image and its file, not for a copy of
// 1024 x 1024 x 64 voxels (256 MiB).
TEST_F(ListModeAttenuationImage, ImageThatCannotBeAllocatedIsReported)
{
    if (!testsupport::AddressLimitAvailable()) GTEST_SKIP() << "no address-space limit for a child in this build";
    struct Case
    {
        const char* name;
        int dimX, dimY, dimZ;
        int status;
        std::string err;
    };
    // The large map has 1024 x 1024 x 64 = 67108864 voxels, the number expected in the message.
    // The small one runs under the same limit, which shows that the limit by itself does not make
    // saving fail.
    const Case cases[] = {
        {"image that fits", 4, 3, 2, 0, ""},
        {"image of 256 MiB", 1024, 1024, 64, 1,
         "***** oListModeCreation::SaveAttenuation() -> Failed to allocate the output mumap image (67108864 voxels) "
         "!\n"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        // Only the three sizes are set, for the header; the voxels come from the sparse file, so
        // the test does not build a second copy of the large map in its own memory.
        MuMap sizes;
        sizes.dimX = test.dimX;
        sizes.dimY = test.dimY;
        sizes.dimZ = test.dimZ;
        std::filesystem::create_directories("maps");
        WriteHeader("maps/mu.v.hdr", HeaderLines("mu.v", sizes));
        // The cast widens the whole product to 64 bits from the first factor on. For the large map
        // it is 268435456 bytes, and a sparse file of that length reads as zeros without filling
        // the disk.
        testsupport::MakeSparseFile("maps/mu.v", static_cast<int64_t>(test.dimX) * test.dimY * test.dimZ * 4);
        std::unique_ptr<oListModeCreation> object = NewObject();
        // The map is loaded before the limit applies, so the allocation refused in the child is
        // that of the image and not that of the map.
        ASSERT_EQ(Load(*object, "maps/mu.v.hdr").status, 0);

        // The limit is 128 x 2^20 = 134217728 bytes, half of what the large image needs.
        const testsupport::RunResult outcome =
            testsupport::RunWithAddressLimit([&]() { return object->SaveAttenuation(); }, static_cast<size_t>(128) << 20);
        EXPECT_EQ(outcome.status, test.status) << outcome.err;
        EXPECT_EQ(outcome.err, test.err);
        const std::vector<std::string> written = {"run.log", "run_mumap.hdr", "run_mumap.img"};
        // The refusal has to come before any output is opened: apart from the log, the directory
        // stays empty.
        EXPECT_EQ(testsupport::ListDirectory("run"),
                  test.status == 0 ? written : std::vector<std::string>{"run.log"});
        if (test.status != 0)
        {
            EXPECT_NE(testsupport::ReadFile("run/run.log").find(test.err), std::string::npos) << "the log has the line";
        }
        // The next case expects nothing but the log, so the outputs of the case that succeeds are
        // cleared here. After a refusal there is nothing to remove, and std::filesystem::remove
        // then just returns false.
        std::filesystem::remove("run/run_mumap.img");
        std::filesystem::remove("run/run_mumap.hdr");
    }
}

// ---------------------------------------------------------------------------
// Ray tracer
// ---------------------------------------------------------------------------

struct Line
{
    const char* name;
    double p1[3];
    double p2[3];
};

// Length of the part of the segment p1-p2 inside the box |x| <= hx, |y| <= hy,
// |z| <= hz, by slab clipping.
double Chord(const double* p1, const double* p2, const double* half)
{
    // low and high are fractions of the segment, and starting them at 0 and 1 keeps an end point
    // that lies inside the box. From x = -300 to 300 with a half width of 100, the two faces are
    // met at 200 / 600 and 400 / 600, so a third of the 600 mm is inside: 200 mm.
    double low = 0.0, high = 1.0, squared = 0.0;
    for (int axis = 0; axis < 3; axis++)
    {
        const double difference = p2[axis] - p1[axis];
        squared += difference * difference;
        // A segment parallel to a pair of faces would divide by zero below. It lies either between
        // them all along, and the axis sets no limit, or outside, and the chord is 0.
        if (difference == 0.0)
        {
            if (p1[axis] < -half[axis] || p1[axis] > half[axis]) return 0.0;
            continue;
        }
        const double a = (-half[axis] - p1[axis]) / difference, b = (half[axis] - p1[axis]) / difference;
        // The min and max sort the two crossings, since a segment running towards lower values
        // meets the upper face first.
        low = std::max(low, std::min(a, b));
        high = std::min(high, std::max(a, b));
    }
    // When the latest entry is not before the earliest exit, the segment misses the box, and the
    // subtraction would give a negative length.
    return high > low ? (high - low) * std::sqrt(squared) : 0.0;
}

// A list-mode object holding `map`, read with this orientation. Lines are
// given in the map's frame (z = 0 at its centre); the rings' axial offset is
// added here, since the tracer takes the crystal map's frame.
class Tracer
{
  public:
    // The map file is read in the constructor, and the outcome is kept in m_Loaded besides being
    // checked, because a failed EXPECT does not stop the test.
    explicit Tracer(const MuMap& map, const std::string& orientation) : m_Object(NewObject())
    {
        mumapfixture::Options options;
        options.orientation = orientation;
        const std::string header = mumapfixture::WriteMuMap(m_Dir.Path(), "mu", map, Form::Interfile, options);
        m_Loaded = !header.empty() && Load(*m_Object, header).status == 0;
        EXPECT_TRUE(m_Loaded);
    }

    oListModeCreation& Object() { return *m_Object; }
    // Half the axial length of the head less half a crystal is the distance from the centre of the
    // first ring to the centre of the head. Adding it takes a z of the map's frame to the
    // crystals' frame, and subtracting it goes back.
    double OffsetZ() const
    {
        return static_cast<double>(m_Object->mp_Scanner->m_HeadSizeAxial) * 0.5 -
               static_cast<double>(m_Object->mp_Scanner->m_CrystalSizeAxial) * 0.5;
    }
    // A factor is an exponential and thus above zero, so -1 fails the comparisons of the callers
    // when no map was loaded. The chosen variant is written into the object and stays there after
    // the call.
    double Trace(bool crossingLists, const double* p1, const double* p2)
    {
        if (!m_Loaded) return -1.0;
        m_Object->m_SiddonVariant = crossingLists;
        return m_Object->SiddonAttenuationProjection(p1[0], p1[1], p1[2] + OffsetZ(), p2[0], p2[1], p2[2] + OffsetZ());
    }

  private:
    TempDir m_Dir;
    std::unique_ptr<oListModeCreation> m_Object;
    bool m_Loaded = false;
};

// Both variants trace in double precision here: a few hundred segments
// summed leave the last digits only.
const double g_Tolerance = 1e-10;

// HFS shifts every line by +1 mm in x and -1 mm in y (half a voxel of 2 mm)
// before it meets the map: the chords are those of the shifted lines.
TEST(ListModeAttenuationTracer, UniformMapGivesTheChordOfTheShiftedLine)
{
    // 100 voxels of 2 mm put the faces at -100 and 100 mm. The value is kept as a float because
    // the map stores floats; the expected factor then starts from the same rounded number, and
    // only the check against exp(1.92) needs a wider tolerance.
    const float mu = 0.096f;
    Tracer tracer(MuMap(100, 100, 100, 2.0, 2.0, 2.0, mu), "HFS");
    const double half[3] = {100.0, 100.0, 100.0};
    const double shift[3] = {1.0, -1.0, 0.0};
    // The fourth and fifth lines tell a shift from none: y = 100.5 moves to 99.5 and enters the
    // map, x = 99.5 moves to 100.5 and leaves it. Either would give the opposite result without
    // the shift or with its sign reversed.
    const Line lines[] = {
        {"along x, 200 mm whatever the shift", {-300, 5.3, 7.1}, {300, 5.3, 7.1}},
        {"along y, 200 mm whatever the shift", {5.3, -300, 7.1}, {5.3, 300, 7.1}},
        {"along the axis", {3.3, -4.1, -250}, {3.3, -4.1, 250}},
        {"along x, inside only once shifted", {-300, 100.5, 0}, {300, 100.5, 0}},
        {"along y, outside once shifted", {99.5, -300, 0}, {99.5, 300, 0}},
        {"transaxial oblique", {-400, -300, 10}, {350, 320, 10}},
        {"oblique in three axes", {-250, -180, -150}, {260, 170, 140}},
        {"first point inside", {50, 1, 2}, {-300, 1, 2}},
        {"both points inside", {-30, 10, 5}, {40, -20, 15}},
        {"through a corner", {-150, -150, -150}, {150, 150, 150}},
    };
    for (const Line& line : lines)
    {
        SCOPED_TRACE(line.name);
        double p1[3], p2[3];
        for (int axis = 0; axis < 3; axis++)
        {
            // Only the reference gets shifted points. The tracer below receives the line as given
            // and has to add the shift itself.
            p1[axis] = line.p1[axis] + shift[axis];
            p2[axis] = line.p2[axis] + shift[axis];
        }
        // Lengths are in mm and mu is per cm, hence the division by 10.
        const double expected = std::exp(static_cast<double>(mu) * Chord(p1, p2, half) / 10);
        for (bool crossingLists : {true, false})
        {
            // The tolerance is relative, as factors grow with the exponential of the chord. Each
            // line is traced in both directions, since the order of the two points must not
            // matter.
            EXPECT_NEAR(tracer.Trace(crossingLists, line.p1, line.p2), expected, expected * g_Tolerance);
            EXPECT_NEAR(tracer.Trace(crossingLists, line.p2, line.p1), expected, expected * g_Tolerance);
        }
    }
    // The 200 mm chord by hand: exp(0.096 x 200 / 10).
    EXPECT_NEAR(tracer.Trace(true, lines[0].p1, lines[0].p2), std::exp(1.92), 1e-6);
    // The fifth line misses the map once shifted, so nothing is summed and the factor is exactly
    // 1; a tolerance would hide a sliver of a voxel counted by mistake.
    EXPECT_EQ(tracer.Trace(true, lines[4].p1, lines[4].p2), 1.0);
}

// A column (x from 0 to 10 mm) and a row of mu 0.1 in a map of 10 mm voxels:
// the row is stored at y index 4, which HFS turns into y from 0 to 10 mm and
// HFP keeps at -10 to 0 mm. A line parallel to the column or to the row runs
// 100 mm inside it, or crosses the other for 10 mm, depending on where the
// shift (5 mm times the signs) moves it.
TEST(ListModeAttenuationTracer, SignsMoveBothEndPoints)
{
    // The map spans -50 to 50 mm. Column 5 therefore starts at -50 + 5 x 10 = 0 mm, and row 4
    // covers -10 to 0 mm until the HFS flip turns it into row 5.
    MuMap map(10, 10, 10, 10.0, 10.0, 10.0);
    for (int z = 0; z < 10; z++)
        for (int index = 0; index < 10; index++)
        {
            map.At(5, index, z) = 0.1f;
            map.At(index, 4, z) = 0.1f;
        }
    struct Case
    {
        const char* orientation;
        Line line;
        double chord;
    };
    // In the first case x = -2 moves by +5 to 3 mm, inside the column, and the chord is its full
    // 100 mm. With ORIGINAL it stays at -2 and only crosses the row, 10 mm. At y = 8, HFS moves to
    // 3 mm, inside its flipped row, while HFP moves to 13 mm and misses the row. Each line still
    // crosses the other strip, so the smallest chord is 10 and not 0.
    const Case cases[] = {
        {"HFS", {"parallel to y at x = -2", {-2, -200, 3}, {-2, 200, 3}}, 100.0},
        {"HFP", {"parallel to y at x = -2", {-2, -200, 3}, {-2, 200, 3}}, 100.0},
        {"ORIGINAL", {"parallel to y at x = -2", {-2, -200, 3}, {-2, 200, 3}}, 10.0},
        {"HFS", {"parallel to y at x = 7", {7, -200, 3}, {7, 200, 3}}, 10.0},
        {"HFS", {"parallel to x at y = 8", {-200, 8, 3}, {200, 8, 3}}, 100.0},
        {"HFP", {"parallel to x at y = 8", {-200, 8, 3}, {200, 8, 3}}, 10.0},
        {"HFS", {"parallel to x at y = -8", {-200, -8, 3}, {200, -8, 3}}, 10.0},
        {"HFP", {"parallel to x at y = -8", {-200, -8, 3}, {200, -8, 3}}, 100.0},
        {"ORIGINAL", {"parallel to x at y = -8", {-200, -8, 3}, {200, -8, 3}}, 100.0},
        {"ORIGINAL", {"parallel to x at y = -2", {-200, -2, 3}, {200, -2, 3}}, 100.0},
        {"HFP", {"parallel to x at y = -2", {-200, -2, 3}, {200, -2, 3}}, 10.0},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(std::string(test.orientation) + ", " + test.line.name);
        Tracer tracer(map, test.orientation);
        // A chord of 100 mm gives exp(1), about 2.718, and one of 10 mm exp(0.1), about 1.105, far
        // enough apart to tell which strip the line ran in.
        const double expected = std::exp(static_cast<double>(0.1f) * test.chord / 10);
        for (bool crossingLists : {true, false})
            EXPECT_NEAR(tracer.Trace(crossingLists, test.line.p1, test.line.p2), expected, expected * g_Tolerance);
    }
}

TEST(ListModeAttenuationTracer, WithoutAMapEveryFactorIsOne)
{
    std::unique_ptr<oListModeCreation> object = NewObject();
    // Without a crystal map either: nothing is looked at.
    EXPECT_EQ(object->ComputeACF(0, 312), 1.0f);
    ASSERT_EQ(object->InitCrystalMap("", false), 0);
    // From verbosity 5 on, a pair is traced when a map is loaded. The empty output thus shows that
    // ComputeACF returns before it gets to the trace.
    object->m_Verbose = 5;
    testing::internal::CaptureStdout();
    for (int id1 : {0, 17, 5000, 32447})
        for (int id2 : {312, 20000, 1})
            EXPECT_EQ(object->ComputeACF(id1, id2), 1.0f);
    EXPECT_EQ(object->SiddonAttenuationProjection(-300, 0, 100, 300, 0, 100), 1.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing is traced";

    // A read that failed on its data file leaves every factor at 1 too.
    TempDir dir;
    const MuMap map(10, 10, 10, 10.0, 10.0, 10.0, 0.1f);
    const std::string header = mumapfixture::WriteMuMap(dir.Path(), "mu", map, Form::Interfile);
    // This replaces the data file of the valid map with 999 of its 1000 values, while the header
    // stays as it was.
    ASSERT_TRUE(e7fixture::WriteFloatData(dir.File("mu.v"), std::vector<float>(999, 0.1f)));
    object->m_Verbose = 0;
    // The object that answered 1 before is used again, so the failed read must not switch
    // attenuation on.
    ASSERT_EQ(Load(*object, header).status, 1);
    EXPECT_EQ(object->ComputeACF(0, 312), 1.0f);
    EXPECT_EQ(object->SiddonAttenuationProjection(-300, 0, 100, 300, 0, 100), 1.0);
}

// A slice 1 mm thick of mu 0.1 in a map centred on the rings: the crystals
// of ring 0 lie at z = -108.4715 mm (slice -109 to -108 mm), those of ring
// 51 at +108.4715 mm; one slice further nothing attenuates. The map's
// orientation has no shift, so the chord is the transaxial one.
TEST(ListModeAttenuationTracer, CrystalPairsOnRingsCentredOnTheMap)
{
    struct Case
    {
        const char* name;
        int ring;
        int slice;
        bool attenuates;
    };
    // The map has 240 slices of 1 mm from -120 to 120 mm. Slice 11 covers -109 to -108 and slice
    // 228 covers 108 to 109, where the two end rings lie; slices 12 and 227 are the next ones
    // towards the centre.
    const Case cases[] = {
        {"ring 0 in its slice", 0, 11, true},     {"ring 0, slice above", 0, 12, false},
        {"ring 51 in its slice", 51, 228, true},  {"ring 51, slice below", 51, 227, false},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        MuMap map(60, 60, 240, 10.0, 10.0, 1.0);
        for (int y = 0; y < 60; y++)
            for (int x = 0; x < 60; x++) map.At(x, y, test.slice) = 0.1f;
        Tracer tracer(map, "ORIGINAL");
        oListModeCreation& object = tracer.Object();
        ASSERT_EQ(object.InitCrystalMap("", false), 0);
        const oScanner& scanner = *object.mp_Scanner;
        // A ring holds 624 crystals with consecutive numbers, so half a ring further, 312, is the
        // crystal opposite. Both lie on the same ring, which keeps the line within one slice.
        const int id1 = test.ring * 624 + 40, id2 = test.ring * 624 + 40 + 312;
        double p1[3], p2[3];
        const float* corner1[3] = {scanner.mp_Corner1X, scanner.mp_Corner1Y, scanner.mp_Corner1Z};
        const float* corner2[3] = {scanner.mp_Corner2X, scanner.mp_Corner2Y, scanner.mp_Corner2Z};
        for (int axis = 0; axis < 3; axis++)
        {
            // The end point of a line is taken halfway between the first and second corners of its
            // crystal. The cast makes the sum run in double precision although the corners are
            // floats.
            p1[axis] = (static_cast<double>(corner2[axis][id1]) + corner1[axis][id1]) * 0.5;
            p2[axis] = (static_cast<double>(corner2[axis][id2]) + corner1[axis][id2]) * 0.5;
        }
        // The corners are single-precision values, which is why a tolerance of 1e-4 mm is allowed
        // here.
        EXPECT_NEAR(p1[2] - tracer.OffsetZ(), test.ring == 0 ? -108.4715 : 108.4715, 1e-4);
        // The map is 60 x 10 = 600 mm wide, so the transaxial half widths are 300. The z of the
        // points is still in the crystals' frame, and the huge third half width keeps that axis
        // from cutting the chord.
        const double half[3] = {300.0, 300.0, 1e9};
        const double expected = test.attenuates ? std::exp(0.1 * Chord(p1, p2, half) / 10) : 1.0;
        for (bool crossingLists : {true, false})
        {
            object.m_SiddonVariant = crossingLists;
            // ComputeACF returns a float, so the relative tolerance is 1e-6 and not the 1e-10 of
            // the double-precision tests. Where the slice is missed, the factor must still be
            // exactly 1.
            const float factor = object.ComputeACF(id1, id2);
            if (test.attenuates)
                EXPECT_NEAR(factor, expected, expected * 1e-6);
            else
                EXPECT_EQ(factor, 1.0f);
        }
    }
}

TEST(ListModeAttenuationTracer, TraceOfEachPairFromVerbosityFive)
{
    Tracer tracer(MuMap(10, 10, 10, 10.0, 10.0, 10.0, 0.1f), "HFS");
    oListModeCreation& object = tracer.Object();
    ASSERT_EQ(object.InitCrystalMap("", false), 0);
    // The two levels stand on either side of the threshold: 4 must print nothing and 5 one line
    // for the pair.
    for (int verbose : {4, 5})
    {
        object.m_Verbose = verbose;
        testing::internal::CaptureStdout();
        // The factor is not used; the call is made for its trace.
        object.ComputeACF(3, 315);
        const std::string out = WithoutCarriageReturns(testing::internal::GetCapturedStdout());
        object.m_Verbose = 0;
        EXPECT_EQ(out, verbose > 4 ? "oListModeCreation::ComputeACF() -> Compute acf for crystal IDs [3;315]\n" : "");
    }
}

// The histogram converter's tracer on the same map, with its half-voxel
// shift on: its crossing lists run in single precision, so the two agree to
// float rounding; the incremental walk is the same double-precision code in
// both and agrees bit for bit.
MuMap RandomMap(unsigned seed)
{
    // Voxel sizes that are no round numbers keep the lines from running along voxel borders. The
    // map covers 64 x 9.3 = 595.2 mm by 64 x 9.7 = 620.8 mm and 45 x 5.1 = 229.5 mm along the
    // axis.
    MuMap map(64, 64, 45, 9.3, 9.7, 5.1);
    // A fixed seed makes each run of the test on one platform use the same map. The distribution's
    // way from generator to value is left to the library, so another platform may get other
    // values.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> mu(0.0f, 0.2f);
    for (float& voxel : map.voxels) voxel = mu(generator);
    return map;
}

TEST(ListModeAttenuationTracer, AgreesWithTheHistogramTracer)
{
    // On the log of the factor (the line integral / 10, up to about 12
    // here): the histogram's single-precision crossings and sum leave up to
    // 2e-5 on this map; a misplaced shift or flip costs a thousand times more.
    const double logTolerance = 1e-4;
    const MuMap map = RandomMap(424242u);
    // HFS reverses the rows and shifts y by -1 half voxel, FFP reverses the slices and shifts by
    // +1. Between them the two cover both flips and both y signs.
    for (const char* orientation : {"HFS", "FFP"})
    {
        SCOPED_TRACE(orientation);
        TempDir dir;
        mumapfixture::Options options;
        options.orientation = orientation;
        const std::string header = mumapfixture::WriteMuMap(dir.Path(), "mu", map, Form::Interfile, options);
        std::unique_ptr<oListModeCreation> listMode = NewObject();
        ASSERT_EQ(Load(*listMode, header).status, 0);
        ASSERT_EQ(listMode->InitCrystalMap("", false), 0);
        oSinoModeCreation histogram("biograph", 1, true, 1, 0);
        // In this mode the histogram converter reads the mu-map too, so both tracers start from
        // one file.
        histogram.m_AttenuationMode = 0;
        testing::internal::CaptureStderr();
        const int histogramStatus = histogram.InitAttenuation(header);
        // Whatever the histogram converter prints to stderr is dropped; its status is what counts
        // here.
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(histogramStatus, 0);
        ASSERT_EQ(histogram.InitCrystalMap(""), 0);
        // The shift of the histogram converter depends on a flag. With it off, the two would trace
        // different lines, and the comparison below would mean nothing.
        ASSERT_TRUE(histogram.m_HalfVoxelShift);
        ASSERT_EQ(histogram.m_HalfVoxelShiftSignX, listMode->m_HalfVoxelShiftSignX);
        ASSERT_EQ(histogram.m_HalfVoxelShiftSignY, listMode->m_HalfVoxelShiftSignY);

        std::mt19937 generator(777u);
        // Both bounds of this distribution are included, hence the -1. Pairs are drawn over all
        // rings and may lie close together, so some lines miss the map.
        std::uniform_int_distribution<int> crystal(0, listMode->mp_Scanner->m_NbCrystals - 1);
        double worst = 0.0;
        int attenuated = 0, walkDifferences = 0;
        for (int pair = 0; pair < 3000; pair++)
        {
            const int id1 = crystal(generator), id2 = crystal(generator);
            // The variant is a field of each object and has to be set in both before each
            // comparison; with different ones, the bit-for-bit check further down could fail on
            // rounding alone.
            listMode->m_SiddonVariant = true;
            histogram.m_SiddonVariant = true;
            const float mine = listMode->ComputeACF(id1, id2);
            const float theirs = histogram.ComputeACF(id1, id2);
            // The difference of the logs is the difference of the line integrals divided by 10.
            // Comparing the factors themselves would let the few very large ones, up to about
            // exp(12), outweigh the rest.
            worst = std::max(worst, std::fabs(std::log(static_cast<double>(mine)) - std::log(static_cast<double>(theirs))));
            attenuated += mine > 1.5f ? 1 : 0;
            listMode->m_SiddonVariant = false;
            histogram.m_SiddonVariant = false;
            // The comparison is exact on purpose: a change made to the incremental walk in one
            // converter and not in the other shows up here.
            walkDifferences += listMode->ComputeACF(id1, id2) == histogram.ComputeACF(id1, id2) ? 0 : 1;
        }
        EXPECT_LT(worst, logTolerance);
        // Guards against an empty success: if most lines missed the map, both tracers would return
        // 1 and agree without having been tested. A factor above 1.5 needs real attenuation on the
        // line.
        EXPECT_GT(attenuated, 1000) << "most pairs should cross the map";
        EXPECT_EQ(walkDifferences, 0);
    }
}
} // namespace
