#include "oListModeEvent.h"

#include "ListModeTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

using listmodetest::F32;
using listmodetest::U16;
using listmodetest::U32;
using testsupport::TempDir;
using testsupport::WithoutCarriageReturns;

namespace
{
const uint32_t kMinusOneBits = 0xBF800000u;

// An event of `nbLORs` LORs whose every field differs from the others, so
// that a field written at the wrong offset shows.
void Fill(oListModeEvent& event, int nbLORs)
{
    event.m_Counts = -2;
    event.m_Time = 0x01020304u;
    event.m_ScatterRate = 1.25f;
    event.m_RandomRate = 2.5f;
    event.m_NormalizationFactor = 0.375f;
    event.m_NbLORs = static_cast<uint16_t>(nbLORs);
    for (int line = 0; line < nbLORs; line++)
        event.AddLOR(static_cast<unsigned short>(line), 1000u + line, 2000u + line, 1.5f + line);
}

// What WriteEvent puts into a fresh file: the status, the bytes and the
// error text.
struct Written
{
    int status;
    std::string bytes;
    std::string err;
};

Written Write(const TempDir& dir, const oListModeEvent& event, bool equalNbLORs, unsigned short maxNbLORs)
{
    const std::string path = dir.File("event.qlm");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    testing::internal::CaptureStderr();
    const int status = event.WriteEvent(file, equalNbLORs, maxNbLORs);
    const std::string err = testing::internal::GetCapturedStderr();
    std::fclose(file);
    return Written{status, testsupport::ReadFile(path), WithoutCarriageReturns(err)};
}

std::string Described(const oListModeEvent& event, bool sinogramInput, bool withLORs)
{
    testing::internal::CaptureStdout();
    event.Describe(sinogramInput, withLORs);
    return WithoutCarriageReturns(testing::internal::GetCapturedStdout());
}
} // namespace

TEST(oListModeEvent, ConstructorsGiveTheirCapacity)
{
    const oListModeEvent empty(6);
    EXPECT_EQ(empty.GetCapacity(), 6);
    EXPECT_EQ(empty.m_NbLORs, 0) << "the first constructor holds room, not LORs";
    EXPECT_EQ(empty.m_Counts, 0);
    EXPECT_EQ(empty.m_Time, 0u);
    EXPECT_EQ(empty.m_ScatterRate, 0.0f);
    EXPECT_EQ(empty.m_RandomRate, 0.0f);
    EXPECT_EQ(empty.m_NormalizationFactor, 0.0f);

    const oListModeEvent full(-3, 4000000000u, 1.5f, 2.5f, 0.75f, 3);
    EXPECT_EQ(full.GetCapacity(), 3);
    EXPECT_EQ(full.m_NbLORs, 3);
    EXPECT_EQ(full.m_Counts, -3);
    EXPECT_EQ(full.m_Time, 4000000000u);
    EXPECT_EQ(full.m_ScatterRate, 1.5f);
    EXPECT_EQ(full.m_RandomRate, 2.5f);
    EXPECT_EQ(full.m_NormalizationFactor, 0.75f);

    // No LOR: no array, and nothing can be stored.
    oListModeEvent none(1, 2, 0.0f, 0.0f, 0.0f, 0);
    EXPECT_EQ(none.GetCapacity(), 0);
    none.AddLOR(0, 1, 2, 3.0f);
    EXPECT_EQ(none.mp_CrystalID1, nullptr);
    EXPECT_EQ(none.mp_ACF, nullptr);
}

// An index at or beyond the capacity stores nothing (the sanitizer build sees
// any write past the arrays) and leaves the stored LORs as they were.
TEST(oListModeEvent, AddLORStaysWithinTheCapacity)
{
    oListModeEvent event(2);
    event.AddLOR(0, 10, 20, 1.0f);
    event.AddLOR(1, 11, 21, 2.0f);
    event.AddLOR(2, 99, 99, 9.0f);
    event.AddLOR(65535, 99, 99, 9.0f);
    EXPECT_EQ(event.m_NbLORs, 0) << "AddLOR does not count";
    EXPECT_EQ(event.mp_CrystalID1[0], 10u);
    EXPECT_EQ(event.mp_CrystalID2[1], 21u);
    EXPECT_EQ(event.mp_ACF[1], 2.0f);
}

TEST(oListModeEvent, ChangeNbLORsKeepsTheLowerEntries)
{
    oListModeEvent event(1, 2, 0.0f, 0.0f, 0.0f, 3);
    for (unsigned short line = 0; line < 3; line++) event.AddLOR(line, 10u + line, 20u + line, 1.0f + line);

    event.ChangeNbLORs(5);
    EXPECT_EQ(event.m_NbLORs, 5);
    EXPECT_EQ(event.GetCapacity(), 5);
    event.AddLOR(4, 14, 24, 5.0f);
    for (unsigned short line = 0; line < 3; line++)
    {
        EXPECT_EQ(event.mp_CrystalID1[line], 10u + line);
        EXPECT_EQ(event.mp_CrystalID2[line], 20u + line);
        EXPECT_EQ(event.mp_ACF[line], 1.0f + line);
    }
    EXPECT_EQ(event.mp_CrystalID1[4], 14u);

    event.ChangeNbLORs(2);
    EXPECT_EQ(event.m_NbLORs, 2);
    EXPECT_EQ(event.GetCapacity(), 2);
    EXPECT_EQ(event.mp_CrystalID1[1], 11u);
    EXPECT_EQ(event.mp_ACF[1], 2.0f);
    event.AddLOR(2, 99, 99, 9.0f);

    event.ChangeNbLORs(0);
    EXPECT_EQ(event.GetCapacity(), 0);
    EXPECT_EQ(event.mp_CrystalID2, nullptr);
}

// Every record decoded at its byte offsets: the six fields, the LOR entries
// and, in a file of equal LOR counts only, the padding up to the maximum.
TEST(oListModeEvent, RecordLayout)
{
    struct Case
    {
        int nbLORs;
        bool equalNbLORs;
        unsigned short maxNbLORs;
        size_t bytes;
    };
    const Case cases[] = {
        {2, true, 6, 92},  // 20 + 12 x 6: four padding entries
        {2, false, 6, 44}, // 20 + 12 x 2
        {6, true, 6, 92},  // full: no padding
        {0, false, 6, 20}, // fields alone
        {0, true, 2, 44},  // padding alone
        {7, false, 6, 104} // a record of variable size holds any count
    };
    TempDir dir;
    for (const Case& test : cases)
    {
        SCOPED_TRACE(std::to_string(test.nbLORs) + " LORs, " + (test.equalNbLORs ? "equal" : "variable") + ", max " +
                     std::to_string(test.maxNbLORs));
        oListModeEvent event(static_cast<unsigned short>(test.nbLORs));
        Fill(event, test.nbLORs);
        const Written written = Write(dir, event, test.equalNbLORs, test.maxNbLORs);
        EXPECT_EQ(written.status, 0);
        EXPECT_EQ(written.err, "");
        const std::string& data = written.bytes;
        ASSERT_EQ(data.size(), test.bytes);
        EXPECT_EQ(static_cast<int16_t>(U16(data, 0)), -2);
        EXPECT_EQ(U32(data, 2), 0x01020304u);
        EXPECT_EQ(F32(data, 6), 1.25f);
        EXPECT_EQ(F32(data, 10), 2.5f);
        EXPECT_EQ(F32(data, 14), 0.375f);
        EXPECT_EQ(U16(data, 18), test.nbLORs);
        const size_t nbEntries = (data.size() - 20) / 12;
        for (size_t entry = 0; entry < nbEntries; entry++)
        {
            const size_t at = 20 + 12 * entry;
            const bool lor = entry < static_cast<size_t>(test.nbLORs);
            EXPECT_EQ(U32(data, at), lor ? 1000u + entry : 0u) << "entry " << entry;
            EXPECT_EQ(U32(data, at + 4), lor ? 2000u + entry : 0u) << "entry " << entry;
            EXPECT_EQ(U32(data, at + 8), lor ? testsupport::FloatBits(1.5f + entry) : kMinusOneBits)
                << "entry " << entry;
        }
    }
}

// An event that its record cannot take is refused before its first byte, so
// that a file of fixed-size records keeps its size.
TEST(oListModeEvent, EventsThatDoNotFitTheRecordAreNotWritten)
{
    TempDir dir;
    oListModeEvent tooMany(3);
    Fill(tooMany, 3);
    Written written = Write(dir, tooMany, true, 2);
    EXPECT_EQ(written.status, 1);
    EXPECT_EQ(written.err, "***** oListModeEvent::WriteEvent() -> The event has more LORs (3) than the maximum "
                           "number of LORs per event of the file (2) !\n");
    EXPECT_EQ(written.bytes, "");

    // More LORs claimed than held: the record would take what lies past the
    // arrays.
    oListModeEvent claims(2);
    Fill(claims, 2);
    claims.m_NbLORs = 4;
    for (bool equalNbLORs : {true, false})
    {
        written = Write(dir, claims, equalNbLORs, 6);
        EXPECT_EQ(written.status, 1);
        EXPECT_EQ(written.err, "***** oListModeEvent::WriteEvent() -> The event claims 4 LORs but holds only 2 !\n");
        EXPECT_EQ(written.bytes, "");
    }
}

// A file that takes no byte: the message counts items (fields, IDs and
// factors), the expected number including the padding.
TEST(oListModeEvent, ShortWriteIsReportedInItems)
{
    TempDir dir;
    const std::string path = dir.File("readonly.qlm");
    testsupport::WriteFile(path, "");
    oListModeEvent event(2);
    Fill(event, 2);
    struct Case
    {
        bool equalNbLORs;
        const char* message;
    };
    const Case cases[] = {
        {true, "***** oListModeEvent::WriteEvent() -> Failed to write all data (24) for given event (0 written) !\n"},
        {false, "***** oListModeEvent::WriteEvent() -> Failed to write all data (12) for given event (0 written) !\n"}};
    for (const Case& test : cases)
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        testing::internal::CaptureStderr();
        EXPECT_EQ(event.WriteEvent(file, test.equalNbLORs, 6), 1);
        EXPECT_EQ(WithoutCarriageReturns(testing::internal::GetCapturedStderr()), test.message);
        std::fclose(file);
    }
}

TEST(oListModeEvent, DescribeSinogramEvent)
{
    oListModeEvent event(5, 1200, 0.5f, 0.25f, 1.5f, 2);
    event.AddLOR(0, 10, 20, 1.0f);
    event.AddLOR(1, 11, 21, 2.0f);
    const std::string fields = "Time (msec): 1200\n"
                               "Counts: 5 | Number of contributing LORs: 2\n"
                               "Scatter rate (count/s): 0.5 | Random rate (count/s): 0.25\n"
                               "Normalization factor: 1.5\n";
    EXPECT_EQ(Described(event, true, false), fields + "Mean ACF: 1.5\n");
    EXPECT_EQ(Described(event, true, true), fields +
                                                "  --> LOR 1 | ACF: 1 | crystal ID1: 10 | crystal ID2: 20\n"
                                                "  --> LOR 2 | ACF: 2 | crystal ID1: 11 | crystal ID2: 21\n"
                                                "Mean ACF: 1.5\n");
}

TEST(oListModeEvent, DescribeListModeEventType)
{
    struct Case
    {
        short counts;
        const char* line;
    };
    const Case cases[] = {{1, "Type: prompt | Number of contributing LORs: 1"},
                          {-1, "Type: prompt | Number of contributing LORs: 1"},
                          {3, "Type: prompt | Number of contributing LORs: 1"},
                          {0, "Type: delayed | Number of contributing LORs: 1"}};
    for (const Case& test : cases)
    {
        oListModeEvent event(test.counts, 7, 0.0f, 0.0f, 1.0f, 1);
        event.AddLOR(0, 1, 2, 1.0f);
        EXPECT_EQ(testsupport::SplitLines(Described(event, false, false)).at(1), test.line) << test.counts;
    }
}

TEST(oListModeEvent, DescribeFollowsTheConsoleFormat)
{
    // Without LOR the mean is 0 / 0, not a number.
    const oListModeEvent none(0, 0, 0.0f, 0.0f, 0.0f, 0);
    const std::string last = testsupport::SplitLines(Described(none, true, true)).back();
    EXPECT_TRUE(last == "Mean ACF: nan" || last == "Mean ACF: -nan") << last;

    // The digits are the console's: 10 once a file description has set them.
    oListModeEvent third(1, 0, 0.0f, 0.0f, 0.0f, 1);
    third.AddLOR(0, 1, 2, 1.0f / 3.0f);
    const std::streamsize previous = std::cout.precision(10);
    const std::string text = Described(third, true, true);
    std::cout.precision(previous);
    EXPECT_NE(text.find("  --> LOR 1 | ACF: 0.3333333433 |"), std::string::npos) << text;
    EXPECT_NE(text.find("Mean ACF: 0.3333333433\n"), std::string::npos) << text;
}
