#include "ListModeFixture.h"
#include "ListModeTestSupport.h"
#include "TestSupport.h"
#include "VendorStreamFixture.h"
#include "oListModeCreation.h"
#include "oPlatform.h"
#include "oScanner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using listmodetest::Bin;
using listmodetest::ExpectedLORs;
using listmodetest::LOR;
using testsupport::SplitLines;
using vendorfixture::EventWord;
using vendorfixture::TimeMarker;

namespace
{
uint32_t Prompt(uint32_t bin) { return EventWord(true, bin); }
uint32_t Delayed(uint32_t bin) { return EventWord(false, bin); }

// The word last read, from its bytes in stream order.
uint32_t WordRead(const oListModeCreation& object)
{
    return static_cast<uint32_t>(object.mp_Word[0]) | (static_cast<uint32_t>(object.mp_Word[1]) << 8) |
           (static_cast<uint32_t>(object.mp_Word[2]) << 16) | (static_cast<uint32_t>(object.mp_Word[3]) << 24);
}

// Bins with LORs, spread over the sinograms.
const uint32_t kBinA = Bin(0, 84, 0);
const uint32_t kBinB = Bin(5, 200, 12);
const uint32_t kBinC = Bin(109, 17, 100);
const uint32_t kBinD = Bin(300, 250, 331);
// Element 0 of view 97: its first crystal is position 13, the gap after the
// first 13 crystals of the ring.
const uint32_t kGapBin = Bin(0, 97, 0);

// The draw number `n` (from 1) of the process's generator seeded with `seed`.
int NthDraw(int seed, size_t n)
{
    Misc_SeedRandom(static_cast<unsigned int>(seed));
    int draw = 0;
    for (size_t index = 0; index < n; index++) draw = Misc_Random();
    return draw;
}

struct Frame
{
    float start;
    float duration;
};

// A conversion object as the processing run hands it to the decoder: the
// conversion table, the scatter list (frame timing and bin layout; the
// frames hold zeros), and the run members of one replicate. Without the
// normalization the rates are neutral (scatter rate 0, random rate 0, factor
// 1), and the buffer never fills here, so nothing is written.
class ListModeWords : public ::testing::Test
{
  protected:
    void Build(int seed = 1, const std::vector<Frame>& frames = {{0.0f, 300.0f}}, uint16_t nbReplicates = 1)
    {
        m_Object.reset();
        m_Object.reset(new oListModeCreation("biograph", seed, 1, 0));
        oListModeCreation& object = *m_Object;
        ASSERT_EQ(object.InitConversionTable(), 0);
        std::vector<std::string> headers;
        for (const Frame& frame : frames)
        {
            listmodefixture::ScatterFrame timing;
            std::ostringstream start, duration;
            start << frame.start;
            duration << frame.duration;
            timing.startTime = start.str();
            timing.duration = duration.str();
            listmodefixture::FrameFiles files;
            ASSERT_TRUE(listmodefixture::WriteScatterFrame(
                "", m_Dir.File("scatter" + std::to_string(m_NbFrameFiles++)), {}, testsupport::MakeSparseFile, &files,
                timing));
            headers.push_back(files.header);
        }
        const std::string list = m_Dir.File("scatter" + std::to_string(m_NbFrameFiles) + ".txt");
        ASSERT_TRUE(listmodefixture::WriteList(list, std::to_string(frames.size()), headers));
        ASSERT_EQ(object.InitScatter(list, ""), 0);
        object.m_NbReplicates = nbReplicates;
        object.m_CurrentReplicate = 0;
        object.m_ReplicateInterval = 1000;
        object.m_DoseFraction = 1.0;
        object.m_KeepDelayed = false;
        object.m_WriteGenericListMode = true;
        // Released by the object with free, as the processing run's are.
        object.mp_NbPrompts = static_cast<int64_t*>(std::calloc(nbReplicates, sizeof(int64_t)));
        object.mp_NbDelays = static_cast<int64_t*>(std::calloc(nbReplicates, sizeof(int64_t)));
    }

    // Hands the words to ProcessWord one at a time until it asks to stop;
    // `observe` runs after every call. The results of the calls, the last
    // one being the 0 that stopped the loop.
    std::vector<int> Process(const std::vector<uint32_t>& words, const std::function<void()>& observe = {})
    {
        const std::string path = m_Dir.File("stream" + std::to_string(m_NbStreams++) + ".l");
        EXPECT_TRUE(vendorfixture::WriteWords(path, words));
        std::FILE* input = std::fopen(path.c_str(), "rb");
        EXPECT_NE(input, nullptr);
        std::vector<int> results;
        if (input == nullptr) return results;
        std::FILE* generic[4] = {nullptr, nullptr, nullptr, nullptr};
        std::FILE* vendor[4] = {nullptr, nullptr, nullptr, nullptr};
        // Bounded, so that a decoder that never stops fails the test rather
        // than hanging it.
        for (size_t call = 0; call <= words.size() + 1; call++)
        {
            results.push_back(m_Object->ProcessWord(input, generic, vendor, true));
            if (observe) observe();
            if (results.back() == 0) break;
        }
        std::fclose(input);
        return results;
    }

    // Times of the buffered events, in buffer order.
    std::vector<uint32_t> BufferedTimes() const
    {
        return std::vector<uint32_t>(m_Object->mp_BufferTime, m_Object->mp_BufferTime + m_Object->m_BufferNbEvents);
    }

    testsupport::TempDir m_Dir;
    std::unique_ptr<oListModeCreation> m_Object;
    int m_NbStreams = 0;
    int m_NbFrameFiles = 0;
};

std::vector<int> Ones(size_t count, bool stopped = true)
{
    std::vector<int> results(count, 1);
    if (stopped) results.push_back(0);
    return results;
}

TEST_F(ListModeWords, TheTopBitsGiveTheWordType)
{
    struct Case
    {
        uint32_t word;
        int type;
    };
    // Bit 31 clear: an event whatever bits 28 to 30 hold. Then bits 30 and
    // 29 tell markers, block singles and gantry apart, and bit 28 patient
    // from control.
    const Case cases[] = {
        {0x00000000u, 0}, {0x0FFFFFFFu, 0}, {0x10000000u, 0}, {0x30000000u, 0}, {0x40000000u, 0},
        {0x7FFFFFFFu, 0}, {0x80000000u, 1}, {0x8FFFFFFFu, 1}, {0x90000000u, 1}, {0x9FFFFFFFu, 1},
        {0xA0000000u, 2}, {0xB0000000u, 2}, {0xBFFFFFFFu, 2}, {0xC0000000u, 3}, {0xD0000000u, 3},
        {0xDFFFFFFFu, 3}, {0xE0000000u, 4}, {0xEFFFFFFFu, 4}, {0xF0000000u, 5}, {0xFFFFFFFFu, 5},
    };
    std::vector<uint32_t> words;
    for (const Case& c : cases) words.push_back(c.word);
    const std::string path = m_Dir.File("types.l");
    ASSERT_TRUE(vendorfixture::WriteWords(path, words));
    // Three bytes that make no word at the end.
    {
        std::FILE* file = std::fopen(path.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        std::fputs("\x01\x02\x03", file);
        std::fclose(file);
    }

    oListModeCreation object("biograph", 1, 1, 0);
    std::FILE* input = std::fopen(path.c_str(), "rb");
    ASSERT_NE(input, nullptr);
    for (const Case& c : cases)
    {
        EXPECT_EQ(object.ReadWord32bits(input), c.type) << std::hex << c.word;
        const uint32_t read = WordRead(object);
        EXPECT_EQ(read, c.word) << "the word's bytes, little-endian";
    }
    EXPECT_EQ(object.ReadWord32bits(input), -1) << "the trailing bytes are no word";
    EXPECT_EQ(object.ReadWord32bits(input), -1) << "and the end stays the end";
    std::fclose(input);

    // The byte order is the stream's, written here byte by byte: 00 00 00 80
    // is the time marker of 0 ms, 80 00 00 00 an event. (A stream per
    // object: see AStreamOpenedAfterAnotherStartsWithItsOwnFirstWord.)
    testsupport::WriteFile(m_Dir.File("bytes.l"), std::string("\x00\x00\x00\x80\x80\x00\x00\x00", 8));
    oListModeCreation second("biograph", 1, 1, 0);
    input = std::fopen(m_Dir.File("bytes.l").c_str(), "rb");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(second.ReadWord(input), 1);
    EXPECT_EQ(second.ReadWord(input), 0);
    EXPECT_EQ(second.ReadWord(input), -1);
    std::fclose(input);

    // Fewer than four bytes in all: no word at all.
    testsupport::WriteFile(m_Dir.File("short.l"), "abc");
    oListModeCreation third("biograph", 1, 1, 0);
    input = std::fopen(m_Dir.File("short.l").c_str(), "rb");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(third.ReadWord32bits(input), -1);
    std::fclose(input);
}

TEST_F(ListModeWords, LongStreamsAreReadWholeAcrossTheReadBlocks)
{
    // Past two blocks of 1 MiB, with two bytes that make no word at the end:
    // every word comes back in order, whatever block it lies in.
    const size_t nbWords = (static_cast<size_t>(1) << 19) + 7;
    std::vector<uint32_t> words(nbWords);
    for (size_t index = 0; index < nbWords; index++)
        words[index] = index % 3 == 0 ? TimeMarker(static_cast<uint32_t>(index)) : Prompt(static_cast<uint32_t>(index));
    const std::string path = m_Dir.File("long.l");
    ASSERT_TRUE(vendorfixture::WriteWords(path, words));
    {
        std::FILE* file = std::fopen(path.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        std::fputs("\x05\x06", file);
        std::fclose(file);
    }
    oListModeCreation object("biograph", 1, 1, 0);
    std::FILE* input = std::fopen(path.c_str(), "rb");
    ASSERT_NE(input, nullptr);
    size_t nbWrong = 0;
    for (size_t index = 0; index < nbWords; index++)
    {
        const int type = object.ReadWord32bits(input);
        const uint32_t read = WordRead(object);
        if (type != (index % 3 == 0 ? 1 : 0) || read != words[index]) nbWrong++;
    }
    EXPECT_EQ(nbWrong, 0u);
    EXPECT_EQ(object.ReadWord32bits(input), -1);
    std::fclose(input);
}

// The words of one stream must not leak into the next one read by the same
// object, even when the C library gives the new stream the address of the
// old one (as glibc does for a file opened right after another is closed).
TEST_F(ListModeWords, AStreamOpenedAfterAnotherStartsWithItsOwnFirstWord)
{
    const std::string first = m_Dir.File("first.l");
    const std::string second = m_Dir.File("second.l");
    ASSERT_TRUE(vendorfixture::WriteWords(first, {TimeMarker(1), TimeMarker(2), TimeMarker(3)}));
    ASSERT_TRUE(vendorfixture::WriteWords(second, {vendorfixture::ControlWord, vendorfixture::GantryWord}));
    oListModeCreation object("biograph", 1, 1, 0);
    std::FILE* input = std::fopen(first.c_str(), "rb");
    ASSERT_NE(input, nullptr);
    // The words are read ahead in blocks: a stream is read to its end before
    // another is given, as the processing run does.
    ASSERT_EQ(object.ReadWord32bits(input), 1);
    ASSERT_EQ(object.ReadWord32bits(input), 1);
    ASSERT_EQ(object.ReadWord32bits(input), 1);
    ASSERT_EQ(object.ReadWord32bits(input), -1);
    std::fclose(input);
    input = std::fopen(second.c_str(), "rb");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(object.ReadWord32bits(input), 5);
    EXPECT_EQ(object.ReadWord32bits(input), 3);
    EXPECT_EQ(object.ReadWord32bits(input), -1);
    std::fclose(input);
}

// A stream that fails to read is not a stream that ended: the run must be
// able to tell. A directory opened as a file reads with an error on Linux;
// the processing run itself refuses such a path before it reads it.
TEST_F(ListModeWords, AReadErrorEndsTheLoopAndIsKept)
{
    std::FILE* input = std::fopen(m_Dir.Path().c_str(), "rb");
    if (input == nullptr) GTEST_SKIP() << "a directory cannot be opened as a file here";
    Build();
    std::FILE* generic[1] = {nullptr};
    std::FILE* vendor[1] = {nullptr};
    EXPECT_FALSE(m_Object->TakeWordLoopEnd().inputReadError);
    EXPECT_EQ(m_Object->ProcessWord(input, generic, vendor, true), 0);
    const oWordLoopEnd loopEnd = m_Object->TakeWordLoopEnd();
    EXPECT_TRUE(loopEnd.inputReadError);
    EXPECT_FALSE(loopEnd.corruptWord);
    EXPECT_EQ(m_Object->m_WordCounters[0] + m_Object->m_WordCounters[1], 0);
    std::fclose(input);
}

TEST_F(ListModeWords, WordsAreCountedByTypeFromTheFirstZeroTimeMarker)
{
    const int seed = 77;
    const double fraction = 0.5;
    // Prompts and delays after the start, in stream order.
    const std::vector<bool> isPrompt = {true, false, true, true, false, true};
    size_t nbDraws = 0;
    const std::vector<bool> kept = listmodetest::KeptByDoseFraction(seed, fraction, isPrompt.size(), &nbDraws);
    ASSERT_EQ(nbDraws, isPrompt.size());
    // The draw that follows the events': the stream must have made exactly
    // one draw per event after the start, none for the events before it.
    const int nextDraw = NthDraw(seed, isPrompt.size() + 1);
    int64_t nbKeptPrompts = 0;
    for (size_t event = 0; event < isPrompt.size(); event++)
        if (isPrompt[event] && kept[event]) nbKeptPrompts++;

    Build(seed);
    m_Object->m_DoseFraction = fraction;
    const std::vector<uint32_t> words = {
        // Before the start: a marker of 5 ms starts nothing, and no word is
        // counted, drawn for or buffered.
        Prompt(kBinA), vendorfixture::BlockSinglesWord, vendorfixture::GantryWord, vendorfixture::PatientWord,
        vendorfixture::ControlWord, TimeMarker(5), Delayed(kBinB), Prompt(kGapBin), TimeMarker(20000),
        // The start, then 6 events, 2 block singles, 3 gantry, 1 patient and
        // 4 control words, and 3 markers with the starting one.
        TimeMarker(0), Prompt(kBinA), Delayed(kBinB), Prompt(kBinC), vendorfixture::BlockSinglesWord | 0x1234u,
        vendorfixture::BlockSinglesWord, vendorfixture::GantryWord, vendorfixture::GantryWord | 0x0FFFFFFFu,
        vendorfixture::GantryWord, vendorfixture::PatientWord | 0x0FFFFFFFu, vendorfixture::ControlWord,
        vendorfixture::ControlWord | 1u, vendorfixture::ControlWord, vendorfixture::ControlWord, TimeMarker(1),
        Prompt(kBinD), Delayed(kBinA), TimeMarker(2), Prompt(kBinB)};
    testing::internal::CaptureStderr();
    const std::vector<int> results = Process(words);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(results, Ones(words.size()));
    EXPECT_EQ(Misc_Random(), nextDraw);

    const int64_t counters[6] = {6, 3, 2, 3, 1, 4};
    for (int type = 0; type < 6; type++) EXPECT_EQ(m_Object->m_WordCounters[type], counters[type]) << type;
    EXPECT_TRUE(m_Object->m_AcquisitionStarted);
    EXPECT_EQ(m_Object->m_CurrentTime, 2u);
    // Delayed events are counted among the events above, but kept by
    // neither counter, and never buffered.
    EXPECT_EQ(m_Object->mp_NbPrompts[0], nbKeptPrompts);
    EXPECT_EQ(m_Object->mp_NbDelays[0], 0);
    EXPECT_EQ(m_Object->m_BufferNbEvents, nbKeptPrompts);
    for (int event = 0; event < m_Object->m_BufferNbEvents; event++) EXPECT_EQ(m_Object->mp_BufferIsPrompt[event], 1u);
}

TEST_F(ListModeWords, TheDoseFractionDrawsOncePerEventWordAfterTheStart)
{
    // Every event has its own time, so that the buffered times name the
    // events kept; one in three is delayed, and delayed events are buffered
    // here so that their draws show as well.
    const size_t nbEvents = 300;
    std::vector<uint32_t> words = {TimeMarker(0)};
    std::vector<bool> isPrompt;
    for (size_t event = 0; event < nbEvents; event++)
    {
        words.push_back(TimeMarker(static_cast<uint32_t>(event + 1)));
        isPrompt.push_back(event % 3 != 2);
        words.push_back(EventWord(isPrompt.back(), Bin(static_cast<int>(event % 559), 84, 0)));
    }
    struct Case
    {
        std::string name;
        int seed;
        double fraction;
    };
    const Case cases[] = {
        {"a fraction of 1 keeps every event and draws nothing", 3, 1.0},
        {"so does a fraction above 1", 3, 1.5},
        {"half, seed 3", 3, 0.5},
        {"half, seed 4", 4, 0.5},
        {"a tenth", 3, 0.1},
        {"a fraction that is no number keeps nothing, but draws", 3, std::numeric_limits<double>::quiet_NaN()},
    };
    std::vector<std::vector<uint32_t>> keptTimes;
    for (const Case& c : cases)
    {
        size_t nbDraws = 0;
        const std::vector<bool> kept = listmodetest::KeptByDoseFraction(c.seed, c.fraction, nbEvents, &nbDraws);
        const int nextDraw = NthDraw(c.seed, nbDraws + 1);
        std::vector<uint32_t> expectedTimes;
        int64_t prompts = 0, delays = 0;
        for (size_t event = 0; event < nbEvents; event++)
            if (kept[event])
            {
                expectedTimes.push_back(static_cast<uint32_t>(event + 1));
                (isPrompt[event] ? prompts : delays)++;
            }

        Build(c.seed);
        m_Object->m_DoseFraction = c.fraction;
        m_Object->m_KeepDelayed = true;
        EXPECT_EQ(Process(words), Ones(words.size())) << c.name;
        EXPECT_EQ(BufferedTimes(), expectedTimes) << c.name;
        EXPECT_EQ(m_Object->mp_NbPrompts[0], prompts) << c.name;
        EXPECT_EQ(m_Object->mp_NbDelays[0], delays) << c.name;
        EXPECT_EQ(m_Object->m_WordCounters[0], static_cast<int64_t>(nbEvents)) << c.name << ": kept or not";
        EXPECT_EQ(Misc_Random(), nextDraw) << c.name << ": " << nbDraws << " draws expected";
        keptTimes.push_back(BufferedTimes());
    }
    EXPECT_EQ(keptTimes[0].size(), nbEvents);
    EXPECT_TRUE(keptTimes[5].empty());
    // Some events in between, and another seed keeps another set.
    EXPECT_GT(keptTimes[2].size(), nbEvents / 4);
    EXPECT_LT(keptTimes[2].size(), nbEvents * 3 / 4);
    EXPECT_NE(keptTimes[2], keptTimes[3]);
}

TEST_F(ListModeWords, FramesAdvanceByOnePerMarkerUpToATenthOfASecondPastTheLast)
{
    struct Step
    {
        uint32_t time;
        int frame; // after the marker; -1: the marker is refused
    };
    struct Case
    {
        std::string name;
        std::vector<Frame> frames;
        std::vector<Step> steps;
        std::string error; // of the refused marker
    };
    const std::string tooLate = "***** oListModeCreation::UpdateTime() -> The current time in list-mode (";
    const std::string ofTheLast = " s) is more than 0.1 second above the time stop of the last frame (";
    const Case cases[] = {
        {"four frames of 1 s",
         {{0, 1}, {1, 1}, {2, 1}, {3, 1}},
         // A marker at a frame's end stays in it; a jump over several frames
         // moves one frame per marker.
         {{0, 0}, {1000, 0}, {1001, 1}, {3500, 2}, {3600, 3}, {4000, 3}, {4100, 3}, {4101, -1}},
         tooLate + "4.101" + ofTheLast + "4 s) !"},
        {"one frame of 300 s",
         {{0, 300}},
         {{0, 0}, {300000, 0}, {300100, 0}, {300101, -1}},
         tooLate + "300.101" + ofTheLast + "300 s) !"},
        {"markers before the start are not checked against the frames",
         {{0, 1}},
         {{999999, 0}, {0, 0}, {500, 0}, {1100, 0}, {1101, -1}},
         tooLate + "1.101" + ofTheLast + "1 s) !"},
        {"frames that start after the acquisition",
         {{10, 5}, {15, 5}},
         {{0, 0}, {15000, 0}, {15001, 1}, {20100, 1}, {20101, -1}},
         tooLate + "20.101" + ofTheLast + "20 s) !"},
    };
    for (const Case& c : cases)
    {
        Build(1, c.frames);
        std::vector<uint32_t> words;
        for (const Step& step : c.steps) words.push_back(TimeMarker(step.time));
        // Words after the refused marker are never read.
        words.push_back(Prompt(kBinA));
        std::vector<int> frames;
        testing::internal::CaptureStderr();
        const std::vector<int> results = Process(words, [&]() { frames.push_back(m_Object->m_CurrentFrame); });
        const std::vector<std::string> errors = SplitLines(testing::internal::GetCapturedStderr());
        ASSERT_EQ(results.size(), c.steps.size()) << c.name;
        for (size_t index = 0; index < c.steps.size(); index++)
        {
            const bool refused = c.steps[index].frame < 0;
            EXPECT_EQ(results[index], refused ? 0 : 1) << c.name << ", marker " << c.steps[index].time;
            if (!refused)
            {
                EXPECT_EQ(frames[index], c.steps[index].frame) << c.name << ", marker " << c.steps[index].time;
            }
        }
        const std::string inProcessWord =
            "***** oListModeCreation::ProcessWord() -> An error occured when updating time !";
        EXPECT_EQ(errors, (std::vector<std::string>{c.error, inProcessWord})) << c.name;
        EXPECT_EQ(m_Object->m_CurrentFrame, static_cast<int>(c.frames.size()) - 1) << c.name;
        EXPECT_EQ(m_Object->m_CurrentTime, c.steps.back().time) << c.name;
        // The refused marker is not counted, nor is anything before the start.
        int64_t counted = 0;
        bool started = false;
        for (size_t index = 0; index + 1 < c.steps.size(); index++)
        {
            started = started || c.steps[index].time == 0;
            if (started) counted++;
        }
        EXPECT_EQ(m_Object->m_WordCounters[1], counted) << c.name;
        EXPECT_EQ(m_Object->m_WordCounters[0], 0) << c.name;
        EXPECT_FALSE(m_Object->TakeWordLoopEnd().corruptWord) << c.name << ": a late marker is no corrupt word";
    }
}

TEST_F(ListModeWords, MarkersOnTheReplicateIntervalSwitchReplicates)
{
    struct Case
    {
        std::string name;
        uint16_t nbReplicates;
        uint32_t interval;
        // Markers, with an event after each marker marked true.
        std::vector<std::pair<uint32_t, bool>> markers;
        std::vector<uint16_t> replicates; // current replicate after each marker
        std::vector<int64_t> prompts;     // kept prompts of each replicate
    };
    const Case cases[] = {
        // The starting marker is itself on the interval; so is a marker
        // before the start.
        {"two replicates, every second",
         2,
         1000,
         {{5000, false}, {0, true}, {999, false}, {1000, true}, {1500, false}, {2000, true}, {3000, true}},
         {1, 0, 0, 1, 1, 0, 1},
         {2, 2}},
        {"three replicates, every 250 ms",
         3,
         250,
         {{0, true}, {250, true}, {400, false}, {500, true}, {750, true}},
         {1, 2, 2, 0, 1},
         {1, 2, 1}},
        {"one replicate stays the first",
         1,
         1000,
         {{0, true}, {1000, true}, {2000, true}},
         {0, 0, 0},
         {3}},
    };
    for (const Case& c : cases)
    {
        Build(1, {{0.0f, 300.0f}}, c.nbReplicates);
        m_Object->m_ReplicateInterval = c.interval;
        std::vector<uint32_t> words;
        for (const auto& marker : c.markers)
        {
            words.push_back(TimeMarker(marker.first));
            if (marker.second) words.push_back(Prompt(kBinB));
        }
        std::vector<uint16_t> replicates;
        size_t wordIndex = 0;
        Process(words, [&]() {
            if (wordIndex < words.size() && (words[wordIndex] & 0x80000000u) != 0)
                replicates.push_back(m_Object->m_CurrentReplicate);
            wordIndex++;
        });
        EXPECT_EQ(replicates, c.replicates) << c.name;
        EXPECT_EQ(std::vector<int64_t>(m_Object->mp_NbPrompts, m_Object->mp_NbPrompts + c.nbReplicates), c.prompts)
            << c.name;
        // Each buffered event carries the replicate it came in.
        std::vector<uint16_t> expectedBuffered;
        for (size_t index = 0; index < c.markers.size(); index++)
            if (c.markers[index].second) expectedBuffered.push_back(c.replicates[index]);
        EXPECT_EQ(std::vector<uint16_t>(m_Object->mp_BufferReplicate,
                                        m_Object->mp_BufferReplicate + m_Object->m_BufferNbEvents),
                  expectedBuffered)
            << c.name;
    }
}

TEST_F(ListModeWords, ProgressLinesEveryTenSecondsAtVerbosityOne)
{
    const std::vector<uint32_t> words = {TimeMarker(20000), TimeMarker(0),      Prompt(kBinA),     Prompt(kBinB),
                                         Delayed(kBinC),    Prompt(kBinD),      Delayed(kBinA),    TimeMarker(9999),
                                         TimeMarker(10000), Prompt(kBinC),      TimeMarker(25000), TimeMarker(30000)};
    const std::string time = "oListModeCreation::UpdateTime() -> Time is ";
    struct Case
    {
        std::string name;
        bool keepDelayed;
        bool generic;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"delayed events dropped",
         false,
         true,
         {time + "20 seconds | 0 events have been processed | 0 events have been kept (0 prompts and 0 delayed)",
          "oListModeCreation::UpdateTime() -> Acquisition starts now",
          time + "0 seconds | 0 events have been processed | 0 events have been kept (0 prompts and 0 delayed)",
          time + "10 seconds | 5 events have been processed | 3 events have been kept (3 prompts and 0 delayed)",
          time + "30 seconds | 6 events have been processed | 4 events have been kept (4 prompts and 0 delayed)"}},
        {"delayed events kept",
         true,
         true,
         {time + "20 seconds | 0 events have been processed | 0 events have been kept (0 prompts and 0 delayed)",
          "oListModeCreation::UpdateTime() -> Acquisition starts now",
          time + "0 seconds | 0 events have been processed | 0 events have been kept (0 prompts and 0 delayed)",
          time + "10 seconds | 5 events have been processed | 5 events have been kept (3 prompts and 2 delayed)",
          time + "30 seconds | 6 events have been processed | 6 events have been kept (4 prompts and 2 delayed)"}},
        {"no generic output",
         false,
         false,
         {time + "20 seconds | 0 events have been processed",
          "oListModeCreation::UpdateTime() -> Acquisition starts now",
          time + "0 seconds | 0 events have been processed",
          time + "10 seconds | 5 events have been processed",
          time + "30 seconds | 6 events have been processed"}},
    };
    for (const Case& c : cases)
    {
        Build();
        m_Object->m_KeepDelayed = c.keepDelayed;
        m_Object->m_WriteGenericListMode = c.generic;
        m_Object->m_Verbose = 1;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(Process(words), Ones(words.size())) << c.name;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(SplitLines(out), c.lines) << c.name;
        // Without the generic output no event is decoded at all.
        const int buffered = c.generic ? (c.keepDelayed ? 6 : 4) : 0;
        EXPECT_EQ(m_Object->m_BufferNbEvents, buffered) << c.name;
        m_Object->m_Verbose = 0;
    }
}

TEST_F(ListModeWords, DecodedEventsCarryTheCrystalIDsOfTheirBin)
{
    struct Case
    {
        uint32_t word;
        int sinogram, view, element;
    };
    // Bits 28 and 29 of an event word belong to no field.
    const Case cases[] = {
        {Prompt(Bin(0, 84, 0)), 0, 84, 0},
        {Prompt(Bin(5, 200, 12)), 5, 200, 12},
        {Prompt(Bin(4, 17, 3)) | 0x30000000u, 4, 17, 3},
        {Prompt(Bin(109, 0, 0)), 109, 0, 0},
        {Prompt(Bin(300, 250, 331)) | 0x10000000u, 300, 250, 331},
        {Prompt(Bin(558, 0, 0)), 558, 0, 0},
        {Delayed(Bin(200, 335, 2)), 200, 335, 2},
    };
    // The reference itself, on the bins worked out by hand.
    EXPECT_EQ(ExpectedLORs(0, 84, 0), (std::vector<LOR>{{0, 468}}));
    // Element 12 of view 200: positions 122 and 614, 114 and 571 without
    // the gaps, on the rings (0, 5), (1, 4) ... (5, 0) of sinogram 5.
    EXPECT_EQ(ExpectedLORs(5, 200, 12),
              (std::vector<LOR>{{114, 3691}, {738, 3067}, {1362, 2443}, {1986, 1819}, {2610, 1195}, {3234, 571}}));
    // Element 10 of the same view reaches position 615, a gap.
    EXPECT_TRUE(ExpectedLORs(5, 200, 10).empty());
    EXPECT_TRUE(ExpectedLORs(0, 97, 0).empty());

    Build();
    m_Object->m_KeepDelayed = true;
    std::vector<uint32_t> words;
    for (size_t index = 0; index < sizeof(cases) / sizeof(cases[0]); index++)
    {
        words.push_back(TimeMarker(static_cast<uint32_t>(index)));
        words.push_back(cases[index].word);
    }
    EXPECT_EQ(Process(words), Ones(words.size()));
    ASSERT_EQ(m_Object->m_BufferNbEvents, static_cast<int>(sizeof(cases) / sizeof(cases[0])));
    for (int event = 0; event < m_Object->m_BufferNbEvents; event++)
    {
        const Case& c = cases[event];
        const std::vector<LOR> expected = ExpectedLORs(c.sinogram, c.view, c.element);
        ASSERT_FALSE(expected.empty()) << event;
        EXPECT_EQ(m_Object->mp_BufferTime[event], static_cast<uint32_t>(event)) << event;
        EXPECT_EQ(m_Object->mp_BufferIsPrompt[event], (c.word & 0x40000000u) != 0 ? 1u : 0u) << event;
        // No correction sinogram is loaded: the neutral terms.
        EXPECT_EQ(m_Object->mp_BufferScatterRate[event], 0.0f) << event;
        EXPECT_EQ(m_Object->mp_BufferRandomRate[event], 0.0f) << event;
        EXPECT_EQ(m_Object->mp_BufferNormFactor[event], 1.0f) << event;
        ASSERT_EQ(m_Object->mp_BufferNbLORs[event], expected.size()) << event;
        std::vector<LOR> decoded;
        for (size_t line = 0; line < expected.size(); line++)
            decoded.push_back({m_Object->mp_BufferCrystalID1[event][line], m_Object->mp_BufferCrystalID2[event][line]});
        EXPECT_EQ(decoded, expected) << "sinogram " << c.sinogram << ", view " << c.view << ", element " << c.element;
    }
}

TEST_F(ListModeWords, ACorruptEventWordEndsTheLoopWithoutAnEvent)
{
    const std::string origin = "***** oListModeCreation::ProcessEvent32bits() -> ";
    const std::string inProcessWord =
        "***** oListModeCreation::ProcessWord() -> An error occured when processing an event !";
    const std::string outside = " lies outside the 559 sinograms of the conversion table !";
    struct Case
    {
        std::string name;
        uint32_t word;
        bool keepDelayed;
        std::vector<std::string> errors; // none: the word is no error
    };
    const Case cases[] = {
        {"a prompt on a gap bin", Prompt(kGapBin), false, {origin + "Got a LOR in a gap !", inProcessWord}},
        {"a kept delayed event on a gap bin", Delayed(kGapBin), true, {origin + "Got a LOR in a gap !", inProcessWord}},
        {"the first bin past the last sinogram",
         Prompt(559u * 112896u),
         false,
         {origin + "Sinogram bin 63108864 [559;0;0]" + outside, inProcessWord}},
        {"the highest bin a word holds",
         Prompt(0x0FFFFFFFu),
         false,
         {origin + "Sinogram bin 268435455 [2377;243;15]" + outside, inProcessWord}},
        {"a delayed event outside the tables, dropped before it is decoded", Delayed(0x0FFFFFFFu), false, {}},
    };
    for (const Case& c : cases)
    {
        Build();
        m_Object->m_KeepDelayed = c.keepDelayed;
        const std::vector<uint32_t> words = {TimeMarker(0), Prompt(kBinA), c.word, Prompt(kBinB), TimeMarker(1)};
        testing::internal::CaptureStderr();
        const std::vector<int> results = Process(words);
        EXPECT_EQ(SplitLines(testing::internal::GetCapturedStderr()), c.errors) << c.name;
        const bool corrupt = !c.errors.empty();
        const std::vector<int> expected = corrupt ? std::vector<int>({1, 1, 0}) : Ones(words.size());
        EXPECT_EQ(results, expected) << c.name;
        EXPECT_EQ(m_Object->TakeWordLoopEnd().corruptWord, corrupt) << c.name;
        // The corrupt word is not counted, and takes its counter back.
        EXPECT_EQ(m_Object->m_WordCounters[0], corrupt ? 1 : 3) << c.name;
        EXPECT_EQ(m_Object->mp_NbPrompts[0], corrupt ? 1 : 2) << c.name;
        EXPECT_EQ(m_Object->mp_NbDelays[0], 0) << c.name;
        EXPECT_EQ(m_Object->m_BufferNbEvents, corrupt ? 1 : 2) << c.name;
        EXPECT_EQ(m_Object->mp_BufferNbLORs[0], 1u) << c.name << ": the event before stays whole";
        EXPECT_EQ(m_Object->mp_BufferCrystalID1[0][0], 0u) << c.name;
        EXPECT_EQ(m_Object->mp_BufferCrystalID2[0][0], 468u) << c.name;
    }
}

TEST_F(ListModeWords, TheWordIsCopiedAsItWasRead)
{
    const std::string path = m_Dir.File("one.l");
    testsupport::WriteFile(path, std::string("\x2a\x00\x00\xc0\x07\x00\x00\x80", 8));
    oListModeCreation object("biograph", 1, 1, 0);
    std::FILE* input = std::fopen(path.c_str(), "rb");
    ASSERT_NE(input, nullptr);
    ASSERT_EQ(object.ReadWord32bits(input), 3);
    EXPECT_EQ(object.WriteWordAsIs(nullptr), 0) << "no copy asked";
    std::FILE* copy = std::fopen(m_Dir.File("copy.l").c_str(), "wb");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(object.WriteWordAsIs(copy), 0);
    ASSERT_EQ(object.ReadWord32bits(input), 1);
    EXPECT_EQ(object.WriteWordAsIs(copy), 0);
    std::fclose(copy);
    std::fclose(input);
    EXPECT_EQ(testsupport::ReadFile(m_Dir.File("copy.l")), std::string("\x2a\x00\x00\xc0\x07\x00\x00\x80", 8));

    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // Unbuffered, so that the refusal shows at the copy itself.
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(object.WriteWordAsIs(full), 1);
    std::fclose(full);
}

TEST_F(ListModeWords, WordsOfAnotherWidthAreNotDecoded)
{
    Build();
    m_Object->mp_Scanner->m_ListModeWordBits = 64;
    const std::string path = m_Dir.File("wide.l");
    ASSERT_TRUE(vendorfixture::WriteWords(path, {TimeMarker(0), Prompt(kBinA)}));
    std::FILE* input = std::fopen(path.c_str(), "rb");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(m_Object->ReadWord(input), -2);
    std::FILE* generic[1] = {nullptr};
    std::FILE* vendor[1] = {nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(m_Object->ProcessWord(input, generic, vendor, true), 0);
    EXPECT_EQ(testsupport::WithoutCarriageReturns(testing::internal::GetCapturedStderr()),
              "***** oListModeCreation::ProcessWord() -> An error occured (see above) !\n");
    EXPECT_EQ(m_Object->ProcessEvent(generic, true), 0);
    EXPECT_EQ(m_Object->m_BufferNbEvents, 0);
    EXPECT_EQ(m_Object->mp_NbPrompts[0], 0);
    EXPECT_FALSE(m_Object->m_AcquisitionStarted) << "no word was read";
    m_Object->mp_Scanner->m_ListModeWordBits = 32;
    std::fclose(input);
}
} // namespace
