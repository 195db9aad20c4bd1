// The histogram converter's counts readers: net trues, prompts, float
// sinogram (3D, and 2D, which the checks refuse). The first byte of an input
// chooses the reader (its value modulo 4, in that order); the rest holds the
// header, then, after a "%%" line, the data file it may name as "counts.s".
// A fresh conversion object per input, as each run starts with one.

#include "FuzzSupport.h"
#include "oSinoModeCreation.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zelkorfuzz::Setup(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int reader = data[0] % 4;
    zelkorfuzz::WriteParts(data + 1, size - 1, {"counts.hdr", "counts.s"});
    const std::string header = zelkorfuzz::WorkPath("counts.hdr");

    oSinoModeCreation object("biograph", 0, false, 1, 0);
    if (reader == 0) object.InitNetTrue(header);
    else if (reader == 1) object.InitPrompt(header);
    else
    {
        object.m_Float2D = reader == 3;
        object.InitFloat(header);
    }
    return 0;
}
