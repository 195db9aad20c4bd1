#include "oE7Sinogram.h"
#include "oListModeCreation.h"

#include "ListModeFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace
{
using listmodefixture::BinValue;
using listmodefixture::FrameFiles;
using listmodefixture::ScatterFrame;

const int64_t kScatterValues = 109LL * 336 * 336;
const int64_t kSinogramValues = 559LL * 336 * 336;

using testsupport::Capture;
using testsupport::Captured;

// The lists, their headers and the data files a header names are all taken
// relative to the working directory, as the converter's user gives them:
// each test works inside its own scratch directory.
using testsupport::WorkingDirectory;

// A conversion object with its table, quiet; a test raises the verbosity
// only for the calls whose traces it reads. Where a sinogram bin is read
// from: sinograms 0 to 108 (segment 0) read scatter planes 0 to 108, and the
// two segments of ring differences 6 to 16 start at sinograms 109 and 206
// with the ring sum 6; so sinograms 6, 109 and 206 share plane 6, sinograms
// 7, 110 and 207 plane 7, while planes 0 and 108 belong to sinograms 0 and
// 108 alone.
class ListModeCorrections : public testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(object.InitConversionTable(), 0); }
    void TearDown() override { object.m_Verbose = 0; }

    static std::string Scatter(const std::string& name, const std::vector<BinValue>& values,
                               const ScatterFrame& frame = ScatterFrame(), int64_t extraBytes = 0)
    {
        FrameFiles files;
        EXPECT_TRUE(listmodefixture::WriteScatterFrame("", name, values, testsupport::MakeSparseFile, &files, frame,
                                                       extraBytes));
        return files.header;
    }
    static std::string Correction(const std::string& name, const std::vector<BinValue>& values,
                                  int64_t extraBytes = 0)
    {
        FrameFiles files;
        EXPECT_TRUE(listmodefixture::WriteCorrectionFrame("", name, values, testsupport::MakeSparseFile, &files,
                                                          extraBytes));
        return files.header;
    }
    static std::string List(const std::string& name, const std::string& count, const std::vector<std::string>& headers)
    {
        EXPECT_TRUE(listmodefixture::WriteList(name, count, headers));
        return name;
    }

    // Two scatter frames: 0 to 300 s, then 300 to 420.5 s.
    void LoadTwoScatterFrames(const std::vector<BinValue>& first, const std::vector<BinValue>& second)
    {
        ScatterFrame late;
        late.startTime = "300";
        late.duration = "120.5";
        const std::string list =
            List("scatter.txt", "2", {Scatter("scatter1", first), Scatter("scatter2", second, late)});
        const Captured result = Capture([&] { return object.InitScatter(list, ""); });
        ASSERT_EQ(result.status, 0) << result.err;
    }

    testsupport::TempDir dir;
    WorkingDirectory workingDirectory{dir.Path()};
    oListModeCreation object{"biograph", 1, 1, 0};
};

TEST_F(ListModeCorrections, ScatterListFailures)
{
    const std::string origin = "***** oListModeCreation::InitScatter() -> ";
    // An empty list leaves the frame count at its initial 1: the first header
    // path is then empty. This case needs the count untouched by the others.
    testsupport::WriteFile("empty.txt", "");
    Captured result = Capture([&] { return object.InitScatter("empty.txt", ""); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, origin + "Input scatter sinogram header '' is missing or corrupted !\n");
    EXPECT_EQ(result.out, "");

    {
        // One value short of the 109 planes its header announces.
        FrameFiles files;
        ASSERT_TRUE(listmodefixture::WriteScatterFrame("", "short", {}, testsupport::MakeSparseFile, &files,
                                                       ScatterFrame(), -4));
        ASSERT_TRUE(listmodefixture::ScatterHeader("absent.s").Write("absentdata.s.hdr"));
    }
    const std::string good = Scatter("good", {});
    struct Case
    {
        std::string list;
        std::string content; // no list file when empty
        std::string error;
    };
    const Case cases[] = {
        {"absent.txt", "", "Input file 'absent.txt' is missing or corrupted !"},
        {"zero.txt", "0\n" + good + "\n", "The number of frames (0) must be strickly positive !"},
        {"negative.txt", "-2\n" + good + "\n", "The number of frames (-2) must be strickly positive !"},
        {"word.txt", "abc\n" + good + "\n", "The number of frames (0) must be strickly positive !"},
        {"header.txt", "1\nabsent.s.hdr\n", "Input scatter sinogram header 'absent.s.hdr' is missing or corrupted !"},
        // The first frame is read, the second has no header path.
        {"fewer.txt", "2\n" + good + "\n", "Input scatter sinogram header '' is missing or corrupted !"},
        {"data.txt", "1\nabsentdata.s.hdr\n", "Input scatter sinogram 'absent.s' is missing or corrupted !"},
        {"short.txt", "1\nshort.s.hdr\n",
         "Failed to read all data (" + std::to_string(kScatterValues) + ") in file 'short.s' (" +
             std::to_string(kScatterValues - 1) + " read) !"},
    };
    for (const Case& c : cases)
    {
        if (!c.content.empty()) testsupport::WriteFile(c.list, c.content);
        result = Capture([&] { return object.InitScatter(c.list, ""); });
        EXPECT_EQ(result.status, 1) << c.list;
        EXPECT_EQ(result.err, origin + c.error + "\n") << c.list;
        EXPECT_EQ(result.out, "") << c.list;
        EXPECT_FALSE(object.m_ScatterLoaded) << c.list;
    }
}

// Every later step addresses the scatter planes by ring sum and splits bins
// by 336 views of 336 elements: a header that does not bring all eight keys
// with those sizes is refused before its data are read.
TEST_F(ListModeCorrections, ScatterHeaderChecks)
{
    using e7fixture::Header;
    const Header standard = listmodefixture::ScatterHeader("scatter.s");
    std::string lastLineText = Header(standard).Remove("%comment").Text();
    lastLineText.pop_back(); // the eighth key, on a last line without end of line
    struct Case
    {
        std::string name;
        std::string text;
    };
    const Case refused[] = {
        {"no data file", Header(standard).Remove("!name of data file").Text()},
        {"no start time", Header(standard).Remove("image relative start time (sec)").Text()},
        {"no duration", Header(standard).Remove("!image duration (sec)").Text()},
        {"no span", Header(standard).Remove("%axial compression").Text()},
        {"no ring difference", Header(standard).Remove("%maximum ring difference").Text()},
        {"no elements", Header(standard).Remove("matrix size[1]").Text()},
        {"no views", Header(standard).Remove("matrix size[2]").Text()},
        {"no planes", Header(standard).Remove("matrix size[3]").Text()},
        // Eight counted with one key given twice: the key that is missing
        // still refuses the header, even the start time, whose default of 0
        // would pass every other check.
        {"start twice",
         Header(standard).Remove("image relative start time (sec)").AddRaw("!image duration (sec):=300").Text()},
        {"data twice", Header(standard).Remove("!name of data file").Insert(2, "%axial compression", "11").Text()},
        {"last line", lastLineText},
    };
    // The data file is there: a header refused must not get as far as it.
    ASSERT_TRUE(listmodefixture::WriteFrameData("scatter.s", 109, {}, testsupport::MakeSparseFile));
    int index = 0;
    for (const Case& c : refused)
    {
        const std::string header = "refused" + std::to_string(index++) + ".s.hdr";
        testsupport::WriteFile(header, c.text);
        const std::string list = List("refused.txt", "1", {header});
        const Captured result = Capture([&] { return object.InitScatter(list, ""); });
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.err, "***** oListModeCreation::InitScatter() -> Failed to get all data in header file '" +
                                  header + "' !\n")
            << c.name;
        EXPECT_FALSE(object.m_ScatterLoaded) << c.name;
    }

    // Every key there, a value the later steps cannot take: the message
    // names the key, the value read and what is expected ("%H%" stands for
    // the header's path).
    struct Unsupported
    {
        std::string name;
        std::function<void(ScatterFrame&)> change;
        std::string error;
    };
    const Unsupported unsupported[] = {
        {"335 elements", [](ScatterFrame& f) { f.nbElements = 335; },
         "Matrix size [1] x [2] (335 x 336) of header file '%H%' is not supported (336 x 336 expected) !"},
        {"337 views", [](ScatterFrame& f) { f.nbViews = 337; },
         "Matrix size [1] x [2] (336 x 337) of header file '%H%' is not supported (336 x 336 expected) !"},
        {"108 planes", [](ScatterFrame& f) { f.nbPlanes = 108; },
         "Matrix size [3] (108 planes) of header file '%H%' is not supported (at least 109 planes expected) !"},
        {"span 9", [](ScatterFrame& f) { f.span = 9; },
         "Axial compression 9 of header file '%H%' is not supported (11 expected) !"},
        {"ring difference 37", [](ScatterFrame& f) { f.maxRingDiff = 37; },
         "Maximum ring difference 37 of header file '%H%' is not supported (38 expected) !"},
        {"duration 0", [](ScatterFrame& f) { f.duration = "0"; },
         "Image duration (0 s) of header file '%H%' is not supported (a finite time above 0 s expected) !"},
        {"negative duration", [](ScatterFrame& f) { f.duration = "-300"; },
         "Image duration (-300 s) of header file '%H%' is not supported (a finite time above 0 s expected) !"},
        {"duration no number", [](ScatterFrame& f) { f.duration = "abc"; },
         "Image duration (0 s) of header file '%H%' is not supported (a finite time above 0 s expected) !"},
    };
    for (const Unsupported& c : unsupported)
    {
        SCOPED_TRACE(c.name);
        const std::string header = "unsupported" + std::to_string(index++) + ".s.hdr";
        ScatterFrame frame;
        c.change(frame);
        ASSERT_TRUE(listmodefixture::ScatterHeader("scatter.s", frame).Write(header));
        const Captured result = Capture([&] { return object.InitScatter(List("unsupported.txt", "1", {header}), ""); });
        EXPECT_EQ(result.status, 1);
        std::string error = c.error;
        error.replace(error.find("%H%"), 3, header);
        EXPECT_EQ(result.err, "***** oListModeCreation::InitScatter() -> " + error + "\n");
        EXPECT_FALSE(object.m_ScatterLoaded);
    }

    // More planes than the ring sums need are accepted, but every frame must
    // have as many as the first.
    ScatterFrame morePlanes;
    morePlanes.nbPlanes = 110;
    const std::string wide = Scatter("wide", {{109, 2, 3, 7.0f}}, morePlanes);
    Captured result = Capture([&] { return object.InitScatter(List("wide.txt", "1", {wide}), ""); });
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(object.mp_Scatter[0][109][2][3], 7.0f);
    EXPECT_EQ(object.m_NbSinos, 559);

    testsupport::WriteFile("narrow.s.hdr", standard.Text());
    result = Capture([&] { return object.InitScatter(List("mixed.txt", "2", {"narrow.s.hdr", wide}), ""); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "***** oListModeCreation::InitScatter() -> Matrix size [3] (110 planes) of header file '" +
                              wide + "' differs from the first frame's (109 planes in header file 'narrow.s.hdr') !\n");

    // Once the eighth key is counted the header is no longer read: a line
    // after it that would refuse the header changes nothing.
    testsupport::WriteFile("later.s.hdr", Header(standard).AddRaw("matrix size[1]:=100").Text());
    result = Capture([&] { return object.InitScatter(List("later.txt", "1", {"later.s.hdr"}), ""); });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(object.m_NbElements, 336);
    EXPECT_TRUE(object.m_ScatterLoaded);
}

// The decoder divides by the frame's duration and compares the times of its
// markers with the frame's end; the records store event times as 32-bit
// milliseconds, up to 4294967.295 s. A time outside that is refused with the
// value the header gives, before the data are read.
TEST_F(ListModeCorrections, ScatterFrameTimesOutsideWhatTheRecordsHold)
{
    ASSERT_TRUE(listmodefixture::WriteFrameData("scatter.s", 109, {}, testsupport::MakeSparseFile));
    const std::string start = "Image relative start time (";
    const std::string finiteStart = " s) of header file '%H%' is not supported (a finite time of at least 0 s "
                                    "expected) !";
    const std::string positiveDuration = " s) of header file '%H%' is not supported (a finite time above 0 s "
                                         "expected) !";
    const std::string beyond = " s) of header file '%H%' end the frame beyond the event times the records can hold "
                               "(an end up to 4294967.295 s expected) !";
    struct Case
    {
        const char* start;
        const char* duration;
        std::string error; // empty: accepted
    };
    const Case cases[] = {
        {"1.4", "0.037", ""},
        {"0", "1e-30", ""},
        // The last whole second whose milliseconds the records hold.
        {"4294000", "967", ""},
        {"nan", "300", start + "nan" + finiteStart},
        {"inf", "300", start + "inf" + finiteStart},
        {"-inf", "300", start + "-inf" + finiteStart},
        {"-1e30", "300", start + "-1e+30" + finiteStart},
        {"-0.001", "300", start + "-0.001" + finiteStart},
        {"0", "nan", "Image duration (nan" + positiveDuration},
        {"0", "inf", "Image duration (inf" + positiveDuration},
        {"0", "-inf", "Image duration (-inf" + positiveDuration},
        // Above 0, but 0 once stored in single precision.
        {"0", "1e-50", "Image duration (1e-50" + positiveDuration},
        {"1e39", "300", start + "1e+39 s) and image duration (300" + beyond},
        {"0", "1e39", start + "0 s) and image duration (1e+39" + beyond},
        // Each finite in single precision, their sum is not.
        {"3e38", "3e38", start + "3e+38 s) and image duration (3e+38" + beyond},
        {"4294967", "1", start + "4.29497e+06 s) and image duration (1" + beyond},
        // 4294967.5 s is the next single-precision time after 4294967 s.
        {"0", "4294967.3", start + "0 s) and image duration (4.29497e+06" + beyond},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.start) + " + " + c.duration);
        const std::string header = "timing" + std::to_string(index++) + ".s.hdr";
        ScatterFrame frame;
        frame.startTime = c.start;
        frame.duration = c.duration;
        ASSERT_TRUE(listmodefixture::ScatterHeader("scatter.s", frame).Write(header));
        const Captured result = Capture([&] { return object.InitScatter(List("timing.txt", "1", {header}), ""); });
        if (c.error.empty())
        {
            EXPECT_EQ(result.status, 0) << result.err;
            // Read as double, stored as float.
            EXPECT_EQ(object.mp_FrameStartTime[0], static_cast<float>(std::stod(c.start)));
            EXPECT_EQ(object.mp_FrameDuration[0], static_cast<float>(std::stod(c.duration)));
            EXPECT_TRUE(object.m_ScatterLoaded);
            continue;
        }
        std::string error = c.error;
        error.replace(error.find("%H%"), 3, header);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "***** oListModeCreation::InitScatter() -> " + error + "\n");
        EXPECT_FALSE(object.m_ScatterLoaded);
    }
}

TEST_F(ListModeCorrections, ScatterFramesTimingAndPaths)
{
    // The list lies in one directory, its headers in another; every path is
    // taken from the working directory, never joined with the directory of
    // the list or of the header.
    std::filesystem::create_directories("lists");
    std::filesystem::create_directories("frames");
    ASSERT_TRUE(listmodefixture::WriteFrameData("frames/early.s", 109,
                                                {{0, 0, 0, 1.5f}, {6, 200, 17, 45.0f}, {108, 335, 335, 3.0f}},
                                                testsupport::MakeSparseFile));
    // Written with CR LF and blanks around ":=" and inside the name: neither
    // reaches the data-file name.
    ASSERT_TRUE(listmodefixture::ScatterHeader("frames/ear ly.s")
                    .Separator(" := ")
                    .LineEnd("\r\n")
                    .Write("frames/early.s.hdr"));
    // Eight bytes more than the header announces: read with a warning.
    ScatterFrame late;
    late.startTime = "300";
    late.duration = "120.5";
    FrameFiles files;
    ASSERT_TRUE(listmodefixture::WriteScatterFrame("", "frames/late", {{6, 200, 17, 241.0f}},
                                                   testsupport::MakeSparseFile, &files, late, 8));
    // Tokens, not lines; tokens after the last frame's header are not read.
    testsupport::WriteFile("lists/scatter.txt", "2  frames/early.s.hdr\tframes/late.s.hdr\n\nnot-read.s.hdr\n");

    object.m_Verbose = 2;
    const Captured result = Capture([&] { return object.InitScatter("lists/scatter.txt", ""); });
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "oListModeCreation::InitScatter() -> Initialize scatter sinograms from file 'lists/scatter.txt'\n"
              "  --> Using 2 frames\n"
              "  --> Reading file 'frames/early.s' ...\n"
              "  --> Reading file 'frames/late.s' ...\n"
              "  --> Sinogram dimensions [336;336;559]\n"
              "  --> Frame timing\n"
              "      Frame 1 [0;300] seconds\n"
              "      Frame 2 [300;420.5] seconds\n");
    EXPECT_EQ(result.err, "!!!!! oListModeCreation::InitScatter() -> File 'frames/late.s' holds 8 bytes after the " +
                              std::to_string(kScatterValues) + " values of its header: they are not read !\n");

    EXPECT_TRUE(object.m_ScatterLoaded);
    EXPECT_EQ(object.m_NbFrames, 2);
    EXPECT_EQ(object.m_Span, 11);
    EXPECT_EQ(object.m_MaxRingDiff, 38);
    EXPECT_EQ(object.m_NbElements, 336);
    EXPECT_EQ(object.m_NbViews, 336);
    EXPECT_EQ(object.m_NbSinos, 559);
    EXPECT_EQ(object.m_NbBinsPerSino, 112896);
    EXPECT_EQ(object.mp_FrameStartTime[0], 0.0f);
    EXPECT_EQ(object.mp_FrameDuration[0], 300.0f);
    EXPECT_EQ(object.mp_FrameStartTime[1], 300.0f);
    EXPECT_EQ(object.mp_FrameDuration[1], 120.5f);
    // Element fastest, then view, then plane.
    EXPECT_EQ(object.mp_Scatter[0][0][0][0], 1.5f);
    EXPECT_EQ(object.mp_Scatter[0][6][200][17], 45.0f);
    EXPECT_EQ(object.mp_Scatter[0][6][200][18], 0.0f);
    EXPECT_EQ(object.mp_Scatter[0][6][201][17], 0.0f);
    EXPECT_EQ(object.mp_Scatter[0][7][200][17], 0.0f);
    EXPECT_EQ(object.mp_Scatter[0][108][335][335], 3.0f);
    EXPECT_EQ(object.mp_Scatter[1][6][200][17], 241.0f);
    EXPECT_EQ(object.mp_Scatter[1][0][0][0], 0.0f);
}

TEST_F(ListModeCorrections, RandomAndNormalizationNeedTheScatterFirst)
{
    object.m_Verbose = 1;
    // The list is not even opened: it does not exist, and the message is
    // still the scatter one.
    Captured result = Capture([&] { return object.InitRandom("absent.txt"); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "oListModeCreation::InitRandom() -> Initialize random sinograms from file 'absent.txt'\n");
    EXPECT_EQ(result.err,
              "***** oListModeCreation::InitRandom() -> Cannot perform correction if scatter one is not active !\n");
    result = Capture([&] { return object.InitNormalization("absent.txt", 1.0f); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "oListModeCreation::InitNormalization() -> Initialize normalization sinogram from file 'absent.txt'\n");
    EXPECT_EQ(result.err, "***** oListModeCreation::InitNormalization() -> Cannot perform correction if scatter one "
                          "is not active !\n");
    EXPECT_FALSE(object.m_RandomsLoaded || object.m_NormalizationLoaded);

    // Nothing loaded: every correction is neutral, and silent even at the
    // per-bin trace level.
    object.m_Verbose = 5;
    result = Capture([&] {
        EXPECT_EQ(object.ComputeScatterRate(17, 200, 6), 0.0f);
        EXPECT_EQ(object.ComputeRandomRate(17, 200, 6), 0.0f);
        EXPECT_EQ(object.ComputeNormalizationFactor(17, 200, 6), 1.0f);
        EXPECT_EQ(object.ComputeCountLor(17, 200, 6), 1.0f);
        object.m_TotalScatter = 5.0f;
        object.m_TotalRandoms = 5.0f;
        EXPECT_EQ(object.ComputeTotalRandom(), 0);
        return object.ComputeTotalScatter();
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(object.m_TotalScatter, 0.0f);
    EXPECT_EQ(object.m_TotalRandoms, 0.0f);

    // The scatter is read by ring sums through the table, which must exist.
    oListModeCreation withoutTable("biograph", 1, 1, 0);
    result = Capture([&] { return withoutTable.InitScatter(List("scatter.txt", "1", {Scatter("scatter", {})}), ""); });
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err, "");
    EXPECT_FALSE(withoutTable.m_ScatterLoaded);
}

TEST_F(ListModeCorrections, RandomAndNormalizationListFailures)
{
    ASSERT_NO_FATAL_FAILURE(LoadTwoScatterFrames({}, {}));
    ASSERT_TRUE(e7fixture::Header().Add("!INTERFILE", "").Add("number format", "float").Write("nodata.s.hdr"));
    testsupport::WriteFile("lastline.s.hdr", "!INTERFILE:=\n!name of data file:=frame.s");
    ASSERT_TRUE(listmodefixture::CorrectionHeader("absent.s").Write("absentdata.s.hdr"));
    ASSERT_TRUE(listmodefixture::CorrectionHeader("short.s").Write("short.s.hdr"));
    testsupport::WriteFile("short.s", std::string(100, '\0'));
    testsupport::WriteFile("empty.txt", "");
    const std::string shortData = "Failed to read all data (" + std::to_string(kSinogramValues) +
                                  ") in file 'short.s' (25 read) !";

    enum class Kind
    {
        Randoms,
        Normalization
    };
    struct Case
    {
        Kind kind;
        std::string list;
        std::string content; // no list file written when empty
        std::string error;
    };
    const Case cases[] = {
        {Kind::Randoms, "absent.txt", "", "Input file 'absent.txt' is missing or corrupted !"},
        {Kind::Randoms, "one.txt", "1\nframe.s.hdr\n",
         "The number of frames for random correction (1) must be the same as the one for scatter correction (2) !"},
        {Kind::Randoms, "word.txt", "two\nframe.s.hdr\n",
         "The number of frames for random correction (0) must be the same as the one for scatter correction (2) !"},
        {Kind::Randoms, "empty.txt", "",
         "The number of frames for random correction (-1) must be the same as the one for scatter correction (2) !"},
        {Kind::Randoms, "nopath.txt", "2\n", "Input random sinogram header '' is missing or corrupted !"},
        {Kind::Randoms, "header.txt", "2\nabsent.s.hdr\n",
         "Input random sinogram header 'absent.s.hdr' is missing or corrupted !"},
        {Kind::Randoms, "nodata.txt", "2\nnodata.s.hdr\n", "Failed to get all data in header file 'nodata.s.hdr' !"},
        {Kind::Randoms, "lastline.txt", "2\nlastline.s.hdr\n",
         "Failed to get all data in header file 'lastline.s.hdr' !"},
        {Kind::Randoms, "absentdata.txt", "2\nabsentdata.s.hdr\n",
         "Input random sinogram 'absent.s' is missing or corrupted !"},
        {Kind::Randoms, "short.txt", "2\nshort.s.hdr\n", shortData},
        {Kind::Normalization, "absent.txt", "", "Input file 'absent.txt' is missing or corrupted !"},
        {Kind::Normalization, "three.txt", "3\nframe.s.hdr\n",
         "The number of frames for normalization (3) must be one or the same as the one for scatter correction (2) !"},
        {Kind::Normalization, "word.txt", "two\nframe.s.hdr\n",
         "The number of frames for normalization (0) must be one or the same as the one for scatter correction (2) !"},
        {Kind::Normalization, "empty.txt", "",
         "The number of frames for normalization (-1) must be one or the same as the one for scatter correction (2) "
         "!"},
        {Kind::Normalization, "nopath.txt", "1\n", "Input normlization sinogram header '' is missing or corrupted !"},
        {Kind::Normalization, "header.txt", "2\nabsent.s.hdr\n",
         "Input normlization sinogram header 'absent.s.hdr' is missing or corrupted !"},
        {Kind::Normalization, "nodata.txt", "1\nnodata.s.hdr\n",
         "Failed to get all data in header file 'nodata.s.hdr' !"},
        {Kind::Normalization, "lastline.txt", "1\nlastline.s.hdr\n",
         "Failed to get all data in header file 'lastline.s.hdr' !"},
        {Kind::Normalization, "absentdata.txt", "1\nabsentdata.s.hdr\n",
         "Input normalization sinogram 'absent.s' is missing or corrupted !"},
        {Kind::Normalization, "short.txt", "2\nshort.s.hdr\n", shortData},
    };
    for (const Case& c : cases)
    {
        if (!c.content.empty()) testsupport::WriteFile(c.list, c.content);
        const bool randoms = c.kind == Kind::Randoms;
        const Captured result = Capture([&] {
            return randoms ? object.InitRandom(c.list) : object.InitNormalization(c.list, 1.0f);
        });
        const std::string origin =
            randoms ? "***** oListModeCreation::InitRandom() -> " : "***** oListModeCreation::InitNormalization() -> ";
        EXPECT_EQ(result.status, 1) << c.list;
        EXPECT_EQ(result.err, origin + c.error + "\n") << c.list;
        EXPECT_EQ(result.out, "") << c.list;
        EXPECT_FALSE(object.m_RandomsLoaded || object.m_NormalizationLoaded) << c.list;
    }
}

// Two frames of every correction but the normalization, which has one for
// both frames. The few non-zero bins (element, view, sinogram or plane):
//   scatter, frame 1 (300 s):   plane 0 (0, 0) 1.5, plane 6 (17, 200) 45,
//                               plane 7 (17, 200) 600, plane 108 (335, 335) 3
//   scatter, frame 2 (120.5 s): plane 6 (17, 200) 241
//   randoms, frame 1:           sinogram 200 (5, 3) 75, sinogram 558 (335, 335) 3
//   randoms, frame 2:           sinogram 200 (5, 3) 241
//   normalization:              sinogram 0 (0, 0) 0.5, sinogram 6 (17, 200) 4,
//                               sinogram 206 (17, 200) 2, sinogram 108 (335, 335) 0.25
// Every other factor is 0, so that only these bins enter the total scatter.
TEST_F(ListModeCorrections, RatesAndTotalsOverSeveralFramesWithOneNormalization)
{
    ASSERT_NO_FATAL_FAILURE(LoadTwoScatterFrames(
        {{0, 0, 0, 1.5f}, {6, 200, 17, 45.0f}, {7, 200, 17, 600.0f}, {108, 335, 335, 3.0f}}, {{6, 200, 17, 241.0f}}));
    const std::string firstRandoms = Correction("randoms1", {{200, 3, 5, 75.0f}, {558, 335, 335, 3.0f}});
    // The first line naming a data file ends the header: a second one is
    // never read.
    testsupport::WriteFile(firstRandoms, testsupport::ReadFile(firstRandoms) + "!name of data file:=absent.s\n");
    const std::string randoms =
        List("randoms.txt", "2", {firstRandoms, Correction("randoms2", {{200, 3, 5, 241.0f}}, 8)});
    object.m_Verbose = 2;
    Captured result = Capture([&] { return object.InitRandom(randoms); });
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "oListModeCreation::InitRandom() -> Initialize random sinograms from file 'randoms.txt'\n"
                          "  --> Using 2 frames\n"
                          "  --> Reading file 'randoms1.s' ...\n"
                          "  --> Reading file 'randoms2.s' ...\n");
    EXPECT_EQ(result.err, "!!!!! oListModeCreation::InitRandom() -> File 'randoms2.s' holds 8 bytes after the " +
                              std::to_string(kSinogramValues) + " values of its header: they are not read !\n");
    EXPECT_TRUE(object.m_RandomsLoaded);

    const std::string normalization =
        List("normalization.txt", "1",
             {Correction("normalization",
                         {{0, 0, 0, 0.5f}, {6, 200, 17, 4.0f}, {206, 200, 17, 2.0f}, {108, 335, 335, 0.25f}})});
    object.m_Verbose = 1;
    result = Capture([&] { return object.InitNormalization(normalization, 1.0f); });
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "oListModeCreation::InitNormalization() -> Initialize normalization sinogram from file "
                          "'normalization.txt'\n"
                          "  --> ECF: 2.03642 (take radial bin size and LOR-DOI factor into account)\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(object.m_NormalizationLoaded);
    EXPECT_EQ(object.m_NbNormalizationFrames, 1);
    // 2.005 mm radial bins x 1.01567
    EXPECT_NEAR(object.m_ECF, 2.036418, 1e-6);
    object.m_Verbose = 0;

    struct Case
    {
        int frame;
        double doseFraction;
        int element, view, sinogram;
        float scatterRate, randomRate, factor;
    };
    const Case cases[] = {
        // 45 / 300 from plane 6, whichever of its sinograms asks, even one
        // whose factor is 0.
        {0, 1.0, 17, 200, 6, 0.15f, 0.0f, 4.0f},
        {0, 1.0, 17, 200, 109, 0.15f, 0.0f, 0.0f},
        {0, 1.0, 17, 200, 206, 0.15f, 0.0f, 2.0f},
        // The neighbours of that bin hold nothing.
        {0, 1.0, 18, 200, 6, 0.0f, 0.0f, 0.0f},
        {0, 1.0, 17, 201, 6, 0.0f, 0.0f, 0.0f},
        // Sinograms 7 and 110 read plane 7: 600 / 300.
        {0, 1.0, 17, 200, 7, 2.0f, 0.0f, 0.0f},
        {0, 1.0, 17, 200, 110, 2.0f, 0.0f, 0.0f},
        {0, 1.0, 0, 0, 0, 0.005f, 0.0f, 0.5f},
        {0, 1.0, 335, 335, 108, 0.01f, 0.0f, 0.25f},
        // Randoms from the bin's own sinogram: 75 / 300 and 3 / 300.
        {0, 1.0, 5, 3, 200, 0.0f, 0.25f, 0.0f},
        {0, 1.0, 335, 335, 558, 0.0f, 0.01f, 0.0f},
        // The second frame: 241 / 120.5, its factors still those of the one
        // normalization frame.
        {1, 1.0, 17, 200, 6, 2.0f, 0.0f, 4.0f},
        {1, 1.0, 17, 200, 206, 2.0f, 0.0f, 2.0f},
        {1, 1.0, 0, 0, 0, 0.0f, 0.0f, 0.5f},
        {1, 1.0, 5, 3, 200, 0.0f, 2.0f, 0.0f},
        {1, 1.0, 335, 335, 558, 0.0f, 0.0f, 0.0f},
        // Half the dose, half the rates; the factors are no rates.
        {0, 0.5, 17, 200, 6, 0.075f, 0.0f, 4.0f},
        {0, 0.5, 5, 3, 200, 0.0f, 0.125f, 0.0f},
        {1, 0.5, 17, 200, 206, 1.0f, 0.0f, 2.0f},
        {1, 0.5, 5, 3, 200, 0.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        object.m_CurrentFrame = c.frame;
        object.m_DoseFraction = c.doseFraction;
        const std::string bin = "frame " + std::to_string(c.frame) + " dose " + std::to_string(c.doseFraction) +
                                " [" + std::to_string(c.element) + ";" + std::to_string(c.view) + ";" +
                                std::to_string(c.sinogram) + "]";
        EXPECT_EQ(object.ComputeScatterRate(c.element, c.view, c.sinogram), c.scatterRate) << bin;
        EXPECT_EQ(object.ComputeRandomRate(c.element, c.view, c.sinogram), c.randomRate) << bin;
        EXPECT_EQ(object.ComputeNormalizationFactor(c.element, c.view, c.sinogram), c.factor) << bin;
        // No operation fills a count sinogram.
        EXPECT_EQ(object.ComputeCountLor(c.element, c.view, c.sinogram), 1.0f) << bin;
    }

    object.m_Verbose = 5;
    result = Capture([&] {
        object.ComputeScatterRate(17, 200, 6);
        object.ComputeRandomRate(17, 200, 6);
        object.ComputeNormalizationFactor(17, 200, 6);
        return 0;
    });
    EXPECT_EQ(result.out, "oListModeCreation::ComputeScatterRate() -> Compute rate for bin [17;200;6]\n"
                          "oListModeCreation::ComputeRandomRate() -> Compute rate for bin [17;200;6]\n"
                          "oListModeCreation::ComputeNormalizationFactor() -> Compute factor for bin [17;200;6]\n");

    // Total scatter, frame 1: 1.5 / 0.5 + 45 / 4 + 45 / 2 + 3 / 0.25 = 48.75
    // (sinogram 109's factor is 0, and so are those of the sinograms reading
    // plane 7); frame 2: 241 / 4 + 241 / 2 = 180.75. Total randoms: 75 + 3 +
    // 241. The frame the word loop stopped in does not matter.
    object.m_Verbose = 2;
    object.m_CurrentFrame = 1;
    object.m_DoseFraction = 1.0;
    result = Capture([&] { return object.ComputeTotalScatter() + object.ComputeTotalRandom(); });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "oListModeCreation::ComputeTotalScatter() -> Compute the total scatter quantity over all frames ...\n"
              "oListModeCreation::ComputeTotalRandom() -> Compute the total random quantity over all frames ...\n");
    EXPECT_EQ(object.m_TotalScatter, 229.5f);
    EXPECT_EQ(object.m_TotalRandoms, 319.0f);

    // Sums kept in double: 2^24 + 1 + 1 would stay at 2^24 in float. The
    // bins above are cleared first (a factor of 0 leaves a scatter bin out).
    // At half the dose both totals are (2^24 + 2) / 2 = 8388609, where a
    // float sum would give 8388608.
    object.m_Verbose = 0;
    float*** factors = object.mp_Normalization[0];
    factors[0][0][0] = factors[6][200][17] = factors[206][200][17] = factors[108][335][335] = 0.0f;
    factors[1][0][0] = factors[2][0][0] = factors[3][0][0] = 1.0f;
    object.mp_Scatter[0][1][0][0] = 16777216.0f;
    object.mp_Scatter[0][2][0][0] = 1.0f;
    object.mp_Scatter[1][3][0][0] = 1.0f;
    object.mp_Randoms[0][200][3][5] = object.mp_Randoms[0][558][335][335] = object.mp_Randoms[1][200][3][5] = 0.0f;
    object.mp_Randoms[0][0][0][0] = 16777216.0f;
    object.mp_Randoms[0][1][0][0] = 1.0f;
    object.mp_Randoms[1][558][335][335] = 1.0f;
    object.m_DoseFraction = 0.5;
    object.ComputeTotalScatter();
    object.ComputeTotalRandom();
    EXPECT_EQ(object.m_TotalScatter, 8388609.0f);
    EXPECT_EQ(object.m_TotalRandoms, 8388609.0f);

    // Lists read again that cannot be read leave nothing loaded: no rate,
    // total or normalization file may read the earlier sinograms as theirs.
    result = Capture([&] { return object.InitRandom("absent.txt") + object.InitNormalization("absent.txt", 1.0f); });
    EXPECT_EQ(result.status, 2);
    EXPECT_FALSE(object.m_RandomsLoaded);
    EXPECT_FALSE(object.m_NormalizationLoaded);
    result = Capture([&] { return object.BuildZelkorNormalizationFile(); });
    EXPECT_EQ(result.status, 1);
}

TEST_F(ListModeCorrections, SeveralNormalizationFramesEachServeTheirOwnFrame)
{
    ASSERT_NO_FATAL_FAILURE(LoadTwoScatterFrames({{6, 200, 17, 45.0f}}, {{6, 200, 17, 241.0f}}));
    const std::string list = List("normalization.txt", "2",
                                  {Correction("normalization1", {{6, 200, 17, 4.0f}}),
                                   Correction("normalization2", {{6, 200, 17, 0.5f}}, 4)});
    object.m_Verbose = 2;
    const Captured result = Capture([&] { return object.InitNormalization(list, 2.0f); });
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "oListModeCreation::InitNormalization() -> Initialize normalization sinogram from file "
                          "'normalization.txt'\n"
                          "  --> Using 2 frames\n"
                          "  --> Reading file 'normalization1.s' ...\n"
                          "  --> Reading file 'normalization2.s' ...\n"
                          "  --> ECF: 4.07284 (take radial bin size and LOR-DOI factor into account)\n");
    EXPECT_EQ(result.err, "!!!!! oListModeCreation::InitNormalization() -> File 'normalization2.s' holds 4 bytes "
                          "after the " +
                              std::to_string(kSinogramValues) + " values of its header: they are not read !\n");
    EXPECT_EQ(object.m_NbNormalizationFrames, 2);
    EXPECT_NEAR(object.m_ECF, 4.072837, 1e-6);
    object.m_Verbose = 0;

    object.m_CurrentFrame = 0;
    EXPECT_EQ(object.ComputeNormalizationFactor(17, 200, 6), 4.0f);
    EXPECT_EQ(object.ComputeScatterRate(17, 200, 6), 0.15f);
    object.m_CurrentFrame = 1;
    EXPECT_EQ(object.ComputeNormalizationFactor(17, 200, 6), 0.5f);
    EXPECT_EQ(object.ComputeScatterRate(17, 200, 6), 2.0f);
    // No randoms: no rate, no total.
    EXPECT_EQ(object.ComputeRandomRate(17, 200, 6), 0.0f);

    // 45 / 4 + 241 / 0.5, the word loop having stopped in the second frame;
    // sinograms 109 and 206 also read plane 6, with factors of 0.
    object.ComputeTotalScatter();
    object.ComputeTotalRandom();
    EXPECT_EQ(object.m_TotalScatter, 493.25f);
    EXPECT_EQ(object.m_TotalRandoms, 0.0f);
}

TEST_F(ListModeCorrections, ScatterWithoutNormalization)
{
    const std::string list = List("scatter.txt", "1", {Scatter("scatter", {{0, 0, 0, 1.5f}, {6, 200, 17, 45.0f}})});
    ASSERT_EQ(Capture([&] { return object.InitScatter(list, ""); }).status, 0);
    EXPECT_EQ(object.ComputeScatterRate(17, 200, 6), 0.0f);
    EXPECT_EQ(object.ComputeNormalizationFactor(17, 200, 6), 1.0f);
    EXPECT_EQ(object.ComputeCountLor(17, 200, 6), 1.0f);
    // A count sinogram, once something provides one, gives its own counts.
    object.mp_CountLor = oE7Sinogram::AllocateSinogram<int16_t>(7, 201, 18);
    ASSERT_NE(object.mp_CountLor, nullptr);
    object.mp_CountLor[6][200][17] = -3;
    EXPECT_EQ(object.ComputeCountLor(17, 200, 6), -3.0f);
    oE7Sinogram::FreeSinogram(object.mp_CountLor);
    object.mp_CountLor = nullptr;
    // Every bin divides by 1: plane 6 counts for sinograms 6, 109 and 206,
    // plane 0 for sinogram 0 alone.
    object.ComputeTotalScatter();
    EXPECT_EQ(object.m_TotalScatter, 136.5f);
}
} // namespace
