/*
 * Checks how a run's output folder, its log and its console messages come about. The tests of
 * names and of the command line start the real program in a scratch folder and compare its status,
 * its streams and the files it leaves. The fixture tests build the manager in this process, where
 * LogInfo and LogError find it through the static mp_Instance. There the order matters: the
 * manager is created, messages are sent, and it is deleted before the log is read back.
 */
#include "TestSupport.h"
#include "oOutputManager.h"
#include "oInterfileReader.h"
#include "oPlatform.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using testsupport::ReadFile;

using testsupport::TempDir;

namespace
{
// The build passes in the path of the program under test.
const std::string kProgram = ZELKOR_HISTOGRAM_EXE;

// Runs the test body inside a scratch working directory, since the manager
// creates its output directory in the working directory.
class OutputManagerTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Must be read before the change of directory, or TearDown would return to the scratch
        // folder itself.
        m_Previous = std::filesystem::current_path();
        std::filesystem::current_path(m_Work.Path());
    }
    // Runs before m_Work is destroyed, so the scratch folder is no longer the working directory
    // when it is removed; Windows would refuse to delete it otherwise. Clearing mp_Instance keeps
    // a test that stopped at a failed ASSERT, before its delete, from handing its manager to the
    // next test.
    void TearDown() override
    {
        std::filesystem::current_path(m_Previous);
        oOutputManager::mp_Instance = nullptr;
    }
    TempDir m_Work;
    std::filesystem::path m_Previous;
};

// The two input names are placeholders that these tests never create. The checks concern what the
// manager did with the root name, whatever becomes of the inputs.
std::vector<std::string> ValidArguments(const std::string& root)
{
    return {"-o", root, "-t", "t.s.hdr", "-n", "n.h33"};
}
} // namespace

TEST(OutputManagerRootName, RefusedNamesCreateNothing)
{
    struct Case
    {
        std::string root;
        std::string error;
    };
    // Both separators are refused on each platform, so a name accepted on Linux does not turn into
    // a path on Windows.
    const std::string separators = "***** oOutputManager::Constructor() -> Output root name must not contain any '/' or '\\' !\n";
    // Each case pairs a root name with the complete error output it must cause. The last name has
    // 201 characters, one past the limit of 200.
    const Case cases[] = {
        {"a/b", separators},
        {"a\\b", separators},
        {"/tmp", separators},
        {"trailing\\", separators},
        {".", "***** oOutputManager::Constructor() -> Output root name must not be '.' or '..' !\n"},
        {"..", "***** oOutputManager::Constructor() -> Output root name must not be '.' or '..' !\n"},
        // A line break would split the headers' first line.
        {"run\nData mode: histogram", "***** oOutputManager::Constructor() -> Output root name must not contain any "
                                      "control character !\n"},
        {"tab\there", "***** oOutputManager::Constructor() -> Output root name must not contain any control "
                      "character !\n"},
        {std::string(201, 'r'), "***** oOutputManager::Constructor() -> Output root name must not be longer than 200 "
                                "characters !\n"},
    };
    TempDir work;
    for (const Case& refused : cases)
    {
        const auto result = testsupport::Run(kProgram, ValidArguments(refused.root), work.Path());
        EXPECT_EQ(result.status, 1) << refused.root;
        EXPECT_EQ(testsupport::WithoutCarriageReturns(result.err), refused.error);
        // Standard output holds one empty line and nothing else, so the refusal comes before any
        // other message.
        EXPECT_EQ(testsupport::WithoutCarriageReturns(result.out), "\n");
    }
    // Checked once after the loop: a folder or log left by an earlier case would still be there.
    EXPECT_TRUE(testsupport::ListDirectory(work.Path()).empty());
}

TEST(OutputManagerRootName, AFileInTheWayIsADirectoryFailure)
{
    TempDir work;
    testsupport::WriteFile(work.File("taken"), "not a directory");
    const auto result = testsupport::Run(kProgram, ValidArguments("taken"), work.Path());
    EXPECT_EQ(result.status, 1);
    // Two messages are expected, in this order: the step that failed names the path, then the
    // constructor says which part of its work could not be done.
    EXPECT_EQ(testsupport::WithoutCarriageReturns(result.err),
              "***** oOutputManager::InitOutputDirectory() -> Failed to correctly create the output directory 'taken' !\n"
              "***** oOutputManager::Constructor() -> Failed to initialize output directory !\n");
    EXPECT_EQ(ReadFile(work.File("taken")), "not a directory");
}

TEST(OutputManagerRootName, AnUnwritableLogIsALogFailure)
{
    // The folder "run" exists beforehand and is accepted, which leaves the log as the one thing
    // that can fail.
    TempDir work;
    // A directory where the log file should go makes the open fail.
    std::filesystem::create_directories(work.File("run/run.log"));
    const auto result = testsupport::Run(kProgram, ValidArguments("run"), work.Path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(testsupport::WithoutCarriageReturns(result.err),
              "***** oOutputManager::InitLogFile() -> Failed to create log file 'run/run.log' !\n"
              "***** oOutputManager::Constructor() -> Failed to initialize log file !\n");
}

// A shell would split, expand or run parts of these names. Each must instead arrive unchanged and
// name both the folder and the log inside it.
TEST(OutputManagerRootName, NamesWithBlanksAndMetacharactersAreTakenAsTheyAre)
{
    TempDir work;
    size_t created = 0;
    for (const std::string root : {"my run", "a;b&c|d$(e)", "*", "%PATH%^!"})
    {
        // Windows file names cannot hold '|' or '*': the directory cannot be
        // made there, and the run fails as for any other directory failure.
        const bool valid = !Misc_IsWindows() || root.find_first_of("|*") == std::string::npos;
        const auto result = testsupport::Run(kProgram, ValidArguments(root), work.Path());
        EXPECT_EQ(testsupport::Exists(work.File(root + "/" + root + ".log")), valid) << root;
        if (!valid)
        {
            EXPECT_EQ(result.status, 1) << root;
            EXPECT_EQ(testsupport::WithoutCarriageReturns(result.err),
                      "***** oOutputManager::InitOutputDirectory() -> Failed to correctly create the output directory '" +
                          root + "' !\n***** oOutputManager::Constructor() -> Failed to initialize output directory !\n");
        }
        if (valid) created++;
    }
    // One entry for each accepted name and no strays: 4 where all the names are valid, 2 on
    // Windows, where "a;b&c|d$(e)" and "*" are refused.
    EXPECT_EQ(testsupport::ListDirectory(work.Path()).size(), created);
}

TEST(OutputManagerCommandLine, TheLogStartsWithTheCommandLineBlock)
{
    TempDir work;
    std::vector<std::string> args = ValidArguments("run");
    // An argument with a blank shows that the log joins the arguments with single blanks, adds no
    // quotes and leaves one blank at the end.
    args.push_back("-c");
    args.push_back("with blank");
    testsupport::Run(kProgram, args, work.Path());
    const std::vector<std::string> lines = testsupport::SplitLines(ReadFile(work.File("run/run.log")));
    // A lower bound, as the run may log more after its block of seven lines. ASSERT is needed
    // because the lines are indexed below.
    ASSERT_GE(lines.size(), 7u);
    const std::string rule(98, '=');
    EXPECT_EQ(lines[0], rule);
    EXPECT_EQ(lines[1], std::string(38, ' ') + "COMMAND LINE CONTEXT");
    EXPECT_EQ(lines[2], rule);
    EXPECT_EQ(lines[3], kProgram + " -o run -t t.s.hdr -n n.h33 -c with blank ");
    EXPECT_EQ(lines[4].rfind("Date of execution (since Epoch): ", 0), 0u);
    // The label "Date of execution (since Epoch): " is 33 characters long, so the rest must be the
    // number alone.
    const std::string seconds = lines[4].substr(33);
    EXPECT_FALSE(seconds.empty());
    EXPECT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << seconds;
    EXPECT_EQ(lines[5], "Code precision in bytes: 4");
    EXPECT_EQ(lines[6], rule);
}

TEST(OutputManagerCommandLine, ASecondRunTruncatesTheLog)
{
    TempDir work;
    testsupport::Run(kProgram, ValidArguments("run"), work.Path());
    // The filler is far longer than the log of such a run. Without truncation, part of it would
    // survive behind the new text.
    testsupport::WriteFile(work.File("run/run.log"), std::string(100000, '~'));
    testsupport::Run(kProgram, ValidArguments("run"), work.Path());
    const std::string log = ReadFile(work.File("run/run.log"));
    EXPECT_EQ(log.find('~'), std::string::npos);
    EXPECT_EQ(testsupport::SplitLines(log)[0], std::string(98, '='));
}

TEST_F(OutputManagerTest, MessagesReachTheConsoleAndTheLogWithTheSameText)
{
    // No manager exists yet, so this reaches the console only; the count of 12 log lines below
    // proves it.
    LogInfo("before the manager ", 1);
    oOutputManager* manager = new oOutputManager("run", 0);
    EXPECT_EQ(oOutputManager::mp_Instance, manager);
    EXPECT_TRUE(manager->m_OutputDirectoryInitialized);
    EXPECT_EQ(manager->m_PathPrefix, "");
    EXPECT_EQ(manager->m_RootName, "run");
    // With no arguments the block still has its seven lines, and the one for the command stays
    // empty. That puts the first message at index 7.
    EXPECT_EQ(manager->LogCommandLine(0, nullptr), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Numbers take the default stream format of six significant digits: 1.0 / 3.0 becomes 0.333333
    // and 12345678.0 becomes 1.23457e+07.
    LogInfo("oX::Op() -> value ", 42, " ratio ", 1.0 / 3.0, " big ", 12345678.0);
    LogError("***** oX::Op() -> failed ", -7, " ", 2.5f);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "oX::Op() -> value 42 ratio 0.333333 big 1.23457e+07\n");
    EXPECT_EQ(err, "***** oX::Op() -> failed -7 2.5\n");
    EXPECT_EQ(manager->LogCPUTime(), 0);
    delete manager;
    EXPECT_EQ(oOutputManager::mp_Instance, nullptr);
    // Logging must still work once the manager is gone, and must not reach the log.
    LogInfo("after the manager");

    const std::vector<std::string> lines = testsupport::SplitLines(ReadFile("run/run.log"));
    // 7 lines of the command block, 2 messages and 3 lines for the CPU time.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[7], "oX::Op() -> value 42 ratio 0.333333 big 1.23457e+07");
    EXPECT_EQ(lines[8], "***** oX::Op() -> failed -7 2.5");
    const std::string alternating = "=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=";
    ASSERT_EQ(alternating.size(), 49u);
    EXPECT_EQ(lines[9], alternating);
    EXPECT_EQ(lines[10].rfind("Current CPU time: ", 0), 0u);
    EXPECT_EQ(lines[11], alternating);
}

// This root name switches the log and the folder off while messages still go to the console.
// LogCommandLine returns 0 at first, but 1 when it is called again after a message.
TEST_F(OutputManagerTest, NoLogModeCreatesNothing)
{
    oOutputManager* manager = new oOutputManager("___NO_LOG___", 0);
    EXPECT_EQ(oOutputManager::mp_Instance, manager);
    EXPECT_EQ(manager->LogCommandLine(0, nullptr), 0);
    LogInfo("console only");
    EXPECT_EQ(manager->LogCommandLine(0, nullptr), 1);
    delete manager;
    EXPECT_TRUE(testsupport::ListDirectory(".").empty());
}

// The second round uses the same folder again, so this also needs the first manager to let go of
// its log when it is deleted.
TEST_F(OutputManagerTest, DestructorTraceFromVerbosityThree)
{
    for (int verbose : {2, 3})
    {
        oOutputManager* manager = new oOutputManager("run", verbose);
        testing::internal::CaptureStdout();
        delete manager;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), verbose > 2 ? "oOutputManager::Destructor() -> Destroy\n" : "");
    }
}

// Each message ends in 200 copies of a letter that belongs to its thread: thread 3 writes 'd'.
// Output mixed into a line by another thread breaks that tail or changes the number of messages.
TEST_F(OutputManagerTest, MessagesFromManyThreadsStayWhole)
{
    oOutputManager* manager = new oOutputManager("run", 0);
    const int perThread = 200;
    int nbThreads = 0;
    testing::internal::CaptureStdout();
#pragma omp parallel num_threads(8)
    {
#pragma omp single
        // The runtime may grant fewer than the 8 threads asked for, so the expected total uses the
        // real number. One thread stores it, which avoids a race.
        nbThreads = omp_get_num_threads();
        for (int i = 0; i < perThread; i++)
            LogInfo("thread ", omp_get_thread_num(), " message ", i, " ", std::string(200, 'a' + omp_get_thread_num()));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    delete manager;
    for (const std::string& text : {out, ReadFile("run/run.log")})
    {
        int messages = 0;
        for (const std::string& line : testsupport::SplitLines(text))
        {
            if (line.rfind("thread ", 0) != 0) continue;
            messages++;
            // stoi stops at the first blank: "3 message 17 ..." gives 3.
            const int thread = std::stoi(line.substr(7));
            EXPECT_EQ(line.substr(line.size() - 200), std::string(200, 'a' + thread));
        }
        EXPECT_EQ(messages, nbThreads * perThread);
    }
}

// A reader must not open a file that the run is about to overwrite. Files are matched by what they
// are, so "./run/run.zdf" is caught although it is spelled differently. A name that merely begins
// like the root, or an unrelated file in the folder, passes.
TEST_F(OutputManagerTest, AnInputThatIsAnOutputOfTheRunIsRefusedByTheReaders)
{
    oOutputManager* manager = new oOutputManager("run", 0);
    testsupport::WriteFile("run/run.zdf", "an earlier run's records");
    testsupport::WriteFile("run_notes.txt", "beside the folder");
    testsupport::WriteFile("run/notes.txt", "not an output's name");
    testing::internal::CaptureStderr();
    EXPECT_EQ(oInterfileReader::RefuseNonRegularFile("oX::Op()", "Input file", "run/run.log"), 1);
    EXPECT_EQ(oInterfileReader::RefuseNonRegularFile("oX::Op()", "Input data file", "./run/run.zdf"), 1);
    EXPECT_EQ(oInterfileReader::RefuseNonRegularFile("oX::Op()", "Input file", "run_notes.txt"), 0);
    EXPECT_EQ(oInterfileReader::RefuseNonRegularFile("oX::Op()", "Input file", "run/notes.txt"), 0);
    // A missing file is not refused here and causes no message, as the captured text shows.
    EXPECT_EQ(oInterfileReader::RefuseNonRegularFile("oX::Op()", "Input file", "missing.hdr"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "***** oX::Op() -> Input file 'run/run.log' is the same file as the output 'run/run.log' of this run !\n"
              "***** oX::Op() -> Input data file './run/run.zdf' is the same file as the output 'run/run.zdf' of "
              "this run !\n");
    delete manager;
}
