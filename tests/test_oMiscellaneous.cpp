/*
 * Checks the small numeric helpers on arrays whose right answers can be worked out by hand. The
 * random tests compare draws with fixed values, with the C library, and with a replay from the
 * returned seed, so each must seed immediately before it draws. The flip tests fill a volume with
 * its own indexes, flip it in place and read from each value where that voxel came from. The
 * remaining tests compare isotope data, rounding and byte order with literal results, using exact
 * equality even for floats.
 */
#include "oMiscellaneous.h"
#include "oPlatform.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

namespace
{
using FloatFlip = void (*)(float*, int, int, int);

// Each element holds its own index, so after a flip the value at a position names the voxel that
// moved there. Floats represent these small whole numbers exactly, which is why the tests can use
// plain equality.
std::vector<float> Sequence(int count)
{
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), 0.0f);
    return values;
}

} // namespace

#ifndef _WIN32
// The portable generator must draw exactly what the GNU C library draws, so
// that one -S value gives one output on Linux and on Windows alike.
TEST(RandomGenerator, MatchesTheCLibrarySequence)
{
    // Seed 0 is included because the C library treats it as seed 1, and 2147483647 is the largest
    // seed that still fits a signed int.
    for (unsigned int seed : {0u, 1u, 2u, 42u, 123456789u, 2147483647u})
    {
        srandom(seed);
        Misc_SeedRandom(seed);
        // Both generators advance once per comparison, so they stay in step. The assertion stops
        // at the first difference because one lost or extra draw would shift the whole rest of the
        // sequence.
        for (int draw = 0; draw < 2000; draw++) ASSERT_EQ(Misc_Random(), static_cast<int>(random())) << "seed " << seed << " draw " << draw;
    }
}
#endif

TEST(RandomGenerator, KnownDrawsOfSeedOne)
{
    // The first draws of the reference generator for seed 1, on any platform.
    Misc_SeedRandom(1);
    EXPECT_EQ(Misc_Random(), 1804289383);
    EXPECT_EQ(Misc_Random(), 846930886);
    EXPECT_EQ(Misc_Random(), 1681692777);
    // Seed 0 must restart the sequence of seed 1, hence the same first draw as above.
    Misc_SeedRandom(0);
    EXPECT_EQ(Misc_Random(), 1804289383);
}

// A seed of zero or more comes back unchanged, while -1 asks for a derived one. Returning the seed
// in use is what lets a caller repeat a run later.
TEST(RandomGenerator, InitReturnsTheSeedUsedAndReplays)
{
    EXPECT_EQ(Misc_InitRandomGenerator(0), 0);
    EXPECT_EQ(Misc_InitRandomGenerator(1234), 1234);
    std::vector<int> first(50), second(50);
    for (int& value : first) value = Misc_Random();
    Misc_InitRandomGenerator(1234);
    for (int& value : second) value = Misc_Random();
    EXPECT_EQ(first, second);

    // A derived seed is non-negative and replays the same draws when given back.
    const int derived = Misc_InitRandomGenerator(-1);
    EXPECT_GE(derived, 0);
    // These draws must directly follow the call that derived the seed, since the replay below
    // starts from the first draw.
    for (int& value : first) value = Misc_Random();
    EXPECT_EQ(Misc_InitRandomGenerator(derived), derived);
    for (int& value : second) value = Misc_Random();
    EXPECT_EQ(first, second);
}

TEST(Flips, TwoByTwoByTwo)
{
    struct Case
    {
        FloatFlip flip;
        std::vector<float> expected;
    };
    // Index is x + 2y + 4z. For the XZ flip, voxel 0 at (0,0,0) takes its value from (1,0,1),
    // which is 1 + 4 = 5, the first expected number.
    const Case cases[] = {
        {Misc_FlipX, {1, 0, 3, 2, 5, 4, 7, 6}},
        {Misc_FlipY, {2, 3, 0, 1, 6, 7, 4, 5}},
        {Misc_FlipZ, {4, 5, 6, 7, 0, 1, 2, 3}},
        {Misc_FlipXY, {3, 2, 1, 0, 7, 6, 5, 4}},
        {Misc_FlipXZ, {5, 4, 7, 6, 1, 0, 3, 2}},
        {Misc_FlipYZ, {6, 7, 4, 5, 2, 3, 0, 1}},
        {Misc_FlipXYZ, {7, 6, 5, 4, 3, 2, 1, 0}},
    };
    for (const Case& flipCase : cases)
    {
        std::vector<float> volume = Sequence(8);
        flipCase.flip(volume.data(), 2, 2, 2);
        EXPECT_EQ(volume, flipCase.expected);
        flipCase.flip(volume.data(), 2, 2, 2);
        EXPECT_EQ(volume, Sequence(8)) << "a flip applied twice restores the volume";
    }
}

TEST(Flips, OddSizesInPlace)
{
    // 5 x 3 x 3: the middle row and slice stay where they are while the
    // others swap around them. Expected voxel (x, y, z) comes from the
    // mirrored position of the original.
    const int dimX = 5, dimY = 3, dimZ = 3;
    // The three flags tell which axes the paired function mirrors, so one formula can predict the
    // result for all seven functions.
    struct Case
    {
        FloatFlip flip;
        bool x, y, z;
    };
    const Case cases[] = {
        {Misc_FlipX, true, false, false},  {Misc_FlipY, false, true, false}, {Misc_FlipZ, false, false, true},
        {Misc_FlipXY, true, true, false},  {Misc_FlipXZ, true, false, true}, {Misc_FlipYZ, false, true, true},
        {Misc_FlipXYZ, true, true, true},
    };
    for (const Case& flipCase : cases)
    {
        std::vector<float> volume = Sequence(dimX * dimY * dimZ);
        flipCase.flip(volume.data(), dimX, dimY, dimZ);
        for (int z = 0; z < dimZ; z++)
            for (int y = 0; y < dimY; y++)
                for (int x = 0; x < dimX; x++)
                {
                    // For the XY flip, voxel (0,0,0) comes from x = 5 - 1 - 0 = 4 and y = 3 - 1 -
                    // 0 = 2, so it must hold 4 + 5 * 2 = 14. A middle coordinate such as y = 1
                    // maps to itself.
                    const int sourceX = flipCase.x ? dimX - 1 - x : x;
                    const int sourceY = flipCase.y ? dimY - 1 - y : y;
                    const int sourceZ = flipCase.z ? dimZ - 1 - z : z;
                    ASSERT_EQ(volume[x + dimX * (y + dimY * z)],
                              static_cast<float>(sourceX + dimX * (sourceY + dimY * sourceZ)))
                        << flipCase.x << flipCase.y << flipCase.z << " at " << x << "," << y << "," << z;
                }
    }
}

TEST(Flips, OrientationTables)
{
    // The first flag asks for a flip along y and the second for one along z, as the volumes below
    // show. The two numbers after them are not checked here.
    const oOrientation table[] = {
        {"HFS", true, false, 1.0, -1.0},
        {"FFS", true, true, 1.0, -1.0},
        {"HFP", false, false, 1.0, 1.0},
    };
    const size_t size = sizeof(table) / sizeof(table[0]);
    // Comparing addresses shows that the lookup returns a pointer into the caller's table, so the
    // result is usable only as long as that table lives.
    ASSERT_EQ(Misc_FindOrientation(table, size, "FFS"), &table[1]);
    EXPECT_EQ(Misc_FindOrientation(table, size, "HFP"), &table[2]);
    // Exact comparison: case and blanks make another orientation.
    for (const char* other : {"hfs", "HFS ", "", "FF"}) EXPECT_EQ(Misc_FindOrientation(table, size, other), nullptr);

    // 1 x 2 x 2: rows reversed, then slices.
    std::vector<float> volume = Sequence(4);
    // Both flags are set: reversing the rows of 0 1 2 3 gives 1 0 3 2, and swapping the slices
    // then gives 3 2 1 0.
    Misc_OrientVolume(table[1], volume.data(), 1, 2, 2);
    EXPECT_EQ(volume, (std::vector<float>{3, 2, 1, 0}));
    volume = Sequence(4);
    Misc_OrientVolume(table[0], volume.data(), 1, 2, 2);
    EXPECT_EQ(volume, (std::vector<float>{1, 0, 3, 2}));
    volume = Sequence(4);
    Misc_OrientVolume(table[2], volume.data(), 1, 2, 2);
    EXPECT_EQ(volume, Sequence(4));
}

TEST(Flips, DoubleVolumesAndNonCubicShapes)
{
    // 3 x 2 x 2: x fastest, so index = x + 3 y + 6 z.
    std::vector<double> volume(12);
    std::iota(volume.begin(), volume.end(), 0.0);
    // Rows of three swap within each slice of six: 0 1 2 trades places with 3 4 5, and 6 7 8 with
    // 9 10 11. Unequal sizes expose a mix-up of dimensions that a cube would hide.
    Misc_FlipY(volume.data(), 3, 2, 2);
    EXPECT_EQ(volume, (std::vector<double>{3, 4, 5, 0, 1, 2, 9, 10, 11, 6, 7, 8}));
    std::iota(volume.begin(), volume.end(), 0.0);
    Misc_FlipZ(volume.data(), 3, 2, 2);
    EXPECT_EQ(volume, (std::vector<double>{6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5}));
}

TEST(Flips, LineAlongZ)
{
    const std::vector<float> reversed = {4, 3, 2, 1, 0};
    // The flips accept float and double volumes under the same names, so the conversion to
    // FloatFlip is needed to pick the float one. With x and y of size one, these three have
    // nothing to move.
    for (FloatFlip flip : {FloatFlip(Misc_FlipX), FloatFlip(Misc_FlipY), FloatFlip(Misc_FlipXY)})
    {
        std::vector<float> volume = Sequence(5);
        flip(volume.data(), 1, 1, 5);
        EXPECT_EQ(volume, Sequence(5));
    }
    for (FloatFlip flip : {FloatFlip(Misc_FlipZ), FloatFlip(Misc_FlipXZ), FloatFlip(Misc_FlipYZ), FloatFlip(Misc_FlipXYZ)})
    {
        std::vector<float> volume = Sequence(5);
        flip(volume.data(), 1, 1, 5);
        EXPECT_EQ(volume, reversed);
    }
}

TEST(Flips, NonPositiveDimensionsLeaveTheVolumeUntouched)
{
    // (-2) x (-2) x 2 has a positive product but is no volume.
    for (auto dims : {std::vector<int>{0, 2, 2}, {-2, -2, 2}, {2, -1, -4}, {2, 2, 0}})
    {
        // The volume has eight voxels, and two of the bad shapes, (-2,-2,2) and (2,-1,-4), also
        // multiply to 8. Checking only the product would accept them, so each dimension has to be
        // tested.
        std::vector<float> volume = Sequence(8);
        Misc_FlipXYZ(volume.data(), dims[0], dims[1], dims[2]);
        EXPECT_EQ(volume, Sequence(8));
    }
}

TEST(Flips, FlipImageByName)
{
    std::vector<float> volume = Sequence(8);
    Misc_FlipImage("XZ", volume.data(), 2, 2, 2);
    EXPECT_EQ(volume, (std::vector<float>{5, 4, 7, 6, 1, 0, 3, 2}));
    // Axis names are matched exactly: lower case or another letter order selects no flip and
    // leaves the data as it was.
    for (const char* axes : {"NONE", "xy", "", "ZX"})
    {
        volume = Sequence(8);
        Misc_FlipImage(axes, volume.data(), 2, 2, 2);
        EXPECT_EQ(volume, Sequence(8)) << axes;
    }
}

TEST(Isotopes, Table)
{
    float halfLife = -1, ratio = -1;
    EXPECT_EQ(Misc_GetIsotopeCharacteristics("F-18", &halfLife, &ratio), 0);
    EXPECT_EQ(halfLife, 6586.2f);
    EXPECT_EQ(ratio, 0.967f);
    EXPECT_EQ(Misc_GetIsotopeCharacteristics("Zn-62", &halfLife, &ratio), 0);
    EXPECT_EQ(ratio, 1.064f);
    EXPECT_EQ(Misc_GetIsotopeCharacteristics("K-38", &halfLife, &ratio), 0);
    EXPECT_EQ(halfLife, 458.2f);
    EXPECT_EQ(Misc_GetIsotopeCharacteristics("", &halfLife, &ratio), 0);
    EXPECT_EQ(halfLife, 0.0f);
    EXPECT_EQ(ratio, 1.0f);
    EXPECT_EQ(Misc_GetIsotopeCharacteristics("INF", &halfLife, &ratio), 0);
    EXPECT_EQ(halfLife, 0.0f);
    EXPECT_EQ(ratio, 1.0f);
    // The previous call already left 0 and 1 in these variables. Resetting them proves that an
    // unknown name, although it returns 1, still writes those defaults.
    halfLife = ratio = -1;
    EXPECT_EQ(Misc_GetIsotopeCharacteristics("f-18", &halfLife, &ratio), 1);
    EXPECT_EQ(halfLife, 0.0f);
    EXPECT_EQ(ratio, 1.0f);
}

TEST(Rounding, HalvesRoundDown)
{
    // An exact half goes to the lower integer, so 2.5 gives 2 but -2.5 gives -3. The value
    // 2.500001f is distinct from 2.5 in float precision and therefore rounds up.
    const std::pair<float, int> cases[] = {{2.5f, 2}, {2.500001f, 3}, {-0.4f, 0}, {-2.5f, -3}, {2.6f, 3}, {-2.6f, -3}, {0.0f, 0}};
    for (const auto& roundingCase : cases) EXPECT_EQ(Round_Me(roundingCase.first), roundingCase.second) << roundingCase.first;
}

TEST(EndianSwap, ReversesTheBytes)
{
    // 1.0f is 0x3F800000, and its bytes reversed read 0x0000803F. Bits are compared because a
    // swapped pattern is not a meaningful number.
    EXPECT_EQ(testsupport::FloatBits(Misc_EndianSwap(1.0f)), 0x0000803Fu);
    const float value = -123.456f;
    EXPECT_EQ(testsupport::FloatBits(Misc_EndianSwap(Misc_EndianSwap(value))), testsupport::FloatBits(value));
}
