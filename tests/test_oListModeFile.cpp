/*
 * Checks reading and writing of list-mode headers and the reading of their data files, by
 * comparing return codes, exact console text and decoded events with values worked out by hand.
 * Most tests build records in memory, encode them into a data file, write a header that names it,
 * and hand the header path to the object under test. That object must read its header first; then
 * it either opens one stream per thread, loads the file as a whole, or describes it. Error texts
 * are compared to the character, so a reworded message in the reader needs the same change here.
 * The last test takes its file from the sinogram converter instead, which ties the writer and the
 * reader to one record format.
 */
#include "oListModeFile.h"

#include "oOutputFile.h"
#include "oOutputManager.h"
#include "oSinoModeCreation.h"
#include "oTableBiograph.h"

#include "QuenvarFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using quenvarfixture::Description;
using quenvarfixture::Entry;
using quenvarfixture::Record;
using testsupport::TempDir;
using testsupport::WithoutCarriageReturns;

namespace
{
// The progress display steps back over its previous text with exactly this many backspaces before
// each percentage, and the expected output in WholeFileLoadProgress is built from the same string.
const std::string kBackspaces(56, '\b');

// Records whose every field tells them apart; record i holds
// nbLORsCycle[i % size] LORs.
std::vector<Record> Records(int count, const std::vector<int>& nbLORsCycle, bool sinogramInput = true)
{
    // The vector gets its final size first, so the reference taken in the loop stays valid while
    // LORs are added to that record.
    std::vector<Record> records(static_cast<size_t>(count));
    for (int index = 0; index < count; index++)
    {
        Record& record = records[static_cast<size_t>(index)];
        // Sinogram counts run through -2 to 4, so seven records in a row give negative, null and
        // positive bins: index 0 gives -2, index 2 gives 0, index 6 gives 4 and index 7 is back at
        // -2. List-mode counts alternate between 0 and 1.
        record.counts = static_cast<int16_t>(sinogramInput ? index % 7 - 2 : index % 2);
        record.time = 1000u + static_cast<uint32_t>(index);
        // Rates grow by 0.5 and 0.25 per record. These steps are exact in binary, so sums over a
        // few records can be compared without a tolerance: three records give 1.5 and 0.75.
        record.scatterRate = 0.5f * static_cast<float>(index);
        record.randomRate = 0.25f * static_cast<float>(index);
        record.normalizationFactor = 1.0f + static_cast<float>(index);
        // The cycle must not be empty, since its size is the divisor. A cycle of one value gives
        // each record the same count; {0, 2, 5} over four records gives 0, 2, 5 and 0 LORs.
        const int nbLORs = nbLORsCycle[static_cast<size_t>(index) % nbLORsCycle.size()];
        // Record 2 gets the pairs (200, 250), (201, 251) and so on, with factors 1, 1.5, 2. The
        // identifiers stay distinct across records and between the two ends as long as a record
        // has at most 50 LORs, so an entry taken from a wrong record or column shows up.
        for (int line = 0; line < nbLORs; line++)
            record.lors.push_back(Entry{static_cast<uint32_t>(index * 100 + line),
                                        static_cast<uint32_t>(index * 100 + line + 50), 1.0f + 0.5f * line});
    }
    return records;
}

// Returns a result with its reason instead of asserting, so that it can run inside the OpenMP
// region of RandomAccessFromSeveralThreads, where the message is stored and reported later.
// Callers elsewhere wrap it in EXPECT_TRUE.
testing::AssertionResult SameEvent(const oListModeEvent* event, const Record& record)
{
    // A null event is an ordinary failure here, so the result of GetEvent or ReturnNextEvent can
    // be passed in without a check of its own.
    if (event == nullptr) return testing::AssertionFailure() << "no event";
    // Exact comparison is intended, since the values go through the file as raw bits. A field that
    // is not a number would differ even from itself, so records with such rates or normalization
    // factors cannot be checked with this function.
    if (event->m_Counts != record.counts || event->m_Time != record.time ||
        event->m_ScatterRate != record.scatterRate || event->m_RandomRate != record.randomRate ||
        event->m_NormalizationFactor != record.normalizationFactor)
        return testing::AssertionFailure() << "fields of the event with time " << event->m_Time << " differ from "
                                           << record.time;
    // The number of LORs is compared before the arrays are read: once it equals the record's and
    // fits the capacity, the loop below stays inside the event's arrays. The capacity may be
    // larger, because an event reused by a thread can have room for the file's maximum.
    if (event->m_NbLORs != record.lors.size() || event->GetCapacity() < event->m_NbLORs)
        return testing::AssertionFailure() << "event of time " << record.time << " has " << event->m_NbLORs
                                           << " LORs (capacity " << event->GetCapacity() << "), not "
                                           << record.lors.size();
    for (size_t line = 0; line < record.lors.size(); line++)
    {
        const Entry& entry = record.lors[line];
        // The factor is compared by its bits, which tells 0 from -0 and lets two identical
        // not-a-number patterns match, both of which a comparison of floats would get the other
        // way round.
        if (event->mp_CrystalID1[line] != entry.crystalID1 || event->mp_CrystalID2[line] != entry.crystalID2 ||
            testsupport::FloatBits(event->mp_ACF[line]) != testsupport::FloatBits(entry.acf))
            return testing::AssertionFailure() << "LOR " << line << " of event of time " << record.time << " differs";
    }
    return testing::AssertionSuccess();
}

// Replaces from left to right and resumes after the inserted text, so a replacement that contains
// the pattern is not replaced again. The pattern must not be empty: an empty one matches at each
// position and the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Standard output and standard error of one call, as a Linux build writes
// them; "-nan" and "nan" are one thing here.
struct Captured
{
    std::string out;
    std::string err;
};

// Runs the call with both output streams redirected. GoogleTest allows one capture per stream at a
// time, so the call must not use Capture itself. A failed EXPECT inside the call prints its
// message into the captured standard output, yet still marks the test as failed.
template <typename Call>
Captured Capture(Call call)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    call();
    Captured captured;
    captured.err = WithoutCarriageReturns(testing::internal::GetCapturedStderr());
    // The sign printed for 0 / 0 depends on the processor and the library. Folding the two
    // spellings lets the descriptions of empty selections be compared with one expected text.
    captured.out = ReplaceAll(WithoutCarriageReturns(testing::internal::GetCapturedStdout()), "-nan", "nan");
    return captured;
}

// Descriptors the process holds open, where the system lists them (-1
// elsewhere).
int64_t OpenDescriptors()
{
    // Where the directory can be listed, the walk itself holds a descriptor that is counted too.
    // The result is therefore good for comparing two calls, not as an exact number: the extra one
    // cancels in the difference.
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc/self/fd", error);
    if (error) return -1;
    int64_t count = 0;
    // Uses the form of increment that sets an error code. After an error the iterator equals the
    // end iterator, so the loop stops without an exception.
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) count++;
    return count;
}

// The working directory for one case, given back at the end.
class WorkingDirectory
{
  public:
    // The previous directory is saved in the initializer, which runs before the body changes it.
    // The working directory belongs to the whole process, so relative paths used by other threads
    // move with it.
    explicit WorkingDirectory(const std::string& path) : m_Previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    // An object of this class has to be declared after the temporary directory it enters.
    // Destruction then runs in reverse order and the process leaves the directory before the
    // object that owns it goes; Windows does not remove a directory that is still current.
    ~WorkingDirectory() { std::filesystem::current_path(m_Previous); }

  private:
    std::filesystem::path m_Previous;
};

// Each test gets a new fixture, hence its own directory. The helpers build on one another:
// MakeFile encodes records and calls WriteFiles, whose header path goes to Opened, which returns
// an object ready for opening, loading or describing.
class ListModeFileTest : public ::testing::Test
{
  protected:
    // The descriptions leave the console at 10 digits; other tests expect 6.
    void SetUp() override { m_Precision = std::cout.precision(); }
    void TearDown() override { std::cout.precision(m_Precision); }

    // Writes the header as "h.qlm.hdr" and `data` as the file it names;
    // returns the header path.
    std::string WriteFiles(const e7fixture::Header& header, const std::string& data,
                           const std::string& dataFile = "data.qlm")
    {
        // The header name is fixed and so is the default data name, so a second call in one test
        // overwrites the first pair. An object made earlier keeps the header values it read, but
        // would then find the new bytes in the data file.
        const std::string headerPath = m_Dir.File("h.qlm.hdr");
        // EXPECT rather than ASSERT, because an ASSERT returns from the function without a value
        // and this function has to return a path.
        EXPECT_TRUE(header.Write(headerPath));
        testsupport::WriteFile(m_Dir.File(dataFile), data);
        return headerPath;
    }

    // A file of these records, padded when the description asks equal LOR
    // counts; the header counts them unless `nbEvents` says otherwise.
    std::string MakeFile(Description description, const std::vector<Record>& records, int64_t nbEvents = -1)
    {
        // Minus one means that the header gives the true number of records. DescriptionFailures
        // passes 3 with two records to get a header that promises more than the file holds.
        description.nbEvents = std::to_string(nbEvents >= 0 ? nbEvents : static_cast<int64_t>(records.size()));
        // The integer division matters: span 11 and mashing 1 give (5 + 1) x 1 = 6 LORs and a
        // record of 20 + 12 x 6 = 92 bytes, while mashing 2 gives 12 LORs and 164 bytes. The
        // reader derives the same maximum from the header, so the two formulas must agree or the
        // records are cut at wrong places.
        const int maxNbLORs = (description.span / 2 + 1) * description.mashing;
        return WriteFiles(quenvarfixture::Header(description),
                          quenvarfixture::Encode(records, description.equalNbLORs ? maxNbLORs : 0));
    }

    // The object of a header that must read.
    std::unique_ptr<oListModeFile> Opened(const std::string& headerPath, int verbose = 0)
    {
        // Despite the name, this reads the header and leaves the data file closed; OpenListMode,
        // ReadListMode or ReadForDescription opens it later. That lets tests delete or replace the
        // data file in between. At verbosity 1 the constructor's trace goes to the real console,
        // as the capture starts after it.
        std::unique_ptr<oListModeFile> file(new oListModeFile(headerPath, verbose));
        const Captured captured = Capture([&] { EXPECT_EQ(file->ReadListModeHeader(), 0); });
        EXPECT_EQ(captured.err, "");
        return file;
    }

    TempDir m_Dir;
    std::streamsize m_Precision = 6;
};

// Leaves the flag for equal LOR counts at its default, which is what makes the records fixed.
// Without arguments the maximum is 6 LORs and a record takes 92 bytes, the figures used in most
// offsets and messages below.
Description Fixed(int span = 11, int mashing = 1)
{
    Description description;
    description.span = span;
    description.mashing = mashing;
    return description;
}

// Span and mashing keep their defaults, so the maximum is still 6 LORs per event even though no
// padding is written: it limits what the reader accepts, not the length of a record.
Description Variable()
{
    Description description;
    description.equalNbLORs = false;
    return description;
}
} // namespace

// ---------------------------------------------------------------- header

TEST_F(ListModeFileTest, WrittenHeaderReadsBack)
{
    // One value drives both flags, so the pass gives either sinogram input with equal counts or
    // list-mode input with variable counts.
    for (bool flags : {true, false})
    {
        SCOPED_TRACE(flags ? "sinogram, equal" : "list-mode, variable");
        const std::string path = m_Dir.File("w.qlm.hdr");
        oListModeFile writer(m_Dir.File("unused.qlm.hdr"), 0);
        // The event count does not fit 32 bits, so a narrower type on the way out or back would
        // show. The start time has more digits than the header keeps: 10.123456 is written with
        // six significant digits as 10.1235.
        ASSERT_EQ(writer.WriteCustomHeader(path, "d.qlm", 5000000000LL, 10.123456f, 70.5f, 11, 38, 2, 1.0156f, "F 18",
                                           flags, flags),
                  0);
        const std::string expected = std::string("List-mode := d.qlm\n"
                                                 "Nb events := 5000000000\n"
                                                 "Start time (sec) := 10.1235\n"
                                                 "Stop time (sec) := 70.5\n"
                                                 "Span := 11\n"
                                                 "MaxRingDiff := 38\n"
                                                 "Mashing := 2\n"
                                                 "ECF := 1.0156\n"
                                                 "Isotope := F 18\n") +
                                     (flags ? "Input := sinogram\n" : "Input := list-mode\n") +
                                     (flags ? "Equal number of LORs := YES\n" : "Equal number of LORs := NO\n");
        EXPECT_EQ(WithoutCarriageReturns(testsupport::ReadFile(path)), expected);

        oListModeFile reader(path, 0);
        ASSERT_EQ(reader.ReadListModeHeader(), 0);
        EXPECT_EQ(reader.m_ListModeFile, m_Dir.File("d.qlm"));
        EXPECT_EQ(reader.m_NbEvents, 5000000000LL);
        EXPECT_EQ(reader.m_StartTime, 10.1235f);
        EXPECT_EQ(reader.m_StopTime, 70.5f);
        // The duration comes from the two times as read, so it is 70.5 - 10.1235 and does not
        // recover the digits lost in writing.
        EXPECT_EQ(reader.m_Duration, 70.5f - 10.1235f);
        EXPECT_EQ(reader.m_Span, 11);
        EXPECT_EQ(reader.m_MaxRingDiff, 38);
        EXPECT_EQ(reader.m_Mashing, 2);
        EXPECT_EQ(reader.m_MaxNbLORs, 12);
        // 20 bytes of fields plus 12 LORs of 12 bytes: 20 + 144 = 164. The size is worked out for
        // the variable file as well, where it is that of the largest record accepted.
        EXPECT_EQ(reader.m_EventSize, 164);
        EXPECT_EQ(reader.m_ECF, 1.0156f);
        EXPECT_EQ(reader.m_Isotope, "F18") << "blanks inside a value other than the data file go";
        EXPECT_EQ(reader.m_SinogramInput, flags);
        EXPECT_EQ(reader.m_EqualNbLORs, flags);
        // Keys the writer leaves out keep their initial values.
        EXPECT_EQ(reader.m_Frame, -1);
        EXPECT_EQ(reader.m_DoseFraction, 1.0f);
        EXPECT_FALSE(reader.m_FloatPrecorrected);
    }
}

TEST_F(ListModeFileTest, HeaderWriteFailures)
{
    // The writer gets no header path of its own: WriteCustomHeader writes to the path in its
    // arguments, independent of the one given at construction.
    oListModeFile writer("", 0);
    const std::string absent = m_Dir.File("absent/h.qlm.hdr");
    Captured captured = Capture([&] {
        EXPECT_EQ(writer.WriteCustomHeader(absent, "d.qlm", 1, 0.0f, 1.0f, 11, 38, 1, 1.0f, "F-18", true, true), 1);
    });
    EXPECT_EQ(captured.err,
              "***** oListModeFile::WriteCustomHeader() -> Failed to create output header file '" + absent + "' !\n");

    // Skipping returns from the test at this point, after the check of the absent directory has
    // already run.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    // A full disk: the lines are lost, which is said, and no header is left
    // to look complete.
    const std::string full = m_Dir.File("full.qlm.hdr");
    // Writing to /dev/full fails with the error of a disk without space. Output streams hold short
    // text in a buffer, so such an error may not appear before the flush or the close; success of
    // the single insertions would not prove that the header was stored.
    testsupport::DeviceTemporaries devices;
    devices.Put(full, "/dev/full");
    captured = Capture([&] {
        EXPECT_EQ(writer.WriteCustomHeader(full, "d.qlm", 1, 0.0f, 1.0f, 11, 38, 1, 1.0f, "F-18", true, true), 1);
    });
    EXPECT_EQ(captured.err,
              "***** oListModeFile::WriteCustomHeader() -> Failed to write output header file '" + full + "' !\n");
    // is_symlink examines the entry itself, whereas exists follows a link to its target. Using it
    // for the part path finds a link left behind whatever it points to.
    EXPECT_FALSE(std::filesystem::is_symlink(oOutputFile::PartPath(full)));
    EXPECT_FALSE(std::filesystem::exists(full));
}

// The object lives entirely inside the captured call, so its constructor and destructor lines are
// part of the text. No data file is ever created: reading the header does not need one, and the
// destructor has no stream to close, hence no line from CloseListMode.
TEST_F(ListModeFileTest, TracesAtVerbosityOne)
{
    const std::string path = m_Dir.File("t.qlm.hdr");
    const Captured captured = Capture([&] {
        oListModeFile file(path, 1);
        file.WriteCustomHeader(path, "t.qlm", 2, 0.0f, 1.0f, 11, 38, 1, 1.0f, "F-18", true, true);
        file.ReadListModeHeader();
    });
    EXPECT_EQ(captured.err, "");
    EXPECT_EQ(captured.out, "oListModeFile::Constructor() -> Build new listmode\n"
                            "oListModeFile::WriteCustomHeader() -> Write header file '" +
                                path +
                                "' ...\n"
                                "oListModeFile::ReadListModeHeader() -> Read from file '" +
                                path +
                                "' ...\n"
                                "  --> Event size in bytes: 92\n"
                                "  --> Reconstruction from: sinogram\n"
                                "  --> Span: 11 | Mash: 1 | Max ring diff: 38\n"
                                "  --> Number of events: 2\n"
                                "oListModeFile::Destructor() -> Destroy this listmode\n");
}

// The count of the keys found, then each key without which the records
// cannot be found or framed, then the values that frame them.
TEST_F(ListModeFileTest, HeaderKeysAndValuesAreChecked)
{
    const std::string origin = "***** oListModeFile::ReadListModeHeader() -> ";
    struct Case
    {
        const char* name;
        // A plain function pointer is enough, since the lambdas below capture nothing; each
        // receives the complete header and spoils one aspect of it.
        void (*change)(e7fixture::Header&);
        std::string err; // "%P%" stands for the header path; empty: the header reads
    };
    // The starting header has eleven counted lines plus the frame line, twelve in all, and the
    // reader asks for at least eleven. Removing one line therefore passes the count and reaches
    // the check of that key by name. In the LOR limit case, (11 / 2 + 1) x 20000 = 120000 exceeds
    // 65535, the largest value of the record's 16-bit count.
    const Case cases[] = {
        {"all twelve counted keys and a second frame line", [](e7fixture::Header& h) { h.Add("Frame", "4"); }, ""},
        {"a key that can be missing", [](e7fixture::Header& h) { h.Remove("MaxRingDiff"); }, ""},
        {"ten counted keys",
         [](e7fixture::Header& h) {
             // Twelve lines less two leave ten, one short of the required eleven, so the count is
             // reported and no key is named.
             h.Remove("MaxRingDiff");
             h.Remove("Frame");
         },
         origin + "Failed to get all data (11) in header file '%P%' (actually found: 10) !\n"},
        {"no data file", [](e7fixture::Header& h) { h.Remove("List-mode"); },
         origin + "Missing key 'List-mode' in header file '%P%' !\n"},
        {"no event count", [](e7fixture::Header& h) { h.Remove("Nb events"); },
         origin + "Missing key 'Nb events' in header file '%P%' !\n"},
        {"no span", [](e7fixture::Header& h) { h.Remove("Span"); },
         origin + "Missing key 'Span' in header file '%P%' !\n"},
        {"no mashing", [](e7fixture::Header& h) { h.Remove("Mashing"); },
         origin + "Missing key 'Mashing' in header file '%P%' !\n"},
        {"no input kind", [](e7fixture::Header& h) { h.Remove("Input"); },
         origin + "Missing key 'Input' in header file '%P%' !\n"},
        {"no equal-LORs flag", [](e7fixture::Header& h) { h.Remove("Equal number of LORs"); },
         origin + "Missing key 'Equal number of LORs' in header file '%P%' !\n"},
        {"two essential keys missing, the count made up by repeated lines",
         [](e7fixture::Header& h) {
             // Ten lines remain and the two repeats bring the count back to twelve. The count
             // looks at lines and not at distinct keys, which is why the essential keys need
             // checks of their own; both missing ones are named in a single pass.
             h.Remove("Span");
             h.Remove("Input");
             h.Add("Isotope", "F-18").Add("ECF", "1");
         },
         origin + "Missing key 'Span' in header file '%P%' !\n" + origin +
             "Missing key 'Input' in header file '%P%' !\n"},
        {"empty data file name", [](e7fixture::Header& h) { h.Set("List-mode", "   "); },
         origin + "Key 'List-mode' of header file '%P%' names no data file !\n"},
        {"span 0", [](e7fixture::Header& h) { h.Set("Span", "0"); },
         origin + "Span (0) in header file '%P%' must be at least 1 !\n"},
        {"negative mashing", [](e7fixture::Header& h) { h.Set("Mashing", "-2"); },
         origin + "Mashing (-2) in header file '%P%' must be at least 1 !\n"},
        {"negative event count", [](e7fixture::Header& h) { h.Set("Nb events", "-1"); },
         origin + "Number of events (-1) in header file '%P%' must be at least 0 !\n"},
        {"more LORs per event than a record can count", [](e7fixture::Header& h) { h.Set("Mashing", "20000"); },
         origin + "Span (11) and mashing (20000) in header file '%P%' give more LORs per event (120000) than a "
                  "record can hold (65535) !\n"},
        // The long line ends the header: only the two keys before it count.
        {"a line of 1100 characters", [](e7fixture::Header& h) { h.Insert(2, "", std::string(1100, 'x')); },
         origin + "Failed to get all data (11) in header file '%P%' (actually found: 2) !\n"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        e7fixture::Header header = quenvarfixture::Header(Description());
        // The frame line comes before the change, so that a case can remove it again and the
        // position used by Insert refers to the full header.
        header.Add("Frame", "3");
        test.change(header);
        const std::string path = WriteFiles(header, "");
        oListModeFile file(path, 0);
        // Minus one is neither success nor failure, so a status that was not assigned cannot pass
        // for either.
        int status = -1;
        const Captured captured = Capture([&] { status = file.ReadListModeHeader(); });
        EXPECT_EQ(captured.err, ReplaceAll(test.err, "%P%", path));
        EXPECT_EQ(status, test.err.empty() ? 0 : 1);
        // A refused header names no data file, so that nothing reads on.
        EXPECT_EQ(file.m_ListModeFile, test.err.empty() ? m_Dir.File("data.qlm") : "");
    }

    // After a refused header every reader asks for one.
    e7fixture::Header refused = quenvarfixture::Header(Description());
    // The same object is used for the refused read and the calls after it, since what is tested is
    // the state that a refused header leaves behind.
    refused.Set("Span", "0");
    oListModeFile after(WriteFiles(refused, ""), 0);
    Captured captured = Capture([&] {
        EXPECT_EQ(after.ReadListModeHeader(), 1);
        EXPECT_EQ(after.OpenListMode(1), 1);
        EXPECT_EQ(after.ReadListMode(), 1);
        EXPECT_EQ(after.ReadForDescription(0.0f), 1);
    });
    // The captured text also holds the message about the span, so each reader's message is
    // searched for instead of comparing the whole.
    for (const char* operation : {"OpenListMode()", "ReadListMode()", "ReadForDescription()"})
        EXPECT_NE(captured.err.find(std::string("oListModeFile::") + operation +
                                    " -> Must read the header file before reading the list-mode !\n"),
                  std::string::npos)
            << captured.err;

    // The last frame line is the one kept.
    e7fixture::Header header = quenvarfixture::Header(Description());
    header.Add("Frame", "3").Add("Frame", "4");
    oListModeFile file(WriteFiles(header, ""), 0);
    ASSERT_EQ(file.ReadListModeHeader(), 0);
    EXPECT_EQ(file.m_Frame, 4);

    // A missing header.
    oListModeFile missing(m_Dir.File("none.qlm.hdr"), 0);
    captured = Capture([&] { EXPECT_EQ(missing.ReadListModeHeader(), 1); });
    EXPECT_EQ(captured.err,
              origin + "Input header file '" + m_Dir.File("none.qlm.hdr") + "' is missing or corrupted !\n");
}

TEST_F(ListModeFileTest, HeaderValuesAreReadAsWritten)
{
    // With the second line end a carriage return precedes the line feed. If it stayed in the
    // value, \"YES\" and the data file name would no longer match.
    for (const char* lineEnd : {"\n", "\r\n"})
    {
        SCOPED_TRACE(std::string(lineEnd) == "\n" ? "LF" : "CR LF");
        Description description = Fixed(11, 2);
        description.startTime = "10";
        description.stopTime = "70.5";
        e7fixture::Header header = quenvarfixture::Header(description);
        // Two of these values differ from the recognised words by case alone. They are not errors:
        // the header still reads, and the flags fall to list-mode input and variable counts.
        header.LineEnd(lineEnd)
            .Set("List-mode", "  my run.qlm  ")
            .Set("Input", "Sinogram")
            .Set("Equal number of LORs", "yes")
            .Set("Isotope", "F 18")
            .Add("Float precorrected data", "YES")
            .Add("Dose fraction", "0.25")
            .Add("Frame", "7");
        oListModeFile file(WriteFiles(header, ""), 0);
        ASSERT_EQ(file.ReadListModeHeader(), 0);
        EXPECT_EQ(file.m_ListModeFile, m_Dir.File("my run.qlm")) << "only the blanks around the name go";
        EXPECT_FALSE(file.m_SinogramInput) << "only \"sinogram\" means sinogram input";
        EXPECT_FALSE(file.m_EqualNbLORs) << "only \"YES\" means equal LOR counts";
        EXPECT_EQ(file.m_Isotope, "F18");
        EXPECT_TRUE(file.m_FloatPrecorrected);
        EXPECT_EQ(file.m_DoseFraction, 0.25f);
        EXPECT_EQ(file.m_Frame, 7);
        EXPECT_EQ(file.m_Duration, 60.5f);
        EXPECT_EQ(file.m_MaxNbLORs, 12);
        // The flag for equal counts is false here and the size is still 164, as in the header
        // written above: it depends on span 11 and mashing 2 alone.
        EXPECT_EQ(file.m_EventSize, 164);
    }
}

// A line too long for the line buffer ends the header; the keys found
// before it decide, and none after it is read.
TEST_F(ListModeFileTest, LineTooLongEndsTheHeader)
{
    // The line begins with a valid key on purpose. A reader that examined the part that fits its
    // buffer would overwrite the isotope with a run of x.
    const std::string longLine = "Isotope := " + std::string(1100, 'x');
    struct Case
    {
        const char* name;
        size_t position; // of the long line among the header's lines
        int status;
        int frame;
    };
    // Eleven counted lines, then "Frame := 3" as line 12 (index 11).
    const Case cases[] = {
        {"after every line", 12, 0, 3},
        {"before the frame line, which the count can do without", 11, 0, -1},
        {"before the input kind", 9, 1, -1},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        e7fixture::Header header = quenvarfixture::Header(Description());
        // Insert comes after the frame line is added, so position 12 is behind the last line and
        // 11 is just before the frame line. With 12, 11 and 9 lines ahead of the long one, the
        // first two cases reach the required eleven and the third does not.
        header.Add("Frame", "3").Insert(test.position, "", longLine);
        const std::string path = WriteFiles(header, "");
        oListModeFile file(path, 0);
        int status = -1;
        const Captured captured = Capture([&] { status = file.ReadListModeHeader(); });
        EXPECT_EQ(status, test.status);
        // Minus one is the initial value, kept when the frame line lies behind the long line. It
        // must not turn into an error, because the count is met without that line.
        EXPECT_EQ(file.m_Frame, test.frame);
        // The long line holds a key: it is not examined, the isotope read
        // before it stays.
        EXPECT_EQ(file.m_Isotope, "F-18");
        if (test.status == 0)
        {
            EXPECT_EQ(captured.err, "");
            EXPECT_EQ(file.m_ListModeFile, m_Dir.File("data.qlm"));
            EXPECT_EQ(file.m_EventSize, 92);
        }
        else
            EXPECT_EQ(captured.err, "***** oListModeFile::ReadListModeHeader() -> Failed to get all data (11) in "
                                    "header file '" +
                                        path + "' (actually found: 9) !\n");
    }
}

// A last line without its end of line is not examined.
TEST_F(ListModeFileTest, UnterminatedLastLineIsNotExamined)
{
    // The text ends with a line feed, so the appended frame line is complete except for its own
    // end of line. The eleven lines before it satisfy the count, and the header reads as if the
    // last line were not there.
    std::string text = quenvarfixture::Header(Description()).Text();
    const std::string path = m_Dir.File("h.qlm.hdr");
    testsupport::WriteFile(path, text + "Frame := 2");
    oListModeFile withFrame(path, 0);
    ASSERT_EQ(withFrame.ReadListModeHeader(), 0);
    EXPECT_EQ(withFrame.m_Frame, -1);

    // Removing the final line feed turns the last of the eleven counted lines into an unterminated
    // one. Ten are left, and the header is refused.
    text.pop_back();
    testsupport::WriteFile(path, text);
    oListModeFile cut(path, 0);
    const Captured captured = Capture([&] { EXPECT_EQ(cut.ReadListModeHeader(), 1); });
    EXPECT_EQ(captured.err, "***** oListModeFile::ReadListModeHeader() -> Failed to get all data (11) in header "
                            "file '" +
                                path + "' (actually found: 10) !\n");
}

// The data file lies beside the header, unless its name is absolute.
TEST_F(ListModeFileTest, DataFileNameResolution)
{
    // The directory \"sub\" is needed because headers are written into it. \"abs\" is not created:
    // the reader resolves the data file name without looking for the file.
    std::filesystem::create_directories(m_Dir.File("sub"));
    const WorkingDirectory work(m_Dir.Path());
    const std::string absolute = m_Dir.File("abs/data.qlm");
    struct Case
    {
        std::string header;
        std::string name;
        std::string expected;
    };
    // The directory part of the header path is put in front as it was given, so a relative header
    // path yields a relative data path, and a header without a directory yields the bare name with
    // no \"./\". An absolute name is kept whole.
    const Case cases[] = {
        {m_Dir.File("sub/h.qlm.hdr"), "data.qlm", m_Dir.File("sub/data.qlm")},
        {"sub/h.qlm.hdr", "data.qlm", "sub/data.qlm"},
        {"h.qlm.hdr", "data.qlm", "data.qlm"},
        {"sub/h.qlm.hdr", absolute, absolute},
        {"sub/h.qlm.hdr", " my run.qlm ", "sub/my run.qlm"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.header + " naming '" + test.name + "'");
        Description description;
        description.dataFile = test.name;
        ASSERT_TRUE(quenvarfixture::Header(description).Write(test.header));
        oListModeFile file(test.header, 0);
        ASSERT_EQ(file.ReadListModeHeader(), 0);
        EXPECT_EQ(file.m_ListModeFile, test.expected);
    }
}

// ---------------------------------------------------------------- per-thread reading

TEST_F(ListModeFileTest, EachThreadReadsTheWholeStream)
{
    struct Case
    {
        // Printed through SCOPED_TRACE, so that a failure in the shared loop body tells which kind
        // of record was read.
        const char* name;
        Description description;
        std::vector<int> nbLORs;
    };
    // Span 11 with mashing 2: 12 LORs per record, 9 padding entries after 3.
    const Case cases[] = {{"fixed records", Fixed(11, 2), {3}}, {"variable records", Variable(), {0, 2, 5}}};
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        const std::vector<Record> records = Records(4, test.nbLORs);
        std::unique_ptr<oListModeFile> file = Opened(MakeFile(test.description, records));
        ASSERT_EQ(file->OpenListMode(2), 0);
        for (const Record& record : records)
        {
            // Both streams are read in turn for the same record. If they shared a file position,
            // index 1 would receive the record after the one given to index 0. The thread argument
            // selects a handle and an event; the calls need not come from different threads.
            EXPECT_TRUE(SameEvent(file->ReturnNextEvent(0), record));
            EXPECT_TRUE(SameEvent(file->ReturnNextEvent(1), record));
        }
        // One call more meets the end; the handle stays open.
        for (int thread : {1, 1})
        {
            // The second call must give the same message as the first. Had the end of file closed
            // the handle, it would say that the list-mode was never opened, as ReadEvent does
            // after its own end of file.
            const Captured captured = Capture([&] { EXPECT_EQ(file->ReturnNextEvent(thread), nullptr); });
            EXPECT_EQ(captured.err, "***** oListModeFile::ReturnNextEvent() -> Reach end of list-mode unexpectively "
                                    "for thread 1 !\n");
            // The last record read had LORs in this event. Setting the count to 0 after a failed
            // read keeps a caller from taking those old entries for a new record.
            EXPECT_EQ(file->mp_ThreadEvents[1]->m_NbLORs, 0);
        }
    }
}

TEST_F(ListModeFileTest, RandomAccessFromSeveralThreads)
{
    // 300 shares no factor with the step of 7 used below, so position * 7 % 300 takes each index
    // once. Position 42 gives 294 and position 43 gives 1. A number of records divisible by 7
    // would visit some indices repeatedly and leave others out.
    const int nbRecords = 300;
    const std::vector<Record> records = Records(nbRecords, {0, 1, 3, 6});
    std::unique_ptr<oListModeFile> file = Opened(MakeFile(Fixed(), records));
    const int nbThreads = 4;
    ASSERT_EQ(file->OpenListMode(nbThreads), 0);
    // Every thread takes its share of the indices in a scattered order, so
    // that each read seeks.
    std::vector<std::string> failures(nbThreads);
#pragma omp parallel num_threads(nbThreads)
    {
        // Each thread writes to its own string alone, so no lock is needed, and the strings are
        // turned into assertions after the parallel region.
        const int thread = omp_get_thread_num();
        // The stride is the number of threads actually running, which OpenMP may set below the
        // number asked for; the positions are still shared out without a gap. With four threads,
        // two reads in a row are 28 records apart.
        for (int position = thread; position < nbRecords; position += omp_get_num_threads())
        {
            const int index = position * 7 % nbRecords;
            const testing::AssertionResult same = SameEvent(file->GetEvent(index, thread), records[index]);
            if (!same) failures[static_cast<size_t>(thread)] += std::string(same.message()) + "\n";
        }
    }
    for (int thread = 0; thread < nbThreads; thread++) EXPECT_EQ(failures[static_cast<size_t>(thread)], "");
    // ReadEvent returns a status and leaves the record in the event of that thread, whereas
    // GetEvent hands out the event itself.
    EXPECT_EQ(file->ReadEvent(5, 2), 0);
    EXPECT_TRUE(SameEvent(file->mp_ThreadEvents[2].get(), records[5]));
}

TEST_F(ListModeFileTest, ReadEventFailures)
{
    const std::vector<Record> records = Records(3, {2});
    std::unique_ptr<oListModeFile> file = Opened(MakeFile(Fixed(), records));
    // Used for several states that share one message: a file not yet opened, a thread index
    // outside the opened range, and a handle closed after a failed read.
    const std::string neverOpened =
        "***** oListModeFile::ReadEvent() -> Try to read an event while the list-mode was never opened !\n";

    // Before the file is opened nothing is read, and GetEvent has no event.
    Captured captured = Capture([&] {
        // GetEvent goes through ReadEvent when the file is not loaded, so the first message
        // appears twice; ReturnNextEvent reports under its own name.
        EXPECT_EQ(file->ReadEvent(0, 0), 1);
        EXPECT_EQ(file->GetEvent(0, 0), nullptr);
        EXPECT_EQ(file->ReturnNextEvent(0), nullptr);
    });
    EXPECT_EQ(captured.err, neverOpened + neverOpened +
                                "***** oListModeFile::ReturnNextEvent() -> Try to read an event while the list-mode "
                                "was never opened !\n");

    ASSERT_EQ(file->OpenListMode(2), 0);
    // A thread that was not opened.
    captured = Capture([&] {
        // With two threads the valid indices are 0 and 1, so 2 is the first one past the end, and
        // a negative index must be caught before it is used on the vectors.
        EXPECT_EQ(file->ReadEvent(0, 2), 1);
        EXPECT_EQ(file->ReadEvent(0, -1), 1);
    });
    EXPECT_EQ(captured.err, neverOpened + neverOpened);

    // The index of the end: the positioning succeeds, the reads meet the end
    // and the handle of that thread is closed.
    captured = Capture([&] { EXPECT_EQ(file->ReadEvent(3, 0), 1); });
    EXPECT_EQ(captured.err, "***** oListModeFile::ReadEvent() -> Reach end of list-mode unexpectively (event index: "
                            "3) for thread 0 !\n");
    // The handle of thread 0 is gone, and the next two calls fail for that reason even though
    // event 0 exists. Thread 1 is not affected and serves the rest of the test.
    EXPECT_EQ(file->mp_ThreadFiles[0], nullptr);
    EXPECT_EQ(file->mp_ThreadEvents[0]->m_NbLORs, 0);
    captured = Capture([&] {
        EXPECT_EQ(file->ReadEvent(0, 0), 1);
        EXPECT_EQ(file->GetEvent(0, 0), nullptr);
    });
    EXPECT_EQ(captured.err, neverOpened + neverOpened);

    // A position before the file cannot be reached; the handle stays usable.
    captured = Capture([&] { EXPECT_NE(file->ReadEvent(-1, 1), 0); });
    EXPECT_EQ(captured.err, "***** oListModeFile::ReadEvent() -> Failed to seek to the -1th event for thread 1 at file "
                            "position -92 !\n");
    // The index fits 64 bits but index x 92 does not: the largest value divided by 50 and
    // multiplied by 92 is almost twice the limit. The overflow has to be recognised before
    // multiplying, since signed overflow is undefined and could yield a valid looking position.
    captured = Capture([&] { EXPECT_EQ(file->ReadEvent(std::numeric_limits<int64_t>::max() / 50, 1), 1); });
    EXPECT_EQ(captured.err, "***** oListModeFile::ReadEvent() -> Failed to seek to the " +
                                std::to_string(std::numeric_limits<int64_t>::max() / 50) +
                                "th event for thread 1 (beyond any 64-bit file position) !\n");
    // Shows that both refused positions left the handle of thread 1 usable: a normal seek and read
    // follow on the same stream.
    EXPECT_TRUE(SameEvent(file->GetEvent(2, 1), records[2]));
}

// Records of variable size have no position of their own.
TEST_F(ListModeFileTest, ReadEventRefusesVariableRecords)
{
    const std::vector<Record> records = Records(3, {1, 4});
    const std::string path = MakeFile(Variable(), records);
    std::unique_ptr<oListModeFile> file = Opened(path);
    ASSERT_EQ(file->OpenListMode(1), 0);
    const Captured captured = Capture([&] {
        // With records of 20 + 12 x 1 = 32 and 20 + 12 x 4 = 68 bytes, index times size would land
        // in the middle of a record, so the call is refused instead of decoding unrelated bytes.
        EXPECT_EQ(file->ReadEvent(1, 0), 1);
        EXPECT_EQ(file->GetEvent(1, 0), nullptr);
    });
    const std::string message = "***** oListModeFile::ReadEvent() -> Events are read by index only in a list-mode file "
                                "with equal number of LORs ('" +
                                m_Dir.File("data.qlm") + "' has events of variable size) !\n";
    EXPECT_EQ(captured.err, message + message);
    // The first record is still the next one, so the refusals above neither read from the stream
    // nor moved it.
    EXPECT_TRUE(SameEvent(file->ReturnNextEvent(0), records[0]));
}

// Past 4 GiB a position no longer fits 32 bits.
TEST_F(ListModeFileTest, RandomAccessBeyondFourGibibytes)
{
    const int64_t index = 50000000; // 50,000,000 x 92 bytes = 4.6 GB
    // The product 4,600,000,000 cut to 32 bits would be 305,032,704. That lies inside the file, in
    // its zeros, so the read would succeed and return a wrong record; comparing the content is
    // what exposes it.
    const int64_t eventSize = 92;
    const std::vector<Record> records = Records(1, {4});
    const std::string dataPath = m_Dir.File("data.qlm");
    // The file is given its full length without storing the zeros, where the file system supports
    // that. The length ends exactly behind the record at the chosen index.
    testsupport::MakeSparseFile(dataPath, (index + 1) * eventSize);
    {
        // Opened for reading and writing together, which keeps the existing content; output mode
        // alone would truncate the file. The enclosing block closes the stream, so the bytes are
        // in the file before the reader opens it.
        std::fstream data(dataPath, std::ios::in | std::ios::out | std::ios::binary);
        data.seekp(static_cast<std::streamoff>(index * eventSize));
        const std::string bytes = quenvarfixture::Encode(records, 6);
        data.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(static_cast<bool>(data));
    }
    // The header is written directly here, because MakeFile and WriteFiles would replace the large
    // data file with the encoded records.
    Description description = Fixed();
    description.nbEvents = std::to_string(index + 1);
    const std::string headerPath = m_Dir.File("h.qlm.hdr");
    ASSERT_TRUE(quenvarfixture::Header(description).Write(headerPath));
    std::unique_ptr<oListModeFile> file = Opened(headerPath);
    ASSERT_EQ(file->OpenListMode(2), 0);
    EXPECT_TRUE(SameEvent(file->GetEvent(index, 1), records[0]));
    // The record before it is all zeros.
    const oListModeEvent* zeros = file->GetEvent(index - 1, 0);
    ASSERT_NE(zeros, nullptr);
    // A record of zeros is a valid event without LORs, so reading it succeeds. It also confirms
    // that the read started on a record boundary and not in the bytes of the last record.
    EXPECT_EQ(zeros->m_NbLORs, 0);
    EXPECT_EQ(zeros->m_Time, 0u);
    // Thread 0 has just read the record before, so it now meets the last record where its stream
    // already stands, while thread 1 reached it above by a long jump.
    EXPECT_TRUE(SameEvent(file->GetEvent(index, 0), records[0]));
}

// A record claiming more LORs than the file's maximum is refused; the stream
// goes on at the next record.
TEST_F(ListModeFileTest, RecordsWithMoreLORsThanTheMaximum)
{
    std::vector<Record> records = Records(3, {2, 6, 1});
    // The field claims 7 while the encoded record still has the 6 entries that fit its fixed size.
    // The length of the file does not change; the count is wrong and the framing stays right.
    records[1].nbLORsField = 7;
    std::unique_ptr<oListModeFile> fixed = Opened(MakeFile(Fixed(), records));
    ASSERT_EQ(fixed->OpenListMode(2), 0);
    Captured captured = Capture([&] {
        // The first call shows the status and the emptied event; GetEvent then reads the same
        // record again and reports the same message, which is why the text is expected twice.
        EXPECT_EQ(fixed->ReadEvent(1, 0), 1);
        EXPECT_EQ(fixed->mp_ThreadEvents[0]->m_NbLORs, 0);
        EXPECT_EQ(fixed->GetEvent(1, 0), nullptr);
    });
    const std::string tooMany = " for thread 0 has more LORs (7) than the maximum number of LORs per event of the file "
                                "(6) !\n";
    EXPECT_EQ(captured.err, "***** oListModeFile::ReadEvent() -> The event read (event index: 1)" + tooMany +
                                "***** oListModeFile::ReadEvent() -> The event read (event index: 1)" + tooMany);
    // The position of a fixed record depends on its index alone, so the wrong count in record 1
    // does not affect record 2, and the handle was left open.
    EXPECT_TRUE(SameEvent(fixed->GetEvent(2, 0), records[2]));

    EXPECT_TRUE(SameEvent(fixed->ReturnNextEvent(1), records[0]));
    captured = Capture([&] { EXPECT_EQ(fixed->ReturnNextEvent(1), nullptr); });
    EXPECT_EQ(captured.err, "***** oListModeFile::ReturnNextEvent() -> The event read for thread 1 has more LORs (7) "
                            "than the maximum number of LORs per event of the file (6) !\n");
    // The refused record was consumed to its full 92 bytes, padding area included. If reading had
    // stopped at the count, the next fields would be taken from LOR entries.
    EXPECT_TRUE(SameEvent(fixed->ReturnNextEvent(1), records[2]));

    // The whole-file load finds fewer useful LORs than the record claims.
    oListModeFile whole(m_Dir.File("h.qlm.hdr"), 0);
    ASSERT_EQ(whole.ReadListModeHeader(), 0);
    captured = Capture([&] { EXPECT_EQ(whole.ReadListMode(), 1); });
    EXPECT_EQ(captured.err, "***** oListModeFile::ReadListMode() -> Number of useful lors found (6) differs from the "
                            "read number of lors (7) !\n");

    // In a file of variable records the record is as long as it says.
    fixed.reset();
    // Takes the LOR list of a freshly built record with 8 entries and keeps the other fields of
    // record 1. Eight is over the limit of 6 and, unlike the case above, all eight entries are in
    // the file.
    records[1].lors = Records(1, {8})[0].lors;
    // Returns the field to the value that lets the encoder write the true number of LORs, here 8.
    records[1].nbLORsField = -1;
    std::unique_ptr<oListModeFile> variable = Opened(MakeFile(Variable(), records));
    ASSERT_EQ(variable->OpenListMode(1), 0);
    EXPECT_TRUE(SameEvent(variable->ReturnNextEvent(0), records[0]));
    captured = Capture([&] { EXPECT_EQ(variable->ReturnNextEvent(0), nullptr); });
    EXPECT_EQ(captured.err, "***** oListModeFile::ReturnNextEvent() -> The event read for thread 0 has more LORs (8) "
                            "than the maximum number of LORs per event of the file (6) !\n");
    // To arrive at this record the reader must pass over all 8 entries of the refused one, 96
    // bytes, although it has room for no more than 6 of them.
    EXPECT_TRUE(SameEvent(variable->ReturnNextEvent(0), records[2]));
}

TEST_F(ListModeFileTest, OpenAndCloseLifecycle)
{
    const std::string headerPath = MakeFile(Fixed(), Records(2, {1}));
    const std::string dataPath = m_Dir.File("data.qlm");
    {
        // Before the header.
        oListModeFile file(headerPath, 0);
        // Both calls check for the header first, so closing reports the missing header and not
        // that the file was never opened.
        const Captured captured = Capture([&] {
            EXPECT_EQ(file.OpenListMode(1), 1);
            EXPECT_EQ(file.CloseListMode(), 1);
        });
        EXPECT_EQ(captured.err, "***** oListModeFile::OpenListMode() -> Must read the header file before reading the "
                                "list-mode !\n"
                                "***** oListModeFile::CloseListMode() -> Must read the header file before reading the "
                                "list-mode !\n");
    }
    const std::string neverOpened =
        "***** oListModeFile::CloseListMode() -> The list-mode file was never correctly opened !\n";
    {
        std::unique_ptr<oListModeFile> file = Opened(headerPath);
        // The order matters: closing an unopened file and asking for 0 threads must leave the
        // object usable for the real opening, and the second opening must not disturb the first,
        // as the successful close afterwards proves.
        Captured captured = Capture([&] {
            EXPECT_EQ(file->CloseListMode(), 1);
            EXPECT_EQ(file->OpenListMode(0), 1);
            EXPECT_EQ(file->OpenListMode(2), 0);
            EXPECT_EQ(file->OpenListMode(2), 1);
        });
        EXPECT_EQ(captured.err,
                  neverOpened +
                      "***** oListModeFile::OpenListMode() -> The number of threads must be at least 1 (0) !\n"
                      "***** oListModeFile::OpenListMode() -> The list-mode file is already opened !\n");
        EXPECT_EQ(file->CloseListMode(), 0);
        // Minus one marks the closed state, the value an object also has before its first opening.
        // Together with the empty vectors it lets a later OpenListMode start afresh.
        EXPECT_EQ(file->m_NbThreads, -1);
        EXPECT_TRUE(file->mp_ThreadFiles.empty());
        EXPECT_TRUE(file->mp_ThreadEvents.empty());
        captured = Capture([&] { EXPECT_EQ(file->CloseListMode(), 1); });
        EXPECT_EQ(captured.err, neverOpened);
        // Opened again after closing, and closed by the destructor.
        ASSERT_EQ(file->OpenListMode(1), 0);
        // Verbosity is raised after the opening, so the captured text contains the traces of the
        // destruction and nothing earlier. The destructor prints its own line before it closes the
        // file.
        file->m_Verbose = 1;
        captured = Capture([&] { file.reset(); });
        EXPECT_EQ(captured.out, "oListModeFile::Destructor() -> Destroy this listmode\n"
                                "oListModeFile::CloseListMode() -> Close list-mode file '" +
                                    dataPath + "' ...\n");
        EXPECT_EQ(captured.err, "");
    }
    {
        // A closed file is not closed again at destruction.
        std::unique_ptr<oListModeFile> file = Opened(headerPath);
        ASSERT_EQ(file->OpenListMode(1), 0);
        ASSERT_EQ(file->CloseListMode(), 0);
        file->m_Verbose = 1;
        const Captured captured = Capture([&] { file.reset(); });
        EXPECT_EQ(captured.out, "oListModeFile::Destructor() -> Destroy this listmode\n");
        EXPECT_EQ(captured.err, "");
    }
    {
        // A header read again and refused while the file is open: the
        // destructor still releases the handles. Linux shows them among the
        // process's descriptors; Windows refuses to remove a file still open.
        const int64_t descriptors = OpenDescriptors();
        std::unique_ptr<oListModeFile> file = Opened(headerPath);
        ASSERT_EQ(file->OpenListMode(2), 0);
        if (descriptors >= 0)
        {
            // One handle per thread, hence two more than before. The descriptor used by the
            // counting walk is in both figures and cancels.
            EXPECT_EQ(OpenDescriptors(), descriptors + 2);
        }
        e7fixture::Header refused = quenvarfixture::Header(Fixed());
        // A mashing of 0 makes the second read of the header fail while two handles are open.
        // CloseListMode then refuses for lack of a header, so releasing the handles cannot depend
        // on that call succeeding.
        refused.Set("Mashing", "0");
        ASSERT_TRUE(refused.Write(headerPath));
        const Captured captured = Capture([&] {
            EXPECT_EQ(file->ReadListModeHeader(), 1);
            // Destroyed inside the capture, because the message checked below comes from the
            // destructor.
            file.reset();
        });
        EXPECT_NE(captured.err.find("CloseListMode() -> Must read the header file"), std::string::npos) << captured.err;
        if (descriptors >= 0)
        {
            EXPECT_EQ(OpenDescriptors(), descriptors);
        }
        std::error_code error;
        EXPECT_TRUE(std::filesystem::remove(dataPath, error)) << error.message();
        // Restores both files for the next block: the header was replaced by the refused one and
        // the data file has just been removed.
        MakeFile(Fixed(), Records(2, {1}));
    }
    {
        // A missing data file: no thread can read, and the destructor closes
        // what was opened.
        std::unique_ptr<oListModeFile> file = Opened(headerPath);
        // Removed after the header was read, so the failure belongs to the opening. Three threads
        // are asked for and the missing file is reported once, not three times.
        std::filesystem::remove(dataPath);
        Captured captured = Capture([&] {
            EXPECT_EQ(file->OpenListMode(3), 1);
            EXPECT_EQ(file->ReturnNextEvent(0), nullptr);
        });
        EXPECT_EQ(captured.err,
                  "***** oListModeFile::OpenListMode() -> Input file '" + dataPath +
                      "' is missing or corrupted !\n"
                      "***** oListModeFile::ReturnNextEvent() -> Try to read an event while the list-mode was never "
                      "opened !\n");
        // Unlike a path refused as no regular file, a failed opening leaves a state that the
        // destructor still closes; the trace of CloseListMode makes this visible.
        file->m_Verbose = 1;
        captured = Capture([&] { file.reset(); });
        EXPECT_EQ(captured.err, "");
        EXPECT_NE(captured.out.find("CloseListMode() -> Close list-mode file"), std::string::npos) << captured.out;
    }
}

// ---------------------------------------------------------------- whole-file load

TEST_F(ListModeFileTest, WholeFileLoad)
{
    for (const Description& description : {Fixed(), Variable()})
    {
        SCOPED_TRACE(description.equalNbLORs ? "fixed records" : "variable records");
        Description timed = description;
        // Times of 10 and 40 give the 30 seconds by which the rates are multiplied. A start other
        // than 0 shows that the duration is used and not the stop time.
        timed.startTime = "10";
        timed.stopTime = "40";
        std::vector<Record> records = Records(3, {2, 6, 0});
        // Sinogram counts are added up with their signs: 5 + 0 - 2 = 3. The first counter stays 0,
        // as it is used for list-mode input.
        records[0].counts = 5;
        records[1].counts = 0;
        records[2].counts = -2;
        std::unique_ptr<oListModeFile> file = Opened(MakeFile(timed, records));
        ASSERT_EQ(file->ReadListMode(), 0);
        EXPECT_TRUE(file->m_LoadedAsWhole);
        EXPECT_EQ(file->m_TypeCounters[0], 0);
        EXPECT_EQ(file->m_TypeCounters[1], 3) << "the counts fields added up";
        // Rates 0, 0.5, 1 and 0, 0.25, 0.5 count/s over 30 s.
        EXPECT_EQ(file->m_TotalScatter, 45.0);
        EXPECT_EQ(file->m_TotalRandom, 22.5);
        for (int index = 0; index < 3; index++)
        {
            // No stream was opened: once the file is loaded, GetEvent answers from memory and the
            // thread index plays no part in finding the event.
            const oListModeEvent* event = file->GetEvent(index, 0);
            EXPECT_TRUE(SameEvent(event, records[static_cast<size_t>(index)]));
            ASSERT_NE(event, nullptr);
            EXPECT_EQ(event->GetCapacity(), records[static_cast<size_t>(index)].lors.size())
                << "a loaded event holds its own LORs, no padding";
        }
        const Captured captured = Capture([&] {
            // Index 3 is the first one past the three events. For a loaded file the index is
            // checked against the table, so both ends give a message and a null event.
            EXPECT_EQ(file->GetEvent(3, 0), nullptr);
            EXPECT_EQ(file->GetEvent(-1, 0), nullptr);
        });
        EXPECT_EQ(captured.err,
                  "***** oListModeFile::GetEvent() -> Event index 3 is out of the list-mode's 3 events !\n"
                  "***** oListModeFile::GetEvent() -> Event index -1 is out of the list-mode's 3 events !\n");
    }
}

// Counts other than 0 and 1 in a list-mode file are warned of, once per
// record, and counted in neither entry.
TEST_F(ListModeFileTest, WholeFileLoadWarnsOfSinogramCounts)
{
    Description description = Fixed();
    description.sinogramInput = false;
    std::vector<Record> records = Records(5, {1}, false);
    // The single 0 goes to the first counter and the two 1s to the second, while 2 and -1 fit
    // neither and cause one warning each. The load still succeeds with all five records.
    const int16_t counts[] = {0, 1, 2, -1, 1};
    for (size_t index = 0; index < records.size(); index++) records[index].counts = counts[index];
    std::unique_ptr<oListModeFile> file = Opened(MakeFile(description, records));
    const Captured captured = Capture([&] { EXPECT_EQ(file->ReadListMode(), 0); });
    const std::string warning =
        "!!!!! oListModeFile::ReadListMode() -> Found some events with values probably coming from sinograms !\n"
        "                                       Should you use option -S ? See help.\n";
    EXPECT_EQ(captured.err, warning + warning);
    EXPECT_EQ(file->m_TypeCounters[0], 1);
    EXPECT_EQ(file->m_TypeCounters[1], 2);
    EXPECT_TRUE(SameEvent(file->GetEvent(2, 0), records[2])) << "the record is loaded all the same";
}

// In single precision 1e8 + 1 is 1e8: the totals would lose every small rate
// after a large one.
TEST_F(ListModeFileTest, WholeFileTotalsKeepEverySmallRate)
{
    Description description = Variable();
    // With one second of duration the totals equal the sums of the rates, so no multiplication
    // blurs the small differences examined here.
    description.stopTime = "1";
    std::vector<Record> records = Records(3, {0});
    // Near 1e8 neighbouring single-precision values are 8 apart, so an added 1 or 0.5 is rounded
    // away. Summed in double precision the expected totals are 1e8 + 1 + 1 and 1e8 + 0.5 + 0.5.
    records[0].scatterRate = 1e8f;
    records[0].randomRate = 1e8f;
    for (size_t index = 1; index < records.size(); index++)
    {
        records[index].scatterRate = 1.0f;
        records[index].randomRate = 0.5f;
    }
    std::unique_ptr<oListModeFile> file = Opened(MakeFile(description, records));
    ASSERT_EQ(file->ReadListMode(), 0);
    EXPECT_EQ(file->m_TotalScatter, 100000002.0);
    EXPECT_EQ(file->m_TotalRandom, 100000001.0);
}

TEST_F(ListModeFileTest, WholeFileLoadFailures)
{
    const std::string origin = "***** oListModeFile::ReadListMode() -> ";
    const std::vector<Record> three = Records(3, {3});
    std::vector<Record> zeroACF = three;
    // An entry with a factor of 0 is not counted as useful, so record 1 yields 2 LORs where its
    // field says 3. The not-a-number factor below has the same effect, although it compares false
    // with everything.
    zeroACF[1].lors[1].acf = 0.0f;
    std::vector<Record> nanACF = three;
    nanACF[2].lors[0].acf = std::numeric_limits<float>::quiet_NaN();
    // Three records of 92 bytes, 276 in all. The cases cut it to 184 bytes, which is two whole
    // records, and to 271 bytes, which spares the 3 LORs of the last record and removes part of
    // its padding.
    const std::string complete = quenvarfixture::Encode(three, 6);
    struct Case
    {
        const char* name;
        std::string data;
        int64_t nbEvents;
        std::string err;
    };
    // The number after \"after\" is that of the record being read when the end was met, counted
    // from 1. An empty file thus gives 1, two whole records give 3, and three records under a
    // header that promises far more give 4.
    const Case cases[] = {
        {"an ACF of 0", quenvarfixture::Encode(zeroACF, 6), 3,
         origin + "Number of useful lors found (2) differs from the read number of lors (3) !\n"},
        {"an ACF that is not a number", quenvarfixture::Encode(nanACF, 6), 3,
         origin + "Number of useful lors found (2) differs from the read number of lors (3) !\n"},
        {"one record fewer than the header says", complete.substr(0, 2 * 92), 3,
         origin + "Reach end of list-mode after 3 events while header says there are 3 events !\n"},
        {"a record cut in its padding", complete.substr(0, 3 * 92 - 5), 3,
         origin + "Reach end of list-mode after 3 events while header says there are 3 events !\n"},
        {"an empty data file", "", 3,
         origin + "Reach end of list-mode after 1 events while header says there are 3 events !\n"},
        // No table of 10^15 entries is asked for a file of three records.
        {"more events than any file holds", complete, 1000000000000000LL,
         origin + "Reach end of list-mode after 4 events while header says there are 1000000000000000 events !\n"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        Description description = Fixed();
        description.nbEvents = std::to_string(test.nbEvents);
        std::unique_ptr<oListModeFile> file = Opened(WriteFiles(quenvarfixture::Header(description), test.data));
        Captured captured = Capture([&] { EXPECT_EQ(file->ReadListMode(), 1); });
        EXPECT_EQ(captured.err, test.err);
        // A failed load must not leave the flag set, or GetEvent would answer from a table that is
        // incomplete.
        EXPECT_FALSE(file->m_LoadedAsWhole);
        // Not loaded and not opened: no event to give.
        captured = Capture([&] { EXPECT_EQ(file->GetEvent(0, 0), nullptr); });
        EXPECT_NE(captured.err, "");
    }

    // Before the header, without the data file, and a second time.
    const std::string headerPath = MakeFile(Fixed(), three);
    oListModeFile early(headerPath, 0);
    Captured captured = Capture([&] { EXPECT_EQ(early.ReadListMode(), 1); });
    EXPECT_EQ(captured.err, origin + "Must read the header file before reading the list-mode !\n");
    std::unique_ptr<oListModeFile> file = Opened(headerPath);
    ASSERT_EQ(file->ReadListMode(), 0);
    // The second load is refused outright. Reading again would add the rates a second time to the
    // totals, which the check below looks for.
    captured = Capture([&] { EXPECT_EQ(file->ReadListMode(), 1); });
    EXPECT_EQ(captured.err, origin + "The list-mode file '" + m_Dir.File("data.qlm") + "' was already read !\n");
    EXPECT_EQ(file->m_TotalScatter, 1.5 * 30) << "the totals of the first load stand";
    file = Opened(headerPath);
    std::filesystem::remove(m_Dir.File("data.qlm"));
    captured = Capture([&] { EXPECT_EQ(file->ReadListMode(), 1); });
    EXPECT_EQ(captured.err, origin + "Input file '" + m_Dir.File("data.qlm") + "' is missing or corrupted !\n");
}

TEST_F(ListModeFileTest, WholeFileLoadProgress)
{
    const std::string dataPath = m_Dir.File("data.qlm");
    const std::string trace = "oListModeFile::ReadListMode() -> Read from file '" + dataPath + "' ...\n";
    struct Case
    {
        int nbRecords;
        int verbose;
        std::string out;
    };
    // Without records there is no 0 % step, and just the closing 100 % appears. Verbosity 1 prints
    // the trace line alone, and 2 adds the progress text.
    const Case cases[] = {
        {0, 2, trace + kBackspaces + "      100 %             \n"},
        {3, 2, trace + kBackspaces + "      0 %             " + kBackspaces + "      100 %             \n"},
        {3, 1, trace},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(std::to_string(test.nbRecords) + " records at verbosity " + std::to_string(test.verbose));
        std::unique_ptr<oListModeFile> file = Opened(MakeFile(Fixed(), Records(test.nbRecords, {1})));
        // Set after the header was read, so the captured text starts with the trace of the load.
        file->m_Verbose = test.verbose;
        const Captured captured = Capture([&] { EXPECT_EQ(file->ReadListMode(), 0); });
        EXPECT_EQ(captured.out, test.out);
        EXPECT_TRUE(file->m_LoadedAsWhole);
        // Silences the destructor, whose trace would otherwise appear on the console between the
        // test results.
        file->m_Verbose = 0;
    }
}

// ---------------------------------------------------------------- description

namespace
{
// Runs one of the two descriptions on a file whose header reads: Describe
// after the whole-file load, or ReadForDescription from the stream.
Captured Describe(oListModeFile& file, bool streamed, float minMeanACF, int* status = nullptr)
{
    // The load happens before the capture starts, so its output stays out of the text that is
    // compared. The flag is checked because a second ReadListMode on one object fails.
    if (!streamed && !file.m_LoadedAsWhole)
    {
        EXPECT_EQ(file.ReadListMode(), 0);
    }
    return Capture([&] {
        const int result = streamed ? file.ReadForDescription(minMeanACF) : file.Describe(minMeanACF);
        if (status != nullptr) *status = result;
    });
}

std::vector<std::string> Lines(const std::string& text)
{
    return testsupport::SplitLines(text);
}
} // namespace

TEST_F(ListModeFileTest, DescriptionReport)
{
    Description description = Fixed();
    description.startTime = "8";
    // 40 - 8 = 32 seconds, a power of two, which keeps the totals exact: 0.125 x 32 = 4 scatter
    // and 0.25 x 32 = 8 random counts.
    description.stopTime = "40";
    e7fixture::Header header = quenvarfixture::Header(description);
    std::vector<Record> records = Records(3, {2, 1, 3});
    const int16_t counts[] = {5, 0, -2};
    // The mean factor is (2 + 4 + 3) / 3 = 3 and the mean number of LORs is (2 + 1 + 3) / 3 = 2.
    // The counts 5, 0 and -2 put one event in each class; they total 3, and the positive ones
    // alone give 5.
    const float normalization[] = {2.0f, 4.0f, 3.0f};
    for (size_t index = 0; index < records.size(); index++)
    {
        records[index].counts = counts[index];
        records[index].scatterRate = index == 0 ? 0.125f : 0.0f;
        records[index].randomRate = index == 0 ? 0.25f : 0.0f;
        records[index].normalizationFactor = normalization[index];
    }
    header.Set("Nb events", "3").Set("ECF", "1.0156");
    const std::string headerPath = WriteFiles(header, quenvarfixture::Encode(records, 6));
    // Over 32 s: S = 4, R = 8, T = 3, NEC = (3 - 12)^2 / 3 = 27; the one
    // positive bin has 5 - 32 x 0.375 < 0 trues. The ECF shows 10 digits of
    // its single-precision value.
    const std::vector<std::string> head = {
        "  --> List-mode file name: " + m_Dir.File("data.qlm"),
        "  --> Start time: 8 sec | Stop time: 40 sec | Duration: 32 sec",
        "  --> Span: 11 | Maximum ring difference: 38 | Mashing: 1",
        "  --> Number of events: 3 (Null: 1 | Positive: 1 | Negative: 1)",
        "  --> Total counts: 3 | Positive counts: 5",
        "  --> Total scatter: 4 | Total random: 8"};
    const std::vector<std::string> tail = {
        "  --> Total NEC (T*T/P): 27",
        "  --> Mean normalization factor: 3 | ECF: 1.015599966 | Mean number of contributing LORs: 2"};
    for (bool streamed : {false, true})
    {
        SCOPED_TRACE(streamed ? "ReadForDescription" : "Describe");
        std::unique_ptr<oListModeFile> file = Opened(headerPath);
        // Set back to 6 before each pass. The first description leaves 10 behind, so without this
        // the check after the second pass would hold even if that description changed nothing.
        std::cout.precision(6);
        int status = -1;
        const Captured captured = Describe(*file, streamed, 0.0f, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(captured.err, "");
        std::vector<std::string> expected = head;
        // The ratio of trues is printed by the streamed description alone, between the totals and
        // the NEC line; the rest of the two reports must be identical.
        if (streamed) expected.push_back("  --> Trues/Prompts: 0");
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(Lines(captured.out), expected);
        EXPECT_EQ(std::cout.precision(), 10) << "the console keeps 10 digits";
        EXPECT_FALSE(streamed && file->m_LoadedAsWhole) << "the streamed description loads nothing";
    }
}

// An event counts unless its mean ACF is below the threshold; one without
// LOR always counts, and with none selected the means are 0 / 0.
TEST_F(ListModeFileTest, DescriptionSelectsByMeanACF)
{
    std::vector<Record> records = Records(3, {2, 4, 0});
    for (Record& record : records)
    {
        record.counts = 1;
        record.normalizationFactor = 1.0f;
    }
    // The mean factors become 1 for the first record and 3 for the second; the third has no LOR
    // and therefore no mean. Thresholds of 0, 2 and 5 then keep both, one or neither of the first
    // two.
    for (Entry& entry : records[0].lors) entry.acf = 1.0f;
    for (Entry& entry : records[1].lors) entry.acf = 3.0f;
    struct Case
    {
        size_t nbRecords;
        float threshold;
        const char* events;
        const char* means;
    };
    // The mean number of LORs shows which events were kept: (2 + 4) / 2 = 3 for both, 4 for the
    // second alone, and 0 when the event without LORs is the sole one left.
    const Case cases[] = {
        {2, 0.0f, "  --> Number of events: 2 (Null: 0 | Positive: 2 | Negative: 0)",
         "  --> Mean normalization factor: 1 | ECF: 1 | Mean number of contributing LORs: 3"},
        {2, 2.0f, "  --> Number of events: 1 (Null: 0 | Positive: 1 | Negative: 0)",
         "  --> Mean normalization factor: 1 | ECF: 1 | Mean number of contributing LORs: 4"},
        {2, 5.0f, "  --> Number of events: 0 (Null: 0 | Positive: 0 | Negative: 0)",
         "  --> Mean normalization factor: nan | ECF: 1 | Mean number of contributing LORs: nan"},
        {3, 5.0f, "  --> Number of events: 1 (Null: 0 | Positive: 1 | Negative: 0)",
         "  --> Mean normalization factor: 1 | ECF: 1 | Mean number of contributing LORs: 0"},
    };
    for (const Case& test : cases)
    {
        const std::vector<Record> kept(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(test.nbRecords));
        const std::string headerPath = MakeFile(Fixed(), kept);
        for (bool streamed : {false, true})
        {
            SCOPED_TRACE(std::string(streamed ? "ReadForDescription" : "Describe") + ", " +
                         std::to_string(test.nbRecords) + " events, threshold " + std::to_string(test.threshold));
            std::unique_ptr<oListModeFile> file = Opened(headerPath);
            const std::vector<std::string> lines = Lines(Describe(*file, streamed, test.threshold).out);
            ASSERT_GE(lines.size(), 8u);
            EXPECT_EQ(lines[3], test.events);
            EXPECT_EQ(lines.back(), test.means);
            // No event selected means no counts either, so the NEC divides 0 by 0. Its line is the
            // last but one of the report.
            if (test.nbRecords == 2 && test.threshold == 5.0f)
            {
                EXPECT_EQ(lines[lines.size() - 2], "  --> Total NEC (T*T/P): nan");
            }
        }
    }

    // A negative mean, which only the stream can meet (the whole-file load
    // refuses it), is below a threshold of 0.
    for (Entry& entry : records[1].lors) entry.acf = -1.0f;
    std::unique_ptr<oListModeFile> file = Opened(MakeFile(Fixed(), records));
    const std::vector<std::string> lines = Lines(Describe(*file, true, 0.0f).out);
    ASSERT_GE(lines.size(), 4u);
    // The record with a mean of -1 is left out. The one with mean 1 and the one without LORs
    // remain.
    EXPECT_EQ(lines[3], "  --> Number of events: 2 (Null: 0 | Positive: 2 | Negative: 0)");
}

TEST_F(ListModeFileTest, DescriptionOfListModeInput)
{
    Description description = Fixed();
    description.sinogramInput = false;
    std::vector<Record> records = Records(3, {1}, false);
    records[0].counts = 1;
    records[1].counts = 0;
    records[2].counts = 1;
    const std::string headerPath = MakeFile(description, records);
    for (bool streamed : {false, true})
    {
        SCOPED_TRACE(streamed ? "ReadForDescription" : "Describe");
        std::unique_ptr<oListModeFile> file = Opened(headerPath);
        const std::vector<std::string> lines = Lines(Describe(*file, streamed, 0.0f).out);
        ASSERT_GE(lines.size(), 7u);
        // For list-mode input the counts field gives a type and not a number of counts, so the
        // null and positive classes stay at 0 and all three events are listed in the last one.
        EXPECT_EQ(lines[3], "  --> Number of events: 3 (Null: 0 | Positive: 0 | Negative: 3)");
        EXPECT_EQ(lines[4], "  --> Total counts: 2 | Positive counts: 0") << "T is the number of prompts";
        if (streamed)
        {
            EXPECT_EQ(lines[6], "  --> Trues/Prompts: nan") << "no positive bin: 0 / 0";
        }
    }
}

// Counts 10 and 20 with rates of 0.5 count/s over 30 s: (0 + 0.25) / 2.
TEST_F(ListModeFileTest, TruesRatio)
{
    std::vector<Record> records = Records(2, {1});
    // Scatter and random together take 30 x 0.5 = 15 counts from each bin. The bin of 10 falls
    // below zero and contributes 0; the bin of 20 gives 5 / 20 = 0.25. The mean of 0.125 is
    // printed as 12.5, that is in percent.
    records[0].counts = 10;
    records[1].counts = 20;
    for (Record& record : records)
    {
        record.scatterRate = 0.25f;
        record.randomRate = 0.25f;
    }
    std::unique_ptr<oListModeFile> file = Opened(MakeFile(Fixed(), records));
    const std::vector<std::string> lines = Lines(Describe(*file, true, 0.0f).out);
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[6], "  --> Trues/Prompts: 12.5");
}

// A sum of 1000 counts of 32767 passes 2^24, where single precision drops
// odd units; a rate of 1 after 1e8 would vanish altogether.
TEST_F(ListModeFileTest, DescriptionSumsKeepEveryEvent)
{
    Description description = Variable();
    description.stopTime = "1";
    std::vector<Record> records = Records(1000, {0});
    for (Record& record : records)
    {
        // 1000 x 32767 = 32,767,000, while single precision holds every whole number only up to
        // 16,777,216.
        record.counts = 32767;
        record.scatterRate = 1.0f;
        record.randomRate = 0.0f;
        record.normalizationFactor = 1.0f;
    }
    records[0].scatterRate = 1e8f;
    const std::string headerPath = MakeFile(description, records);
    for (bool streamed : {false, true})
    {
        SCOPED_TRACE(streamed ? "ReadForDescription" : "Describe");
        std::unique_ptr<oListModeFile> file = Opened(headerPath);
        const std::vector<std::string> lines = Lines(Describe(*file, streamed, 0.0f).out);
        ASSERT_GE(lines.size(), 6u);
        EXPECT_EQ(lines[4], "  --> Total counts: 32767000 | Positive counts: 32767000");
        // 1e8 + 999 x 1 over one second. The nine digits are visible because the description
        // prints with 10; at the default of 6 the same total would be shown rounded.
        EXPECT_EQ(lines[5], "  --> Total scatter: 100000999 | Total random: 0");
    }
}

TEST_F(ListModeFileTest, DescriptionFailures)
{
    // The header claims three events for two records. This matters for the streamed read; the
    // other blocks fail before they reach the data.
    const std::string headerPath = MakeFile(Fixed(), Records(2, {1}), 3);
    const std::string dataPath = m_Dir.File("data.qlm");
    {
        // Describe needs the whole-file load: only its trace is printed.
        std::unique_ptr<oListModeFile> file = Opened(headerPath, 1);
        const Captured captured = Capture([&] { EXPECT_EQ(file->Describe(0.0f), 1); });
        EXPECT_EQ(captured.out, "oListModeFile::Describe() -> Analyze global content ...\n");
        EXPECT_EQ(captured.err,
                  "***** oListModeFile::Describe() -> Cannot describe the list-mode if not loaded as a whole !\n");
        file->m_Verbose = 0;
    }
    {
        oListModeFile early(headerPath, 0);
        const Captured captured = Capture([&] { EXPECT_EQ(early.ReadForDescription(0.0f), 1); });
        EXPECT_EQ(captured.err, "***** oListModeFile::ReadForDescription() -> Must read the header file before reading "
                                "the list-mode !\n");
    }
    {
        // The header says 3 events, the file holds 2: no report.
        std::unique_ptr<oListModeFile> file = Opened(headerPath);
        const Captured captured = Capture([&] { EXPECT_EQ(file->ReadForDescription(0.0f), 1); });
        EXPECT_EQ(captured.err, "***** oListModeFile::ReadForDescription() -> Reach end of list-mode after 3 events "
                                "while header says there are 3 events !\n");
        // Nothing is printed for the two good records: the report comes after the last event, so a
        // short file leaves no partial figures on the console.
        EXPECT_EQ(captured.out, "");
    }
    {
        std::unique_ptr<oListModeFile> file = Opened(headerPath);
        std::filesystem::remove(dataPath);
        const Captured captured = Capture([&] { EXPECT_EQ(file->ReadForDescription(0.0f), 1); });
        EXPECT_EQ(captured.err,
                  "***** oListModeFile::ReadForDescription() -> Input file '" + dataPath +
                      "' is missing or corrupted !\n");
        EXPECT_EQ(captured.out, "");
    }
}

// A directory opens as a file on some systems and reads as an empty one:
// every reader of the data file refuses it before reading.
TEST_F(ListModeFileTest, DataFileThatIsNotARegularFile)
{
    const std::string headerPath = MakeFile(Fixed(), Records(2, {1}));
    const std::string dataPath = m_Dir.File("data.qlm");
    std::filesystem::remove(dataPath);
    std::filesystem::create_directory(dataPath);
    struct Case
    {
        const char* operation;
        // Brings three readers with different arguments to one signature, so that a single loop
        // can check that they refuse the directory in the same way.
        int (*call)(oListModeFile&);
    };
    const Case cases[] = {
        {"OpenListMode()", [](oListModeFile& file) { return file.OpenListMode(2); }},
        {"ReadListMode()", [](oListModeFile& file) { return file.ReadListMode(); }},
        {"ReadForDescription()", [](oListModeFile& file) { return file.ReadForDescription(0.0f); }},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.operation);
        std::unique_ptr<oListModeFile> file = Opened(headerPath);
        int status = -1;
        const Captured captured = Capture([&] { status = test.call(*file); });
        EXPECT_EQ(status, 1);
        EXPECT_EQ(captured.err, std::string("***** oListModeFile::") + test.operation + " -> Input file '" + dataPath +
                                    "' is not a regular file !\n");
        EXPECT_EQ(captured.out, "");
        // The refusal comes before any handle is made, so OpenListMode leaves the object in its
        // closed state and the destructor has nothing to close.
        EXPECT_EQ(file->m_NbThreads, -1) << "nothing is left open";
        EXPECT_FALSE(file->m_LoadedAsWhole);
    }
}

// Above verbosity 1 every event is shown after one character of standard
// input; its LOR lines only above verbosity 3. At 1 standard input is not
// touched.
TEST_F(ListModeFileTest, DescribeShowsEachEventAboveVerbosityOne)
{
    // The records have one and two LORs, times 1000 and 1001, and counts -2 and -1. Their mean
    // factors are 1 and (1 + 1.5) / 2 = 1.25, which are the figures in the texts below.
    std::vector<Record> records = Records(2, {1, 2});
    const std::string headerPath = MakeFile(Fixed(), records);
    // In the expected text the event follows the second bar without a line break. On a terminal
    // the typed Enter supplies it, but the input here comes from a string and is not echoed.
    const std::string bar = "=================================";
    const std::string first = bar + "  Press enter see the event # 1  " + bar +
                              "Time (msec): 1000\n"
                              "Counts: -2 | Number of contributing LORs: 1\n"
                              "Scatter rate (count/s): 0 | Random rate (count/s): 0\n"
                              "Normalization factor: 1\n";
    const std::string second = bar + "  Press enter see the event # 2  " + bar +
                               "Time (msec): 1001\n"
                               "Counts: -1 | Number of contributing LORs: 2\n"
                               "Scatter rate (count/s): 0.5 | Random rate (count/s): 0.25\n"
                               "Normalization factor: 2\n";
    struct Case
    {
        int verbose;
        std::string events;
        std::streamoff consumed;
    };
    const Case cases[] = {
        {1, "", 0},
        {2, first + "Mean ACF: 1\n" + second + "Mean ACF: 1.25\n", 2},
        {4,
         first + "  --> LOR 1 | ACF: 1 | crystal ID1: 0 | crystal ID2: 50\nMean ACF: 1\n" + second +
             "  --> LOR 1 | ACF: 1 | crystal ID1: 100 | crystal ID2: 150\n"
             "  --> LOR 2 | ACF: 1.5 | crystal ID1: 101 | crystal ID2: 151\nMean ACF: 1.25\n",
         2},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE("verbosity " + std::to_string(test.verbose));
        std::unique_ptr<oListModeFile> file = Opened(headerPath);
        ASSERT_EQ(file->ReadListMode(), 0);
        file->m_Verbose = test.verbose;
        // One key more than there are events, so a call that reads too much is noticed through the
        // position and not hidden by the end of the input.
        std::istringstream keys("\n\n\n");
        std::streambuf* previous = std::cin.rdbuf(keys.rdbuf());
        const Captured captured = Capture([&] { EXPECT_EQ(file->Describe(0.0f), 0); });
        // Has to be undone before the string stream goes out of scope, or standard input would
        // keep a pointer to a destroyed buffer.
        std::cin.rdbuf(previous);
        file->m_Verbose = 0;
        // The string stream and standard input shared one buffer, so this position is the number
        // of characters that Describe took: two for two events, none at verbosity 1.
        EXPECT_EQ(static_cast<std::streamoff>(keys.tellg()), test.consumed);
        const size_t report = captured.out.find("Mean number of contributing LORs: ");
        ASSERT_NE(report, std::string::npos);
        // The events follow the report, so the comparison starts behind the line break that ends
        // the report's last line.
        EXPECT_EQ(captured.out.substr(captured.out.find('\n', report) + 1), test.events);
    }
}

// ---------------------------------------------------------------- the histogram writer's output

// The quenvar output of the histogram writer, read back: a frame of the e7
// generator read and written by the converter's own steps, with three
// writer threads and the bins in shuffled order. Every record read is the
// record of one kept bin (a bin with LORs and a positive normalization
// factor), found by its first LOR, and every kept bin is found once.
TEST(ListModeFileOfHistogramWriter, ReadsBackWithTheReader)
{
    TempDir work;
    const WorkingDirectory inWork(work.Path());
    e7fixture::Matrix matrix;
    matrix.nbElements = 336;
    matrix.nbViews = 2;
    matrix.nbSinos = 1;
    e7fixture::FrameFiles files;
    ASSERT_TRUE(e7fixture::WriteFrame(work.Path(), matrix, 7, &files));
    for (bool equalNbLORs : {true, false})
    {
        SCOPED_TRACE(equalNbLORs ? "fixed records" : "variable records");
        using FirstLOR = std::pair<uint32_t, uint32_t>;
        // If two kept bins had the same first LOR, the second would replace the first in the map.
        // The comparison of its size with the number of events further down would then fail.
        std::map<FirstLOR, Record> kept;
        uint32_t startMs = 0;
        uint32_t stopMs = 0;
        float duration = 0.0f;
        {
            // Declared first, so deleted after the conversion object on every
            // path.
            std::unique_ptr<oOutputManager> manager(new oOutputManager("run", 0));
            oSinoModeCreation conversion("biograph", 1, true, 1, 0);
            ASSERT_EQ(conversion.InitInputFiles("", files.netTrues, "", "", files.randoms, files.scatter,
                                                files.normalization, "", -1, 0.0f, false, 1.0f),
                      0);
            ASSERT_EQ(conversion.InitConversionTable(), 0);
            ASSERT_EQ(conversion.InitCrystalMap(""), 0);
            uint32_t ids1[100], ids2[100];
            for (int view = 0; view < matrix.nbViews; view++)
                for (int element = 0; element < matrix.nbElements; element++)
                {
                    // The argument order differs between the calls in this loop: the table takes
                    // sinogram, view and element, while the three computing methods take element,
                    // view and sinogram. All are plain integers, so a swap would compile.
                    const int nbLORs = conversion.mp_Table->GetLORsFromSinoBin(0, view, element, ids1, ids2);
                    const float factor = conversion.ComputeNormalizationFactor(element, view, 0);
                    // Written as a negation so that a factor that is not a number is left out as
                    // well; \"factor <= 0\" would let it through.
                    if (nbLORs == 0 || !(factor > 0.0f)) continue;
                    Record record;
                    record.counts = conversion.mp_NetTrues[0][view][element];
                    // The scatter rate is divided by the normalization factor and the random rate
                    // is not. The comparison with the file is exact, so these expressions must
                    // follow the writer's arithmetic to the last bit.
                    record.scatterRate = conversion.ComputeScatterRate(element, view, 0) / factor;
                    record.randomRate = conversion.ComputeRandomRate(element, view, 0);
                    record.normalizationFactor = factor;
                    // Without attenuation every LOR's factor is 1.
                    for (int line = 0; line < nbLORs; line++)
                        record.lors.push_back(Entry{ids1[line], ids2[line], 1.0f});
                    kept[FirstLOR(ids1[0], ids2[0])] = record;
                }
            ASSERT_EQ(conversion.ProcessListMode(equalNbLORs, 3, false), 0);
            // Copied out because the conversion object ends with this block, before the reader
            // opens the files it produced.
            startMs = conversion.m_StartTimeMs;
            stopMs = conversion.m_StopTimeMs;
            duration = static_cast<float>(conversion.m_Duration);
        }
        // Of at most 336 x 2 = 672 bins more than 100 must be kept, or the comparisons below would
        // succeed on next to nothing.
        ASSERT_GT(kept.size(), 100u);
        {
            // Closed before the output directory goes: Windows keeps open
            // files.
            oListModeFile file("run/run.qlm.hdr", 0);
            ASSERT_EQ(file.ReadListModeHeader(), 0);
            EXPECT_EQ(file.m_ListModeFile, "run/run.qlm");
            EXPECT_EQ(file.m_NbEvents, static_cast<int64_t>(kept.size()));
            EXPECT_EQ(file.m_EqualNbLORs, equalNbLORs);
            EXPECT_TRUE(file.m_SinogramInput);
            EXPECT_GE(file.m_Frame, 0) << "the writer's header has a frame line";
            EXPECT_EQ(file.m_MaxNbLORs, 6);
            EXPECT_EQ(file.m_Duration, duration);
            ASSERT_EQ(file.ReadListMode(), 0);
            std::set<FirstLOR> found;
            for (int64_t index = 0; index < file.m_NbEvents; index++)
            {
                const oListModeEvent* event = file.GetEvent(index, 0);
                ASSERT_NE(event, nullptr);
                // Required before the first entries are read: an event without LORs has nothing at
                // index 0.
                ASSERT_GT(event->m_NbLORs, 0);
                const FirstLOR first(event->mp_CrystalID1[0], event->mp_CrystalID2[0]);
                const auto bin = kept.find(first);
                ASSERT_NE(bin, kept.end()) << "event " << index << " is no kept bin";
                // A copy, since the time depends on the position in the file and can be filled in
                // only once the event has been matched to its bin.
                Record expected = bin->second;
                // The first position carries the frame start, the others its
                // end minus 1 ms.
                expected.time = index == 0 ? startMs : stopMs - 1;
                EXPECT_TRUE(SameEvent(event, expected)) << "event " << index;
                // insert reports whether the key was new. No repeats, a known bin for each event
                // and equal totals together mean that each kept bin is in the file exactly once,
                // in whatever order the threads wrote them.
                EXPECT_TRUE(found.insert(first).second) << "event " << index << " repeats a bin";
            }

            // The stream gives the same records in the same order.
            oListModeFile stream("run/run.qlm.hdr", 0);
            ASSERT_EQ(stream.ReadListModeHeader(), 0);
            ASSERT_EQ(stream.OpenListMode(2), 0);
            for (int64_t index = 0; index < file.m_NbEvents; index++)
            {
                const oListModeEvent* loaded = file.GetEvent(index, 0);
                // Reads through the second of the two streams and leaves the first untouched at
                // the start of the file, where the access by index below will use it.
                const oListModeEvent* next = stream.ReturnNextEvent(1);
                ASSERT_NE(next, nullptr);
                EXPECT_EQ(next->m_Time, loaded->m_Time);
                EXPECT_EQ(next->mp_CrystalID1[0], loaded->mp_CrystalID1[0]) << "event " << index;
            }
            // Access by index needs records of one size, so it is left out for the variable file,
            // where the call would be refused.
            if (equalNbLORs)
            {
                const int64_t last = file.m_NbEvents - 1;
                const oListModeEvent* byIndex = stream.GetEvent(last, 0);
                ASSERT_NE(byIndex, nullptr);
                EXPECT_EQ(byIndex->mp_CrystalID2[0], file.GetEvent(last, 0)->mp_CrystalID2[0]);
            }
        }
        // The reader objects are gone by now, and the directory is cleared so that the second pass
        // cannot read files left over from the first.
        std::filesystem::remove_all("run");
    }
}
