#include "oSinoModeCreation.h"

#include "oBinaryIO.h"
#include "oOutputManager.h"
#include "oPlatform.h"
#include "oScanner.h"
#include "oTableBiograph.h"

#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{
const std::string kBackspaces57(57, '\b');

// Every bin has at most this many LORs: one per ring pair of its sinogram.
const int kLORBufferSize = 100;

// What one thread does with its contiguous block of the shuffled bin list.
struct ThreadSlot
{
    int64_t begin = 0;
    int64_t end = 0;
    int64_t bytes = 0;
    int64_t offset = 0;
    int64_t skipped = 0;
    bool error = false;
};

void ShuffleProgress(int64_t k, int64_t n)
{
    std::cout << kBackspaces57 << "      " << 100.0 * static_cast<double>(k) / static_cast<double>(n) << " %"
              << std::string(21, ' ') << std::flush;
}
} // namespace

int oSinoModeCreation::ProcessListMode(bool equalNbLORs, int nbThreads, bool zelkorFormat)
{
    if (m_Verbose > 0) LogInfo("oSinoModeCreation::ProcessListMode() -> Begin processing ...");
    if (m_Verbose > 1) LogInfo("  --> Initialization (writing mode: ", m_WritingMode, ") ...");

    if (nbThreads < 1)
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> The number of threads must be at least 1 (", nbThreads, ") !");
        return 1;
    }
    if (oOutputManager::mp_Instance == nullptr || mp_Table == nullptr || mp_Scanner == nullptr || !m_CountsLoaded)
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Inputs, conversion table and output manager must be initialized first !");
        return 1;
    }

    const std::string& root = oOutputManager::mp_Instance->m_RootName;
    const std::string directory = oOutputManager::mp_Instance->m_PathPrefix + root + "/";
    const std::string dataName = root + (zelkorFormat ? ".zdf" : ".qlm");
    const std::string dataPath = directory + dataName;
    const std::string headerPath = directory + root + (zelkorFormat ? ".zdh" : ".qlm.hdr");
    // The table bounds the lines of every bin, so header and records agree.
    const int maxLORs = (mp_Table->m_Span / 2 + 1) * mp_Table->m_NbLORsPerBin;
    if (maxLORs > kLORBufferSize)
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Too many lines per event (", maxLORs, ") !");
        return 1;
    }

    // The data file is created by the main thread; every thread then writes
    // its block of records at the block's final offset, so the records reach
    // the disk once and in thread order whatever the thread count.
    std::FILE* dataFile = std::fopen(dataPath.c_str(), "wb");
    if (dataFile == nullptr)
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Failed to create output file '", dataPath, "' !");
        return 1;
    }
    std::fclose(dataFile);

    // Bin list in sinogram-major order, element fastest.
    const int64_t nbAllBins = static_cast<int64_t>(m_NbSinos) * m_NbViews * m_NbElements;
    int32_t* bins = static_cast<int32_t*>(Misc_AllocateLarge(static_cast<size_t>(nbAllBins > 0 ? nbAllBins : 1) * sizeof(int32_t)));
    if (bins == nullptr)
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Failed to allocate the list of ", nbAllBins, " sinogram bins !");
        Misc_RemoveFile(dataPath);
        return 1;
    }
    int16_t*** counts = m_NetTruesLoaded ? mp_NetTrues : (m_PromptsLoaded ? mp_Prompts : nullptr);
    int64_t n = 0;
    for (int s = 0; s < m_NbSinos; s++)
        for (int v = 0; v < m_NbViews; v++)
            for (int e = 0; e < m_NbElements; e++)
            {
                if (counts != nullptr)
                {
                    if (m_WritingMode != 1 && counts[s][v][e] <= 0) counts[s][v][e] = -32000;
                    if (counts[s][v][e] == -32000) continue;
                }
                bins[n++] = s * m_NbBinsPerSino + v * m_NbElements + e;
            }

    if (m_Verbose > 1) LogInfo("  --> Shuffle sinogram indices ...");
    int32_t* order = static_cast<int32_t*>(Misc_AllocateLarge(static_cast<size_t>(n > 0 ? n : 1) * sizeof(int32_t)));
    if (order == nullptr)
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Failed to allocate the shuffled list of ", n, " sinogram bins !");
        std::free(bins);
        Misc_RemoveFile(dataPath);
        return 1;
    }
    {
        // Each step draws j below m - k, never the last live entry L[m - k]:
        // the order is fixed by this rule and the generator's sequence. The
        // draws are taken a few steps ahead so that the random reads of the
        // list can be prefetched; the sequence of draws is unchanged.
        const int64_t m = n - 1;
        const int64_t nbSteps = m > 0 ? m : 0;
        const int lookAhead = 32;
        uint32_t picks[lookAhead];
        // Draw r for step k, pick r mod (m - k); both fit in 32 bits.
        auto Pick = [&](int64_t k) {
            return static_cast<uint32_t>(Misc_Random()) % static_cast<uint32_t>(m - k);
        };
        for (int64_t k = 0; k < nbSteps && k < lookAhead; k++) picks[k] = Pick(k);
        for (int64_t k = 0; k < nbSteps; k++)
        {
            if (m_Verbose > 1 && k % 1000000 == 0) ShuffleProgress(k, n);
            const uint32_t j = picks[k % lookAhead];
            const int64_t ahead = k + lookAhead;
            if (ahead < nbSteps)
            {
                const uint32_t next = Pick(ahead);
                picks[ahead % lookAhead] = next;
                __builtin_prefetch(&bins[next], 1);
            }
            order[k] = bins[j];
            bins[j] = bins[m - k];
        }
        if (n >= 1) order[n - 1] = bins[0];
        // The closing display comes even when there was no step.
        if (m_Verbose > 1) std::cout << kBackspaces57 << "      100 %" << std::string(21, ' ') << std::endl;
    }
    std::free(bins);

    if (m_Verbose > 1) LogInfo("  --> Process sinograms ...");
    const float* corner1X = mp_Scanner->mp_Corner1X;
    const float* corner1Y = mp_Scanner->mp_Corner1Y;
    const float* corner1Z = mp_Scanner->mp_Corner1Z;
    const float* corner2X = mp_Scanner->mp_Corner2X;
    const float* corner2Y = mp_Scanner->mp_Corner2Y;
    const float* corner2Z = mp_Scanner->mp_Corner2Z;
    const int recordFixedBytes = zelkorFormat
                                     ? 4 + 4 * ((m_AttenuationLoaded ? 1 : 0) + (m_RandomsLoaded ? 1 : 0) +
                                                (m_NormalizationLoaded ? 1 : 0) + 1 + (m_ScatterLoaded ? 1 : 0)) + 2
                                     : 2 + 4 + 4 + 4 + 4 + 2;
    const int bytesPerLOR = zelkorFormat ? 8 : 12;
    const int64_t binsPerThreadShown = n / nbThreads;

    std::vector<ThreadSlot> slots;
    const int64_t nbWords = (nbAllBins + 63) / 64;
    std::vector<uint64_t> keep(static_cast<size_t>(nbWords > 0 ? nbWords : 1), 0);
    // Every sinogram of the bin's size is one block in bin order (the
    // scatter sinogram one block in plane order), so a bin's values are found
    // without the row pointers, which would miss the caches themselves.
    const float* normalizationValues = m_NormalizationLoaded ? mp_Normalization[0][0] : nullptr;
    const float* randomValues = m_RandomsLoaded ? mp_Randoms[0][0] : nullptr;
    const float* scatterValues = m_ScatterLoaded ? mp_Scatter[0][0] : nullptr;
    const float* acfValues = (m_AttenuationLoaded && m_AttenuationMode == 1) ? mp_ACFSino[0][0] : nullptr;
    const int16_t* countValues = m_NetTruesLoaded ? mp_NetTrues[0][0] : (m_PromptsLoaded ? mp_Prompts[0][0] : nullptr);
    std::vector<int64_t> scatterPlaneStart(static_cast<size_t>(m_NbSinos > 0 ? m_NbSinos : 1), 0);
    for (int s = 0; s < m_NbSinos && m_ScatterLoaded; s++)
    {
        uint32_t ring1 = 0, ring2 = 0;
        mp_Table->GetRingPairBySinoIndex(s, 0, ring1, ring2);
        scatterPlaneStart[s] = static_cast<int64_t>(ring1 + ring2) * m_NbBinsPerSino;
    }
    auto PrefetchBin = [&](int32_t b) {
        if (normalizationValues != nullptr) __builtin_prefetch(normalizationValues + b);
        if (countValues != nullptr) __builtin_prefetch(countValues + b);
        if (randomValues != nullptr) __builtin_prefetch(randomValues + b);
        if (acfValues != nullptr) __builtin_prefetch(acfValues + b);
        __builtin_prefetch(&keep[b >> 6]);
        if (scatterValues != nullptr) __builtin_prefetch(scatterValues + scatterPlaneStart[b / m_NbBinsPerSino] + b % m_NbBinsPerSino);
    };

    omp_set_num_threads(nbThreads);
#pragma omp parallel
    {
        const int thread = omp_get_thread_num();
#pragma omp single
        {
            const int nbRunning = omp_get_num_threads();
            slots.resize(static_cast<size_t>(nbRunning));
            const int64_t chunk = n / nbRunning;
            const int64_t rest = n % nbRunning;
            for (int t = 0; t < nbRunning; t++)
            {
                slots[t].begin = t < rest ? t * (chunk + 1) : t * chunk + rest;
                slots[t].end = slots[t].begin + (t < rest ? chunk + 1 : chunk);
            }
        }
        ThreadSlot& slot = slots[thread];
        uint32_t ids1[kLORBufferSize];
        uint32_t ids2[kLORBufferSize];

        // Which bins give a record is decided once, in bin order, where the
        // reads are sequential; the shuffled walks below only test the bits.
#pragma omp for schedule(static)
        for (int64_t word = 0; word < nbWords; word++)
        {
            uint64_t bits = 0;
            const int64_t first = word * 64;
            const int64_t last = first + 64 < nbAllBins ? first + 64 : nbAllBins;
            for (int64_t b = first; b < last; b++)
            {
                const int s = static_cast<int>(b / m_NbBinsPerSino);
                const int v = static_cast<int>((b % m_NbBinsPerSino) / m_NbElements);
                const int e = static_cast<int>(b % m_NbElements);
                const float f = m_NormalizationLoaded ? ComputeNormalizationFactor(e, v, s) : 1.0f;
                if (f <= 0.0f) continue;
                if (mp_Table->GetLORsFromSinoBin(s, v, e, ids1, ids2) == 0) continue;
                bits |= static_cast<uint64_t>(1) << (b - first);
            }
            keep[word] = bits;
        }
        // The implicit barrier of the loop above makes every bit visible.
        for (int64_t k = slot.begin; k < slot.end; k++)
        {
            const int32_t b = order[k];
            if (!((keep[b >> 6] >> (b & 63)) & 1u)) continue;
            int slotsWritten = maxLORs;
            if (!equalNbLORs)
            {
                const int s = b / m_NbBinsPerSino;
                slotsWritten = mp_Table->GetLORsFromSinoBin(s, (b % m_NbBinsPerSino) / m_NbElements, b % m_NbElements, ids1, ids2);
            }
            slot.bytes += recordFixedBytes + static_cast<int64_t>(bytesPerLOR) * slotsWritten;
        }
#pragma omp barrier
#pragma omp single
        {
            int64_t offset = 0;
            for (ThreadSlot& each : slots)
            {
                each.offset = offset;
                offset += each.bytes;
            }
        }

        std::FILE* file = std::fopen(dataPath.c_str(), "r+b");
        if (file == nullptr || Misc_Seek64(file, slot.offset, SEEK_SET) != 0)
        {
            LogError("***** oSinoModeCreation::ProcessListMode() -> Failed to create output file '", dataPath, "' !");
            slot.error = true;
        }
        else std::setvbuf(file, nullptr, _IONBF, 0);
        oRecordBuffer buffer;
        buffer.Attach(file);

        // The bins come in random order, so nearly every value read misses
        // the caches: a batch of bins first gathers its values in a tight
        // loop whose reads overlap, then its records are written.
        const int kBatch = 16;
        bool batchKept[kBatch];
        float batchFactor[kBatch], batchCount[kBatch], batchScatter[kBatch], batchRandom[kBatch], batchSinogram[kBatch];
        for (int64_t first = slot.begin; first < slot.end && first < slot.begin + kBatch; first++) PrefetchBin(order[first]);
        for (int64_t batchStart = slot.begin; batchStart < slot.end && !slot.error; batchStart += kBatch)
        {
            const int batchSize = static_cast<int>(slot.end - batchStart < kBatch ? slot.end - batchStart : kBatch);
            // The next batch's values are asked for while this one is
            // written: the reads of a whole batch overlap, and no branch on
            // the data stands between them.
            const int64_t nextStart = batchStart + kBatch;
            const int64_t nextEnd = nextStart + kBatch < slot.end ? nextStart + kBatch : slot.end;
            for (int64_t next = nextStart; next < nextEnd; next++) PrefetchBin(order[next]);
            for (int i = 0; i < batchSize; i++)
            {
                const int32_t b = order[batchStart + i];
                batchKept[i] = (keep[b >> 6] >> (b & 63)) & 1u;
                if (!batchKept[i]) continue;
                const int s = b / m_NbBinsPerSino;
                const int v = (b % m_NbBinsPerSino) / m_NbElements;
                const int e = b % m_NbElements;
                batchFactor[i] = m_NormalizationLoaded ? ComputeNormalizationFactor(e, v, s) : 1.0f;
                batchCount[i] = 1.0f;
                if (m_NetTruesLoaded) batchCount[i] = static_cast<float>(mp_NetTrues[s][v][e]);
                else if (m_PromptsLoaded) batchCount[i] = static_cast<float>(mp_Prompts[s][v][e]);
                batchScatter[i] = m_ScatterLoaded ? ComputeScatterRate(e, v, s) : 0.0f;
                batchRandom[i] = m_RandomsLoaded ? ComputeRandomRate(e, v, s) : 0.0f;
                batchSinogram[i] = 0.0f;
                if (m_FloatLoaded) batchSinogram[i] = mp_FloatSino[s][v][e];
                else if (m_AttenuationLoaded && m_AttenuationMode == 1) batchSinogram[i] = mp_ACFSino[s][v][e];
            }
        for (int i = 0; i < batchSize && !slot.error; i++)
        {
            const int64_t k = batchStart + i;
            if (!batchKept[i])
            {
                slot.skipped++;
                continue;
            }
            const int32_t b = order[k];
            const int s = b / m_NbBinsPerSino;
            const int v = (b % m_NbBinsPerSino) / m_NbElements;
            const int e = b % m_NbElements;
            const float f = batchFactor[i];
            const int nbLORs = mp_Table->GetLORsFromSinoBin(s, v, e, ids1, ids2);
            if (equalNbLORs && nbLORs > maxLORs)
            {
                LogError("***** oSinoModeCreation::ProcessListMode() -> Sinogram bin [", s, ";", v, ";", e, "] has more than ",
                         maxLORs, " lines !");
                slot.error = true;
                break;
            }
            // Only the list's first position carries the frame start; the
            // others sit just before the frame end.
            const uint32_t time = (k == 0) ? m_StartTimeMs : (m_StopTimeMs == 0 ? 0u : m_StopTimeMs - 1u);
            const float count = batchCount[i];
            float scatterRate = std::isnan(f) ? 0.0f : batchScatter[i] / f;
            if (m_FloatLoaded) scatterRate = batchSinogram[i];
            const float randomRate = batchRandom[i];
            const int padding = (equalNbLORs && nbLORs < maxLORs) ? maxLORs - nbLORs : 0;
            int64_t items = 0;
            int64_t expected = 0;
            if (zelkorFormat)
            {
                buffer.Put<uint32_t>(time);
                if (m_AttenuationLoaded)
                {
                    float acf;
                    if (m_AttenuationMode == 1) acf = batchSinogram[i];
                    else
                    {
                        double x1 = 0.0, y1 = 0.0, z1 = 0.0, x2 = 0.0, y2 = 0.0, z2 = 0.0;
                        for (int l = 0; l < nbLORs; l++)
                        {
                            const uint32_t c1 = ids1[l];
                            const uint32_t c2 = ids2[l];
                            x1 += static_cast<double>(corner1X[c1] + corner2X[c1]) * 0.5;
                            y1 += static_cast<double>(corner1Y[c1] + corner2Y[c1]) * 0.5;
                            z1 += static_cast<double>(corner1Z[c1] + corner2Z[c1]) * 0.5;
                            x2 += static_cast<double>(corner1X[c2] + corner2X[c2]) * 0.5;
                            y2 += static_cast<double>(corner1Y[c2] + corner2Y[c2]) * 0.5;
                            z2 += static_cast<double>(corner1Z[c2] + corner2Z[c2]) * 0.5;
                        }
                        x1 /= nbLORs;
                        y1 /= nbLORs;
                        z1 /= nbLORs;
                        x2 /= nbLORs;
                        y2 /= nbLORs;
                        z2 /= nbLORs;
                        acf = static_cast<float>(SiddonAttenuationProjection(x1, y1, z1, x2, y2, z2));
                    }
                    buffer.Put<float>(acf);
                }
                if (m_RandomsLoaded) buffer.Put<float>(randomRate);
                if (m_NormalizationLoaded) buffer.Put<float>(f);
                buffer.Put<float>(count);
                if (m_ScatterLoaded) buffer.Put<float>(scatterRate);
                buffer.Put<uint16_t>(static_cast<uint16_t>(nbLORs));
                // Absent optional fields count as written.
                items += 7;
                for (int l = 0; l < nbLORs; l++)
                {
                    buffer.Put<uint32_t>(ids1[l]);
                    buffer.Put<uint32_t>(ids2[l]);
                    items += 2;
                }
                for (int p = 0; p < padding; p++)
                {
                    buffer.Put<uint32_t>(0);
                    buffer.Put<uint32_t>(0);
                    items += 2;
                }
                expected = 2 * static_cast<int64_t>(nbLORs + padding) + 7;
            }
            else
            {
                buffer.Put<int16_t>(static_cast<int16_t>(count));
                buffer.Put<uint32_t>(time);
                buffer.Put<float>(scatterRate);
                buffer.Put<float>(randomRate);
                buffer.Put<float>(f);
                buffer.Put<uint16_t>(static_cast<uint16_t>(nbLORs));
                items += 6;
                for (int l = 0; l < nbLORs; l++)
                {
                    const float acf = (m_AttenuationMode == 1 && m_AttenuationLoaded) ? mp_ACFSino[s][v][e]
                                                                                       : ComputeACF(static_cast<int>(ids1[l]), static_cast<int>(ids2[l]));
                    if (acf < 1.0f)
                    {
                        LogError("***** oSinoModeCreation::ProcessListMode() -> Have computed an invalid ACF (", acf, ") !");
                        slot.error = true;
                    }
                    buffer.Put<uint32_t>(ids1[l]);
                    buffer.Put<uint32_t>(ids2[l]);
                    buffer.Put<float>(acf);
                    items += 3;
                }
                for (int p = 0; p < padding; p++)
                {
                    buffer.Put<uint32_t>(0);
                    buffer.Put<uint32_t>(0);
                    buffer.Put<float>(-1.0f);
                    items += 3;
                }
                expected = 3 * static_cast<int64_t>(nbLORs + padding) + 6;
            }
            if (buffer.Failed()) items = 0;
            if (items != expected)
            {
                LogError("***** oSinoModeCreation::ProcessListMode() -> Failed to write all data (", expected,
                         " in output quenvar file (", items, " written) for sinogram bin [", s, ";", v, ";", e, "] !");
                slot.error = true;
            }
            // Skipped positions show nothing: the display follows written records.
            if (thread == 0 && m_Verbose > 1 && k % 5000 == 0)
                std::cout << kBackspaces57 << "      bins to be treated: " << (binsPerThreadShown - 1 - k)
                          << std::string(13, ' ') << std::flush;
        }
        }
        if (file != nullptr)
        {
            // A full disk often shows only when the last block is written or
            // the file is closed.
            if (!slot.error && buffer.Flush() != 0)
            {
                LogError("***** oSinoModeCreation::ProcessListMode() -> Failed to write all data (", slot.bytes,
                         " bytes in output file '", dataPath, "' (", buffer.BytesWritten(), " written) !");
                slot.error = true;
            }
            if (std::fclose(file) != 0 && !slot.error)
            {
                LogError("***** oSinoModeCreation::ProcessListMode() -> Failed to close output file '", dataPath, "' !");
                slot.error = true;
            }
        }
        else slot.error = true;
    }
    std::free(order);

    if (m_Verbose > 1) std::cout << kBackspaces57 << "      bins to be treated: 0             " << std::endl;

    bool failed = false;
    int64_t nbSkipped = 0;
    int64_t totalBytes = 0;
    for (const ThreadSlot& slot : slots)
    {
        failed = failed || slot.error;
        nbSkipped += slot.skipped;
        totalBytes += slot.bytes;
    }
    if (failed)
    {
        LogError("***** One or multiple threads have failed in writing list-mode file !");
        Misc_RemoveFile(dataPath);
        return 1;
    }
    const int64_t nbEvents = n - nbSkipped;

    if (m_Verbose > 1) LogInfo("  --> Merge files ...");
    // Records of every thread must have reached the file in full.
    if (Misc_FileSize(dataPath) != totalBytes)
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Output file '", dataPath, "' does not hold the ", nbEvents,
                 " records written (", totalBytes, " bytes expected) !");
        Misc_RemoveFile(dataPath);
        return 1;
    }

    if (m_Verbose > 1) LogInfo("  --> Write header file '", headerPath, "' ...");
    std::ofstream header(headerPath.c_str(), std::ios::out | std::ios::trunc);
    if (!header)
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Failed to create output header file '", headerPath, "' !");
        return 1;
    }
    if (zelkorFormat)
    {
        header << "Data filename: " << dataName << std::endl;
        header << "Number of events: " << static_cast<int>(nbEvents) << std::endl;
        header << "Data mode: histogram" << std::endl;
        header << "Data type: pet" << std::endl;
        header << "Start time (s): " << m_StartTime << std::endl;
        header << "Duration (s): " << m_Duration << std::endl;
        header << "Scanner name: PET_SIEMENS_BIOGRAPH6_TRUEPOINT_TRUEV" << std::endl;
        header << "Maximum number of lines per event: " << maxLORs << std::endl;
        header << "Axial compression: " << m_Span << std::endl;
        header << "Azymutal compression: " << mp_Table->m_NbLORsPerBin << std::endl;
        header << "Max ring diff: " << m_MaxRingDiff << std::endl;
        header << "# This calibration factor takes the radial bin size and LOR-DOI factor into account" << std::endl;
        header << "Calibration factor: " << m_ECF << std::endl;
        header << "Isotope: " << m_Isotope << std::endl;
        header << "Attenuation correction flag: " << (m_AttenuationLoaded ? 1 : 0) << std::endl;
        header << "Normalization correction flag: " << (m_NormalizationLoaded ? 1 : 0) << std::endl;
        header << "Scatter correction flag: " << (m_ScatterLoaded ? 1 : 0) << std::endl;
        header << "Random correction flag: " << (m_RandomsLoaded ? 1 : 0) << std::endl;
    }
    else
    {
        header << "List-mode := " << dataName << std::endl;
        header << "Frame := " << m_Frame << std::endl;
        header << "Nb events := " << static_cast<int>(nbEvents) << std::endl;
        header << "Start time (sec) := " << m_StartTime << std::endl;
        header << "Stop time (sec) := " << (m_StartTime + m_Duration) << std::endl;
        header << "PET system := Biograph" << std::endl;
        header << "Input := sinogram" << std::endl;
        header << "Span := " << m_Span << std::endl;
        header << "MaxRingDiff := " << m_MaxRingDiff << std::endl;
        header << "Mashing := " << mp_Table->m_NbLORsPerBin << std::endl;
        header << "ECF := " << (m_ECFMultiplier * m_ECF) << std::endl;
        header << "Isotope := " << m_Isotope << std::endl;
        header << "Random generator seed := " << static_cast<uint32_t>(m_Seed) << std::endl;
        header << "Equal number of LORs := " << (equalNbLORs ? "YES" : "NO") << std::endl;
        header << "Float precorrected data := " << (m_FloatLoaded ? "YES" : "NO") << std::endl;
    }
    header.close();
    if (header.fail())
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Failed to write output header file '", headerPath, "' !");
        return 1;
    }
    return 0;
}
