// The list-mode converter's decoder of the scanner's 32-bit words: a stream
// through ProcessWord, word after word until it stops, as the processing
// run loops over it. The first byte of an input sets the run's options:
//   bit 0     keep the delayed events
//   bit 1     dose fraction 0.5 (else 1)
//   bits 2-3  replicates - 1
//   bits 4-5  replicate interval: 1000, 1, 7 or 250 ms
//   bit 6     copy the words as they are (the vendor output)
//   bit 7     no generic list-mode output (events are only counted)
// and the rest is the stream, little-endian words.
//
// The object is built once per process as the run builds it: conversion
// table, two full-size frames of scatter and randoms and one of
// normalization (zero files with a few values), read by the object's own
// readers. Between inputs only the decoding state is reset, as the
// processing run sets it up; the event write buffer never fills within an
// input, so nothing is written.

#include "FuzzSupport.h"
#include "ListModeSetup.h"
#include "oListModeCreation.h"
#include "oPlatform.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
oListModeCreation* g_Object = nullptr;
std::FILE* g_Sink = nullptr;
// The decoder takes a stream it has not seen for a new one: the stream of
// the previous input stays open until the next one is, so that the two can
// never share an address.
std::FILE* g_PreviousStream = nullptr;

const unsigned kReplicateIntervals[4] = {1000u, 1u, 7u, 250u};

// Bins with LORs in the first sinograms, and the values they get in every
// frame: scatter by ring sum (plane), randoms and normalization by sinogram.
const std::vector<listmodefixture::BinValue> kScatterValues = {{0, 84, 0, 2.5f}, {1, 200, 12, 0.75f}};
const std::vector<listmodefixture::BinValue> kCorrectionValues = {{0, 84, 0, 1.25f}, {5, 200, 12, 0.5f}};
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zelkorfuzz::Setup(argc, argv);
    static std::unique_ptr<oListModeCreation> object = zelkorfuzz::NewListModeObject();
    g_Object = object.get();
    zelkorfuzz::LoadScatter(*g_Object, {{0.0f, 2.0f}, {2.0f, 2.0f}}, kScatterValues);
    zelkorfuzz::LoadRandoms(*g_Object, kCorrectionValues);
    zelkorfuzz::LoadNormalization(*g_Object, 2, kCorrectionValues);
    g_Sink = std::fopen("/dev/null", "wb");
    if (g_Sink == nullptr) zelkorfuzz::Abort("cannot open /dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t options = data[0];
    zelkorfuzz::WriteWorkFile("stream.l", data + 1, size - 1);
    std::FILE* stream = std::fopen(zelkorfuzz::WorkPath("stream.l").c_str(), "rb");
    if (stream == nullptr) zelkorfuzz::Abort("cannot open the stream");
    if (g_PreviousStream != nullptr) std::fclose(g_PreviousStream);
    g_PreviousStream = stream;
    std::setvbuf(stream, nullptr, _IONBF, 0);

    oListModeCreation& object = *g_Object;
    const uint16_t nbReplicates = static_cast<uint16_t>(1 + ((options >> 2) & 3u));
    // One entry per replicate, exactly, so that an index beyond them is
    // seen; an output that is not written has a null entry, as in the run.
    const bool writeGeneric = (options & 128u) == 0;
    const bool copyWords = (options & 64u) != 0;
    std::vector<std::FILE*> genericFiles(nbReplicates, writeGeneric ? g_Sink : nullptr);
    std::vector<std::FILE*> vendorFiles(nbReplicates, copyWords ? g_Sink : nullptr);
    std::free(object.mp_NbPrompts);
    std::free(object.mp_NbDelays);
    object.mp_NbPrompts = static_cast<int64_t*>(std::calloc(nbReplicates, sizeof(int64_t)));
    object.mp_NbDelays = static_cast<int64_t*>(std::calloc(nbReplicates, sizeof(int64_t)));
    if (object.mp_NbPrompts == nullptr || object.mp_NbDelays == nullptr) zelkorfuzz::Abort("cannot allocate counters");

    object.m_KeepDelayed = (options & 1u) != 0;
    object.m_DoseFraction = (options & 2u) != 0 ? 0.5 : 1.0;
    object.m_NbReplicates = nbReplicates;
    object.m_ReplicateInterval = kReplicateIntervals[(options >> 4) & 3u];
    object.m_WriteGenericListMode = writeGeneric;
    object.m_CurrentReplicate = 0;
    object.m_CurrentTime = 0;
    object.m_CurrentFrame = 0;
    object.m_AcquisitionStarted = false;
    for (int64_t& counter : object.m_WordCounters) counter = 0;
    object.m_BufferNbEvents = 0;
    object.TakeWordLoopEnd();
    Misc_SeedRandom(static_cast<unsigned int>(object.m_Seed));

    while (object.ProcessWord(stream, genericFiles.data(), vendorFiles.data(), true) != 0)
    {
    }
    object.m_BufferNbEvents = 0;
    return 0;
}
