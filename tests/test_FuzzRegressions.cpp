// Inputs found by the fuzz targets (fuzz/), each reduced to what set it off,
// with the refusal the reader gives now. Each of them had a reader allocate
// what the header's sizes asked for before anything showed that the data
// could fill it: gigabytes for a few bytes of input. The system grants such
// an allocation lazily and the run then fails on the short data, so the
// refusal alone looks the same with the fault as without. On Linux the
// reader therefore runs in a child process whose address space may grow by
// little: there the allocation fails, and the fault shows in the message.
// AddressSanitizer's shadow memory rules out such a limit: its builds run
// the reader in the test process and check the refusal only.

#include "oListModeCreation.h"
#include "oSinoModeCreation.h"

#include "ListModeFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using testsupport::TempDir;
using testsupport::WriteFile;

using Outcome = testsupport::RunResult;

// The reader's result and standard error; on Linux from a child that may
// take at most 1 GiB of address space more than it starts with.
Outcome Read(const std::function<int()>& read)
{
    return testsupport::RunWithAddressLimit(read, static_cast<size_t>(1) << 30);
}

// The list-mode readers take the lists' paths from the working directory.
using testsupport::WorkingDirectory;

// Three float32 values: far fewer than any of the headers below announce.
const std::string kShortData(12, '\0');

const char* const kHistogramMuMap = "***** oSinoModeCreation::InitAttenuation() -> ";
const char* const kListModeMuMap = "***** oListModeCreation::InitAttenuation() -> ";
const char* const kScatter = "***** oListModeCreation::InitScatter() -> ";

struct Case
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> files; // name, content
    // 0: histogram mu-map, 1: list-mode mu-map, 2: list-mode scatter list;
    // the reader is given the first file.
    int reader;
    std::string err;
};

TEST(FuzzRegressions, HeaderSizesAllocateNothingForShortData)
{
    const std::string muMapSizes = "scaling factor (mm/pixel) [1] := 2\n"
                                   "scaling factor (mm/pixel) [2] := 2\n"
                                   "scaling factor (mm/pixel) [3] := 2\n";
    const Case cases[] = {
        // fuzz_histogram_mumap: a size beyond an int saturates to 2^31 - 1,
        // one voxel fewer than the limit of the voxel count: 8 GB.
        {"histogram mu-map of 2^31 - 1 voxels",
         {{"mumap.v.hdr", "file_name mumap.v\nx_dimension 1\ny_dimension 11111111111111111111111111111117\n"
                          "z_dimension 1\npixel_size_x 2\npixel_size_y 2.5\npixel_size_z 3\n"},
          {"mumap.v", kShortData}},
         0,
         std::string(kHistogramMuMap) + "Failed to read all data (2147483647) in u-map (3 read) !\n"},
        {"histogram mu-map of 1024^3 voxels",
         {{"mumap.v.hdr", "name of data file := mumap.v\nmatrix size [1] := 1024\nmatrix size [2] := 1024\n"
                          "matrix size [3] := 1024\n" +
                              muMapSizes},
          {"mumap.v", kShortData}},
         0,
         std::string(kHistogramMuMap) + "Failed to read all data (1073741824) in u-map (3 read) !\n"},
        {"histogram mu-map without its data",
         {{"mumap.v.hdr", "name of data file := absent.v\nmatrix size [1] := 1024\nmatrix size [2] := 1024\n"
                          "matrix size [3] := 1024\n" +
                              muMapSizes}},
         0, std::string(kHistogramMuMap) + "Input data file '%DIR%/absent.v' is missing or corrupted !\n"},
        {"list-mode mu-map of 2^31 - 1 voxels",
         {{"mumap.v.hdr", "name of data file := mumap.v\nmatrix size [1] := 2147483647\nmatrix size [2] := 1\n"
                          "matrix size [3] := 1\n" +
                              muMapSizes},
          {"mumap.v", kShortData}},
         1, std::string(kListModeMuMap) + "Failed to read all data (2147483647) in u-map (3 read) !\n"},
        // fuzz_listmode_scatter_list: a frame count beyond an int saturates
        // and stops the list there; the three frame tables would take 32 GB.
        {"scatter list of 2^31 - 1 frames naming none",
         {{"list.txt", "11111111111111111111111111111111111111111111111111111111111\nframe1.s.hdr\n"}},
         2, std::string(kScatter) + "Input scatter sinogram header '' is missing or corrupted !\n"},
        {"scatter list of two billion frames naming one",
         {{"list.txt", "2000000000\nframe1.s.hdr\n"}},
         2, std::string(kScatter) + "Input scatter sinogram header 'frame1.s.hdr' is missing or corrupted !\n"},
        // The planes of a scatter frame have no upper bound: a million of
        // them would take 450 GB.
        {"scatter frame of a million planes",
         {{"list.txt", "1\nframe1.s.hdr\n"},
          {"frame1.s.hdr",
           listmodefixture::ScatterHeader("frame.s").Remove("matrix size[3]").Add("matrix size[3]", "1000000").Text()},
          {"frame.s", kShortData}},
         2, std::string(kScatter) + "Failed to read all data (112896000000) in file 'frame.s' (3 read) !\n"},
    };

    std::unique_ptr<oListModeCreation> listMode(new oListModeCreation("biograph", 1, 1, 0));
    ASSERT_EQ(listMode->InitConversionTable(), 0);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        TempDir dir;
        for (const auto& file : test.files) WriteFile(dir.File(file.first), file.second);
        WorkingDirectory inside(dir.Path());
        const std::string input = test.reader == 2 ? test.files[0].first : dir.File(test.files[0].first);
        oSinoModeCreation histogram("biograph", 1, true, 1, 0);
        histogram.m_AttenuationMode = 0;
        const auto read = [&]() {
            if (test.reader == 0) return histogram.InitAttenuation(input);
            if (test.reader == 1) return listMode->InitAttenuation(input, true);
            return listMode->InitScatter(input, "");
        };
        const Outcome outcome = Read(read);
        std::string expected = test.err;
        const size_t marker = expected.find("%DIR%");
        if (marker != std::string::npos) expected.replace(marker, 5, dir.Path());
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, expected);
        // Without a child the objects show the refusal as well.
        EXPECT_EQ(histogram.mp_MuMap, nullptr);
        EXPECT_FALSE(histogram.m_AttenuationLoaded);
        EXPECT_EQ(listMode->mp_MuMap, nullptr);
        EXPECT_FALSE(listMode->m_AttenuationLoaded);
        EXPECT_FALSE(listMode->m_ScatterLoaded);
    }
}

// fuzz_histogram_mumap (UndefinedBehaviorSanitizer): the voxel count of
// three sizes of an int overflowed 64 bits before its check. It could wrap
// to zero or below the limit, and the map of no voxel it then allocated was
// flipped and traced with the sizes of the header: a crash of either
// converter for a header of eight lines.
TEST(FuzzRegressions, VoxelCountsBeyond64BitsAreRefused)
{
    struct Sizes
    {
        const char* name;
        const char* x;
        const char* y;
        const char* z;
    };
    const Sizes sizes[] = {
        {"found: 3 x (2^31 - 1) x (2^31 - 1), negative once wrapped", "3", "2147483647", "2147483647"},
        {"2^22 x 2^22 x 2^20, zero once wrapped", "4194304", "4194304", "1048576"},
    };
    for (const Sizes& test : sizes)
    {
        SCOPED_TRACE(test.name);
        TempDir dir;
        const std::string header = dir.File("mumap.v.hdr");
        WriteFile(header, std::string("name of data file := mumap.v\nmatrix size [1] := ") + test.x +
                              "\nmatrix size [2] := " + test.y + "\nmatrix size [3] := " + test.z +
                              "\nscaling factor (mm/pixel) [1] := 2\nscaling factor (mm/pixel) [2] := 2\n"
                              "scaling factor (mm/pixel) [3] := 2\npatient orientation := FFS\n");
        WriteFile(dir.File("mumap.v"), kShortData);

        oSinoModeCreation histogram("biograph", 1, true, 1, 0);
        histogram.m_AttenuationMode = 0;
        Outcome outcome = Read([&]() { return histogram.InitAttenuation(header); });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, std::string(kHistogramMuMap) + "Too many voxels in u-map [" + test.x + ";" + test.y +
                                   ";" + test.z + "] of header file '" + header + "' !\n");

        std::unique_ptr<oListModeCreation> listMode(new oListModeCreation("biograph", 1, 1, 0));
        outcome = Read([&]() { return listMode->InitAttenuation(header, true); });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, std::string(kListModeMuMap) + "Failed to get all data in header file '" + header + "' !\n");
    }
}

// A list whose frames are all there still reads every one of them: the
// tables follow the headers the list names, not only its count.
TEST(FuzzRegressions, ScatterListReadsEveryFrameItNames)
{
    TempDir dir;
    WorkingDirectory inside(dir.Path());
    std::vector<std::string> headers;
    for (const char* name : {"first", "second"})
    {
        listmodefixture::FrameFiles files;
        listmodefixture::ScatterFrame frame;
        frame.startTime = headers.empty() ? "0" : "300";
        ASSERT_TRUE(listmodefixture::WriteScatterFrame("", name, {{5, 6, 7, headers.empty() ? 1.5f : 2.5f}},
                                                       testsupport::MakeSparseFile, &files, frame));
        headers.push_back(files.header);
    }
    // Blank lines between the paths, as a hand-written list may hold.
    WriteFile("list.txt", "2\n\n" + headers[0] + "\n\n\n" + headers[1] + "\n");
    oListModeCreation object("biograph", 1, 1, 0);
    ASSERT_EQ(object.InitConversionTable(), 0);
    testing::internal::CaptureStderr();
    const int status = object.InitScatter("list.txt", "");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, 0) << err;
    EXPECT_EQ(object.m_NbFrames, 2);
    EXPECT_EQ(object.mp_FrameStartTime[1], 300.0f);
    EXPECT_EQ(object.mp_Scatter[0][5][6][7], 1.5f);
    EXPECT_EQ(object.mp_Scatter[1][5][6][7], 2.5f);
}
} // namespace
