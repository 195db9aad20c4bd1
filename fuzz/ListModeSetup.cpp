/*
 * Prepares a list-mode conversion object for the targets: the conversion table first, then
 * scatter, randoms and normalization read from generated frames. Each loader writes its frames and
 * their list under the work directory, then enters that directory with InWorkDirectory and passes
 * the list to the object's own reader. LoadScatter comes before LoadRandoms, which takes its
 * number of frames from the object. A nonzero result from a reader ends the process.
 */
#include "ListModeSetup.h"

#include "FuzzSupport.h"
#include "oListModeCreation.h"

#include <sstream>
#include <string>

namespace zelkorfuzz
{
namespace
{
void MakeZeros(const std::string& path, int64_t size)
{
    MakeSparseFile(path, size);
}

std::string Text(float value)
{
    // The default stream format drops trailing zeros: 300.0f becomes "300", where std::to_string
    // would give "300.000000".
    std::ostringstream text;
    text << value;
    return text.str();
}

// Writes `nbFrames` random or normalization frames named `kind`N and their
// list `kind`.txt; returns the list's name.
std::string WriteCorrectionFrames(const std::string& kind, int nbFrames,
                                  const std::vector<listmodefixture::BinValue>& values)
{
    std::vector<std::string> headers;
    for (int frame = 0; frame < nbFrames; frame++)
    {
        // File names count from 1: two frames of kind "random" are "random1" and "random2", and
        // their headers are listed in that order.
        listmodefixture::FrameFiles files;
        if (!listmodefixture::WriteCorrectionFrame(WorkDirectory(), kind + std::to_string(frame + 1), values,
                                                   MakeZeros, &files))
            Abort("cannot write the " + kind + " frames");
        headers.push_back(files.header);
    }
    const std::string list = kind + ".txt";
    // The list is written through its full path but returned as a bare name, so the caller must be
    // in the work directory when a reader opens it.
    if (!listmodefixture::WriteList(WorkPath(list), std::to_string(nbFrames), headers))
        Abort("cannot write the " + kind + " list");
    return list;
}
} // namespace

std::unique_ptr<oListModeCreation> NewListModeObject()
{
    std::unique_ptr<oListModeCreation> object(new oListModeCreation("biograph", 1, 1, 0));
    if (object->InitConversionTable() != 0) Abort("the conversion table cannot be built");
    return object;
}

void LoadScatter(oListModeCreation& object, const std::vector<FrameTiming>& frames,
                 const std::vector<listmodefixture::BinValue>& values)
{
    std::vector<std::string> headers;
    for (size_t frame = 0; frame < frames.size(); frame++)
    {
        listmodefixture::ScatterFrame timing;
        timing.startTime = Text(frames[frame].start);
        timing.duration = Text(frames[frame].duration);
        listmodefixture::FrameFiles files;
        if (!listmodefixture::WriteScatterFrame(WorkDirectory(), "scatter" + std::to_string(frame + 1), values,
                                                MakeZeros, &files, timing))
            Abort("cannot write the scatter frames");
        headers.push_back(files.header);
    }
    if (!listmodefixture::WriteList(WorkPath("scatter.txt"), std::to_string(frames.size()), headers))
        Abort("cannot write the scatter list");
    // Entered only now, as the writes above use full paths; the destructor goes back to the
    // previous directory when the function ends.
    InWorkDirectory inside;
    if (object.InitScatter("scatter.txt", "") != 0) Abort("the scatter frames are refused");
}

void LoadRandoms(oListModeCreation& object, const std::vector<listmodefixture::BinValue>& values)
{
    const std::string list = WriteCorrectionFrames("random", object.m_NbFrames, values);
    InWorkDirectory inside;
    if (object.InitRandom(list) != 0) Abort("the random frames are refused");
}

void LoadNormalization(oListModeCreation& object, int nbNormalizationFrames,
                       const std::vector<listmodefixture::BinValue>& values)
{
    const std::string list = WriteCorrectionFrames("normalization", nbNormalizationFrames, values);
    InWorkDirectory inside;
    if (object.InitNormalization(list, 1.0f) != 0) Abort("the normalization frames are refused");
}
} // namespace zelkorfuzz
