#include "oAttenuationTracer.h"
#include "oScanner.h"
#include "oSinoModeCreation.h"

#include "MuMapFixture.h"
#include "TestSupport.h"
#include "test_AttenuationReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using mumapfixture::Form;
using mumapfixture::MuMap;
using mumapfixture::Options;

// A conversion object holding `map`, read through the mu-map reader. Lines
// are given in the map's frame (z = 0 at the map's centre); the tracer's
// axial shift is undone here.
class Tracer
{
  public:
    explicit Tracer(const MuMap& map, const std::string& orientation = "ORIGINAL", const std::string& shift = "no")
        : m_Object(new oSinoModeCreation("biograph", 1, true, 1, 0))
    {
        Options options;
        options.orientation = orientation;
        options.halfVoxelShift = shift;
        const std::string header = mumapfixture::WriteMuMap(m_Dir.Path(), "mumap", map, Form::Interfile, options);
        m_Object->m_AttenuationMode = 0;
        testing::internal::CaptureStderr();
        m_Loaded = !header.empty() && m_Object->InitAttenuation(header) == 0;
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(m_Loaded);
    }

    oSinoModeCreation& Object() { return *m_Object; }
    double OffsetZ() const
    {
        return static_cast<double>(m_Object->mp_Scanner->m_HeadSizeAxial) * 0.5 -
               static_cast<double>(m_Object->mp_Scanner->m_CrystalSizeAxial) * 0.5;
    }
    double Trace(bool variantA, const double* p1, const double* p2)
    {
        if (!m_Loaded) return -1.0;
        m_Object->m_SiddonVariant = variantA;
        return m_Object->SiddonAttenuationProjection(p1[0], p1[1], p1[2] + OffsetZ(), p2[0], p2[1], p2[2] + OffsetZ());
    }

  private:
    testsupport::TempDir m_Dir;
    std::unique_ptr<oSinoModeCreation> m_Object;
    bool m_Loaded = false;
};

// Length of the part of the segment p1-p2 inside the box |x| <= hx, |y| <= hy,
// |z| <= hz, by slab clipping.
double Chord(const double* p1, const double* p2, const double* half)
{
    double low = 0.0, high = 1.0, squared = 0.0;
    for (int axis = 0; axis < 3; axis++)
    {
        const double d = p2[axis] - p1[axis];
        squared += d * d;
        if (d == 0.0)
        {
            if (p1[axis] < -half[axis] || p1[axis] > half[axis]) return 0.0;
            continue;
        }
        const double a = (-half[axis] - p1[axis]) / d, b = (half[axis] - p1[axis]) / d;
        low = std::max(low, std::min(a, b));
        high = std::min(high, std::max(a, b));
    }
    return high > low ? (high - low) * std::sqrt(squared) : 0.0;
}

bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof(double)) == 0;
}

struct Line
{
    const char* name;
    double p1[3];
    double p2[3];
};

// Single precision in the crossing-list variant: a few units in the fifth
// digit over a few hundred segments.
const double g_ToleranceA = 2e-4;
const double g_ToleranceB = 1e-9;

TEST(AttenuationTracer, UniformMapGivesChordByHand)
{
    const float mu = 0.096f;
    Tracer tracer(MuMap(100, 100, 100, 2.0, 2.0, 2.0, mu));
    const double half[3] = {100.0, 100.0, 100.0};
    const Line lines[] = {
        {"along x, 200 mm", {-300, 5.3, 7.1}, {300, 5.3, 7.1}},
        {"along the axis", {3.3, -4.1, -250}, {3.3, -4.1, 250}},
        {"transaxial oblique", {-400, -300, 10}, {350, 320, 10}},
        {"oblique in three axes", {-250, -180, -150}, {260, 170, 140}},
        {"on voxel planes", {-300, 0, 0}, {300, 0, 0}},
        {"first point inside", {50, 1, 2}, {-300, 1, 2}},
        {"second point inside", {-300, 1, 2}, {50, 1, 2}},
        {"both points inside", {-30, 10, 5}, {40, -20, 15}},
        {"through a corner", {-150, -150, -150}, {150, 150, 150}},
    };
    for (const Line& line : lines)
    {
        SCOPED_TRACE(line.name);
        const double expected = std::exp(mu * Chord(line.p1, line.p2, half) / 10);
        EXPECT_NEAR(tracer.Trace(true, line.p1, line.p2), expected, expected * g_ToleranceA);
        EXPECT_NEAR(tracer.Trace(false, line.p1, line.p2), expected, expected * g_ToleranceB);
        // Swapping the end points changes nothing but rounding.
        EXPECT_NEAR(tracer.Trace(true, line.p2, line.p1), expected, expected * g_ToleranceA);
        EXPECT_NEAR(tracer.Trace(false, line.p2, line.p1), expected, expected * g_ToleranceB);
    }
    const Line& first = lines[0];
    EXPECT_NEAR(tracer.Trace(true, first.p1, first.p2), 6.82, 0.005);
}

TEST(AttenuationTracer, LinesThatCrossNothingGiveExactlyOne)
{
    Tracer tracer(MuMap(100, 100, 100, 2.0, 2.0, 2.0, 0.096f));
    const Line lines[] = {
        {"beside the map", {-300, 150, 0}, {300, 150, 0}},
        {"parallel to x, half a voxel below the map in y", {-300, -101, 0}, {300, -101, 0}},
        {"parallel to x, half a voxel below the map in z", {-300, 0, -101}, {300, 0, -101}},
        {"parallel to the axis beside the map", {-100.5, 3, -300}, {-100.5, 3, 300}},
        {"ends before the map", {-400, 0, 0}, {-200, 0, 0}},
        {"oblique beside a corner", {-300, 150, 0}, {150, 300, 0}},
        {"coincident points inside", {1, 2, 3}, {1, 2, 3}},
        {"coincident points outside", {-300, 2, 3}, {-300, 2, 3}},
    };
    for (const Line& line : lines)
    {
        SCOPED_TRACE(line.name);
        EXPECT_EQ(tracer.Trace(true, line.p1, line.p2), 1.0);
        EXPECT_EQ(tracer.Trace(false, line.p1, line.p2), 1.0);
    }
    // Nothing positive on the way: exactly 1 as well.
    const Line through = {"through", {-300, 5, 5}, {300, 5, 5}};
    for (float mu : {0.0f, -0.05f})
    {
        Tracer empty(MuMap(100, 100, 100, 2.0, 2.0, 2.0, mu));
        EXPECT_EQ(empty.Trace(true, through.p1, through.p2), 1.0);
        EXPECT_EQ(empty.Trace(false, through.p1, through.p2), 1.0);
    }
}

// Each quarter of the map (lower or upper half in y, times lower or upper
// half in z, as stored) has its own mu: the quarter that a line of the lower
// y and lower z half sees tells which flips the orientation made.
TEST(AttenuationTracer, OrientationDecidesWhatALineSees)
{
    MuMap map(20, 20, 20, 10.0, 10.0, 10.0);
    for (int z = 0; z < 20; z++)
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 20; x++) map.At(x, y, z) = (y < 10 ? 0.1f : 0.2f) + (z < 10 ? 0.0f : 0.2f);
    struct Case
    {
        const char* orientation;
        float mu;
    };
    const Case cases[] = {{"HFS", 0.2f}, {"", 0.2f},   {"Y", 0.2f},   {"FFS", 0.4f},
                          {"HFP", 0.1f}, {"ORIGINAL", 0.1f}, {"FFP", 0.3f}, {"LFS", 0.1f}};
    const double p1[3] = {-300, -50, -50}, p2[3] = {300, -50, -50};
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.orientation);
        Tracer tracer(map, test.orientation, "");
        const double expected = std::exp(test.mu * 200.0 / 10);
        EXPECT_NEAR(tracer.Trace(true, p1, p2), expected, expected * g_ToleranceA);
        EXPECT_NEAR(tracer.Trace(false, p1, p2), expected, expected * g_ToleranceB);
    }
}

// A column (x from 0 to 10 mm) and a row (y from -10 to 0 mm, as the map
// reads after the head-first-supine flip) of mu 0.1: lines half a voxel
// beside them reach them only when the half-voxel shift (+vx/2 in x, -vy/2
// in y) moves the lines.
TEST(AttenuationTracer, HalfVoxelShiftMovesBothEndPoints)
{
    MuMap map(10, 10, 10, 10.0, 10.0, 10.0);
    for (int z = 0; z < 10; z++)
        for (int i = 0; i < 10; i++)
        {
            map.At(5, i, z) = 0.1f;
            map.At(i, 5, z) = 0.1f;
        }
    struct Case
    {
        const char* shift;
        Line line;
        double chord;
    };
    const Case cases[] = {
        {"no", {"parallel to y at x = -2", {-2, -200, 3}, {-2, 200, 3}}, 10.0},
        {"", {"parallel to y at x = -2", {-2, -200, 3}, {-2, 200, 3}}, 100.0},
        {"no", {"parallel to x at y = 2", {-200, 2, 3}, {200, 2, 3}}, 10.0},
        {"", {"parallel to x at y = 2", {-200, 2, 3}, {200, 2, 3}}, 100.0},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(std::string(test.line.name) + (test.shift[0] ? " without shift" : " with shift"));
        Tracer tracer(map, "HFS", test.shift);
        const double expected = std::exp(0.1f * test.chord / 10);
        EXPECT_NEAR(tracer.Trace(true, test.line.p1, test.line.p2), expected, expected * g_ToleranceA);
        EXPECT_NEAR(tracer.Trace(false, test.line.p1, test.line.p2), expected, expected * g_ToleranceB);
    }
}

// A slice 1 mm thick of mu 0.1 in a map centred on the rings: ring 0 lies at
// z = -108.4715 mm (slice -109 to -108), ring 51 at +108.4715 mm (slice 108
// to 109); one slice further either way nothing attenuates.
TEST(AttenuationTracer, RingsCentredOnTheMap)
{
    struct Case
    {
        const char* name;
        int ring;
        int slice;
        bool attenuates;
    };
    const Case cases[] = {
        {"ring 0 in its slice", 0, 11, true},   {"ring 0, slice below", 0, 10, false},
        {"ring 0, slice above", 0, 12, false},  {"ring 51 in its slice", 51, 228, true},
        {"ring 51, slice below", 51, 227, false}, {"ring 51, slice above", 51, 229, false},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        MuMap map(60, 60, 240, 10.0, 10.0, 1.0);
        for (int y = 0; y < 60; y++)
            for (int x = 0; x < 60; x++) map.At(x, y, test.slice) = 0.1f;
        Tracer tracer(map);
        oSinoModeCreation& object = tracer.Object();
        ASSERT_EQ(object.mp_Scanner->ComputeUniformCrystalMap(false), 0);
        const oScanner& scanner = *object.mp_Scanner;
        const int id1 = test.ring * 624, id2 = test.ring * 624 + 312;
        double p1[3], p2[3];
        const float* corner1[3] = {scanner.mp_Corner1X, scanner.mp_Corner1Y, scanner.mp_Corner1Z};
        const float* corner2[3] = {scanner.mp_Corner2X, scanner.mp_Corner2Y, scanner.mp_Corner2Z};
        for (int axis = 0; axis < 3; axis++)
        {
            p1[axis] = static_cast<float>(corner2[axis][id1] + corner1[axis][id1]) * 0.5;
            p2[axis] = static_cast<float>(corner2[axis][id2] + corner1[axis][id2]) * 0.5;
        }
        EXPECT_NEAR(p1[2] - tracer.OffsetZ(), test.ring == 0 ? -108.4715 : 108.4715, 1e-4);
        const double half[3] = {300.0, 300.0, 1e9};
        const double expected = test.attenuates ? std::exp(0.1 * Chord(p1, p2, half) / 10) : 1.0;
        for (bool variantA : {true, false})
        {
            object.m_SiddonVariant = variantA;
            const float factor = object.ComputeACF(id1, id2);
            EXPECT_EQ(factor, static_cast<float>(object.SiddonAttenuationProjection(p1[0], p1[1], p1[2], p2[0],
                                                                                    p2[1], p2[2])));
            if (test.attenuates)
                EXPECT_NEAR(factor, expected, expected * g_ToleranceA);
            else
                EXPECT_EQ(factor, 1.0f);
        }
    }
}

TEST(AttenuationTracer, NoAttenuationDataGivesOne)
{
    // Neither a map nor a crystal map: the factor is 1 without looking at
    // either.
    oSinoModeCreation object("biograph", 1, true, 1, 0);
    EXPECT_EQ(object.ComputeACF(0, 312), 1.0f);
    EXPECT_EQ(object.SiddonAttenuationProjection(-300, 0, 100, 300, 0, 100), 1.0);
}

// A map of random mu with unequal voxel sizes, and random lines in every
// relation to it: both end points outside, one inside (either one), both
// inside, one on a voxel plane, parallel to one or two axes. The lines are
// given as the tracer takes them, the rings' axial offset included.
MuMap RandomMap()
{
    MuMap map(23, 19, 17, 3.1, 2.7, 4.3);
    std::mt19937 generator(20240611u);
    std::uniform_real_distribution<float> mu(0.0f, 0.2f);
    for (float& voxel : map.voxels) voxel = mu(generator);
    return map;
}

std::vector<std::vector<double>> RandomLines(const MuMap& map, double offsetZ)
{
    std::mt19937 generator(97531u);
    const double half[3] = {map.dimX * map.voxelSizeX / 2, map.dimY * map.voxelSizeY / 2,
                            map.dimZ * map.voxelSizeZ / 2};
    const double size[3] = {map.voxelSizeX, map.voxelSizeY, map.voxelSizeZ};
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> plane(0, std::min(map.dimX, std::min(map.dimY, map.dimZ)));
    std::vector<std::vector<double>> lines;
    for (int index = 0; index < 6000; index++)
    {
        std::vector<double> line(6);
        const int kind = index % 6;
        const double reach1 = kind == 0 || kind == 1 ? 2.5 : 0.9;
        const double reach2 = kind == 0 || kind == 2 ? 2.5 : 0.95;
        for (int axis = 0; axis < 3; axis++)
        {
            line[axis] = unit(generator) * half[axis] * reach1;
            line[3 + axis] = unit(generator) * half[axis] * reach2;
            if (kind == 4) line[axis] = -half[axis] + plane(generator) * size[axis];
        }
        if (kind == 5)
        {
            const int axis = index % 3;
            line[3 + axis] = line[axis];
            if (index % 4 == 1) line[3 + (axis + 1) % 3] = line[(axis + 1) % 3];
        }
        line[2] += offsetZ;
        line[5] += offsetZ;
        lines.push_back(line);
    }
    return lines;
}

double TraceLine(oSinoModeCreation& object, const std::vector<double>& line)
{
    return object.SiddonAttenuationProjection(line[0], line[1], line[2], line[3], line[4], line[5]);
}

TEST(AttenuationTracer, CrossingListsMatchStoredListsBitForBit)
{
    const MuMap map = RandomMap();
    for (const char* orientation : {"ORIGINAL", "HFS"})
    {
        SCOPED_TRACE(orientation);
        // The shift moves the lines off the planes they were put on.
        Tracer tracer(map, orientation, orientation[0] == 'H' ? "" : "no");
        oSinoModeCreation& object = tracer.Object();
        const std::vector<std::vector<double>> lines = RandomLines(map, tracer.OffsetZ());
        object.m_SiddonVariant = true;
        int differences = 0;
        for (const std::vector<double>& line : lines)
        {
            const double traced = TraceLine(object, line);
            const double expected = attenuationreference::TraceCrossingLists(object, line[0], line[1], line[2],
                                                                              line[3], line[4], line[5]);
            if (!SameBits(traced, expected) && differences++ < 5)
                ADD_FAILURE() << "line (" << line[0] << "," << line[1] << "," << line[2] << ")-(" << line[3] << ","
                              << line[4] << "," << line[5] << "): " << traced << " instead of " << expected;
        }
        EXPECT_EQ(differences, 0);
    }
}

// Maps whose non-zero voxels fill only part of the grid, and lines that
// enter, graze, run along and miss that part: traced with the box of the
// non-zero voxels, every factor keeps the bits of the whole-line trace, in
// both precisions (the whole-line trace itself matches the stored lists).
TEST(AttenuationTracer, BoxOfNonZeroVoxelsChangesNoBit)
{
    struct MapCase
    {
        const char* name;
        int low[3];
        int high[3];
        bool notANumber;
        // Only the voxels whose centre lies within the ellipse inscribed in
        // the box's x and y range: the box's corners hold zeros.
        bool round;
    };
    const MapCase maps[] = {
        {"box inside the map", {6, 4, 5}, {15, 12, 10}, false, false},
        {"box on the low faces", {0, 0, 0}, {9, 7, 16}, false, false},
        {"box on the high faces, whole z", {12, 10, 0}, {22, 18, 16}, false, false},
        {"one voxel", {11, 9, 8}, {11, 9, 8}, false, false},
        {"not a number inside", {5, 5, 5}, {14, 13, 11}, true, false},
        {"nothing", {1, 1, 1}, {0, 0, 0}, false, false},
        {"cylinder", {3, 2, 0}, {19, 16, 16}, false, true},
        {"cylinder filling the map", {0, 0, 0}, {22, 18, 16}, false, true},
    };
    for (const MapCase& test : maps)
    {
        SCOPED_TRACE(test.name);
        MuMap map(23, 19, 17, 3.1, 2.7, 4.3);
        std::mt19937 generator(4242u);
        std::uniform_real_distribution<float> mu(0.01f, 0.2f);
        const double centreX = (test.low[0] + test.high[0] + 1) / 2.0, centreY = (test.low[1] + test.high[1] + 1) / 2.0;
        const double radiusX = (test.high[0] + 1 - test.low[0]) / 2.0, radiusY = (test.high[1] + 1 - test.low[1]) / 2.0;
        for (int z = test.low[2]; z <= test.high[2]; z++)
            for (int y = test.low[1]; y <= test.high[1]; y++)
                for (int x = test.low[0]; x <= test.high[0]; x++)
                {
                    const double u = (x + 0.5 - centreX) / radiusX, v = (y + 0.5 - centreY) / radiusY;
                    if (test.round && u * u + v * v > 1.0) continue;
                    // Zeros inside the box too: it bounds, it need not be full.
                    map.At(x, y, z) = (x + y + z) % 7 == 3 ? 0.0f : mu(generator);
                }
        if (test.notANumber) map.At(9, 9, 8) = std::nanf("");
        oMuMapGrid whole = {map.dimX,       map.dimY,       map.dimZ,       map.dimX * map.dimY,
                            map.voxelSizeX, map.voxelSizeY, map.voxelSizeZ, map.voxels.data(),
                            oMuMapBox()};
        oMuMapGrid boxed = whole;
        boxed.box = oAttenuationTracer::FindNonZeroBox(map.voxels.data(), map.dimX, map.dimY, map.dimZ);

        // The random lines of the stored-list comparison, plus lines between
        // points on the box's faces and a voxel beyond, and lines parallel to
        // an axis on the box's planes.
        std::vector<std::vector<double>> lines = RandomLines(map, 0.0);
        const double half[3] = {map.dimX * map.voxelSizeX / 2, map.dimY * map.voxelSizeY / 2,
                                map.dimZ * map.voxelSizeZ / 2};
        const double size[3] = {map.voxelSizeX, map.voxelSizeY, map.voxelSizeZ};
        std::uniform_int_distribution<int> shift(-3, 3);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int index = 0; index < 4000; index++)
        {
            std::vector<double> line(6);
            for (int end = 0; end < 2; end++)
                for (int axis = 0; axis < 3; axis++)
                {
                    const int plane = (unit(generator) < 0.5 ? test.low[axis] : test.high[axis] + 1) + shift(generator);
                    line[3 * end + axis] = unit(generator) < 0.4 ? -half[axis] + plane * size[axis]
                                                                 : (unit(generator) * 2.6 - 1.3) * half[axis];
                }
            if (index % 5 == 0) line[3 + index % 3] = line[index % 3];
            lines.push_back(line);
        }
        // Lines in x and y passing the body at a distance from its centre
        // around the radius, at every angle: they graze the body and cross
        // the box's empty corners.
        for (int index = 0; index < 3000; index++)
        {
            const double angle = unit(generator) * 2 * std::acos(-1.0);
            const double reach = (0.5 + unit(generator)) * std::max(radiusX * size[0], radiusY * size[1]);
            const double atX = -half[0] + centreX * size[0] + reach * std::cos(angle);
            const double atY = -half[1] + centreY * size[1] + reach * std::sin(angle);
            const double length = 3 * std::max(half[0], half[1]);
            const double z1 = (unit(generator) * 2.2 - 1.1) * half[2], z2 = (unit(generator) * 2.2 - 1.1) * half[2];
            lines.push_back({atX - length * std::sin(angle), atY + length * std::cos(angle), z1,
                             atX + length * std::sin(angle), atY - length * std::cos(angle), z2});
        }

        int differences = 0;
        for (const std::vector<double>& line : lines)
        {
            const double floatWhole = oAttenuationTracer::TraceCrossingLists<float>(
                whole, line[0], line[1], line[2], line[3], line[4], line[5]);
            const double floatBoxed = oAttenuationTracer::TraceCrossingLists<float>(
                boxed, line[0], line[1], line[2], line[3], line[4], line[5]);
            const double doubleWhole = oAttenuationTracer::TraceCrossingLists<double>(
                whole, line[0], line[1], line[2], line[3], line[4], line[5]);
            const double doubleBoxed = oAttenuationTracer::TraceCrossingLists<double>(
                boxed, line[0], line[1], line[2], line[3], line[4], line[5]);
            if ((!SameBits(floatWhole, floatBoxed) || !SameBits(doubleWhole, doubleBoxed)) && differences++ < 5)
                ADD_FAILURE() << "line (" << line[0] << "," << line[1] << "," << line[2] << ")-(" << line[3] << ","
                              << line[4] << "," << line[5] << "): " << floatBoxed << " / " << doubleBoxed
                              << " instead of " << floatWhole << " / " << doubleWhole;
        }
        EXPECT_EQ(differences, 0);
    }
}

// Through the converter: the box is found when the map is read, and the
// factors are those of the stored lists.
TEST(AttenuationTracer, ConverterWithZeroBorderMatchesStoredLists)
{
    MuMap map = RandomMap();
    for (int z = 0; z < map.dimZ; z++)
        for (int y = 0; y < map.dimY; y++)
            for (int x = 0; x < map.dimX; x++)
                if (x < 5 || x > 16 || y < 3 || y > 14 || z < 4 || z > 12) map.At(x, y, z) = 0.0f;
    Tracer tracer(map);
    oSinoModeCreation& object = tracer.Object();
    ASSERT_EQ(object.m_MuMapBox.map, object.mp_MuMap);
    EXPECT_EQ(object.m_MuMapBox.low[0], 5);
    EXPECT_EQ(object.m_MuMapBox.high[2], 12);
    object.m_SiddonVariant = true;
    int differences = 0;
    for (const std::vector<double>& line : RandomLines(map, tracer.OffsetZ()))
    {
        const double traced = TraceLine(object, line);
        const double expected = attenuationreference::TraceCrossingLists(object, line[0], line[1], line[2], line[3],
                                                                          line[4], line[5]);
        if (!SameBits(traced, expected) && differences++ < 5)
            ADD_FAILURE() << "line (" << line[0] << "," << line[1] << "," << line[2] << ")-(" << line[3] << ","
                          << line[4] << "," << line[5] << "): " << traced << " instead of " << expected;
    }
    EXPECT_EQ(differences, 0);
}

// A line crossing more planes than the tracer stores at once is merged one
// crossing at a time, with the same bits.
TEST(AttenuationTracer, LongLinesMatchStoredListsBitForBit)
{
    MuMap map(700, 3, 5, 0.5, 2.0, 1.5);
    std::mt19937 generator(777u);
    std::uniform_real_distribution<float> mu(0.0f, 0.3f);
    for (float& voxel : map.voxels) voxel = mu(generator);
    Tracer tracer(map);
    oSinoModeCreation& object = tracer.Object();
    object.m_SiddonVariant = true;
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int differences = 0;
    for (int index = 0; index < 300; index++)
    {
        // From beyond one x face to beyond the other: over 600 x planes.
        const std::vector<double> line = {-200.0 + 10 * unit(generator), 3 * unit(generator),
                                          tracer.OffsetZ() + 3.5 * unit(generator), 200.0 + 10 * unit(generator),
                                          3 * unit(generator), tracer.OffsetZ() + 3.5 * unit(generator)};
        const double traced = TraceLine(object, line);
        const double expected = attenuationreference::TraceCrossingLists(object, line[0], line[1], line[2], line[3],
                                                                          line[4], line[5]);
        EXPECT_GT(traced, 1.0);
        if (!SameBits(traced, expected) && differences++ < 5)
            ADD_FAILURE() << "line " << index << ": " << traced << " instead of " << expected;
    }
    EXPECT_EQ(differences, 0);
}

// Whether the line runs parallel to a voxel plane less than 2e-4 mm from it:
// the incremental walk puts such a line into the voxel above the plane (it
// adds 1e-4 before truncating), the crossing lists into the voxel it is in.
bool AlongAPlane(const MuMap& map, const std::vector<double>& line, double offsetZ)
{
    const int dims[3] = {map.dimX, map.dimY, map.dimZ};
    const double sizes[3] = {map.voxelSizeX, map.voxelSizeY, map.voxelSizeZ};
    for (int axis = 0; axis < 3; axis++)
    {
        if (line[axis] != line[3 + axis]) continue;
        const double position = line[axis] - (axis == 2 ? offsetZ : 0.0) + dims[axis] * sizes[axis] / 2;
        const double fromPlane = position / sizes[axis] - std::round(position / sizes[axis]);
        if (std::fabs(fromPlane * sizes[axis]) < 2e-4) return true;
    }
    return false;
}

// The two variants integrate the same chords, one in single and one in
// double precision, and end wherever the line ends, inside the map or not.
TEST(AttenuationTracer, VariantsAgree)
{
    const MuMap map = RandomMap();
    Tracer tracer(map);
    oSinoModeCreation& object = tracer.Object();
    double worst = 0.0;
    for (const std::vector<double>& line : RandomLines(map, tracer.OffsetZ()))
    {
        if (AlongAPlane(map, line, tracer.OffsetZ())) continue;
        object.m_SiddonVariant = true;
        const double a = TraceLine(object, line);
        object.m_SiddonVariant = false;
        const double b = TraceLine(object, line);
        const std::vector<double> swapped = {line[3], line[4], line[5], line[0], line[1], line[2]};
        const double bSwapped = TraceLine(object, swapped);
        worst = std::max(worst, std::fabs(std::log(a) - std::log(b)));
        worst = std::max(worst, std::fabs(std::log(b) - std::log(bSwapped)));
    }
    EXPECT_LT(worst, 1e-4);
}

TEST(AttenuationTracer, EveryThreadCountGivesTheSameBits)
{
    const MuMap map = RandomMap();
    Tracer tracer(map, "HFS", "");
    oSinoModeCreation& object = tracer.Object();
    const std::vector<std::vector<double>> lines = RandomLines(map, tracer.OffsetZ());
    const int nbLines = static_cast<int>(lines.size());
    for (bool variantA : {true, false})
    {
        SCOPED_TRACE(variantA ? "variant A" : "variant B");
        object.m_SiddonVariant = variantA;
        std::vector<double> serial(lines.size()), parallel(lines.size());
        for (int index = 0; index < nbLines; index++) serial[index] = TraceLine(object, lines[index]);
        const oSinoModeCreation& shared = object;
#pragma omp parallel for num_threads(4) schedule(static, 1)
        for (int index = 0; index < nbLines; index++)
        {
            const std::vector<double>& line = lines[index];
            parallel[index] = shared.SiddonAttenuationProjection(line[0], line[1], line[2], line[3], line[4], line[5]);
        }
        int differences = 0;
        for (int index = 0; index < nbLines; index++) differences += SameBits(serial[index], parallel[index]) ? 0 : 1;
        EXPECT_EQ(differences, 0);
    }
}
// End points that are not numbers, or so far away that their differences
// lost every digit, or so close that the line has no length: the tracer
// ends at once, reads nothing outside the map and returns a usable factor.
TEST(AttenuationTracer, AbsurdEndPointsAreHarmless)
{
    Tracer tracer(MuMap(10, 10, 10, 2.0, 2.0, 2.0, 0.1f));
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Case
    {
        Line line;
        bool exactlyOne;
    };
    const Case cases[] = {
        {{"not a number", {nan, 0, 0}, {10, 0, 0}}, true},
        {{"infinite", {-inf, 0, 0}, {inf, 0, 0}}, true},
        {{"tiny difference", {1, 1, 1}, {1 + 1e-300, 1, 1}}, true},
        {{"difference below single precision", {1, 1, 1}, {1 + 2e-45, 1, 1}}, true},
        {{"beyond single precision", {-1e300, 1, 1}, {1e300, 1, 1}}, false},
        {{"at the end of single precision", {-3e38, 1, 1}, {3e38, 2, 1}}, false},
        {{"far and nearly parallel", {-1e17, 1, 1}, {1e17, 1.5, 1}}, false},
        {{"length beyond single precision", {1.95, 0, 0}, {9.8e25, -0.00055, 0}}, false},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.line.name);
        for (bool variantA : {true, false})
        {
            const double factor = tracer.Trace(variantA, test.line.p1, test.line.p2);
            if (test.exactlyOne)
                EXPECT_EQ(factor, 1.0);
            else
                EXPECT_TRUE(std::isfinite(factor) && factor >= 1.0) << factor;
        }
    }
}
} // namespace
