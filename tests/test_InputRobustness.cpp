/*
 * Feeds unusable headers, data files, mu-map voxels and frame times to the two converter classes
 * and compares the status and the whole error text with what is expected. Each case writes its
 * inputs into a temporary folder, builds a converter at verbosity 0 and calls one of its Init
 * methods inside Capture, which hands back the status and the printed text. Because the error text
 * is compared as a whole, a second message or a changed word fails a case. The frame time test
 * also holds accepted cases, which pin the limits from the inside.
 */
#include "oListModeCreation.h"
#include "oSinoModeCreation.h"

#include "E7Fixture.h"
#include "MuMapFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace
{
using testsupport::Capture;
using testsupport::Captured;
using testsupport::TempDir;

// Small frames address the first bins of the full set.
e7fixture::Matrix SmallMatrix()
{
    // The frame holds 4 x 3 x 2 = 24 bins, the number of int16 values the frame time test writes;
    // a change of one size has to be carried over to that count.
    e7fixture::Matrix matrix;
    matrix.nbElements = 4;
    matrix.nbViews = 3;
    matrix.nbSinos = 2;
    return matrix;
}

// A header or data file that is no regular file is named and refused before
// it is opened: a FIFO would hang the run, a device would be read for ever
// or give zeros.
TEST(InputRobustness, InputsThatAreNotRegularFilesAreRefused)
{
    TempDir dir;
    const std::string directory = dir.File("folder");
    std::filesystem::create_directory(directory);
    std::vector<std::string> others = {directory};
#ifndef _WIN32
    const std::string fifo = dir.File("fifo");
    // Nothing writes into this FIFO, so a converter that opened it for reading would block, and
    // the test would hang instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    others.push_back(fifo);
    if (std::filesystem::exists("/dev/zero")) others.push_back("/dev/zero");
#endif
    for (const std::string& other : others)
    {
        SCOPED_TRACE(other);
        {
            // Each block builds its own object, so no state left by one refusal can decide the
            // next result.
            oSinoModeCreation object("biograph", 1, true, 1, 0);
            const Captured result = Capture([&] { return object.InitNetTrue(other); });
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "***** oSinoModeCreation::InitNetTrue() -> Input net true sinogram header '" + other +
                                      "' is not a regular file !\n");
        }
        {
            // The data file named by a valid header.
            const std::string header = dir.File("counts.s.hdr");
            // The refused path goes into the header as the data file's name and is expected back
            // unchanged in the message. The header itself is a regular file, so the check on the
            // header passes and the one on the data file is reached.
            ASSERT_TRUE(e7fixture::CountsHeader(other, SmallMatrix()).Write(header));
            oSinoModeCreation object("biograph", 1, true, 1, 0);
            const Captured result = Capture([&] { return object.InitNetTrue(header); });
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "***** oSinoModeCreation::InitNetTrue() -> Input net true sinogram '" + other +
                                      "' is not a regular file !\n");
        }
        {
            // The attenuation sinogram of "-A".
            oSinoModeCreation object("biograph", 1, true, 1, 0);
            // No sinogram is read before this call, so the sizes are set by hand, to the same 4 x
            // 3 x 2 bins as SmallMatrix.
            object.m_NbSinos = 2;
            object.m_NbViews = 3;
            object.m_NbElements = 4;
            object.m_AttenuationMode = 1;
            const Captured result = Capture([&] { return object.InitAttenuation(other); });
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "***** oSinoModeCreation::InitAttenuation() -> Input sinogram data ACF file '" +
                                      other + "' is not a regular file !\n");
            EXPECT_FALSE(object.m_AttenuationLoaded);
        }
        {
            // A mu-map's data file, in both converters.
            mumapfixture::MuMap map(2, 2, 2, 4.0, 4.0, 4.0, 0.01f);
            const std::string header = dir.File("mu.v.hdr");
            ASSERT_TRUE(mumapfixture::MuMapHeader(mumapfixture::Form::Interfile, other, map).Write(header));
            oSinoModeCreation histogram("biograph", 1, true, 1, 0);
            // Mode 0 makes InitAttenuation take a mu-map header, where mode 1 above took the
            // attenuation sinogram itself.
            histogram.m_AttenuationMode = 0;
            Captured result = Capture([&] { return histogram.InitAttenuation(header); });
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "***** oSinoModeCreation::InitAttenuation() -> Input data file '" + other +
                                      "' is not a regular file !\n");
            oListModeCreation listMode("biograph", 1, 1, 0);
            result = Capture([&] { return listMode.InitAttenuation(header, true); });
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "***** oListModeCreation::InitAttenuation() -> Input data file '" + other +
                                      "' is not a regular file !\n");
        }
        {
            // A sinogram list of the list-mode converter.
            oListModeCreation listMode("biograph", 1, 1, 0);
            // The table is built first and its own status asserted, so that the failure below can
            // only come from InitScatter.
            ASSERT_EQ(Capture([&] { return listMode.InitConversionTable(); }).status, 0);
            const Captured result = Capture([&] { return listMode.InitScatter(other, ""); });
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "***** oListModeCreation::InitScatter() -> Input file '" + other +
                                      "' is not a regular file !\n");
        }
    }
    // An absent path keeps its own message.
    oSinoModeCreation object("biograph", 1, true, 1, 0);
    const Captured result = Capture([&] { return object.InitNetTrue(dir.File("absent.hdr")); });
    EXPECT_EQ(result.err, "***** oSinoModeCreation::InitNetTrue() -> Input net true sinogram header '" +
                              dir.File("absent.hdr") + "' is missing or corrupted !\n");
}

// A voxel that is not finite would give every line through it a factor that
// is no number, in a run that ends with status 0.
TEST(InputRobustness, MuMapsWithAVoxelThatIsNotFiniteAreRefused)
{
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    const char* printed[] = {"nan", "inf", "-inf"};
    for (int index = 0; index < 3; index++)
    {
        TempDir dir;
        mumapfixture::MuMap map(3, 2, 2, 4.0, 4.0, 4.0, 0.01f);
        // Voxel x 2, y 1, z 1, the last one, and a second bad one after it
        // would not be named.
        map.At(2, 1, 1) = values[index];
        // Indices count from 0 in the message: in this map of 3 x 2 x 2, voxel [2;1;1] sits at 2 +
        // 3 x 1 + 6 x 1 = 11, the last of 12. A check that stopped one voxel early would miss it.
        const std::string header = mumapfixture::WriteMuMap(dir.Path(), "mu", map, mumapfixture::Form::Interfile);
        ASSERT_FALSE(header.empty());
        const std::string expected = std::string(" -> Voxel [2;1;1] of u-map '") + dir.File("mu.v") +
                                     "' is not a finite value (" + printed[index] + ") !\n";
        oSinoModeCreation histogram("biograph", 1, true, 1, 0);
        histogram.m_AttenuationMode = 0;
        Captured result = Capture([&] { return histogram.InitAttenuation(header); });
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "***** oSinoModeCreation::InitAttenuation()" + expected);
        // A bad voxel can only be found once the data are read, so the flag and the pointer show
        // that the refusal also gives up the map already in memory.
        EXPECT_FALSE(histogram.m_AttenuationLoaded);
        EXPECT_EQ(histogram.mp_MuMap, nullptr);
        oListModeCreation listMode("biograph", 1, 1, 0);
        result = Capture([&] { return listMode.InitAttenuation(header, true); });
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "***** oListModeCreation::InitAttenuation()" + expected);
        EXPECT_FALSE(listMode.m_AttenuationLoaded);
    }
}

// The records carry the frame's start and end in 32-bit milliseconds.
TEST(InputRobustness, FrameTimesThatTheRecordsCannotHoldAreRefused)
{
    struct Case
    {
        const char* start;
        const char* duration;
        bool accepted;
    };
    // 4294967 s are 4294967000 ms, below the 32-bit limit of 4294967295; one second more gives
    // 4294968000 and no longer fits. The end is start plus duration, so 4294000 + 967 passes and
    // 4294000 + 968 does not. With -5 and 300 the end, 295 s, would fit, yet the negative start
    // alone has the frame refused.
    const Case cases[] = {
        {"0", "300", true},
        // The last second whose milliseconds fit, start and end.
        {"4294967", "0", true},
        {"4294000", "967", true},
        {"-5", "300", false},
        {"4294968", "0", false},
        {"4294000", "968", false},
        // 2^32 + 4 s would be taken as 4 s.
        {"0", "4294967300", false},
    };
    // Prompts and net trues come in through separate methods, and both must keep the same limits.
    for (bool prompts : {false, true})
        for (const Case& entry : cases)
        {
            SCOPED_TRACE(std::string(prompts ? "prompts " : "net trues ") + entry.start + " + " + entry.duration);
            TempDir dir;
            e7fixture::Frame frame;
            frame.startTime = entry.start;
            frame.duration = entry.duration;
            const std::string header = dir.File("counts.s.hdr");
            ASSERT_TRUE(e7fixture::CountsHeader("counts.s", SmallMatrix(), frame).Write(header));
            ASSERT_TRUE(e7fixture::WriteInt16Data(dir.File("counts.s"), std::vector<int16_t>(24, 1)));
            oSinoModeCreation object("biograph", 1, true, 1, 0);
            const Captured result =
                Capture([&] { return prompts ? object.InitPrompt(header) : object.InitNetTrue(header); });
            const std::string origin = prompts ? "InitPrompt" : "InitNetTrue";
            if (entry.accepted)
            {
                EXPECT_EQ(result.status, 0) << result.err;
                EXPECT_EQ(object.m_StartTime, static_cast<uint32_t>(std::stoll(entry.start)));
                // stoll gives 64-bit values, so the sum and the product by 1000 stay exact before
                // the cast; 4294967 x 1000 would overflow a 32-bit int.
                EXPECT_EQ(object.m_StopTimeMs,
                          static_cast<uint32_t>((std::stoll(entry.start) + std::stoll(entry.duration)) * 1000));
                continue;
            }
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "***** oSinoModeCreation::" + origin + "() -> Frame start time (" + entry.start +
                                      " s) and duration (" + entry.duration + " s) of header file '" + header +
                                      "' do not fit the frame times of the records (0 to 4294967 s, start and end) !\n");
        }
}
} // namespace
