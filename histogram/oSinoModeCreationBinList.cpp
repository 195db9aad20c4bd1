/*
 * Builds the list of bins that get a record and puts it in random order. List counts the bins each
 * sinogram keeps, turns those numbers into start positions and then fills the list in parallel.
 * Shuffle consumes that list while filling a second array, and tells the schedule how far the
 * order is final. The counts sinogram itself carries the marks of the bins left out, so whoever
 * reads it after List finds -32000 there.
 */
#include "oSinoModeCreationBinList.h"

#include "oOutputManager.h"
#include "oProgressDisplay.h"
#include "oSinoModeCreation.h"
#include "oSinoModeCreationSchedule.h"

#include <memory>
#include <new>
#include <string>

namespace
{
void ShowShuffleProgress(int64_t step, int64_t nbBins)
{
    oProgressDisplay::Update(57, "      ", 100.0 * static_cast<double>(step) / static_cast<double>(nbBins), " %",
                             std::string(21, ' '));
}
} // namespace

int oSinoBinList::List(oSinoModeCreation& object, int32_t* bins, int64_t* nbBins)
{
    // With neither net trues nor prompts loaded the pointer stays null, and every bin is listed.
    int16_t*** counts =
        object.m_NetTruesLoaded ? object.mp_NetTrues : (object.m_PromptsLoaded ? object.mp_Prompts : nullptr);
    const int nbSinos = object.m_NbSinos;
    std::unique_ptr<int64_t[]> firstOfSinogram(new (std::nothrow) int64_t[static_cast<size_t>(nbSinos) + 1]());
    if (!firstOfSinogram)
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Failed to allocate the bin counts of ", nbSinos,
                 " sinograms !");
        return 1;
    }
#pragma omp parallel for schedule(static)
    for (int sinogram = 0; sinogram < nbSinos; sinogram++)
    {
        int64_t kept = 0;
        for (int view = 0; view < object.m_NbViews; view++)
            for (int element = 0; element < object.m_NbElements; element++)
            {
                if (counts != nullptr)
                {
                    int16_t& count = counts[sinogram][view][element];
                    // Marking here lets the second pass test for -32000 alone. Both passes must
                    // skip the same bins, or the start positions would no longer fit.
                    if (object.m_WritingMode != 1 && count <= 0) count = -32000;
                    if (count == -32000) continue;
                }
                kept++;
            }
        firstOfSinogram[static_cast<size_t>(sinogram) + 1] = kept;
    }
    // The entries are shifted by one, so the running sum leaves starts: 3, 0 and 2 kept bins give
    // 0, 3, 3, 5, where the last entry is the total.
    for (int sinogram = 0; sinogram < nbSinos; sinogram++)
        firstOfSinogram[static_cast<size_t>(sinogram) + 1] += firstOfSinogram[static_cast<size_t>(sinogram)];
#pragma omp parallel for schedule(static)
    for (int sinogram = 0; sinogram < nbSinos; sinogram++)
    {
        int64_t next = firstOfSinogram[static_cast<size_t>(sinogram)];
        for (int view = 0; view < object.m_NbViews; view++)
            for (int element = 0; element < object.m_NbElements; element++)
            {
                if (counts != nullptr && counts[sinogram][view][element] == -32000) continue;
                bins[next++] = sinogram * object.m_NbBinsPerSino + view * object.m_NbElements + element;
            }
    }
    *nbBins = firstOfSinogram[static_cast<size_t>(nbSinos)];
    return 0;
}

void oSinoBinList::Shuffle(int32_t* bins, int64_t nbBins, int32_t* order, int verbose, oWriterSchedule* schedule)
{
    const int64_t publishEvery = static_cast<int64_t>(1) << 16;
    const int64_t last = nbBins - 1;
    const int64_t nbSteps = last > 0 ? last : 0;
    const int lookAhead = 32;
    uint32_t picks[lookAhead];
    // Draw r for this step, pick r mod (last - step); both fit in 32 bits.
    const auto pick = [last](int64_t step) {
        return static_cast<uint32_t>(Misc_Random()) % static_cast<uint32_t>(last - step);
    };
    for (int64_t step = 0; step < nbSteps && step < lookAhead; step++) picks[step] = pick(step);
    for (int64_t step = 0; step < nbSteps; step++)
    {
        if (verbose > 1 && step % 1000000 == 0) ShowShuffleProgress(step, nbBins);
        // Step and step + 32 share a slot, so this pick has to be taken out before the later one
        // is stored.
        const uint32_t drawn = picks[step % lookAhead];
        const int64_t ahead = step + lookAhead;
        if (ahead < nbSteps)
        {
            const uint32_t next = pick(ahead);
            picks[ahead % lookAhead] = next;
            __builtin_prefetch(&bins[next], 1);
        }
        order[step] = bins[drawn];
        // The last live bin fills the hole. With bins a, b, c and a first pick of 1, order gets b
        // and c moves to place 1; pick 0 then gives a, and c is left in bins[0].
        bins[drawn] = bins[last - step];
        if (schedule != nullptr && (step + 1) % publishEvery == 0) schedule->PublishShuffled(step + 1);
    }
    if (nbBins >= 1) order[nbBins - 1] = bins[0];
    if (schedule != nullptr) schedule->PublishShuffled(nbBins);
    // The closing display comes even when there was no step.
    if (verbose > 1) oProgressDisplay::Finish(57, "      100 %", std::string(21, ' '));
}
