// The histogram converter's mu-map reader. An input holds the header, then,
// after a "%%" line, the image it may name as "mumap.v". A fresh conversion
// object per input, as each run starts with one.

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
    zelkorfuzz::WriteParts(data, size, {"mumap.v.hdr", "mumap.v"});
    oSinoModeCreation object("biograph", 0, false, 1, 0);
    // Any mode but 1 (an attenuation-factor sinogram) reads a mu-map.
    object.m_AttenuationMode = 0;
    object.InitAttenuation(zelkorfuzz::WorkPath("mumap.v.hdr"));
    return 0;
}
