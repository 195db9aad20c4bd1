/*
 * Drives the list-mode event buffer of oListModeCreation through its public calls and checks the
 * bytes its flush leaves in output files. The cases add events with Add, flush with the
 * EmptyBuffer wrapper, which captures status and both output streams, then decode the file by
 * offset or compare it with an expected image. One converter object is built per suite and shared
 * by its cases, so Prepare and TearDown put its counters and settings back around each case. The
 * first suite runs without a mu-map, where factors are 1; the second loads a random map and checks
 * the factors themselves. Failure cases check that a failed flush keeps its events, reports its
 * counts and is marked as failed.
 */
#include "oListModeCreation.h"

#include "MuMapFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace
{
using testsupport::TempDir;
using testsupport::WithoutCarriageReturns;

const size_t kZelkorRecordBytes = 70;  // 22 + 8 x 6
const size_t kQuenvarRecordBytes = 92; // 20 + 12 x 6

// Fields decoded byte by byte, whatever the host's byte order.
uint32_t U32(const std::string& data, size_t offset)
{
    // The most significant byte is read first and shifted up, so the bytes 15 CD 5B 07 give
    // 0x075BCD15, which is 123456789. at() throws when the data is too short, so a truncated file
    // ends the case instead of being read past its end.
    uint32_t value = 0;
    for (int byte = 3; byte >= 0; byte--)
        value = (value << 8) | static_cast<unsigned char>(data.at(offset + static_cast<size_t>(byte)));
    return value;
}
uint16_t U16(const std::string& data, size_t offset)
{
    // The shift binds tighter than the OR: the byte at offset is the low half, the next one the
    // high half.
    return static_cast<uint16_t>(static_cast<unsigned char>(data.at(offset)) |
                                 static_cast<unsigned char>(data.at(offset + 1)) << 8);
}
float F32(const std::string& data, size_t offset)
{
    return testsupport::FloatFromBits(U32(data, offset));
}

// An output file opened as the processing run opens its list-mode files:
// binary and without a stream buffer, so that what a flush writes has
// reached the file when it returns.
class Output
{
  public:
    // The stream stays null when the file cannot be opened. setvbuf has to come before any other
    // operation on the stream, hence its place in the constructor.
    explicit Output(const std::string& path) : m_Path(path), m_File(std::fopen(path.c_str(), "wb"))
    {
        if (m_File != nullptr) std::setvbuf(m_File, nullptr, _IONBF, 0);
    }
    // The object owns its stream, so copying is deleted: two copies would close the same stream
    // twice.
    ~Output() { Close(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    std::FILE* File() const { return m_File; }
    void Close()
    {
        // Clearing the pointer makes a second call harmless, which Bytes followed by the
        // destructor relies on.
        if (m_File != nullptr) std::fclose(m_File);
        m_File = nullptr;
    }
    std::string Bytes()
    {
        // Closing first ends the use of the stream: after this call File() is null, and a pointer
        // copied earlier into a files array must not be used again.
        Close();
        return testsupport::ReadFile(m_Path);
    }

  private:
    std::string m_Path;
    std::FILE* m_File;
};

struct Lor
{
    uint32_t crystalID1;
    uint32_t crystalID2;
};

// One event as the cases describe it. They fill it by position in braces, so the order of the
// members is part of its use.
struct Event
{
    unsigned short isPrompt;
    unsigned int time;
    float scatterRate;
    float randomRate;
    float normalizationFactor;
    std::vector<Lor> lors;
};

int Add(oListModeCreation& object, const Event& event, std::FILE** files, bool zelkorFormat)
{
    // The LOR count is announced here, before the pairs. This call may have to flush a full buffer
    // before the event gets its slot, so the pairs can follow only after it has succeeded.
    const int status = object.AddNewEvent(event.isPrompt, event.time, event.scatterRate, event.randomRate,
                                          event.normalizationFactor, static_cast<unsigned short>(event.lors.size()),
                                          files, zelkorFormat);
    // On failure no slot was taken for this event; adding its LORs anyway would touch an event
    // that is already in the buffer.
    if (status != 0) return status;
    for (size_t line = 0; line < event.lors.size(); line++)
        object.AddLorToEvent(event.lors[line].crystalID1, event.lors[line].crystalID2, static_cast<unsigned short>(line));
    return 0;
}

using Flush = testsupport::Captured;

// Stands between the cases and the method of the same name, so that they get the returned status
// and the text of both output streams in one value.
Flush EmptyBuffer(oListModeCreation& object, std::FILE** files, bool zelkorFormat)
{
    return testsupport::Capture([&] { return object.EmptyBuffer(files, zelkorFormat); });
}

// Both counts are in items, that is single fields, not bytes or records. A Zelkor record has 6 +
// 12 = 18 items and a quenvar record 6 + 18 = 24, so two Zelkor events are 36 expected items.
std::string FailureMessage(int64_t expected, int64_t written)
{
    return "***** oListModeCreation::EmptyBuffer() -> Failed to write all data (" + std::to_string(expected) +
           " in output quenvar file (" + std::to_string(written) + " written) !\n";
}

// A converter object with its buffer rows (InitConversionTable) and crystal
// map, built once per suite: the rows alone take 360 MB of address space and
// the pointers to them 120 MB of memory, and a case that fills the buffer
// touches some 600 MB. Every case starts from an empty buffer of one
// replicate, one thread and verbosity 0.
class BufferSuite : public ::testing::Test
{
  protected:
    static oListModeCreation* Build()
    {
        oListModeCreation* object = new oListModeCreation("biograph", 1, 1, 0);
        // What the two initialisations print is captured and dropped. Both captures must be ended
        // before returning, on success and failure alike, or the next capture could not start.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The crystal map is attempted only once the conversion table is ready. A failure of
        // either gives a null pointer, which Prepare turns into a failed case; otherwise the
        // caller owns the object.
        const bool ready = object->InitConversionTable() == 0 && object->InitCrystalMap("", false) == 0;
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        if (ready) return object;
        delete object;
        return nullptr;
    }

    void Prepare(oListModeCreation* object)
    {
        // A fatal failure here leaves m_Object null, so TearDown skips Reset, and Google Test does
        // not run the body of the case.
        ASSERT_NE(object, nullptr) << "the conversion object could not be built";
        m_Object = object;
        m_SavedThreads = omp_get_max_threads();
        Reset();
        // The record sizes and the expected padding in the cases assume six LORs per event, and
        // the full-buffer case assumes this capacity. A change of either in the class stops here
        // with a clear message rather than as many byte differences.
        ASSERT_EQ(m_Object->m_MaxNbLORsPerEvent, 6);
        ASSERT_EQ(m_Object->m_BufferCapacity, 5000000);
    }
    void TearDown() override
    {
        // A case with a failed flush leaves its events in the shared object, and others change the
        // capacity, replicates or threads. They are put back here whatever the outcome of the
        // case.
        if (m_Object != nullptr) Reset();
        // A flush sets the OpenMP thread count for the whole process.
        omp_set_num_threads(m_SavedThreads);
    }
    void Reset()
    {
        // Only the count goes back to zero. The arrays keep their old contents, so later cases
        // also run over slots that were used before.
        m_Object->m_BufferNbEvents = 0;
        m_Object->m_BufferCapacity = 5000000;
        m_Object->m_NbReplicates = 1;
        m_Object->m_CurrentReplicate = 0;
        m_Object->m_NbThreads = 1;
        m_Object->m_Verbose = 0;
        // The result is discarded on purpose: a writeFailed left by an earlier case must not be
        // found by one that checks its own flush.
        m_Object->TakeWordLoopEnd();
    }

    oListModeCreation& Object() { return *m_Object; }

    // Google Test makes a new fixture for each case, so the scratch directory is new each time,
    // while m_Object points to the object the suite owns and must not be deleted here.
    TempDir m_Dir;
    oListModeCreation* m_Object = nullptr;
    // The initial 1 is what TearDown applies if Prepare stops before saving the real count.
    int m_SavedThreads = 1;
};

// Without a mu-map.
class ListModeBuffer : public BufferSuite
{
  protected:
    // The object lives from the first to the last case of this suite and is deleted before another
    // suite builds its own, so the large buffers of two objects are not held at once.
    static void SetUpTestSuite() { s_Object = Build(); }
    static void TearDownTestSuite()
    {
        delete s_Object;
        s_Object = nullptr;
    }
    void SetUp() override { Prepare(s_Object); }

    static oListModeCreation* s_Object;
};
oListModeCreation* ListModeBuffer::s_Object = nullptr;

// The 70 bytes of a Zelkor record: time, the mean factor, the rates and
// factor, the LOR count, the pairs and (0, 0) pairs up to six.
void ExpectZelkorRecord(const std::string& data, size_t record, const Event& event, float attenuationFactor)
{
    const size_t start = record * kZelkorRecordBytes;
    // A fatal assertion in a helper leaves only the helper, and the calling case goes on. It still
    // has to come first, as the reads below would throw on a shorter file.
    ASSERT_GE(data.size(), start + kZelkorRecordBytes);
    EXPECT_EQ(U32(data, start + 0), event.time);
    // Floats are compared by bit pattern here and below, so the check is exact and a rounding
    // difference in the last bit fails.
    EXPECT_EQ(U32(data, start + 4), testsupport::FloatBits(attenuationFactor));
    EXPECT_EQ(U32(data, start + 8), testsupport::FloatBits(event.scatterRate));
    EXPECT_EQ(U32(data, start + 12), testsupport::FloatBits(event.randomRate));
    EXPECT_EQ(U32(data, start + 16), testsupport::FloatBits(event.normalizationFactor));
    EXPECT_EQ(U16(data, start + 20), event.lors.size());
    for (size_t line = 0; line < 6; line++)
    {
        // Pair 1 lies at 22 + 8 = 30 and 26 + 8 = 34. With two LORs, pairs 2 to 5 must be zero.
        const bool isLOR = line < event.lors.size();
        EXPECT_EQ(U32(data, start + 22 + 8 * line), isLOR ? event.lors[line].crystalID1 : 0u) << "pair " << line;
        EXPECT_EQ(U32(data, start + 26 + 8 * line), isLOR ? event.lors[line].crystalID2 : 0u) << "pair " << line;
    }
}

TEST_F(ListModeBuffer, ZelkorRecordFieldByField)
{
    // The values differ from field to field, so swapped fields show. 0xFEDCBA98 does not fit a
    // signed 32-bit integer and must still come out unchanged.
    const Event event = {1, 123456789u, 0.375f, 2.5f, 1.25f, {{100, 20000}, {101, 0xFEDCBA98u}, {32447, 0}}};
    Output output(m_Dir.File("a.zdf"));
    std::FILE* files[] = {output.File()};
    ASSERT_EQ(Add(Object(), event, files, true), 0);
    // The same event as a delayed one: the record has no prompt flag.
    Event delayed = event;
    delayed.isPrompt = 0;
    ASSERT_EQ(Add(Object(), delayed, files, true), 0);
    EXPECT_EQ(Object().m_BufferNbEvents, 2);
    const Flush flush = EmptyBuffer(Object(), files, true);
    EXPECT_EQ(flush.status, 0) << flush.err;
    EXPECT_EQ(flush.out, "");
    EXPECT_EQ(flush.err, "");
    // A successful flush empties the buffer; the failure cases further down check the opposite.
    EXPECT_EQ(Object().m_BufferNbEvents, 0);
    const std::string data = output.Bytes();
    ASSERT_EQ(data.size(), 2 * kZelkorRecordBytes);
    // Without a mu-map every LOR's factor is 1, and so is their mean.
    ExpectZelkorRecord(data, 0, event, 1.0f);
    // Since only the prompt flag differs between the two events, their records must be equal byte
    // for byte.
    EXPECT_EQ(data.substr(0, kZelkorRecordBytes), data.substr(kZelkorRecordBytes));
}

// A slot keeps the LORs of the event it held before; the record still pads
// with zeros beyond the new event's LORs.
TEST_F(ListModeBuffer, PaddingIgnoresWhatTheSlotHeldBefore)
{
    // No crystal number is shared between the two events, so a leftover pair such as (5, 6) in the
    // second record could not pass for a new one.
    const Event six = {1, 5, 0.0f, 0.0f, 1.0f, {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}}};
    const Event two = {1, 6, 0.0f, 0.0f, 1.0f, {{13, 14}, {15, 16}}};
    Output first(m_Dir.File("first.zdf"));
    std::FILE* firstFiles[] = {first.File()};
    ASSERT_EQ(Add(Object(), six, firstFiles, true), 0);
    ASSERT_EQ(EmptyBuffer(Object(), firstFiles, true).status, 0);
    ExpectZelkorRecord(first.Bytes(), 0, six, 1.0f);

    Output second(m_Dir.File("second.zdf"));
    std::FILE* secondFiles[] = {second.File()};
    ASSERT_EQ(Add(Object(), two, secondFiles, true), 0);
    // Checks the premise of the case: if slots were cleared between events, the padding test below
    // would prove nothing.
    ASSERT_EQ(Object().mp_BufferCrystalID1[0][5], 11u) << "the slot still holds the earlier event's LORs";
    ASSERT_EQ(EmptyBuffer(Object(), secondFiles, true).status, 0);
    const std::string data = second.Bytes();
    ASSERT_EQ(data.size(), kZelkorRecordBytes);
    ExpectZelkorRecord(data, 0, two, 1.0f);
}

// The quenvar record of equal LOR counts: the prompt flag in the counts
// field, each LOR with its own factor, (0, 0, -1.0) entries up to six.
TEST_F(ListModeBuffer, QuenvarRecordLayout)
{
    // The first time exceeds the signed 32-bit range. The events cover both values of the prompt
    // flag, a record with four padding entries and one with none.
    const Event events[] = {
        {1, 4000000000u, 0.125f, 3.5f, 0.75f, {{7, 31000}, {8, 31001}}},
        {0, 17u, 1.5f, 0.0f, 2.0f, {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}}},
    };
    Output output(m_Dir.File("a.qlm"));
    std::FILE* files[] = {output.File()};
    for (const Event& event : events) ASSERT_EQ(Add(Object(), event, files, false), 0);
    const Flush flush = EmptyBuffer(Object(), files, false);
    ASSERT_EQ(flush.status, 0) << flush.err;
    const std::string data = output.Bytes();
    ASSERT_EQ(data.size(), 2 * kQuenvarRecordBytes);
    for (size_t record = 0; record < 2; record++)
    {
        SCOPED_TRACE("record " + std::to_string(record));
        const Event& event = events[record];
        const size_t start = record * kQuenvarRecordBytes;
        EXPECT_EQ(U16(data, start + 0), event.isPrompt);
        EXPECT_EQ(U32(data, start + 2), event.time);
        EXPECT_EQ(F32(data, start + 6), event.scatterRate);
        EXPECT_EQ(F32(data, start + 10), event.randomRate);
        EXPECT_EQ(F32(data, start + 14), event.normalizationFactor);
        EXPECT_EQ(U16(data, start + 18), event.lors.size());
        for (size_t line = 0; line < 6; line++)
        {
            const bool isLOR = line < event.lors.size();
            // An entry takes 12 bytes: two crystal numbers and a factor. In the first record,
            // entry 2 at offset 20 + 24 = 44 is the first padding one.
            const size_t entry = start + 20 + 12 * line;
            EXPECT_EQ(U32(data, entry), isLOR ? event.lors[line].crystalID1 : 0u) << "entry " << line;
            EXPECT_EQ(U32(data, entry + 4), isLOR ? event.lors[line].crystalID2 : 0u) << "entry " << line;
            // These are the bit patterns of 1.0f, the factor of a real LOR without a mu-map, and
            // -1.0f, which marks padding.
            EXPECT_EQ(U32(data, entry + 8), isLOR ? 0x3F800000u : 0xBF800000u) << "entry " << line;
        }
    }
}

TEST_F(ListModeBuffer, EachReplicateToItsOwnFile)
{
    Object().m_NbReplicates = 2;
    const Event events[] = {
        {1, 10, 0.0f, 0.0f, 1.0f, {{1, 2}}},
        {1, 20, 0.0f, 0.0f, 1.0f, {{3, 4}, {5, 6}}},
        {0, 30, 0.0f, 0.0f, 1.0f, {{7, 8}}},
        {1, 40, 0.0f, 0.0f, 1.0f, {{9, 10}}},
    };
    // The replicates alternate, so each file must collect events that are not neighbours in the
    // buffer and keep their order: 10 and 30 in the first, 20 and 40 in the second.
    const uint16_t replicates[] = {0, 1, 0, 1};
    Output first(m_Dir.File("r0.zdf")), second(m_Dir.File("r1.zdf"));
    std::FILE* files[] = {first.File(), second.File()};
    for (size_t index = 0; index < 4; index++)
    {
        // The replicate has to be set before the event is added, as it belongs to the event from
        // then on; one flush later sends the four events to two files.
        Object().m_CurrentReplicate = replicates[index];
        ASSERT_EQ(Add(Object(), events[index], files, true), 0);
    }
    const Flush flush = EmptyBuffer(Object(), files, true);
    ASSERT_EQ(flush.status, 0) << flush.err;
    const std::string data0 = first.Bytes(), data1 = second.Bytes();
    ASSERT_EQ(data0.size(), 2 * kZelkorRecordBytes);
    ASSERT_EQ(data1.size(), 2 * kZelkorRecordBytes);
    ExpectZelkorRecord(data0, 0, events[0], 1.0f);
    ExpectZelkorRecord(data0, 1, events[2], 1.0f);
    ExpectZelkorRecord(data1, 0, events[1], 1.0f);
    ExpectZelkorRecord(data1, 1, events[3], 1.0f);

    // A replicate without its file: its events are not written, and the
    // flush says so.
    Output only(m_Dir.File("only.zdf"));
    std::FILE* oneFile[] = {only.File(), nullptr};
    for (size_t index = 0; index < 2; index++)
    {
        Object().m_CurrentReplicate = replicates[index];
        ASSERT_EQ(Add(Object(), events[index], oneFile, true), 0);
    }
    const Flush failed = EmptyBuffer(Object(), oneFile, true);
    EXPECT_EQ(failed.status, 1);
    // Two events of 18 items were expected, and only the one of replicate 0 could be written.
    EXPECT_EQ(failed.err, FailureMessage(36, 18));
    // The count stays at 2 although one record did reach its file: a failed flush drops nothing
    // from the buffer, not even what it wrote.
    EXPECT_EQ(Object().m_BufferNbEvents, 2);
    EXPECT_EQ(only.Bytes().size(), kZelkorRecordBytes);
}

// The record of event `index` of the full-buffer case, assembled by hand.
std::string FullBufferRecord(uint32_t index)
{
    // Starting from zeros gives the padding pairs and the high byte of the LOR count without
    // further writes.
    std::string record(kZelkorRecordBytes, '\0');
    // Writes the low byte first by shifting, so the expected image does not depend on the host's
    // byte order.
    const auto put32 = [&record](size_t offset, uint32_t value) {
        for (int byte = 0; byte < 4; byte++) record[offset + byte] = static_cast<char>(value >> (8 * byte));
    };
    // Runs from 1 to 6. Index 7 gives 2 LORs, the pairs (7, 0xFFFFFFF8) and (8, 0xFFFFFFF8), and a
    // scatter rate of 7.
    const int nbLORs = 1 + static_cast<int>(index % 6);
    put32(0, index);
    put32(4, 0x3F800000u);
    put32(8, testsupport::FloatBits(static_cast<float>(index % 1000)));
    put32(12, 0x3F000000u); // 0.5
    put32(16, 0x3F800000u);
    record[20] = static_cast<char>(nbLORs);
    for (int line = 0; line < nbLORs; line++)
    {
        put32(22 + 8 * line, index + static_cast<uint32_t>(line));
        put32(26 + 8 * line, ~index);
    }
    return record;
}

Event FullBufferEvent(uint32_t index)
{
    // Must be kept in step with FullBufferRecord, which builds the bytes expected for this same
    // event.
    Event event = {1, index, static_cast<float>(index % 1000), 0.5f, 1.0f, {}};
    for (uint32_t line = 0; line < 1 + index % 6; line++) event.lors.push_back({index + line, ~index});
    return event;
}

// Exactly 5,000,000 buffered events, then one more: the full buffer is
// written first, and the new event takes slot 0. 350 MB go to a scratch
// file, read back in blocks and removed with its directory.
TEST_F(ListModeBuffer, FullBufferIsWrittenBeforeTheNextEvent)
{
    const uint32_t capacity = 5000000;
    Object().m_NbThreads = 4;
    Output output(m_Dir.File("full.zdf"));
    std::FILE* files[] = {output.File()};
    for (uint32_t index = 0; index < capacity; index++)
    {
        const Event event = FullBufferEvent(index);
        // A plain test instead of an assertion macro for each of five million events; FAIL then
        // ends the case at the first error.
        if (Add(Object(), event, files, true) != 0) FAIL() << "event " << index;
    }
    EXPECT_EQ(Object().m_BufferNbEvents, static_cast<int>(capacity));
    // The size on disk can be trusted here because the stream is unbuffered: nothing could be
    // waiting in it.
    EXPECT_EQ(std::filesystem::file_size(m_Dir.File("full.zdf")), 0u) << "nothing is written before the buffer is full";

    ASSERT_EQ(Add(Object(), FullBufferEvent(capacity), files, true), 0);
    EXPECT_EQ(Object().m_BufferNbEvents, 1);
    EXPECT_EQ(Object().mp_BufferTime[0], capacity);
    // 5,000,000 % 6 is 2, so the event that took slot 0 has 3 LORs.
    EXPECT_EQ(Object().mp_BufferNbLORs[0], 1 + capacity % 6);
    EXPECT_EQ(Object().mp_BufferCrystalID1[0][0], capacity);
    // Only the 5,000,000 earlier records, 350,000,000 bytes, are in the file; the new event is
    // still in the buffer until the next flush.
    EXPECT_EQ(std::filesystem::file_size(m_Dir.File("full.zdf")), capacity * kZelkorRecordBytes);
    ASSERT_EQ(EmptyBuffer(Object(), files, true).status, 0);
    output.Close();

    std::FILE* input = std::fopen(m_Dir.File("full.zdf").c_str(), "rb");
    ASSERT_NE(input, nullptr);
    // A whole number of records per block, so no record is split between two reads. The 5,000,001
    // records make 333 full blocks and a last one of 5,001.
    const size_t recordsPerBlock = 15000; // 1,050,000 bytes
    std::vector<char> block(recordsPerBlock * kZelkorRecordBytes);
    uint32_t index = 0;
    int differences = 0;
    for (;;)
    {
        const size_t bytes = std::fread(block.data(), 1, block.size(), input);
        if (bytes == 0) break;
        // A partial record at the end of the file would otherwise be compared with stale bytes of
        // the block.
        ASSERT_EQ(bytes % kZelkorRecordBytes, 0u);
        for (size_t offset = 0; offset < bytes; offset += kZelkorRecordBytes, index++)
        {
            const std::string expected = FullBufferRecord(index);
            // The counter moves on for each differing record, but only the first five are
            // reported, so a general failure does not print millions of lines.
            if (std::memcmp(block.data() + offset, expected.data(), kZelkorRecordBytes) != 0 && differences++ < 5)
                ADD_FAILURE() << "record " << index << " differs";
        }
    }
    std::fclose(input);
    EXPECT_EQ(differences, 0);
    // The content check alone would accept a file that ends early, so the number of records read
    // is checked too.
    EXPECT_EQ(index, capacity + 1);
}

TEST_F(ListModeBuffer, ProgressOnStandardOutputOnly)
{
    const std::string erase(60, '\b');
    const std::string blanks(10, ' ');
    const auto update = [&](const std::string& percent) { return erase + "      " + percent + " %" + blanks; };
    // The closing 100 % is printed once after the updates, even for an empty buffer, where it is
    // the only progress shown.
    const auto traced = [&](int nbEvents, const std::string& updates) {
        return "oListModeCreation::EmptyBuffer() -> Write buffers (" + std::to_string(nbEvents) +
               " events)\n  --> Compute all ACFs ...\n" + updates + erase + "      100 %" + blanks +
               "\n  --> Write events ...\n";
    };
    // Fewer than 100 events per thread: an update before each event of
    // thread 0, which takes events 0, T, 2T, ...
    std::string every10;
    // With 1000 events on one thread an update comes at every tenth event, which gives the whole
    // percentages 0 to 99.
    for (int percent = 0; percent < 100; percent++) every10 += update(std::to_string(percent));
    struct Case
    {
        int nbThreads;
        int nbEvents;
        std::string out;
    };
    // With 4 threads and 8 events, thread 0 takes events 0 and 4, hence 0 and 50 %. With 3 events
    // on one thread the shares are 0, 1/3 and 2/3, printed with six significant digits.
    const Case cases[] = {
        {1, 0, traced(0, "")},
        {1, 3, traced(3, update("0") + update("33.3333") + update("66.6667"))},
        {4, 8, traced(8, update("0") + update("50"))},
        {1, 1000, traced(1000, every10)},
    };

    // With a run's log: the traces reach it, the progress does not.
    testsupport::RunDirectory runLog(m_Dir.Path());
    for (const Case& test : cases)
    {
        SCOPED_TRACE(std::to_string(test.nbEvents) + " events, " + std::to_string(test.nbThreads) + " threads");
        // Each round opens the same name for writing, which truncates it, so the size checked at
        // the end is that of this round alone.
        Output output(m_Dir.File("progress.zdf"));
        std::FILE* files[] = {output.File()};
        Object().m_Verbose = 0;
        for (int index = 0; index < test.nbEvents; index++)
            ASSERT_EQ(Add(Object(), {1, static_cast<unsigned>(index), 0.0f, 0.0f, 1.0f, {{1, 2}}}, files, true), 0);
        Object().m_NbThreads = test.nbThreads;
        Object().m_Verbose = 1;
        const Flush flush = EmptyBuffer(Object(), files, true);
        Object().m_Verbose = 0;
        EXPECT_EQ(flush.status, 0);
        EXPECT_EQ(flush.out, test.out);
        EXPECT_EQ(flush.err, "");
        EXPECT_EQ(output.Bytes().size(), test.nbEvents * kZelkorRecordBytes);
    }
    // The log is closed before it is read, so that its text is complete in the file.
    runLog.Close();
    const std::string log = WithoutCarriageReturns(testsupport::ReadFile(m_Dir.File("run/run.log")));
    // The three lines must follow one another directly: any progress text between the last two
    // would break the match.
    EXPECT_NE(log.find("oListModeCreation::EmptyBuffer() -> Write buffers (3 events)\n  --> Compute all ACFs ...\n"
                       "  --> Write events ...\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find('\b'), std::string::npos);
    EXPECT_EQ(log.find('%'), std::string::npos);
}

TEST_F(ListModeBuffer, EmptyFlushSucceeds)
{
    Output output(m_Dir.File("empty.zdf"));
    std::FILE* files[] = {output.File()};
    for (bool zelkorFormat : {true, false})
    {
        const Flush flush = EmptyBuffer(Object(), files, zelkorFormat);
        EXPECT_EQ(flush.status, 0);
        EXPECT_EQ(flush.err, "");
    }
    // An empty flush in either format must not count as a failed write.
    EXPECT_FALSE(Object().TakeWordLoopEnd().writeFailed);
    EXPECT_EQ(output.Bytes(), "");
}

TEST_F(ListModeBuffer, ThreadCountBelowOneRefused)
{
    for (int nbThreads : {0, -2})
    {
        SCOPED_TRACE(nbThreads);
        Output output(m_Dir.File("threads.zdf"));
        std::FILE* files[] = {output.File()};
        // The refused flush of the previous round kept its two events, so the count is cleared and
        // a valid thread count restored before adding again.
        Object().m_BufferNbEvents = 0;
        Object().m_NbThreads = 1;
        ASSERT_EQ(Add(Object(), {1, 1, 0.0f, 0.0f, 1.0f, {{1, 2}}}, files, true), 0);
        ASSERT_EQ(Add(Object(), {1, 2, 0.0f, 0.0f, 1.0f, {{3, 4}}}, files, true), 0);
        Object().m_NbThreads = nbThreads;
        const Flush flush = EmptyBuffer(Object(), files, true);
        EXPECT_EQ(flush.status, 1);
        EXPECT_EQ(flush.err, "***** oListModeCreation::EmptyBuffer() -> The number of threads must be at least 1 (" +
                                 std::to_string(nbThreads) + ") !\n");
        // The refusal comes before any writing: the events are still buffered and the file is
        // empty.
        EXPECT_EQ(Object().m_BufferNbEvents, 2);
        EXPECT_EQ(output.Bytes(), "");
    }
}

#if defined(__GLIBC__)
// A file that takes its first `limit` bytes and refuses the rest, as a disk
// that fills up in the middle of a block.
struct LimitedSink
{
    size_t accepted;
    size_t limit;

    static ssize_t Write(void* cookie, const char*, size_t size)
    {
        LimitedSink* sink = static_cast<LimitedSink*>(cookie);
        // accepted never exceeds limit, so the subtraction cannot wrap. Once the limit is reached
        // this gives 0, which stdio takes as a write error.
        const size_t taken = std::min(size, sink->limit - sink->accepted);
        sink->accepted += taken;
        return static_cast<ssize_t>(taken);
    }
};
#endif

// The items that reached the file: those of the whole records, then the
// fields of the cut record that arrived whole (a Zelkor record is 6 fields
// of 4, 4, 4, 4, 4 and 2 bytes then 12 of 4; a quenvar one 6 of 2, 4, 4, 4,
// 4 and 2 then 18 of 4).
TEST_F(ListModeBuffer, ShortWriteCountsWhatReachedTheFile)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "no cookie streams in this C library";
#else
    struct Case
    {
        bool zelkorFormat;
        int nbEvents;
        size_t limit;
        int64_t expected;
        int64_t written;
    };
    // With 91 bytes, the first 70 are a whole record of 18 items; the other 21 hold five 4-byte
    // fields and half of the 2-byte count, so 23 items. With 99 quenvar bytes, 92 give 24 items
    // and 7 more hold the 2-byte and one 4-byte field, so 26. The limits 209 and 183 stop one byte
    // short of the end and lose one item.
    const Case cases[] = {
        {true, 3, 0, 54, 0},   {true, 3, 70, 54, 18},  {true, 3, 91, 54, 23},
        {true, 3, 100, 54, 26}, {true, 3, 209, 54, 53}, {false, 2, 21, 48, 6},
        {false, 2, 99, 48, 26}, {false, 2, 183, 48, 47},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(std::string(test.zelkorFormat ? "Zelkor" : "quenvar") + ", " + std::to_string(test.limit) +
                     " bytes");
        // The stream keeps a pointer to this local sink, so it must be closed before the sink goes
        // out of scope at the end of the round.
        LimitedSink sink = {0, test.limit};
        cookie_io_functions_t functions = {nullptr, &LimitedSink::Write, nullptr, nullptr};
        std::FILE* file = fopencookie(&sink, "w", functions);
        ASSERT_NE(file, nullptr);
        // Without a stream buffer the sink sees the bytes during the flush, so the short write is
        // known when the message is composed and not only at fclose.
        std::setvbuf(file, nullptr, _IONBF, 0);
        std::FILE* files[] = {file};
        Object().m_BufferNbEvents = 0;
        Object().TakeWordLoopEnd();
        for (int index = 0; index < test.nbEvents; index++)
            ASSERT_EQ(Add(Object(), {1, 7, 0.0f, 0.0f, 1.0f, {{1, 2}, {3, 4}}}, files, test.zelkorFormat), 0);
        const Flush flush = EmptyBuffer(Object(), files, test.zelkorFormat);
        std::fclose(file);
        EXPECT_EQ(flush.status, 1);
        EXPECT_EQ(flush.err, FailureMessage(test.expected, test.written));
        // Shows that the flush went on up to the very byte where the sink stopped, including a
        // field that was only partly taken and is not counted.
        EXPECT_EQ(sink.accepted, test.limit);
        EXPECT_EQ(Object().m_BufferNbEvents, test.nbEvents) << "the buffer keeps its events";
        EXPECT_TRUE(Object().TakeWordLoopEnd().writeFailed);
    }
#endif
}

TEST_F(ListModeBuffer, FullDiskKeepsTheEvents)
{
    // On Linux this device can be opened for writing, but every write to it fails as on a full
    // disk.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    for (bool zelkorFormat : {true, false})
    {
        SCOPED_TRACE(zelkorFormat ? "Zelkor" : "quenvar");
        Output output("/dev/full");
        ASSERT_NE(output.File(), nullptr);
        std::FILE* files[] = {output.File()};
        Object().m_BufferNbEvents = 0;
        Object().TakeWordLoopEnd();
        for (unsigned index = 0; index < 3; index++)
            ASSERT_EQ(Add(Object(), {1, index, 0.0f, 0.0f, 1.0f, {{1, 2}}}, files, zelkorFormat), 0);
        const Flush flush = EmptyBuffer(Object(), files, zelkorFormat);
        EXPECT_EQ(flush.status, 1);
        // Three events make 3 x 18 = 54 Zelkor items or 3 x 24 = 72 quenvar items, none of which
        // is written.
        EXPECT_EQ(flush.err, FailureMessage(zelkorFormat ? 54 : 72, 0));
        EXPECT_EQ(Object().m_BufferNbEvents, 3);
        // The count alone could be right over damaged slots, so the content of the last one is
        // checked as well.
        EXPECT_EQ(Object().mp_BufferTime[2], 2u);
        EXPECT_TRUE(Object().TakeWordLoopEnd().writeFailed);
    }
}

// A smaller capacity stands for the full buffer here: the flush that a new
// event needs fails, and the event is not added.
TEST_F(ListModeBuffer, FailedFlushKeepsTheNewEventOut)
{
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    Object().m_BufferCapacity = 4;
    Output output("/dev/full");
    ASSERT_NE(output.File(), nullptr);
    std::FILE* files[] = {output.File()};
    for (unsigned index = 0; index < 4; index++)
        ASSERT_EQ(Add(Object(), {1, index, 0.0f, 0.0f, 1.0f, {{1, 2}}}, files, true), 0);
    testing::internal::CaptureStderr();
    // The fifth event finds all four slots taken. The call is made directly, without Add, as no
    // LOR may follow a refused event.
    const int status = Object().AddNewEvent(1, 99, 0.0f, 0.0f, 1.0f, 1, files, true);
    const std::string err = WithoutCarriageReturns(testing::internal::GetCapturedStderr());
    EXPECT_EQ(status, 1);
    // The flush reports first, with 4 x 18 = 72 items, then AddNewEvent adds its own line.
    EXPECT_EQ(err, FailureMessage(72, 0) +
                       "***** oListModeCreation::AddNewEvent() -> An error occured while emptying buffers for writing "
                       "!\n");
    EXPECT_EQ(Object().m_BufferNbEvents, 4);
    // Slot 0 is where the new event with time 99 would have gone after a successful flush; it must
    // still hold the oldest event.
    EXPECT_EQ(Object().mp_BufferTime[0], 0u);
    EXPECT_EQ(Object().mp_BufferTime[3], 3u);
}

// Each replicate in a flush takes a record buffer of its own, 64 KiB once
// there are more than 512 of them: 4096 replicates ask for 256 MiB, more
// than the child that flushes here may take (64 MiB beyond what it holds).
// The buffer that cannot be had is named and the flush fails as a failed
// write does, so that no second flush duplicates what reached the files;
// it used to throw out of the class and end the process on SIGABRT.
TEST_F(ListModeBuffer, RecordBuffersThatCannotBeHadFailTheFlush)
{
    if (!testsupport::AddressLimitAvailable()) GTEST_SKIP() << "no address-space limit for a child in this build";
    const int nbReplicates = 4096;
    Output output(m_Dir.File("replicates.zdf"));
    ASSERT_NE(output.File(), nullptr);
    // All replicates share one open stream, so none fails for lack of a file and the allocation is
    // what stops the flush.
    std::vector<std::FILE*> files(nbReplicates, output.File());
    const testsupport::RunResult outcome = testsupport::RunWithAddressLimit(
        [&]() {
            oListModeCreation& object = Object();
            std::FILE** streams = files.data();
            object.m_NbReplicates = nbReplicates;
            for (int replicate = 0; replicate < nbReplicates; replicate++)
            {
                object.m_CurrentReplicate = static_cast<uint16_t>(replicate);
                // Returning 0 makes the status check after the run fail, so a failed Add is not
                // mistaken for the failed flush, which returns 1.
                if (Add(object, {1, static_cast<unsigned>(replicate), 0.0f, 0.0f, 1.0f, {{1, 2}}}, streams, true) != 0)
                    return 0;
            }
            const int status = object.EmptyBuffer(streams, true);
            // This extra line reaches the parent through the captured error text and breaks the
            // suffix and single-line checks below.
            if (!object.TakeWordLoopEnd().writeFailed) std::cerr << "the flush is not marked failed" << std::endl;
            return status;
        },
        static_cast<size_t>(64) << 20);
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    const std::string prefix = "***** oListModeCreation::EmptyBuffer() -> Failed to allocate the record buffer of "
                               "replicate ";
    const std::string suffix = " (65536 bytes) !\n";
    // Which replicate runs out of memory depends on what the process already holds, so its number
    // is left open and only the text around it is compared.
    EXPECT_EQ(outcome.err.compare(0, prefix.size(), prefix), 0) << outcome.err;
    // Guarantees at least one character for the replicate number and keeps the subtraction below
    // from wrapping.
    ASSERT_GT(outcome.err.size(), prefix.size() + suffix.size());
    EXPECT_EQ(outcome.err.substr(outcome.err.size() - suffix.size()), suffix) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_EQ(output.Bytes(), "") << "no record is written";
}

// With a mu-map of random values (head first supine, so shifted), read once
// for the suite.
class ListModeBufferAttenuation : public BufferSuite
{
  protected:
    static void SetUpTestSuite()
    {
        s_MapDir = new TempDir();
        s_Object = Build();
        // The case is not failed here: Prepare finds the null pointer and reports it for each
        // case.
        if (s_Object == nullptr) return;
        mumapfixture::MuMap map(64, 64, 45, 9.3, 9.7, 5.1);
        // The fixed seed gives the same map on each run with a given standard library.
        std::mt19937 generator(31337u);
        std::uniform_real_distribution<float> mu(0.0f, 0.2f);
        for (float& voxel : map.voxels) voxel = mu(generator);
        mumapfixture::Options options;
        options.orientation = "HFS";
        const std::string header =
            mumapfixture::WriteMuMap(s_MapDir->Path(), "mu", map, mumapfixture::Form::Interfile, options);
        testing::internal::CaptureStderr();
        // An empty header means the map could not be written; the loading is then skipped and
        // counts as failed.
        const bool loaded = !header.empty() && s_Object->InitAttenuation(header, true) == 0;
        testing::internal::GetCapturedStderr();
        if (!loaded)
        {
            // Without its map the object would give factors of 1, so it is dropped and the cases
            // fail in Prepare instead of running on it.
            delete s_Object;
            s_Object = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete s_Object;
        s_Object = nullptr;
        delete s_MapDir;
        s_MapDir = nullptr;
    }
    void SetUp() override { Prepare(s_Object); }

    // Events of 1 to 6 random crystal pairs.
    static std::vector<Event> RandomEvents(int nbEvents, unsigned seed)
    {
        std::mt19937 generator(seed);
        std::uniform_int_distribution<uint32_t> crystal(0, 32447);
        std::uniform_int_distribution<int> nbLORs(1, 6);
        std::vector<Event> events;
        for (int index = 0; index < nbEvents; index++)
        {
            // Index 0, 3, 6 and so on are delayed events. Time and scatter rate grow with the
            // index, so a record in the wrong place cannot look like its neighbour.
            Event event = {static_cast<unsigned short>(index % 3 != 0), static_cast<unsigned>(1000 + index),
                           0.25f * static_cast<float>(index), 0.5f, 1.0f, {}};
            const int count = nbLORs(generator);
            // Within braces the two draws are made from left to right, so a seed gives the same
            // pairs whichever compiler is used.
            for (int line = 0; line < count; line++) event.lors.push_back({crystal(generator), crystal(generator)});
            events.push_back(event);
        }
        return events;
    }

    // Adds and flushes the events in one go and returns the bytes of the file. It relies on an
    // empty buffer, which the previous successful flush leaves behind, so it can be called several
    // times in a case.
    std::string Written(const std::vector<Event>& events, bool zelkorFormat, int nbThreads, const std::string& name)
    {
        Output output(m_Dir.File(name));
        std::FILE* files[] = {output.File()};
        Object().m_NbThreads = 1;
        for (const Event& event : events)
            if (Add(Object(), event, files, zelkorFormat) != 0) return std::string();
        Object().m_NbThreads = nbThreads;
        const Flush flush = EmptyBuffer(Object(), files, zelkorFormat);
        EXPECT_EQ(flush.status, 0) << flush.err;
        return output.Bytes();
    }

    static oListModeCreation* s_Object;
    static TempDir* s_MapDir;
};
oListModeCreation* ListModeBufferAttenuation::s_Object = nullptr;
TempDir* ListModeBufferAttenuation::s_MapDir = nullptr;

// The quenvar record carries each LOR's own factor, the Zelkor record their
// mean: the single-precision sum in LOR order divided by three.
TEST_F(ListModeBufferAttenuation, ZelkorFactorIsTheMeanOfItsLORs)
{
    const Event event = {1, 42, 0.5f, 0.25f, 0.8f, {{0, 312}, {150, 16000}, {20000, 31000}}};
    const std::string quenvar = Written({event}, false, 1, "mean.qlm");
    ASSERT_EQ(quenvar.size(), kQuenvarRecordBytes);
    float factors[3];
    for (int line = 0; line < 3; line++)
    {
        // The factor is the last 4 bytes of an entry: for LOR 1 it lies at 20 + 12 + 8 = 40.
        factors[line] = F32(quenvar, 20 + 12 * static_cast<size_t>(line) + 8);
        EXPECT_EQ(testsupport::FloatBits(factors[line]),
                  testsupport::FloatBits(Object().ComputeACF(static_cast<int>(event.lors[line].crystalID1),
                                                             static_cast<int>(event.lors[line].crystalID2))))
            << "LOR " << line;
        // A LOR that misses the map would have a factor near 1, and a mean of such factors would
        // not tell a right computation from a wrong one.
        EXPECT_GT(factors[line], 1.5f) << "LOR " << line << " should cross the map";
    }
    // With equal factors, a record holding one LOR's factor instead of the mean could pass.
    ASSERT_NE(factors[0], factors[1]);
    ASSERT_NE(factors[1], factors[2]);
    // The order of the additions matters, since the result is compared bit by bit and
    // single-precision sums depend on it.
    const float mean = (factors[0] + factors[1] + factors[2]) / 3.0f;
    const std::string zelkor = Written({event}, true, 1, "mean.zdf");
    ASSERT_EQ(zelkor.size(), kZelkorRecordBytes);
    ExpectZelkorRecord(zelkor, 0, event, mean);
}

// Events are dealt to the threads one at a time; the records come out in
// buffer order whatever the count, each LOR with the factor of its own pair.
TEST_F(ListModeBufferAttenuation, SameRecordsWhateverTheThreadCount)
{
    const std::vector<Event> events = RandomEvents(1000, 2718u);
    // The single-thread file is first checked against ComputeACF, LOR by LOR, and then serves as
    // the reference for the other thread counts.
    const std::string quenvar = Written(events, false, 1, "one.qlm");
    ASSERT_EQ(quenvar.size(), events.size() * kQuenvarRecordBytes);
    int wrongFactors = 0;
    for (size_t record = 0; record < events.size(); record++)
        for (size_t line = 0; line < events[record].lors.size(); line++)
        {
            const float expected = Object().ComputeACF(static_cast<int>(events[record].lors[line].crystalID1),
                                                       static_cast<int>(events[record].lors[line].crystalID2));
            const uint32_t bits = U32(quenvar, record * kQuenvarRecordBytes + 20 + 12 * line + 8);
            if (bits != testsupport::FloatBits(expected) && wrongFactors++ < 5)
                ADD_FAILURE() << "record " << record << ", LOR " << line;
        }
    EXPECT_EQ(wrongFactors, 0);
    const std::string zelkor = Written(events, true, 1, "one.zdf");
    ASSERT_EQ(zelkor.size(), events.size() * kZelkorRecordBytes);
    // 1000 events do not divide evenly by 3 or 7, so the threads also get unequal shares.
    for (int nbThreads : {2, 3, 4, 7})
    {
        SCOPED_TRACE(std::to_string(nbThreads) + " threads");
        // Comparing inside EXPECT_TRUE keeps a failure from printing both binary files, 92,000
        // bytes each in this format.
        EXPECT_TRUE(Written(events, false, nbThreads, "many.qlm") == quenvar);
        EXPECT_TRUE(Written(events, true, nbThreads, "many.zdf") == zelkor);
    }
}
} // namespace
