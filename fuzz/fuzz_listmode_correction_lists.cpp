// The list-mode converter's random and normalization list readers. The
// first byte of an input chooses the reader (even: randoms, odd:
// normalization); the rest holds the list, then, each after a "%%" line, two
// frame headers and two data files, as the list may name them:
// "frame1.s.hdr", "frame2.s.hdr", "frame1.s", "frame2.s".
//
// The object has read two full-size scatter frames once, as the run reads
// the scatter first. The two readers take their frame size from there
// (559 x 336 x 336 values, 252 MB a frame), which would make every input
// allocate 252 MB for data it cannot hold: between inputs the sizes are set
// to 2 sinograms of 2 views of 3 elements (48 bytes a frame), so that an
// input holds whole frames, short ones and long ones. The readers use these
// sizes only to allocate and read a frame.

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
    zelkorfuzz::LoadScatter(*g_Object, {{0.0f, 10.0f}, {10.0f, 10.0f}}, {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const bool normalization = (data[0] & 1u) != 0;
    zelkorfuzz::WriteParts(data + 1, size - 1, {"list.txt", "frame1.s.hdr", "frame2.s.hdr", "frame1.s", "frame2.s"});
    g_Object->m_NbSinos = 2;
    g_Object->m_NbViews = 2;
    g_Object->m_NbElements = 3;
    g_Object->m_NbBinsPerSino = 6;
    g_Object->m_RandomsLoaded = false;
    g_Object->m_NormalizationLoaded = false;
    zelkorfuzz::InWorkDirectory inside;
    if (normalization) g_Object->InitNormalization("list.txt", 1.0f);
    else g_Object->InitRandom("list.txt");
    return 0;
}
