/*
 * Tests the list-mode conversion at two levels: ProcessListMode called directly on an
 * oListModeCreation object, and the converter program run on a small acquisition. In the fixture,
 * Build makes the object with its scatter frames, WriteInput writes a vendor stream and its
 * header, and Run converts it; the checks then read run/run.* back. Build has to come before Run,
 * which uses the object it made. The later tests share WriteSmallAcquisition, which writes the
 * inputs and notes the events to expect from them, and Convert or ConvertInProcess then takes
 * these through the conversion steps.
 */
#include "ListModeFixture.h"
#include "ListModeTestSupport.h"
#include "MuMapFixture.h"
#include "TestSupport.h"
#include "VendorStreamFixture.h"
#include "oListModeCreation.h"
#include "oOutputFile.h"
#include "oOutputManager.h"
#include "oPlatform.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using listmodetest::Bin;
using listmodetest::ExpectedLORs;
using listmodetest::LOR;
using testsupport::ListDirectory;
using testsupport::ReadFile;
using testsupport::SplitLines;
using testsupport::TempDir;
using vendorfixture::EventWord;
using vendorfixture::TimeMarker;

namespace
{
// An event word has its top bit clear, and bit 0x40000000 tells a prompt from a delayed event. The
// copy test below sorts its words by these same two bits.
uint32_t Prompt(uint32_t bin) { return EventWord(true, bin); }
uint32_t Delayed(uint32_t bin) { return EventWord(false, bin); }

// A bin number counts 336 x 336 = 112896 bins per sinogram, then 336 elements per view. kBinA is
// 84 x 336 = 28224 and kBinB is 5 x 112896 + 200 x 336 + 12 = 631692. These four bins decode
// without error, so a test can use any of them where it needs a valid event.
const uint32_t kBinA = Bin(0, 84, 0);
const uint32_t kBinB = Bin(5, 200, 12);
const uint32_t kBinC = Bin(109, 17, 100);
const uint32_t kBinD = Bin(300, 250, 331);
// Decoding this bin gives the error "Got a LOR in a gap", so the tests use it as the corrupt word
// of a stream. It must stay a bin without LORs, or those tests would see an ordinary event.
const uint32_t kGapBin = Bin(0, 97, 0);

// The prefix of the messages that ProcessListMode prints itself. Errors raised deeper carry the
// name of their own method, so the expected texts also show which level reported what.
const std::string kOrigin = "***** oListModeCreation::ProcessListMode() -> ";

// Gives the file as 32-bit words, to compare with the vectors the streams are written from. The
// loop takes whole words only: 14 bytes give three words, and fewer than four bytes give none.
std::vector<uint32_t> Words(const std::string& path)
{
    const std::string bytes = ReadFile(path);
    std::vector<uint32_t> words;
    for (size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) words.push_back(listmodetest::U32(bytes, offset));
    return words;
}

// Returns its argument so that a caller can create a directory and build a path inside it in one
// expression. Missing parents are created too, and a directory that exists already is no error.
std::string MakeDirectory(const std::string& path)
{
    std::filesystem::create_directories(path);
    return path;
}

// The error_code overload does not throw: a path that cannot be examined counts as absent, and the
// test that asked skips that part instead of failing.
bool HasDevice(const char* path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// A stream with a little of everything: words before the start, then four
// prompts, two delayed events and four other tags among three markers.
const std::vector<uint32_t> kStream = {
    Prompt(kBinA), TimeMarker(3),  TimeMarker(0),         Prompt(kBinA),   Delayed(kBinB),
    Prompt(kBinC), vendorfixture::BlockSinglesWord, TimeMarker(1), Prompt(kBinD), vendorfixture::GantryWord,
    Delayed(kBinA), TimeMarker(2), Prompt(kBinB),         vendorfixture::PatientWord, vendorfixture::ControlWord};

// Times are kept as text because they go into the scatter header as they stand, so a test controls
// the exact digits that are read.
struct Frame
{
    std::string start;
    std::string duration;
    // 0 means that Build writes no value at all for the frame, so its scatter total is 0.
    float scatterAtPlane0; // one scatter value, on the plane that sinogram 0 alone reads
};

// The processing run on its own, in a scratch working directory with the
// output manager of root "run": a conversion object with its table and a
// scatter list, as the program's earlier steps leave it (no normalization,
// so the record rates are 0 and the totals divide by nothing).
class ListModeRun : public ::testing::Test
{
  protected:
    // The conversion object goes before the run directory is closed. ConvertInProcess keeps the
    // same order, by declaring the output manager before the conversion.
    void TearDown() override
    {
        m_Object.reset();
        m_Run.Close();
    }

    // Makes a fresh object ready for Run: conversion table first, then one scatter file per frame,
    // then the list naming them. A test may call it again for each of its cases, and counters,
    // start flag and buffers then begin anew. The frames also set the start and duration written
    // in the output headers.
    void Build(int seed = 1, const std::vector<Frame>& frames = {{"0", "300", 0.0f}})
    {
        // Without this line the new object would be constructed before the old one is destroyed,
        // since reset() deletes only after its argument has been evaluated. Two objects, each with
        // its own tables, would then live at once.
        m_Object.reset();
        m_Object.reset(new oListModeCreation("biograph", seed, 1, 0));
        ASSERT_EQ(m_Object->InitConversionTable(), 0);
        std::vector<std::string> headers;
        for (size_t frame = 0; frame < frames.size(); frame++)
        {
            listmodefixture::ScatterFrame timing;
            timing.startTime = frames[frame].start;
            timing.duration = frames[frame].duration;
            listmodefixture::FrameFiles files;
            std::vector<listmodefixture::BinValue> values;
            // The value sits at view 84, element 0 of plane 0, the position of kBinA, which has
            // LORs.
            if (frames[frame].scatterAtPlane0 != 0.0f) values.push_back({0, 84, 0, frames[frame].scatterAtPlane0});
            // The counter runs on over the Builds of a test, so a later Build does not write over
            // earlier files. A first Build of two frames writes scatter0 and scatter1, and the
            // next one starts at scatter2.
            ASSERT_TRUE(listmodefixture::WriteScatterFrame("", "scatter" + std::to_string(m_NbFrameFiles++), values,
                                                           testsupport::MakeSparseFile, &files, timing));
            headers.push_back(files.header);
        }
        // The list is named after the counter once the frames are written: scatter2.txt after the
        // two frames scatter0 and scatter1. It therefore differs from one Build to the next as
        // well.
        const std::string list = "scatter" + std::to_string(m_NbFrameFiles) + ".txt";
        ASSERT_TRUE(listmodefixture::WriteList(list, std::to_string(frames.size()), headers));
        ASSERT_EQ(m_Object->InitScatter(list, ""), 0);
    }

    // The header and data of a vendor stream in the working directory.
    static void WriteInput(const std::string& header, const std::string& data, const std::vector<uint32_t>& words,
                           const std::string& isotope = "F-18")
    {
        // The same string is the path written to and the name put in the header. This works
        // because both files lie in the working directory, where a name relative to the header is
        // also relative to the process.
        ASSERT_TRUE(vendorfixture::WriteWords(data, words));
        ASSERT_TRUE(vendorfixture::WriteVendorHeader(header, data, isotope));
    }

    // The return value of ProcessListMode with what it printed on standard error, carriage returns
    // removed so that the texts compare alike on each system.
    struct Outcome
    {
        int status;
        std::string err;
    };
    // Converts with the object of the last Build. The defaults ask for the generic Zelkor output
    // alone: no copy of the vendor words, the full dose, a single replicate and no delayed events.
    // The default root matches the output directory run/ of the fixture; another root makes the
    // outputs fail to open.
    Outcome Run(const std::string& header, bool copyVendorWords = false, bool zelkorFormat = true,
                double doseFraction = 1.0, unsigned short nbReplicates = 1, unsigned int replicateInterval = 1000,
                bool keepDelayed = false, bool writeGeneric = true, const std::string& root = "run")
    {
        // Only standard error is captured here. A test that needs standard output too captures it
        // around this call, which works because the two streams have separate captures.
        testing::internal::CaptureStderr();
        const int status = m_Object->ProcessListMode(header, root, copyVendorWords, zelkorFormat, doseFraction,
                                                     nbReplicates, replicateInterval, keepDelayed, writeGeneric);
        return Outcome{status, testsupport::WithoutCarriageReturns(testing::internal::GetCapturedStderr())};
    }

    // Lines of the output header run/run<suffix>, for instance ".zdh", ".qlm.hdr" or
    // "_rep1_siemens.l.hdr".
    static std::vector<std::string> Header(const std::string& suffix)
    {
        return SplitLines(ReadFile("run/run" + suffix));
    }
    static std::string Line(const std::string& suffix, size_t index)
    {
        const std::vector<std::string> lines = Header(suffix);
        return index < lines.size() ? lines[index] : std::string("(no line ") + std::to_string(index) + ")";
    }

    // The order of these members matters. m_Run is initialized from the path of m_Work and so must
    // come after it, and destruction goes the other way round: the object, the run directory, then
    // the scratch directory.
    TempDir m_Work;
    testsupport::RunDirectory m_Run{m_Work.Path()};
    std::unique_ptr<oListModeCreation> m_Object;
    // Number of scatter frames written so far in this test, over all its Builds; it keeps their
    // file names apart.
    int m_NbFrameFiles = 0;
};

// The header scan looks for a data file name and an isotope, and refuses the run unless it gets
// both. Each case writes another text for the same header, then checks either the isotope and
// event count in the output header, or the refusal.
TEST_F(ListModeRun, TheVendorHeaderGivesTheDataFileAndTheIsotope)
{
    ASSERT_TRUE(vendorfixture::WriteWords("list.l", kStream));
    // One prompt only, against the four of list.l, so the event count in the output header tells
    // which of the two files was opened.
    ASSERT_TRUE(vendorfixture::WriteWords("other.l", {TimeMarker(0), Prompt(kBinA)}));
    const std::string refused = kOrigin + "Failed to get all data in header file 'list.l.hdr' !\n";
    struct Case
    {
        std::string name;
        std::string text;
        std::string isotope; // empty: the header is refused
        int nbEvents;
    };
    // One line with both keys gives its value to both: as the first line with a key it yields the
    // isotope "list.l", but after a line that already gave the isotope the header is refused. The
    // case without a final line end shows that a line counts only once its end is read, even if
    // its text is complete.
    const Case cases[] = {
        {"both keys", "!INTERFILE:=\n!name of data file:=list.l\nisotope name := F-18\n", "F-18", 4},
        {"the dose type names the isotope", "name of data file := list.l\n%Dose type := C-11\n", "C-11", 4},
        {"a line with both the dose type and the isotope name counts once",
         "name of data file := list.l\n%dose type (isotope name) := Ge-68\n", "Ge-68", 4},
        {"carriage returns leave the values", "name of data file := list.l\r\nisotope name := F-18\r\n", "F-18", 4},
        // The scan stops at a count of 2: the isotope line is never read and
        // the later name is the one opened.
        {"the name twice before the isotope", "name of data file := other.l\nname of data file := list.l\n"
                                              "isotope name := F-18\n",
         "INF", 4},
        {"both keys on the first line that has one",
         "%name of data file, isotope name := list.l\nisotope name := F-18\n", "list.l", 4},
        {"both keys on a line after another key", "isotope name := F-18\nname of data file, isotope name := list.l\n",
         "", 0},
        {"no isotope line", "!INTERFILE:=\nname of data file := list.l\nimage duration := 300\n", "", 0},
        {"a last line without its end is not read", "name of data file := list.l\nisotope name := F-18", "", 0},
        {"an empty data file name", "name of data file :=\nisotope name := F-18\n", "", 0},
    };
    for (const Case& c : cases)
    {
        // A new object per case, so that the count checked below belongs to this case alone.
        Build();
        testsupport::WriteFile("list.l.hdr", c.text);
        // The outputs of an accepted case would otherwise still be there when a refused one is
        // checked, and the listing with run.log alone would fail.
        std::filesystem::remove("run/run.zdf");
        std::filesystem::remove("run/run.zdh");
        const Outcome outcome = Run("list.l.hdr");
        if (c.isotope.empty())
        {
            EXPECT_EQ(outcome.status, 1) << c.name;
            EXPECT_EQ(outcome.err, refused) << c.name;
            EXPECT_EQ(ListDirectory("run"), std::vector<std::string>{"run.log"}) << c.name << ": no output opened";
            continue;
        }
        // Indexes 1 and 13 are the event count and the isotope in the Zelkor header, whose lines
        // are listed in full in the word-for-word test below.
        EXPECT_EQ(outcome.status, 0) << c.name;
        EXPECT_EQ(outcome.err, "") << c.name;
        EXPECT_EQ(Line(".zdh", 1), "Number of events: " + std::to_string(c.nbEvents)) << c.name;
        EXPECT_EQ(Line(".zdh", 13), "Isotope: " + c.isotope) << c.name;
    }
}

// A relative data file name is taken from the header's directory, not from the working directory,
// and an absolute one is used as it is. Four files named list.l hold different numbers of prompts,
// so the event count identifies the one that was read.
TEST_F(ListModeRun, TheDataFileIsFoundBesideTheHeader)
{
    std::filesystem::create_directories("data/run1/sub");
    std::filesystem::create_directories("elsewhere");
    // Streams of 1, 2, 3 and 4 prompts tell which file was read.
    const auto prompts = [](int count) {
        // The marker at time 0 comes first, because events before the start of the acquisition are
        // not counted.
        std::vector<uint32_t> words = {TimeMarker(0)};
        for (int index = 0; index < count; index++) words.push_back(Prompt(kBinA));
        return words;
    };
    ASSERT_TRUE(vendorfixture::WriteWords("data/run1/list.l", prompts(1)));
    ASSERT_TRUE(vendorfixture::WriteWords("elsewhere/list.l", prompts(2)));
    ASSERT_TRUE(vendorfixture::WriteWords("data/run1/sub/list.l", prompts(3)));
    ASSERT_TRUE(vendorfixture::WriteWords("list.l", prompts(4)));
    const std::string absolute = (m_Work.Path() + "/elsewhere/list.l");
    struct Case
    {
        std::string header;
        std::string dataName;
        int nbEvents;        // 0: refused
        std::string error;   // of a refused one
    };
    // In the first case list.l also exists in the working directory, with 4 prompts; a count of 1
    // proves that the file beside the header was preferred. The two refused cases tell a missing
    // file from a path that exists but is a directory.
    const Case cases[] = {
        {"data/run1/list.l.hdr", "list.l", 1, ""},
        {"list.l.hdr", "list.l", 4, ""},
        {"data/run1/absolute.l.hdr", absolute, 2, ""},
        {"data/run1/below.l.hdr", "sub/list.l", 3, ""},
        {"data/run1/absent.l.hdr", "absent.l", 0,
         kOrigin + "Input file 'data/run1/absent.l' is missing or corrupted !\n"},
        {"data/run1/directory.l.hdr", "sub", 0, kOrigin + "Input file 'data/run1/sub' is not a regular file !\n"},
    };
    for (const Case& c : cases)
    {
        Build();
        ASSERT_TRUE(vendorfixture::WriteVendorHeader(c.header, c.dataName, "F-18"));
        // Removed before each run, so that a header found after a refused case can only come from
        // that case.
        std::filesystem::remove("run/run.zdh");
        const Outcome outcome = Run(c.header);
        if (c.nbEvents == 0)
        {
            EXPECT_EQ(outcome.status, 1) << c.header;
            EXPECT_EQ(outcome.err, c.error) << c.header;
            EXPECT_FALSE(testsupport::Exists("run/run.zdh")) << c.header;
            continue;
        }
        EXPECT_EQ(outcome.status, 0) << c.header;
        EXPECT_EQ(Line(".zdh", 1), "Number of events: " + std::to_string(c.nbEvents)) << c.header;
    }
    // Here the header itself is missing. The absent.l.hdr of the loop lies in data/run1, not in
    // the working directory, and the message names the header instead of the data file.
    Build();
    const Outcome outcome = Run("absent.l.hdr");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, kOrigin + "Input header file 'absent.l.hdr' is missing or corrupted !\n");
}

TEST_F(ListModeRun, TheZelkorHeaderDescribesTheRecordsWordForWord)
{
    // Two frames: the header spans both, from the first start to the last
    // end, and the calibration factor is divided by the dose fraction.
    const int seed = 99;
    const double fraction = 0.25;
    // 80 events, of which those with event % 4 == 3 are delayed: 60 prompts and 20 delayed. After
    // each ten events comes a marker, at 9, 19 ... 79 ms.
    std::vector<uint32_t> words = {TimeMarker(0)};
    std::vector<bool> isPrompt;
    for (int event = 0; event < 80; event++)
    {
        isPrompt.push_back(event % 4 != 3);
        words.push_back(EventWord(isPrompt.back(), event % 2 == 0 ? kBinA : kBinC));
        if (event % 10 == 9) words.push_back(TimeMarker(static_cast<uint32_t>(event)));
    }
    // The draw is made for each event, delayed ones included, though only prompts end up in the
    // file. Drawing for the prompts alone would shift the sequence from the first delayed event on
    // and give another count.
    const std::vector<bool> kept = listmodetest::KeptByDoseFraction(seed, fraction, isPrompt.size());
    int64_t nbKept = 0;
    for (size_t event = 0; event < isPrompt.size(); event++)
        if (isPrompt[event] && kept[event]) nbKept++;
    // If the draw kept no prompt, the size and count checks below would compare 0 with 0 and prove
    // nothing.
    ASSERT_GT(nbKept, 0);

    // The start is 10 s and the last end 60 + 100 = 160 s, hence a duration of 150 s. The
    // calibration factor is 1 / 0.25 = 4.
    Build(seed, {{"10", "50", 0.0f}, {"60", "100", 0.0f}});
    WriteInput("list.l.hdr", "list.l", words);
    const Outcome outcome = Run("list.l.hdr", false, true, fraction);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ListDirectory("run"), (std::vector<std::string>{"run.log", "run.zdf", "run.zdh"}));
    EXPECT_EQ(ReadFile("run/run.zdf").size(), static_cast<size_t>(nbKept) * listmodetest::ListModeRecordBytes);
    EXPECT_EQ(Header(".zdh"),
              (std::vector<std::string>{"Data filename: run.zdf",
                                        "Number of events: " + std::to_string(nbKept),
                                        "Data mode: listmode",
                                        "Data type: pet",
                                        "Start time (s): 10",
                                        "Duration (s): 150",
                                        "Scanner name: PET_SIEMENS_BIOGRAPH6_TRUEPOINT_TRUEV",
                                        "Maximum number of lines per event: 6",
                                        "Axial compression: 11",
                                        "Azymutal compression: 1",
                                        "Max ring diff: 38",
                                        "# This calibration factor takes the radial bin size and LOR-DOI factor into "
                                        "account",
                                        "Calibration factor: 4",
                                        "Isotope: F-18",
                                        "Attenuation correction flag: 1",
                                        "Normalization correction flag: 1",
                                        "Scatter correction flag: 1",
                                        "Random correction flag: 1"}));
}

// One frame's duration is printed as its header gives it: 1.4 + 0.037 - 1.4
// in single precision would print 0.0370001.
TEST_F(ListModeRun, TheZelkorHeaderOfOneFrameGivesItsDurationAsRead)
{
    Build(1, {{"1.4", "0.037", 0.0f}});
    // An empty stream is enough, as the times in the header come from the scatter frame and not
    // from the words.
    WriteInput("list.l.hdr", "list.l", {});
    const Outcome outcome = Run("list.l.hdr");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(Line(".zdh", 4), "Start time (s): 1.4");
    EXPECT_EQ(Line(".zdh", 5), "Duration (s): 0.037");
}

TEST_F(ListModeRun, AnEmptyDataFileGivesNoEvent)
{
    // An empty stream is a valid input: the run succeeds and still writes a header, with 0 events.
    // Without a marker at time 0 the acquisition is not marked as started.
    Build();
    WriteInput("list.l.hdr", "list.l", {});
    const Outcome outcome = Run("list.l.hdr");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ReadFile("run/run.zdf"), "");
    EXPECT_EQ(Line(".zdh", 1), "Number of events: 0");
    EXPECT_EQ(m_Object->m_WordCounters[0], 0);
    EXPECT_FALSE(m_Object->m_AcquisitionStarted);
}

// At verbosity 2 the same trace lines go to the log and to the console, in this order. The four
// events of the flush are the four prompts of kStream; its two delayed events are not kept by
// default. The markers at 1 and 2 ms add no time line of their own.
TEST_F(ListModeRun, TracesOfTheRunAtVerbosityTwo)
{
    Build();
    m_Object->m_Verbose = 2;
    WriteInput("list.l.hdr", "list.l", kStream);
    testing::internal::CaptureStdout();
    const Outcome outcome = Run("list.l.hdr");
    const std::string out = testsupport::WithoutCarriageReturns(testing::internal::GetCapturedStdout());
    // Set back before any assertion can leave the test, so that the object's destruction in
    // TearDown runs quietly.
    m_Object->m_Verbose = 0;
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::vector<std::string> traces = {
        "oListModeCreation::ProcessListMode() -> Begin processing with output dose fraction: 1",
        "  --> Read input list-mode header file",
        "  --> Isotope: F-18",
        "  --> Input list-mode file 'list.l' opened",
        "  --> Output generic list-mode file 'run/run.zdf' opened",
        "oListModeCreation::UpdateTime() -> Acquisition starts now",
        "oListModeCreation::UpdateTime() -> Time is 0 seconds | 0 events have been processed | 0 events have been "
        "kept (0 prompts and 0 delayed)",
        "oListModeCreation::EmptyBuffer() -> Write buffers (4 events)",
        "  --> Compute all ACFs ...",
        "  --> Write events ...",
        "  --> Compute total randoms and scatters",
        "oListModeCreation::ComputeTotalScatter() -> Compute the total scatter quantity over all frames ...",
        "  --> Write header file 'run/run.zdh' ...",
    };
    // The log holds the traces alone; the console holds them too, with the
    // progress display of the flush among them.
    EXPECT_EQ(SplitLines(ReadFile("run/run.log")), traces);
    // The progress display moves back over itself with backspaces, so a line holding one is
    // dropped and the rest must equal the traces.
    std::string console;
    for (const std::string& line : SplitLines(out))
        if (line.find('\b') == std::string::npos) console += line + "\n";
    std::string expected;
    for (const std::string& line : traces) expected += line + "\n";
    EXPECT_EQ(console, expected);
}

// The expected copy is worked out here from the input words, with the same seed and fraction as
// the run. It begins with the starting marker, holds each later tag and marker, and holds only the
// events the draw kept, prompts and delayed alike. The generic file gets the kept prompts alone.
TEST_F(ListModeRun, VendorWordsAreCopiedFromTheStartOnAsTheDrawKeepsThem)
{
    const int seed = 5;
    const double fraction = 0.5;
    // Two words of every kind before the start; after it, events of both
    // kinds among tags and markers.
    std::vector<uint32_t> words = {Prompt(kBinA), vendorfixture::ControlWord, TimeMarker(7), Delayed(kBinB)};
    // Index of the starting marker, 4 here. The four words before it must not show up in the copy,
    // nor use up a draw.
    const size_t start = words.size();
    // Of the 60 events after it, those with index % 3 == 0 are delayed: 40 prompts and 20 delayed.
    // Nine gantry words and six more markers are mixed in, which makes 76 words from the starting
    // marker on.
    words.push_back(TimeMarker(0));
    for (int index = 0; index < 60; index++)
    {
        words.push_back(EventWord(index % 3 != 0, index % 2 == 0 ? kBinB : kBinD));
        if (index % 7 == 0) words.push_back(vendorfixture::GantryWord | static_cast<uint32_t>(index));
        if (index % 11 == 0) words.push_back(TimeMarker(static_cast<uint32_t>(index + 1)));
    }
    size_t nbEvents = 0;
    for (size_t index = start; index < words.size(); index++)
        if ((words[index] & 0x80000000u) == 0) nbEvents++;
    const std::vector<bool> kept = listmodetest::KeptByDoseFraction(seed, fraction, nbEvents);
    std::vector<uint32_t> copied;
    int64_t nbKeptPrompts = 0;
    size_t event = 0;
    for (size_t index = start; index < words.size(); index++)
    {
        const bool isEvent = (words[index] & 0x80000000u) == 0;
        // The short-circuit matters: event advances only for event words, so a tag or a marker
        // between two events does not shift the draw. Advancing it for each word would pair events
        // with the wrong draws.
        if (isEvent && !kept[event++]) continue;
        copied.push_back(words[index]);
        if (isEvent && (words[index] & 0x40000000u) != 0) nbKeptPrompts++;
    }
    // Makes sure that the draw dropped at least one event; otherwise a plain copy of the stream
    // would pass as well.
    ASSERT_LT(copied.size(), words.size() - start);

    Build(seed, {{"10", "50", 0.0f}, {"60", "100", 0.0f}});
    WriteInput("list.l.hdr", "list.l", words);
    const Outcome outcome = Run("list.l.hdr", true, true, fraction);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ListDirectory("run"), (std::vector<std::string>{"run.log", "run.zdf", "run.zdh", "run_siemens.l",
                                                               "run_siemens.l.hdr"}));
    EXPECT_EQ(Words("run/run_siemens.l"), copied);
    EXPECT_EQ(ReadFile("run/run.zdf").size(), static_cast<size_t>(nbKeptPrompts) * listmodetest::ListModeRecordBytes);
    EXPECT_EQ(Header("_siemens.l.hdr"),
              (std::vector<std::string>{"name of data file := run_siemens.l", "isotope name := F-18",
                                        "image duration (sec) := 150",
                                        "relative time of tracer injection (sec) := 10"}));
}

TEST_F(ListModeRun, WithoutTheGenericOutputWordsAreCopiedUndecoded)
{
    // A gap bin ends a decoding run, but here nothing is decoded.
    Build();
    // The bin 0x0FFFFFFF lies in sinogram 2377, far beyond the 559 of the conversion table. With
    // the gap bin, the stream thus holds two words that would each end a decoding run.
    const std::vector<uint32_t> words = {TimeMarker(0), Prompt(kBinA), Prompt(kGapBin), Prompt(0x0FFFFFFFu),
                                         TimeMarker(1), Prompt(kBinB)};
    WriteInput("list.l.hdr", "list.l", words);
    const Outcome outcome = Run("list.l.hdr", true, true, 1.0, 1, 1000, false, false);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ListDirectory("run"), (std::vector<std::string>{"run.log", "run_siemens.l", "run_siemens.l.hdr"}));
    // The copy equals the input word for word. The run still counts the four event words, while
    // the prompt count stays 0 since none was decoded.
    EXPECT_EQ(Words("run/run_siemens.l"), words);
    EXPECT_EQ(m_Object->m_WordCounters[0], 4);
    EXPECT_EQ(m_Object->mp_NbPrompts[0], 0);
}

TEST_F(ListModeRun, TheQuenvarHeaderOfTheRun)
{
    // Scatter 3.5 and 2.25 on the plane of sinogram 0 alone: 5.75 in all.
    Build(4242, {{"10", "50", 3.5f}, {"60", "100", 2.25f}});
    WriteInput("list.l.hdr", "list.l", kStream);
    // Quenvar format with the delayed events kept, so the file has six records: the four prompts
    // and the two delayed events of kStream.
    const Outcome outcome = Run("list.l.hdr", false, false, 1.0, 1, 1000, true);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ListDirectory("run"), (std::vector<std::string>{"run.log", "run.qlm", "run.qlm.hdr"}));
    // (4 - 5.75 - 0) x 100 / 4 trues.
    EXPECT_EQ(Header(".qlm.hdr"),
              (std::vector<std::string>{"List-mode := run.qlm", "Nb events := 6", "Start time (sec) := 10",
                                        "Stop time (sec) := 160", "PET system := Biograph", "Input := list-mode",
                                        "Span := 11", "MaxRingDiff := 38", "Mashing := 1", "ECF := 1",
                                        "Isotope := F-18", "Dose fraction := 1", "Random generator seed := 4242",
                                        "Equal number of LORs := YES", "Prompts := 4", "Delays := 2",
                                        "Scatters := 5.75", "Randoms := 0", "Trues ratio := -43.75"}));
    // Quenvar records of six LOR slots, 92 bytes: the counts field holds
    // the prompt flag, unused slots (0, 0, -1).
    const std::string data = ReadFile("run/run.qlm");
    ASSERT_EQ(data.size(), 6u * 92u);
    // In stream order the events are prompt A, delayed B, prompt C at 0 ms, prompt D and delayed A
    // at 1 ms, then prompt B at 2 ms.
    const int16_t flags[6] = {1, 0, 1, 1, 0, 1};
    const uint32_t times[6] = {0, 0, 0, 1, 1, 2};
    for (size_t record = 0; record < 6; record++)
    {
        // Fields of a record as checked below: flag at byte 0, time at 2, LOR count at 18, then
        // six slots of 12 bytes from byte 20, each ending with a float. 20 + 6 x 12 gives the 92
        // bytes.
        const size_t offset = record * 92;
        EXPECT_EQ(static_cast<int16_t>(listmodetest::U16(data, offset)), flags[record]) << record;
        EXPECT_EQ(listmodetest::U32(data, offset + 2), times[record]) << record;
        const uint16_t nbLORs = listmodetest::U16(data, offset + 18);
        ASSERT_GE(nbLORs, 1u);
        ASSERT_LE(nbLORs, 6u);
        EXPECT_EQ(listmodetest::F32(data, offset + 20 + 8), 1.0f) << record << ": no mu-map";
        // Looks at the float of the last slot, which is in use only for a bin with six LORs. Fewer
        // LORs must leave the marker value -1 there.
        EXPECT_EQ(listmodetest::F32(data, offset + 20 + 12 * 5 + 8), nbLORs == 6 ? 1.0f : -1.0f) << record;
    }
}

TEST_F(ListModeRun, TwoReplicatesTakeTurnsEverySecond)
{
    // Scatter 5.75 in all, shared by the replicates.
    Build(8, {{"10", "50", 3.5f}, {"60", "100", 2.25f}});
    // The starting marker switches to the second replicate, 1000 ms back to
    // the first, 2000 ms to the second again.
    const std::vector<uint32_t> words = {TimeMarker(0),    Prompt(kBinA), Prompt(kBinB), Prompt(kBinC),
                                         TimeMarker(500),  Prompt(kBinD), TimeMarker(1000), Prompt(kBinA),
                                         Prompt(kBinB),    TimeMarker(2000), Prompt(kBinC)};
    // The stream is split by time and not by event count: the second replicate gets five prompts
    // and the first only two. The marker at 500 ms comes before the interval has passed and
    // changes nothing.
    WriteInput("list.l.hdr", "list.l", words);
    const Outcome outcome = Run("list.l.hdr", true, true, 1.0, 2, 1000);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // Printed once per replicate. With replicates there is no .zdh file; each replicate gets a
    // .qlm.hdr, even though its data file is a .zdf.
    const std::string warning = "!!!!!!!!!!!!!!!!!!!  Writing not supported for Zelkor data files !\n";
    EXPECT_EQ(outcome.err, warning + warning);
    EXPECT_EQ(ListDirectory("run"),
              (std::vector<std::string>{"run.log", "run_rep1.qlm.hdr", "run_rep1.zdf", "run_rep1_siemens.l",
                                        "run_rep1_siemens.l.hdr", "run_rep2.qlm.hdr", "run_rep2.zdf",
                                        "run_rep2_siemens.l", "run_rep2_siemens.l.hdr"}));

    struct Replicate
    {
        std::string suffix;
        std::vector<uint32_t> times;
        std::vector<uint32_t> copied;
        std::string trues;
    };
    // A marker that switches the replicate is copied to the one it switches to: the marker at 1000
    // ms opens the copy of _rep1, and that at 2000 ms goes to _rep2. The scatter of 5.75 is halved
    // to 2.875 for each, whatever their event counts.
    const Replicate replicates[] = {
        // (2 - 2.875) x 100 / 2 and (5 - 2.875) x 100 / 5.
        {"_rep1", {1000, 1000}, {TimeMarker(1000), Prompt(kBinA), Prompt(kBinB)}, "-43.75"},
        {"_rep2",
         {0, 0, 0, 500, 2000},
         {TimeMarker(0), Prompt(kBinA), Prompt(kBinB), Prompt(kBinC), TimeMarker(500), Prompt(kBinD), TimeMarker(2000),
          Prompt(kBinC)},
         "42.5"},
    };
    for (size_t index = 0; index < 2; index++)
    {
        const Replicate& replicate = replicates[index];
        const std::vector<listmodetest::ListModeRecord> records =
            listmodetest::DecodeListModeRecords(ReadFile("run/run" + replicate.suffix + ".zdf"));
        std::vector<uint32_t> times;
        for (const listmodetest::ListModeRecord& record : records) times.push_back(record.time);
        EXPECT_EQ(times, replicate.times) << replicate.suffix;
        EXPECT_EQ(Words("run/run" + replicate.suffix + "_siemens.l"), replicate.copied) << replicate.suffix;
        const std::string count = std::to_string(replicate.times.size());
        EXPECT_EQ(Header(replicate.suffix + ".qlm.hdr"),
                  (std::vector<std::string>{"List-mode := run" + replicate.suffix + ".qlm", "Nb events := " + count,
                                            "Start time (sec) := 10", "Stop time (sec) := 160",
                                            "PET system := Biograph", "Input := list-mode", "Span := 11",
                                            "MaxRingDiff := 38", "Mashing := 1", "ECF := 1", "Isotope := F-18",
                                            "Dose fraction := 1", "Random generator seed := 8",
                                            "Equal number of LORs := YES", "Prompts := " + count, "Delays := 0",
                                            "Scatters := 2.875", "Randoms := 0", "Trues ratio := " + replicate.trues,
                                            "Replicate := " + std::to_string(index + 1) + " / 2"}))
            << replicate.suffix;
        EXPECT_EQ(Header(replicate.suffix + "_siemens.l.hdr"),
                  (std::vector<std::string>{"name of data file := run" + replicate.suffix + "_siemens.l",
                                            "isotope name := F-18", "image duration (sec) := 150",
                                            "relative time of tracer injection (sec) := 10", "replicates := 2"}))
            << replicate.suffix;
    }
}

// Wrong arguments and an output that cannot be created stop the run before any word is decoded and
// leave nothing next to the log. The first two cases fail on one argument each, but the message
// quotes both values.
TEST_F(ListModeRun, ArgumentsAndOutputsThatAreRefused)
{
    // Written once for all cases, since a refused run leaves its input as it was.
    WriteInput("list.l.hdr", "list.l", kStream);
    struct Case
    {
        std::string name;
        unsigned short nbReplicates;
        unsigned int interval;
        std::string root;
        std::string error;
    };
    const Case cases[] = {
        {"no replicate", 0, 1000, "run",
         kOrigin + "The number of replicates (0) and the replicate interval (1000 ms) must be at least 1 !\n"},
        {"no interval", 1, 0, "run",
         kOrigin + "The number of replicates (1) and the replicate interval (0 ms) must be at least 1 !\n"},
        {"an output directory that does not exist", 1, 1000, "other",
         kOrigin + "Failed to create output file 'other/other.zdf' !\n"},
    };
    for (const Case& c : cases)
    {
        Build();
        const Outcome outcome = Run("list.l.hdr", false, true, 1.0, c.nbReplicates, c.interval, false, true, c.root);
        EXPECT_EQ(outcome.status, 1) << c.name;
        EXPECT_EQ(outcome.err, c.error) << c.name;
        EXPECT_EQ(ListDirectory("run"), std::vector<std::string>{"run.log"}) << c.name;
        EXPECT_EQ(m_Object->m_WordCounters[1], 0) << c.name << ": nothing decoded";
    }
}

// A corrupt word ends the decoding: what came before it is converted and
// described, but the run fails. A marker too late for the frames only ends
// the decoding.
TEST_F(ListModeRun, TheWordLoopEndsOnACorruptWordOrALateMarker)
{
    const std::string inProcessWord = "***** oListModeCreation::ProcessWord() -> ";
    struct Case
    {
        std::string name;
        uint32_t word;
        int status;
        std::vector<std::string> errors;
    };
    // A gap bin and a bin outside the table make the status 1. The second is 600 x 112896 + 5 =
    // 67737605, which the message splits back into [600;0;5]. The late marker prints errors too
    // but leaves the status at 0. Each text starts at the method that found the problem and goes
    // outwards.
    const Case cases[] = {
        {"a gap bin",
         Prompt(kGapBin),
         1,
         {"***** oListModeCreation::ProcessEvent32bits() -> Got a LOR in a gap !",
          inProcessWord + "An error occured when processing an event !",
          kOrigin + "The list-mode data hold a corrupt word: only the events before it are converted !"}},
        {"a bin outside the sinograms",
         Prompt(600u * 112896u + 5u),
         1,
         {"***** oListModeCreation::ProcessEvent32bits() -> Sinogram bin 67737605 [600;0;5] lies outside the 559 "
          "sinograms of the conversion table !",
          inProcessWord + "An error occured when processing an event !",
          kOrigin + "The list-mode data hold a corrupt word: only the events before it are converted !"}},
        {"a marker past the last frame",
         TimeMarker(1101),
         0,
         {"***** oListModeCreation::UpdateTime() -> The current time in list-mode (1.101 s) is more than 0.1 second "
          "above the time stop of the last frame (1 s) !",
          inProcessWord + "An error occured when updating time !"}},
    };
    for (const Case& c : cases)
    {
        // The frame ends at 1 s, with a tolerance of 0.1 s. In the stream below the marker at 1100
        // ms is therefore still accepted, and 1101 ms is the first that is too late.
        Build(1, {{"0", "1", 0.0f}});
        WriteInput("list.l.hdr", "list.l",
                   {TimeMarker(0), Prompt(kBinA), TimeMarker(1100), Prompt(kBinC), c.word, Prompt(kBinB),
                    TimeMarker(1)});
        const Outcome outcome = Run("list.l.hdr");
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_EQ(SplitLines(outcome.err), c.errors) << c.name;
        const std::vector<listmodetest::ListModeRecord> records =
            listmodetest::DecodeListModeRecords(ReadFile("run/run.zdf"));
        // The two prompts before the tested word, at 0 and 1100 ms. The prompt after it must be
        // missing, which shows that the loop stopped there instead of skipping one word.
        ASSERT_EQ(records.size(), 2u) << c.name;
        EXPECT_EQ(records[0].time, 0u) << c.name;
        EXPECT_EQ(records[1].time, 1100u) << c.name;
        EXPECT_EQ(Line(".zdh", 1), "Number of events: 2") << c.name;
    }
}

#if defined(__GLIBC__)
// The vendor stream as a file that can no longer be read after its first
// `readable` bytes, which no file on a disk does at will.
struct FailingStream
{
    // The real file underneath; Close closes it.
    std::FILE* file;
    // Bytes that Read may still deliver before it reports an error; it only goes down.
    size_t readable;

    // Of the next stream opened.
    static size_t s_ReadableBytes;

    // The read callback of the stream. It delivers what is left of the allowance, then fails with
    // EIO. The C library takes -1 as a read error and 0 as the end of the file, and the tests
    // depend on this difference.
    static ssize_t Read(void* cookie, char* bytes, size_t size)
    {
        FailingStream* stream = static_cast<FailingStream*>(cookie);
        // Checked before the file is read, so an allowance equal to the file size still ends in an
        // error: with 24 bytes of each, the first call delivers 24 and the next returns -1, not 0.
        if (stream->readable == 0)
        {
            errno = EIO;
            return -1;
        }
        // The limit may fall inside a request or inside a word: with 14 bytes allowed, three whole
        // words and half of a fourth are delivered. With an allowance of SIZE_MAX the file ends
        // first, fread gives 0 and the reader sees a normal end.
        const size_t taken = std::fread(bytes, 1, std::min(size, stream->readable), stream->file);
        stream->readable -= taken;
        return static_cast<ssize_t>(taken);
    }
    // Frees what Open allocated. It runs when the wrapped stream is closed, or directly from Open
    // if the wrapping fails.
    static int Close(void* cookie)
    {
        FailingStream* stream = static_cast<FailingStream*>(cookie);
        std::fclose(stream->file);
        delete stream;
        return 0;
    }
    // Stands in for the opening of the input file. It returns null when the file cannot be opened,
    // as fopen does. The wrapped stream owns both the file and the allowance from then on.
    static std::FILE* Open(const std::string& path, const char* mode)
    {
        std::FILE* file = std::fopen(path.c_str(), mode);
        if (file == nullptr) return nullptr;
        // The allowance is copied into the stream, so a later change of the static value does not
        // affect a stream already open.
        FailingStream* stream = new FailingStream{file, s_ReadableBytes};
        // The callbacks are read, write, seek and close. Without a seek callback the wrapped
        // stream cannot be repositioned, so it serves only a reader that goes straight through.
        const cookie_io_functions_t functions = {&Read, nullptr, nullptr, &Close};
        std::FILE* wrapped = fopencookie(stream, mode, functions);
        if (wrapped == nullptr) Close(stream);
        return wrapped;
    }
};
// Open receives only a path and a mode, so the limit has to reach it through this static value.
size_t FailingStream::s_ReadableBytes = 0;

// Makes the conversion open its input through FailingStream while it lives. The opener is a static
// setting shared by all conversion objects, so the destructor has to clear it, or later runs would
// also read through the failing stream. Copying is disabled because a copy's destructor would
// clear the opener too early.
class FailingInput
{
  public:
    explicit FailingInput(size_t readable)
    {
        FailingStream::s_ReadableBytes = readable;
        oListModeCreation::SetInputOpener(&FailingStream::Open);
    }
    ~FailingInput() { oListModeCreation::SetInputOpener(nullptr); }
    FailingInput(const FailingInput&) = delete;
    FailingInput& operator=(const FailingInput&) = delete;
};
#endif

// A stream that can no longer be read is not a stream that ended, even when
// nothing was left to read: the run fails, after the events read before the
// error are converted and described. A word cut by the error is not decoded.
TEST_F(ListModeRun, AReadErrorOfTheStreamFailsTheRunAfterTheWordsBeforeIt)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "no stream of our own on this system";
#else
    // Six words, 24 bytes: two prompts at 0 ms, then two at 1 ms. The allowances of the cases are
    // counted on this layout.
    const std::vector<uint32_t> words = {TimeMarker(0), Prompt(kBinA), Prompt(kBinB),
                                         TimeMarker(1), Prompt(kBinC), Prompt(kBinD)};
    const std::string failed =
        kOrigin + "Failed to read input file 'list.l' to its end: only the events read before are converted !";
    struct Case
    {
        std::string name;
        size_t readable; // bytes before the error
        std::vector<uint32_t> times; // of the records
        bool fails;
    };
    // Three words hold the marker and two prompts, so 12 and 14 bytes both give two records at
    // time 0. The fourth case has read everything and still fails, while the last reads the same
    // words and succeeds; the error alone makes the difference.
    const Case cases[] = {
        {"at the first byte", 0, {}, true},
        {"after three words", 12, {0, 0}, true},
        {"inside the fourth word", 14, {0, 0}, true},
        {"after every word", 24, {0, 0, 1, 1}, true},
        {"never: the stream ends", SIZE_MAX, {0, 0, 1, 1}, false},
    };
    for (const Case& c : cases)
    {
        Build();
        WriteInput("list.l.hdr", "list.l", words);
        std::filesystem::remove("run/run.zdf");
        std::filesystem::remove("run/run.zdh");
        Outcome outcome;
        {
            // The inner block limits the failing opener to this one run.
            FailingInput input(c.readable);
            outcome = Run("list.l.hdr");
        }
        EXPECT_EQ(outcome.status, c.fails ? 1 : 0) << c.name;
        EXPECT_EQ(SplitLines(outcome.err), c.fails ? std::vector<std::string>{failed} : std::vector<std::string>())
            << c.name;
        // Unlike a failed write, a failed read keeps both outputs, because the events read before
        // the error were converted in full.
        EXPECT_EQ(ListDirectory("run"), (std::vector<std::string>{"run.log", "run.zdf", "run.zdh"})) << c.name;
        std::vector<uint32_t> times;
        for (const listmodetest::ListModeRecord& record :
             listmodetest::DecodeListModeRecords(ReadFile("run/run.zdf")))
            times.push_back(record.time);
        EXPECT_EQ(times, c.times) << c.name;
        EXPECT_EQ(Line(".zdh", 1), "Number of events: " + std::to_string(c.times.size())) << c.name;
    }
#endif
}

// Every write failure leaves no output that looks like a conversion: the
// data files are removed and no header is written.
TEST_F(ListModeRun, AFailedWriteRemovesTheOutputs)
{
    if (!HasDevice("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    // More events than the reduced buffer of the first case holds, so a flush takes place while
    // words are still being read.
    std::vector<uint32_t> tenPrompts = {TimeMarker(0)};
    for (int index = 0; index < 10; index++) tenPrompts.push_back(Prompt(index % 2 == 0 ? kBinA : kBinB));
    // Past any stream buffer of the copy: the refusal shows inside the loop.
    std::vector<uint32_t> manyTags = {TimeMarker(0), Prompt(kBinA)};
    // 300000 words are 1.2 MB. A shorter stream could sit in the buffer of the output file until
    // the close, and the error would then be reported by another step.
    manyTags.insert(manyTags.end(), 300000, vendorfixture::BlockSinglesWord);
    // Every word after the start of one kind, so that the copy fails on that
    // kind whatever the stream buffer's size.
    std::vector<uint32_t> manyEvents = {TimeMarker(0)};
    manyEvents.insert(manyEvents.end(), 300000, Prompt(kBinA));
    std::vector<uint32_t> manyMarkers = {TimeMarker(0)};
    manyMarkers.insert(manyMarkers.end(), 300000, TimeMarker(1));
    const std::string copyFailed =
        "***** oListModeCreation::ProcessWord() -> An error occured when copying a word in the siemens output file !";
    const std::string removed = kOrigin + "Writing the converted events failed: the outputs are removed !";
    struct Case
    {
        std::string name;
        std::string onDevice; // the output whose temporary lies on /dev/full
        bool copy;
        int capacity;         // of the event buffer; 0 keeps it
        std::vector<uint32_t> words;
        std::vector<std::string> errors;
    };
    // /dev/full accepts the opening and refuses the data once it is really written, so each case
    // fails at the first real write. The item counts follow from the events held: 4 x 18 = 72 for
    // the full buffer and 3 x 18 = 54 at the end. In the last case the copy is only 12 bytes,
    // which stay in the stream buffer, so the error appears at the close.
    const Case cases[] = {
        // Four events fill the buffer: the fifth finds it full. A record is
        // 18 items: five fields, the LOR count and six pairs.
        {"a flush inside the loop",
         "run.zdf",
         false,
         4,
         tenPrompts,
         {"***** oListModeCreation::EmptyBuffer() -> Failed to write all data (72 in output quenvar file (0 written) !",
          "***** oListModeCreation::AddNewEvent() -> An error occured while emptying buffers for writing !",
          "***** oListModeCreation::ProcessEvent32bits() -> An error occured while adding a new event in the buffer "
          "writing list !",
          "***** oListModeCreation::ProcessWord() -> An error occured when processing an event !", removed}},
        {"the final flush",
         "run.zdf",
         false,
         0,
         {TimeMarker(0), Prompt(kBinA), Prompt(kBinB), Prompt(kBinC)},
         {"***** oListModeCreation::EmptyBuffer() -> Failed to write all data (54 in output quenvar file (0 written) !",
          kOrigin + "An error occured while emptying writing buffers at end !"}},
        {"a copied word",
         "run_siemens.l",
         true,
         0,
         manyTags,
         {"***** oListModeCreation::ProcessWord() -> An error occured when copying a word in the siemens output file !",
          removed}},
        // A run that took the loop's end for the end of the data would put
        // the copy in place with its words missing.
        {"a copied event", "run_siemens.l", true, 0, manyEvents, {copyFailed, removed}},
        {"a copied time marker", "run_siemens.l", true, 0, manyMarkers, {copyFailed, removed}},
        {"the close of the copy",
         "run_siemens.l",
         true,
         0,
         {TimeMarker(0), Prompt(kBinA), Prompt(kBinB)},
         {kOrigin + "Failed to close output file 'run/run_siemens.l' !", removed}},
    };
    for (const Case& c : cases)
    {
        Build();
        if (c.capacity > 0) m_Object->m_BufferCapacity = c.capacity; // the arrays keep their full size
        WriteInput("list.l.hdr", "list.l", c.words);
        // Declared inside the loop so that the device is in place for one case only. It has to
        // come after WriteInput and before Run, which opens the outputs.
        testsupport::DeviceTemporaries devices;
        devices.Put("run/" + c.onDevice, "/dev/full");
        const Outcome outcome = Run("list.l.hdr", c.copy);
        EXPECT_EQ(outcome.status, 1) << c.name;
        EXPECT_EQ(SplitLines(outcome.err), c.errors) << c.name;
        EXPECT_EQ(ListDirectory("run"), std::vector<std::string>{"run.log"}) << c.name;
        // A case that failed its check may have left files; they are removed so that the next case
        // is judged on its own.
        for (const std::string& name : ListDirectory("run"))
            if (name != "run.log") std::filesystem::remove("run/" + name);
    }
}

// The header comes after the data file is complete, so its failure fails the run but leaves
// run.zdf in place, unlike a failure in the data itself.
TEST_F(ListModeRun, AHeaderThatCannotBeWrittenFailsTheRun)
{
    // The header is written under a temporary name, then renamed.
    const std::string header = "run/run.zdh";
    struct Case
    {
        std::string name;
        std::string blocked; // made a directory, or put on /dev/full
        bool onDevice;
        std::string error;
    };
    const Case cases[] = {
        {"cannot be created", oOutputFile::PartPath(header), false,
         kOrigin + "Failed to create output header file 'run/run.zdh' !"},
        {"cannot be written", header, true, kOrigin + "Failed to write output header file 'run/run.zdh' !"},
        {"cannot be put in place", header, false, kOrigin + "Failed to put output file 'run/run.zdh' in place !"},
    };
    for (const Case& c : cases)
    {
        // Only this case needs the device, so the loop goes on; GTEST_SKIP would leave the whole
        // test.
        if (c.onDevice && !HasDevice("/dev/full")) continue;
        Build();
        WriteInput("list.l.hdr", "list.l", kStream);
        // The header's temporary on the device, or a directory that holds a
        // file, so that nothing can take it away.
        testsupport::DeviceTemporaries devices;
        // The blocked name decides which step fails: a directory at the temporary name stops the
        // creation, and a directory with a file in it at the final name stops the renaming.
        if (c.onDevice) devices.Put(c.blocked, "/dev/full");
        else testsupport::WriteFile(MakeDirectory(c.blocked) + "/kept", "");
        const Outcome outcome = Run("list.l.hdr");
        EXPECT_EQ(outcome.status, 1) << c.name;
        EXPECT_EQ(SplitLines(outcome.err), std::vector<std::string>{c.error}) << c.name;
        // A header that failed on the device leaves nothing.
        if (!c.onDevice) std::filesystem::remove_all(c.blocked);
        // The records are in place; no header describes them.
        EXPECT_EQ(ListDirectory("run"), (std::vector<std::string>{"run.log", "run.zdf"})) << c.name;
    }
}

// ---------------------------------------------------------------------------
// The program itself, on a small acquisition: full-size correction frames
// that hold values only on the bins of its events.

const std::string kProgram =
#ifdef ZELKOR_LISTMODE_EXE
    ZELKOR_LISTMODE_EXE;
#else
    "";
#endif

// One bin of the acquisition with its correction values (scatter on the
// bin's scatter plane) and the record terms they give with a frame of 2 s:
// scatter / 2 / normalization and random / 2, all exact in single
// precision.
struct AcquisitionBin
{
    // Position of the bin, in the order in which Bin and ExpectedLORs take it.
    int sinogram, view, element;
    float scatter, random, normalization;
    // The two rates expected in the record, written out by hand instead of computed, so that the
    // test does not repeat the formula it checks.
    float scatterRate, randomRate;
};
// The first bin gives 3 / 2 / 0.75 = 2 and 0.5 / 2 = 0.25. New values should also divide without
// rounding, because the records are compared for exact equality. The first four bins are those of
// kBinA to kBinD, and 558 is the last sinogram.
const AcquisitionBin kBins[] = {
    {0, 84, 0, 3.0f, 0.5f, 0.75f, 2.0f, 0.25f},
    {5, 200, 12, 1.0f, 1.5f, 2.0f, 0.25f, 0.75f},
    {109, 17, 100, 5.0f, 0.0f, 0.5f, 5.0f, 0.0f},
    {300, 250, 331, 0.5f, 2.0f, 0.25f, 1.0f, 1.0f},
    {558, 0, 0, 4.0f, 3.0f, 4.0f, 0.5f, 1.5f},
    // A factor of 0: the record holds an infinite scatter rate.
    {4, 17, 3, 1.0f, 1.0f, 0.0f, INFINITY, 0.5f},
};
const size_t kNbBins = sizeof(kBins) / sizeof(kBins[0]);

// The input files of a run together with what a correct conversion should make of them. The files
// live as long as this object, since work owns their directory, so it must outlive the runs made
// on it.
struct Acquisition
{
    TempDir work;
    std::vector<uint32_t> words;
    std::vector<size_t> promptBins; // bin of each prompt after the start, in order
    std::vector<uint32_t> promptTimes;
    std::vector<bool> eventIsPrompt; // every event after the start
};

// Writes every input into the acquisition's directory: one frame of 2 s, the
// vendor stream (30 ms, two prompts per ms, a delayed event every third ms,
// tags, and words before the start), a mu-map of a water cylinder.
void WriteSmallAcquisition(Acquisition& acquisition)
{
    std::vector<listmodefixture::BinValue> scatter, randoms, normalization;
    for (const AcquisitionBin& bin : kBins)
    {
        // A bin in a gap would end the decoding, so a wrong entry in kBins is caught here and not
        // by a confusing failure later.
        ASSERT_FALSE(ExpectedLORs(bin.sinogram, bin.view, bin.element).empty()) << bin.sinogram;
        // Scatter is stored by plane and not by sinogram, so the sinogram number has to be mapped
        // first; the two other corrections use it directly.
        scatter.push_back({listmodetest::ScatterPlane(bin.sinogram), bin.view, bin.element, bin.scatter});
        randoms.push_back({bin.sinogram, bin.view, bin.element, bin.random});
        normalization.push_back({bin.sinogram, bin.view, bin.element, bin.normalization});
    }
    const std::string& dir = acquisition.work.Path();
    listmodefixture::ScatterFrame frame;
    frame.startTime = "0";
    frame.duration = "2";
    listmodefixture::FrameFiles files;
    ASSERT_TRUE(
        listmodefixture::WriteScatterFrame(dir, "scatter", scatter, testsupport::MakeSparseFile, &files, frame));
    // files is filled anew by each frame written, so each list has to be written before the next
    // frame.
    ASSERT_TRUE(listmodefixture::WriteList(dir + "/scatter.txt", "1", {files.header}));
    ASSERT_TRUE(listmodefixture::WriteCorrectionFrame(dir, "randoms", randoms, testsupport::MakeSparseFile, &files));
    ASSERT_TRUE(listmodefixture::WriteList(dir + "/randoms.txt", "1", {files.header}));
    ASSERT_TRUE(
        listmodefixture::WriteCorrectionFrame(dir, "norm", normalization, testsupport::MakeSparseFile, &files));
    ASSERT_TRUE(listmodefixture::WriteList(dir + "/norm.txt", "1", {files.header}));

    std::vector<uint32_t>& words = acquisition.words;
    // These words come before the marker at time 0 and must be ignored, so they are not noted in
    // the expected vectors. The marker at 9 ms does not start the acquisition.
    words = {Prompt(kBinA), vendorfixture::PatientWord, TimeMarker(9), Delayed(kBinC)};
    size_t next = 0;
    for (uint32_t millisecond = 0; millisecond < 30; millisecond++)
    {
        words.push_back(TimeMarker(millisecond));
        for (int prompt = 0; prompt < 2; prompt++)
        {
            // The prompts go through the six bins in turn: bins 0 and 1 at 0 ms, 2 and 3 at 1 ms,
            // 4 and 5 at 2 ms, then bin 0 again. The 60 prompts give ten per bin.
            const AcquisitionBin& bin = kBins[next % kNbBins];
            words.push_back(Prompt(Bin(bin.sinogram, bin.view, bin.element)));
            acquisition.promptBins.push_back(next % kNbBins);
            acquisition.promptTimes.push_back(millisecond);
            acquisition.eventIsPrompt.push_back(true);
            next++;
            // At 0, 3 ... 27 ms a delayed event of the same bin follows the first prompt: ten in
            // all, so 70 events. It stands between two prompts, so a conversion that kept it would
            // shift all later records.
            if (prompt == 0 && millisecond % 3 == 0)
            {
                words.push_back(Delayed(Bin(bin.sinogram, bin.view, bin.element)));
                acquisition.eventIsPrompt.push_back(false);
            }
        }
        if (millisecond % 4 == 1) words.push_back(vendorfixture::BlockSinglesWord | millisecond);
    }
    ASSERT_TRUE(vendorfixture::WriteWords(dir + "/listmode.l", words));
    ASSERT_TRUE(vendorfixture::WriteVendorHeader(dir + "/listmode.l.hdr", "listmode.l", "F-18"));

    mumapfixture::MuMap map(64, 64, 28, 8.125, 8.125, 8.108, 0.0f);
    for (int z = 0; z < 28; z++)
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++)
            {
                // Distances are taken at voxel centres, so the cylinder is symmetric about the
                // axis: x = 0 gives -31.5 x 8.125 and x = 63 gives +31.5 x 8.125.
                const double dx = (x + 0.5 - 32) * 8.125;
                const double dy = (y + 0.5 - 32) * 8.125;
                if (dx * dx + dy * dy < 150.0 * 150.0) map.At(x, y, z) = 0.096f;
            }
    mumapfixture::Options options;
    options.orientation = "HFS";
    ASSERT_FALSE(mumapfixture::WriteMuMap(dir, "mumap", map, mumapfixture::Form::Interfile, options).empty());
}

// File names are relative, so the program has to be started in the acquisition's directory, as
// Convert does. There are no random sinograms and no mu-map here; a test adds them through With.
std::vector<std::string> BaseArguments(const std::string& root)
{
    return {"-l", "listmode.l.hdr", "-o", root, "-s", "scatter.txt", "-n", "norm.txt"};
}

// Takes the base arguments by value and puts the additions at the end. The order counts, because a
// later option overrides an earlier one of the same name.
std::vector<std::string> With(std::vector<std::string> arguments, const std::vector<std::string>& more)
{
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// Runs the converter. The normalization data file, 2.9 GB, is written for
// real (a run never writes through a link planted at its name) and removed
// right after; `normalizationBytes` receives its size, -1 when there was
// none.
testsupport::RunResult Convert(const Acquisition& acquisition, const std::string& root,
                               const std::vector<std::string>& arguments, int64_t* normalizationBytes = nullptr)
{
    testsupport::RunResult result = testsupport::Run(kProgram, arguments, acquisition.work.Path());
    const std::string normalization = acquisition.work.File(root + "/" + root + "_norm.zdf");
    // The size has to be taken before the file is removed. A run that failed early leaves no file:
    // the size is then -1, and the removal does nothing.
    if (normalizationBytes != nullptr)
        *normalizationBytes = testsupport::Exists(normalization) ? Misc_FileSize(normalization) : -1;
    std::filesystem::remove(normalization);
    result.out = testsupport::WithoutCarriageReturns(result.out);
    result.err = testsupport::WithoutCarriageReturns(result.err);
    return result;
}

TEST(ListModeRunProgram, ConvertsASmallAcquisition)
{
    if (kProgram.empty()) GTEST_SKIP() << "the list-mode converter is not built";
    Acquisition acquisition;
    WriteSmallAcquisition(acquisition);
    // An ASSERT inside WriteSmallAcquisition leaves only that function. Without this check the
    // program would run on incomplete inputs and hide the first error behind others.
    if (HasFatalFailure()) return;
    int64_t normalizationBytes = -1;
    const testsupport::RunResult result =
        Convert(acquisition, "run", With(BaseArguments("run"), {"-r", "randoms.txt", "-S", "5", "-v", "1"}),
                &normalizationBytes);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The normalization data file, one record per bin with crystals, was
    // removed right after the run (see Convert).
    EXPECT_EQ(normalizationBytes, 2938425984LL);
    EXPECT_EQ(ListDirectory(acquisition.work.File("run")),
              (std::vector<std::string>{"run.log", "run.zdf", "run.zdh", "run_norm.zdh"}));

    const std::vector<listmodetest::ListModeRecord> records =
        listmodetest::DecodeListModeRecords(ReadFile(acquisition.work.File("run/run.zdf")));
    EXPECT_EQ(ReadFile(acquisition.work.File("run/run.zdf")).size() % listmodetest::ListModeRecordBytes, 0u);
    // One record per prompt after the start, 60 in all; neither the delayed events nor the words
    // before the start have one. Since the order is kept, a record can be matched with its prompt
    // by index.
    ASSERT_EQ(records.size(), acquisition.promptBins.size());
    for (size_t index = 0; index < records.size(); index++)
    {
        const listmodetest::ListModeRecord& record = records[index];
        const AcquisitionBin& bin = kBins[acquisition.promptBins[index]];
        std::vector<LOR> lors = ExpectedLORs(bin.sinogram, bin.view, bin.element);
        EXPECT_EQ(record.time, acquisition.promptTimes[index]) << index;
        EXPECT_EQ(record.attenuation, 1.0f) << index << ": no mu-map";
        // Exact comparison on purpose. It also holds for the bin with factor 0, whose rate is
        // infinite, since infinity equals infinity.
        EXPECT_EQ(record.scatterRate, bin.scatterRate) << index;
        EXPECT_EQ(record.randomRate, bin.randomRate) << index;
        EXPECT_EQ(record.normalization, bin.normalization) << index;
        ASSERT_EQ(record.nbLORs, lors.size()) << index;
        // Unused slots are expected as (0, 0). The count has to be compared before this, as the
        // vector has six entries from here on.
        lors.resize(6, LOR(0, 0));
        EXPECT_EQ(record.slots, lors) << index;
    }

    const std::vector<std::string> header = SplitLines(ReadFile(acquisition.work.File("run/run.zdh")));
    ASSERT_EQ(header.size(), 18u);
    EXPECT_EQ(header[0], "Data filename: run.zdf");
    EXPECT_EQ(header[1], "Number of events: " + std::to_string(records.size()));
    EXPECT_EQ(header[4], "Start time (s): 0");
    EXPECT_EQ(header[5], "Duration (s): 2");
    // 2.005 mm x 1.01567, the calibration factor 1 and every event kept.
    EXPECT_EQ(header[12], "Calibration factor: 2.03642");
    EXPECT_EQ(header[13], "Isotope: F-18");

    // The run report: every event word after the start, and totals over
    // the bins whose factor is not 0.
    const std::vector<std::string> out = SplitLines(result.out);
    // Compares whole lines, so that "Randoms: 8" does not match a line such as "Randoms: 80".
    const auto has = [&out](const std::string& line) {
        for (const std::string& candidate : out)
            if (candidate == line) return true;
        return false;
    };
    EXPECT_TRUE(has("oListModeCreation::Destructor() -> Destroy")) << result.out;
    EXPECT_TRUE(has("      Events: " + std::to_string(acquisition.eventIsPrompt.size()))) << result.out;
    EXPECT_TRUE(has("      Prompts: " + std::to_string(records.size()) + " (100 %)")) << result.out;
    // 3 / 0.75 + 1 / 2 + 5 / 0.5 + 0.5 / 0.25 + 4 / 4, and 0.5 + 1.5 + 2 + 3 + 1.
    EXPECT_TRUE(has("      Scatters: 17.5")) << result.out;
    // The random total does include the bin with factor 0, as the last 1 of the sum above; the
    // scatter total leaves this bin out, for its quotient is infinite.
    EXPECT_TRUE(has("      Randoms: 8")) << result.out;
}

TEST(ListModeRunProgram, LinksAtTheTemporariesAndTheLogAreNeverWrittenThrough)
{
    if (kProgram.empty()) GTEST_SKIP() << "the list-mode converter is not built";
    Acquisition acquisition;
    WriteSmallAcquisition(acquisition);
    if (HasFatalFailure()) return;
    const std::string root = "linked";
    std::filesystem::create_directory(acquisition.work.File(root));
    // Every name the run creates, planted with a link to a file of its own
    // outside the folder.
    const std::vector<std::string> planted = {".log", ".zdf.part", ".zdh.part", "_norm.zdf.part", "_norm.zdh.part"};
    for (size_t index = 0; index < planted.size(); index++)
    {
        const std::string outside = acquisition.work.File("outside" + std::to_string(index));
        testsupport::WriteFile(outside, "not an output");
        std::error_code error;
        std::filesystem::create_symlink(outside, acquisition.work.File(root + "/" + root + planted[index]), error);
        if (error) GTEST_SKIP() << "no symbolic links here";
    }
    int64_t normalizationBytes = -1;
    const testsupport::RunResult result =
        Convert(acquisition, root, With(BaseArguments(root), {"-S", "5", "-T", "2"}), &normalizationBytes);
    ASSERT_EQ(result.status, 0) << result.err;
    // The text of each outside file is unchanged, so nothing was written through a link. The
    // listing further down also shows that no temporary name is left in the folder.
    for (size_t index = 0; index < planted.size(); index++)
        EXPECT_EQ(ReadFile(acquisition.work.File("outside" + std::to_string(index))), "not an output")
            << planted[index];
    // The log must be a file of its own by now, and not the planted link.
    EXPECT_FALSE(std::filesystem::is_symlink(acquisition.work.File(root + "/" + root + ".log")));
    EXPECT_EQ(normalizationBytes, 2938425984LL);
    EXPECT_EQ(ListDirectory(acquisition.work.File(root)),
              (std::vector<std::string>{"linked.log", "linked.zdf", "linked.zdh", "linked_norm.zdh"}));
    EXPECT_EQ(ReadFile(acquisition.work.File(root + "/" + root + ".zdf")).size(),
              acquisition.promptBins.size() * listmodetest::ListModeRecordBytes);
    EXPECT_EQ(SplitLines(ReadFile(acquisition.work.File(root + "/" + root + ".zdh"))).at(0),
              "Data filename: linked.zdf");
    EXPECT_EQ(SplitLines(ReadFile(acquisition.work.File(root + "/" + root + "_norm.zdh"))).at(0),
              "Data filename: linked_norm.zdf");
    // The log holds the command line, which proves that the text went to the new log and not
    // elsewhere.
    EXPECT_NE(ReadFile(acquisition.work.File(root + "/" + root + ".log")).find(" -o linked "), std::string::npos);
}

// The program's steps in this process, in its order, on the acquisition
// with its mu-map, a dose fraction and `nbThreads` threads. Here the
// normalization data file can go to /dev/null, as it cannot for the program.
testsupport::RunResult ConvertInProcess(const Acquisition& acquisition, const std::string& root, int seed,
                                        double doseFraction, int nbThreads)
{
    // The step arguments below are relative names, so the working directory must be the
    // acquisition's while the steps run.
    testsupport::WorkingDirectory working(acquisition.work.Path());
    testsupport::DeviceTemporaries devices;
    devices.Put(root + "/" + root + "_norm.zdf", "/dev/null");
    testsupport::RunResult result;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        // This setting applies to the whole process and outlasts the block, so each call has to
        // set it again.
        omp_set_num_threads(nbThreads);
        // The manager is declared first, so that it exists before the conversion and is destroyed
        // after it. Both are gone at the end of the block, before the captured text is fetched and
        // the caller reads the files.
        oOutputManager manager(root, 0);
        oListModeCreation conversion("biograph", seed, nbThreads, 0);
        // Failure is assumed until the last step has succeeded. The chain stops at the first step
        // that returns something other than 0, and the steps after it do not run.
        result.status = 1;
        if (conversion.InitConversionTable() == 0 && conversion.InitScatter("scatter.txt", "") == 0 &&
            conversion.InitNormalization("norm.txt", 1.0f) == 0 &&
            conversion.InitAttenuation("mumap.v.hdr", true) == 0 && conversion.SaveAttenuation() == 0 &&
            conversion.InitCrystalMap("", true) == 0 && conversion.BuildZelkorNormalizationFile() == 0 &&
            conversion.ProcessListMode("listmode.l.hdr", root, false, true, doseFraction, 1, 1000, false, true) == 0)
            result.status = 0;
    }
    result.out = testing::internal::GetCapturedStdout();
    result.err = testsupport::WithoutCarriageReturns(testing::internal::GetCapturedStderr());
    return result;
}

TEST(ListModeRunAllSteps, TheThreadCountChangesNoByte)
{
    // Without /dev/null the two normalization data files would be written in
    // full.
    if (!HasDevice("/dev/null")) GTEST_SKIP() << "no /dev/null on this system";
    Acquisition acquisition;
    WriteSmallAcquisition(acquisition);
    if (HasFatalFailure()) return;
    const int seed = 11;
    // The draw covers all 70 events of the acquisition, and only the prompts among the kept ones
    // become records.
    const std::vector<bool> kept = listmodetest::KeptByDoseFraction(seed, 0.5, acquisition.eventIsPrompt.size());
    size_t nbKept = 0;
    for (size_t event = 0; event < kept.size(); event++)
        if (kept[event] && acquisition.eventIsPrompt[event]) nbKept++;

    std::string data[2], header[2];
    // One thread is the reference, four the comparison. Each run has its own root, t1 or t4, so
    // that neither writes over the other's outputs.
    const int threads[2] = {1, 4};
    for (int run = 0; run < 2; run++)
    {
        const std::string root = "t" + std::to_string(threads[run]);
        const testsupport::RunResult result = ConvertInProcess(acquisition, root, seed, 0.5, threads[run]);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(testsupport::Exists(acquisition.work.File(root + "/" + root + "_mumap.img"))) << root;
        data[run] = ReadFile(acquisition.work.File(root + "/" + root + ".zdf"));
        std::vector<std::string> lines = SplitLines(ReadFile(acquisition.work.File(root + "/" + root + ".zdh")));
        ASSERT_FALSE(lines.empty());
        lines.erase(lines.begin()); // names the run's own data file
        for (const std::string& line : lines) header[run] += line + "\n";
    }
    // A plain comparison inside EXPECT_TRUE keeps the binary data out of the message when it
    // fails; the headers are text and can be printed.
    EXPECT_TRUE(data[0] == data[1]) << "the records depend on the thread count";
    EXPECT_EQ(header[0], header[1]);
    const std::vector<listmodetest::ListModeRecord> records = listmodetest::DecodeListModeRecords(data[0]);
    EXPECT_EQ(records.size(), nbKept);
    EXPECT_NE(header[0].find("Number of events: " + std::to_string(nbKept) + "\n"), std::string::npos) << header[0];
    // Twice the 2.03642 of the full dose, because the factor is divided by the dose fraction of
    // 0.5.
    EXPECT_NE(header[0].find("Calibration factor: 4.07284\n"), std::string::npos) << header[0];
    // Lines through the water cylinder attenuate, none gives less than 1.
    size_t nbAttenuated = 0;
    for (const listmodetest::ListModeRecord& record : records)
    {
        EXPECT_TRUE(std::isfinite(record.attenuation) && record.attenuation >= 1.0f) << record.attenuation;
        if (record.attenuation > 1.0f) nbAttenuated++;
    }
    // Guards against a mu-map that was not used: attenuations of exactly 1 throughout would pass
    // the check in the loop.
    EXPECT_GT(nbAttenuated, 0u);
}

// A frame start the records cannot hold stops the program before any word is
// read: the reader's message, then the program's line, status 1, no output
// data file.
TEST(ListModeRunProgram, AScatterFrameTimeOutsideTheRecordsEndsTheRun)
{
    if (kProgram.empty()) GTEST_SKIP() << "the list-mode converter is not built";
    Acquisition acquisition;
    WriteSmallAcquisition(acquisition);
    if (HasFatalFailure()) return;
    listmodefixture::ScatterFrame frame;
    frame.startTime = "-1e30";
    frame.duration = "2";
    // A second header for the data file scatter.s that already exists; only the start time
    // differs, so the time must be what is refused.
    ASSERT_TRUE(listmodefixture::ScatterHeader("scatter.s", frame).Write(acquisition.work.File("early.s.hdr")));
    ASSERT_TRUE(listmodefixture::WriteList(acquisition.work.File("early.txt"), "1", {"early.s.hdr"}));
    const testsupport::RunResult result =
        Convert(acquisition, "early", With(BaseArguments("early"), {"-s", "early.txt"}));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "***** oListModeCreation::InitScatter() -> Image relative start time (-1e+30 s) of header "
                          "file 'early.s.hdr' is not supported (a finite time of at least 0 s expected) !\n"
                          "***** Error while initializing scatter sinograms !\n");
    EXPECT_FALSE(testsupport::Exists(acquisition.work.File("early/early.zdf")));
}

// Each failing step ends the program with its own line on standard error
// (not in the log), status 1 and no run report. Two steps cannot fail here:
// the conversion table is built in, and the crystal map is always the
// computed one (its file name is empty).
TEST(ListModeRunProgram, EveryFailingStepHasItsLine)
{
    if (kProgram.empty()) GTEST_SKIP() << "the list-mode converter is not built";
    Acquisition acquisition;
    WriteSmallAcquisition(acquisition);
    if (HasFatalFailure()) return;
    // One good event, then the gap bin: one record is expected, and the last prompt must not be
    // converted.
    std::vector<uint32_t> corrupt = {TimeMarker(0), Prompt(kBinA), Prompt(kGapBin), Prompt(kBinB)};
    ASSERT_TRUE(vendorfixture::WriteWords(acquisition.work.File("corrupt.l"), corrupt));
    ASSERT_TRUE(vendorfixture::WriteVendorHeader(acquisition.work.File("corrupt.l.hdr"), "corrupt.l", "F-18"));
    struct Case
    {
        std::string root;
        std::vector<std::string> changed; // option and value, after the base ones
        std::string blocked;              // an output that cannot be created
        std::string line;
    };
    // Each case has its own root, so no case sees the outputs of another. For "umapcopy" the
    // mu-map can be read but its copy _mumap.img cannot be created, and the program ends with the
    // same line as for a missing map.
    const Case cases[] = {
        {"scatter", {"-s", "absent.txt"}, "", "***** Error while initializing scatter sinograms !"},
        {"random", {"-r", "absent.txt"}, "", "***** Error while initializing random sinograms !"},
        {"normalization", {"-n", "absent.txt"}, "", "***** Error while initializing normalization sinogram !"},
        {"umap", {"-a", "absent.v.hdr"}, "", "***** Error while initializing u-map !"},
        {"umapcopy", {"-a", "mumap.v.hdr"}, "_mumap.img", "***** Error while initializing u-map !"},
        {"normfile", {}, "_norm.zdf", "***** Error while building the Zelkor normalization file !"},
        {"header", {"-l", "absent.l.hdr"}, "", "***** Error while processing the whole list-mode file !"},
        {"corrupt", {"-l", "corrupt.l.hdr"}, "", "***** Error while processing the whole list-mode file !"},
    };
    for (const Case& c : cases)
    {
        // A repeated option overrides the earlier one.
        const std::vector<std::string> arguments = With(With(BaseArguments(c.root), {"-v", "1"}), c.changed);
        // Outputs are written under a temporary name: a directory there
        // makes the output fail at once.
        if (!c.blocked.empty())
            std::filesystem::create_directories(
                oOutputFile::PartPath(acquisition.work.File(c.root + "/" + c.root + c.blocked)));
        const testsupport::RunResult result = Convert(acquisition, c.root, arguments);
        EXPECT_EQ(result.status, 1) << c.root;
        const std::vector<std::string> errors = SplitLines(result.err);
        ASSERT_FALSE(errors.empty()) << c.root;
        // The line of the program comes last, after the messages of the step that failed.
        EXPECT_EQ(errors.back(), c.line) << c.root;
        EXPECT_EQ(result.out.find(c.line), std::string::npos) << c.root << ": standard error only";
        const std::string log = ReadFile(acquisition.work.File(c.root + "/" + c.root + ".log"));
        EXPECT_FALSE(log.empty()) << c.root;
        EXPECT_EQ(log.find(c.line), std::string::npos) << c.root << ": not in the log";
        // At verbosity 1, which each case sets, a successful run prints this line, so its absence
        // does show that the run ended early.
        EXPECT_EQ(result.out.find("oListModeCreation::Destructor() -> Destroy"), std::string::npos)
            << c.root << ": no run report";
        // Three messages from the conversion, as for the gap bin in the word loop test above, and
        // then the program's own line make four.
        if (c.root == "corrupt")
        {
            // What came before the corrupt word is converted and described.
            EXPECT_EQ(errors.size(), 4u) << result.err;
            EXPECT_EQ(ReadFile(acquisition.work.File("corrupt/corrupt.zdf")).size(),
                      listmodetest::ListModeRecordBytes);
            EXPECT_TRUE(testsupport::Exists(acquisition.work.File("corrupt/corrupt.zdh")));
        }
    }
}
} // namespace
