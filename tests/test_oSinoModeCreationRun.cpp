/*
 * Checks how InitInputFiles() of oSinoModeCreation accepts or refuses sets of input paths, in
 * which order its readers run, and which flags and values it leaves on the object. The fixture
 * writes a small frame and a float sinogram header to a temporary directory, and a test copies the
 * paths it wants into an Inputs. Init() passes these on and captures the status and the text
 * printed, which the tests compare along with the object's members. Each call works on a new
 * conversion object, so flags set by one case cannot hide a failure in the next.
 */
#include "E7Fixture.h"
#include "TestSupport.h"
#include "oSinoModeCreation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using testsupport::TempDir;

namespace
{
// An empty path stands for an input that is not given, so a test sets only the fields it needs.
struct Inputs
{
    std::string floatSino, netTrues, prompts, listMode, randoms, scatter, normalization, attenuation;
    float timeOffset = 0.0f;
};

using Outcome = testsupport::Captured;

// The paths go in by position and share one type, so a swapped pair would still compile. The
// argument after the attenuation path follows from it: -1 when the path is empty, 1 otherwise.
Outcome Init(oSinoModeCreation& conversion, const Inputs& in)
{
    return testsupport::Capture([&] {
        return conversion.InitInputFiles(in.floatSino, in.netTrues, in.prompts, in.listMode, in.randoms, in.scatter,
                                         in.normalization, in.attenuation, in.attenuation.empty() ? -1 : 1,
                                         in.timeOffset, false, 1.0f);
    });
}

std::unique_ptr<oSinoModeCreation> NewConversion(int verbose = 0)
{
    return std::unique_ptr<oSinoModeCreation>(new oSinoModeCreation("biograph", 1, true, 1, verbose));
}

class InitInputFilesTest : public ::testing::Test
{
  protected:
    // A failed assertion here is fatal, and GoogleTest then skips the test body, so no test runs
    // on a half-written frame.
    void SetUp() override
    {
        m_Matrix.nbElements = 336;
        m_Matrix.nbViews = 2;
        m_Matrix.nbSinos = 1;
        ASSERT_TRUE(e7fixture::WriteFrame(m_Work.Path(), m_Matrix, 4, &m_Files));
        m_Float = m_Work.File("float.s.hdr");
        // The sizes 336, 2 and 1 repeat those of m_Matrix by hand; change them together.
        ASSERT_TRUE(e7fixture::FloatHeader("sino_ra.s", 336, 2, 1)
                        .Add("%axial compression", "11")
                        .Add("%maximum ring difference", "38")
                        .Write(m_Float));
    }
    TempDir m_Work;
    e7fixture::Matrix m_Matrix;
    e7fixture::FrameFiles m_Files;
    std::string m_Float;
};
} // namespace

TEST_F(InitInputFilesTest, CountsInputsMustBeExactlyOne)
{
    const std::string onlyOne = "***** oSinoModeCreation::InitInputFiles() -> Please provide only one sort of input file !\n";
    struct Case
    {
        Inputs inputs;
        std::string error;
    };
    Inputs none;
    none.normalization = m_Files.normalization;
    // One existing file serves as both net-trues and prompts, as the refusal depends on how many
    // inputs are given and not on what they hold.
    Inputs both = none;
    both.netTrues = m_Files.netTrues;
    both.prompts = m_Files.netTrues;
    Inputs listModeAndCounts = none;
    listModeAndCounts.listMode = "frame.l";
    listModeAndCounts.floatSino = m_Float;
    Inputs listModeAlone = none;
    listModeAlone.listMode = "frame.l";
    const Case cases[] = {
        {none, "***** oSinoModeCreation::InitInputFiles() -> Please provide an input file !\n"},
        {both, onlyOne},
        {listModeAndCounts, onlyOne},
        {listModeAlone, "***** oSinoModeCreation::InitInputFiles() -> Cannot use list-mode file !\n"},
    };
    for (const Case& refused : cases)
    {
        auto conversion = NewConversion();
        const Outcome outcome = Init(*conversion, refused.inputs);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, refused.error);
        EXPECT_FALSE(conversion->m_CountsLoaded);
        // The normalization path is valid in every case, so a false flag shows that the refusal
        // came before any reader ran.
        EXPECT_FALSE(conversion->m_NormalizationLoaded) << "nothing is read";
    }
}

TEST_F(InitInputFilesTest, ReadersRunInTheirOrder)
{
    // Verbosity 1 is needed because the order is read from the traces on standard output.
    auto conversion = NewConversion(1);
    Inputs inputs;
    inputs.prompts = m_Files.netTrues;
    inputs.randoms = m_Files.randoms;
    inputs.scatter = m_Files.scatter;
    inputs.normalization = m_Files.normalization;
    const Outcome outcome = Init(*conversion, inputs);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::vector<size_t> positions;
    for (const char* trace : {"InitInputFile() -> Initialize input file(s)", "InitPrompt()", "InitRandom()", "InitScatter()",
                              "InitNormalization()", "InitInputFile() -> Finish initializing input file(s)"})
    {
        positions.push_back(outcome.out.find(trace));
        // A missing trace gives npos, the largest size_t, which would pass as "later" in the
        // comparison below; it has to stop the test first.
        ASSERT_NE(positions.back(), std::string::npos) << trace;
    }
    for (size_t i = 1; i < positions.size(); i++) EXPECT_LT(positions[i - 1], positions[i]);
    EXPECT_TRUE(conversion->m_CountsLoaded && conversion->m_PromptsLoaded && conversion->m_RandomsLoaded &&
                conversion->m_ScatterLoaded && conversion->m_NormalizationLoaded);
    EXPECT_EQ(conversion->m_ECFMultiplier, 1);
}

TEST_F(InitInputFilesTest, FloatSinogramIgnoresScatterAndRandoms)
{
    auto conversion = NewConversion();
    Inputs inputs;
    inputs.floatSino = m_Float;
    inputs.randoms = m_Files.randoms;
    inputs.normalization = m_Files.normalization;
    const Outcome outcome = Init(*conversion, inputs);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err,
              "!!!!! oSinoModeCreation::InitInputFiles() -> Scatter and random corrections are ignored when providing a float sinogram !\n");
    EXPECT_TRUE(conversion->m_FloatLoaded);
    // The randoms path is valid, so the false flag means the file was ignored, not that reading it
    // failed. The call still succeeds, with a warning.
    EXPECT_FALSE(conversion->m_RandomsLoaded);
    EXPECT_TRUE(conversion->m_NormalizationLoaded);
}

TEST_F(InitInputFilesTest, TimeOffsetInWholeMilliseconds)
{
    // Seconds become milliseconds with the fraction dropped toward zero: 1.2345 s gives 1234, and
    // -0.0005 s, about half a millisecond below zero, gives 0 where rounding down would give -1.
    for (const auto& offset : {std::make_pair(1.2345f, 1234), std::make_pair(-0.0005f, 0), std::make_pair(0.0f, 0)})
    {
        auto conversion = NewConversion();
        Inputs inputs;
        inputs.netTrues = m_Files.netTrues;
        inputs.normalization = m_Files.normalization;
        inputs.timeOffset = offset.first;
        ASSERT_EQ(Init(*conversion, inputs).status, 0);
        EXPECT_EQ(conversion->m_TimeOffset, offset.second) << offset.first;
    }
}

TEST_F(InitInputFilesTest, AFailingReaderNamesItsInput)
{
    struct Case
    {
        Inputs inputs;
        std::string lastError;
    };
    Inputs base;
    base.netTrues = m_Files.netTrues;
    base.normalization = m_Files.normalization;
    // Each copy differs from the valid base in one input, so the error can only come from that
    // input's reader.
    Inputs netTrues = base, prompts = base, floatSino = base, randoms = base, scatter = base, normalization = base, attenuation = base;
    netTrues.netTrues = m_Work.File("missing");
    // Net-trues must go before prompts are set: two count inputs would be refused before any
    // reader ran.
    prompts.netTrues.clear();
    prompts.prompts = m_Work.File("missing");
    floatSino.netTrues.clear();
    floatSino.floatSino = m_Work.File("missing");
    randoms.randoms = m_Work.File("missing");
    scatter.scatter = m_Work.File("missing");
    normalization.normalization = m_Work.File("missing");
    attenuation.attenuation = m_Work.File("missing");
    const std::string origin = "***** oSinoModeCreation::InitInputFiles() -> An error occured while initalizing ";
    const Case cases[] = {
        {netTrues, origin + "net-trues !"},     {prompts, origin + "prompts !"},
        {floatSino, origin + "float sinogram !"}, {randoms, origin + "randoms !"},
        {scatter, origin + "scatters !"},       {normalization, origin + "normalization !"},
        {attenuation, origin + "attenuation !"},
    };
    for (const Case& failing : cases)
    {
        auto conversion = NewConversion();
        const Outcome outcome = Init(*conversion, failing.inputs);
        EXPECT_EQ(outcome.status, 1) << failing.lastError;
        // The sizes are unsigned: with a shorter output the subtraction below would wrap around,
        // and substr() would throw instead of reporting a failure.
        ASSERT_GE(outcome.err.size(), failing.lastError.size() + 1);
        // Only the last line is compared, which leaves room for messages printed before it.
        EXPECT_EQ(outcome.err.substr(outcome.err.size() - failing.lastError.size() - 1), failing.lastError + "\n");
    }
}
