/*
 * Checks the conversion tables between sinogram bins, ring pairs and crystals, first against rules
 * and hand-computed samples, then exhaustively. ReadSpanTable() fills the ring pairs of each
 * sinogram and their inverse, from a file or from the built-in table; ComputeRingTables() fills
 * the element/view to crystal tables. GetLORsFromSinoBin() combines both, so it needs the two
 * calls, while ring-pair lookups work after the first alone. The file-reading tests write the
 * built-in table as text, alter it, and compare what is read back.
 */
#include "oTableBiograph.h"

#include "oScanner.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
typedef std::vector<std::pair<uint32_t, uint32_t>> PairList;

// Every 14th index is a gap: 13, 27, 41 and so on. The rule serves both directions: of 55 rings 3
// are gaps and 52 remain, and of 672 crystals in a ring 48 are gaps and 624 remain.
bool IsGap(int index)
{
    return (index + 1) % 14 == 0;
}

// The pairs keep their stored order, so comparing two lists also compares the order in which LORs
// would come out.
PairList PairsOf(const oTableBiograph& table, int sinogram)
{
    PairList pairs;
    for (int k = 0; k < table.GetNbRingPairsBySinoIndex(sinogram); k++)
    {
        uint32_t ring1, ring2;
        table.GetRingPairBySinoIndex(sinogram, k, ring1, ring2);
        pairs.push_back({ring1, ring2});
    }
    return pairs;
}

// The span table as a text file: a leading label, then each sinogram's
// pairs followed by a label ending in ':'.
std::string SpanTableText(const oTableBiograph& table, bool finalLabel)
{
    std::ostringstream text;
    // The text begins "SpanTable", then "<0,0>", "Sino_0:", "<0,1>", "<1,0>", "Sino_1:". A label
    // thus closes the sinogram before it. Tabs, "\r\n" and "\n" are mixed so that the reader has
    // to accept each of them as a separator. Without the final label, the end of the file closes
    // sinogram 558.
    text << "SpanTable\r\n";
    for (int sinogram = 0; sinogram < table.m_NbSinos; sinogram++)
    {
        for (const auto& pair : PairsOf(table, sinogram))
            text << "<" << pair.first << "," << pair.second << ">\t";
        if (finalLabel || sinogram + 1 < table.m_NbSinos)
            text << "\r\nSino_" << sinogram << ":\n";
    }
    return text.str();
}

class oTableBiographBuiltIn : public testing::Test
{
  protected:
    // m_Scanner has to be declared before m_Table: members are built in declaration order and
    // destroyed in reverse, so the scanner outlives the table that holds its address.
    oTableBiographBuiltIn() : m_Scanner("biograph", 0), m_Table(&m_Scanner, 0) {}

    void SetUp() override
    {
        // A failed ASSERT here keeps the test body from running on tables that are still null.
        ASSERT_EQ(m_Table.ReadSpanTable(""), 0);
        ASSERT_EQ(m_Table.ComputeRingTables(), 0);
    }

    oScanner m_Scanner;
    oTableBiograph m_Table;
};

// Both directions are compared, since the reader fills them separately: the ordered pairs of each
// sinogram, and the sinogram of each of the 55 x 55 ring pairs, including those that give -1. The
// first difference ends the function, which keeps a wrong table from flooding the output.
void ExpectSameSpanTable(const oTableBiograph& actual, const oTableBiograph& expected)
{
    for (int sinogram = 0; sinogram < expected.m_NbSinos; sinogram++)
        ASSERT_EQ(PairsOf(actual, sinogram), PairsOf(expected, sinogram)) << "sinogram " << sinogram;
    for (unsigned int ring1 = 0; ring1 < 55; ring1++)
        for (unsigned int ring2 = 0; ring2 < 55; ring2++)
            ASSERT_EQ(actual.GetSinoIndexFromRingPair(ring1, ring2), expected.GetSinoIndexFromRingPair(ring1, ring2))
                << ring1 << "," << ring2;
}
} // namespace

TEST(oTableBiograph, ConstructorValues)
{
    oScanner scanner("biograph", 0);
    oTableBiograph table(&scanner, 0);
    // The 559 sinograms are one segment of 109 planes and two each of 97, 75 and 53.
    EXPECT_EQ(table.m_NbSinos, 559);
    EXPECT_EQ(table.m_Span, 11);
    EXPECT_EQ(table.m_NbElements, 336);
    EXPECT_EQ(table.m_NbViews, 336);
    EXPECT_EQ(table.m_NbCrystalsPerRingWithGaps, 672);
    EXPECT_EQ(table.m_NbLORsPerBin, 1);
    EXPECT_EQ(table.m_MaxRingDiff, 38);
    EXPECT_EQ(table.mp_Scanner, &scanner);
    EXPECT_TRUE(table.m_TableFile.empty());
    // The tables stay null until the two filling calls, so no lookup may come before them.
    EXPECT_EQ(table.mp_NbRingPairsBySino, nullptr);
    EXPECT_EQ(table.mp_RingPairsBySino, nullptr);
    EXPECT_EQ(table.mp_SinoIndexByRingPair, nullptr);
    EXPECT_EQ(table.mp_Crystal1ByElemView, nullptr);
    EXPECT_EQ(table.mp_ElemByCrystals, nullptr);
}

TEST(oTableBiograph, TracesFollowVerbosity)
{
    oScanner scanner("biograph", 0);
    testing::internal::CaptureStdout();
    {
        oTableBiograph table(&scanner, 1);
        ASSERT_EQ(table.ReadSpanTable(""), 0);
        ASSERT_EQ(table.ComputeRingTables(), 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "oTableBiograph::Constructor() -> Initialize biograph conversion table\n"
              "oTableBiograph::ReadSpanTable() -> Read table from file ''\n"
              "oTableBiograph::ComputeRingTables() -> Compute the ring conversion tables\n"
              "oTableBiograph::Destructor() -> Destroy conversion table\n");

    testing::internal::CaptureStdout();
    {
        oTableBiograph table(&scanner, 0);
        ASSERT_EQ(table.ReadSpanTable(""), 0);
        ASSERT_EQ(table.ComputeRingTables(), 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(oTableBiographBuiltIn, BuiltInSpanTableFollowsTheSegmentRule)
{
    // Segments in table order: (first sinogram, lowest ring difference, first plane, last plane).
    const struct
    {
        int firstSino;
        int minDiff;
        int firstPlane;
        int lastPlane;
    } segments[] = {{0, -5, 0, 108},    {109, -16, 6, 102}, {206, 6, 6, 102},  {303, -27, 17, 91},
                    {378, 17, 17, 91}, {453, -38, 28, 80}, {506, 28, 28, 80}};
    int sinogram = 0;
    int nbPairs = 0;
    std::map<int, int> sinogramsByCount;
    for (const auto& segment : segments)
    {
        // Sinogram numbers run on from one segment to the next, so a segment with a wrong number
        // of planes shows up here, at the start of the following one.
        ASSERT_EQ(sinogram, segment.firstSino);
        for (int plane = segment.firstPlane; plane <= segment.lastPlane; plane++, sinogram++)
        {
            // Every pair of the plane and the segment, gap rings left out, in ascending ring1.
            PairList expected;
            for (int ring1 = 0; ring1 <= 54; ring1++)
            {
                const int ring2 = plane - ring1;
                const int diff = ring2 - ring1;
                if (ring2 < 0 || ring2 > 54 || IsGap(ring1) || IsGap(ring2))
                    continue;
                // A segment covers 11 successive ring differences. Sinogram 109 is plane 6 with
                // differences -16 to -6: (6, 0) has -6 and is kept, (5, 1) has -4 and is not.
                // Within a plane the differences share one parity, so at most 6 of the 11 can
                // occur.
                if (diff >= segment.minDiff && diff <= segment.minDiff + 10)
                    expected.push_back({static_cast<uint32_t>(ring1), static_cast<uint32_t>(ring2)});
            }
            ASSERT_EQ(PairsOf(m_Table, sinogram), expected) << "sinogram " << sinogram;
            nbPairs += static_cast<int>(expected.size());
            sinogramsByCount[static_cast<int>(expected.size())]++;
        }
    }
    EXPECT_EQ(sinogram, 559);
    EXPECT_EQ(nbPairs, 2444);
    // The counts agree with the totals above: 26 + 26 + 50 + 151 + 224 + 82 = 559 sinograms, and
    // 26 + 52 + 150 + 604 + 1120 + 492 = 2444 pairs. There is no entry for 0, so no sinogram is
    // empty.
    EXPECT_EQ(sinogramsByCount, (std::map<int, int>{{1, 26}, {2, 26}, {3, 50}, {4, 151}, {5, 224}, {6, 82}}));

    // Sample rows.
    const std::map<int, PairList> samples = {
        {0, {{0, 0}}},
        {1, {{0, 1}, {1, 0}}},
        {5, {{0, 5}, {1, 4}, {2, 3}, {3, 2}, {4, 1}, {5, 0}}},
        {6, {{1, 5}, {2, 4}, {3, 3}, {4, 2}, {5, 1}}},
        {7, {{1, 6}, {2, 5}, {3, 4}, {4, 3}, {5, 2}, {6, 1}}},
        {108, {{54, 54}}},
        {109, {{6, 0}}},
        {110, {{7, 0}}},
        {205, {{54, 48}}},
        {206, {{0, 6}}},
        {302, {{48, 54}}},
        {303, {{17, 0}}},
        {378, {{0, 17}}},
        {453, {{28, 0}}},
        {506, {{0, 28}}},
        {558, {{26, 54}}},
    };
    for (const auto& sample : samples)
        EXPECT_EQ(PairsOf(m_Table, sample.first), sample.second) << "sinogram " << sample.first;
    EXPECT_EQ(m_Table.GetNbRingPairsBySinoIndex(5), 6);

    uint32_t rings1[6], rings2[6];
    m_Table.GetRingPairsBySinoIndex(7, rings1, rings2);
    // Sinogram 7 is plane 7, so the two rings add up to 7 from (1, 6) to (6, 1). This checks the
    // call that copies a whole list against the single-pair lookup used elsewhere.
    for (int k = 0; k < 6; k++)
    {
        EXPECT_EQ(rings1[k], static_cast<uint32_t>(1 + k));
        EXPECT_EQ(rings2[k], static_cast<uint32_t>(6 - k));
    }
}

TEST_F(oTableBiographBuiltIn, SinoIndexByRingPairIsTheInverse)
{
    int nbListed = 0;
    for (unsigned int ring1 = 0; ring1 < 55; ring1++)
        for (unsigned int ring2 = 0; ring2 < 55; ring2++)
        {
            // The casts come before the subtraction because the rings are unsigned: for rings 6
            // and 0 the difference has to be -6, not a huge positive number.
            const int diff = static_cast<int>(ring2) - static_cast<int>(ring1);
            const bool listed = !IsGap(ring1) && !IsGap(ring2) && diff >= -38 && diff <= 38;
            const int sinogram = m_Table.GetSinoIndexFromRingPair(ring1, ring2);
            if (!listed)
            {
                EXPECT_EQ(sinogram, -1) << ring1 << "," << ring2;
                continue;
            }
            nbListed++;
            ASSERT_GE(sinogram, 0) << ring1 << "," << ring2;
            const PairList pairs = PairsOf(m_Table, sinogram);
            int found = 0;
            for (const auto& pair : pairs)
                found += (pair.first == ring1 && pair.second == ring2) ? 1 : 0;
            // Found exactly once means that the sinogram really lists the pair and doesn't repeat
            // it.
            EXPECT_EQ(found, 1) << ring1 << "," << ring2;
        }
    // The table lists 2444 pairs in total and 2444 distinct ones are found here, so no pair
    // belongs to two sinograms. The other 581 of the 3025 combinations hold a gap ring or differ
    // by more than 38.
    EXPECT_EQ(nbListed, 2444);
}

TEST_F(oTableBiographBuiltIn, SpanTableFileReadsBackTheBuiltInTable)
{
    testsupport::TempDir dir;
    for (bool finalLabel : {true, false})
    {
        // The two files differ in how the last sinogram ends, by a label or by the end of the
        // file; both have to give the same table.
        const std::string path = dir.File(finalLabel ? "labelled.txt" : "unlabelled.txt");
        testsupport::WriteFile(path, SpanTableText(m_Table, finalLabel));
        oTableBiograph table(&m_Scanner, 0);
        ASSERT_EQ(table.ReadSpanTable(path), 0) << path;
        EXPECT_EQ(table.m_TableFile, path);
        ExpectSameSpanTable(table, m_Table);
    }

    // A pair token with a colon is a separator; what follows a pair's second
    // number is not read; data after the last sinogram are never read.
    std::string text = SpanTableText(m_Table, true);
    // Taken as a pair, "<7,7>:" would leave sinograms 0 and 1 unseparated. The comparison at the
    // end shows that the colon decides.
    text.replace(text.find("Sino_0:"), 7, "<7,7>:");
    text.replace(text.find("<0,1>"), 5, "<0,1)x");
    text += "<not-a-pair\n";
    const std::string path = dir.File("variants.txt");
    testsupport::WriteFile(path, text);
    oTableBiograph table(&m_Scanner, 0);
    ASSERT_EQ(table.ReadSpanTable(path), 0);
    ExpectSameSpanTable(table, m_Table);
}

TEST_F(oTableBiographBuiltIn, SpanTableFileKeepsTheLaterSinogramOfAPair)
{
    std::string text = SpanTableText(m_Table, true);
    // Sinogram 2 lists (0, 2), (1, 1), (2, 0): give it (0, 0) as well.
    const size_t sino2 = text.find("Sino_1:") + 8;
    text.insert(sino2, "<0,0> ");
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("table.txt"), text);
    oTableBiograph table(&m_Scanner, 0);
    ASSERT_EQ(table.ReadSpanTable(dir.File("table.txt")), 0);
    // The inverse table holds one sinogram per pair, so the later entry overwrites the earlier
    // one. The lists themselves are not corrected: sinogram 0 keeps its pair and sinogram 2 grows
    // from 3 to 4.
    EXPECT_EQ(table.GetSinoIndexFromRingPair(0, 0), 2);
    EXPECT_EQ(table.GetNbRingPairsBySinoIndex(0), 1);
    EXPECT_EQ(table.GetNbRingPairsBySinoIndex(2), 4);
}

TEST_F(oTableBiographBuiltIn, SpanTableFileErrors)
{
    testsupport::TempDir dir;
    const std::string full = SpanTableText(m_Table, true);
    // Works on a copy of the full text and changes the first occurrence only, so each case has a
    // single error in an otherwise valid table. The searched text has to be present, since
    // replace() throws when given npos.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = full;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Sinogram 558's pairs removed from a file without final label.
    std::string without558 = SpanTableText(m_Table, false);
    // Eight characters are the pair and the tab after it. The text then ends just after the label
    // that closes sinogram 557, which leaves 558 sinograms.
    without558.erase(without558.find("<26,54>"), 8);

    const std::string path = dir.File("table.txt");
    const std::string origin = "***** oTableBiograph::ReadSpanTable() -> ";
    // The cases fall into pairs that can't be decoded, pairs that are well formed but not allowed,
    // and lists that are too long, empty or missing. 4294967297 is 2^32 + 1 and would become ring
    // 1 if cut to 32 bits, so the range has to be checked on the wide value. Replacing "Sino_5:"
    // adds a seventh pair to a sinogram that already has six.
    const struct
    {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"semicolon", replaced("<0,1>", "<0;1>"), origin + "Error decoding a ring pair \"<0;1>\" !"},
        {"one number", replaced("<0,1>", "<0>"), origin + "Error decoding a ring pair \"<0>\" !"},
        {"no first number", replaced("<0,1>", "<,1>"), origin + "Error decoding a ring pair \"<,1>\" !"},
        {"not at the start", replaced("<0,1>", "x<0,1>"), origin + "Error decoding a ring pair \"x<0,1>\" !"},
        {"ring 55", replaced("<0,1>", "<55,1>"), origin + "Error decoding a ring pair \"<55,1>\" !"},
        {"negative ring", replaced("<0,1>", "<0,-1>"), origin + "Error decoding a ring pair \"<0,-1>\" !"},
        {"overflowing ring", replaced("<0,1>", "<0,99999999999999999999999>"),
         origin + "Error decoding a ring pair \"<0,99999999999999999999999>\" !"},
        {"overflowing to a small value", replaced("<0,1>", "<4294967297,1>"),
         origin + "Error decoding a ring pair \"<4294967297,1>\" !"},
        {"gap ring", replaced("<0,1>", "<13,0>"), origin + "Ring pair \"<13,0>\" of sinogram 1 holds a gap ring !"},
        {"seven pairs", replaced("Sino_5:", "<9,9>"),
         origin + "Sinogram 5 of input table file '" + path + "' holds more than 6 ring pairs !"},
        {"empty sinogram", replaced("<0,0>", "Empty:"),
         origin + "Sinogram 0 of input table file '" + path + "' holds no ring pair !"},
        {"ends early", "Label <0,0> Sino_0: <0,1> <1,0>",
         origin + "Input table file '" + path + "' holds only 2 of the 559 sinograms !"},
        {"ends on a label", "Label <0,0> Sino_0:",
         origin + "Input table file '" + path + "' holds only 1 of the 559 sinograms !"},
        {"empty file", "", origin + "Input table file '" + path + "' holds only 0 of the 559 sinograms !"},
        {"last sinogram empty", without558,
         origin + "Input table file '" + path + "' holds only 558 of the 559 sinograms !"},
    };
    for (const auto& entry : cases)
    {
        testsupport::WriteFile(path, entry.text);
        // A new table for each case keeps what a failed read left behind out of the next one. The
        // path is reused because the expected messages already contain it.
        oTableBiograph table(&m_Scanner, 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(table.ReadSpanTable(path), 1) << entry.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), entry.message + "\n") << entry.name;
    }

    const std::string missing = dir.File("missing.txt");
    oTableBiograph table(&m_Scanner, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(table.ReadSpanTable(missing), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              origin + "Input table file '" + missing + "' is missing or corrupted !\n");
}

TEST_F(oTableBiographBuiltIn, RingTablesAreInverse)
{
    const struct
    {
        int element, view, crystal1, crystal2;
    } examples[] = {{0, 0, 588, 420}, {1, 0, 588, 419}, {0, 84, 0, 504}, {335, 335, 418, 587}};
    // Moving on by one view turns both crystals by one position, modulo 672: element 0 goes from
    // (588, 420) at view 0 to (588 + 84 - 672, 420 + 84) = (0, 504) at view 84.
    for (const auto& entry : examples)
    {
        int crystal1, crystal2;
        m_Table.GetCrystalIDsFromElemView(entry.element, entry.view, crystal1, crystal2);
        EXPECT_EQ(crystal1, entry.crystal1) << entry.element << "," << entry.view;
        EXPECT_EQ(crystal2, entry.crystal2) << entry.element << "," << entry.view;
    }

    int nbFilled = 0;
    for (int crystal1 = 0; crystal1 < 672; crystal1++)
        for (int crystal2 = 0; crystal2 < 672; crystal2++)
        {
            int element, view;
            m_Table.GetElemViewFromCrystalIDs(element, view, crystal1, crystal2);
            // Element and view have to be negative together, so testing either one is enough to
            // know that a pair has no bin.
            EXPECT_EQ(element < 0, view < 0);
            nbFilled += element >= 0 ? 1 : 0;
        }
    // There are 336 x 336 = 112896 bins, each stored under both orders of its crystals. Reaching
    // the full double count means that no bin overwrote the entry of another.
    EXPECT_EQ(nbFilled, 2 * 112896);

    for (int element = 0; element < 336; element++)
        for (int view = 0; view < 336; view++)
        {
            int crystal1, crystal2, formula1, formula2;
            m_Table.GetCrystalIDsFromElemView(element, view, crystal1, crystal2);
            m_Table.ElemView2CrystalIDs(element, view, formula1, formula2);
            ASSERT_EQ(formula1, crystal1);
            ASSERT_EQ(formula2, crystal2);
            ASSERT_GE(crystal1, 0);
            ASSERT_LT(crystal2, 672);
            // The % operator keeps the sign of its left operand, hence the addition and second %.
            // For (588, 420) the difference is -168, which becomes 504 and matches element 0;
            // element 335 gives 169.
            ASSERT_EQ(((crystal2 - crystal1) % 672 + 672) % 672, 504 - element);
            // The lookup has to give the same bin whichever crystal comes first.
            for (const auto& order : {std::make_pair(crystal1, crystal2), std::make_pair(crystal2, crystal1)})
            {
                int foundElement, foundView;
                m_Table.GetElemViewFromCrystalIDs(foundElement, foundView, order.first, order.second);
                ASSERT_EQ(foundElement, element);
                ASSERT_EQ(foundView, view);
            }
        }

    // Element 0 has the widest difference, 504, which is 168 in the other order. A difference of
    // 505, or 167 the other way round, is therefore the first one outside the sinogram, and 100
    // lies well beyond it.
    for (const auto& pair : {std::make_pair(0, 505), std::make_pair(505, 0), std::make_pair(0, 167),
                             std::make_pair(0, 100)})
    {
        int element, view;
        m_Table.GetElemViewFromCrystalIDs(element, view, pair.first, pair.second);
        EXPECT_EQ(element, -1) << pair.first << "," << pair.second;
        EXPECT_EQ(view, -1) << pair.first << "," << pair.second;
    }
}

TEST_F(oTableBiographBuiltIn, LORsOfSinogramBins)
{
    // An ID is the ring times 624 plus the crystal, both counted without gaps. Crystal 616 has 44
    // gaps before it and becomes 572; on ring 5 that gives 5 x 624 + 572 = 3692. The IDs come in
    // ring-pair order, so for sinogram 5 the first list rises by 624 while the second falls by
    // 624.
    const struct
    {
        int sinogram, view, element;
        std::vector<uint32_t> ids1, ids2;
    } cases[] = {
        // Crystals (0, 504); ring pair (0, 0).
        {0, 84, 0, {0}, {468}},
        // Crystals (120, 616): positions 112 and 572 without gaps.
        {5, 200, 8, {112, 736, 1360, 1984, 2608, 3232}, {3692, 3068, 2444, 1820, 1196, 572}},
        // Crystals (121, 614): positions 113 and 571.
        {5, 200, 11, {113, 737, 1361, 1985, 2609, 3233}, {3691, 3067, 2443, 1819, 1195, 571}},
        // Crystal 615 is the gap after head 43.
        {5, 200, 10, {}, {}},
        // Ring 54 is ring 51 without gaps: the last ring.
        {108, 84, 0, {51 * 624}, {51 * 624 + 468}},
        // Ring pair (6, 0) of sinogram 109.
        {109, 84, 0, {6 * 624}, {468}},
        // Crystal 13 is the first gap.
        {0, 97, 0, {}, {}},
    };
    for (const auto& entry : cases)
    {
        // 99999 lies above the highest crystal ID, 32447, so an entry that still holds it was not
        // written.
        uint32_t ids1[6] = {99999, 99999, 99999, 99999, 99999, 99999};
        uint32_t ids2[6] = {99999, 99999, 99999, 99999, 99999, 99999};
        const int count = m_Table.GetLORsFromSinoBin(entry.sinogram, entry.view, entry.element, ids1, ids2);
        EXPECT_EQ(std::vector<uint32_t>(ids1, ids1 + count), entry.ids1) << entry.sinogram << " " << entry.view;
        EXPECT_EQ(std::vector<uint32_t>(ids2, ids2 + count), entry.ids2) << entry.sinogram << " " << entry.view;
        // A bin on a gap crystal returns 0 and has to leave the caller's arrays untouched.
        if (count == 0)
        {
            EXPECT_EQ(ids1[0], 99999u);
        }
    }

    uint32_t ring1, ring2;
    m_Table.GetRingPairBySinoIndex(109, 0, ring1, ring2);
    // Ring 6 belongs to the first list and ring 0 to the second, which is why the case above
    // expects 6 x 624 on one side and 468 on the other.
    EXPECT_EQ(ring1, 6u);
    EXPECT_EQ(ring2, 0u);
}

// Every bin of the full set of sinograms: the LOR counts, the range of the
// crystal IDs, and that no two LORs of all bins join the same two crystals.
TEST_F(oTableBiographBuiltIn, WholeTable)
{
    // 52 rings times 624 crystals, gaps left out in both directions.
    const uint64_t nbCrystals = 32448;
    // One bit per unordered crystal pair {low, high}, low <= high.
    std::vector<uint64_t> seen((nbCrystals * (nbCrystals + 1) / 2 + 63) / 64, 0);
    uint64_t* const bits = seen.data();
    int64_t nbBinsWithLORs = 0, nbLORs = 0, nbBadCounts = 0, nbBadIDs = 0, nbRepeats = 0;
    const oTableBiograph& table = m_Table;

#pragma omp parallel reduction(+ : nbBinsWithLORs, nbLORs, nbBadCounts, nbBadIDs, nbRepeats)
    {
        // Declared inside the parallel region, so each thread has its own arrays. The totals are
        // summed by the reduction, and the expectations wait until the region has ended.
        uint32_t ids1[6], ids2[6];
#pragma omp for schedule(dynamic, 4)
        // Sinograms hold from 1 to 6 ring pairs, so their cost differs; handing them out four at a
        // time evens out the load.
        for (int sinogram = 0; sinogram < 559; sinogram++)
        {
            const int nbPairs = table.GetNbRingPairsBySinoIndex(sinogram);
            for (int view = 0; view < 336; view++)
                for (int element = 0; element < 336; element++)
                {
                    int crystal1, crystal2;
                    table.GetCrystalIDsFromElemView(element, view, crystal1, crystal2);
                    const bool gap = IsGap(crystal1) || IsGap(crystal2);
                    const int count = table.GetLORsFromSinoBin(sinogram, view, element, ids1, ids2);
                    // A bin has either the LORs of all its ring pairs or, when one of its crystals
                    // is a gap, none. A partial list counts as an error.
                    nbBadCounts += (count != (gap ? 0 : nbPairs)) ? 1 : 0;
                    if (count == 0)
                        continue;
                    nbBinsWithLORs++;
                    nbLORs += count;
                    for (int k = 0; k < count; k++)
                    {
                        // The check has to come before the bit index is computed, as an ID out of
                        // range would address memory outside the bit array.
                        if (ids1[k] >= nbCrystals || ids2[k] >= nbCrystals)
                        {
                            nbBadIDs++;
                            continue;
                        }
                        const uint64_t low = ids1[k] < ids2[k] ? ids1[k] : ids2[k];
                        const uint64_t high = ids1[k] < ids2[k] ? ids2[k] : ids1[k];
                        // Numbers the unordered pairs without holes: {0,0} is 0, {0,1} is 1, {1,1}
                        // is 2, {0,2} is 3. Sorting the two IDs first makes a LOR and its reverse
                        // land on the same bit.
                        const uint64_t index = high * (high + 1) / 2 + low;
                        const uint64_t mask = uint64_t(1) << (index % 64);
                        // The old word is read and the bit set in one atomic step. Done
                        // separately, two threads working on the same word could lose a bit, or
                        // both find it clear, and a repeated LOR would go unnoticed.
                        uint64_t before;
#pragma omp atomic capture
                        {
                            before = bits[index / 64];
                            bits[index / 64] |= mask;
                        }
                        nbRepeats += (before & mask) ? 1 : 0;
                    }
                }
        }
    }
    // Of the 336 x 336 bins in a sinogram, 312 x 312 = 97344 touch no gap. Times 559 sinograms
    // that gives 54415296 bins, and times 2444 ring pairs 237908736 LORs.
    EXPECT_EQ(nbBinsWithLORs, 54415296);
    EXPECT_EQ(nbLORs, 237908736);
    EXPECT_EQ(nbBadCounts, 0);
    EXPECT_EQ(nbBadIDs, 0);
    EXPECT_EQ(nbRepeats, 0);
}
