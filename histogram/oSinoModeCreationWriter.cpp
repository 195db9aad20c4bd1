#include "oSinoModeCreation.h"

#include "oAttenuationTracer.h"
#include "oBinaryIO.h"
#include "oOutputFile.h"
#include "oOutputManager.h"
#include "oPlatform.h"
#include "oProgressDisplay.h"
#include "oQuenvarRecord.h"
#include "oScanner.h"
#include "oTableBiograph.h"
#include "oZelkorHeader.h"

#include <omp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace
{
const char* const kOrigin = "oSinoModeCreation::ProcessListMode()";

// Every bin has at most this many LORs: one per ring pair of its sinogram.
const int kLORBufferSize = 100;

// A block of memory from Misc_AllocateLarge, released on every path.
class LargeBlock
{
  public:
    explicit LargeBlock(size_t bytes) : m_Data(Misc_AllocateLarge(bytes > 0 ? bytes : 1)) {}
    ~LargeBlock() { std::free(m_Data); }
    LargeBlock(const LargeBlock&) = delete;
    LargeBlock& operator=(const LargeBlock&) = delete;
    int32_t* Bins() const { return static_cast<int32_t*>(m_Data); }
    float* Floats() const { return static_cast<float*>(m_Data); }
    bool Valid() const { return m_Data != nullptr; }
    void Release()
    {
        std::free(m_Data);
        m_Data = nullptr;
    }

  private:
    void* m_Data;
};

// What one thread does with its contiguous block of the shuffled bin list.
struct ThreadSlot
{
    int64_t begin = 0;
    int64_t end = 0;
    int64_t bytes = 0;
    int64_t offset = 0;
    int64_t skipped = 0;
    bool error = false;
};

// The values of one record, gathered before it is written.
struct BinRecord
{
    uint32_t time;
    float acf;                 // Zelkor records: one factor for the bin
    float random;
    float normalization;
    float count;
    float scatter;
    int nbLORs;
    const uint32_t* ids1;
    const uint32_t* ids2;
    const float* factorsByLOR; // quenvar records: one factor per LOR
};

// Counts what a record would put, so that its size comes from the very
// fields that are written.
struct ByteCounter
{
    int64_t bytes = 0;
    template <typename T>
    void Put(T)
    {
        bytes += static_cast<int64_t>(sizeof(T));
    }
};

// The record layout of the two output modes, in one place: the fields in
// order, and from them the record size and the item count that a complete
// write reaches.
class RecordWriter
{
  public:
    RecordWriter(bool zelkorFormat, bool equalNbLORs, int maxLORs, bool withAttenuation, bool withRandoms,
                 bool withNormalization, bool withScatter)
        : m_ZelkorFormat(zelkorFormat),
          m_EqualNbLORs(equalNbLORs),
          m_MaxLORs(maxLORs),
          m_WithAttenuation(withAttenuation),
          m_WithRandoms(withRandoms),
          m_WithNormalization(withNormalization),
          m_WithScatter(withScatter)
    {
        const uint32_t noIDs[kLORBufferSize] = {};
        const float noFactors[kLORBufferSize] = {};
        for (int nbLORs = 0; nbLORs <= kLORBufferSize; nbLORs++)
        {
            const BinRecord record = {0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, nbLORs, noIDs, noIDs, noFactors};
            ByteCounter counter;
            m_ItemsByLORs[nbLORs] = Emit(counter, record);
            m_BytesByLORs[nbLORs] = counter.bytes;
        }
    }

    // Size of the record of a bin with nbLORs lines, padding included.
    int64_t RecordBytes(int nbLORs) const { return m_BytesByLORs[nbLORs]; }
    // Items that a complete write of that record counts.
    int64_t RecordItems(int nbLORs) const { return m_ItemsByLORs[nbLORs]; }

    template <typename Sink>
    int64_t Emit(Sink& sink, const BinRecord& record) const
    {
        const int padding = (m_EqualNbLORs && record.nbLORs < m_MaxLORs) ? m_MaxLORs - record.nbLORs : 0;
        int64_t items = 0;
        if (m_ZelkorFormat)
        {
            sink.template Put<uint32_t>(record.time);
            if (m_WithAttenuation) sink.template Put<float>(record.acf);
            if (m_WithRandoms) sink.template Put<float>(record.random);
            if (m_WithNormalization) sink.template Put<float>(record.normalization);
            sink.template Put<float>(record.count);
            if (m_WithScatter) sink.template Put<float>(record.scatter);
            sink.template Put<uint16_t>(static_cast<uint16_t>(record.nbLORs));
            // Absent optional fields count as written.
            items += 7;
            for (int line = 0; line < record.nbLORs; line++)
            {
                sink.template Put<uint32_t>(record.ids1[line]);
                sink.template Put<uint32_t>(record.ids2[line]);
                items += 2;
            }
            for (int pad = 0; pad < padding; pad++)
            {
                sink.template Put<uint32_t>(0);
                sink.template Put<uint32_t>(0);
                items += 2;
            }
            return items;
        }
        return Misc_PutQuenvarRecord(sink, static_cast<int16_t>(record.count), record.time, record.scatter,
                                     record.random, record.normalization, record.nbLORs, record.ids1, record.ids2,
                                     record.factorsByLOR, padding);
    }

  private:
    bool m_ZelkorFormat;
    bool m_EqualNbLORs;
    int m_MaxLORs;
    bool m_WithAttenuation;
    bool m_WithRandoms;
    bool m_WithNormalization;
    bool m_WithScatter;
    int64_t m_BytesByLORs[kLORBufferSize + 1];
    int64_t m_ItemsByLORs[kLORBufferSize + 1];
};

// The records of the shuffled bin list, written block by block: which bins
// give a record, how many bytes each thread's block takes, and the block
// itself. Every thread reads the object and the shared lists only; each
// writes its own words of the kept-bin bitmap, its own slot and its own
// stretch of the data file.
class BinWriter
{
  public:
    BinWriter(const oSinoModeCreation& object, const int32_t* order, int64_t nbAllBins, int64_t nbBins,
              int nbThreadsAsked, const RecordWriter& recordWriter, bool equalNbLORs, bool zelkorFormat, int maxLORs)
        : m_Object(object),
          m_Order(order),
          m_NbAllBins(nbAllBins),
          m_NbWords((nbAllBins + 63) / 64),
          m_BinsPerThreadShown(nbBins / nbThreadsAsked),
          m_RecordWriter(recordWriter),
          m_EqualNbLORs(equalNbLORs),
          m_ZelkorFormat(zelkorFormat),
          m_MaxLORs(maxLORs),
          m_BinsPerSino(object.m_NbBinsPerSino),
          m_NbElements(object.m_NbElements),
          m_AcfFromSinogram(object.m_AttenuationLoaded && object.m_AttenuationMode == 1),
          m_Keep(static_cast<size_t>(m_NbWords > 0 ? m_NbWords : 1), 0),
          m_ScatterPlaneStart(static_cast<size_t>(object.m_NbSinos > 0 ? object.m_NbSinos : 1), 0)
    {
        // Every sinogram of the bin's size is one block in bin order (the
        // scatter sinogram one block in plane order), so a bin's values are
        // found without the row pointers, which would miss the caches
        // themselves.
        m_NormalizationValues = object.m_NormalizationLoaded ? object.mp_Normalization[0][0] : nullptr;
        m_RandomValues = object.m_RandomsLoaded ? object.mp_Randoms[0][0] : nullptr;
        m_ScatterValues = object.m_ScatterLoaded ? object.mp_Scatter[0][0] : nullptr;
        m_AcfValues = m_AcfFromSinogram ? object.mp_ACFSino[0][0] : nullptr;
        m_CountValues = object.m_NetTruesLoaded ? object.mp_NetTrues[0][0]
                                                : (object.m_PromptsLoaded ? object.mp_Prompts[0][0] : nullptr);
        m_FloatValues = object.m_FloatLoaded ? object.mp_FloatSino[0][0] : nullptr;
        for (int sinogram = 0; sinogram < object.m_NbSinos && object.m_ScatterLoaded; sinogram++)
            m_ScatterPlaneStart[sinogram] =
                static_cast<int64_t>(object.mp_Table->GetScatterPlane(sinogram)) * m_BinsPerSino;
    }

    int64_t NbWords() const { return m_NbWords; }

    // The bin factors of the mu-map, traced in bin order: neighbouring bins
    // cross neighbouring voxels, which then stay in the caches, where the
    // shuffled order would fetch each line's voxels anew. `factors` has a
    // place for every bin of the sinograms.
    void UseTracedFactors(float* factors) { m_TracedValues = factors; }
    bool TracesAhead() const { return m_TracedValues != nullptr; }
    void TraceSinogram(int sinogram) const
    {
        uint32_t ids1[kLORBufferSize];
        uint32_t ids2[kLORBufferSize];
        const int64_t first = static_cast<int64_t>(sinogram) * m_BinsPerSino;
        for (int64_t bin = first; bin < first + m_BinsPerSino; bin++)
        {
            if (!IsKept(static_cast<int32_t>(bin))) continue;
            const int view = static_cast<int>((bin - first) / m_NbElements);
            const int element = static_cast<int>(bin % m_NbElements);
            const int nbLORs = m_Object.mp_Table->GetLORsFromSinoBin(sinogram, view, element, ids1, ids2);
            // A bin over the line limit fails when its record is written.
            if (m_EqualNbLORs && nbLORs > m_MaxLORs) continue;
            m_TracedValues[bin] = TraceBinFactor(nbLORs, ids1, ids2);
        }
    }

    // Which bins give a record is decided once, in bin order, where the reads
    // are sequential; the shuffled walks only test the bits.
    void MarkKeptBins(int64_t word)
    {
        uint32_t ids1[kLORBufferSize];
        uint32_t ids2[kLORBufferSize];
        uint64_t bits = 0;
        const int64_t first = word * 64;
        const int64_t last = first + 64 < m_NbAllBins ? first + 64 : m_NbAllBins;
        for (int64_t bin = first; bin < last; bin++)
        {
            const int sinogram = static_cast<int>(bin / m_BinsPerSino);
            const int view = static_cast<int>((bin % m_BinsPerSino) / m_NbElements);
            const int element = static_cast<int>(bin % m_NbElements);
            const float factor = m_NormalizationValues != nullptr ? m_NormalizationValues[bin] : 1.0f;
            if (factor <= 0.0f) continue;
            if (m_Object.mp_Table->GetLORsFromSinoBin(sinogram, view, element, ids1, ids2) == 0) continue;
            bits |= static_cast<uint64_t>(1) << (bin - first);
        }
        m_Keep[word] = bits;
    }

    // Bytes of the records of one block, so that every block knows where it
    // begins in the file.
    int64_t MeasureBlock(const ThreadSlot& slot) const
    {
        uint32_t ids1[kLORBufferSize];
        uint32_t ids2[kLORBufferSize];
        int64_t blockBytes = 0;
        for (int64_t position = slot.begin; position < slot.end; position++)
        {
            const int32_t bin = m_Order[position];
            if (!IsKept(bin)) continue;
            int nbLORs = m_MaxLORs;
            if (!m_EqualNbLORs)
                nbLORs = m_Object.mp_Table->GetLORsFromSinoBin(bin / m_BinsPerSino, (bin % m_BinsPerSino) / m_NbElements,
                                                               bin % m_NbElements, ids1, ids2);
            blockBytes += m_RecordWriter.RecordBytes(nbLORs);
        }
        return blockBytes;
    }

    // Writes one block at its offset; sets the slot's skipped count and error.
    void WriteBlock(ThreadSlot& slot, int thread, const std::string& dataPath, std::mutex* writeLock) const;

  private:
    bool IsKept(int32_t bin) const { return ((m_Keep[bin >> 6] >> (bin & 63)) & 1u) != 0; }

    void PrefetchBin(int32_t bin) const
    {
        if (m_NormalizationValues != nullptr) __builtin_prefetch(m_NormalizationValues + bin);
        if (m_CountValues != nullptr) __builtin_prefetch(m_CountValues + bin);
        if (m_RandomValues != nullptr) __builtin_prefetch(m_RandomValues + bin);
        if (m_AcfValues != nullptr) __builtin_prefetch(m_AcfValues + bin);
        if (m_TracedValues != nullptr) __builtin_prefetch(m_TracedValues + bin);
        if (m_FloatValues != nullptr) __builtin_prefetch(m_FloatValues + bin);
        __builtin_prefetch(&m_Keep[bin >> 6]);
        if (m_ScatterValues != nullptr)
            __builtin_prefetch(m_ScatterValues + m_ScatterPlaneStart[bin / m_BinsPerSino] + bin % m_BinsPerSino);
    }

    // One factor for the bin: the line between the mean centres of its LORs'
    // crystals.
    float TraceBinFactor(int nbLORs, const uint32_t* ids1, const uint32_t* ids2) const
    {
        const oScanner& scanner = *m_Object.mp_Scanner;
        double x1 = 0.0, y1 = 0.0, z1 = 0.0, x2 = 0.0, y2 = 0.0, z2 = 0.0;
        for (int line = 0; line < nbLORs; line++)
        {
            double x, y, z;
            oAttenuationTracer::CrystalCentre(scanner, static_cast<int>(ids1[line]), x, y, z);
            x1 += x;
            y1 += y;
            z1 += z;
            oAttenuationTracer::CrystalCentre(scanner, static_cast<int>(ids2[line]), x, y, z);
            x2 += x;
            y2 += y;
            z2 += z;
        }
        x1 /= nbLORs;
        y1 /= nbLORs;
        z1 /= nbLORs;
        x2 /= nbLORs;
        y2 /= nbLORs;
        z2 /= nbLORs;
        return static_cast<float>(m_Object.SiddonAttenuationProjection(x1, y1, z1, x2, y2, z2));
    }

    const oSinoModeCreation& m_Object;
    const int32_t* m_Order;
    int64_t m_NbAllBins;
    int64_t m_NbWords;
    int64_t m_BinsPerThreadShown;
    const RecordWriter& m_RecordWriter;
    bool m_EqualNbLORs;
    bool m_ZelkorFormat;
    int m_MaxLORs;
    int m_BinsPerSino;
    int m_NbElements;
    bool m_AcfFromSinogram;
    std::vector<uint64_t> m_Keep;
    std::vector<int64_t> m_ScatterPlaneStart;
    const float* m_NormalizationValues;
    const float* m_RandomValues;
    const float* m_ScatterValues;
    const float* m_AcfValues;
    const int16_t* m_CountValues;
    const float* m_FloatValues;
    float* m_TracedValues = nullptr;
};

void BinWriter::WriteBlock(ThreadSlot& slot, int thread, const std::string& dataPath, std::mutex* writeLock) const
{
    const oSinoModeCreation& object = m_Object;
    oOutputFile file(kOrigin);
    bool failed = file.OpenAt(dataPath, slot.offset) != 0;
    file.ShareWriteLock(writeLock);
    int64_t skipped = 0;
    uint32_t ids1[kLORBufferSize];
    uint32_t ids2[kLORBufferSize];
    float factorsByLOR[kLORBufferSize];

    // The bins come in random order, so nearly every value read misses the
    // caches: a batch of bins first gathers its values in a tight loop whose
    // reads overlap, then its records are written.
    const int kBatch = 16;
    bool batchKept[kBatch];
    float batchFactor[kBatch], batchCount[kBatch], batchScatter[kBatch], batchRandom[kBatch], batchFloat[kBatch];
    float batchAcf[kBatch];
    float batchTraced[kBatch];
    for (int64_t first = slot.begin; first < slot.end && first < slot.begin + kBatch; first++)
        PrefetchBin(m_Order[first]);
    for (int64_t batchStart = slot.begin; batchStart < slot.end && !failed; batchStart += kBatch)
    {
        const int batchSize = static_cast<int>(slot.end - batchStart < kBatch ? slot.end - batchStart : kBatch);
        // The next batch's values are asked for while this one is written:
        // the reads of a whole batch overlap, and no branch on the data
        // stands between them.
        const int64_t nextStart = batchStart + kBatch;
        const int64_t nextEnd = nextStart + kBatch < slot.end ? nextStart + kBatch : slot.end;
        for (int64_t next = nextStart; next < nextEnd; next++) PrefetchBin(m_Order[next]);
        for (int index = 0; index < batchSize; index++)
        {
            const int32_t bin = m_Order[batchStart + index];
            batchKept[index] = IsKept(bin);
            if (!batchKept[index]) continue;
            // The values of the correction functions, read from the blocks by
            // bin index: the row pointers would cost one more miss each.
            const int sinogram = bin / m_BinsPerSino;
            batchFactor[index] = m_NormalizationValues != nullptr ? m_NormalizationValues[bin] : 1.0f;
            batchCount[index] = m_CountValues != nullptr ? static_cast<float>(m_CountValues[bin]) : 1.0f;
            batchScatter[index] =
                m_ScatterValues != nullptr
                    ? object.RateOf(m_ScatterValues[m_ScatterPlaneStart[sinogram] + bin % m_BinsPerSino])
                    : 0.0f;
            batchRandom[index] = m_RandomValues != nullptr ? object.RateOf(m_RandomValues[bin]) : 0.0f;
            batchFloat[index] = m_FloatValues != nullptr ? m_FloatValues[bin] : 0.0f;
            batchAcf[index] = m_AcfValues != nullptr ? m_AcfValues[bin] : 1.0f;
            batchTraced[index] = m_TracedValues != nullptr ? m_TracedValues[bin] : 1.0f;
        }
        for (int index = 0; index < batchSize && !failed; index++)
        {
            const int64_t position = batchStart + index;
            if (!batchKept[index])
            {
                skipped++;
                continue;
            }
            const int32_t bin = m_Order[position];
            const int sinogram = bin / m_BinsPerSino;
            const int view = (bin % m_BinsPerSino) / m_NbElements;
            const int element = bin % m_NbElements;
            const float factor = batchFactor[index];
            const int nbLORs = object.mp_Table->GetLORsFromSinoBin(sinogram, view, element, ids1, ids2);
            if (m_EqualNbLORs && nbLORs > m_MaxLORs)
            {
                LogError("***** oSinoModeCreation::ProcessListMode() -> Sinogram bin [", sinogram, ";", view, ";",
                         element, "] has more than ", m_MaxLORs, " lines !");
                failed = true;
                break;
            }
            BinRecord record;
            // Only the list's first position carries the frame start; the
            // others sit just before the frame end.
            record.time = (position == 0) ? object.m_StartTimeMs
                                          : (object.m_StopTimeMs == 0 ? 0u : object.m_StopTimeMs - 1u);
            record.count = batchCount[index];
            record.scatter = std::isnan(factor) ? 0.0f : batchScatter[index] / factor;
            if (object.m_FloatLoaded) record.scatter = batchFloat[index];
            record.random = batchRandom[index];
            record.normalization = factor;
            record.nbLORs = nbLORs;
            record.ids1 = ids1;
            record.ids2 = ids2;
            record.acf = 1.0f;
            record.factorsByLOR = factorsByLOR;
            if (m_ZelkorFormat && object.m_AttenuationLoaded)
                record.acf = m_AcfFromSinogram ? batchAcf[index]
                                               : (m_TracedValues != nullptr ? batchTraced[index]
                                                                            : TraceBinFactor(nbLORs, ids1, ids2));
            if (!m_ZelkorFormat)
            {
                for (int line = 0; line < nbLORs; line++)
                {
                    const float acf =
                        m_AcfFromSinogram ? object.mp_ACFSino[sinogram][view][element]
                                          : object.ComputeACF(static_cast<int>(ids1[line]), static_cast<int>(ids2[line]));
                    if (acf < 1.0f)
                    {
                        LogError("***** oSinoModeCreation::ProcessListMode() -> Have computed an invalid ACF (", acf,
                                 ") !");
                        failed = true;
                    }
                    factorsByLOR[line] = acf;
                }
            }
            // The record is assembled in place, in room of its size.
            oFieldCursor cursor = {file.Reserve(static_cast<size_t>(m_RecordWriter.RecordBytes(nbLORs)))};
            int64_t items = m_RecordWriter.Emit(cursor, record);
            const int64_t expected = m_RecordWriter.RecordItems(nbLORs);
            if (file.Failed()) items = 0;
            if (items != expected)
            {
                LogError("***** oSinoModeCreation::ProcessListMode() -> Failed to write all data (", expected,
                         " in output quenvar file (", items, " written) for sinogram bin [", sinogram, ";", view, ";",
                         element, "] !");
                failed = true;
            }
            // Skipped positions show nothing: the display follows written
            // records.
            if (thread == 0 && object.m_Verbose > 1 && position % 5000 == 0)
                oProgressDisplay::Update(57, "      bins to be treated: ", m_BinsPerThreadShown - 1 - position,
                                         std::string(13, ' '));
        }
    }
    // The shared file is removed by the caller, once every thread is done.
    if (failed) file.Discard();
    else if (file.Close(slot.bytes) != 0) failed = true;
    slot.skipped = skipped;
    slot.error = failed;
}

// Waits, without holding a core, until `ready` holds.
template <typename Condition>
void WaitUntil(Condition ready)
{
    while (!ready()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void ShowShuffleProgress(int64_t step, int64_t nbBins)
{
    oProgressDisplay::Update(57, "      ", 100.0 * static_cast<double>(step) / static_cast<double>(nbBins), " %",
                             std::string(21, ' '));
}

// One contiguous block per thread, the first ones one bin longer when the
// bins do not divide evenly.
void LayOutThreads(std::vector<ThreadSlot>& slots, int nbRunning, int64_t nbBins)
{
    slots.resize(static_cast<size_t>(nbRunning));
    const int64_t chunk = nbBins / nbRunning;
    const int64_t rest = nbBins % nbRunning;
    for (int thread = 0; thread < nbRunning; thread++)
    {
        slots[thread].begin = thread < rest ? thread * (chunk + 1) : thread * chunk + rest;
        slots[thread].end = slots[thread].begin + (thread < rest ? chunk + 1 : chunk);
    }
}
// The bins in sinogram-major order, element fastest, without the bins that
// the writing mode leaves out; returns their number. Each sinogram's bins
// are counted, then listed at their place, on the process's threads.
int64_t ListBins(oSinoModeCreation& object, int32_t* bins)
{
    int16_t*** counts =
        object.m_NetTruesLoaded ? object.mp_NetTrues : (object.m_PromptsLoaded ? object.mp_Prompts : nullptr);
    const int nbSinos = object.m_NbSinos;
    std::vector<int64_t> firstOfSinogram(static_cast<size_t>(nbSinos) + 1, 0);
#pragma omp parallel for schedule(static)
    for (int sinogram = 0; sinogram < nbSinos; sinogram++)
    {
        int64_t kept = 0;
        for (int view = 0; view < object.m_NbViews; view++)
            for (int element = 0; element < object.m_NbElements; element++)
            {
                if (counts != nullptr)
                {
                    int16_t& count = counts[sinogram][view][element];
                    if (object.m_WritingMode != 1 && count <= 0) count = -32000;
                    if (count == -32000) continue;
                }
                kept++;
            }
        firstOfSinogram[static_cast<size_t>(sinogram) + 1] = kept;
    }
    for (int sinogram = 0; sinogram < nbSinos; sinogram++)
        firstOfSinogram[static_cast<size_t>(sinogram) + 1] += firstOfSinogram[static_cast<size_t>(sinogram)];
#pragma omp parallel for schedule(static)
    for (int sinogram = 0; sinogram < nbSinos; sinogram++)
    {
        int64_t next = firstOfSinogram[static_cast<size_t>(sinogram)];
        for (int view = 0; view < object.m_NbViews; view++)
            for (int element = 0; element < object.m_NbElements; element++)
            {
                if (counts != nullptr && counts[sinogram][view][element] == -32000) continue;
                bins[next++] = sinogram * object.m_NbBinsPerSino + view * object.m_NbElements + element;
            }
    }
    return firstOfSinogram[static_cast<size_t>(nbSinos)];
}

// With `progress`, the number of positions of `order` that are final is
// published as the shuffle goes, for the threads that wait on them.
void ShuffleBins(int32_t* bins, int64_t nbBins, int32_t* order, int verbose,
                 std::atomic<int64_t>* progress = nullptr)
{
    const int64_t publishEvery = static_cast<int64_t>(1) << 16;
    const int64_t last = nbBins - 1;
    const int64_t nbSteps = last > 0 ? last : 0;
    const int lookAhead = 32;
    uint32_t picks[lookAhead];
    // Draw r for this step, pick r mod (last - step); both fit in 32 bits.
    const auto pick = [last](int64_t step) {
        return static_cast<uint32_t>(Misc_Random()) % static_cast<uint32_t>(last - step);
    };
    for (int64_t step = 0; step < nbSteps && step < lookAhead; step++) picks[step] = pick(step);
    for (int64_t step = 0; step < nbSteps; step++)
    {
        if (verbose > 1 && step % 1000000 == 0) ShowShuffleProgress(step, nbBins);
        const uint32_t drawn = picks[step % lookAhead];
        const int64_t ahead = step + lookAhead;
        if (ahead < nbSteps)
        {
            const uint32_t next = pick(ahead);
            picks[ahead % lookAhead] = next;
            __builtin_prefetch(&bins[next], 1);
        }
        order[step] = bins[drawn];
        bins[drawn] = bins[last - step];
        if (progress != nullptr && (step + 1) % publishEvery == 0) progress->store(step + 1, std::memory_order_release);
    }
    if (nbBins >= 1) order[nbBins - 1] = bins[0];
    if (progress != nullptr) progress->store(nbBins, std::memory_order_release);
    // The closing display comes even when there was no step.
    if (verbose > 1) oProgressDisplay::Finish(57, "      100 %", std::string(21, ' '));
}
} // namespace

int oSinoModeCreation::ProcessListMode(bool equalNbLORs, int nbThreads, bool zelkorFormat)
{
    if (m_Verbose > 0) LogInfo("oSinoModeCreation::ProcessListMode() -> Begin processing ...");
    if (m_Verbose > 1) LogInfo("  --> Initialization (writing mode: ", m_WritingMode, ") ...");

    if (nbThreads < 1)
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> The number of threads must be at least 1 (", nbThreads,
                 ") !");
        return 1;
    }
    if (oOutputManager::mp_Instance == nullptr || mp_Table == nullptr || mp_Scanner == nullptr || !m_CountsLoaded)
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Inputs, conversion table and output manager must be "
                 "initialized first !");
        return 1;
    }

    const std::string& root = oOutputManager::mp_Instance->m_RootName;
    const std::string dataName = root + (zelkorFormat ? ".zdf" : ".qlm");
    const std::string dataPath = oOutputManager::mp_Instance->GetOutputPath(zelkorFormat ? ".zdf" : ".qlm");
    const std::string headerPath = oOutputManager::mp_Instance->GetOutputPath(zelkorFormat ? ".zdh" : ".qlm.hdr");
    // The table bounds the lines of every bin, so header and records agree.
    const int maxLORs = (mp_Table->m_Span / 2 + 1) * mp_Table->m_NbLORsPerBin;
    if (maxLORs > kLORBufferSize)
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Too many lines per event (", maxLORs, ") !");
        return 1;
    }

    // Every step below, the listing of the bins included, runs on the
    // threads asked for.
    omp_set_num_threads(nbThreads);

    // The data file is created by the main thread; every thread then writes
    // its block of records at the block's final offset, so the records reach
    // the disk once and in thread order whatever the thread count.
    {
        oOutputFile created(kOrigin);
        if (created.Create(dataPath, false) != 0 || created.Close(0) != 0) return 1;
    }

    const int64_t nbAllBins = static_cast<int64_t>(m_NbSinos) * m_NbViews * m_NbElements;
    LargeBlock binList(static_cast<size_t>(nbAllBins) * sizeof(int32_t));
    if (!binList.Valid())
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Failed to allocate the list of ", nbAllBins,
                 " sinogram bins !");
        oOutputFile::Abandon(dataPath);
        return 1;
    }
    const int64_t nbBins = ListBins(*this, binList.Bins());

    if (m_Verbose > 1) LogInfo("  --> Shuffle sinogram indices ...");
    LargeBlock shuffled(static_cast<size_t>(nbBins) * sizeof(int32_t));
    if (!shuffled.Valid())
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Failed to allocate the shuffled list of ", nbBins,
                 " sinogram bins !");
        oOutputFile::Abandon(dataPath);
        return 1;
    }
    // The shuffle is one chain of steps. With several threads and no
    // progress display, once the kept bins are marked, thread 0 shuffles
    // while the others trace, and measure and write each block as soon as the
    // shuffle has passed it; thread 0 then writes the last block, the last
    // one ready.
    // The displays of the steps come in their order, so they wait.
    const bool shuffleAlongside = nbThreads > 1 && m_Verbose <= 1;
    std::atomic<int64_t> shuffledUpTo(0);
    if (!shuffleAlongside)
    {
        ShuffleBins(binList.Bins(), nbBins, shuffled.Bins(), m_Verbose);
        shuffledUpTo.store(nbBins);
        binList.Release();
    }

    if (m_Verbose > 1) LogInfo("  --> Process sinograms ...");
    const RecordWriter recordWriter(zelkorFormat, equalNbLORs, maxLORs, m_AttenuationLoaded, m_RandomsLoaded,
                                    m_NormalizationLoaded, m_ScatterLoaded);
    BinWriter writer(*this, shuffled.Bins(), nbAllBins, nbBins, nbThreads, recordWriter, equalNbLORs, zelkorFormat,
                     maxLORs);
    std::vector<ThreadSlot> slots;
    std::unique_ptr<std::atomic<bool>[]> measured;
    const int64_t nbWords = writer.NbWords();
    // Without room for the traced factors, each record traces its own.
    const bool traceAhead = zelkorFormat && m_AttenuationLoaded && m_AttenuationMode != 1;
    LargeBlock tracedFactors(traceAhead ? static_cast<size_t>(nbAllBins) * sizeof(float) : 0);
    if (traceAhead && tracedFactors.Valid()) writer.UseTracedFactors(tracedFactors.Floats());
    std::atomic<int> nextSinogram(0);
    std::atomic<int> sinogramsTraced(0);
    std::mutex writeLock;

#pragma omp parallel
    {
        const int thread = omp_get_thread_num();
        const int nbRunning = omp_get_num_threads();
#pragma omp single
        {
            LayOutThreads(slots, nbRunning, nbBins);
            measured.reset(new std::atomic<bool>[static_cast<size_t>(nbRunning)]);
            for (int block = 0; block < nbRunning; block++) measured[block].store(false);
        }
        const int block = !shuffleAlongside ? thread : (thread == 0 ? nbRunning - 1 : thread - 1);
        ThreadSlot& slot = slots[block];
#pragma omp for schedule(static)
        for (int64_t word = 0; word < nbWords; word++) writer.MarkKeptBins(word);
        // The implicit barrier of the loop above makes every bit visible.
        if (shuffleAlongside && thread == 0)
        {
            ShuffleBins(binList.Bins(), nbBins, shuffled.Bins(), m_Verbose, &shuffledUpTo);
            // Only the shuffle reads the list.
            binList.Release();
        }
        if (writer.TracesAhead())
        {
            for (int sinogram = nextSinogram++; sinogram < m_NbSinos; sinogram = nextSinogram++)
            {
                writer.TraceSinogram(sinogram);
                sinogramsTraced.fetch_add(1, std::memory_order_release);
            }
        }
        WaitUntil([&]() { return shuffledUpTo.load(std::memory_order_acquire) >= slot.end; });
        slot.bytes = writer.MeasureBlock(slot);
        measured[block].store(true, std::memory_order_release);
        // A block begins where the blocks before it end.
        int64_t offset = 0;
        for (int before = 0; before < block; before++)
        {
            WaitUntil([&]() { return measured[before].load(std::memory_order_acquire); });
            offset += slots[before].bytes;
        }
        slot.offset = offset;
        // Every record of the block may need any bin's factor.
        WaitUntil([&]() {
            return !writer.TracesAhead() || sinogramsTraced.load(std::memory_order_acquire) >= m_NbSinos;
        });
        writer.WriteBlock(slot, thread, dataPath, &writeLock);
    }
    shuffled.Release();

    if (m_Verbose > 1) oProgressDisplay::Finish(57, "      bins to be treated: 0             ");

    bool failed = false;
    int64_t nbSkipped = 0;
    int64_t totalBytes = 0;
    for (const ThreadSlot& slot : slots)
    {
        failed = failed || slot.error;
        nbSkipped += slot.skipped;
        totalBytes += slot.bytes;
    }
    if (failed)
    {
        LogError("***** One or multiple threads have failed in writing list-mode file !");
        oOutputFile::Abandon(dataPath);
        return 1;
    }
    const int64_t nbEvents = nbBins - nbSkipped;

    if (m_Verbose > 1) LogInfo("  --> Merge files ...");
    // Records of every thread must have reached the file in full.
    if (Misc_FileSize(oOutputFile::PartPath(dataPath)) != totalBytes)
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Output file '", dataPath, "' does not hold the ",
                 nbEvents, " records written (", totalBytes, " bytes expected) !");
        oOutputFile::Abandon(dataPath);
        return 1;
    }
    // The records are complete: they take their place, and an earlier run's
    // header, which describes other records, goes first.
    if (oOutputFile::Commit(kOrigin, dataPath, headerPath) != 0) return 1;
    if (m_Verbose > 1) LogInfo("  --> Write header file '", headerPath, "' ...");
    return WriteHistogramHeader(headerPath, dataName, nbEvents, maxLORs, equalNbLORs, zelkorFormat);
}

int oSinoModeCreation::WriteHistogramHeader(const std::string& headerPath, const std::string& dataName,
                                            int64_t nbEvents, int maxLORs, bool equalNbLORs, bool zelkorFormat) const
{
    oOutputHeader file(kOrigin);
    if (file.Create(headerPath) != 0) return 1;
    std::ostream& header = file.Stream();
    if (zelkorFormat)
    {
        // The count is written as an int, as the readers of these headers
        // expect it.
        oZelkorHeader::WriteIdentity(header, dataName, static_cast<int>(nbEvents), "histogram");
        header << "Start time (s): " << m_StartTime << std::endl;
        header << "Duration (s): " << m_Duration << std::endl;
        oZelkorHeader::WriteGeometry(header, maxLORs, m_Span, mp_Table->m_NbLORsPerBin, m_MaxRingDiff);
        header << "# This calibration factor takes the radial bin size and LOR-DOI factor into account" << std::endl;
        header << "Calibration factor: " << m_ECF << std::endl;
        header << "Isotope: " << m_Isotope << std::endl;
        oZelkorHeader::WriteCorrectionFlags(header, m_AttenuationLoaded, m_NormalizationLoaded, m_ScatterLoaded,
                                            m_RandomsLoaded);
    }
    else
    {
        header << "List-mode := " << dataName << std::endl;
        header << "Frame := " << m_Frame << std::endl;
        header << "Nb events := " << static_cast<int>(nbEvents) << std::endl;
        header << "Start time (sec) := " << m_StartTime << std::endl;
        header << "Stop time (sec) := " << (m_StartTime + m_Duration) << std::endl;
        header << "PET system := Biograph" << std::endl;
        header << "Input := sinogram" << std::endl;
        header << "Span := " << m_Span << std::endl;
        header << "MaxRingDiff := " << m_MaxRingDiff << std::endl;
        header << "Mashing := " << mp_Table->m_NbLORsPerBin << std::endl;
        header << "ECF := " << (m_ECFMultiplier * m_ECF) << std::endl;
        header << "Isotope := " << m_Isotope << std::endl;
        header << "Random generator seed := " << static_cast<uint32_t>(m_Seed) << std::endl;
        header << "Equal number of LORs := " << (equalNbLORs ? "YES" : "NO") << std::endl;
        header << "Float precorrected data := " << (m_FloatLoaded ? "YES" : "NO") << std::endl;
    }
    return file.Close();
}
