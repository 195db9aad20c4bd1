/*
 * Gives the correction values of single bins and the totals of whole sinograms. The per-bin
 * functions answer with a neutral value while their sinogram is not loaded, and otherwise read
 * through an oBinCorrections built for the call. The totals walk the row pointers instead;
 * ComputeTotalRandom stores the sum that ComputeTotalScatter uses for its percentages, so it
 * belongs before it. ApplyScatterFraction rescales the scatter sinogram in place, which changes
 * the scatter rates and totals computed afterwards.
 */
#include "oSinoModeCreation.h"

#include "oOutputManager.h"
#include "oScanner.h"
#include "oSinoModeCreationCorrections.h"
#include "oTableBiograph.h"

// The result is not yet divided by the normalization factor. Bins of different sinograms can read
// the same scatter plane.
float oSinoModeCreation::ComputeScatterRate(int element, int view, int sinogram) const
{
    if (!m_ScatterLoaded) return 0.0f;
    if (m_Verbose > 4)
        LogInfo("oSinoModeCreation::ComputeScatterRate() -> Compute rate for bin [", element, ";", view, ";", sinogram,
                "]");
    const oBinCorrections corrections(*this);
    return corrections.ScatterRate(corrections.ScatterPlaneStart(sinogram),
                                   corrections.BinIndex(element, view, sinogram));
}

float oSinoModeCreation::ComputeRandomRate(int element, int view, int sinogram) const
{
    if (!m_RandomsLoaded) return 0.0f;
    if (m_Verbose > 4)
        LogInfo("oSinoModeCreation::ComputeRandomRate() -> Compute rate for bin [", element, ";", view, ";", sinogram,
                "]");
    const oBinCorrections corrections(*this);
    return corrections.RandomRate(corrections.BinIndex(element, view, sinogram));
}

// 1 is the neutral factor: dividing by it leaves a rate unchanged when there is no normalization.
float oSinoModeCreation::ComputeNormalizationFactor(int element, int view, int sinogram) const
{
    if (!m_NormalizationLoaded) return 1.0f;
    if (m_Verbose > 4)
        LogInfo("oSinoModeCreation::ComputeNormalizationFactor() -> Compute factor for bin [", element, ";", view, ";",
                sinogram, "]");
    const oBinCorrections corrections(*this);
    return corrections.NormalizationFactor(corrections.BinIndex(element, view, sinogram));
}

int oSinoModeCreation::ComputeTotalRandom()
{
    if (m_Verbose > 0) LogInfo("oSinoModeCreation::ComputeTotalRandom() -> Compute total random counts");
    if (!m_RandomsLoaded)
    {
        LogError("***** oSinoModeCreation::ComputeTotalRandom() -> Cannot compute total random before loading randoms !");
        return 1;
    }
    // Summed in double, since a float total would stop growing from small values once it is large.
    // m_TotalRandoms changes only after the full walk.
    double total = 0.0;
    for (int sinogram = 0; sinogram < m_NbSinos; sinogram++)
        for (int view = 0; view < m_NbViews; view++)
            for (int element = 0; element < m_NbElements; element++)
                total += static_cast<double>(mp_Randoms[sinogram][view][element]);
    m_TotalRandoms = total;
    if (m_Verbose > 0) LogInfo("  --> Total un-normalized counts: ", m_TotalRandoms);
    return 0;
}

// Needs both sinograms, because each bin's scatter is divided by the bin's normalization factor
// before it is added.
int oSinoModeCreation::ComputeTotalScatter()
{
    if (m_Verbose > 0) LogInfo("oSinoModeCreation::ComputeTotalScatter() -> Compute total scatter counts");
    if (!m_ScatterLoaded || !m_NormalizationLoaded)
    {
        LogError("***** oSinoModeCreation::ComputeTotalScatter() -> Cannot compute total scatter before loading "
                 "scatters and normalization !");
        return 1;
    }
    double total = 0.0;
    for (int sinogram = 0; sinogram < m_NbSinos; sinogram++)
    {
        // The scatter sinogram holds only the planes of segment 0, so a plane enters the total
        // once for each sinogram that maps to it, with that sinogram's own factors.
        float** plane = mp_Scatter[mp_Table->GetScatterPlane(sinogram)];
        for (int view = 0; view < m_NbViews; view++)
            for (int element = 0; element < m_NbElements; element++)
            {
                const float factor = mp_Normalization[sinogram][view][element];
                // Bins without a positive factor (dead crystals, NaN) are not
                // part of the data.
                if (factor > 0.0f) total += static_cast<double>(plane[view][element] / factor);
            }
    }
    m_TotalScatter = total;
    if (m_Verbose < 1) return 0;

    // For 1000 prompts, 300 randoms and 210 scatters the log shows a random proportion of 30 %, a
    // scatter proportion of 21 %, a scatter fraction of 210 / 700 = 30 % and trues of 49 %.
    const double prompts = static_cast<double>(m_TotalPrompts);
    const double scatter = m_TotalScatter;
    // Without randoms (or randoms totalling 0) the delayed coincidences of the
    // counts header stand for them.
    const double randoms = m_TotalRandoms != 0.0 ? m_TotalRandoms : static_cast<double>(m_TotalDelays);
    LogInfo("  --> Total un-normalized scatter counts: ", scatter);
    LogInfo("  --> Random proportion: ", randoms * 100.0 / prompts, " %");
    LogInfo("  --> Scatter proportion: ", 100.0 * scatter / prompts, " %");
    LogInfo("  --> Scatter fraction: ", 100.0 * scatter / (prompts - randoms), " %");
    LogInfo("  --> Trues / Prompts: ", (prompts - randoms - scatter) * 100.0 / prompts, " %");
    return 0;
}

// Scales the scatter so that its un-normalized total becomes the wanted share of the net trues. A
// negative fraction, or counts from which no net trues can be formed, leave it as it is and still
// return 0. A second call finds the total already right and scales by about 1.
int oSinoModeCreation::ApplyScatterFraction()
{
    const double fraction = m_ScatterFraction;
    if (fraction < 0.0) return 0;
    if (m_Verbose > 0) LogInfo("oSinoModeCreation::ApplyScatterFraction() -> Apply scatter fraction ", fraction);

    double netTrues = 0.0;
    if (m_NetTruesLoaded)
    {
        // This has to run before oSinoBinList::List marks bins: its -32000 would enter this sum,
        // and likewise the sum of the prompts below.
        int64_t sum = 0;
        for (int sinogram = 0; sinogram < m_NbSinos; sinogram++)
            for (int view = 0; view < m_NbViews; view++)
                for (int element = 0; element < m_NbElements; element++) sum += mp_NetTrues[sinogram][view][element];
        netTrues = static_cast<double>(sum);
    }
    else if (m_PromptsLoaded && m_RandomsLoaded)
    {
        int64_t sum = 0;
        for (int sinogram = 0; sinogram < m_NbSinos; sinogram++)
            for (int view = 0; view < m_NbViews; view++)
                for (int element = 0; element < m_NbElements; element++) sum += mp_Prompts[sinogram][view][element];
        netTrues = static_cast<double>(sum);
        for (int sinogram = 0; sinogram < m_NbSinos; sinogram++)
            for (int view = 0; view < m_NbViews; view++)
                for (int element = 0; element < m_NbElements; element++)
                    netTrues -= static_cast<double>(mp_Randoms[sinogram][view][element]);
    }
    else
        return 0;
    if (m_Verbose > 0) LogInfo("  --> Total net-trues: ", netTrues);

    double scatter = 0.0;
    for (int sinogram = 0; sinogram < m_NbSinos; sinogram++)
    {
        float** plane = mp_Scatter[mp_Table->GetScatterPlane(sinogram)];
        for (int view = 0; view < m_NbViews; view++)
            for (int element = 0; element < m_NbElements; element++)
            {
                // Without a normalization the values are added as they are. With one, bins whose
                // factor is not positive are left out, as in ComputeTotalScatter.
                if (!m_NormalizationLoaded)
                    scatter += static_cast<double>(plane[view][element]);
                else if (mp_Normalization[sinogram][view][element] > 0.0f)
                    scatter += static_cast<double>(plane[view][element]) /
                               static_cast<double>(mp_Normalization[sinogram][view][element]);
            }
    }
    if (m_Verbose > 0) LogInfo("  --> Total un-normalized scatters: ", scatter);

    // Net trues of 7000, a fraction of 0.3 and a scatter total of 4200 give a scale of 0.5, which
    // brings the total to 2100.
    const double scale = netTrues * fraction / scatter;
    if (m_Verbose > 0) LogInfo("  --> Scale factor: ", scale);
    // This runs over the stored planes, not over the sinograms: a plane shared by several
    // sinograms must be scaled once.
    for (int plane = 0; plane < mp_Scanner->m_NbPlanesSegment0; plane++)
        for (int view = 0; view < m_NbViews; view++)
            for (int element = 0; element < m_NbElements; element++)
                mp_Scatter[plane][view][element] =
                    static_cast<float>(static_cast<double>(mp_Scatter[plane][view][element]) * scale);
    return 0;
}
