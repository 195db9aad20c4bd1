#include "ListModeFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifdef ZELKOR_LISTMODE_EXE

using testsupport::TempDir;

namespace
{
const std::string kProgram = ZELKOR_LISTMODE_EXE;

// The usage page up to its build stamp.
const std::string kUsageHead =
    "\n"
    "Usage:  zelkor_converter  -l listModeFile.l.hdr  -o output_root  -n sinograms_list.txt\n"
    "                         [-s sinograms_list.txt] [-r sinograms_list.txt] [-a mumap.v.hdr]\n"
    "                         [-c calib_factor]\n"
    "                         [-v verbose]\n"
    "                         [-T nbThreads]\n"
    "\n"
    "   [Mandatory options]:\n"
    "   -o  value: give the output root file name (no path allowed, it will be created in working directory)\n"
    "   -l  value: give the scanner listmode header file name\n"
    "   -n  value: give the file name containing the normalisation sinogram interfile headers file names\n"
    "\n"
    "   [Options]:\n"
    "   -s  value: give the file name containing the scatter sinogram interfile headers file names\n"
    "   -r  value: give the file name containing the random sinogram interfile headers file names (also requires -s)\n"
    "   -a  value: give the file name of the u-map interfile header\n"
    "   -f  value: give a fraction ]0:1] of the events to keep (randomly chosen) (default: 1.)\n"
    "   -c  value: give the calibration factor associated to the acquisition (default: 1)\n"
    "   -v  value: give the verbose level\n"
    "   -T  value: give the number of threads (default: 1)\n"
    "   -h       : print this help page and quit\n"
    "\n"
    "  For options -n, -s and -r, the provided file must be a text file containing on the first line the number of\n"
    "  sinograms and then on each line the header name of each sinogram.\n"
    "\n"
    "  This program is used to create generic Zelkor data-files from Siemens Biograph TruePoint w/ TrueV list-mode "
    "and sinograms resulting from the use of the e7 tools.\n"
    "\n"
    "  Compiled with OpenMP\n"
    "\n"
    "  Build date: ";

// The page with its 31 lines, stamp included.
const testsupport::UsagePage kUsage = {kUsageHead, 31};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Whether `expected` appears in `lines` in this order, other lines (those of
// the scanner model and of the conversion table) allowed between.
::testing::AssertionResult InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected)
{
    size_t next = 0;
    for (const std::string& line : lines)
        if (next < expected.size() && line == expected[next]) next++;
    if (next == expected.size()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "missing or out of order: '" << expected[next] << "'";
}

// Inputs of a run in the work directory: one scatter frame and one
// normalization frame, both all zeros, listed with paths relative to it.
struct RunInputs
{
    TempDir work;

    RunInputs()
    {
        listmodefixture::FrameFiles scatter;
        listmodefixture::FrameFiles normalization;
        EXPECT_TRUE(listmodefixture::WriteScatterFrame(work.Path(), "scatter", {}, testsupport::MakeSparseFile,
                                                       &scatter));
        EXPECT_TRUE(listmodefixture::WriteCorrectionFrame(work.Path(), "normalization", {},
                                                          testsupport::MakeSparseFile, &normalization));
        EXPECT_TRUE(listmodefixture::WriteList(work.File("scatter.txt"), "1", {scatter.header}));
        EXPECT_TRUE(listmodefixture::WriteList(work.File("normalization.txt"), "1", {normalization.header}));
        // Two normalization frames for one scatter frame: refused before any
        // sinogram of the list is read.
        EXPECT_TRUE(listmodefixture::WriteList(work.File("two.txt"), "2", {normalization.header}));
    }

    testsupport::RunResult Convert(const std::string& root, const std::vector<std::string>& extra) const
    {
        std::vector<std::string> args = {"-l", "scan.l.hdr", "-o", root};
        args.insert(args.end(), extra.begin(), extra.end());
        return testsupport::Run(kProgram, args, work.Path());
    }
};

TEST(ListModeCommandLine, HelpAndNoArgumentPrintTheUsageAndSucceed)
{
    TempDir work;
    const auto noArgument = testsupport::Run(kProgram, {}, work.Path());
    EXPECT_EQ(noArgument.status, 0);
    testsupport::ExpectUsage(noArgument.out, "", kUsage);
    EXPECT_EQ(noArgument.err, "");

    // Help is asked wherever an option is expected, before any value is
    // checked and whatever follows.
    const std::vector<std::vector<std::string>> helps = {
        {"-h"},
        {"--help"},
        {"-l", "scan.l.hdr", "-o", "run", "-n", "n.txt", "-s", "s.txt", "-h"},
        {"-o", "run", "--help", "-bogus"},
        {"-T", "0", "-f", "7", "-h", "-n"},
    };
    for (const std::vector<std::string>& args : helps)
    {
        const auto result = testsupport::Run(kProgram, args, work.Path());
        EXPECT_EQ(result.status, 0) << args.back();
        testsupport::ExpectUsage(result.out, "\n", kUsage);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_TRUE(testsupport::ListDirectory(work.Path()).empty());
}

TEST(ListModeCommandLine, RefusedCommandLinesPrintTheirMessageAndTheUsage)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string error;
    };
    const std::string noThreads = "***** Please provide a number of threads of at least 1 !\n";
    const std::string tooManyThreads = "***** Please provide a number of threads of at most 1024 !\n";
    const std::string noScatter = "***** Please provide a scatter sinogram list !\n";
    const std::string badFraction = "***** Please provide an accurate dose fraction !\n";
    const Case cases[] = {
        // Options
        {{"-l"}, "***** Not enaugh arguments after option -l !\n"},
        {{"-l", "scan.l.hdr", "-o", "run", "-n"}, "***** Not enaugh arguments after option -n !\n"},
        {{"-x", "value"}, "***** Unknown option -x !\n"},
        {{"-l", "scan.l.hdr", "-L", "scan.l.hdr"}, "***** Unknown option -L !\n"},
        {{"-l", "scan.l.hdr", "extra"}, "***** Unknown option extra !\n"},
        // "-h" taken as the value of -o: no help, and no list-mode header.
        {{"-o", "-h"}, "***** Please provide an input list-mode file name !\n"},
        // The checks, in their order: each case lacks the one checked and
        // everything checked after it.
        {{"-v", "1"}, "***** Please provide an input list-mode file name !\n"},
        {{"-l", "", "-o", "run", "-n", "n.txt", "-s", "s.txt"},
         "***** Please provide an input list-mode file name !\n"},
        {{"-l", "scan.l.hdr", "-f", "0", "-T", "0"}, "***** Please provide an output root file name !\n"},
        {{"-l", "scan.l.hdr", "-o", "run", "-f", "0"}, "***** Please provide a normalization sinogram list !\n"},
        // A later value replaces the earlier one.
        {{"-l", "scan.l.hdr", "-o", "run", "-n", "n.txt", "-s", "s.txt", "-n", ""},
         "***** Please provide a normalization sinogram list !\n"},
        {{"-l", "scan.l.hdr", "-o", "run", "-n", "n.txt", "-f", "0", "-T", "0"}, badFraction},
        {{"-l", "scan.l.hdr", "-o", "run", "-n", "n.txt", "-s", "s.txt", "-f", "1.5"}, badFraction},
        {{"-l", "scan.l.hdr", "-o", "run", "-n", "n.txt", "-s", "s.txt", "-f", "-0.5"}, badFraction},
        {{"-l", "scan.l.hdr", "-o", "run", "-n", "n.txt", "-s", "s.txt", "-f", "half"}, badFraction},
        // A fraction that is no number would keep no event.
        {{"-l", "scan.l.hdr", "-o", "run", "-n", "n.txt", "-s", "s.txt", "-f", "nan"}, badFraction},
        // 1 and small fractions pass: the scatter check comes next.
        {{"-l", "scan.l.hdr", "-o", "run", "-n", "n.txt", "-f", "1"}, noScatter},
        {{"-l", "scan.l.hdr", "-o", "run", "-n", "n.txt", "-f", "1e-9"}, noScatter},
        // Randoms without scatter, and a bad thread count, still fail on the
        // scatter first.
        {{"-l", "scan.l.hdr", "-o", "run", "-n", "n.txt", "-r", "r.txt", "-T", "0"}, noScatter},
        {{"-l", "scan.l.hdr", "-o", "run", "-n", "n.txt", "-s", "s.txt", "-T", "0"}, noThreads},
        {{"-l", "scan.l.hdr", "-o", "run", "-n", "n.txt", "-s", "s.txt", "-T", "-3"}, noThreads},
        {{"-l", "scan.l.hdr", "-o", "run", "-n", "n.txt", "-s", "s.txt", "-T", "abc"}, noThreads},
        // More threads than any machine has would exhaust the runtime.
        {{"-l", "scan.l.hdr", "-o", "run", "-n", "n.txt", "-s", "s.txt", "-T", "1025"}, tooManyThreads},
        {{"-l", "scan.l.hdr", "-o", "run", "-n", "n.txt", "-s", "s.txt", "-T", "2147483647"}, tooManyThreads},
        // A calibration that is no finite float is refused as it is read,
        // before every other check.
        {{"-c", "nan", "-l", "scan.l.hdr"}, "***** Please provide a finite calibration factor ('nan' given) !\n"},
        {{"-l", "scan.l.hdr", "-o", "run", "-n", "n.txt", "-s", "s.txt", "-c", "inf"},
         "***** Please provide a finite calibration factor ('inf' given) !\n"},
        {{"-l", "scan.l.hdr", "-o", "run", "-n", "n.txt", "-s", "s.txt", "-c", "-1e39"},
         "***** Please provide a finite calibration factor ('-1e39' given) !\n"},
    };
    TempDir work;
    for (const Case& refused : cases)
    {
        const std::string name = refused.args.empty() ? "" : refused.args.back();
        const auto result = testsupport::Run(kProgram, refused.args, work.Path());
        EXPECT_EQ(result.status, 1) << refused.error << " after " << name;
        EXPECT_EQ(testsupport::WithoutCarriageReturns(result.err), refused.error) << "after " << name;
        testsupport::ExpectUsage(result.out, "\n", kUsage);
    }
    // Refused before the output manager exists: no directory, no log.
    EXPECT_TRUE(testsupport::ListDirectory(work.Path()).empty());
}

TEST(ListModeCommandLine, AValueThatLooksLikeAnOptionIsTakenAsTheValue)
{
    TempDir work;
    const auto result =
        testsupport::Run(kProgram, {"-l", "scan.l.hdr", "-o", "-h", "-n", "-s", "-s", "absent.txt"}, work.Path());
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> errors = testsupport::SplitLines(result.err);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "***** Error while initializing scatter sinograms !");
    EXPECT_TRUE(testsupport::Exists(work.File("-h/-h.log")));
}

// Every step up to the crystal map, at the two verbosities that trace. The
// normalization data file that comes next has a directory in its place, so
// the run stops right there, without writing the whole LOR set and without
// the report that only a complete run prints.
TEST(ListModeCommandLine, RunThroughEveryStepUpToTheCrystalMap)
{
    RunInputs inputs;
    const std::vector<std::string> quiet = {
        "oListModeCreation::Constructor() -> Construct",
        "oListModeCreation::InitScatter() -> Initialize scatter sinograms from file 'scatter.txt'",
        "  --> Sinogram dimensions [336;336;559]",
        "  --> Frame timing",
        "      Frame 1 [0;300] seconds",
        "oListModeCreation::InitNormalization() -> Initialize normalization sinogram from file 'normalization.txt'",
        // The calibration factor of -c: 2.005 x 1.01567 x 2
        "  --> ECF: 4.07284 (take radial bin size and LOR-DOI factor into account)",
        "oScanner::ComputeUniformCrystalMap() -> Start computation",
    };
    const std::vector<std::string> detailed = {
        "oListModeCreation::Constructor() -> Construct",
        "oListModeCreation::InitScatter() -> Initialize scatter sinograms from file 'scatter.txt'",
        "  --> Using 1 frames",
        "  --> Reading file 'scatter.s' ...",
        "  --> Sinogram dimensions [336;336;559]",
        "  --> Frame timing",
        "      Frame 1 [0;300] seconds",
        "oListModeCreation::InitNormalization() -> Initialize normalization sinogram from file 'normalization.txt'",
        "  --> Using 1 frames",
        "  --> Reading file 'normalization.s' ...",
        "  --> ECF: 4.07284 (take radial bin size and LOR-DOI factor into account)",
        "oScanner::ComputeUniformCrystalMap() -> Start computation",
    };
    struct Case
    {
        std::string verbose;
        const std::vector<std::string>* lines;
    };
    for (const Case& c : {Case{"1", &quiet}, Case{"2", &detailed}})
    {
        const std::string root = "run" + c.verbose;
        // Outputs are written under their name + ".part" before they are
        // renamed into place.
        std::filesystem::create_directories(inputs.work.File(root + "/" + root + "_norm.zdf.part"));
        const auto result = inputs.Convert(root, {"-s", "absent.txt", "-n", "normalization.txt", "-s", "scatter.txt",
                                                  "-c", "2", "-S", "5", "-f", "0.5", "-T", "2", "-v", c.verbose});
        EXPECT_EQ(result.status, 1) << result.err;
        const std::vector<std::string> errors = testsupport::SplitLines(result.err);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), "***** Error while building the Zelkor normalization file !") << result.err;

        const std::vector<std::string> out = testsupport::SplitLines(result.out);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.front(), "");
        EXPECT_TRUE(InOrder(out, *c.lines)) << "-v " << c.verbose;
        EXPECT_EQ(out.back(), "oScanner::ComputeUniformCrystalMap() -> Start computation");
        EXPECT_EQ(Contains(result.out, "  --> Using 1 frames"), c.verbose == "2");
        EXPECT_FALSE(Contains(result.out, "Destroy"));

        // The log holds the command line and the traces, but not the line
        // of the entry point, which goes to standard error alone.
        EXPECT_EQ(testsupport::ListDirectory(inputs.work.File(root)),
                  (std::vector<std::string>{root + ".log", root + "_norm.zdf.part"}));
        const std::string log = testsupport::ReadFile(inputs.work.File(root + "/" + root + ".log"));
        EXPECT_TRUE(Contains(log, " -l scan.l.hdr -o " + root + " -s absent.txt")) << log;
        EXPECT_TRUE(Contains(log, "  --> ECF: 4.07284 (take radial bin size and LOR-DOI factor into account)"));
        EXPECT_FALSE(Contains(log, "***** Error while"));
    }
}

TEST(ListModeCommandLine, AFailingStepEndsTheRunWithItsLine)
{
    RunInputs inputs;
    struct Case
    {
        std::string root;
        std::vector<std::string> args;
        std::vector<std::string> lastErrors;
    };
    const Case cases[] = {
        {"scatter",
         {"-s", "absent.txt", "-n", "normalization.txt"},
         {"***** oListModeCreation::InitScatter() -> Input file 'absent.txt' is missing or corrupted !",
          "***** Error while initializing scatter sinograms !"}},
        {"randoms",
         {"-s", "scatter.txt", "-r", "absent.txt", "-n", "normalization.txt"},
         {"***** oListModeCreation::InitRandom() -> Input file 'absent.txt' is missing or corrupted !",
          "***** Error while initializing random sinograms !"}},
        {"normalization",
         {"-s", "scatter.txt", "-n", "two.txt"},
         {"***** oListModeCreation::InitNormalization() -> The number of frames for normalization (2) must be one or "
          "the same as the one for scatter correction (1) !",
          "***** Error while initializing normalization sinogram !"}},
    };
    for (const Case& failing : cases)
    {
        const auto result = inputs.Convert(failing.root, failing.args);
        EXPECT_EQ(result.status, 1) << failing.root;
        EXPECT_EQ(testsupport::SplitLines(result.err), failing.lastErrors) << failing.root;
        EXPECT_EQ(testsupport::WithoutCarriageReturns(result.out), "\n") << failing.root;
        // The step's own message reaches the log; the entry point's line
        // does not.
        const std::string logPath = inputs.work.File(failing.root + "/" + failing.root + ".log");
        const std::vector<std::string> log = testsupport::SplitLines(testsupport::ReadFile(logPath));
        ASSERT_FALSE(log.empty()) << failing.root;
        EXPECT_EQ(log.back(), failing.lastErrors.front()) << failing.root;
    }
}

// The clamp keeps every level up to 3 as given, negative ones included. The
// runs stop at the normalization list, and nothing up to there traces
// differently at 3 and above, so 7 must trace exactly as 3 (the per-bin
// traces above 4 come only with the list-mode stream); -1 traces the
// construction and no step.
TEST(ListModeCommandLine, VerbosityAboveThreeRunsAsThreeAndNegativeStaysNegative)
{
    RunInputs inputs;
    std::string traces[4];
    const char* levels[4] = {"3", "7", "-1", "0"};
    for (int level = 0; level < 4; level++)
    {
        const auto result = inputs.Convert(std::string("level") + std::to_string(level),
                                           {"-s", "scatter.txt", "-n", "two.txt", "-v", levels[level]});
        EXPECT_EQ(result.status, 1) << levels[level];
        traces[level] = testsupport::WithoutCarriageReturns(result.out);
    }
    EXPECT_TRUE(Contains(traces[0], "  --> Reading file 'scatter.s' ...\n")) << traces[0];
    EXPECT_EQ(traces[1], traces[0]);
    const std::string constructed = "\noListModeCreation::Constructor() -> Construct\n";
    EXPECT_EQ(traces[2].substr(0, constructed.size()), constructed) << traces[2];
    EXPECT_FALSE(Contains(traces[2], "InitScatter")) << traces[2];
    EXPECT_EQ(traces[3], "\n");
}
} // namespace

#endif
