/*
 * Exercises the attenuation map on its own, then through the histogram and list-mode converters
 * that trace and load it. The first tests write grid sizes and voxels straight into the map's
 * public fields, then check the size tests, clearing, image reading and reorientation. The later
 * ones do the same through the converters' members and through header files written to a temporary
 * directory. Traced lines give an attenuation factor, where exactly 1.0 means that nothing was
 * attenuated. Several tests first assert a state that differs from the expected end state, so that
 * the final checks cannot pass on a map that was never filled.
 */
#include "oListModeCreation.h"
#include "oMiscellaneous.h"
#include "oMuMap.h"
#include "oScanner.h"
#include "oSinoModeCreation.h"

#include "E7Fixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using testsupport::TempDir;

// A map of dimX x dimY x dimZ voxels held by `map`, voxel i holding i + 1.
void SetNumberedMap(oMuMap& map, int dimX, int dimY, int dimZ)
{
    // Clearing comes first because it resets the orientation and the shift signs too, so callers
    // must set those after this helper, not before.
    map.Clear();
    map.m_Grid.dimX = dimX;
    map.m_Grid.dimY = dimY;
    map.m_Grid.dimZ = dimZ;
    // The products are stored beside the three sizes, so code that fills the grid by hand has to
    // keep them in step: 3 x 2 x 2 gives dimXY 6 and m_DimXYZ 12.
    map.m_Grid.dimXY = dimX * dimY;
    map.m_DimXYZ = dimX * dimY * dimZ;
    map.m_Grid.voxelSizeX = map.m_Grid.voxelSizeY = map.m_Grid.voxelSizeZ = 2.0;
    map.m_Grid.mu = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(map.m_DimXYZ)));
    ASSERT_NE(map.m_Grid.mu, nullptr);
    // Counting from 1 leaves no voxel at zero, so the whole map counts as non-zero, and makes the
    // values distinct, so a moved voxel can be recognised.
    for (int voxel = 0; voxel < map.m_DimXYZ; voxel++) map.m_Grid.mu[voxel] = static_cast<float>(voxel + 1);
}

TEST(oMuMap, SizeChecks)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct AxisCase
    {
        int dimension;
        double voxelSize;
        bool dimensionUsable;
        bool voxelSizeUsable;
    };
    // The size 1e-300 shows that a tiny positive value is enough. NaN compares false with
    // everything, so a check that merely rejects sizes <= 0 would let it through, and +infinity is
    // positive yet must be refused as well.
    const AxisCase axisCases[] = {{1, 1e-300, true, true}, {0, 0.0, false, false},   {-3, -1.0, false, false},
                                  {7, nan, true, false},   {7, infinity, true, false}, {7, -infinity, true, false}};
    for (const AxisCase& test : axisCases)
        for (int axis = 0; axis < 3; axis++)
        {
            SCOPED_TRACE(std::to_string(test.dimension) + " voxels of " + std::to_string(test.voxelSize) +
                         " mm along axis " + std::to_string(axis));
            oMuMap map("");
            // The pointers are listed in the order x, y, z, which has to match the axis numbers 0,
            // 1, 2 that the map's methods take.
            int* const dimensions[3] = {&map.m_Grid.dimX, &map.m_Grid.dimY, &map.m_Grid.dimZ};
            double* const voxelSizes[3] = {&map.m_Grid.voxelSizeX, &map.m_Grid.voxelSizeY, &map.m_Grid.voxelSizeZ};
            *dimensions[axis] = test.dimension;
            *voxelSizes[axis] = test.voxelSize;
            EXPECT_EQ(map.Dimension(axis), test.dimension);
            EXPECT_EQ(map.DimensionUsable(axis), test.dimensionUsable);
            EXPECT_EQ(map.VoxelSizeUsable(axis), test.voxelSizeUsable);
            // The other axes keep the sizes of no header, which are refused.
            EXPECT_FALSE(map.DimensionUsable((axis + 1) % 3));
            // The offsets 1 and 2 modulo 3 reach the two untouched axes: with axis 1 set, the
            // dimension is checked on axis 2 and the voxel size on axis 0.
            EXPECT_FALSE(map.VoxelSizeUsable((axis + 2) % 3));
        }

    // Counts whose product an int would wrap, some of them to 0 or to a
    // small positive count, are refused.
    struct CountCase
    {
        int dimX, dimY, dimZ;
        bool fits;
    };
    // INT_MAX is 2147483647. 46340 squared is 2147395600 and fits, while 46341 squared is
    // 2147488281 and does not. In 32 bits 65536 x 65536 would wrap to 0 and 65537 x 65537 to
    // 131073, which looks like a valid count. 1 x 2 x INT_MAX exceeds the range only at the last
    // factor, so checking dimX x dimY alone is not enough.
    const CountCase countCases[] = {
        {46340, 46340, 1, true},  {46341, 46341, 1, false},     {INT_MAX, 1, 1, true},      {1, 2, INT_MAX, false},
        {65536, 65536, 1, false}, {65536, 32768, 65536, false}, {65537, 65537, 1, false},  {1024, 1024, 2047, true},
    };
    for (const CountCase& test : countCases)
    {
        SCOPED_TRACE(std::to_string(test.dimX) + " x " + std::to_string(test.dimY) + " x " + std::to_string(test.dimZ));
        // Only the sizes are set and no voxels are allocated, so the huge counts cost no memory.
        oMuMap map("");
        map.m_Grid.dimX = test.dimX;
        map.m_Grid.dimY = test.dimY;
        map.m_Grid.dimZ = test.dimZ;
        EXPECT_EQ(map.VoxelCountFitsInt(), test.fits);
    }
}

// Clearing leaves what a new map holds: nothing to trace, sizes that no
// check accepts, the orientation of a header without orientation line.
TEST(oMuMap, ClearForgetsTheMapRead)
{
    oScanner scanner("biograph", 0);
    oMuMap map("UNKNOWN");
    SetNumberedMap(map, 3, 2, 2);
    // These three values differ from those a new map holds, so the checks after Clear() can tell a
    // reset from a field left alone.
    map.m_PatientOrientation = "FFP";
    map.m_HalfVoxelShiftSignX = 1.0;
    map.m_HalfVoxelShiftSignY = -1.0;
    map.FindNonZeroBox();
    // The box remembers the voxel block it was found for, and that pointer ties it to the current
    // values.
    ASSERT_EQ(map.m_Grid.box.map, map.m_Grid.mu);
    // The same line must be attenuated before clearing, otherwise the factor of 1.0 expected
    // afterwards would prove nothing.
    ASSERT_GT(map.Project<double>(scanner, false, true, -10.0, 0.5, 108.4715, 10.0, 0.5, 108.4715), 1.0);

    map.Clear();
    EXPECT_EQ(map.m_Grid.mu, nullptr);
    EXPECT_EQ(map.m_Grid.box.map, nullptr);
    EXPECT_EQ(map.m_Grid.dimXY, 0);
    EXPECT_EQ(map.m_DimXYZ, 0);
    for (int axis = 0; axis < 3; axis++)
    {
        EXPECT_FALSE(map.DimensionUsable(axis));
        EXPECT_FALSE(map.VoxelSizeUsable(axis));
    }
    EXPECT_EQ(map.m_PatientOrientation, "UNKNOWN");
    EXPECT_EQ(map.m_HalfVoxelShiftSignX, 0.0);
    EXPECT_EQ(map.m_HalfVoxelShiftSignY, 0.0);
    // Both precisions are traced, with the two flags swapped between the calls, so that neither
    // combination reaches for the voxels that are gone.
    EXPECT_EQ(map.Project<double>(scanner, false, true, -10.0, 0.5, 108.4715, 10.0, 0.5, 108.4715), 1.0);
    EXPECT_EQ(map.Project<float>(scanner, true, false, -10.0, 0.5, 108.4715, 10.0, 0.5, 108.4715), 1.0);
}

// The voxels read replace those before, and so does their box: a box found
// for the old voxels must not restrict the lines through the new ones, even
// when the new block comes back at the old one's address. An all-zero map's
// box lets every line miss.
TEST(oMuMap, ReadingAnImageForgetsTheBoxOfTheVoxelsItReplaces)
{
    oScanner scanner("biograph", 0);
    TempDir dir;
    // Twelve values match the 3 x 2 x 2 grid set below, and both files have the same length, so
    // the second read needs a block of the same size as the first.
    ASSERT_TRUE(e7fixture::WriteFloatData(dir.File("air.v"), std::vector<float>(12, 0.0f)));
    ASSERT_TRUE(e7fixture::WriteFloatData(dir.File("water.v"), std::vector<float>(12, 0.096f)));
    oMuMap map("UNKNOWN");
    map.m_Grid.dimX = 3;
    map.m_Grid.dimY = map.m_Grid.dimZ = 2;
    map.m_Grid.voxelSizeX = map.m_Grid.voxelSizeY = map.m_Grid.voxelSizeZ = 2.0;
    ASSERT_EQ(map.ReadImage("Test", dir.File("air.v"), 0), 0);
    map.FindNonZeroBox();
    // The stale box must really be empty here, since only an empty box would make the later line
    // miss the new voxels.
    ASSERT_TRUE(map.m_Grid.box.empty);

    ASSERT_EQ(map.ReadImage("Test", dir.File("water.v"), 0), 0);
    EXPECT_EQ(map.m_Grid.box.map, nullptr);
    // FindNonZeroBox() is deliberately not called again: without a box the line has to be traced
    // through the full grid. Crossing the whole 6 mm width at 0.096 per cm gives exp(0.0576),
    // about 1.059.
    EXPECT_GT(map.Project<double>(scanner, false, true, -10.0, 0.5, 108.4715, 10.0, 0.5, 108.4715), 1.0);
}

// The entry named exactly is applied, flips and signs; any other name leaves
// the voxels and the signs as they were.
TEST(oMuMap, OrientByTheEntryNamedExactly)
{
    // Each entry holds a name, two flip flags and the two shift signs. FLIP reverses y and z
    // together and leaves x alone.
    const oOrientation table[] = {{"KEEP", false, false, 1.0, 1.0}, {"FLIP", true, true, 1.0, -1.0}};
    struct Case
    {
        const char* orientation;
        bool found;
        bool flipped;
        double signX, signY;
    };
    // A difference in case, a trailing blank and an empty name each count as no match.
    const Case cases[] = {
        {"FLIP", true, true, 1.0, -1.0}, {"KEEP", true, false, 1.0, 1.0},   {"flip", false, false, 0.5, 0.5},
        {"FLIP ", false, false, 0.5, 0.5}, {"", false, false, 0.5, 0.5},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(std::string("'") + test.orientation + "'");
        oMuMap map("");
        SetNumberedMap(map, 2, 3, 2);
        map.m_PatientOrientation = test.orientation;
        // The value 0.5 occurs in neither entry, so a sign that was written shows up even where
        // the entry holds 1.0.
        map.m_HalfVoxelShiftSignX = map.m_HalfVoxelShiftSignY = 0.5;
        EXPECT_EQ(map.Orient(table, 2), test.found);
        EXPECT_EQ(map.m_HalfVoxelShiftSignX, test.signX);
        EXPECT_EQ(map.m_HalfVoxelShiftSignY, test.signY);
        bool asExpected = true;
        for (int z = 0; z < 2; z++)
            for (int y = 0; y < 3; y++)
                for (int x = 0; x < 2; x++)
                {
                    // Index of the voxel whose value should now stand at (x, y, z), with strides 2
                    // and 6. For (1, 0, 0) flipped it is 1 + 2 x 2 + 6 x 1 = 11, so voxel 1 must
                    // hold 12.
                    const int from = test.flipped ? x + 2 * (2 - y) + 6 * (1 - z) : x + 2 * y + 6 * z;
                    asExpected = asExpected && map.m_Grid.mu[x + 2 * y + 6 * z] == static_cast<float>(from + 1);
                }
        EXPECT_TRUE(asExpected);
    }
}

// Both converters trace the map their members name, as it stands when the
// line is traced: a map set up by hand through the members, then changed,
// gives the chords of each state. A uniform map of 0.096 per cm along x
// through the middle: exp(chord x 0.096 / 10).
TEST(oMuMap, ConvertersTraceTheMapTheirMembersName)
{
    std::unique_ptr<oSinoModeCreation> histogram(new oSinoModeCreation("biograph", 1, true, 1, 0));
    std::unique_ptr<oListModeCreation> listMode(new oListModeCreation("biograph", 1, 1, 0));
    const double offsetZ = static_cast<double>(histogram->mp_Scanner->m_HeadSizeAxial) * 0.5 -
                           static_cast<double>(histogram->mp_Scanner->m_CrystalSizeAxial) * 0.5;
    // Taking the members by reference lets one routine fill both converters with identical maps,
    // so their factors can be compared with the same expected value.
    const auto setUp = [](int& dimX, int& dimY, int& dimZ, int& dimXY, int& dimXYZ, double& sizeX, double& sizeY,
                          double& sizeZ, float*& voxels) {
        dimX = 10;
        dimY = dimZ = 4;
        dimXY = 40;
        dimXYZ = 160;
        sizeX = sizeY = sizeZ = 2.0;
        voxels = static_cast<float*>(std::malloc(sizeof(float) * 160));
        // A failed allocation leaves the pointer null, which the assertions after both calls
        // report.
        if (voxels != nullptr)
            for (int voxel = 0; voxel < 160; voxel++) voxels[voxel] = 0.096f;
    };
    setUp(histogram->m_MuMapDimX, histogram->m_MuMapDimY, histogram->m_MuMapDimZ, histogram->m_MuMapDimXY,
          histogram->m_MuMapDimXYZ, histogram->m_MuMapVoxelSizeX, histogram->m_MuMapVoxelSizeY,
          histogram->m_MuMapVoxelSizeZ, histogram->mp_MuMap);
    setUp(listMode->m_MuMapDimX, listMode->m_MuMapDimY, listMode->m_MuMapDimZ, listMode->m_MuMapDimXY,
          listMode->m_MuMapDimXYZ, listMode->m_MuMapVoxelSizeX, listMode->m_MuMapVoxelSizeY,
          listMode->m_MuMapVoxelSizeZ, listMode->mp_MuMap);
    ASSERT_NE(histogram->mp_MuMap, nullptr);
    ASSERT_NE(listMode->mp_MuMap, nullptr);
    histogram->m_HalfVoxelShift = false;

    // Nothing is copied from the converters, so each call traces the sizes and voxels they hold at
    // that moment. The 0.3 mm offsets keep the line inside a voxel, since with four voxels of 2 mm
    // a centred map has a voxel boundary exactly in the middle.
    const auto trace = [&](bool variantA) {
        histogram->m_SiddonVariant = listMode->m_SiddonVariant = variantA;
        const double z = offsetZ + 0.3;
        return std::vector<double>{histogram->SiddonAttenuationProjection(-100.0, 0.3, z, 100.0, 0.3, z),
                                   listMode->SiddonAttenuationProjection(-100.0, 0.3, z, 100.0, 0.3, z)};
    };
    for (bool variantA : {true, false})
    {
        SCOPED_TRACE(variantA ? "crossing lists" : "incremental walk");
        // Ten voxels of 2 mm make a chord of 20 mm, and exp(0.192) is about 1.2117. The tolerance
        // leaves room for 0.096 being stored as a float.
        for (double factor : trace(variantA)) EXPECT_NEAR(factor, std::exp(20.0 * 0.096 / 10.0), 1e-5);
    }
    // Only the voxel width changes, with no other call in between. The chord doubles to 40 mm and
    // the factor becomes exp(0.384), about 1.4681; an extent kept from the earlier traces would
    // still give 1.2117.
    histogram->m_MuMapVoxelSizeX = listMode->m_MuMapVoxelSizeX = 4.0;
    for (bool variantA : {true, false})
    {
        SCOPED_TRACE(variantA ? "crossing lists, wider voxels" : "incremental walk, wider voxels");
        for (double factor : trace(variantA)) EXPECT_NEAR(factor, std::exp(40.0 * 0.096 / 10.0), 1e-5);
    }
    // With its values gone, the map attenuates nothing.
    std::free(histogram->mp_MuMap);
    std::free(listMode->mp_MuMap);
    // The pointers must be null before the next trace, which would otherwise read the freed
    // blocks.
    histogram->mp_MuMap = listMode->mp_MuMap = nullptr;
    for (double factor : trace(true)) EXPECT_EQ(factor, 1.0);
}

// A header read after another map must give every size itself: the sizes
// the first map had do not stand in for one the second header leaves out,
// though the count of keys is reached.
TEST(oMuMap, ConvertersRefuseASizeMissingFromAHeaderReadAgain)
{
    // The position of each line matters, because the cases below replace lines by index: 4 is
    // matrix size [3] and 6 is scaling factor [2].
    const std::vector<std::string> complete = {
        "!INTERFILE :=",
        "name of data file := mu.v",
        "matrix size [1] := 2",
        "matrix size [2] := 2",
        "matrix size [3] := 2",
        "scaling factor (mm/pixel) [1] := 2",
        "scaling factor (mm/pixel) [2] := 2",
        "scaling factor (mm/pixel) [3] := 2",
        "patient orientation := HFS",
    };
    struct Case
    {
        const char* name;
        size_t replaced;
        const char* line;
        const char* histogramError;
    };
    // Each replacement repeats a key for axis 1, so the header still has six size lines while one
    // axis has none. A reader that merely counted keys would accept it.
    const Case cases[] = {
        {"no matrix size [3]", 4, "matrix size [1] := 2", "No matrix size along z"},
        {"no voxel size [2]", 6, "scaling factor (mm/pixel) [1] := 2", "No voxel size along y"},
    };
    const auto write = [](const std::string& path, const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        testsupport::WriteFile(path, text);
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        TempDir dir;
        // Both headers name this file, and its eight values fit 2 x 2 x 2, so the second read can
        // fail only over the missing size.
        ASSERT_TRUE(e7fixture::WriteFloatData(dir.File("mu.v"), std::vector<float>(8, 0.1f)));
        write(dir.File("first.v.hdr"), complete);
        std::vector<std::string> lines = complete;
        lines[test.replaced] = test.line;
        write(dir.File("second.v.hdr"), lines);

        oSinoModeCreation histogram("biograph", 1, true, 1, 0);
        histogram.m_AttenuationMode = 0;
        std::unique_ptr<oListModeCreation> listMode(new oListModeCreation("biograph", 1, 1, 0));
        // The wrappers hide the differing signatures, so one loop can drive both converters. They
        // hold references, and the converters have to outlive them.
        const std::function<int(const std::string&)> readers[2] = {
            [&](const std::string& header) { return histogram.InitAttenuation(header); },
            [&](const std::string& header) { return listMode->InitAttenuation(header, true); }};
        const std::string second = dir.File("second.v.hdr");
        // Same order as the readers. The histogram converter names the missing size, while the
        // list-mode one gives a single general message, hence only one text per case.
        const std::string errors[2] = {
            "***** oSinoModeCreation::InitAttenuation() -> " + std::string(test.histogramError) +
                " in header file '" + second + "' !\n",
            "***** oListModeCreation::InitAttenuation() -> Failed to get all data in header file '" + second +
                "' !\n"};
        for (int converter = 0; converter < 2; converter++)
        {
            SCOPED_TRACE(converter == 0 ? "histogram" : "list-mode");
            const testsupport::Captured first =
                testsupport::Capture([&] { return readers[converter](dir.File("first.v.hdr")); });
            // The first header has to load, since only then does the converter hold sizes that
            // could stand in for the missing one.
            ASSERT_EQ(first.status, 0) << first.err;
            const testsupport::Captured again = testsupport::Capture([&] { return readers[converter](second); });
            EXPECT_EQ(again.status, 1);
            EXPECT_EQ(again.err, errors[converter]);
        }
        // The refusal also drops the first map: neither the loaded flag nor the voxels survive, so
        // a failed read cannot leave the earlier attenuation in use.
        EXPECT_FALSE(histogram.m_AttenuationLoaded);
        EXPECT_EQ(histogram.mp_MuMap, nullptr);
        EXPECT_FALSE(listMode->m_AttenuationLoaded);
        EXPECT_EQ(listMode->mp_MuMap, nullptr);
    }
}
} // namespace
