#ifndef ZELKOR_OQUENVARRECORD_H
#define ZELKOR_OQUENVARRECORD_H

#include <cstdint>

// The fields of one quenvar list-mode record, in file order: int16 counts,
// uint32 time, float scatter rate, float random rate, float normalization
// factor, uint16 number of LORs, then per LOR (uint32 crystal 1, uint32
// crystal 2, float attenuation factor) and `padding` entries (0, 0, -1.0)
// that fill a record of equal LOR counts. `sink` takes each field with
// Put<T>; the result is the number of items put, each field, crystal ID and
// padding value counting one.
template <typename Sink>
int64_t Misc_PutQuenvarRecord(Sink& sink, int16_t counts, uint32_t time, float scatterRate, float randomRate,
                              float normalizationFactor, int nbLORs, const uint32_t* crystalIDs1,
                              const uint32_t* crystalIDs2, const float* attenuationFactors, int padding)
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

#endif
