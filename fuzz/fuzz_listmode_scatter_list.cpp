// The list-mode converter's scatter list reader: the frame count, the e7
// header of each frame and the frame's data. An input holds the list, then,
// each after a "%%" line, two frame headers and a data file, as the list may
// name them: "frame1.s.hdr", "frame2.s.hdr", "frame.s". The reader takes
// only full-size frames (49 MB), which an input cannot hold: their data are
// always short, the refusals of a short file are what is searched here.

#include "FuzzSupport.h"
#include "ListModeSetup.h"
#include "oListModeCreation.h"

#include <cstdint>
#include <memory>

namespace
{
oListModeCreation* g_Object = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zelkorfuzz::Setup(argc, argv);
    static std::unique_ptr<oListModeCreation> object = zelkorfuzz::NewListModeObject();
    g_Object = object.get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zelkorfuzz::WriteParts(data, size, {"list.txt", "frame1.s.hdr", "frame2.s.hdr", "frame.s"});
    // A list without any token leaves the frame count as it was: as it was
    // when the object was made, not what the previous input left.
    g_Object->m_NbFrames = 1;
    g_Object->m_ScatterLoaded = false;
    zelkorfuzz::InWorkDirectory inside;
    g_Object->InitScatter("list.txt", "");
    return 0;
}
