#ifndef ZELKOR_OSINOMODECREATIONWRITER_H
#define ZELKOR_OSINOMODECREATIONWRITER_H

#include "oSinoModeCreationCorrections.h"
#include "oSinoModeCreationRecords.h"
#include "oSinoModeCreationSchedule.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class oOutputFile;
class oSinoModeCreation;

// The records of the shuffled bin list, written block by block: which bins
// give a record, how many bytes each thread's block takes, and the block
// itself. Every thread reads the object and the shared lists only; each
// writes its own words of the kept-bin bitmap, its own slot and its own
// stretch of the data file.
class oBinWriter
{
  public:
    oBinWriter(const oSinoModeCreation& object, const int32_t* order, int64_t nbAllBins, int64_t nbBins,
               int nbThreadsAsked, const oRecordLayout& layout, bool equalNbLORs, bool zelkorFormat, int maxLORs);

    // The kept-bin bitmap and where each sinogram's scatter values begin; 1
    // after a message.
    int Allocate();
    int64_t NbWords() const { return m_NbWords; }

    // The bin factors of the mu-map, traced in bin order: neighbouring bins
    // cross neighbouring voxels, which then stay in the caches, where the
    // shuffled order would fetch each line's voxels anew. `factors` has a
    // place for every bin of the sinograms.
    void UseTracedFactors(float* factors) { m_TracedValues = factors; }
    bool TracesAhead() const { return m_TracedValues != nullptr; }
    void TraceSinogram(int sinogram) const;

    // Which bins give a record is decided once, in bin order, where the reads
    // are sequential; the shuffled walks only test the bits.
    void MarkKeptBins(int64_t word);

    // Bytes of the records of one block, so that every block knows where it
    // begins in the file.
    int64_t MeasureBlock(const oThreadSlot& slot) const;

    // Writes one block at its offset; sets the slot's skipped count and error.
    void WriteBlock(oThreadSlot& slot, int thread, const std::string& dataPath, std::mutex* writeLock) const;

    // Allocates the block of traced factors; the tests put an allocator that
    // fails, after which each record traces its own factor.
    static void* (*s_AllocateTracedFactors)(size_t bytes);

  private:
    // The values of a batch of bins, gathered before their records are
    // written.
    static constexpr int kBatch = 16;
    struct Batch
    {
        bool kept[kBatch];
        float factor[kBatch], count[kBatch], scatter[kBatch], random[kBatch], floatValue[kBatch];
        float acf[kBatch];
        float traced[kBatch];
    };
    // The crystals of the current bin's LORs, and their factors (quenvar
    // records).
    struct Lines
    {
        uint32_t ids1[oRecordLayout::kLORBufferSize];
        uint32_t ids2[oRecordLayout::kLORBufferSize];
        float factorsByLOR[oRecordLayout::kLORBufferSize];
    };

    bool IsKept(int32_t bin) const { return ((m_Keep[bin >> 6] >> (bin & 63)) & 1u) != 0; }
    void PrefetchBin(int32_t bin) const;
    void GatherBatch(int64_t batchStart, int batchSize, Batch& batch) const;
    int PutRecord(oOutputFile& file, int64_t position, const Batch& batch, int index, Lines& lines,
                  int thread) const;
    int FactorsByLOR(int sinogram, int view, int element, int nbLORs, Lines& lines) const;
    float TraceBinFactor(int nbLORs, const uint32_t* ids1, const uint32_t* ids2) const;

    const oSinoModeCreation& m_Object;
    const int32_t* m_Order;
    int64_t m_NbAllBins;
    int64_t m_NbWords;
    int64_t m_BinsPerThreadShown;
    const oRecordLayout& m_Layout;
    bool m_EqualNbLORs;
    bool m_ZelkorFormat;
    int m_MaxLORs;
    int m_BinsPerSino;
    int m_NbElements;
    bool m_AcfFromSinogram;
    std::unique_ptr<uint64_t[]> m_Keep;
    std::unique_ptr<int64_t[]> m_ScatterPlaneStart;
    oBinCorrections m_Corrections;
    const float* m_AcfValues;
    const int16_t* m_CountValues;
    const float* m_FloatValues;
    float* m_TracedValues = nullptr;
};

#endif
