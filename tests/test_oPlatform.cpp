/*
 * Pins down what the Misc_ functions must do alike on each platform, and where Windows may differ:
 * random draws, folders, renames, 64-bit offsets, path separators, locks and line ends. Most tests
 * work on real files in a scratch folder. The maths tests reduce many floats to one hash, so that
 * a change in a single bit shows. The last test runs both programs and reads the settings which
 * the OpenMP runtime prints.
 */
#include "MuMapFixture.h"
#include "TestSupport.h"
#include "oOutputManager.h"
#include "oPlatform.h"
#include "oScanner.h"
#include "oSinoModeCreation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using testsupport::FloatBits;
using testsupport::FloatFromBits;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace
{
// Past 4 GiB, so that neither a 32-bit offset nor a 32-bit `long` can hold it.
const int64_t kFourGiB = int64_t(1) << 32;

// FNV-1a over the four bytes of `bits`, lowest first.
void HashBits(uint64_t& hash, uint32_t bits)
{
    // Shifting takes the bytes from the value and not from memory, so the hash does not depend on
    // the machine's byte order: 0x01020304 goes in as 4, 3, 2, 1.
    for (int byte = 0; byte < 4; byte++)
    {
        // FNV-1a mixes the byte in first and multiplies afterwards; the other order gives
        // different hashes.
        hash ^= (bits >> (8 * byte)) & 0xffu;
        hash *= 1099511628211ull;
    }
}

} // namespace

// The draws of the GNU C library's random() after srandom(seed): the last of
// 100000 draws and an FNV-1a hash of all of them (bytes little-endian). The
// Windows build must draw exactly these too, or one -S would give two outputs.
TEST(PlatformRandom, SameDrawsAsTheGnuCLibraryOnEveryPlatform)
{
    struct Case
    {
        // The last draw makes a mismatch easy to look up, while the hash also catches a wrong draw
        // anywhere earlier. Seeds 0 and 1 share their values because srandom treats 0 as 1.
        unsigned int seed;
        int last;
        uint64_t hash;
    };
    const Case cases[] = {
        {0u, 660658275, 0xfdce6076933c9da1ull},          {1u, 660658275, 0xfdce6076933c9da1ull},
        {2u, 834811707, 0xfd3865711f22d0d7ull},          {42u, 1947218706, 0x59f172feb2817b0dull},
        {123456789u, 1941192188, 0x946db89f49f0c52aull}, {2147483647u, 910617080, 0xc08544e4c386c6daull},
        {4294967295u, 2125453799, 0x286b79f4d39a0109ull},
    };
    for (const Case& expected : cases)
    {
        Misc_SeedRandom(expected.seed);
        // The start value is part of the expected hashes: changing it here changes the result for
        // each seed.
        uint64_t hash = 1469598103934665603ull;
        int draw = 0;
        for (int i = 0; i < 100000; i++)
        {
            draw = Misc_Random();
            // random() returns values from 0 to 2147483647. ASSERT ends the test at the first
            // negative draw instead of reporting thousands.
            ASSERT_GE(draw, 0);
            HashBits(hash, static_cast<uint32_t>(draw));
        }
        EXPECT_EQ(draw, expected.last) << "seed " << expected.seed;
        EXPECT_EQ(hash, expected.hash) << "seed " << expected.seed;
    }
}

TEST(PlatformFiles, CreateDirectory)
{
    TempDir work;
    EXPECT_EQ(Misc_CreateDirectory(work.File("out")), 0);
    EXPECT_TRUE(std::filesystem::is_directory(work.File("out")));
    EXPECT_EQ(Misc_CreateDirectory(work.File("out")), 0) << "an existing directory counts as success";
    EXPECT_EQ(Misc_CreateDirectory(work.File("my out & more")), 0);
    EXPECT_TRUE(std::filesystem::is_directory(work.File("my out & more")));

    WriteFile(work.File("plain"), "x");
    EXPECT_EQ(Misc_CreateDirectory(work.File("plain")), 1) << "a file in the way";
    EXPECT_EQ(Misc_CreateDirectory(work.File("missing/child")), 1) << "parents are not made";
    EXPECT_EQ(Misc_CreateDirectory(""), 1);
    // The failed calls left nothing behind, not even "missing". The comparison depends on order,
    // so the listing has to come sorted by name.
    EXPECT_EQ(testsupport::ListDirectory(work.Path()), (std::vector<std::string>{"my out & more", "out", "plain"}));

    // Windows would strip the end of these names: "run." and "run " would
    // both make "run", and "..." would be the scratch directory itself.
    for (const std::string name : {"run.", "run ", "..."})
        EXPECT_EQ(Misc_CreateDirectory(work.File(name)), Misc_IsWindows() ? 1 : 0) << "'" << name << "'";
    // The three names add three folders to the three entries above where they are allowed, and
    // none on Windows.
    EXPECT_EQ(testsupport::ListDirectory(work.Path()).size(), Misc_IsWindows() ? 3u : 6u);
}

TEST(PlatformFiles, RenameReplacesAndRemoveDeletes)
{
    TempDir work;
    WriteFile(work.File("part"), "new");
    WriteFile(work.File("whole"), "older and longer content");
    // The target exists already, a case where the plain C rename fails on Windows. The new content
    // is shorter than the old, so an overwrite in place would leave a tail behind.
    EXPECT_EQ(Misc_RenameFile(work.File("part"), work.File("whole")), 0);
    EXPECT_EQ(ReadFile(work.File("whole")), "new");
    EXPECT_FALSE(testsupport::Exists(work.File("part")));

    WriteFile(work.File("fresh"), "abc");
    EXPECT_EQ(Misc_RenameFile(work.File("fresh"), work.File("target")), 0);
    EXPECT_EQ(ReadFile(work.File("target")), "abc");
    // A missing source must fail before the target is touched.
    EXPECT_EQ(Misc_RenameFile(work.File("absent"), work.File("target")), 1);
    EXPECT_EQ(ReadFile(work.File("target")), "abc");

    EXPECT_EQ(Misc_RemoveFile(work.File("target")), 0);
    EXPECT_FALSE(testsupport::Exists(work.File("target")));
    // Removing a file that is already gone counts as a failure.
    EXPECT_EQ(Misc_RemoveFile(work.File("target")), 1);
}

// -1 marks a path without a usable size and stays distinct from 0, the size of an empty file.
TEST(PlatformFiles, SizesOfWhatIsNotARegularFile)
{
    TempDir work;
    EXPECT_EQ(Misc_FileSize(work.File("absent")), -1);
    EXPECT_EQ(Misc_FileSize(work.Path()), -1);
    WriteFile(work.File("empty"), "");
    EXPECT_EQ(Misc_FileSize(work.File("empty")), 0);
}

TEST(PlatformFiles, OffsetsAndSizesPastFourGigabytes)
{
    TempDir work;
    const std::string path = work.File("big.dat");
    // 4294967296 + 4096 = 4294971392. Cut to 32 bits this would be 4096, a valid offset in the
    // same file, so a lost upper half shows as a wrong position.
    const int64_t markerOffset = kFourGiB + 4096;
    const char marker[8] = {'z', 'e', 'l', 'k', 'o', 'r', '\n', '\x1a'};
    // A sparse file reaches this size without its empty part taking up the disk space.
    testsupport::MakeSparseFile(path, markerOffset);

    // "r+b" writes into the existing file; "wb" would empty it first.
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(Misc_Seek64(file, 0, SEEK_END), 0);
    EXPECT_EQ(Misc_Tell64(file), markerOffset);
    ASSERT_EQ(std::fwrite(marker, 1, sizeof(marker), file), sizeof(marker));
    EXPECT_EQ(Misc_Tell64(file), markerOffset + 8);
    // The size is asked for by path, so the buffered marker has to be on disk first.
    ASSERT_EQ(std::fclose(file), 0);
    EXPECT_EQ(Misc_FileSize(path), markerOffset + 8);

    file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char read[8] = {};
    // The marker is 8 bytes long, so 8 back from the end is exactly markerOffset.
    ASSERT_EQ(Misc_Seek64(file, -8, SEEK_END), 0);
    EXPECT_EQ(Misc_Tell64(file), markerOffset);
    ASSERT_EQ(std::fread(read, 1, sizeof(read), file), sizeof(read));
    EXPECT_EQ(std::memcmp(read, marker, sizeof(marker)), 0) << "binary mode keeps '\\n' and '\\x1a' as they are";
    // Relative seeks across the 2 GiB and 4 GiB marks, forward and back.
    ASSERT_EQ(Misc_Seek64(file, int64_t(2147483647) + 2, SEEK_SET), 0);
    EXPECT_EQ(Misc_Tell64(file), int64_t(2147483649));
    // The step itself is 4294971393 - 2147483649 = 2147487744, more than a signed 32-bit offset
    // can hold. It ends on the marker's second byte, 'e'.
    ASSERT_EQ(Misc_Seek64(file, markerOffset + 1 - int64_t(2147483649), SEEK_CUR), 0);
    ASSERT_EQ(std::fread(read, 1, 1, file), 1u);
    EXPECT_EQ(read[0], 'e');
    // Reading one byte moved the position on to markerOffset + 2, so this step back ends exactly
    // at 0.
    ASSERT_EQ(Misc_Seek64(file, -(markerOffset + 2), SEEK_CUR), 0);
    EXPECT_EQ(Misc_Tell64(file), 0);
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_EQ(Misc_RemoveFile(path), 0);
}

TEST(PlatformPaths, SeparatorsOfThePlatform)
{
    EXPECT_TRUE(Misc_IsPathSeparator('/'));
    // A data file named in a header is resolved against the header's
    // directory: on Windows "C:\e7\run\trues.s" and "C:trues.s" end it too.
    EXPECT_EQ(Misc_IsPathSeparator('\\'), Misc_IsWindows());
    // The colon counts on Windows because "C:trues.s" has a drive but no slash.
    EXPECT_EQ(Misc_IsPathSeparator(':'), Misc_IsWindows());
    for (char other : {'a', '.', ' ', '-', '_', '\0'}) EXPECT_FALSE(Misc_IsPathSeparator(other)) << int(other);
}

// The log is a text stream: CR LF on Windows, LF elsewhere, never a mix.
TEST(PlatformText, LogLinesEndTheWayOfThePlatform)
{
    TempDir work;
    // Kept so that the working directory can be put back before the scratch folder is removed.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(work.Path());
    oOutputManager* manager = new oOutputManager("run", 0);
    // argv needs pointers to writable characters, which string literals do not give.
    char program[] = "program";
    char option[] = "-o";
    char root[] = "run";
    char* argv[] = {program, option, root};
    EXPECT_EQ(manager->LogCommandLine(3, argv), 0);
    testing::internal::CaptureStdout();
    LogInfo("oX::Op() -> one line");
    testing::internal::GetCapturedStdout();
    // Deleting the manager closes the log, so all its text is on disk before it is read.
    delete manager;
    std::filesystem::current_path(previous);

    const std::string log = ReadFile(work.File("run/run.log"));
    size_t lineEnds = 0, crlf = 0;
    // Counts the line ends and, among them, those with a '\r' in front. Equal counts mean CR LF
    // throughout, and zero means LF throughout; anything between is a mix.
    for (size_t i = 0; i < log.size(); i++)
    {
        if (log[i] != '\n') continue;
        lineEnds++;
        if (i > 0 && log[i - 1] == '\r') crlf++;
    }
    // 7 lines of the command block and 1 message.
    EXPECT_EQ(lineEnds, 8u);
    EXPECT_EQ(crlf, Misc_IsWindows() ? lineEnds : 0u);
    // The message has 20 characters, so the tail is 21 long with LF and 22 with CR LF.
    EXPECT_EQ(log.substr(log.size() - (Misc_IsWindows() ? 22 : 21)),
              Misc_IsWindows() ? "oX::Op() -> one line\r\n" : "oX::Op() -> one line\n");
}

// The crystal map and the attenuation factors take the C library's sine,
// cosine and exponential, whose last bit differs between C runtimes for some
// arguments; on Linux they must stay exactly these.
#ifndef _WIN32
TEST(PlatformMaths, UniformCrystalMapKeepsItsBits)
{
    // Indexed by the flag `center`: false takes the first hash, true the second.
    const uint64_t expected[2] = {0x9631fd7438d95b33ull, 0x971ac4572b37ec33ull};
    for (bool center : {false, true})
    {
        oScanner scanner("biograph", 0);
        ASSERT_EQ(scanner.ComputeUniformCrystalMap(center), 0);
        uint64_t hash = 1469598103934665603ull;
        // The six arrays go into one hash in this order, which is therefore part of the expected
        // value.
        for (const float* corners : {scanner.mp_Corner1X, scanner.mp_Corner1Y, scanner.mp_Corner1Z,
                                     scanner.mp_Corner2X, scanner.mp_Corner2Y, scanner.mp_Corner2Z})
            for (int id = 0; id < 32448; id++) HashBits(hash, FloatBits(corners[id]));
        EXPECT_EQ(hash, expected[center]) << std::hex << "centred " << center << " 0x" << hash;
    }
}

// Attenuation factors through a structured mu-map between crystals all over
// the scanner: crystal map, ray tracing and exp together.
TEST(PlatformMaths, AttenuationFactorsKeepTheirBits)
{
    TempDir work;
    mumapfixture::MuMap map(64, 64, 60, 8.0, 8.0, 4.0);
    // The remainder gives each voxel a value from 0 to 0.096 that varies along all three axes, so
    // swapped axes would change the result. For example, (10, 5, 2) gives 70 + 65 + 6 = 141, then
    // 141 % 97 = 44 and 0.044.
    for (int z = 0; z < map.dimZ; z++)
        for (int y = 0; y < map.dimY; y++)
            for (int x = 0; x < map.dimX; x++) map.At(x, y, z) = 0.001f * static_cast<float>((x * 7 + y * 13 + z * 3) % 97);
    const std::string header = mumapfixture::WriteMuMap(work.Path(), "mumap", map, mumapfixture::Form::Interfile);
    ASSERT_FALSE(header.empty());

    // Indexed by variant: B, then A.
    const uint64_t expected[2] = {0x52a8c3f4e2f88c9aull, 0x668bbfff470b18b5ull};
    for (bool variantA : {true, false})
    {
        oSinoModeCreation object("biograph", 1, variantA, 1, 0);
        object.m_AttenuationMode = 0;
        // Both the mu-map and the crystal map have to be loaded before ComputeACF can trace a ray
        // between two crystals.
        ASSERT_EQ(object.InitAttenuation(header), 0);
        ASSERT_EQ(object.InitCrystalMap(""), 0);
        uint64_t hash = 1469598103934665603ull;
        int attenuated = 0;
        for (int k = 0; k < 20000; k++)
        {
            // The multipliers spread the pairs over the scanner without random numbers: k = 0
            // joins crystals 0 and 16224, k = 1 joins 7919 and 23609. As 7919 and 32448 share no
            // factor, crystal1 never repeats within the 20000 rounds. The largest product, about
            // 2.09 billion, nearly fills 32 bits, hence the 64-bit arithmetic.
            const int crystal1 = static_cast<int>((int64_t(k) * 7919) % 32448);
            const int crystal2 = static_cast<int>((int64_t(k) * 104729 + 16224) % 32448);
            const float factor = object.ComputeACF(crystal1, crystal2);
            if (factor > 1.0f) attenuated++;
            HashBits(hash, FloatBits(factor));
        }
        // Guards the hash against being empty of meaning: more than half of the pairs must cross
        // attenuating voxels and give a factor above 1.
        EXPECT_GT(attenuated, 10000);
        EXPECT_EQ(hash, expected[variantA]) << std::hex << (variantA ? "variant A" : "variant B") << " 0x" << hash;
    }
}
#endif

using testsupport::ScopedEnvironment;

TEST(PlatformFiles, AnExclusiveCreationNeverFollowsWhatStandsAtTheName)
{
    TempDir dir;
    const std::string outside = dir.File("outside.bin");
    const std::string path = dir.File("out.zdf.part");
    for (const char* planted : {"symbolic link", "hard link", "file"})
    {
        WriteFile(outside, "keep");
        // Removes the name left by the previous round, and for a link the link only. Nothing is
        // there in the first round, which is not an error.
        std::filesystem::remove(path);
        std::error_code error;
        if (std::string(planted) == "symbolic link") std::filesystem::create_symlink(outside, path, error);
        else if (std::string(planted) == "hard link") std::filesystem::create_hard_link(outside, path, error);
        else WriteFile(path, "an earlier run's temporary");
        if (error) continue; // no links on this file system
        // The file must be a new one. Simply opening the name for writing would go through either
        // kind of link and overwrite "keep" in the outside file.
        std::FILE* file = Misc_CreateFileExclusive(path, false);
        ASSERT_NE(file, nullptr) << planted;
        std::fputs("new", file);
        ASSERT_EQ(std::fclose(file), 0);
        EXPECT_EQ(ReadFile(path), "new") << planted;
        EXPECT_FALSE(std::filesystem::is_symlink(path)) << planted;
        EXPECT_EQ(ReadFile(outside), "keep") << planted;
    }
    // Update opens refuse a symbolic link at the name.
    std::filesystem::remove(path);
    std::error_code error;
    std::filesystem::create_symlink(outside, path, error);
    if (!error)
    {
        EXPECT_EQ(Misc_OpenFileForUpdate(path), nullptr);
    }
    // A missing folder gives a null pointer, and the folder is not made.
    EXPECT_EQ(Misc_CreateFileExclusive(dir.File("no/such/dir.part"), true), nullptr);
}

// Misc_OpenLockedLog returns 0 on success, 2 when the log is already open elsewhere and 1 when it
// cannot be opened at all. The lock ends with fclose, after which the next opener gets the log and
// empties it.
TEST(PlatformFiles, ALogIsLockedForAsLongAsItIsOpen)
{
    TempDir dir;
    const std::string log = dir.File("run.log");
    WriteFile(log, "an earlier run's log");
    std::FILE* first = nullptr;
    ASSERT_EQ(Misc_OpenLockedLog(log, &first), 0);
    ASSERT_NE(first, nullptr);
    std::fputs("first run\n", first);
    // Puts the line on disk, so that the read below can tell whether the second opener emptied the
    // file.
    std::fflush(first);
    // A second opener, in this process or another, is refused and empties
    // nothing.
    std::FILE* second = nullptr;
    EXPECT_EQ(Misc_OpenLockedLog(log, &second), 2);
    EXPECT_EQ(second, nullptr);
    // An opener that truncated first and tried the lock afterwards would have wiped this line.
    EXPECT_EQ(testsupport::WithoutCarriageReturns(ReadFile(log)), "first run\n");
    ASSERT_EQ(std::fclose(first), 0);
    ASSERT_EQ(Misc_OpenLockedLog(log, &second), 0);
    std::fclose(second);
    EXPECT_EQ(ReadFile(log), "");
    // The path is a folder, which can never be opened as a log.
    EXPECT_EQ(Misc_OpenLockedLog(dir.Path(), &second), 1);

    // A link at the log's name is replaced by the log, never written through.
    const std::string outside = dir.File("outside.txt");
    for (bool symbolic : {true, false})
    {
        WriteFile(outside, "keep");
        // Clears the log of the step before, as creating a link fails while the name is taken.
        std::filesystem::remove(log);
        std::error_code error;
        if (symbolic) std::filesystem::create_symlink(outside, log, error);
        else std::filesystem::create_hard_link(outside, log, error);
        if (error) continue;
        std::FILE* file = nullptr;
        ASSERT_EQ(Misc_OpenLockedLog(log, &file), 0) << symbolic;
        std::fputs("log", file);
        std::fclose(file);
        EXPECT_EQ(ReadFile(outside), "keep") << symbolic;
        EXPECT_EQ(ReadFile(log), "log") << symbolic;
        EXPECT_FALSE(std::filesystem::is_symlink(log));
    }
}

TEST(PlatformFiles, SameFileAndDirectoryListing)
{
    TempDir dir;
    WriteFile(dir.File("a.txt"), "a");
    // Same content as a.txt on purpose: files are compared by identity, not by what they hold.
    WriteFile(dir.File("b.txt"), "a");
    EXPECT_TRUE(Misc_SameFile(dir.File("a.txt"), dir.File("a.txt")));
    EXPECT_FALSE(Misc_SameFile(dir.File("a.txt"), dir.File("b.txt")));
    // A missing file is the same as no other, and asking about it is no failure.
    EXPECT_FALSE(Misc_SameFile(dir.File("a.txt"), dir.File("missing.txt")));
    std::error_code error;
    std::filesystem::create_symlink(dir.File("a.txt"), dir.File("link.txt"), error);
    if (!error)
    {
        EXPECT_TRUE(Misc_SameFile(dir.File("link.txt"), dir.File("a.txt")));
    }
    std::vector<std::string> names = Misc_ListDirectory(dir.Path());
    // The order of a folder listing is not fixed, so it is sorted before the comparison.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"a.txt", "b.txt"};
    // The link is listed under its own name, and is expected only where it could be made.
    if (!error) expected.push_back("link.txt");
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(Misc_ListDirectory(dir.File("missing")).empty());
}

// The runtime shows its settings with OMP_DISPLAY_ENV=verbose: a spin count
// of 0 is the passive policy, whose idle workers sleep at once.
TEST(PlatformThreads, IdleWorkersSleepUnlessTheUserChoseAPolicy)
{
    const std::string programs[] = {ZELKOR_HISTOGRAM_EXE, ZELKOR_LISTMODE_EXE};
    TempDir work;
    ScopedEnvironment display("OMP_DISPLAY_ENV", "verbose");
    // Takes away a spin count set by whoever runs the tests, which would otherwise decide the
    // result of the first case.
    ScopedEnvironment spinCount("GOMP_SPINCOUNT", nullptr);
    for (const std::string& program : programs)
    {
        {
            ScopedEnvironment policy("OMP_WAIT_POLICY", nullptr);
            // Printing the help is enough, as the runtime shows its settings on stderr whatever
            // the program goes on to do.
            const auto result = testsupport::Run(program, {"-h"}, work.Path());
            EXPECT_EQ(result.status, 0);
            EXPECT_NE(result.err.find("GOMP_SPINCOUNT = '0'"), std::string::npos) << program << result.err;
        }
        {
            // A policy chosen by the user must win over the programs' own choice, so the spin
            // count of 0 must not appear.
            ScopedEnvironment policy("OMP_WAIT_POLICY", "active");
            const auto result = testsupport::Run(program, {"-h"}, work.Path());
            EXPECT_NE(result.err.find("OMP_WAIT_POLICY = 'ACTIVE'"), std::string::npos) << program;
            EXPECT_EQ(result.err.find("GOMP_SPINCOUNT = '0'"), std::string::npos) << program;
        }
        {
            ScopedEnvironment policy("OMP_WAIT_POLICY", nullptr);
            // Covers the outer setting for this block only. A spin count given by the user has to
            // reach the runtime unchanged, even with no policy set.
            ScopedEnvironment userSpinCount("GOMP_SPINCOUNT", "1000");
            const auto result = testsupport::Run(program, {"-h"}, work.Path());
            EXPECT_NE(result.err.find("GOMP_SPINCOUNT = '1000'"), std::string::npos) << program;
        }
    }
}
