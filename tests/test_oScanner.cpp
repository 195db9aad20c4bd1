/*
 * Builds scanners under the name "biograph" and compares their counts, lengths, crystal corners
 * and printed messages with fixed reference values. Every test constructs its own scanner, so no
 * state passes from one test to the next. Within a test, order matters: the crystal map arrays are
 * null until a map is computed or read, and a new Initialize drops them again. Floats are mostly
 * compared by bit pattern, so a change in the order of the arithmetic can fail a test even when
 * the printed decimals look the same. Independent double-precision formulas then check the
 * geometry within a tolerance.
 */
#include "oScanner.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// Gives the float that has exactly these 32 bits, for lengths whose last bit matters, such as
// 0x435CF168. The copy through memcpy avoids reading an integer through a float pointer, which the
// language does not allow.
float FromBits(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Splits captured output at '\n' and drops the newlines. A final newline adds no empty entry, so
// "a\nb\n" gives {"a", "b"}, while an empty line in the middle is kept as "". Empty text gives an
// empty vector, which is what the silent case of the verbosity test expects.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text; start then becomes size + 1
        // and the loop ends.
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Writes `count` little-endian float32 values, value i being i * 0.25.
void WriteFloatFile(const std::string& path, long count)
{
    // Binary mode is needed because a value byte may be 0x0A, which a Windows text stream would
    // expand to two bytes.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // A fatal assertion returns from this helper only; the calling test carries on, with a missing
    // or partial file.
    ASSERT_NE(file, nullptr);
    for (long i = 0; i < count; i++)
    {
        // Multiples of 0.25 are exact in a float for the indices used here, which stay far below
        // 2^24. Each value therefore identifies its position in the file, and a reader that is off
        // by one cannot pass unnoticed.
        const float value = static_cast<float>(i) * 0.25f;
        uint8_t bytes[4];
        const uint32_t bits = testsupport::FloatBits(value);
        // Shifting the integer puts the lowest byte first whatever the byte order of the host.
        for (int b = 0; b < 4; b++)
            bytes[b] = static_cast<uint8_t>(bits >> (8 * b));
        ASSERT_EQ(std::fwrite(bytes, 1, 4, file), 4u);
    }
    std::fclose(file);
}
} // namespace

// Pins the values the constructor derives as well as those it sets. For example 48 heads x 13
// crystals = 624 per ring and 4 blocks x 13 = 52 rings, hence 32448 crystals. With gaps, 48 x (13
// + 1) = 672 and 52 + 3 = 55, hence 36960, and segment 0 has 2 x 55 - 1 = 109 planes.
TEST(oScanner, BiographConstants)
{
    oScanner scanner("biograph", 0);
    const struct
    {
        const char* name;
        int value;
        int expected;
    } ints[] = {
        {"m_ScannerModel", scanner.m_ScannerModel, 1},
        {"m_ListModeWordBits", scanner.m_ListModeWordBits, 32},
        {"m_NbHeads", scanner.m_NbHeads, 48},
        {"m_NbAxialBlocksPerHead", scanner.m_NbAxialBlocksPerHead, 4},
        {"m_NbTransBlocksPerHead", scanner.m_NbTransBlocksPerHead, 1},
        {"m_NbAxialCrystalsPerBlock", scanner.m_NbAxialCrystalsPerBlock, 13},
        {"m_NbTransCrystalsPerBlock", scanner.m_NbTransCrystalsPerBlock, 13},
        {"m_NbLayers", scanner.m_NbLayers, 1},
        {"m_NbCrystalsPerRing", scanner.m_NbCrystalsPerRing, 624},
        {"m_NbRings", scanner.m_NbRings, 52},
        {"m_NbCrystals", scanner.m_NbCrystals, 32448},
        {"m_NbTransGapsPerHead", scanner.m_NbTransGapsPerHead, 1},
        {"m_NbAxialGapsBetweenBlocks", scanner.m_NbAxialGapsBetweenBlocks, 1},
        {"m_NbTransGapsBetweenBlocks", scanner.m_NbTransGapsBetweenBlocks, 0},
        {"m_NbCrystalsPerRingWithGaps", scanner.m_NbCrystalsPerRingWithGaps, 672},
        {"m_NbRingsWithGaps", scanner.m_NbRingsWithGaps, 55},
        {"m_NbCrystalsWithGaps", scanner.m_NbCrystalsWithGaps, 36960},
        {"m_NbTransCrystalsPerHead", scanner.m_NbTransCrystalsPerHead, 13},
        {"m_NbVoxelsX", scanner.m_NbVoxelsX, 256},
        {"m_NbVoxelsY", scanner.m_NbVoxelsY, 256},
        {"m_NbVoxelsZ", scanner.m_NbVoxelsZ, 109},
        {"m_NbElements", scanner.m_NbElements, 336},
        {"m_NbViews", scanner.m_NbViews, 336},
        {"m_NbBinsPerSino", scanner.m_NbBinsPerSino, 112896},
        {"m_NbPlanesSegment0", scanner.m_NbPlanesSegment0, 109},
        {"m_Verbose", scanner.m_Verbose, 0},
    };
    // All entries share this one expectation, so the name is what tells which member failed.
    for (const auto& entry : ints)
        EXPECT_EQ(entry.value, entry.expected) << entry.name;

    // Floats by bit pattern: the shortest decimal of each value, or the
    // pattern itself where the derivation decides the last bit.
    const struct
    {
        const char* name;
        float value;
        uint32_t expected;
    } floats[] = {
        {"m_Radius", scanner.m_Radius, testsupport::FloatBits(427.6f)},
        {"m_RadialOffset", scanner.m_RadialOffset, testsupport::FloatBits(9.6f)},
        {"m_CrystalSizeAxial", scanner.m_CrystalSizeAxial, testsupport::FloatBits(4.0f)},
        {"m_CrystalSizeTrans", scanner.m_CrystalSizeTrans, testsupport::FloatBits(4.0f)},
        {"m_CrystalSizeDepth", scanner.m_CrystalSizeDepth, testsupport::FloatBits(20.0f)},
        {"m_CrystalGapAxial", scanner.m_CrystalGapAxial, 0x3C8F0E7Du},
        {"m_CrystalGapTrans", scanner.m_CrystalGapTrans, testsupport::FloatBits(0.01f)},
        {"m_BlockSizeAxial", scanner.m_BlockSizeAxial, 0x4250D696u},
        {"m_BlockSizeTrans", scanner.m_BlockSizeTrans, testsupport::FloatBits(52.12f)},
        {"m_BlockGapAxial", scanner.m_BlockGapAxial, 0x40811E1Du},
        {"m_BlockGapTrans", scanner.m_BlockGapTrans, testsupport::FloatBits(0.0f)},
        {"m_HeadSizeTrans", scanner.m_HeadSizeTrans, testsupport::FloatBits(52.12f)},
        {"m_HeadSizeAxial", scanner.m_HeadSizeAxial, 0x435CF169u},
        {"m_RadialBinSize", scanner.m_RadialBinSize, testsupport::FloatBits(2.005f)},
        {"m_ReservedReal", scanner.m_ReservedReal, testsupport::FloatBits(149.998f)},
        {"m_FieldOfViewX", scanner.m_FieldOfViewX, testsupport::FloatBits(684.2371f)},
        {"m_FieldOfViewY", scanner.m_FieldOfViewY, testsupport::FloatBits(684.2371f)},
        {"m_FieldOfViewZ", scanner.m_FieldOfViewZ, 0x435CF168u},
    };
    // The block and head lengths are derived: 13 x 4 + 12 x 0.01 = 52.12 across a block, and 4 x
    // 52.209557 + 3 x 4.034926, about 220.943, along the axis.
    for (const auto& entry : floats)
        EXPECT_EQ(testsupport::FloatBits(entry.value), entry.expected) << entry.name << " = " << entry.value;
    // The axial length is one unit in the last place above the float nearest to 220.943.
    EXPECT_EQ(testsupport::FloatBits(scanner.m_HeadSizeAxial), testsupport::FloatBits(220.943f) + 1);

    // Construction makes no crystal map: the arrays appear only with ComputeUniformCrystalMap or
    // ReadCrystalMap.
    EXPECT_EQ(scanner.mp_CrystalEfficiency, nullptr);
    EXPECT_EQ(scanner.mp_Corner1X, nullptr);
    EXPECT_EQ(scanner.mp_Corner2Z, nullptr);
    EXPECT_EQ(scanner.mp_CrystalMapEfficiency, nullptr);
    EXPECT_TRUE(scanner.m_CrystalMapFile.empty());
}

// The constructor's own message appears for -1 as well as for 1, while the messages of Initialize
// and of the destructor need a positive level. Zero is silent throughout.
TEST(oScanner, TracesFollowVerbosity)
{
    const struct
    {
        int verbose;
        std::vector<std::string> expected;
    } cases[] = {
        {0, {}},
        {-1, {"oScanner::Constructor() -> Construct"}},
        {1,
         {"oScanner::Constructor() -> Construct", "oScanner::Initialize() ...",
          "  --> Total number of crystals: 32448  [624;52]", "oScanner::Destructor() -> Destroy"}},
    };
    for (const auto& entry : cases)
    {
        testing::internal::CaptureStdout();
        {
            // The inner scope destroys the scanner before the capture ends; otherwise the
            // destructor's line would be missing from the captured text.
            oScanner scanner("biograph", entry.verbose);
        }
        EXPECT_EQ(Lines(testing::internal::GetCapturedStdout()), entry.expected) << "verbose " << entry.verbose;
    }
}

// The name must match exactly: a capital letter, a trailing blank, an empty name and a missing
// last letter are each refused with exit code 1.
TEST(oScannerDeathTest, UnknownNameEndsTheProcess)
{
    // In this style the child process starts the test program afresh instead of continuing from a
    // fork of the running one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* name : {"Biograph", "biograph ", "", "biograp"})
    {
        // The message is matched as a regular expression, so its asterisks and parentheses are
        // escaped. The names contain no special characters and can go in as they are.
        const std::string expected =
            std::string("\\*\\*\\*\\*\\* oScanner::oScanner\\(\\) -> Unknown scanner name '") + name +
            "' or not yet supported !";
        EXPECT_EXIT({ oScanner scanner(name, 0); }, testing::ExitedWithCode(1), expected) << name;
    }
}

// The number 7 yields the same crystal count and axial length as the name does; only these two
// members are compared.
TEST(oScanner, IntConstructorBuildsTheBiograph)
{
    oScanner byName("biograph", 0);
    oScanner byInt(7, 0);
    EXPECT_EQ(byInt.m_NbCrystals, byName.m_NbCrystals);
    EXPECT_EQ(testsupport::FloatBits(byInt.m_HeadSizeAxial), testsupport::FloatBits(byName.m_HeadSizeAxial));
}

namespace
{
// Compares counts by value and lengths by bits, and goes on after a mismatch so that one run
// reports every differing member. The crystal map pointers and the map file name are not compared
// here; the caller checks the pointers it cares about. A new geometry member has to be added to
// this list by hand, or a difference in it goes unseen.
void ExpectSameGeometry(const oScanner& a, const oScanner& b)
{
// #member puts the member's name into the failure message, which a plain helper function could not
// do.
#define ZELKOR_SAME_INT(member) EXPECT_EQ(a.member, b.member) << #member
#define ZELKOR_SAME_FLOAT(member) EXPECT_EQ(testsupport::FloatBits(a.member), testsupport::FloatBits(b.member)) << #member
    ZELKOR_SAME_INT(m_ScannerModel);
    ZELKOR_SAME_INT(m_ListModeWordBits);
    ZELKOR_SAME_INT(m_NbHeads);
    ZELKOR_SAME_INT(m_NbAxialBlocksPerHead);
    ZELKOR_SAME_INT(m_NbTransBlocksPerHead);
    ZELKOR_SAME_INT(m_NbAxialCrystalsPerBlock);
    ZELKOR_SAME_INT(m_NbTransCrystalsPerBlock);
    ZELKOR_SAME_INT(m_NbLayers);
    ZELKOR_SAME_INT(m_NbCrystalsPerRing);
    ZELKOR_SAME_INT(m_NbRings);
    ZELKOR_SAME_INT(m_NbCrystals);
    ZELKOR_SAME_INT(m_NbTransGapsPerHead);
    ZELKOR_SAME_INT(m_NbAxialGapsBetweenBlocks);
    ZELKOR_SAME_INT(m_NbTransGapsBetweenBlocks);
    ZELKOR_SAME_INT(m_NbCrystalsPerRingWithGaps);
    ZELKOR_SAME_INT(m_NbRingsWithGaps);
    ZELKOR_SAME_INT(m_NbCrystalsWithGaps);
    ZELKOR_SAME_INT(m_NbTransCrystalsPerHead);
    ZELKOR_SAME_FLOAT(m_Radius);
    ZELKOR_SAME_FLOAT(m_RadialOffset);
    ZELKOR_SAME_FLOAT(m_CrystalSizeAxial);
    ZELKOR_SAME_FLOAT(m_CrystalSizeTrans);
    ZELKOR_SAME_FLOAT(m_CrystalSizeDepth);
    ZELKOR_SAME_FLOAT(m_CrystalGapAxial);
    ZELKOR_SAME_FLOAT(m_CrystalGapTrans);
    ZELKOR_SAME_FLOAT(m_BlockSizeAxial);
    ZELKOR_SAME_FLOAT(m_BlockSizeTrans);
    ZELKOR_SAME_FLOAT(m_BlockGapAxial);
    ZELKOR_SAME_FLOAT(m_BlockGapTrans);
    ZELKOR_SAME_FLOAT(m_HeadSizeTrans);
    ZELKOR_SAME_FLOAT(m_HeadSizeAxial);
    ZELKOR_SAME_FLOAT(m_RadialBinSize);
    ZELKOR_SAME_FLOAT(m_ReservedReal);
    ZELKOR_SAME_FLOAT(m_FieldOfViewX);
    ZELKOR_SAME_FLOAT(m_FieldOfViewY);
    ZELKOR_SAME_FLOAT(m_FieldOfViewZ);
    ZELKOR_SAME_INT(m_NbVoxelsX);
    ZELKOR_SAME_INT(m_NbVoxelsY);
    ZELKOR_SAME_INT(m_NbVoxelsZ);
    ZELKOR_SAME_INT(m_NbElements);
    ZELKOR_SAME_INT(m_NbViews);
    ZELKOR_SAME_INT(m_NbBinsPerSino);
    ZELKOR_SAME_INT(m_NbPlanesSegment0);
    ZELKOR_SAME_INT(m_Verbose);
#undef ZELKOR_SAME_INT
#undef ZELKOR_SAME_FLOAT
}
} // namespace

// Shows that Initialize leaves nothing behind from an earlier geometry: a scanner taken through
// different values and back must equal one that was only constructed.
TEST(oScanner, InitializeWithBiographValuesReproducesTheConstructor)
{
    oScanner reference("biograph", 0);
    oScanner scanner("biograph", 0);
    // Start from another geometry, with a crystal map, so that every member
    // and the array release are really exercised.
    scanner.Initialize(8, 2, 3, 5, 7, 2, 2, 3, 1, 100.0f, 1.0f, 2.0f, 3.0f, 10.0f, 0.5f, 0.25f, 1.5f, 0.75f, 11, 13,
                       1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 10, 20, 30, 2, 64, 0);
    // Here 8 heads hold 3 x 7 = 21 crystals across, and 2 axial blocks of 5 give 10 rings. The two
    // layers double the crystal count: 2 x 168 x 10 = 3360.
    EXPECT_EQ(scanner.m_NbCrystalsPerRing, 8 * 3 * 7);
    EXPECT_EQ(scanner.m_NbRings, 10);
    EXPECT_EQ(scanner.m_NbCrystals, 2 * 168 * 10);
    EXPECT_EQ(scanner.m_NbTransCrystalsPerHead, 21);
    // Gaps between blocks count once per pair of neighbours: 3 blocks have 2 such places with 1
    // gap each, plus 2 gaps per head, so 8 x 25 = 200. Axially, 2 blocks have one place with 3
    // gaps, giving 13 rings.
    EXPECT_EQ(scanner.m_NbCrystalsPerRingWithGaps, 8 * (21 + 2 * 1 + 2));
    EXPECT_EQ(scanner.m_NbRingsWithGaps, 10 + 1 * 3);
    EXPECT_EQ(scanner.m_NbCrystalsWithGaps, 200 * 2 * 13);
    EXPECT_EQ(scanner.m_NbBinsPerSino, 143);
    EXPECT_EQ(scanner.m_NbPlanesSegment0, 25);
    // These inputs and results are exact in binary, so plain equality is enough. The block comes
    // to 22.5 across and 12 along the axis, and the head lengths build on them: 69 and 25.5.
    EXPECT_EQ(scanner.m_BlockSizeTrans, 7.0f * 3.0f + 6.0f * 0.25f);
    EXPECT_EQ(scanner.m_HeadSizeTrans, 22.5f * 3.0f + 2.0f * 0.75f);
    EXPECT_EQ(scanner.m_BlockSizeAxial, 5.0f * 2.0f + 4.0f * 0.5f);
    EXPECT_EQ(scanner.m_HeadSizeAxial, 12.0f * 2.0f + 1.0f * 1.5f);
    // Gives the second Initialize call arrays to release, sized for 3360 crystals and not for
    // 32448.
    ASSERT_EQ(scanner.ComputeUniformCrystalMap(false), 0);

    // The axial crystal gap, the axial block gap and the axial field of view are passed as bit
    // patterns because the comparison that follows is bit for bit.
    scanner.Initialize(48, 4, 1, 13, 13, 1, 1, 1, 0, 427.6f, 9.6f, 4.0f, 4.0f, 20.0f, FromBits(0x3C8F0E7Du), 0.01f,
                       FromBits(0x40811E1Du), 0.0f, 336, 336, 2.005f, 684.2371f, 684.2371f, FromBits(0x435CF168u),
                       149.998f, 256, 256, 109, 1, 32, 0);
    ExpectSameGeometry(scanner, reference);
    // A map computed for the former geometry must not survive, since its length and corners no
    // longer fit the new crystal count.
    EXPECT_EQ(scanner.mp_Corner1X, nullptr);
    EXPECT_EQ(scanner.mp_CrystalMapEfficiency, nullptr);
}

// The scanner is built silently and the verbosity comes in as the last argument of Initialize, so
// only that call's two lines are captured.
TEST(oScanner, InitializeTraces)
{
    oScanner scanner("biograph", 0);
    testing::internal::CaptureStdout();
    scanner.Initialize(48, 4, 1, 13, 13, 1, 1, 1, 0, 427.6f, 9.6f, 4.0f, 4.0f, 20.0f, 0.017462963f, 0.01f, 4.034926f,
                       0.0f, 336, 336, 2.005f, 684.2371f, 684.2371f, 220.943f, 149.998f, 256, 256, 109, 1, 32, 1);
    EXPECT_EQ(Lines(testing::internal::GetCapturedStdout()),
              (std::vector<std::string>{"oScanner::Initialize() ...", "  --> Total number of crystals: 32448  [624;52]"}));
    // Initialize stored verbosity 1; setting it back keeps the destructor from printing into the
    // test output after the capture has ended.
    scanner.m_Verbose = 0;
}

// Span 11 makes segment 0 cover ring differences -5 to 5 with 2 x 52 - 1 = 103 planes. Each
// further segment starts 11 higher and counts twice, once per sign: it begins at 6, 17, 28 and 39
// and has 2 x (52 - start) - 1 planes, that is 91, 69, 47 and 25. So a maximum of 16 gives 103 +
// 182 = 285, and 17 already adds 138 for 423. Segment 0 is counted even for a maximum of -1.
TEST(oScanner, NumberOfSinogramsFromSpanAndMaxRingDiff)
{
    oScanner scanner("biograph", 0);
    const struct
    {
        int span;
        int maxRingDiff;
        int expected;
    } cases[] = {
        {11, 38, 517}, // 103 + 2 x (91 + 69 + 47)
        {11, 5, 103},  {11, -1, 103}, {11, 10, 285}, {11, 40, 567}, {11, 16, 285}, {11, 17, 423}, {11, 27, 423},
        // A maximum within segment 0 needs no further segment.
        {11, 0, 103},  {11, 4, 103},
        // A maximum inside a segment's range needs that segment and no more.
        {11, 15, 285}, {11, 26, 423}, {11, 37, 517},
        // Span 1 has one plane per ring difference: 52 + 2 x (51 + 50).
        {1, 2, 254},   {1, 0, 52},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(scanner.ComputeNbSinoFromSpanAndMaxRingDiff(entry.span, entry.maxRingDiff), entry.expected)
            << "span " << entry.span << ", maximum ring difference " << entry.maxRingDiff;

    // A span of zero or less is refused with a message and the result 0, which no accepted span in
    // the table gives.
    for (int span : {0, -11})
    {
        testing::internal::CaptureStderr();
        EXPECT_EQ(scanner.ComputeNbSinoFromSpanAndMaxRingDiff(span, 38), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "***** oScanner::ComputeNbSinoFromSpanAndMaxRingDiff() -> Span (" + std::to_string(span) +
                      ") must be positive !\n");
    }
}

// A crystal's index runs fastest across the head, then over heads, then over rings: (axialBlock x
// 13 + axialCrystal) x 624 + head x 13 + transCrystal. Crystal 8417 is thus 13 x 624 + 23 x 13 +
// 6. The six words are corner 1 x, y, z, then corner 2 x, y, z.
TEST(oScanner, UniformCrystalMapCornersBitForBit)
{
    // Reference bits of a few crystals: both ends of head 0, the first
    // crystal of head 1, both sides of the first axial block gap, a crystal
    // on the far side of the ring, and the last crystal of the scanner.
    const struct
    {
        int id;
        bool center;
        int axialBlock, axialCrystal, head, transCrystal;
        uint32_t bits[6];
    } cases[] = {
        {0, false, 0, 0, 0, 0, {0x40D29B84, 0x43DADA77, 0xC0000000, 0x4025C358, 0x43DAFBF3, 0x40000000}},
        {12, false, 0, 0, 0, 12, {0x425A64D2, 0x43D9479F, 0xC0000000, 0x424A6D98, 0x43D9691B, 0x40000000}},
        {13, false, 0, 0, 1, 0, {0x427EA126, 0x43D88D30, 0xC0000000, 0x426EEFDA, 0x43D8F112, 0x40000000}},
        {7488, false, 0, 12, 0, 0, {0x40D29B84, 0x43DADA77, 0x4238D695, 0x4025C358, 0x43DAFBF3, 0x4248D695}},
        {8112, false, 1, 0, 0, 0, {0x40D29B84, 0x43DADA77, 0x4258FA5A, 0x4025C358, 0x43DAFBF3, 0x4268FA5A}},
        {8417, false, 1, 0, 23, 6, {0x41D4C9CE, 0xC3DA3287, 0x4258FA5A, 0x41F4B844, 0xC3DA110B, 0x4268FA5A}},
        {32447, false, 3, 12, 47, 12, {0xC025C471, 0x43DAFBF3, 0x4356F169, 0xC0D29C10, 0x43DADA77, 0x435AF169}},
        {0, true, 0, 0, 0, 0, {0x40D29B84, 0x43DADA77, 0xC2DCF169, 0x4025C358, 0x43DAFBF3, 0xC2D4F169}},
        {32447, true, 3, 12, 47, 12, {0xC025C471, 0x43DAFBF3, 0x42D4F169, 0xC0D29C10, 0x43DADA77, 0x42DCF169}},
    };
    // Centring changes z only. Without it the face of ring 0 is centred on z = 0, so its corners
    // lie at -2 and 2; with it corner 1 of ring 0 moves to about -110.47, minus half the axial
    // length.
    for (bool center : {false, true})
    {
        oScanner scanner("biograph", 0);
        ASSERT_EQ(scanner.ComputeUniformCrystalMap(center), 0);
        for (const auto& entry : cases)
        {
            if (entry.center != center)
                continue;
            const int id = entry.id;
            const float map[6] = {scanner.mp_Corner1X[id], scanner.mp_Corner1Y[id], scanner.mp_Corner1Z[id],
                                  scanner.mp_Corner2X[id], scanner.mp_Corner2Y[id], scanner.mp_Corner2Z[id]};
            float single[6];
            // Computing one crystal from its block, head and crystal numbers must give the same
            // bits as the entry stored in the map for its index.
            EXPECT_EQ(scanner.ComputeDiagCoordinates(0, entry.axialBlock, entry.axialCrystal, entry.head, 0,
                                                     entry.transCrystal, single[0], single[1], single[2], single[3],
                                                     single[4], single[5], center),
                      0);
            for (int c = 0; c < 6; c++)
            {
                EXPECT_EQ(testsupport::FloatBits(map[c]), entry.bits[c]) << "crystal " << id << " value " << c << " = " << map[c];
                EXPECT_EQ(testsupport::FloatBits(single[c]), entry.bits[c]) << "crystal " << id << " value " << c;
            }
            EXPECT_EQ(testsupport::FloatBits(scanner.mp_CrystalMapEfficiency[id]), testsupport::FloatBits(1.0f));
        }
    }
}

// Checks every crystal against formulas written independently in double precision, where the bit
// test covers only a few.
TEST(oScanner, UniformCrystalMapGeometry)
{
    oScanner scanner("biograph", 0);
    ASSERT_EQ(scanner.ComputeUniformCrystalMap(false), 0);
    const double pi = 3.141592653589793;
    for (int id = 0; id < scanner.m_NbCrystals; id++)
    {
        const double dx = static_cast<double>(scanner.mp_Corner2X[id]) - scanner.mp_Corner1X[id];
        const double dy = static_cast<double>(scanner.mp_Corner2Y[id]) - scanner.mp_Corner1Y[id];
        const double dz = static_cast<double>(scanner.mp_Corner2Z[id]) - scanner.mp_Corner1Z[id];
        // The two corners are diagonally opposite on a 4 x 4 mm face: 4 mm apart in the transverse
        // plane and 4 mm apart in z.
        ASSERT_NEAR(std::sqrt(dx * dx + dy * dy), 4.0, 1e-4) << id;
        ASSERT_NEAR(dz, 4.0, 1e-4) << id;
        // Recovers the head from the index: 8417 % 624 = 305, and 305 / 13 = 23. Head centres sit
        // half a step off the y axis, so head 23 lies at 47 pi / 48.
        const int head = (id % 624) / 13;
        const double theta = (2.0 * head + 1.0) * pi / 48.0;
        const double meanX = 0.5 * (static_cast<double>(scanner.mp_Corner1X[id]) + scanner.mp_Corner2X[id]);
        const double meanY = 0.5 * (static_cast<double>(scanner.mp_Corner1Y[id]) + scanner.mp_Corner2Y[id]);
        // Projecting the face centre on the head's direction removes its sideways offset, so all
        // 13 crystals of a head give the same distance: radius 427.6 plus radial offset 9.6. The
        // angle is measured from the y axis, hence the sine with x and the cosine with y.
        ASSERT_NEAR(meanX * std::sin(theta) + meanY * std::cos(theta), 437.2, 1e-3) << id;
        // Rings climb in z: the face centre of ring r sits at its axial position.
        const int ring = id / 624;
        // Both divisions are integer ones. A block advances z by its size plus the block gap, a
        // ring within it by crystal plus crystal gap: ring 13 sits at 56.244483, not at 13 x
        // 4.017462963.
        const double expectedZ = (ring / 13) * (52.209557 + 4.034926) + (ring % 13) * 4.017462963;
        ASSERT_NEAR(0.5 * (static_cast<double>(scanner.mp_Corner1Z[id]) + scanner.mp_Corner2Z[id]), expectedZ, 1e-3)
            << id;
    }
    // The heads lie symmetric about the y axis.
    const int last = scanner.m_NbCrystals - 1;
    // The mirrored y values agree exactly, but the x values come from different angles and differ
    // in their last bits, so x gets a tolerance.
    EXPECT_EQ(scanner.mp_Corner1Y[0], scanner.mp_Corner2Y[last]);
    EXPECT_NEAR(scanner.mp_Corner1X[0], -scanner.mp_Corner2X[last], 1e-4);

    // A second computation replaces the first.
    ASSERT_EQ(scanner.ComputeUniformCrystalMap(true), 0);
    EXPECT_EQ(testsupport::FloatBits(scanner.mp_Corner1Z[0]), 0xC2DCF169u);
}

TEST(oScanner, OrientationVectorIsTheHeadDirection)
{
    oScanner scanner("biograph", 0);
    float x, y, z;
    // Arguments name axial block 2, axial crystal 5, head 0 and the middle crystal 6 across. The
    // direction is then that of head 0, at pi / 48 from the y axis, with no z component.
    ASSERT_EQ(scanner.ComputeOrientationVector(0, 2, 5, 0, 0, 6, x, y, z, true), 0);
    EXPECT_EQ(testsupport::FloatBits(x), 0x3D85F25Cu);
    EXPECT_EQ(testsupport::FloatBits(y), 0x3F7F73AFu);
    EXPECT_EQ(z, 0.0f);
    // The two points lie 2 mm apart at radii near 430 mm: the single-precision
    // difference leaves about 1e-5 of the unit length.
    for (int head = 0; head < 48; head += 7)
    {
        const double theta = (2.0 * head + 1.0) * 3.141592653589793 / 48.0;
        // The crystal across changes with the head, for example crystal 1 for head 14, yet the
        // expected direction depends on the head alone.
        ASSERT_EQ(scanner.ComputeOrientationVector(0, 0, 0, head, 0, head % 13, x, y, z, false), 0);
        EXPECT_NEAR(x, std::sin(theta), 1e-4) << head;
        EXPECT_NEAR(y, std::cos(theta), 1e-4) << head;
    }
}

// A map file holds seven floats per crystal in a row: corner 1 x, y, z, corner 2 x, y, z, then the
// efficiency. Surplus values at the end are ignored, while a single missing one makes the read
// fail.
TEST(oScanner, ReadCrystalMap)
{
    testsupport::TempDir dir;
    const long nbValues = 7L * 32448;
    const std::string complete = dir.File("complete.qcm");
    const std::string longer = dir.File("longer.qcm");
    const std::string shortOne = dir.File("short.qcm");
    WriteFloatFile(complete, nbValues);
    WriteFloatFile(longer, nbValues + 5);
    WriteFloatFile(shortOne, nbValues - 1);

    for (const std::string& path : {complete, longer})
    {
        oScanner scanner("biograph", 0);
        ASSERT_EQ(scanner.ReadCrystalMap(path), 0) << path;
        EXPECT_EQ(scanner.m_CrystalMapFile, path);
        float* arrays[7] = {scanner.mp_Corner1X, scanner.mp_Corner1Y, scanner.mp_Corner1Z,
                            scanner.mp_Corner2X, scanner.mp_Corner2Y, scanner.mp_Corner2Z,
                            scanner.mp_CrystalMapEfficiency};
        // The indices take in both sides of the first ring boundary and the last crystal. Value 3
        // of crystal 624 is number 7 x 624 + 3 = 4371 in the file, so it must read 1092.75.
        for (int id : {0, 1, 623, 624, 32447})
            for (int value = 0; value < 7; value++)
                EXPECT_EQ(arrays[value][id], static_cast<float>(7L * id + value) * 0.25f) << id << " " << value;
    }

    {
        oScanner scanner("biograph", 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(scanner.ReadCrystalMap(shortOne), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "***** oScanner::ReadCrystalMap() -> Failed to read all data (227136) in input map '" + shortOne +
                      "' (227135 read) !\n");
        // A short read still leaves the arrays allocated and filled as far as the data went. The
        // last value present, number 227134, is corner 2 z of the last crystal; only that
        // crystal's efficiency is lacking.
        ASSERT_NE(scanner.mp_CrystalMapEfficiency, nullptr);
        EXPECT_EQ(scanner.mp_Corner2Z[32447], static_cast<float>(nbValues - 2) * 0.25f);
    }
    {
        oScanner scanner("biograph", 1);
        const std::string missing = dir.File("missing.qcm");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(scanner.ReadCrystalMap(missing), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "***** oScanner::ReadCrystalMap() -> Input map file '" + missing + "' is missing or corrupted !\n");
        // Only the last line is compared, so lines printed before it do not matter as long as the
        // file name is announced last.
        const std::vector<std::string> out = Lines(testing::internal::GetCapturedStdout());
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), "oScanner::ReadCrystalMap() -> Read quenvar crystal map from file '" + missing + "'");
        // A failed open does not undo the call's earlier effects: the file name is recorded and
        // the seven arrays exist, so a caller must go by the return value and not by the pointers.
        EXPECT_EQ(scanner.m_CrystalMapFile, missing);
        for (float* array : {scanner.mp_Corner1X, scanner.mp_Corner1Y, scanner.mp_Corner1Z, scanner.mp_Corner2X,
                             scanner.mp_Corner2Y, scanner.mp_Corner2Z, scanner.mp_CrystalMapEfficiency})
            EXPECT_NE(array, nullptr);
        scanner.m_Verbose = 0;
    }
}

#ifndef _WIN32
// The crystal map takes the head angles' sines and cosines from a table, so
// that every platform builds the same map: here the table must be what the
// GNU C library's single-precision sine and cosine give, bit for bit.
TEST(oScanner, HeadTrigonometryTableIsTheCLibrarys)
{
    oScanner scanner("biograph", 0);
    int nbHeads = 0;
    const oHeadTrigonometry* table = oScanner::GetHeadTrigonometryTable(nbHeads);
    // The table length must match the number of heads, or the loop below would check too few
    // entries or a head would have none.
    ASSERT_EQ(nbHeads, scanner.m_NbHeads);
    for (int head = 0; head < nbHeads; head++)
    {
        SCOPED_TRACE(head);
        const oHeadTrigonometry& entry = table[head];
        // The rounding steps matter here: theta is worked out in double and rounded once to float,
        // and phi is then taken from the rounded theta, not from the exact angle.
        const float theta = static_cast<float>(static_cast<double>(static_cast<float>(head)) * 6.283185307179586 / 48.0 +
                                               3.141592653589793 / 48.0);
        const float phi = static_cast<float>(3.141592653589793 - static_cast<double>(theta));
        EXPECT_EQ(testsupport::FloatBits(entry.theta), testsupport::FloatBits(theta));
        // Since theta and phi are floats, std::sin and std::cos select their single-precision
        // versions; a double result rounded afterwards could differ in the last bit.
        EXPECT_EQ(testsupport::FloatBits(entry.sinTheta), testsupport::FloatBits(std::sin(theta)));
        EXPECT_EQ(testsupport::FloatBits(entry.cosTheta), testsupport::FloatBits(std::cos(theta)));
        EXPECT_EQ(testsupport::FloatBits(entry.sinPhi), testsupport::FloatBits(std::sin(phi)));
        EXPECT_EQ(testsupport::FloatBits(entry.cosPhi), testsupport::FloatBits(std::cos(phi)));
    }
}
#endif
