#include "MuMapFixture.h"
#include "TestSupport.h"
#include "oBinaryIO.h"
#include "oOutputManager.h"
#include "oE7Sinogram.h"
#include "oMiscellaneous.h"
#include "oPlatform.h"
#include "oSinoModeCreation.h"
#include "oSinoModeCreationSchedule.h"
#include "oSinoModeCreationWriter.h"
#include "oTableBiograph.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using testsupport::ReadFile;
using testsupport::TempDir;

namespace
{
// One view of one sinogram with a handful of elements, set up in memory so
// that each case controls every input of the writer.
class WriterTest : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        m_Conversion.reset();
        m_Run.Close();
    }

    // Builds a conversion object whose counts hold one bin per entry of
    // `counts`, at the first elements of view 0 of sinogram 0 that have LORs.
    void Build(const std::vector<int16_t>& counts, bool normalization = true)
    {
        m_Conversion.reset(new oSinoModeCreation("biograph", 1, true, 1, 0));
        oSinoModeCreation& c = *m_Conversion;
        c.m_Span = 11;
        c.m_MaxRingDiff = 38;
        c.m_ECFMultiplier = 1;
        c.m_NbSinos = 1;
        c.m_NbViews = 1;
        c.m_NbElements = 336;
        c.m_NbBinsPerSino = 336;
        c.m_StartTime = 10;
        c.m_Duration = 20;
        // The millisecond limits repeat the seconds above: 10 s gives 10000, and 10 s + 20 s gives
        // 30000. Records take their times from the former, the .qlm header shows the latter.
        c.m_StartTimeMs = 10000;
        c.m_StopTimeMs = 30000;
        c.mp_NetTrues = oE7Sinogram::AllocateSinogram<int16_t>(1, 1, 336);
        c.m_NetTruesLoaded = true;
        c.m_CountsLoaded = true;
        ASSERT_EQ(c.InitConversionTable(), 0);
        ASSERT_EQ(c.InitCrystalMap(""), 0);
        // Every element without LORs is kept out of the list, so the list is
        // the bins of `counts` alone.
        m_Elements.clear();
        uint32_t ids1[100], ids2[100];
        for (int e = 0; e < 336; e++)
        {
            // The value -32000 marks a bin as left out. Each element gets it first, then the next
            // element with LORs is overwritten until `counts` is used up, so elements with LORs
            // beyond that point stay out too.
            c.mp_NetTrues[0][0][e] = -32000;
            if (m_Elements.size() < counts.size() && c.mp_Table->GetLORsFromSinoBin(0, 0, e, ids1, ids2) > 0)
            {
                c.mp_NetTrues[0][0][e] = counts[m_Elements.size()];
                m_Elements.push_back(e);
            }
        }
        if (normalization)
        {
            c.mp_Normalization = oE7Sinogram::AllocateSinogram<float>(1, 1, 336);
            // The factors are positive, so no bin is skipped by default, and they differ for each
            // element, so the factor found in a record tells which element it came from.
            for (int e = 0; e < 336; e++) c.mp_Normalization[0][0][e] = 0.5f + e;
            c.m_NormalizationLoaded = true;
        }
    }

    // A water cylinder off the axis, so that the attenuation factors differ
    // from bin to bin.
    void AddMuMap()
    {
        mumapfixture::MuMap map(32, 32, 20, 12.0, 12.0, 12.0);
        for (int z = 0; z < 20; z++)
            for (int y = 0; y < 32; y++)
                for (int x = 0; x < 32; x++)
                    if ((x - 12) * (x - 12) + (y - 16) * (y - 16) < 100) map.At(x, y, z) = 0.096f;
        const std::string header = mumapfixture::WriteMuMap(m_Work.Path(), "mumap", map, mumapfixture::Form::Interfile);
        ASSERT_FALSE(header.empty());
        m_Conversion->m_AttenuationMode = 0;
        ASSERT_EQ(m_Conversion->InitAttenuation(header), 0);
    }

    std::string Data(const char* extension = ".zdf") const { return ReadFile(std::string("run/run") + extension); }

    TempDir m_Work;
    testsupport::RunDirectory m_Run{m_Work.Path()};
    std::unique_ptr<oSinoModeCreation> m_Conversion;
    std::vector<int> m_Elements;
};

// Three 4-byte fields, a 2-byte n and six pairs of 4-byte crystal IDs: 12 + 2 + 48 = 62. It holds
// for padded records without an attenuation factor.
const size_t kRecordBytes = 62; // time, normalization, counts, n, 6 pairs

uint32_t Time(const std::string& data, size_t record)
{
    // Records are packed without alignment: record 1 starts at byte 62, which is not a multiple of
    // 4, so the field is loaded from bytes instead of through a uint32_t pointer. The two
    // functions below do the same at offsets 8 and 4.
    return Misc_LoadLittleEndian<uint32_t>(reinterpret_cast<const unsigned char*>(data.data()) + record * kRecordBytes);
}
float Counts(const std::string& data, size_t record)
{
    return Misc_LoadLittleEndian<float>(reinterpret_cast<const unsigned char*>(data.data()) + record * kRecordBytes + 8);
}
float Normalization(const std::string& data, size_t record)
{
    return Misc_LoadLittleEndian<float>(reinterpret_cast<const unsigned char*>(data.data()) + record * kRecordBytes + 4);
}
// at() throws when the header has fewer than two lines, so a truncated header fails the test
// instead of being read past its end.
std::string EventsLine(const std::string& header) { return testsupport::SplitLines(header).at(1); }
} // namespace

TEST_F(WriterTest, TwoBinsKeepTheirOrderWhateverTheThreadCount)
{
    Build({5, 0});
    ASSERT_EQ(m_Elements.size(), 2u);
    ASSERT_EQ(m_Conversion->ProcessListMode(true, 1, true), 0);
    const std::string single = Data();
    ASSERT_EQ(single.size(), 2 * kRecordBytes);
    EXPECT_EQ(Counts(single, 0), 5.0f);
    EXPECT_EQ(Counts(single, 1), 0.0f) << "a zero count is written like any other";
    EXPECT_EQ(Normalization(single, 0), 0.5f + m_Elements[0]);
    EXPECT_EQ(Time(single, 0), 10000u) << "the first position carries the frame start";
    EXPECT_EQ(Time(single, 1), 29999u) << "the others the frame end minus 1 ms";
    EXPECT_EQ(EventsLine(Data(".zdh")), "Number of events: 2");

    // Eight threads for two bins: six empty blocks.
    ASSERT_EQ(m_Conversion->ProcessListMode(true, 8, true), 0);
    // The second run uses the same object and replaces the first run's files. Equal bytes show
    // that splitting the list into blocks changes neither the order nor the times.
    EXPECT_TRUE(Data() == single);
    // The exact listing shows that a run with more threads than bins leaves no extra file behind.
    EXPECT_EQ(testsupport::ListDirectory("run"), (std::vector<std::string>{"run.log", "run.zdf", "run.zdh"}));
}

TEST_F(WriterTest, SkippedBinsAndEmptyLists)
{
    // A zero or negative normalization factor gives no record.
    Build({1, 2, 3});
    m_Conversion->mp_Normalization[0][0][m_Elements[1]] = 0.0f;
    m_Conversion->mp_Normalization[0][0][m_Elements[2]] = -1.0f;
    ASSERT_EQ(m_Conversion->ProcessListMode(true, 2, true), 0);
    // One record of 62 bytes remains. Three bins may be shuffled, so the survivor is recognized by
    // its count of 1 and its time is not checked. The header has to count written records, not
    // listed bins.
    EXPECT_EQ(Data().size(), kRecordBytes);
    EXPECT_EQ(Counts(Data(), 0), 1.0f);
    EXPECT_EQ(EventsLine(Data(".zdh")), "Number of events: 1");

    // No bin at all: an empty data file and no event.
    Build({});
    // With empty `counts` the size test in Build() fails for each element, so the 336 bins keep
    // -32000 and the three threads have nothing to share.
    ASSERT_EQ(m_Conversion->ProcessListMode(true, 3, true), 0);
    EXPECT_EQ(Data(), "");
    EXPECT_EQ(EventsLine(Data(".zdh")), "Number of events: 0");

    // One bin: no draw, one record with the frame start.
    Build({7});
    // A stop time of 0 would show up in the record if the frame end were used for a single bin;
    // the expected 10000 comes from the start time alone.
    m_Conversion->m_StopTimeMs = 0;
    ASSERT_EQ(m_Conversion->ProcessListMode(true, 1, true), 0);
    ASSERT_EQ(Data().size(), kRecordBytes);
    EXPECT_EQ(Time(Data(), 0), 10000u);
}

TEST_F(WriterTest, WritingModeOtherThanOneLeavesOutEmptyBins)
{
    Build({4, 0, -3, 2});
    m_Conversion->m_WritingMode = 0;
    ASSERT_EQ(m_Conversion->ProcessListMode(true, 1, true), 0);
    EXPECT_EQ(EventsLine(Data(".zdh")), "Number of events: 2");
    // The zero and negative bins are marked in the sinogram itself, so the counts in memory differ
    // after such a run. A later run on the same object starts from the changed values.
    EXPECT_EQ(m_Conversion->mp_NetTrues[0][0][m_Elements[1]], -32000);
    EXPECT_EQ(m_Conversion->mp_NetTrues[0][0][m_Elements[2]], -32000);
}

TEST_F(WriterTest, UnpaddedRecordsAreAsLongAsTheirLORs)
{
    Build({3, 4});
    ASSERT_EQ(m_Conversion->ProcessListMode(false, 1, true), 0);
    uint32_t ids1[100], ids2[100];
    const int nbLORs = m_Conversion->mp_Table->GetLORsFromSinoBin(0, 0, m_Elements[0], ids1, ids2);
    const int nbLORs2 = m_Conversion->mp_Table->GetLORsFromSinoBin(0, 0, m_Elements[1], ids1, ids2);
    // Each record has 14 bytes of fixed fields and 8 bytes per LOR. With one LOR in each bin that
    // makes 28 + 16 = 44 bytes, against 124 when padded.
    EXPECT_EQ(Data().size(), static_cast<size_t>(2 * 14 + 8 * (nbLORs + nbLORs2)));
}

TEST_F(WriterTest, QuenvarListModeFile)
{
    Build({9, 1});
    ASSERT_EQ(m_Conversion->ProcessListMode(true, 2, false), 0);
    const std::vector<std::string> expected = {
        "List-mode := run.qlm",
        "Frame := 0",
        "Nb events := 2",
        "Start time (sec) := 10",
        "Stop time (sec) := 30",
        "PET system := Biograph",
        "Input := sinogram",
        "Span := 11",
        "MaxRingDiff := 38",
        "Mashing := 1",
        "ECF := 1",
        "Isotope := INF",
        "Random generator seed := 1",
        "Equal number of LORs := YES",
        "Float precorrected data := NO",
    };
    EXPECT_EQ(testsupport::SplitLines(Data(".qlm.hdr")), expected);
    const std::string data = Data(".qlm");
    // The fixed part is a 2-byte count, a 4-byte time, three 4-byte floats and a 2-byte n, so 20
    // bytes; each of the six entries adds two IDs and a float, 12 bytes. A record takes 92 bytes,
    // and counts are integers here, unlike in the .zdf file.
    const size_t recordBytes = 20 + 12 * 6;
    ASSERT_EQ(data.size(), 2 * recordBytes);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.data());
    EXPECT_EQ(Misc_LoadLittleEndian<int16_t>(bytes), 9);
    EXPECT_EQ(Misc_LoadLittleEndian<uint32_t>(bytes + 2), 10000u);
    EXPECT_EQ(Misc_LoadLittleEndian<float>(bytes + 6), 0.0f);  // scatter rate
    EXPECT_EQ(Misc_LoadLittleEndian<float>(bytes + 10), 0.0f); // random rate
    EXPECT_EQ(Misc_LoadLittleEndian<float>(bytes + 14), 0.5f + m_Elements[0]);
    uint32_t ids1[100], ids2[100];
    const int nbLORs = m_Conversion->mp_Table->GetLORsFromSinoBin(0, 0, m_Elements[0], ids1, ids2);
    ASSERT_EQ(Misc_LoadLittleEndian<uint16_t>(bytes + 18), nbLORs);
    for (int l = 0; l < 6; l++)
    {
        const unsigned char* entry = bytes + 20 + 12 * l;
        // Unused entries hold zero IDs, but 0 is also a valid crystal ID. What tells them apart is
        // n, or the value -1 in the entry's third field.
        EXPECT_EQ(Misc_LoadLittleEndian<uint32_t>(entry), l < nbLORs ? ids1[l] : 0u);
        EXPECT_EQ(Misc_LoadLittleEndian<uint32_t>(entry + 4), l < nbLORs ? ids2[l] : 0u);
        EXPECT_EQ(Misc_LoadLittleEndian<float>(entry + 8), l < nbLORs ? 1.0f : -1.0f);
    }
}

TEST_F(WriterTest, RefusedThreadCount)
{
    Build({1});
    testing::internal::CaptureStderr();
    // The refusal comes back as status 1 and the message quotes the number received.
    EXPECT_EQ(m_Conversion->ProcessListMode(true, 0, true), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "***** oSinoModeCreation::ProcessListMode() -> The number of threads must be at least 1 (0) !\n");
}

TEST_F(WriterTest, ProgressDisplaysAndTraces)
{
    Build({2, 3});
    m_Conversion->m_Verbose = 2;
    testing::internal::CaptureStdout();
    ASSERT_EQ(m_Conversion->ProcessListMode(true, 1, true), 0);
    const std::string out = testsupport::WithoutCarriageReturns(testing::internal::GetCapturedStdout());
    // Each display starts with 57 backspaces to overwrite the previous one, and trailing spaces
    // blank out what a longer text left. With one thread and two bins the sequence is fixed: one
    // step showing 1 bin left, then the closing display with 0.
    const std::string back(57, '\b');
    const std::string expected = "oSinoModeCreation::ProcessListMode() -> Begin processing ...\n"
                                 "  --> Initialization (writing mode: 1) ...\n"
                                 "  --> Shuffle sinogram indices ...\n" +
                                 back + "      0 %" + std::string(21, ' ') + back + "      100 %" + std::string(21, ' ') +
                                 "\n  --> Process sinograms ...\n" + back + "      bins to be treated: 1" +
                                 std::string(13, ' ') + back + "      bins to be treated: 0             \n"
                                 "  --> Merge files ...\n"
                                 "  --> Write header file 'run/run.zdh' ...\n";
    EXPECT_EQ(out, expected);
}

TEST_F(WriterTest, SkippedPositionsShowNoProgress)
{
    Build({2, 3});
    // Two bins keep their order: the first position is the skipped one.
    m_Conversion->mp_Normalization[0][0][m_Elements[0]] = 0.0f;
    m_Conversion->m_Verbose = 2;
    testing::internal::CaptureStdout();
    ASSERT_EQ(m_Conversion->ProcessListMode(true, 1, true), 0);
    const std::string out = testsupport::WithoutCarriageReturns(testing::internal::GetCapturedStdout());
    const std::string back(57, '\b');
    // The searched text joins the stage title directly to the closing display, so a step printed
    // for the skipped position would break the match.
    EXPECT_NE(out.find("  --> Process sinograms ...\n" + back + "      bins to be treated: 0             \n"), std::string::npos)
        << out;
    EXPECT_EQ(testsupport::SplitLines(Data(".zdh")).at(1), "Number of events: 1");
}

TEST_F(WriterTest, OneBinShufflesWithoutStepsButClosesItsDisplay)
{
    Build({4});
    m_Conversion->m_Verbose = 2;
    testing::internal::CaptureStdout();
    ASSERT_EQ(m_Conversion->ProcessListMode(true, 1, true), 0);
    const std::string out = testsupport::WithoutCarriageReturns(testing::internal::GetCapturedStdout());
    const std::string back(57, '\b');
    // The closing 100 % has to follow the stage title at once; a 0 % step like the one shown for
    // two bins would make the search fail.
    EXPECT_NE(out.find("  --> Shuffle sinogram indices ...\n" + back + "      100 %" + std::string(21, ' ') +
                       "\n  --> Process sinograms ...\n"),
              std::string::npos)
        << out;
}

// With a float sinogram and an ACF sinogram both read, the record's
// attenuation factor is the ACF sinogram's value, the float sinogram's value
// standing only for the scatter rate.
TEST_F(WriterTest, AttenuationFactorComesFromTheACFSinogramBesideAFloatSinogram)
{
    Build({5});
    ASSERT_EQ(m_Elements.size(), 1u);
    oSinoModeCreation& c = *m_Conversion;
    c.mp_FloatSino = oE7Sinogram::AllocateSinogram<float>(1, 1, 336);
    c.mp_ACFSino = oE7Sinogram::AllocateSinogram<float>(1, 1, 336);
    for (int e = 0; e < 336; e++)
    {
        // The two sinograms get different constants so that the value in the record reveals its
        // source: 3 for the ACF sinogram, 7 for the float one.
        c.mp_FloatSino[0][0][e] = 7.0f;
        c.mp_ACFSino[0][0][e] = 3.0f;
    }
    c.m_FloatLoaded = true;
    c.m_AttenuationMode = 1;
    c.m_AttenuationLoaded = true;
    ASSERT_EQ(c.ProcessListMode(true, 1, true), 0);
    const std::string data = Data();
    // Time, attenuation factor, normalization, counts, n, 6 pairs.
    ASSERT_EQ(data.size(), kRecordBytes + 4);
    EXPECT_EQ(Misc_LoadLittleEndian<float>(reinterpret_cast<const unsigned char*>(data.data()) + 4), 3.0f);
}

namespace
{
// The writer's hooks back as a run has them, however a test ends.
struct WriterHooksRestored
{
    ~WriterHooksRestored()
    {
        oBinWriter::s_AllocateTracedFactors = Misc_AllocateLarge;
        oWriterSchedule::s_StepFailure = nullptr;
    }
};

int g_TracedFactorRequests = 0;
void* RefuseTracedFactors(size_t)
{
    g_TracedFactorRequests++;
    return nullptr;
}

// The step at which a thread stops short, and which thread (-1: any thread
// that reaches it).
oWriterStep g_FailingStep = oWriterStep::Shuffle;
int g_FailingThread = -1;
int StopShort(int thread, oWriterStep step)
{
    if (step != g_FailingStep || (g_FailingThread >= 0 && thread != g_FailingThread)) return 0;
    LogError("***** Test -> Thread ", thread, " stops short !");
    return 1;
}

// The writer's status, run on a thread of its own with the generator seeded
// afresh, so that every run draws the same order: a run that has not ended
// after a minute hangs, and it ends the test program rather than the
// suite's time.
int ProcessFromSeed(oSinoModeCreation& conversion, int nbThreads)
{
    Misc_InitRandomGenerator(1);
    std::future<int> run = std::async(std::launch::async, [&conversion, nbThreads]() {
        return conversion.ProcessListMode(true, nbThreads, true);
    });
    if (run.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
    {
        std::fputs("The writer still runs after a minute: its threads wait for each other.\n", stdout);
        std::fflush(stdout);
        std::abort();
    }
    return run.get();
}
} // namespace

// Every record's factor traced ahead in bin order, or traced by the record
// itself when the block of factors cannot be had: the same bits.
TEST_F(WriterTest, WithoutRoomForTheTracedFactorsEachRecordTracesItsOwn)
{
    Build(std::vector<int16_t>(336, 3));
    AddMuMap();
    WriterHooksRestored restored;
    ASSERT_EQ(ProcessFromSeed(*m_Conversion, 3), 0);
    const std::string tracedAhead = Data();
    // Time, attenuation factor, normalization, counts, n, 6 pairs.
    const size_t recordBytes = kRecordBytes + 4;
    ASSERT_EQ(tracedAhead.size(), m_Elements.size() * recordBytes);
    std::set<uint32_t> factors;
    for (size_t record = 0; record < m_Elements.size(); record++)
        factors.insert(Misc_LoadLittleEndian<uint32_t>(
            reinterpret_cast<const unsigned char*>(tracedAhead.data()) + record * recordBytes + 4));
    EXPECT_GT(factors.size(), 20u) << "the lines should cross the cylinder at many lengths";
    EXPECT_EQ(factors.count(testsupport::FloatBits(1.0f)), 1u) << "and some of them miss it";

    oBinWriter::s_AllocateTracedFactors = RefuseTracedFactors;
    for (int nbThreads : {1, 3})
    {
        g_TracedFactorRequests = 0;
        ASSERT_EQ(ProcessFromSeed(*m_Conversion, nbThreads), 0) << nbThreads;
        EXPECT_EQ(g_TracedFactorRequests, 1) << nbThreads;
        EXPECT_TRUE(Data() == tracedAhead) << nbThreads << " threads";
    }
}

// A thread that stops short of a step the others wait on ends the run with
// the threads' failure, where the others used to wait for it for ever.
TEST_F(WriterTest, AThreadThatStopsShortEndsTheRunInsteadOfHangingIt)
{
    struct Case
    {
        const char* name;
        oWriterStep step;
        int thread;
        bool muMap;
    };
    // Four threads: thread 0 shuffles and writes the last block, thread t the
    // block t - 1.
    const Case cases[] = {
        {"thread 0 before the shuffle", oWriterStep::Shuffle, 0, false},
        {"the first block's measure", oWriterStep::Measure, 1, false},
        {"a middle block's measure", oWriterStep::Measure, 2, false},
        {"the sinogram traced ahead", oWriterStep::Trace, -1, true},
    };
    WriterHooksRestored restored;
    for (const Case& failing : cases)
    {
        Build(std::vector<int16_t>(200, 2));
        if (failing.muMap) AddMuMap();
        oWriterSchedule::s_StepFailure = nullptr;
        ASSERT_EQ(ProcessFromSeed(*m_Conversion, 4), 0) << failing.name;
        const std::string complete = Data();

        g_FailingStep = failing.step;
        g_FailingThread = failing.thread;
        oWriterSchedule::s_StepFailure = StopShort;
        testing::internal::CaptureStderr();
        const int status = ProcessFromSeed(*m_Conversion, 4);
        const std::vector<std::string> errors = testsupport::SplitLines(testing::internal::GetCapturedStderr());
        EXPECT_EQ(status, 1) << failing.name;
        // One sinogram: one thread traces it.
        ASSERT_EQ(errors.size(), 2u) << failing.name;
        EXPECT_EQ(errors[0].rfind("***** Test -> Thread ", 0), 0u) << errors[0];
        EXPECT_EQ(errors[1], "***** One or multiple threads have failed in writing list-mode file !");
        EXPECT_EQ(testsupport::ListDirectory("run"), (std::vector<std::string>{"run.log", "run.zdf", "run.zdh"}))
            << failing.name << ": the earlier run's outputs stay as they were, and no temporary";
        EXPECT_TRUE(Data() == complete) << failing.name;

        oWriterSchedule::s_StepFailure = nullptr;
        ASSERT_EQ(ProcessFromSeed(*m_Conversion, 4), 0) << failing.name;
        EXPECT_TRUE(Data() == complete) << failing.name << ": the next run starts afresh";
    }
}
