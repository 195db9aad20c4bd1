/*
 * Runs oSinoModeCreation::InitAttenuation on small files written for the purpose and checks the
 * returned status, the captured text and the object's public fields. A case builds a header and
 * raw float data in a temporary directory, constructs an object, sets its mode through Load and
 * then inspects what the reader left behind. Mode 0 reads a u-map through its text header. Mode 1
 * reads a bare sinogram of attenuation factors, whose dimensions must already be in the object.
 * Failures return 1 with a message marked "*****", while warnings marked "!!!!!" still return 0.
 * Most messages are compared in full, so a change of wording in the reader breaks these tests.
 */
#include "oPlatform.h"
#include "oSinoModeCreation.h"

#include "E7Fixture.h"
#include "MuMapFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using mumapfixture::Form;
using mumapfixture::MuMap;
using mumapfixture::Options;
using testsupport::TempDir;
using testsupport::WriteFile;

using Outcome = testsupport::Captured;

// InitAttenuation takes only a path and picks its input kind from m_AttenuationMode, so the mode
// has to be set before the call. The call runs inside Capture, which hands back its return value
// as status and the text it printed as out and err.
Outcome Load(oSinoModeCreation& object, const std::string& path, int mode = 0)
{
    object.m_AttenuationMode = mode;
    return testsupport::Capture([&] { return object.InitAttenuation(path); });
}

// Every voxel holds its own index in the file, so that any reordering shows.
MuMap NumberedMap(int x, int y, int z, double sizeX, double sizeY, double sizeZ)
{
    // Callers pick different sizes per axis where swapped axes must show. The largest map used
    // here has 24 voxels, far below the 2^24 up to which a float holds every integer, so the tests
    // can compare voxels with exact equality.
    MuMap map(x, y, z, sizeX, sizeY, sizeZ);
    for (size_t index = 0; index < map.voxels.size(); index++) map.voxels[index] = static_cast<float>(index);
    return map;
}

// Errors and warnings share this prefix. The severity mark is put in front of it by each
// expectation, because the mark is part of what is tested.
const std::string g_Origin = "oSinoModeCreation::InitAttenuation() -> ";

TEST(AttenuationInput, BothHeaderFormsRead)
{
    // Three different dimensions and three different voxel sizes make a mix-up of axes visible.
    // 2.1 and 3.3 have no exact binary form, which is what lets the size checks below tell single
    // from double precision.
    const MuMap map = NumberedMap(4, 3, 2, 2.1, 2.5, 3.3);
    for (Form form : {Form::Interfile, Form::Underscore})
    {
        SCOPED_TRACE(form == Form::Interfile ? "interfile" : "underscore");
        // A directory per pass keeps the files of one form out of reach of the other, as both use
        // the same base name.
        TempDir dir;
        const std::string header = mumapfixture::WriteMuMap(dir.Path(), "mumap", map, form);
        oSinoModeCreation object("biograph", 1, true, 1, 0);
        const Outcome outcome = Load(object, header);
        // An assertion rather than an expectation: after a failed load the fields below mean
        // nothing. The captured error text is printed as the reason.
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        EXPECT_TRUE(object.m_AttenuationLoaded);
        EXPECT_EQ(object.m_MuMapDimX, 4);
        EXPECT_EQ(object.m_MuMapDimY, 3);
        EXPECT_EQ(object.m_MuMapDimZ, 2);
        // The products derived from the dimensions: 4 * 3 = 12 voxels per slice, and 12 * 2 = 24
        // in the map.
        EXPECT_EQ(object.m_MuMapDimXY, 12);
        EXPECT_EQ(object.m_MuMapDimXYZ, 24);
        // The second form's sizes pass through single precision.
        const bool single = form == Form::Underscore;
        // Widening 2.1f gives about 2.0999999, which is not equal to the double 2.1, so the
        // expected value depends on the form. 2.5 is exact in both precisions and comes out the
        // same either way.
        EXPECT_EQ(object.m_MuMapVoxelSizeX, single ? static_cast<double>(2.1f) : 2.1);
        EXPECT_EQ(object.m_MuMapVoxelSizeY, single ? static_cast<double>(2.5f) : 2.5);
        EXPECT_EQ(object.m_MuMapVoxelSizeZ, single ? static_cast<double>(3.3f) : 3.3);
        // No orientation line: as head first supine, the rows of every slice
        // reversed.
        EXPECT_EQ(object.m_PatientOrientation, "UNKNOWN");
        // The negative y sign goes with the reversed rows. The shift itself is on although the
        // header has no line for it.
        EXPECT_EQ(object.m_HalfVoxelShiftSignX, 1.0);
        EXPECT_EQ(object.m_HalfVoxelShiftSignY, -1.0);
        EXPECT_TRUE(object.m_HalfVoxelShift);
        ASSERT_NE(object.mp_MuMap, nullptr);
        // The loaded map is indexed with x running fastest, then y, then z. Loaded row 0 must be
        // stored row 2, row 1 stays in place, and neither x nor z is reversed.
        for (int z = 0; z < 2; z++)
            for (int y = 0; y < 3; y++)
                for (int x = 0; x < 4; x++)
                    EXPECT_EQ(object.mp_MuMap[x + 4 * y + 12 * z], map.At(x, 2 - y, z));
    }
}

TEST(AttenuationInput, OrientationFlipsAndSigns)
{
    // One orientation name with the flips the reader should apply to the stored voxels, the signs
    // it should set for the half voxel shift, and whether it should warn about the name.
    struct Case
    {
        const char* orientation;
        bool flipY;
        bool flipZ;
        // A sign of 0 stands for no shift along that axis and is expected only together with the
        // warning.
        double signX;
        double signY;
        bool warning;
    };
    // The y sign follows the y flip: -1 where rows are reversed, +1 where they are kept. The z
    // flip leaves the signs alone, as HFS and FFS show. Names are matched with their case, so
    // "hfs" is as unknown as "HFDL".
    const Case cases[] = {
        {"HFS", true, false, 1, -1, false},    {"Y", true, false, 1, -1, false},
        {"UNKNOWN", true, false, 1, -1, false}, {"FFS", true, true, 1, -1, false},
        {"HFP", false, false, 1, 1, false},    {"ORIGINAL", false, false, 1, 1, false},
        {"FFP", false, true, 1, 1, false},     {"hfs", false, false, 0, 0, true},
        {"HFDL", false, false, 0, 0, true},
    };
    // With 24 different values, each of the four flip combinations gives a different map. Along z
    // there are 4 slices, so a flip moves every one of them, while along y the middle row of 3
    // stays put.
    const MuMap map = NumberedMap(2, 3, 4, 1.0, 1.0, 1.0);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.orientation);
        TempDir dir;
        Options options;
        // The blank in front and the carriage return behind imitate a header with padded values
        // and Windows line ends. Both must be gone from the stored orientation.
        options.orientation = std::string(" ") + test.orientation + "\r";
        const std::string header = mumapfixture::WriteMuMap(dir.Path(), "mumap", map, Form::Interfile, options);
        oSinoModeCreation object("biograph", 1, true, 1, 0);
        const Outcome outcome = Load(object, header);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        // An unknown name is kept as it was written too, not replaced by "UNKNOWN".
        EXPECT_EQ(object.m_PatientOrientation, test.orientation);
        EXPECT_EQ(object.m_HalfVoxelShiftSignX, test.signX);
        EXPECT_EQ(object.m_HalfVoxelShiftSignY, test.signY);
        // The warning does not make the load fail: status 0 has already been asserted for these
        // names as well.
        if (test.warning)
            EXPECT_EQ(outcome.err, "!!!!! " + g_Origin + "Unknown patient orientation '" + test.orientation +
                                       "': the u-map is used as stored, without flip nor half voxel shift !\n");
        else
            EXPECT_EQ(outcome.err, "");
        // Folding the comparison into one flag reports a wrong flip once per orientation instead
        // of once per voxel. For FFS, loaded voxel (0,0,0) must equal stored voxel (0,2,3).
        bool same = true;
        for (int z = 0; z < 4; z++)
            for (int y = 0; y < 3; y++)
                for (int x = 0; x < 2; x++)
                    same = same && object.mp_MuMap[x + 2 * y + 6 * z] ==
                                       map.At(x, test.flipY ? 2 - y : y, test.flipZ ? 3 - z : z);
        EXPECT_TRUE(same);
    }
}

TEST(AttenuationInput, HalfVoxelShiftValue)
{
    // A text for the header's half voxel shift line, and whether the shift should still be on
    // after reading it.
    struct Case
    {
        const char* value;
        bool shift;
    };
    // Blanks are dropped even between the letters, so " n o \r" counts as "no". The comparison
    // keeps case, so "No" and "NO" leave the shift on, as "yes" does.
    const Case cases[] = {{"no", false}, {" n o \r", false}, {"No", true}, {"NO", true}, {"yes", true}, {"", true}};
    const MuMap map(2, 2, 2, 1.0, 1.0, 1.0);
    for (const Case& test : cases)
    {
        // The quotes make blanks at either end of the value visible in a failure report.
        SCOPED_TRACE(std::string("'") + test.value + "'");
        TempDir dir;
        Options options;
        options.halfVoxelShift = test.value;
        const std::string header = mumapfixture::WriteMuMap(dir.Path(), "mumap", map, Form::Interfile, options);
        oSinoModeCreation object("biograph", 1, true, 1, 0);
        // The notice checked at the end goes to standard output as a trace, so verbosity is raised
        // before loading.
        object.m_Verbose = 1;
        const Outcome outcome = Load(object, header);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(object.m_HalfVoxelShift, test.shift);
        // Compares "notice found" with "shift off", so the notice must appear when the shift is
        // disabled and must be absent when it is not.
        EXPECT_EQ(outcome.out.find("  --> No half voxel shift applied here\n") != std::string::npos, !test.shift);
    }
}

// A map read again takes its orientation and shift from its own header
// only: what the first header gave does not carry over.
TEST(AttenuationInput, ReadAgainForgetsTheFirstHeadersOrientationAndShift)
{
    const MuMap map(2, 2, 2, 1.0, 1.0, 1.0);
    TempDir dir;
    // These values are the opposite of what a header without them yields: FFP gives a y sign of +1
    // instead of -1, and "no" turns the shift off instead of leaving it on. Anything carried over
    // would therefore show.
    Options first;
    first.orientation = "FFP";
    first.halfVoxelShift = "no";
    const std::string firstHeader = mumapfixture::WriteMuMap(dir.Path(), "first", map, Form::Interfile, first);
    const std::string secondHeader = mumapfixture::WriteMuMap(dir.Path(), "second", map, Form::Interfile);
    oSinoModeCreation object("biograph", 1, true, 1, 0);
    // Confirms that the first header really took effect. Without these assertions the final checks
    // could pass on an object that had never left its defaults.
    ASSERT_EQ(Load(object, firstHeader).status, 0);
    ASSERT_EQ(object.m_HalfVoxelShiftSignY, 1.0);
    ASSERT_FALSE(object.m_HalfVoxelShift);
    // The same object is loaded again on purpose, since a new one could not reveal leftovers.
    const Outcome outcome = Load(object, secondHeader);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(object.m_PatientOrientation, "UNKNOWN");
    EXPECT_EQ(object.m_HalfVoxelShiftSignX, 1.0);
    EXPECT_EQ(object.m_HalfVoxelShiftSignY, -1.0);
    EXPECT_TRUE(object.m_HalfVoxelShift);
}

TEST(AttenuationInput, TracesAtVerbosityOne)
{
    TempDir dir;
    Options options;
    // Gives the last trace line a value other than the default. The shift is left on, so no line
    // about it is expected.
    options.orientation = "FFP";
    const std::string header =
        mumapfixture::WriteMuMap(dir.Path(), "mumap", MuMap(4, 3, 2, 2.0, 2.5, 3.0), Form::Interfile, options);
    oSinoModeCreation object("biograph", 1, true, 1, 0);
    object.m_Verbose = 1;
    const Outcome outcome = Load(object, header);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // The whole output is compared, so an added, missing or reordered line fails. The field of
    // view is dimension times voxel size per axis: 4 * 2 = 8, 3 * 2.5 = 7.5 and 2 * 3 = 6 mm.
    EXPECT_EQ(outcome.out, "oSinoModeCreation::InitAttenuation() -> Initialize u-map from file '" + header +
                               "'\n"
                               "  --> Reading file '" +
                               dir.File("mumap.v") +
                               "' ...\n"
                               "  --> Dimensions [4;3;2]\n"
                               "  --> Voxel size [2;2.5;3] mm\n"
                               "  --> FOV size [8;7.5;6] mm\n"
                               "  --> Patient orientation: FFP\n");
}

// The reader counts the header lines it recognises and wants at least seven: three dimensions,
// three voxel sizes and the name of the data file.
TEST(AttenuationInput, KeyCount)
{
    const MuMap map(2, 2, 2, 1.0, 1.0, 1.0);
    TempDir dir;
    // The data file is in place for both headers, so only the key count can decide between failure
    // and success.
    ASSERT_TRUE(e7fixture::WriteFloatData(dir.File("mumap.v"), map.voxels));

    // Six counted keys: the data file's name is missing.
    e7fixture::Header six = mumapfixture::MuMapHeader(Form::Interfile, "mumap.v", map);
    six.Remove("!name of data file");
    ASSERT_TRUE(six.Write(dir.File("six.hdr")));
    oSinoModeCreation failing("biograph", 1, true, 1, 0);
    const Outcome failed = Load(failing, dir.File("six.hdr"));
    EXPECT_EQ(failed.status, 1);
    // The message gives both the number wanted and the number found, which here is one short.
    EXPECT_EQ(failed.err, "***** " + g_Origin + "Failed to get all data (7) in header file '" + dir.File("six.hdr") +
                              "' (actually found: 6) !\n");
    EXPECT_FALSE(failing.m_AttenuationLoaded);

    // Both forms of the name: eight keys, accepted.
    e7fixture::Header eight = mumapfixture::MuMapHeader(Form::Interfile, "mumap.v", map);
    // The line is added as it stands, without ":=", because this key takes the text that follows
    // it literally. Both names lead to the same file, so the test does not depend on which one the
    // reader uses.
    eight.AddRaw("file_name mumap.v");
    ASSERT_TRUE(eight.Write(dir.File("eight.hdr")));
    oSinoModeCreation accepting("biograph", 1, true, 1, 0);
    EXPECT_EQ(Load(accepting, dir.File("eight.hdr")).status, 0);
    EXPECT_TRUE(accepting.m_AttenuationLoaded);
}

// Sizes that no line sets, that are not usable, or whose product does not fit
// are refused before anything is allocated or read.
TEST(AttenuationInput, UnusableSizesRefused)
{
    // A header given line by line, and the part of the expected error that stands between the
    // common prefix and the header's path.
    struct Case
    {
        const char* name;
        std::vector<std::string> lines;
        std::string message;
    };
    // Usable values for the group that a case does not spoil, so that exactly one thing is wrong
    // in each header.
    const std::vector<std::string> sizes = {"pixel_size_x 2", "pixel_size_y 2", "pixel_size_z 2"};
    const std::vector<std::string> dims = {"x_dimension 2", "y_dimension 2", "z_dimension 2"};
    // The first list is taken by value, so appending to it leaves the shared lists untouched.
    // Calls can be nested to join three groups.
    const auto with = [](std::vector<std::string> lines, const std::vector<std::string>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    // Each header has seven counted lines, so the key count passes and the size checks must refuse
    // it. A repeated key counts twice, which hides the missing z line in the first two cases. A
    // key without a value reads as 0. 2000 * 2000 * 1000 is 4,000,000,000, above the int limit of
    // 2,147,483,647. 99999999999 is clamped to that limit, and doubling it along y no longer fits.
    // The infinite y size uses the other header form, as the two may be mixed.
    const std::vector<Case> cases = {
        {"dimension never set", with({"file_name mumap.v", "x_dimension 2", "y_dimension 2", "x_dimension 2"}, sizes),
         "No matrix size along z in header file '"},
        {"voxel size never set",
         with(with({"file_name mumap.v"}, dims), {"pixel_size_x 2", "pixel_size_y 2", "pixel_size_y 2"}),
         "No voxel size along z in header file '"},
        {"dimension zero", with({"file_name mumap.v", "x_dimension 2", "y_dimension 0", "z_dimension 2"}, sizes),
         "Invalid matrix size along y (0) in header file '"},
        {"dimension negative", with({"file_name mumap.v", "x_dimension -4", "y_dimension 2", "z_dimension 2"}, sizes),
         "Invalid matrix size along x (-4) in header file '"},
        {"dimension key at the end of its line",
         with({"file_name mumap.v", "x_dimension", "y_dimension 2", "z_dimension 2"}, sizes),
         "Invalid matrix size along x (0) in header file '"},
        {"voxel size zero",
         with(with({"file_name mumap.v"}, dims), {"pixel_size_x 2", "pixel_size_y 0", "pixel_size_z 2"}),
         "Invalid voxel size along y (0) in header file '"},
        {"voxel size negative",
         with(with({"file_name mumap.v"}, dims), {"pixel_size_x 2", "pixel_size_y 2", "pixel_size_z -1.5"}),
         "Invalid voxel size along z (-1.5) in header file '"},
        {"voxel size key at the end of its line",
         with(with({"file_name mumap.v"}, dims), {"pixel_size_x", "pixel_size_y 2", "pixel_size_z 2"}),
         "Invalid voxel size along x (0) in header file '"},
        {"voxel size not a number",
         with(with({"file_name mumap.v"}, dims), {"pixel_size_x nan", "pixel_size_y 2", "pixel_size_z 2"}),
         "Invalid voxel size along x (nan) in header file '"},
        {"voxel size infinite",
         with(with({"file_name mumap.v"}, dims), {"pixel_size_x 2", "scaling factor [2] := inf", "pixel_size_z 2"}),
         "Invalid voxel size along y (inf) in header file '"},
        {"too many voxels",
         with({"file_name mumap.v", "x_dimension 2000", "y_dimension 2000", "z_dimension 1000"}, sizes),
         "Too many voxels in u-map [2000;2000;1000] of header file '"},
        {"dimension beyond an int",
         with({"file_name mumap.v", "x_dimension 99999999999", "y_dimension 2", "z_dimension 1"}, sizes),
         "Too many voxels in u-map [2147483647;2;1] of header file '"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        TempDir dir;
        std::string text;
        // Every line ends in a newline, the last one included, so a key without a value is
        // followed directly by the line end.
        for (const std::string& line : test.lines) text += line + "\n";
        WriteFile(dir.File("mumap.v.hdr"), text);
        // Eight values suit a 2 x 2 x 2 map, the size given by the dimension lines that are not
        // spoiled. A missing or short data file thus cannot be the cause of the refusal.
        ASSERT_TRUE(e7fixture::WriteFloatData(dir.File("mumap.v"), std::vector<float>(8, 0.1f)));
        oSinoModeCreation object("biograph", 1, true, 1, 0);
        const Outcome outcome = Load(object, dir.File("mumap.v.hdr"));
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "***** " + g_Origin + test.message + dir.File("mumap.v.hdr") + "' !\n");
        EXPECT_FALSE(object.m_AttenuationLoaded);
        // A refused header must leave no map behind.
        EXPECT_EQ(object.mp_MuMap, nullptr);
    }
}

// Covers how the name in the header becomes the path that is opened: a Windows path is cut to its
// last part, an absolute path is kept, and a plain name is looked up beside the header.
TEST(AttenuationInput, DataFileNames)
{
    const MuMap map = NumberedMap(2, 2, 2, 1.0, 1.0, 1.0);
    {
        // A Windows path: only the name after the last backslash, beside the
        // header.
        TempDir dir;
        ASSERT_TRUE(e7fixture::WriteFloatData(dir.File("mumap.v"), map.voxels));
        // The folders in this name need not exist. Loading can succeed only if they are dropped
        // and mumap.v is taken from the header's own directory.
        mumapfixture::MuMapHeader(Form::Underscore, "C:\\scans\\patient 1\\mumap.v", map).Write(dir.File("a.hdr"));
        oSinoModeCreation object("biograph", 1, true, 1, 0);
        EXPECT_EQ(Load(object, dir.File("a.hdr")).status, 0);
    }
    {
        // An absolute name is opened as it is, wherever the header lies.
        TempDir dataDir, headerDir;
        ASSERT_TRUE(e7fixture::WriteFloatData(dataDir.File("mumap.v"), map.voxels));
        // Data and header lie in separate directories, so a search beside the header would find
        // nothing.
        mumapfixture::MuMapHeader(Form::Interfile, dataDir.File("mumap.v"), map).Write(headerDir.File("a.hdr"));
        oSinoModeCreation object("biograph", 1, true, 1, 0);
        EXPECT_EQ(Load(object, headerDir.File("a.hdr")).status, 0);
    }
    {
        // "file_name" takes the text right after the key, ":=" included
        // (which Windows reads as a drive-relative name, kept as it is).
        TempDir dir;
        ASSERT_TRUE(e7fixture::WriteFloatData(dir.File("mumap.v"), map.voxels));
        e7fixture::Header header = mumapfixture::MuMapHeader(Form::Interfile, "mumap.v", map);
        // Swapping one name key for the other keeps the count at seven, so the reader gets as far
        // as opening the data file. Add puts ":=" before the value, and that becomes part of the
        // name.
        header.Remove("!name of data file").Add("file_name", "mumap.v");
        header.Write(dir.File("a.hdr"));
        oSinoModeCreation object("biograph", 1, true, 1, 0);
        const Outcome outcome = Load(object, dir.File("a.hdr"));
        EXPECT_EQ(outcome.status, 1);
        // mumap.v exists but ":=mumap.v" does not, hence the error. The reported path shows
        // whether the header's directory was put in front, which is expected everywhere but on
        // Windows.
        const std::string dataPath = Misc_IsWindows() ? std::string(":=mumap.v") : dir.File(":=mumap.v");
        EXPECT_EQ(outcome.err, "***** " + g_Origin + "Input data file '" + dataPath + "' is missing or corrupted !\n");
    }
}

TEST(AttenuationInput, FileErrors)
{
    // 3 * 2 * 2 = 12 voxels, the count that the short and long data files below miss by one in
    // either direction.
    const MuMap map = NumberedMap(3, 2, 2, 1.0, 1.0, 1.0);
    TempDir dir;
    const std::string header = mumapfixture::WriteMuMap(dir.Path(), "mumap", map, Form::Interfile);
    {
        oSinoModeCreation object("biograph", 1, true, 1, 0);
        const Outcome outcome = Load(object, dir.File("absent.hdr"));
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "***** " + g_Origin + "Input u-map header '" + dir.File("absent.hdr") +
                                   "' is missing or corrupted !\n");
    }
    {
        // The header itself is readable here. The error must name the data file, with the header's
        // directory in front, and not the header.
        mumapfixture::MuMapHeader(Form::Interfile, "absent.v", map).Write(dir.File("b.hdr"));
        oSinoModeCreation object("biograph", 1, true, 1, 0);
        const Outcome outcome = Load(object, dir.File("b.hdr"));
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err,
                  "***** " + g_Origin + "Input data file '" + dir.File("absent.v") + "' is missing or corrupted !\n");
    }
    {
        // Leaves out the last value, so 11 of the 12 floats can be read.
        std::vector<float> shortData(map.voxels.begin(), map.voxels.end() - 1);
        ASSERT_TRUE(e7fixture::WriteFloatData(dir.File("short.v"), shortData));
        mumapfixture::MuMapHeader(Form::Interfile, "short.v", map).Write(dir.File("c.hdr"));
        oSinoModeCreation object("biograph", 1, true, 1, 0);
        const Outcome outcome = Load(object, dir.File("c.hdr"));
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "***** " + g_Origin + "Failed to read all data (12) in u-map (11 read) !\n");
        EXPECT_FALSE(object.m_AttenuationLoaded);
        // The map must not stay behind partly filled when the read stops early.
        EXPECT_EQ(object.mp_MuMap, nullptr);
    }
    {
        std::vector<float> longData = map.voxels;
        // One float too many is 4 bytes. Surplus data brings a warning and not an error, since all
        // the values the header asks for are there.
        longData.push_back(99.0f);
        ASSERT_TRUE(e7fixture::WriteFloatData(dir.File("long.v"), longData));
        mumapfixture::MuMapHeader(Form::Interfile, "long.v", map).Write(dir.File("d.hdr"));
        oSinoModeCreation object("biograph", 1, true, 1, 0);
        const Outcome outcome = Load(object, dir.File("d.hdr"));
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "!!!!! " + g_Origin + "File '" + dir.File("long.v") + "' holds 4 bytes after the " +
                                   std::to_string(map.voxels.size()) + " values of its header: they are not read !\n");
        EXPECT_TRUE(object.m_AttenuationLoaded);
    }
}

// Mode 1 has no header: the path names the float data directly, and the dimensions come from
// fields of the object.
TEST(AttenuationInput, AttenuationFactorSinogram)
{
    TempDir dir;
    std::vector<float> factors(2 * 3 * 4);
    // Steps of 0.25 from 1 to 6.75 are exact in single precision, so the factors can be compared
    // for equality, and no two are alike.
    for (size_t index = 0; index < factors.size(); index++) factors[index] = 1.0f + 0.25f * index;
    ASSERT_TRUE(e7fixture::WriteFloatData(dir.File("acf.s"), factors));
    // Sets the three dimensions that reading the count sinograms would otherwise provide: 2 * 3 *
    // 4 = 24 factors.
    const auto prepared = [](oSinoModeCreation& object) {
        object.m_NbSinos = 2;
        object.m_NbViews = 3;
        object.m_NbElements = 4;
    };
    {
        oSinoModeCreation object("biograph", 1, true, 1, 0);
        object.m_Verbose = 1;
        prepared(object);
        const Outcome outcome = Load(object, dir.File("acf.s"), 1);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, "oSinoModeCreation::InitAttenuation() -> Initialize attenuation sinogram from file '" +
                                   dir.File("acf.s") + "'\n");
        EXPECT_TRUE(object.m_AttenuationLoaded);
        // Factors are stored apart from the u-map, which stays unset in this mode.
        EXPECT_EQ(object.mp_MuMap, nullptr);
        // The file runs through elements fastest, then views, then sinograms. Factor [1][2][3] is
        // at (1 * 3 + 2) * 4 + 3 = 23, the last of the 24.
        for (int s = 0; s < 2; s++)
            for (int v = 0; v < 3; v++)
                for (int e = 0; e < 4; e++) EXPECT_EQ(object.mp_ACFSino[s][v][e], factors[(s * 3 + v) * 4 + e]);
    }
    {
        // One factor short: 23 of the 24 can be read, and the load must fail instead of leaving
        // the last one unset.
        ASSERT_TRUE(e7fixture::WriteFloatData(dir.File("short.s"),
                                              std::vector<float>(factors.begin(), factors.end() - 1)));
        oSinoModeCreation object("biograph", 1, true, 1, 0);
        prepared(object);
        const Outcome outcome = Load(object, dir.File("short.s"), 1);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "***** " + g_Origin + "Failed to read all data (24) in ACF sinogram (23 read) !\n");
        EXPECT_FALSE(object.m_AttenuationLoaded);
    }
    {
        oSinoModeCreation object("biograph", 1, true, 1, 0);
        prepared(object);
        const Outcome outcome = Load(object, dir.File("absent.s"), 1);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "***** " + g_Origin + "Input sinogram data ACF file '" + dir.File("absent.s") +
                                   "' is missing or corrupted !\n");
    }
    {
        std::vector<float> longer = factors;
        // The surplus value differs from every real factor, so it would be noticed if it ended up
        // in the sinogram.
        longer.push_back(99.0f);
        ASSERT_TRUE(e7fixture::WriteFloatData(dir.File("long.s"), longer));
        oSinoModeCreation object("biograph", 1, true, 1, 0);
        prepared(object);
        const Outcome outcome = Load(object, dir.File("long.s"), 1);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "!!!!! " + g_Origin + "File '" + dir.File("long.s") +
                                   "' holds 4 bytes after the 24 values of its header: they are not read !\n");
        EXPECT_TRUE(object.m_AttenuationLoaded);
        // The last slot must hold the 24th value of the file and not the extra 99 behind it.
        EXPECT_EQ(object.mp_ACFSino[1][2][3], factors.back());
    }
    {
        // Without the counts sinogram's dimensions there is nothing to size
        // the factors by.
        oSinoModeCreation object("biograph", 1, true, 1, 0);
        // The file is the complete one used in the first block, so the refusal can come only from
        // the dimensions that were not set.
        const Outcome outcome = Load(object, dir.File("acf.s"), 1);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "***** " + g_Origin +
                                   "The count sinograms must be read before the ACF sinogram, whose dimensions they "
                                   "give !\n");
        EXPECT_FALSE(object.m_AttenuationLoaded);
    }
}
} // namespace
