/*
 * Checks oListModeCreation through its public members, without reading any list-mode data: the
 * state after construction, the report printed by the destructor, the conversion table with its
 * rows per event, and the crystal map. The report tests build a quiet object, set its counters by
 * hand, raise m_Verbose and capture stdout around the delete. That is why these objects are
 * created with new: the moment of destruction is part of the test. The counter arrays given to an
 * object belong to it from then on.
 */
#include "oListModeCreation.h"

#include "oScanner.h"
#include "oTableBiograph.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
bool StartsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// The size check must come first. For a text shorter than the ending, the unsigned subtraction
// would wrap to a huge position and compare would throw. StartsWith needs no such check, because
// compare shortens the range by itself and then finds the two unequal.
bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Builds one counter per replicate and hands ownership to the object that receives it. The number
// of values has to agree with the m_NbReplicates of that object, which is 1 after construction.
int64_t* Counters(const std::vector<int64_t>& values)
{
    // The destructor releases the per-replicate counters with free.
    int64_t* counters = static_cast<int64_t*>(std::malloc(values.size() * sizeof(int64_t)));
    for (size_t replicate = 0; replicate < values.size(); replicate++) counters[replicate] = values[replicate];
    return counters;
}

TEST(oListModeCreation, ConstructionStartsFromTheDocumentedState)
{
    testing::internal::CaptureStdout();
    oListModeCreation* object = new oListModeCreation("biograph", 42, 3, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(object->mp_Table, nullptr);
    ASSERT_NE(object->mp_Scanner, nullptr);
    EXPECT_FALSE(object->m_ScatterLoaded || object->m_RandomsLoaded || object->m_NormalizationLoaded ||
                 object->m_AttenuationLoaded || object->m_AcquisitionStarted || object->m_SiddonVariant);
    // The value -1 marks the sinogram geometry as not yet known, while the frame count already
    // starts at 1 with no start time or duration attached.
    EXPECT_EQ(object->m_Span, -1);
    EXPECT_EQ(object->m_NbSinos, -1);
    EXPECT_EQ(object->m_NbViews, -1);
    EXPECT_EQ(object->m_NbElements, -1);
    EXPECT_EQ(object->m_MaxRingDiff, -1);
    EXPECT_EQ(object->m_NbFrames, 1);
    EXPECT_EQ(object->m_NbNormalizationFrames, 0);
    EXPECT_EQ(object->mp_FrameStartTime, nullptr);
    EXPECT_EQ(object->mp_FrameDuration, nullptr);
    EXPECT_EQ(object->mp_Scatter, nullptr);
    EXPECT_EQ(object->mp_Randoms, nullptr);
    EXPECT_EQ(object->mp_Normalization, nullptr);
    EXPECT_EQ(object->mp_CountLor, nullptr);
    EXPECT_EQ(object->m_ECF, 1.0);
    EXPECT_EQ(object->m_Isotope, "INF");
    EXPECT_EQ(object->m_Seed, 42);
    EXPECT_EQ(object->m_NbThreads, 3);
    EXPECT_EQ(object->m_Verbose, 0);
    EXPECT_EQ(object->m_CurrentTime, 0u);
    EXPECT_EQ(object->m_CurrentFrame, 0);
    EXPECT_EQ(object->m_DoseFraction, 1.0);
    // The rates divide by the replicates before any processing run sets them.
    EXPECT_EQ(object->m_NbReplicates, 1);
    for (int64_t counter : object->m_WordCounters) EXPECT_EQ(counter, 0);
    EXPECT_EQ(object->mp_NbPrompts, nullptr);
    EXPECT_EQ(object->mp_NbDelays, nullptr);
    EXPECT_EQ(object->m_TotalScatter, 0.0f);
    EXPECT_EQ(object->m_TotalRandoms, 0.0f);
    // The Biograph's words are 32 bits wide.
    EXPECT_EQ(object->mp_Scanner->m_ListModeWordBits, 32);
    EXPECT_NE(object->mp_Word, nullptr);
    // The buffers have their full size of 5000000 events from construction on, and
    // m_BufferNbEvents tells how many are in use. The LOR rows behind the crystal ID and ACF
    // pointers are checked only after InitConversionTable.
    EXPECT_EQ(object->m_BufferCapacity, 5000000);
    EXPECT_EQ(object->m_BufferNbEvents, 0);
    EXPECT_NE(object->mp_BufferReplicate, nullptr);
    EXPECT_NE(object->mp_BufferIsPrompt, nullptr);
    EXPECT_NE(object->mp_BufferTime, nullptr);
    EXPECT_NE(object->mp_BufferScatterRate, nullptr);
    EXPECT_NE(object->mp_BufferRandomRate, nullptr);
    EXPECT_NE(object->mp_BufferNormFactor, nullptr);
    EXPECT_NE(object->mp_BufferNbLORs, nullptr);
    EXPECT_NE(object->mp_BufferCrystalID1, nullptr);
    EXPECT_NE(object->mp_BufferCrystalID2, nullptr);
    EXPECT_NE(object->mp_BufferACF, nullptr);
    delete object;
}

TEST(oListModeCreation, NegativeVerbosityTracesTheConstructionButNoReport)
{
    testing::internal::CaptureStdout();
    oListModeCreation* object = new oListModeCreation("biograph", 1, 1, -1);
    const std::string constructed = testsupport::WithoutCarriageReturns(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(StartsWith(constructed, "oListModeCreation::Constructor() -> Construct\n")) << constructed;
    // Counters that a report would print, had it been asked for.
    object->m_WordCounters[0] = 10;
    // Real counters are set so that the silence checked below comes from the negative verbosity
    // and not from a lack of data to report.
    object->mp_NbPrompts = Counters({7});
    object->mp_NbDelays = Counters({3});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    delete object;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // A seed below 0 asks for one from the clock: the seed used is recorded,
    // and it is one that -S can take back.
    testing::internal::CaptureStdout();
    object = new oListModeCreation("biograph", -1, 1, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_GE(object->m_Seed, 0);
    delete object;
}

// Scatters and randoms are subtracted from the prompts to get the trues. With two replicates, 240
// kept of 1000 events is 24 %, times 2 gives 48 %, and the prompts give 200 / 240 x 2 = 166.667 %,
// so a share may exceed 100 %. The trues ratio is not scaled: (200 - 10 - 30) / 200 = 80 %.
TEST(oListModeCreation, RunReportOfTheDestructor)
{
    struct Case
    {
        std::string name;
        // Must equal the length of both prompts and delays, since the totals are summed over that
        // many replicates.
        uint16_t nbReplicates;
        std::vector<int64_t> prompts, delays;
        // In the order of the report lines: events, time markers, block singles, gantry, patient,
        // control.
        int64_t words[6];
        float totalScatter, totalRandoms;
        std::vector<std::string> report;
    };
    const Case cases[] = {
        // 750 + 250 kept of 2000 events; (750 - 50 - 100.5) x 100 / 750 trues.
        {"one replicate",
         1,
         {750},
         {250},
         {2000, 30, 4, 5, 6, 7},
         100.5f,
         50.0f,
         {"oListModeCreation::Destructor() -> Destroy", "  --> Word counters", "      Events: 2000",
          "      Time markers: 30", "      Block singles: 4", "      Gantry: 5", "      Patient: 6", "      Control: 7",
          "  --> Kept events: 1000 (50 %)", "      Prompts: 750 (75 %)", "      Delays: 250 (25 %)",
          "      Scatters: 100.5", "      Randoms: 50", "      Trues / Prompts: 79.9333"}},
        // Counts past six digits print in the stream's default format, word
        // counters as integers; 1234567800 / 14000000 = 88.18341...
        {"large counts",
         1,
         {12345678},
         {1654322},
         {40000000, 9876543210LL, 0, 0, 0, 1},
         2345678.25f,
         1000000.0f,
         {"oListModeCreation::Destructor() -> Destroy", "  --> Word counters", "      Events: 40000000",
          "      Time markers: 9876543210", "      Block singles: 0", "      Gantry: 0", "      Patient: 0",
          "      Control: 1", "  --> Kept events: 1.4e+07 (35 %)", "      Prompts: 1.23457e+07 (88.1834 %)",
          "      Delays: 1.65432e+06 (11.8166 %)", "      Scatters: 2.34568e+06", "      Randoms: 1e+06",
          "      Trues / Prompts: 72.9"}},
        // Replicates share the events: (100 + 300) / 2 prompts and
        // (20 + 60) / 2 delays, percentages scaled back by the two replicates.
        {"two replicates",
         2,
         {100, 300},
         {20, 60},
         {1000, 0, 0, 0, 0, 0},
         10.0f,
         30.0f,
         {"oListModeCreation::Destructor() -> Destroy", "  --> Word counters", "      Events: 1000",
          "      Time markers: 0", "      Block singles: 0", "      Gantry: 0", "      Patient: 0", "      Control: 0",
          "  --> Kept events: 240 (48 %)", "      Prompts: 200 (166.667 %)", "      Delays: 40 (33.3333 %)",
          "      Scatters: 10", "      Randoms: 30", "      Trues / Prompts: 80"}},
    };
    for (const Case& c : cases)
    {
        oListModeCreation* object = new oListModeCreation("biograph", 1, 1, 0);
        object->m_NbReplicates = c.nbReplicates;
        object->mp_NbPrompts = Counters(c.prompts);
        object->mp_NbDelays = Counters(c.delays);
        for (int type = 0; type < 6; type++) object->m_WordCounters[type] = c.words[type];
        object->m_TotalScatter = c.totalScatter;
        object->m_TotalRandoms = c.totalRandoms;
        // Raised only now, so that construction ran at level 0, which prints nothing, and the
        // captured text holds the destructor's output alone.
        object->m_Verbose = 1;
        testing::internal::CaptureStdout();
        delete object;
        // Comparing whole vectors also catches a line that is missing, added or out of order.
        EXPECT_EQ(testsupport::SplitLines(testing::internal::GetCapturedStdout()), c.report) << c.name;
    }
}

TEST(oListModeCreation, RunReportWithoutAnyEvent)
{
    // No event word after the acquisition start: every percentage divides 0
    // by 0, which the report prints as the platform prints a NaN.
    oListModeCreation* object = new oListModeCreation("biograph", 1, 1, 0);
    object->mp_NbPrompts = Counters({0});
    object->mp_NbDelays = Counters({0});
    object->m_WordCounters[1] = 12;
    object->m_Verbose = 3;
    testing::internal::CaptureStdout();
    delete object;
    const std::vector<std::string> report = testsupport::SplitLines(testing::internal::GetCapturedStdout());
    // Has to stop the test on failure, as the checks below index the lines up to 13. Level 3
    // prints the same 14 lines as level 1.
    ASSERT_EQ(report.size(), 14u);
    EXPECT_EQ(report[2], "      Events: 0");
    EXPECT_EQ(report[3], "      Time markers: 12");
    // How a NaN is spelled depends on the platform, so only the text around the percentage is
    // fixed.
    EXPECT_TRUE(StartsWith(report[8], "  --> Kept events: 0 (") && EndsWith(report[8], " %)")) << report[8];
    EXPECT_TRUE(StartsWith(report[9], "      Prompts: 0 (") && EndsWith(report[9], " %)")) << report[9];
    EXPECT_TRUE(StartsWith(report[10], "      Delays: 0 (") && EndsWith(report[10], " %)")) << report[10];
    EXPECT_EQ(report[11], "      Scatters: 0");
    EXPECT_EQ(report[12], "      Randoms: 0");
    EXPECT_TRUE(StartsWith(report[13], "      Trues / Prompts: ")) << report[13];
    // The ratio has to show up as the result of 0 / 0; a plain 0 would read like a measured value.
    EXPECT_NE(report[13], "      Trues / Prompts: 0");
}

TEST(oListModeCreation, ConversionTableGivesEveryBufferedEventItsOwnLORRows)
{
    oListModeCreation object("biograph", 1, 1, 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(object.InitConversionTable(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(object.mp_Table, nullptr);
    // The table works on the same scanner object as its creator, not on a second one.
    EXPECT_EQ(object.mp_Table->mp_Scanner, object.mp_Scanner);
    EXPECT_EQ(object.mp_Table->m_NbSinos, 559);
    // Span 11 folds at most 11 / 2 + 1 ring pairs into one sinogram.
    EXPECT_EQ(object.m_MaxNbLORsPerEvent, 6);

    // Called again, the table is built anew (the sanitizer build's leak check
    // tells whether the first was released) and the rows stay usable.
    ASSERT_EQ(object.InitConversionTable(), 0);
    ASSERT_NE(object.mp_Table, nullptr);
    EXPECT_EQ(object.mp_Table->m_NbSinos, 559);
    EXPECT_EQ(object.m_MaxNbLORsPerEvent, 6);

    // Every slot of every row is written with its own value, then all are
    // read back: rows that overlapped, or were shorter than six slots, would
    // lose values (or, in the sanitizer build, write out of bounds).
    const int capacity = object.m_BufferCapacity;
    const int length = object.m_MaxNbLORsPerEvent;
    for (int event = 0; event < capacity; event++)
    {
        ASSERT_NE(object.mp_BufferCrystalID1[event], nullptr) << event;
        ASSERT_NE(object.mp_BufferCrystalID2[event], nullptr) << event;
        ASSERT_NE(object.mp_BufferACF[event], nullptr) << event;
        for (int slot = 0; slot < length; slot++)
        {
            // Gives each slot its own number: with six slots per event the tags run from 0 to
            // 4999999 x 6 + 5 = 29999999, well within 32 bits. The factor 6 has to stay at least
            // as large as m_MaxNbLORsPerEvent, or tags of neighbouring events would coincide.
            const uint32_t tag = static_cast<uint32_t>(event) * 6u + static_cast<uint32_t>(slot);
            object.mp_BufferCrystalID1[event][slot] = tag;
            // The complement is at least 4294967295 - 29999999 = 4264967296, so it never equals a
            // tag of the first array. Writes that landed in the wrong ID array would therefore
            // show.
            object.mp_BufferCrystalID2[event][slot] = ~tag;
            object.mp_BufferACF[event][slot] = static_cast<float>(slot) + 0.5f;
        }
    }
    // Mismatches are added up and checked once, because an expectation for each of the 30000000
    // slots could flood the output.
    int64_t nbWrong = 0;
    for (int event = 0; event < capacity; event++)
        for (int slot = 0; slot < length; slot++)
        {
            const uint32_t tag = static_cast<uint32_t>(event) * 6u + static_cast<uint32_t>(slot);
            if (object.mp_BufferCrystalID1[event][slot] != tag || object.mp_BufferCrystalID2[event][slot] != ~tag ||
                object.mp_BufferACF[event][slot] != static_cast<float>(slot) + 0.5f)
                nbWrong++;
        }
    EXPECT_EQ(nbWrong, 0);
    // The three kinds of rows are separate storage.
    EXPECT_NE(static_cast<void*>(object.mp_BufferCrystalID1[0]), static_cast<void*>(object.mp_BufferCrystalID2[0]));
    EXPECT_NE(static_cast<void*>(object.mp_BufferCrystalID1[0]), static_cast<void*>(object.mp_BufferACF[0]));
}

TEST(oListModeCreation, CrystalMapComputedOrRead)
{
    {
        // No file: the uniform map, whose crystals all have corners.
        oListModeCreation object("biograph", 1, 1, 0);
        object.m_Verbose = 1;
        object.mp_Scanner->m_Verbose = 1;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(object.InitCrystalMap("", true), 0);
        EXPECT_EQ(testsupport::WithoutCarriageReturns(testing::internal::GetCapturedStdout()),
                  "oScanner::ComputeUniformCrystalMap() -> Start computation\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_NE(object.mp_Scanner->mp_Corner1X, nullptr);
        EXPECT_NE(object.mp_Scanner->mp_Corner2Z, nullptr);
        // The object is destroyed at the end of this block. The destructor reports at level 1, and
        // this object was never given prompt or delay counters, so both levels return to 0 first.
        object.m_Verbose = 0;
        object.mp_Scanner->m_Verbose = 0;
    }

    testsupport::TempDir dir;
    const std::string lastLine =
        "***** oListModeCreation::InitCrystalMap() -> An error occured when reading the crystal map !";
    {
        oListModeCreation object("biograph", 1, 1, 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(object.InitCrystalMap(dir.File("absent.qcm"), false), 1);
        const std::vector<std::string> errors = testsupport::SplitLines(testing::internal::GetCapturedStderr());
        // Calling back() on an empty vector is undefined, so the test must stop here if nothing
        // was printed.
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), lastLine);
    }

    // A map file: seven floats per crystal (both corners, then the
    // efficiency), crystals in ID order.
    oListModeCreation object("biograph", 1, 1, 0);
    const int nbCrystals = object.mp_Scanner->m_NbCrystals;
    // Fixes the size of the file built below: 32448 crystals x 7 values x 4 bytes = 908544 bytes.
    ASSERT_EQ(nbCrystals, 32448);
    std::string bytes;
    for (int crystal = 0; crystal < nbCrystals; crystal++)
        for (int field = 0; field < 7; field++)
        {
            // The whole part names the crystal and the eighths name the field, so a value read
            // from the wrong place is recognisable. The largest, 32447.75, is exact in a float,
            // which allows the equality checks at the end.
            const float value = static_cast<float>(crystal) + 0.125f * static_cast<float>(field);
            uint32_t bits;
            std::memcpy(&bits, &value, sizeof(bits));
            // Writes the lowest byte first whatever the byte order of the machine: 1.0f, with the
            // bits 0x3F800000, becomes 00 00 80 3F.
            for (int byte = 0; byte < 4; byte++) bytes += static_cast<char>((bits >> (8 * byte)) & 0xFF);
        }
    testsupport::WriteFile(dir.File("map.qcm"), bytes);
    // One value short: refused, with the reader's own line before.
    testsupport::WriteFile(dir.File("short.qcm"), bytes.substr(0, bytes.size() - 4));
    testing::internal::CaptureStderr();
    EXPECT_EQ(object.InitCrystalMap(dir.File("short.qcm"), true), 1);
    const std::vector<std::string> errors = testsupport::SplitLines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors.back(), lastLine);

    testing::internal::CaptureStderr();
    // Uses the object that has just refused the short file, so a failed read must not prevent a
    // later one from succeeding.
    EXPECT_EQ(object.InitCrystalMap(dir.File("map.qcm"), true), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Samples both ends, the second crystal and the middle one, 32448 / 2 = 16224; an error in the
    // stride would grow with the ID and show at the last.
    for (int crystal : {0, 1, 16224, nbCrystals - 1})
    {
        EXPECT_EQ(object.mp_Scanner->mp_Corner1X[crystal], static_cast<float>(crystal)) << crystal;
        EXPECT_EQ(object.mp_Scanner->mp_Corner1Y[crystal], static_cast<float>(crystal) + 0.125f) << crystal;
        // This is the sixth value of a crystal, 5 x 0.125 = 0.625, right before the efficiency.
        // For crystal 16224 it is 16224.625.
        EXPECT_EQ(object.mp_Scanner->mp_Corner2Z[crystal], static_cast<float>(crystal) + 0.625f) << crystal;
    }
}
} // namespace
