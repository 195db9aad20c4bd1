#include "ListModeTestSupport.h"
#include "TestSupport.h"
#include "VendorStreamFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using testsupport::ReadFile;
using testsupport::SplitLines;
using testsupport::TempDir;

// The list-mode inputs a new user converts first: what the converter makes
// of them must look like an acquisition, not like a broken program (frames
// that cover the stream, correction totals that are fractions of the
// prompts, a finite scatter rate on every record).
namespace
{
const std::string kListModeProgram =
#ifdef ZELKOR_LISTMODE_EXE
    ZELKOR_LISTMODE_EXE;
#else
    "";
#endif
const std::string kSampleProgram = ZELKOR_SAMPLE_EXE;

struct Conversion
{
    testsupport::RunResult result;
    std::vector<std::string> out;
    std::vector<listmodetest::ListModeRecord> records;

    bool Has(const std::string& line) const
    {
        for (const std::string& candidate : out)
            if (candidate == line) return true;
        return false;
    }
    // The number after `prefix` on the report line that starts with it; NaN
    // when there is no such line.
    double Figure(const std::string& prefix) const
    {
        for (const std::string& line : out)
            if (line.compare(0, prefix.size(), prefix) == 0) return std::stod(line.substr(prefix.size()));
        return NAN;
    }
};

// Runs the converter in `directory` on the inputs that WriteAcquisition
// names, with randoms, without mu-map (attenuation is not what these tests
// look at); the 2.9 GB normalization data file is written for real (a run
// never writes through a link at its name) and removed right after.
Conversion Convert(const std::string& directory)
{
    Conversion conversion;
    conversion.result = testsupport::Run(kListModeProgram,
                                         {"-o", "run", "-l", "listmode.l.hdr", "-s", "scatter.txt", "-r", "randoms.txt",
                                          "-n", "norm.txt", "-S", "1", "-T", "4", "-v", "1"},
                                         directory);
    std::filesystem::remove(directory + "/run/run_norm.zdf");
    conversion.out = SplitLines(testsupport::WithoutCarriageReturns(conversion.result.out));
    conversion.records = listmodetest::DecodeListModeRecords(ReadFile(directory + "/run/run.zdf"));
    return conversion;
}

// Totals drawn over tens of millions of bins come within a fraction of a
// percent of their target; 1 % leaves room without letting a wrong scale
// through.
void ExpectPlausibleReport(const Conversion& conversion, double prompts)
{
    EXPECT_EQ(conversion.Figure("      Prompts: "), prompts);
    EXPECT_NEAR(conversion.Figure("      Randoms: ") / prompts, 0.3, 0.003);
    EXPECT_NEAR(conversion.Figure("      Scatters: ") / prompts, 0.2, 0.002);
    EXPECT_NEAR(conversion.Figure("      Trues / Prompts: "), 50.0, 0.5);
}

void ExpectFiniteRecords(const Conversion& conversion)
{
    size_t nbOdd = 0;
    for (const listmodetest::ListModeRecord& record : conversion.records)
        if (!std::isfinite(record.scatterRate) || record.scatterRate < 0.0f || !std::isfinite(record.randomRate) ||
            record.randomRate < 0.0f || !(record.normalization > 0.0f) || !std::isfinite(record.normalization))
        {
            if (nbOdd++ < 5)
                ADD_FAILURE() << "record at " << record.time << " ms: scatter rate " << record.scatterRate
                              << ", random rate " << record.randomRate << ", normalization " << record.normalization;
        }
    EXPECT_EQ(nbOdd, 0u) << "of " << conversion.records.size() << " records";
}
} // namespace

TEST(ReadmeSample, TheListModeSampleConvertsToAPlausibleReport)
{
    if (kListModeProgram.empty()) GTEST_SKIP() << "the list-mode converter is not built";
    TempDir work;
    const testsupport::RunResult written = testsupport::Run(kSampleProgram, {"sample"}, work.Path());
    ASSERT_EQ(written.status, 0) << written.err;
    const std::string directory = work.File("sample/listmode");
    // The stream's header declares what the frame covers.
    EXPECT_NE(ReadFile(directory + "/listmode.l.hdr").find("\nimage duration (sec):=2\n"), std::string::npos);

    const Conversion conversion = Convert(directory);
    ASSERT_EQ(conversion.result.status, 0) << conversion.result.err;
    EXPECT_TRUE(conversion.Has("      Frame 1 [0;2] seconds")) << conversion.result.out;
    // 2 s of 100 prompts per ms, all kept.
    ASSERT_EQ(conversion.records.size(), 200000u);
    ExpectPlausibleReport(conversion, 200000.0);
    ExpectFiniteRecords(conversion);
}

// Several frames split the stream between them, and each frame's
// corrections follow the prompts that fall in it: the last frame here holds
// half a second of the stream's 1.5 s.
TEST(ReadmeSample, FramesCoverTheStreamAndScaleWithTheirPrompts)
{
    if (kListModeProgram.empty()) GTEST_SKIP() << "the list-mode converter is not built";
    TempDir work;
    vendorfixture::Acquisition acquisition;
    acquisition.nbFrames = 2;
    acquisition.milliseconds = 1500;
    acquisition.withMuMap = false;
    ASSERT_TRUE(vendorfixture::WriteAcquisition(work.Path(), acquisition, nullptr));

    const Conversion conversion = Convert(work.Path());
    ASSERT_EQ(conversion.result.status, 0) << conversion.result.err;
    EXPECT_TRUE(conversion.Has("      Frame 1 [0;1] seconds")) << conversion.result.out;
    EXPECT_TRUE(conversion.Has("      Frame 2 [1;2] seconds")) << conversion.result.out;
    const double prompts = 1500.0 * acquisition.promptsPerMs;
    ASSERT_EQ(conversion.records.size(), static_cast<size_t>(prompts));
    ExpectPlausibleReport(conversion, prompts);
    ExpectFiniteRecords(conversion);

    // A marker at the frame's end still belongs to it: frame 1 holds the
    // prompts of 1001 ms, frame 2 those of 499 ms, over frames of the same
    // length. The random rates of a frame average its randoms total over the
    // bins with crystals per second, each drawn anywhere between 0 and twice
    // that: ten thousand records and more give each mean within about 1 %.
    double sums[2] = {0.0, 0.0};
    size_t counts[2] = {0, 0};
    for (const listmodetest::ListModeRecord& record : conversion.records)
    {
        const int frame = record.time <= 1000 ? 0 : 1;
        sums[frame] += record.randomRate;
        counts[frame]++;
    }
    ASSERT_EQ(counts[0], 1001u * acquisition.promptsPerMs);
    ASSERT_EQ(counts[1], 499u * acquisition.promptsPerMs);
    EXPECT_NEAR((sums[1] / counts[1]) / (sums[0] / counts[0]), 499.0 / 1001.0, 0.03);
}
