#include "ListModeFixture.h"
#include "ListModeTestSupport.h"
#include "TestSupport.h"
#include "oE7Sinogram.h"
#include "oListModeCreation.h"
#include "oOutputFile.h"
#include "oPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

using listmodetest::ExpectedLORs;
using listmodetest::LOR;
using listmodetest::RecordsPerSino;
using testsupport::ListDirectory;
using testsupport::ReadFile;
using testsupport::SplitLines;

namespace
{
const size_t kRecordBytes = 54; // factor, LOR count, six pairs
const std::string kOrigin = "***** oListModeCreation::BuildZelkorNormalizationFile() -> ";

using BinKey = std::tuple<int, int, int>; // sinogram, view, element

bool HasDevice(const char* path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// The bins that have a record, in file order, up to `nbSinos` sinograms.
std::vector<BinKey> RecordBins(int nbSinos)
{
    std::vector<BinKey> bins;
    for (int sinogram = 0; sinogram < nbSinos; sinogram++)
        for (int view = 0; view < listmodetest::NbViews; view++)
            for (int element = 0; element < listmodetest::NbElements; element++)
                if (!ExpectedLORs(sinogram, view, element).empty()) bins.push_back(BinKey(sinogram, view, element));
    return bins;
}

std::string HeaderText(const std::string& name, int64_t nbRecords)
{
    return "Data filename: " + name + "\nNumber of events: " + std::to_string(nbRecords) +
           "\nData mode: normalization\nData type: pet\nScanner name: PET_SIEMENS_BIOGRAPH6_TRUEPOINT_TRUEV\n"
           "Maximum number of lines per event: 6\nAxial compression: 11\nAzymutal compression: 1\n"
           "Max ring diff: 38\nNormalization correction flag: 1\n";
}

// Checks the record at `offset` of `bytes` against the bin and its factor.
void ExpectRecord(const std::string& bytes, size_t offset, const BinKey& bin, float factor)
{
    const int sinogram = std::get<0>(bin), view = std::get<1>(bin), element = std::get<2>(bin);
    const std::string where = "[" + std::to_string(sinogram) + ";" + std::to_string(view) + ";" +
                              std::to_string(element) + "]";
    std::vector<LOR> lors = ExpectedLORs(sinogram, view, element);
    EXPECT_EQ(testsupport::FloatBits(listmodetest::F32(bytes, offset)), testsupport::FloatBits(factor)) << where;
    EXPECT_EQ(listmodetest::U16(bytes, offset + 4), lors.size()) << where;
    lors.resize(6, LOR(0, 0));
    std::vector<LOR> slots;
    for (size_t slot = 0; slot < 6; slot++)
        slots.push_back(
            {listmodetest::U32(bytes, offset + 6 + 8 * slot), listmodetest::U32(bytes, offset + 10 + 8 * slot)});
    EXPECT_EQ(slots, lors) << where;
}

// The normalization writer on its own, in a scratch working directory with
// the output manager of root "run" and a conversion object with its table.
class ListModeNormalization : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_Object.reset(new oListModeCreation("biograph", 1, 2, 0));
        ASSERT_EQ(m_Object->InitConversionTable(), 0);
    }
    void TearDown() override
    {
        ReleaseFrames();
        m_Object.reset();
        m_Run.Close();
    }

    // Normalization frames of `nbSinos` sinograms held by the test rather
    // than read from lists, so that several frames stay small; the layout is
    // the one the list reader leaves (the scatter headers' span 11 and
    // maximum ring difference 38, 336 x 336 bins).
    void UseFrames(int nbSinos, const std::vector<std::map<BinKey, float>>& values)
    {
        ReleaseFrames();
        m_Frames.clear();
        for (const std::map<BinKey, float>& frameValues : values)
        {
            float*** frame = oE7Sinogram::AllocateSinogram<float>(nbSinos, 336, 336);
            ASSERT_NE(frame, nullptr);
            std::fill(frame[0][0], frame[0][0] + static_cast<size_t>(nbSinos) * 336 * 336, 0.0f);
            for (const auto& value : frameValues)
                frame[std::get<0>(value.first)][std::get<1>(value.first)][std::get<2>(value.first)] = value.second;
            m_Frames.push_back(frame);
        }
        oListModeCreation& object = *m_Object;
        object.mp_Normalization = m_Frames.data();
        object.m_NbNormalizationFrames = static_cast<int>(m_Frames.size());
        object.m_NormalizationLoaded = true;
        object.m_NbSinos = nbSinos;
        object.m_NbViews = 336;
        object.m_NbElements = 336;
        object.m_NbBinsPerSino = 336 * 336;
        object.m_Span = 11;
        object.m_MaxRingDiff = 38;
    }
    void ReleaseFrames()
    {
        if (m_Object && m_Object->mp_Normalization == m_Frames.data()) m_Object->mp_Normalization = nullptr;
        for (float*** frame : m_Frames) oE7Sinogram::FreeSinogram(frame);
        m_Frames.clear();
    }

    using Outcome = testsupport::Captured;
    Outcome Build()
    {
        return testsupport::Capture([&] { return m_Object->BuildZelkorNormalizationFile(); });
    }

    testsupport::TempDir m_Work;
    testsupport::RunDirectory m_Run{m_Work.Path()};
    std::unique_ptr<oListModeCreation> m_Object;
    std::vector<float***> m_Frames;
};

TEST_F(ListModeNormalization, OneRecordPerBinWithLORsInBinOrder)
{
    // Read through the lists as the program reads them.
    const std::map<BinKey, float> values = {{BinKey(0, 84, 0), 1.5f},
                                            {BinKey(1, 3, 302), 0.0f},
                                            {BinKey(3, 335, 2), 0.125f},
                                            {BinKey(4, 17, 3), -2.5f},
                                            {BinKey(4, 335, 334), 7.0f}};
    std::vector<listmodefixture::BinValue> binValues;
    for (const auto& value : values)
    {
        const int sinogram = std::get<0>(value.first), view = std::get<1>(value.first);
        const int element = std::get<2>(value.first);
        ASSERT_FALSE(ExpectedLORs(sinogram, view, element).empty()) << "a bin without record";
        binValues.push_back({sinogram, view, element, value.second});
    }
    listmodefixture::FrameFiles scatter, normalization;
    ASSERT_TRUE(listmodefixture::WriteScatterFrame("", "scatter", {}, testsupport::MakeSparseFile, &scatter));
    ASSERT_TRUE(
        listmodefixture::WriteCorrectionFrame("", "norm", binValues, testsupport::MakeSparseFile, &normalization));
    ASSERT_TRUE(listmodefixture::WriteList("scatter.txt", "1", {scatter.header}));
    ASSERT_TRUE(listmodefixture::WriteList("norm.txt", "1", {normalization.header}));
    ASSERT_EQ(m_Object->InitScatter("scatter.txt", ""), 0);
    ASSERT_EQ(m_Object->InitNormalization("norm.txt", 1.0f), 0);
    // The first five sinograms only, to keep the file small: they hold one
    // to five ring pairs each (sinogram 4: (0, 4) ... (4, 0)).
    m_Object->m_NbSinos = 5;
    ASSERT_EQ(listmodetest::NbRingPairs(0), 1);
    ASSERT_EQ(listmodetest::NbRingPairs(4), 5);

    const Outcome outcome = Build();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ListDirectory("run"), (std::vector<std::string>{"run.log", "run_norm.zdf", "run_norm.zdh"}));
    const std::string bytes = ReadFile("run/run_norm.zdf");
    const std::vector<BinKey> bins = RecordBins(5);
    // Gap bins have no record: 169 bins in 196 have one.
    ASSERT_EQ(bins.size(), static_cast<size_t>(5 * RecordsPerSino));
    ASSERT_EQ(bytes.size(), bins.size() * kRecordBytes);
    size_t nbPadded = 0;
    for (size_t record = 0; record < bins.size(); record++)
    {
        const auto value = values.find(bins[record]);
        ExpectRecord(bytes, record * kRecordBytes, bins[record], value == values.end() ? 0.0f : value->second);
        if (std::get<0>(bins[record]) == 4) nbPadded++;
        if (HasFailure()) break;
    }
    EXPECT_EQ(nbPadded, static_cast<size_t>(RecordsPerSino));
    EXPECT_EQ(testsupport::WithoutCarriageReturns(ReadFile("run/run_norm.zdh")),
              HeaderText("run_norm.zdf", 5 * RecordsPerSino));
}

TEST_F(ListModeNormalization, EveryFrameHasItsOwnFiles)
{
    // No frame: nothing to write.
    Outcome outcome = Build();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(ListDirectory("run"), std::vector<std::string>{"run.log"});

    // Ten frames of one sinogram: suffixes without leading zeros, each file
    // with its own frame's factors.
    std::vector<std::map<BinKey, float>> values;
    for (int frame = 0; frame < 10; frame++)
        values.push_back({{BinKey(0, 84, 0), frame + 0.5f}, {BinKey(0, 335, 2), -1.0f - frame}});
    UseFrames(1, values);
    outcome = Build();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    std::vector<std::string> expected = {"run.log"};
    for (int frame = 1; frame <= 10; frame++)
    {
        expected.push_back("run_norm_fr" + std::to_string(frame) + ".zdf");
        expected.push_back("run_norm_fr" + std::to_string(frame) + ".zdh");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListDirectory("run"), expected);
    const std::vector<BinKey> bins = RecordBins(1);
    const size_t first = std::find(bins.begin(), bins.end(), BinKey(0, 84, 0)) - bins.begin();
    const size_t last = std::find(bins.begin(), bins.end(), BinKey(0, 335, 2)) - bins.begin();
    ASSERT_LT(first, bins.size());
    ASSERT_LT(last, bins.size());
    for (int frame = 0; frame < 10; frame++)
    {
        const std::string name = "run_norm_fr" + std::to_string(frame + 1);
        const std::string bytes = ReadFile("run/" + name + ".zdf");
        ASSERT_EQ(bytes.size(), bins.size() * kRecordBytes) << name;
        ExpectRecord(bytes, 0, bins[0], 0.0f);
        ExpectRecord(bytes, first * kRecordBytes, bins[first], frame + 0.5f);
        ExpectRecord(bytes, last * kRecordBytes, bins[last], -1.0f - frame);
        EXPECT_EQ(testsupport::WithoutCarriageReturns(ReadFile("run/" + name + ".zdh")),
                  HeaderText(name + ".zdf", RecordsPerSino))
            << name;
    }
}

TEST_F(ListModeNormalization, TracesAtVerbosityOneAndProgressAtTwo)
{
    // Twelve sinograms: the display shows sinograms 0 and 10, at 0 % and
    // 10 x 100 / 11 %. The records themselves go to /dev/null where there
    // is one.
    UseFrames(12, {{}});
    const std::string build = "oListModeCreation::BuildZelkorNormalizationFile() -> Build normalization data file "
                              "'run/run_norm.zdf'";
    const std::string write = "oListModeCreation::BuildZelkorNormalizationFile() -> Write normalization header file "
                              "'run/run_norm.zdh'";
    const std::string erase(57, '\b');
    struct Case
    {
        int verbose;
        std::string out;
    };
    const Case cases[] = {
        {1, build + "\n" + write + "\n"},
        {2, build + "\n" + erase + "  --> 0%" + std::string(17, ' ') + erase + "  --> 90.9091%" + std::string(17, ' ') +
                erase + "  --> 100 %" + std::string(26, ' ') + "\n" + write + "\n"},
    };
    for (const Case& c : cases)
    {
        std::filesystem::remove("run/run_norm.zdf");
        testsupport::DeviceTemporaries devices;
        if (HasDevice("/dev/null")) devices.Put("run/run_norm.zdf", "/dev/null");
        const size_t logged = ReadFile("run/run.log").size();
        m_Object->m_Verbose = c.verbose;
        const Outcome outcome = Build();
        m_Object->m_Verbose = 0;
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, c.out) << c.verbose;
        EXPECT_EQ(outcome.err, "") << c.verbose;
        // The log gets the traces alone, whatever the verbosity.
        EXPECT_EQ(SplitLines(ReadFile("run/run.log").substr(logged)), (std::vector<std::string>{build, write}))
            << c.verbose;
        EXPECT_EQ(SplitLines(ReadFile("run/run_norm.zdh")).at(1),
                  "Number of events: " + std::to_string(12 * RecordsPerSino));
    }
}

#ifndef _WIN32
// Files that may grow to `bytes` at most while it lives, the way a disk
// that fills up cuts a file: a write past the limit is cut short, and
// fails with the signal ignored.
class FileSizeLimit
{
  public:
    explicit FileSizeLimit(int64_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_Previous);
        m_PreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_Previous;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        m_Set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_Previous);
        std::signal(SIGXFSZ, m_PreviousHandler);
    }
    bool IsSet() const { return m_Set; }

  private:
    rlimit m_Previous;
    void (*m_PreviousHandler)(int);
    bool m_Set;
};
#endif

TEST_F(ListModeNormalization, AFailedWriteNamesTheFirstRecordLostAndLeavesNoHeader)
{
    // Every file is written under a temporary name and renamed once
    // complete. A data file that cannot be created, or put in place.
    UseFrames(1, {{}});
    struct Case
    {
        std::string blocked; // made a directory
        std::string error;
        std::vector<std::string> left;
    };
    const std::string data = "run/run_norm.zdf", header = "run/run_norm.zdh";
    const Case cases[] = {
        {oOutputFile::PartPath(data), "Failed to create output data file 'run/run_norm.zdf' !", {"run.log"}},
        {data, "Failed to put output file 'run/run_norm.zdf' in place !", {"run.log"}},
        // The header fails once the data file is complete and in place.
        {oOutputFile::PartPath(header), "Failed to create output header file 'run/run_norm.zdh' !",
         {"run.log", "run_norm.zdf"}},
        {header, "Failed to put output file 'run/run_norm.zdh' in place !", {"run.log", "run_norm.zdf"}},
    };
    for (const Case& c : cases)
    {
        // A directory that holds a file, so that nothing can take it away.
        std::filesystem::create_directory(c.blocked);
        testsupport::WriteFile(c.blocked + "/kept", "");
        const Outcome outcome = Build();
        EXPECT_EQ(outcome.status, 1) << c.blocked;
        EXPECT_EQ(outcome.err, kOrigin + c.error + "\n") << c.blocked;
        std::filesystem::remove_all(c.blocked);
        EXPECT_EQ(ListDirectory("run"), c.left) << c.blocked;
        if (c.left.size() > 1)
        {
            EXPECT_EQ(ReadFile(data).size(), static_cast<size_t>(RecordsPerSino) * kRecordBytes) << c.blocked;
        }
        std::filesystem::remove(data);
    }

    if (!HasDevice("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    // The second of three frames on a full disk: the first frame stays
    // whole, the second loses its data file, the third is never begun.
    // Nothing reached the file: the first record, bin [0;0;0], is named.
    ASSERT_FALSE(ExpectedLORs(0, 0, 0).empty());
    UseFrames(1, {{}, {}, {}});
    Outcome outcome = {};
    {
        testsupport::DeviceTemporaries devices;
        devices.Put("run/run_norm_fr2.zdf", "/dev/full");
        outcome = Build();
    }
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, kOrigin + "Failed to write all data for sinogram bin [0;0;0] !\n");
    EXPECT_EQ(ListDirectory("run"), (std::vector<std::string>{"run.log", "run_norm_fr1.zdf", "run_norm_fr1.zdh"}));
    EXPECT_EQ(ReadFile("run/run_norm_fr1.zdf").size(), static_cast<size_t>(RecordsPerSino) * kRecordBytes);

#ifdef _WIN32
    GTEST_SKIP() << "no file size limit on this system";
#else
    // A file cut in the second sinogram, 17 bytes into record 150000.
    UseFrames(2, {{}});
    std::filesystem::remove("run/run_norm_fr1.zdf");
    std::filesystem::remove("run/run_norm_fr1.zdh");
    const std::vector<BinKey> bins = RecordBins(2);
    const BinKey& lost = bins.at(150000);
    const std::string where = "[" + std::to_string(std::get<0>(lost)) + ";" + std::to_string(std::get<1>(lost)) + ";" +
                              std::to_string(std::get<2>(lost)) + "]";
    ASSERT_EQ(std::get<0>(lost), 1);
    {
        FileSizeLimit limit(150000 * static_cast<int64_t>(kRecordBytes) + 17);
        if (!limit.IsSet()) GTEST_SKIP() << "the file size cannot be limited here";
        outcome = Build();
    }
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, kOrigin + "Failed to write all data for sinogram bin " + where + " !\n");
    EXPECT_EQ(ListDirectory("run"), std::vector<std::string>{"run.log"});
#endif
}

// The records of eight sinograms are assembled side by side, 48 MiB in all,
// more than the child that writes here may take (16 MiB beyond what it
// holds). They are refused before any file is begun; taken inside the
// threads' region, as they were, the failure ended the process on SIGABRT.
TEST_F(ListModeNormalization, RecordBlocksThatCannotBeHadAreReportedFirst)
{
    if (!testsupport::AddressLimitAvailable()) GTEST_SKIP() << "no address-space limit for a child in this build";
    UseFrames(8, {{}});
    const testsupport::RunResult outcome = testsupport::RunWithAddressLimit(
        [&]() {
            // One thread: a region entered in a forked child could wait for
            // the parent's threads.
            m_Object->m_NbThreads = 1;
            return m_Object->BuildZelkorNormalizationFile();
        },
        static_cast<size_t>(16) << 20);
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(outcome.err, kOrigin + "Failed to allocate the records of 8 sinograms (6096384 bytes each) !\n");
    EXPECT_EQ(ListDirectory("run"), std::vector<std::string>{"run.log"});
}

// The whole sinogram set: 559 x 97344 records, a file past 2 GB and 4 GB
// boundaries of 32-bit sizes. Only a few records are read back.
TEST_F(ListModeNormalization, TheFullSetOfBins)
{
    const BinKey middle(300, 250, 331);
    UseFrames(listmodetest::NbSinos, {{{middle, 3.5f}, {BinKey(558, 335, 333), -7.25f}}});
    const Outcome outcome = Build();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string path = "run/run_norm.zdf";
    const int64_t nbRecords = 54415296;
    ASSERT_EQ(static_cast<int64_t>(listmodetest::NbSinos) * RecordsPerSino, nbRecords);
    EXPECT_EQ(Misc_FileSize(path), nbRecords * static_cast<int64_t>(kRecordBytes));
    EXPECT_EQ(Misc_FileSize(path), 2938425984LL);
    EXPECT_EQ(testsupport::WithoutCarriageReturns(ReadFile("run/run_norm.zdh")), HeaderText("run_norm.zdf", nbRecords));

    // The record of a bin: its sinogram's records, then those of the bins
    // before it in the sinogram.
    const std::vector<BinKey> firstSinogram = RecordBins(1);
    const auto recordOf = [&firstSinogram](const BinKey& bin) {
        const BinKey inFirst(0, std::get<1>(bin), std::get<2>(bin));
        const size_t within = std::find(firstSinogram.begin(), firstSinogram.end(), inFirst) - firstSinogram.begin();
        return static_cast<int64_t>(std::get<0>(bin)) * RecordsPerSino + static_cast<int64_t>(within);
    };
    const BinKey lastBin(558, std::get<1>(firstSinogram.back()), std::get<2>(firstSinogram.back()));
    struct Check
    {
        BinKey bin;
        float factor;
    };
    const Check checks[] = {{BinKey(0, 0, 0), 0.0f}, {middle, 3.5f}, {BinKey(558, 335, 333), -7.25f}, {lastBin, 0.0f}};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    for (const Check& check : checks)
    {
        const int64_t record = recordOf(check.bin);
        ASSERT_EQ(Misc_Seek64(file, record * static_cast<int64_t>(kRecordBytes), SEEK_SET), 0);
        std::string bytes(kRecordBytes, '\0');
        ASSERT_EQ(std::fread(&bytes[0], 1, kRecordBytes, file), kRecordBytes);
        ExpectRecord(bytes, 0, check.bin, check.factor);
    }
    EXPECT_EQ(recordOf(lastBin), nbRecords - 1);
    std::fclose(file);
    std::filesystem::remove(path);
}
} // namespace
