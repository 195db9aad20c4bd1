/*
 * Checks on real files that fields put into an output land byte for byte, and that an output's
 * name appears only after a good finish. A writer fills a temporary, whose name PartPath gives,
 * and a good Close puts it in place; writers that share one file leave that step to Commit, or to
 * Abandon after a failure. The tests walk these paths and compare return codes, messages and what
 * remains in a scratch folder. Write failures are provoked with a device that is always full.
 */
#include "TestSupport.h"
#include "oBinaryIO.h"
#include "oOutputFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace
{
using testsupport::TempDir;

// A file that cannot be opened gives an empty vector, as the first iterator then already equals
// the end, so the comparison with the expected bytes fails cleanly.
std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The widths add up to 4 + 2 + 4 = 10 bytes with no padding between the fields. 0x0506 lands as 6,
// 5, and 1.0f, whose bits are 0x3F800000, as 0, 0, 0x80, 0x3F.
TEST(oOutputFile, FieldsReachTheFileLittleEndian)
{
    TempDir dir;
    const std::string path = dir.File("out.zdf");
    oOutputFile file("oTest::Write()");
    ASSERT_EQ(file.Create(path), 0);
    file.Put<uint32_t>(0x01020304u);
    file.Put<uint16_t>(0x0506u);
    file.Put<float>(1.0f);
    ASSERT_EQ(file.Close(10), 0);
    EXPECT_EQ(file.BytesWritten(), 10);
    EXPECT_EQ(ReadBytes(path), (std::vector<unsigned char>{4, 3, 2, 1, 6, 5, 0, 0, 0x80, 0x3F}));
}

TEST(oOutputFile, WritersAtTheirOwnOffsetsShareOneFile)
{
    TempDir dir;
    const std::string path = dir.File("shared.zdf");
    {
        // The owner keeps the temporary until every writer is done.
        oOutputFile created("oTest::Write()");
        // With false, a good Close leaves the temporary under its own name, and so does the end of
        // this scope. Otherwise the OpenAt calls below would find nothing to open.
        ASSERT_EQ(created.Create(path, false), 0);
        ASSERT_EQ(created.Close(0), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    // The second block is written first, as a faster thread would.
    for (int block : {1, 0})
    {
        oOutputFile file("oTest::Write()");
        // The offset is 2 * block: block 1 puts 11, 12 at bytes 2 and 3, then block 0 puts 1, 2 at
        // bytes 0 and 1 and must not cut off what follows.
        ASSERT_EQ(file.OpenAt(path, 2 * block), 0);
        file.Put<uint8_t>(static_cast<uint8_t>(10 * block + 1));
        file.Put<uint8_t>(static_cast<uint8_t>(10 * block + 2));
        // The count is this writer's own two bytes, not the size of the shared file.
        ASSERT_EQ(file.Close(2), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(ReadBytes(oOutputFile::PartPath(path)), (std::vector<unsigned char>{1, 2, 11, 12}));
    // Put in place, after the header of an earlier run is gone.
    const std::string header = dir.File("shared.zdh");
    // A header that outlived its data would describe records that have since been replaced, so
    // Commit has to remove it as well as rename the temporary.
    testsupport::WriteFile(header, "Data filename: earlier.zdf\n");
    ASSERT_EQ(oOutputFile::Commit("oTest::Write()", path, header), 0);
    EXPECT_EQ(ReadBytes(path), (std::vector<unsigned char>{1, 2, 11, 12}));
    EXPECT_FALSE(std::filesystem::exists(oOutputFile::PartPath(path)));
    EXPECT_FALSE(std::filesystem::exists(header));
}

TEST(oOutputFile, FailuresAreReportedAndLeaveNoFile)
{
    TempDir dir;
    {
        oOutputFile file("oTest::Write()");
        testing::internal::CaptureStderr();
        // The parent folder is missing and Create does not make it.
        EXPECT_EQ(file.Create(dir.File("absent/out.zdf")), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "***** oTest::Write() -> Failed to create output file '" + dir.File("absent/out.zdf") + "' !\n");
        testing::internal::CaptureStderr();
        // OpenAt needs a temporary that already exists. It fails with the same text as Create and
        // leaves no new file at the name.
        EXPECT_EQ(file.OpenAt(dir.File("absent.zdf"), 0), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "***** oTest::Write() -> Failed to create output file '" + dir.File("absent.zdf") + "' !\n");
        EXPECT_FALSE(std::filesystem::exists(dir.File("absent.zdf")));
    }
    {
        // A writer that failed elsewhere discards what it wrote.
        const std::string path = dir.File("discarded.zdf");
        oOutputFile file("oTest::Write()");
        ASSERT_EQ(file.Create(path), 0);
        file.Put<uint32_t>(7);
        file.Discard();
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    {
        // So does one that is destroyed before it was closed.
        const std::string path = dir.File("abandoned.zdf");
        {
            // The inner scope makes the destructor run before the check below.
            oOutputFile file("oTest::Write()");
            ASSERT_EQ(file.Create(path), 0);
            file.Put<uint32_t>(7);
        }
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // On Linux this device accepts an open but fails writes as if the disk were full. The blocks
    // above have already run when the test is skipped here.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    testsupport::DeviceTemporaries devices;
    {
        // A full disk shows when the buffered block is written at the close.
        // The temporary lies on the full device; the output's name stays
        // free and the temporary goes.
        const std::string path = dir.File("full.zdf");
        devices.Put(path, "/dev/full");
        oOutputFile file("oTest::Write()");
        ASSERT_EQ(file.Create(path), 0);
        // 1000 values of 4 bytes make the 4000 in the message. They still sit in the buffer when
        // Close is called, hence "0 written".
        for (int value = 0; value < 1000; value++) file.Put<uint32_t>(static_cast<uint32_t>(value));
        testing::internal::CaptureStderr();
        EXPECT_EQ(file.Close(4000), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "***** oTest::Write() -> Failed to write all data (4000 bytes "
                                                          "in output file '" +
                                                              path + "' (0 written) !\n");
        // is_symlink looks at the link itself, whereas exists would follow it to the device.
        EXPECT_FALSE(std::filesystem::is_symlink(oOutputFile::PartPath(path)));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    {
        // A block that fills the buffer is written at once: the failure is
        // known before the close.
        const std::string path = dir.File("full-early.zdf");
        devices.Put(path, "/dev/full");
        oOutputFile file("oTest::Write()");
        ASSERT_EQ(file.Create(path), 0);
        // One value more than the buffer holds forces a write before Close. A capacity of 4096
        // bytes, for example, would give 1024 + 1 = 1025 values.
        const size_t values = oRecordBuffer::kDefaultCapacity / sizeof(uint32_t) + 1;
        for (size_t value = 0; value < values; value++) file.Put<uint32_t>(static_cast<uint32_t>(value));
        EXPECT_TRUE(file.Failed());
        testing::internal::CaptureStderr();
        EXPECT_EQ(file.Close(static_cast<int64_t>(values * 4)), 1);
        // The text is dropped, but the call is still needed: it ends the capture, and Google Test
        // allows just one capture of stderr at a time.
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(std::filesystem::is_symlink(oOutputFile::PartPath(path)));
    }
    {
        // A shared file is left to its owner, which removes it once every
        // writer is done.
        const std::string path = dir.File("full-shared.zdf");
        devices.Put(path, "/dev/full");
        oOutputFile file("oTest::Write()");
        ASSERT_EQ(file.OpenAt(path, 0), 0);
        file.Put<uint32_t>(1);
        testing::internal::CaptureStderr();
        // A failed Close reports the error but must keep the temporary, since other writers may
        // still have it open. Abandon, called with the output's name, is what removes it.
        EXPECT_EQ(file.Close(4), 1);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(std::filesystem::is_symlink(oOutputFile::PartPath(path)));
        oOutputFile::Abandon(path);
        EXPECT_FALSE(std::filesystem::is_symlink(oOutputFile::PartPath(path)));
    }
}

// An output's name that is a symbolic link is replaced by the output: the
// file it points to, outside the output folder, is left alone.
TEST(oOutputFile, ALinkInTheOutputsPlaceIsReplacedNotFollowed)
{
    TempDir dir;
    const std::string target = dir.File("elsewhere.bin");
    testsupport::WriteFile(target, "keep");
    // Data files and headers are written by different classes, so each has to show that it
    // replaces the link.
    for (bool header : {false, true})
    {
        const std::string path = dir.File(header ? "out.zdh" : "out.zdf");
        // The error_code overload does not throw, so a system that refuses to make links leads to
        // a skip and not to a failure.
        std::error_code error;
        std::filesystem::create_symlink(target, path, error);
        if (error) GTEST_SKIP() << "no symbolic links here";
        if (header)
        {
            oOutputHeader file("oTest::Write()");
            ASSERT_EQ(file.Create(path), 0);
            file.Stream() << "Data mode: histogram" << std::endl;
            ASSERT_EQ(file.Close(), 0);
        }
        else
        {
            oOutputFile file("oTest::Write()");
            ASSERT_EQ(file.Create(path), 0);
            file.Put<uint32_t>(1);
            ASSERT_EQ(file.Close(4), 0);
        }
        EXPECT_FALSE(std::filesystem::is_symlink(path));
        EXPECT_EQ(testsupport::ReadFile(target), "keep");
    }
}

// Follows a header through a good close, a missing folder and a full device. Close is where a
// failed write shows, so a caller that ignores its result would take a broken header for a whole
// one.
TEST(oOutputHeader, WrittenWholeOrRemoved)
{
    TempDir dir;
    {
        oOutputHeader header("oTest::Write()");
        ASSERT_EQ(header.Create(dir.File("h.zdh")), 0);
        header.Stream() << "Data mode: histogram" << std::endl;
        ASSERT_EQ(header.Close(), 0);
        // Opened in text mode, so the line end reads as a single '\n' on Windows too.
        std::ifstream stream(dir.File("h.zdh"));
        std::stringstream text;
        text << stream.rdbuf();
        EXPECT_EQ(text.str(), "Data mode: histogram\n");
    }
    {
        oOutputHeader header("oTest::Write()");
        testing::internal::CaptureStderr();
        EXPECT_EQ(header.Create(dir.File("absent/h.zdh")), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "***** oTest::Write() -> Failed to create output header file '" + dir.File("absent/h.zdh") + "' !\n");
    }
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    const std::string path = dir.File("full.zdh");
    testsupport::DeviceTemporaries devices;
    devices.Put(path, "/dev/full");
    oOutputHeader header("oTest::Write()");
    // Opening the full device works; writing to it is what fails.
    ASSERT_EQ(header.Create(path), 0);
    header.Stream() << "Data mode: histogram" << std::endl;
    testing::internal::CaptureStderr();
    EXPECT_EQ(header.Close(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "***** oTest::Write() -> Failed to write output header file '" + path + "' !\n");
    EXPECT_FALSE(std::filesystem::is_symlink(oOutputFile::PartPath(path)));
    EXPECT_FALSE(std::filesystem::exists(path));
}
} // namespace
