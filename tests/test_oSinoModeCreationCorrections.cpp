#include "oE7Sinogram.h"
#include "oSinoModeCreation.h"

#include "oScanner.h"
#include "oTableBiograph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace
{
// An object with counts of 2 elements x 2 views over the 559 sinograms, so
// that every sinogram's scatter plane is reached, and the conversion table.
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

    void LoadScatter()
    {
        object.mp_Scatter = oE7Sinogram::AllocateSinogram<float>(109, 2, 2);
        for (int plane = 0; plane < 109; plane++)
            for (int view = 0; view < 2; view++)
                for (int element = 0; element < 2; element++)
                    object.mp_Scatter[plane][view][element] = 0.5f + plane * 4 + view * 2 + element;
        object.m_ScatterLoaded = true;
    }
    void LoadRandoms()
    {
        object.mp_Randoms = oE7Sinogram::AllocateSinogram<float>(559, 2, 2);
        for (int sino = 0; sino < 559; sino++)
            for (int view = 0; view < 2; view++)
                for (int element = 0; element < 2; element++)
                    object.mp_Randoms[sino][view][element] = 0.1f * static_cast<float>(sino % 7 + view + element);
        object.m_RandomsLoaded = true;
    }
    void LoadNormalization()
    {
        object.mp_Normalization = oE7Sinogram::AllocateSinogram<float>(559, 2, 2);
        for (int sino = 0; sino < 559; sino++)
            for (int view = 0; view < 2; view++)
                for (int element = 0; element < 2; element++)
                    object.mp_Normalization[sino][view][element] = 0.75f + 0.01f * static_cast<float>(sino % 13);
        object.m_NormalizationLoaded = true;
    }
    int Plane(int sino) const
    {
        uint32_t ring1 = 0, ring2 = 0;
        object.mp_Table->GetRingPairBySinoIndex(sino, 0, ring1, ring2);
        return static_cast<int>(ring1 + ring2);
    }
    // The reference total: the quotient in single precision, added in double.
    double ScatterTotal() const
    {
        double total = 0.0;
        for (int sino = 0; sino < 559; sino++)
            for (int view = 0; view < 2; view++)
                for (int element = 0; element < 2; element++)
                {
                    const float factor = object.mp_Normalization[sino][view][element];
                    if (factor > 0.0f)
                        total += static_cast<double>(object.mp_Scatter[Plane(sino)][view][element] / factor);
                }
        return total;
    }

    oSinoModeCreation object{"biograph", 1, true, 5, 0};
};

std::string Number(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

TEST_F(SinoModeCreationCorrections, AbsentCorrectionsGiveNeutralValuesSilently)
{
    object.m_Verbose = 5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(object.ComputeScatterRate(1, 1, 100), 0.0f);
    EXPECT_EQ(object.ComputeRandomRate(1, 1, 100), 0.0f);
    EXPECT_EQ(object.ComputeNormalizationFactor(1, 1, 100), 1.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(SinoModeCreationCorrections, PerBinRates)
{
    LoadScatter();
    LoadRandoms();
    LoadNormalization();
    for (int sino = 0; sino < 559; sino++)
        for (int view = 0; view < 2; view++)
            for (int element = 0; element < 2; element++)
            {
                ASSERT_EQ(object.ComputeScatterRate(element, view, sino),
                          object.mp_Scatter[Plane(sino)][view][element] / 300.0f)
                    << sino;
                ASSERT_EQ(object.ComputeRandomRate(element, view, sino),
                          object.mp_Randoms[sino][view][element] / 300.0f);
                ASSERT_EQ(object.ComputeNormalizationFactor(element, view, sino),
                          object.mp_Normalization[sino][view][element]);
            }
    // Sinogram 109 begins with the ring pair (6, 0): plane 6.
    EXPECT_EQ(Plane(109), 6);
    object.mp_Scatter[6][1][0] = 1.5f;
    EXPECT_EQ(object.ComputeScatterRate(0, 1, 109), 0.005f);
    EXPECT_EQ(object.ComputeScatterRate(1, 1, 109), object.mp_Scatter[6][1][1] / 300.0f);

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

TEST_F(SinoModeCreationCorrections, TotalRandoms)
{
    object.m_Verbose = 1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(object.ComputeTotalRandom(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "oSinoModeCreation::ComputeTotalRandom() -> Compute total random counts\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "***** oSinoModeCreation::ComputeTotalRandom() -> Cannot compute total random before loading randoms !\n");

    LoadRandoms();
    double expected = 0.0;
    for (int sino = 0; sino < 559; sino++)
        for (int view = 0; view < 2; view++)
            for (int element = 0; element < 2; element++)
                expected += static_cast<double>(object.mp_Randoms[sino][view][element]);
    testing::internal::CaptureStdout();
    EXPECT_EQ(object.ComputeTotalRandom(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "oSinoModeCreation::ComputeTotalRandom() -> Compute total random counts\n"
              "  --> Total un-normalized counts: " + Number(expected) + "\n");
    EXPECT_EQ(object.m_TotalRandoms, expected);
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
    // Bins without a positive factor are no data.
    object.mp_Normalization[0][0][0] = 0.0f;
    object.mp_Normalization[1][1][0] = -2.0f;
    object.mp_Normalization[2][0][1] = std::numeric_limits<float>::quiet_NaN();
    const double total = ScatterTotal();
    const double withoutSkips =
        total + object.mp_Scatter[Plane(0)][0][0] + object.mp_Scatter[Plane(1)][1][0] / -2.0f;

    // Verbosity 0: stored, nothing printed.
    testing::internal::CaptureStdout();
    EXPECT_EQ(object.ComputeTotalScatter(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(object.m_TotalScatter, total);
    EXPECT_NE(object.m_TotalScatter, withoutSkips);

    const double prompts = 100000.0;
    const double delays = 4000.0;
    struct Case
    {
        double randoms;
        double used;
    };
    for (const Case& c : {Case{0.0, delays}, Case{2500.0, 2500.0}})
    {
        object.m_TotalRandoms = c.randoms;
        object.m_Verbose = 1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(object.ComputeTotalScatter(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "oSinoModeCreation::ComputeTotalScatter() -> Compute total scatter counts\n"
                  "  --> Total un-normalized scatter counts: " + Number(total) + "\n"
                  "  --> Random proportion: " + Number(c.used * 100.0 / prompts) + " %\n"
                  "  --> Scatter proportion: " + Number(100.0 * total / prompts) + " %\n"
                  "  --> Scatter fraction: " + Number(100.0 * total / (prompts - c.used)) + " %\n"
                  "  --> Trues / Prompts: " + Number((prompts - c.used - total) * 100.0 / prompts) + " %\n");
    }
}

TEST_F(SinoModeCreationCorrections, ScatterFraction)
{
    LoadScatter();
    LoadNormalization();
    object.m_Verbose = 1;
    // No fraction set: nothing changes, nothing is printed.
    testing::internal::CaptureStdout();
    EXPECT_EQ(object.ApplyScatterFraction(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(object.mp_Scatter[5][1][1], 0.5f + 5 * 4 + 2 + 1);

    // The dormant rescaling brings the normalized scatter to the fraction of
    // the net trues.
    object.mp_NetTrues = oE7Sinogram::AllocateSinogram<int16_t>(559, 2, 2);
    int64_t netTrues = 0;
    for (int sino = 0; sino < 559; sino++)
        for (int view = 0; view < 2; view++)
            for (int element = 0; element < 2; element++)
            {
                object.mp_NetTrues[sino][view][element] = static_cast<int16_t>(sino % 5);
                netTrues += sino % 5;
            }
    object.m_NetTruesLoaded = true;
    object.m_ScatterFraction = 0.25;
    double scatter = 0.0;
    for (int sino = 0; sino < 559; sino++)
        for (int view = 0; view < 2; view++)
            for (int element = 0; element < 2; element++)
                scatter += static_cast<double>(object.mp_Scatter[Plane(sino)][view][element]) /
                           static_cast<double>(object.mp_Normalization[sino][view][element]);
    const double scale = static_cast<double>(netTrues) * 0.25 / scatter;
    const float before = object.mp_Scatter[108][1][1];
    testing::internal::CaptureStdout();
    EXPECT_EQ(object.ApplyScatterFraction(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "oSinoModeCreation::ApplyScatterFraction() -> Apply scatter fraction 0.25\n"
              "  --> Total net-trues: " + Number(static_cast<double>(netTrues)) + "\n"
              "  --> Total un-normalized scatters: " + Number(scatter) + "\n"
              "  --> Scale factor: " + Number(scale) + "\n");
    EXPECT_EQ(object.mp_Scatter[108][1][1], static_cast<float>(static_cast<double>(before) * scale));
}
} // namespace
