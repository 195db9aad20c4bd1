/*
 * Runs the histogram converter as a separate program and judges it from outside, by exit status,
 * standard output, standard error and the files it leaves behind. Each test starts it in a
 * temporary directory of its own, where none of the sinogram files named on the command lines
 * exist. The usage text is split at its build date, which changes between builds, so the fixed
 * head and the line count stand for the whole page. Help must succeed and a refused command line
 * must fail, both without creating a file; the last test looks for the log of a run that got past
 * its arguments.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


using testsupport::TempDir;

namespace
{
// The macro must expand to something a std::string can be built from, such as a quoted path.
const std::string kProgram = ZELKOR_HISTOGRAM_EXE;

// The usage page up to its build stamp, and what follows the stamp.
const std::string kUsageHead =
    "\n"
    "Usage:  zelkor_converter  -o output_root  -n sino_nm.h33\n"
    "                         (-t sino_tr.s.hdr) OR (-p sino_pt.s.hdr  -r sino_srm.h33)\n"
    "                         [-s sino_sct_00.s.hdr]\n"
    "                         [-a mumap.v.hdr] OR [-A sino_at.s]\n"
    "                         [-c calib_factor]\n"
    "                         [-S seed] [-v verbose]\n"
    "                         [-T nbThread]\n"
    "\n"
    "   [Mandatory options]:\n"
    "   -o  value: give the root output file name (no path allowed, it will be created in working directory)\n"
    "   -n  value: give the normalisation sinogram header file name\n"
    "   THEN\n"
    "   -t  value: give the net trues sinogram header file name (alternative to -p)\n"
    "   OR\n"
    "   -p  value: give the prompts sinogram header file name (alternative to -t)\n"
    "   -r  value: give the randoms sinogram header file name (useful when -p is used)\n"
    "\n"
    "   [Options]:\n"
    "   -s  value: give the scatter sinogram header file name\n"
    "   -a  value: give the file name of the mu-map interfile header (have to provide a crystal map -c) (alternative to -A)\n"
    "   -A  value: give the attenuation sinogram data file (supposed to have same dimensions as other sinograms) (alternative to -a)\n"
    "   -c  value: give the calibration factor associated to the acquisition (default: 1)\n"
    "   -T  value: give the number of threads for computation (default: 1)\n"
    "   -S  value: random generator seed (negative seeds will take time and pid) (used to shuffle the histogram bins order)\n"
    "   -v  value: give the verbose level\n"
    "   -h       : print this help page and quit\n"
    "\n"
    "  This program is used to create generic Zelkor data-files from Siemens Biograph TruePoint w/ TrueV sinograms resulting from the use of the e7 tools.\n"
    "\n"
    "  Compiled with OpenMP\n"
    "\n"
    "  Build date: ";

// The page with its 34 lines, stamp included.
const testsupport::UsagePage kUsage = {kUsageHead, 34};
} // namespace

TEST(HistogramCommandLine, HelpAndNoArgumentPrintTheUsageAndSucceed)
{
    TempDir work;
    const auto noArgument = testsupport::Run(kProgram, {}, work.Path());
    EXPECT_EQ(noArgument.status, 0);
    // No text is expected ahead of the page here, whereas the -h and refusal checks below pass a
    // newline.
    testsupport::ExpectUsage(noArgument.out, "", kUsage);
    EXPECT_EQ(noArgument.err, "");

    // Options before -h are read, but nothing is created.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"--help"}, {"-o", "run", "-t", "x.s.hdr", "-n", "n.h33", "-h"}, {"-o", "run", "--help", "-bogus"}})
    {
        // The third command line would be complete without -h, so help has to win over a valid
        // run. In the fourth, -bogus comes after --help: reading on would end in the unknown
        // option error and status 1, so help must stop the parsing at once.
        const auto result = testsupport::Run(kProgram, args, work.Path());
        EXPECT_EQ(result.status, 0);
        testsupport::ExpectUsage(result.out, "\n", kUsage);
        EXPECT_EQ(result.err, "");
    }
    // Checked once after all the runs, which share the directory: a folder 'run' left by any of
    // them fails here.
    EXPECT_TRUE(testsupport::ListDirectory(work.Path()).empty());
}

// Rows with several things missing also pin the order of the checks. {"-x", "value"} lacks every
// mandatory option yet reports the unknown one, so reading errors come before missing options.
TEST(HistogramCommandLine, RefusedCommandLinesPrintTheirMessageAndTheUsage)
{
    struct Case
    {
        std::vector<std::string> args;
        // The whole of standard error, not a part of it, so a second message after the first fails
        // the row.
        std::string error;
    };
    // Values sit on both sides of the limits where it matters: 0 threads is below the minimum and
    // 1025 is one above the maximum, while 'abc' gets the same message as 0. The calibration 1e39
    // is finite as a double but exceeds the largest float, about 3.4e38, and so counts as
    // infinite. Randoms given by -r alone do not count as an input sinogram.
    const Case cases[] = {
        {{"-o"}, "***** Not enaugh arguments after option -o !\n"},
        {{"-o", "run", "-n", "n.h33", "-t"}, "***** Not enaugh arguments after option -t !\n"},
        {{"-x", "value"}, "***** Unknown option -x !\n"},
        {{"-o", "run", "-T", "2", "--verbose", "1"}, "***** Unknown option --verbose !\n"},
        {{"-o", "run", "-n", "n.h33", "-t", "t.s.hdr", "extra"}, "***** Unknown option extra !\n"},
        {{"-t", "t.s.hdr", "-n", "n.h33"}, "***** Please provide a root output file name !\n"},
        {{"-o", "", "-t", "t.s.hdr", "-n", "n.h33"}, "***** Please provide a root output file name !\n"},
        {{"-o", "run", "-n", "n.h33"}, "***** Please provide an input sinogram (net-trues or prompts) !\n"},
        {{"-o", "run", "-n", "n.h33", "-r", "r.h33"}, "***** Please provide an input sinogram (net-trues or prompts) !\n"},
        {{"-o", "run", "-t", "t.s.hdr"}, "***** Please provide a normalization sinogram !\n"},
        {{"-o", "run", "-p", "p.s.hdr", "-r", "r.h33"}, "***** Please provide a normalization sinogram !\n"},
        {{"-o", "run", "-t", "t.s.hdr", "-n", "n.h33", "-T", "0"}, "***** Please provide a number of threads of at least 1 !\n"},
        {{"-o", "run", "-t", "t.s.hdr", "-n", "n.h33", "-T", "abc"}, "***** Please provide a number of threads of at least 1 !\n"},
        {{"-o", "run", "-t", "t.s.hdr", "-n", "n.h33", "-T", "-3"}, "***** Please provide a number of threads of at least 1 !\n"},
        {{"-o", "run", "-t", "t.s.hdr", "-n", "n.h33", "-T", "1025"}, "***** Please provide a number of threads of at most 1024 !\n"},
        {{"-o", "run", "-t", "t.s.hdr", "-n", "n.h33", "-T", "100000"}, "***** Please provide a number of threads of at most 1024 !\n"},
        {{"-o", "run", "-t", "t.s.hdr", "-n", "n.h33", "-T", "2147483647"}, "***** Please provide a number of threads of at most 1024 !\n"},
        // A calibration that is no finite float would reach every header;
        // it is refused as soon as it is read.
        {{"-o", "run", "-c", "nan", "-t", "t.s.hdr", "-n", "n.h33"}, "***** Please provide a finite calibration factor ('nan' given) !\n"},
        {{"-o", "run", "-t", "t.s.hdr", "-n", "n.h33", "-c", "inf"}, "***** Please provide a finite calibration factor ('inf' given) !\n"},
        {{"-o", "run", "-t", "t.s.hdr", "-n", "n.h33", "-c", "-inf"}, "***** Please provide a finite calibration factor ('-inf' given) !\n"},
        {{"-o", "run", "-t", "t.s.hdr", "-n", "n.h33", "-c", "1e39"}, "***** Please provide a finite calibration factor ('1e39' given) !\n"},
    };
    TempDir work;
    for (const Case& refused : cases)
    {
        const auto result = testsupport::Run(kProgram, refused.args, work.Path());
        // The expected message labels a failure, since the rows have no name of their own.
        EXPECT_EQ(result.status, 1) << refused.error;
        // Carriage returns are dropped so that Windows line endings compare equal to the '\n' in
        // the table.
        EXPECT_EQ(testsupport::WithoutCarriageReturns(result.err), refused.error);
        testsupport::ExpectUsage(result.out, "\n", kUsage);
    }
    EXPECT_TRUE(testsupport::ListDirectory(work.Path()).empty());
}

TEST(HistogramCommandLine, AValueThatLooksLikeAnOptionIsTakenAsTheValue)
{
    TempDir work;
    // The -t right after -o is consumed as the root name, and -p supplies the input sinogram, so
    // the command line is complete. The status is left unchecked because the input files do not
    // exist.
    testsupport::Run(kProgram, {"-o", "-t", "-n", "n.h33", "-p", "p.s.hdr"}, work.Path());
    // The root name serves for both the folder and the log inside it, so this path exists only if
    // '-t' was taken as the value of -o.
    EXPECT_TRUE(testsupport::Exists(work.File("-t/-t.log")));
}
