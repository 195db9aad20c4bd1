#ifndef ZELKOR_OQUENVARRECORD_H
#define ZELKOR_OQUENVARRECORD_H

#include "oBinaryIO.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The stream buffer of the readers that go through a quenvar data file once
// from start to end (the whole-file load, the description): large blocks.
const size_t kQuenvarSequentialBufferBytes = static_cast<size_t>(1) << 20;

// The fields of one quenvar list-mode record, in file order: int16 counts,
// uint32 time, float scatter rate, float random rate, float normalization
// factor, uint16 number of LORs, then per LOR (uint32 crystal 1, uint32
// crystal 2, float attenuation factor) and `padding` entries (0, 0, -1.0)
// that fill a record of equal LOR counts. `sink` takes each field with
// Put<T>; the result is the number of items put, each field, crystal ID and
// padding value counting one.
template <typename Sink>
constexpr int64_t Misc_PutQuenvarRecord(Sink& sink, int16_t counts, uint32_t time, float scatterRate,
                                        float randomRate, float normalizationFactor, int nbLORs,
                                        const uint32_t* crystalIDs1, const uint32_t* crystalIDs2,
                                        const float* attenuationFactors, int padding)
{
    sink.template Put<int16_t>(counts);
    sink.template Put<uint32_t>(time);
    sink.template Put<float>(scatterRate);
    sink.template Put<float>(randomRate);
    sink.template Put<float>(normalizationFactor);
    sink.template Put<uint16_t>(static_cast<uint16_t>(nbLORs));
    int64_t items = 6;
    for (int line = 0; line < nbLORs; line++)
    {
        sink.template Put<uint32_t>(crystalIDs1[line]);
        sink.template Put<uint32_t>(crystalIDs2[line]);
        sink.template Put<float>(attenuationFactors[line]);
        items += 3;
    }
    for (int pad = 0; pad < padding; pad++)
    {
        sink.template Put<uint32_t>(0);
        sink.template Put<uint32_t>(0);
        sink.template Put<float>(-1.0f);
        items += 3;
    }
    return items;
}

// Bytes of a record of `nbEntries` LOR or padding entries, as the writer
// above puts them.
constexpr int64_t Misc_QuenvarRecordBytes(int nbEntries)
{
    oByteCounter counter;
    Misc_PutQuenvarRecord(counter, 0, 0u, 0.0f, 0.0f, 0.0f, 0, nullptr, nullptr, nullptr, nbEntries);
    return counter.bytes;
}

// Bytes of the fields before the LOR entries, and of one LOR entry.
constexpr int kQuenvarFieldsBytes = static_cast<int>(Misc_QuenvarRecordBytes(0));
constexpr int kQuenvarEntryBytes = static_cast<int>(Misc_QuenvarRecordBytes(1) - Misc_QuenvarRecordBytes(0));

// The fields of a record before its LOR entries.
struct oQuenvarFields
{
    int16_t counts;
    uint32_t time;
    float scatterRate;
    float randomRate;
    float normalizationFactor;
    uint16_t nbLORs;
};

// Reads the fields before the LOR entries at the file's position, decoded by
// their offsets (0, 2, 6, 10, 14, 18); false when the file falls short.
inline bool Misc_GetQuenvarFields(std::FILE* file, oQuenvarFields& fields)
{
    unsigned char bytes[kQuenvarFieldsBytes];
    if (std::fread(bytes, 1, sizeof(bytes), file) != sizeof(bytes)) return false;
    fields.counts = Misc_LoadLittleEndian<int16_t>(bytes);
    fields.time = Misc_LoadLittleEndian<uint32_t>(bytes + 2);
    fields.scatterRate = Misc_LoadLittleEndian<float>(bytes + 6);
    fields.randomRate = Misc_LoadLittleEndian<float>(bytes + 10);
    fields.normalizationFactor = Misc_LoadLittleEndian<float>(bytes + 14);
    fields.nbLORs = Misc_LoadLittleEndian<uint16_t>(bytes + 18);
    return true;
}

// Reads `count` LOR entries (crystal ID1, crystal ID2, ACF) one after the
// other, handing each to `take`(entry index, crystal ID1, crystal ID2, ACF);
// false when the file falls short.
template <typename Take>
inline bool Misc_GetQuenvarEntries(std::FILE* file, int count, Take take)
{
    unsigned char bytes[kQuenvarEntryBytes];
    for (int entry = 0; entry < count; entry++)
    {
        if (std::fread(bytes, 1, sizeof(bytes), file) != sizeof(bytes)) return false;
        take(entry, Misc_LoadLittleEndian<uint32_t>(bytes), Misc_LoadLittleEndian<uint32_t>(bytes + 4),
             Misc_LoadLittleEndian<float>(bytes + 8));
    }
    return true;
}

// Reads and drops `count` entries (the padding of a record of equal LOR
// counts). They are read rather than skipped by a seek, so that a record cut
// short by the end of the file is seen; false then.
inline bool Misc_SkipQuenvarEntries(std::FILE* file, int count)
{
    return Misc_GetQuenvarEntries(file, count, [](int, uint32_t, uint32_t, float) {});
}

#endif
