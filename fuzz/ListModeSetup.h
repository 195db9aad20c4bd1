#ifndef ZELKOR_LISTMODESETUP_H
#define ZELKOR_LISTMODESETUP_H

#include "ListModeFixture.h"

#include <memory>
#include <vector>

class oListModeCreation;

// The list-mode targets share one conversion object per process: its event
// write buffer alone is hundreds of megabytes, and the readers after the
// scatter one take only full-size frames. Each target resets, between
// inputs, the members its reader or decoder depends on.
namespace zelkorfuzz
{
// A conversion object with its conversion table, as the run has it before
// its first reader.
std::unique_ptr<oListModeCreation> NewListModeObject();

// Frame timing of the correction lists written below.
struct FrameTiming
{
    float start;
    float duration;
};

// Writes full-size frames (zero files that take no disk space, but for
// `values`) and their lists into the work directory, and reads them through
// the object's own readers, as the run does; the harness ends when one
// refuses them. Randoms and normalization follow the scatter's frame count
// (the normalization with `nbNormalizationFrames`, 1 or that count).
void LoadScatter(oListModeCreation& object, const std::vector<FrameTiming>& frames,
                 const std::vector<listmodefixture::BinValue>& values);
void LoadRandoms(oListModeCreation& object, const std::vector<listmodefixture::BinValue>& values);
void LoadNormalization(oListModeCreation& object, int nbNormalizationFrames,
                       const std::vector<listmodefixture::BinValue>& values);
} // namespace zelkorfuzz

#endif
