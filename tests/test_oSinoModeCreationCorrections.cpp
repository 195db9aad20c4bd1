#include "oE7Sinogram.h"
#include "oSinoModeCreation.h"

#include "oScanner.h"
#include "oTableBiograph.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace
{
// Where the planes of the scatter sinogram come from: segment 0 holds one
// sinogram per ring sum, so sinograms 0 to 108 read planes 0 to 108; the two
// segments of ring differences 6 to 16 start at sinograms 109 and 206 with
// the pairs (6, 0) and (0, 6). Sinograms 6, 109 and 206 thus share plane 6,
// sinogram 110 reads plane 7, and planes 0 to 5 and 108 belong to one
// sinogram each.
//
// An object with counts of 2 elements x 2 views over the 559 sinograms, and
// the conversion table. The corrections start neutral (no scatter, no
// randoms, factors of 1); each case sets the few bins it needs, so that its
// results can be worked out by hand.
class SinoModeCreationCorrections : public testing::Test
{
  protected:
    void SetUp() override
    {
        object.m_NbElements = 2;
        object.m_NbViews = 2;
        object.m_NbSinos = 559;
        object.m_NbBinsPerSino = 4;
        object.m_Duration = 300;
        object.m_TotalPrompts = 100000;
        object.m_TotalDelays = 4000;
        object.m_CountsLoaded = true;
        ASSERT_EQ(object.InitConversionTable(), 0);
    }
    void TearDown() override { object.m_Verbose = 0; }

    template <typename T>
    static void Fill(T*** sinogram, int nbPlanes, T value)
    {
        for (int plane = 0; plane < nbPlanes; plane++)
            for (int view = 0; view < 2; view++)
                for (int element = 0; element < 2; element++) sinogram[plane][view][element] = value;
    }
    void LoadScatter()
    {
        object.mp_Scatter = oE7Sinogram::AllocateSinogram<float>(109, 2, 2);
        Fill(object.mp_Scatter, 109, 0.0f);
        object.m_ScatterLoaded = true;
    }
    void LoadRandoms()
    {
        object.mp_Randoms = oE7Sinogram::AllocateSinogram<float>(559, 2, 2);
        Fill(object.mp_Randoms, 559, 0.0f);
        object.m_RandomsLoaded = true;
    }
    void LoadNormalization()
    {
        object.mp_Normalization = oE7Sinogram::AllocateSinogram<float>(559, 2, 2);
        Fill(object.mp_Normalization, 559, 1.0f);
        object.m_NormalizationLoaded = true;
    }

    oSinoModeCreation object{"biograph", 1, true, 5, 0};
};

TEST_F(SinoModeCreationCorrections, AbsentCorrectionsGiveNeutralValuesSilently)
{
    object.m_Verbose = 5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(object.ComputeScatterRate(1, 1, 100), 0.0f);
    EXPECT_EQ(object.ComputeRandomRate(1, 1, 100), 0.0f);
    EXPECT_EQ(object.ComputeNormalizationFactor(1, 1, 100), 1.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(SinoModeCreationCorrections, PerBinRatesOverTheFrame)
{
    LoadScatter();
    LoadRandoms();
    LoadNormalization();
    object.mp_Scatter[6][1][0] = 1.5f;
    object.mp_Scatter[6][1][1] = 45.0f;
    object.mp_Scatter[7][1][0] = 600.0f;
    object.mp_Randoms[200][1][0] = 75.0f;
    object.mp_Randoms[558][1][1] = 3.0f;
    // The writer divides the scatter rate by the factor, the rate itself not.
    object.mp_Normalization[109][1][0] = 4.0f;
    object.mp_Normalization[206][1][1] = -2.0f;
    struct Case
    {
        int element, view, sinogram;
        float scatterRate, randomRate, factor;
    };
    const Case cases[] = {
        // 1.5 / 300 from plane 6, whichever of its three sinograms asks.
        {0, 1, 6, 0.005f, 0.0f, 1.0f},
        {0, 1, 109, 0.005f, 0.0f, 4.0f},
        {0, 1, 206, 0.005f, 0.0f, 1.0f},
        // The next element of the same plane row: 45 / 300.
        {1, 1, 206, 0.15f, 0.0f, -2.0f},
        // The sinogram after 109 begins at ring sum 7: 600 / 300.
        {0, 1, 110, 2.0f, 0.0f, 1.0f},
        // The other view of plane 6 holds nothing.
        {0, 0, 109, 0.0f, 0.0f, 1.0f},
        // Randoms come from the bin's own sinogram: 75 / 300 and 3 / 300.
        {0, 1, 200, 0.0f, 0.25f, 1.0f},
        {1, 1, 558, 0.0f, 0.01f, 1.0f},
    };
    for (const Case& c : cases)
    {
        const std::string bin =
            "[" + std::to_string(c.element) + ";" + std::to_string(c.view) + ";" + std::to_string(c.sinogram) + "]";
        EXPECT_EQ(object.ComputeScatterRate(c.element, c.view, c.sinogram), c.scatterRate) << bin;
        EXPECT_EQ(object.ComputeRandomRate(c.element, c.view, c.sinogram), c.randomRate) << bin;
        EXPECT_EQ(object.ComputeNormalizationFactor(c.element, c.view, c.sinogram), c.factor) << bin;
    }

    object.m_Verbose = 5;
    testing::internal::CaptureStdout();
    object.ComputeScatterRate(1, 0, 3);
    object.ComputeRandomRate(1, 0, 3);
    object.ComputeNormalizationFactor(1, 0, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "oSinoModeCreation::ComputeScatterRate() -> Compute rate for bin [1;0;3]\n"
              "oSinoModeCreation::ComputeRandomRate() -> Compute rate for bin [1;0;3]\n"
              "oSinoModeCreation::ComputeNormalizationFactor() -> Compute factor for bin [1;0;3]\n");
}

TEST_F(SinoModeCreationCorrections, TotalRandomsAddEveryBinInDouble)
{
    object.m_Verbose = 1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(object.ComputeTotalRandom(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "oSinoModeCreation::ComputeTotalRandom() -> Compute total random counts\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "***** oSinoModeCreation::ComputeTotalRandom() -> Cannot compute total random before loading randoms !\n");

    LoadRandoms();
    struct Value
    {
        int sinogram, view, element;
        float value;
    };
    struct Case
    {
        std::vector<Value> values;
        double total;
        std::string printed;
    };
    const Case cases[] = {
        // The first, a middle and the last bin: 0.5 + 2.75 + 1.25.
        {{{0, 0, 0, 0.5f}, {300, 0, 1, 2.75f}, {558, 1, 1, 1.25f}}, 4.5, "4.5"},
        // 2^24 + 1 + 1: a sum kept in float would stay at 2^24.
        {{{0, 0, 0, 16777216.0f}, {1, 0, 0, 1.0f}, {558, 1, 1, 1.0f}}, 16777218.0, "1.67772e+07"},
    };
    for (const Case& c : cases)
    {
        Fill(object.mp_Randoms, 559, 0.0f);
        for (const Value& v : c.values) object.mp_Randoms[v.sinogram][v.view][v.element] = v.value;
        testing::internal::CaptureStdout();
        EXPECT_EQ(object.ComputeTotalRandom(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "oSinoModeCreation::ComputeTotalRandom() -> Compute total random counts\n"
                  "  --> Total un-normalized counts: " + c.printed + "\n");
        EXPECT_EQ(object.m_TotalRandoms, c.total);
    }
}

TEST_F(SinoModeCreationCorrections, TotalScatterNeedsScatterAndNormalization)
{
    for (int loaded = 0; loaded < 3; loaded++)
    {
        object.m_ScatterLoaded = loaded == 1;
        object.m_NormalizationLoaded = loaded == 2;
        testing::internal::CaptureStderr();
        EXPECT_EQ(object.ComputeTotalScatter(), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "***** oSinoModeCreation::ComputeTotalScatter() -> Cannot compute total scatter before loading "
                  "scatters and normalization !\n");
    }
}

TEST_F(SinoModeCreationCorrections, TotalScatterAndProportions)
{
    LoadScatter();
    LoadNormalization();
    // 3 / 0.5 = 6 from sinogram 0.
    object.mp_Scatter[0][0][0] = 3.0f;
    object.mp_Normalization[0][0][0] = 0.5f;
    // Plane 6 counts once per sinogram reading it: 10 / 1 + 10 / 4 + 10 / 2.
    object.mp_Scatter[6][1][0] = 10.0f;
    object.mp_Normalization[109][1][0] = 4.0f;
    object.mp_Normalization[206][1][0] = 2.0f;
    // 1 / 7 in single precision: 9586981 / 2^26.
    object.mp_Scatter[1][1][1] = 1.0f;
    object.mp_Normalization[1][1][1] = 7.0f;
    // Bins without a positive factor are no data, however much scatter.
    object.mp_Scatter[2][0][1] = 100.0f;
    object.mp_Normalization[2][0][1] = 0.0f;
    object.mp_Scatter[3][1][0] = 100.0f;
    object.mp_Normalization[3][1][0] = -2.0f;
    object.mp_Scatter[4][0][0] = 100.0f;
    object.mp_Normalization[4][0][0] = std::numeric_limits<float>::quiet_NaN();
    // 6 + 10 + 2.5 + 5 + 0.14285714924335479736328125; a quotient in double
    // would end in ...142857142857.
    const double total = 23.64285714924335479736328125;

    // Verbosity 0: stored, nothing printed.
    testing::internal::CaptureStdout();
    EXPECT_EQ(object.ComputeTotalScatter(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(object.m_TotalScatter, total);

    // 100000 prompts; 4000 delays stand for randoms totalling 0.
    struct Case
    {
        double randoms;
        const char* randomProportion;
        const char* scatterFraction;
        const char* truesOverPrompts;
    };
    const Case cases[] = {
        // 4000 x 100 / 100000; 100 x 23.6429 / 96000; (96000 - 23.6429) / 1000
        {0.0, "4", "0.024628", "95.9764"},
        // 2500 x 100 / 100000; 100 x 23.6429 / 97500; (97500 - 23.6429) / 1000
        {2500.0, "2.5", "0.0242491", "97.4764"},
    };
    for (const Case& c : cases)
    {
        object.m_TotalRandoms = c.randoms;
        object.m_Verbose = 1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(object.ComputeTotalScatter(), 0);
        // The scatter proportion is 100 x 23.6429 / 100000 in both.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("oSinoModeCreation::ComputeTotalScatter() -> Compute total scatter counts\n"
                              "  --> Total un-normalized scatter counts: 23.6429\n"
                              "  --> Random proportion: ") +
                      c.randomProportion + " %\n  --> Scatter proportion: 0.0236429 %\n  --> Scatter fraction: " +
                      c.scatterFraction + " %\n  --> Trues / Prompts: " + c.truesOverPrompts + " %\n");
    }
}

TEST_F(SinoModeCreationCorrections, ScatterFractionIsDormantWithoutAFraction)
{
    LoadScatter();
    LoadNormalization();
    object.mp_Scatter[5][1][1] = 3.0f;
    object.mp_NetTrues = oE7Sinogram::AllocateSinogram<int16_t>(559, 2, 2);
    Fill<int16_t>(object.mp_NetTrues, 559, 1);
    object.m_NetTruesLoaded = true;
    object.m_Verbose = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(object.ApplyScatterFraction(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(object.mp_Scatter[5][1][1], 3.0f);
}

// The dormant rescaling brings the normalized scatter to the fraction of the
// net trues, from net trues or from prompts less randoms.
TEST_F(SinoModeCreationCorrections, ScatterFractionRescalesToTheNetTrues)
{
    LoadScatter();
    LoadRandoms();
    LoadNormalization();
    object.mp_NetTrues = oE7Sinogram::AllocateSinogram<int16_t>(559, 2, 2);
    object.mp_Prompts = oE7Sinogram::AllocateSinogram<int16_t>(559, 2, 2);
    Fill<int16_t>(object.mp_NetTrues, 559, 0);
    Fill<int16_t>(object.mp_Prompts, 559, 0);
    // Net trues 3 - 2 = 1; prompts 5 + 1 less randoms 2.5 + 2.5 = 1 as well.
    object.mp_NetTrues[0][0][0] = 3;
    object.mp_NetTrues[300][1][0] = -2;
    object.mp_Prompts[0][0][0] = 5;
    object.mp_Prompts[558][1][1] = 1;
    object.mp_Randoms[0][0][0] = 2.5f;
    object.mp_Randoms[558][1][1] = 2.5f;
    // Scatter 1 over a factor of 7 in the first plane; 4 in the last plane,
    // where a factor of 0 keeps it out of the sum (only without
    // normalization does it count).
    object.mp_Normalization[0][0][0] = 7.0f;
    object.mp_Normalization[108][0][1] = 0.0f;
    object.m_ScatterFraction = 0.25;

    enum class Counts
    {
        NetTrues,
        PromptsLessRandoms,
        PromptsAlone
    };
    struct Case
    {
        const char* name;
        Counts counts;
        bool normalization;
        std::string trace;
        float first, last;
    };
    const std::string start = "oSinoModeCreation::ApplyScatterFraction() -> Apply scatter fraction 0.25\n";
    // With normalization the sum is 1 / 7 and the scale 1 x 0.25 x 7 = 1.75:
    // 1 becomes 1.75 and 4 becomes 7 (a quotient rounded to float would give
    // 6.9999995). Without, the sum is 1 + 4 and the scale 0.25 / 5 = 0.05.
    const std::string normalized =
        "  --> Total net-trues: 1\n  --> Total un-normalized scatters: 0.142857\n  --> Scale factor: 1.75\n";
    const Case cases[] = {
        {"net trues", Counts::NetTrues, true, start + normalized, 1.75f, 7.0f},
        {"prompts less randoms", Counts::PromptsLessRandoms, true, start + normalized, 1.75f, 7.0f},
        {"without normalization", Counts::NetTrues, false,
         start + "  --> Total net-trues: 1\n  --> Total un-normalized scatters: 5\n  --> Scale factor: 0.05\n", 0.05f,
         0.2f},
        // Prompts without randoms give no net trues: nothing changes.
        {"prompts alone", Counts::PromptsAlone, true, start, 1.0f, 4.0f},
    };
    for (const Case& c : cases)
    {
        Fill(object.mp_Scatter, 109, 0.0f);
        object.mp_Scatter[0][0][0] = 1.0f;
        object.mp_Scatter[108][0][1] = 4.0f;
        object.m_NetTruesLoaded = c.counts == Counts::NetTrues;
        object.m_PromptsLoaded = c.counts != Counts::NetTrues;
        object.m_RandomsLoaded = c.counts == Counts::PromptsLessRandoms;
        object.m_NormalizationLoaded = c.normalization;
        object.m_Verbose = 1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(object.ApplyScatterFraction(), 0) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.trace) << c.name;
        EXPECT_EQ(object.mp_Scatter[0][0][0], c.first) << c.name;
        EXPECT_EQ(object.mp_Scatter[108][0][1], c.last) << c.name;
        EXPECT_EQ(object.mp_Scatter[54][1][1], 0.0f) << c.name;
    }
}
} // namespace
