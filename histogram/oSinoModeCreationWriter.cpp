#include "oSinoModeCreation.h"

#include "oAttenuationTracer.h"
#include "oBinaryIO.h"
#include "oOutputFile.h"
#include "oOutputManager.h"
#include "oPlatform.h"
#include "oProgressDisplay.h"
#include "oScanner.h"
#include "oSinoModeCreationBinList.h"
#include "oSinoModeCreationSchedule.h"
#include "oSinoModeCreationWriter.h"
#include "oTableBiograph.h"
#include "oZelkorHeader.h"

#include <omp.h>

#include <cmath>
#include <new>
#include <string>

namespace
{
const char* const kOrigin = "oSinoModeCreation::ProcessListMode()";
const int kLORBufferSize = oRecordLayout::kLORBufferSize;

// The steps of a record are parts of the loop over the bins, inlined there
// as when they were one function: a call per record would save and reload
// the loop's state each time.
#if defined(__GNUC__)
#define ZELKOR_RECORD_STEP __attribute__((always_inline)) inline
#else
#define ZELKOR_RECORD_STEP inline
#endif

// What a run of the writer produces and where, fixed before the records.
struct WriterSettings
{
    bool equalNbLORs;
    int nbThreads;
    bool zelkorFormat;
    int maxLORs;
    std::string dataPath;
};

// What the records came to.
struct WriterOutcome
{
    int64_t nbEvents = 0;
    int64_t totalBytes = 0;
};
} // namespace

void* (*oBinWriter::s_AllocateTracedFactors)(size_t bytes) = Misc_AllocateLarge;

oBinWriter::oBinWriter(const oSinoModeCreation& object, const int32_t* order, int64_t nbAllBins, int64_t nbBins,
                       int nbThreadsAsked, const oRecordLayout& layout, bool equalNbLORs, bool zelkorFormat,
                       int maxLORs)
    : m_Object(object),
      m_Order(order),
      m_NbAllBins(nbAllBins),
      m_NbWords((nbAllBins + 63) / 64),
      m_BinsPerThreadShown(nbBins / nbThreadsAsked),
      m_Layout(layout),
      m_EqualNbLORs(equalNbLORs),
      m_ZelkorFormat(zelkorFormat),
      m_MaxLORs(maxLORs),
      m_BinsPerSino(object.m_NbBinsPerSino),
      m_NbElements(object.m_NbElements),
      m_AcfFromSinogram(object.m_AttenuationLoaded && object.m_AttenuationMode == 1),
      m_Corrections(object)
{
    // Every sinogram of the bin's size is one block in bin order, so a bin's
    // values are found without the row pointers, which would miss the caches
    // themselves.
    m_AcfValues = m_AcfFromSinogram ? object.mp_ACFSino[0][0] : nullptr;
    m_CountValues = object.m_NetTruesLoaded ? object.mp_NetTrues[0][0]
                                            : (object.m_PromptsLoaded ? object.mp_Prompts[0][0] : nullptr);
    m_FloatValues = object.m_FloatLoaded ? object.mp_FloatSino[0][0] : nullptr;
}

int oBinWriter::Allocate()
{
    const int nbSinos = m_Object.m_NbSinos;
    m_Keep.reset(new (std::nothrow) uint64_t[static_cast<size_t>(m_NbWords > 0 ? m_NbWords : 1)]());
    m_ScatterPlaneStart.reset(new (std::nothrow) int64_t[static_cast<size_t>(nbSinos > 0 ? nbSinos : 1)]());
    if (!m_Keep)
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Failed to allocate the marks of the ", m_NbAllBins,
                 " sinogram bins !");
        return 1;
    }
    if (!m_ScatterPlaneStart)
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Failed to allocate the scatter planes of the ",
                 nbSinos, " sinograms !");
        return 1;
    }
    for (int sinogram = 0; sinogram < nbSinos && m_Corrections.HasScatter(); sinogram++)
        m_ScatterPlaneStart[sinogram] = m_Corrections.ScatterPlaneStart(sinogram);
    return 0;
}

inline void oBinWriter::PrefetchBin(int32_t bin) const
{
    if (m_Corrections.HasNormalization()) __builtin_prefetch(m_Corrections.NormalizationAt(bin));
    if (m_CountValues != nullptr) __builtin_prefetch(m_CountValues + bin);
    if (m_Corrections.HasRandoms()) __builtin_prefetch(m_Corrections.RandomsAt(bin));
    if (m_AcfValues != nullptr) __builtin_prefetch(m_AcfValues + bin);
    if (m_TracedValues != nullptr) __builtin_prefetch(m_TracedValues + bin);
    if (m_FloatValues != nullptr) __builtin_prefetch(m_FloatValues + bin);
    __builtin_prefetch(&m_Keep[bin >> 6]);
    if (m_Corrections.HasScatter())
        __builtin_prefetch(m_Corrections.ScatterAt(m_ScatterPlaneStart[bin / m_BinsPerSino], bin));
}

// One factor for the bin: the line between the mean centres of its LORs'
// crystals.
inline float oBinWriter::TraceBinFactor(int nbLORs, const uint32_t* ids1, const uint32_t* ids2) const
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

void oBinWriter::TraceSinogram(int sinogram) const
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

void oBinWriter::MarkKeptBins(int64_t word)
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
        const float factor = m_Corrections.NormalizationFactor(bin);
        if (factor <= 0.0f) continue;
        if (m_Object.mp_Table->GetLORsFromSinoBin(sinogram, view, element, ids1, ids2) == 0) continue;
        bits |= static_cast<uint64_t>(1) << (bin - first);
    }
    m_Keep[word] = bits;
}

int64_t oBinWriter::MeasureBlock(const oThreadSlot& slot) const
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
        blockBytes += m_Layout.RecordBytes(nbLORs);
    }
    return blockBytes;
}

// The bins come in random order, so nearly every value read misses the
// caches: a batch of bins first gathers its values in a tight loop whose
// reads overlap, then its records are written.
inline void oBinWriter::GatherBatch(int64_t batchStart, int batchSize, Batch& batch) const
{
    for (int index = 0; index < batchSize; index++)
    {
        const int32_t bin = m_Order[batchStart + index];
        batch.kept[index] = IsKept(bin);
        if (!batch.kept[index]) continue;
        const int sinogram = bin / m_BinsPerSino;
        batch.factor[index] = m_Corrections.NormalizationFactor(bin);
        batch.count[index] = m_CountValues != nullptr ? static_cast<float>(m_CountValues[bin]) : 1.0f;
        batch.scatter[index] =
            m_Corrections.HasScatter() ? m_Corrections.ScatterRate(m_ScatterPlaneStart[sinogram], bin) : 0.0f;
        batch.random[index] = m_Corrections.RandomRate(bin);
        batch.floatValue[index] = m_FloatValues != nullptr ? m_FloatValues[bin] : 0.0f;
        batch.acf[index] = m_AcfValues != nullptr ? m_AcfValues[bin] : 1.0f;
        batch.traced[index] = m_TracedValues != nullptr ? m_TracedValues[bin] : 1.0f;
    }
}

// Quenvar records carry one factor per LOR. Every factor is set, the record
// is written all the same; 1 after a message when one is below 1.
inline int oBinWriter::FactorsByLOR(int sinogram, int view, int element, int nbLORs, Lines& lines) const
{
    int status = 0;
    for (int line = 0; line < nbLORs; line++)
    {
        const float acf = m_AcfFromSinogram ? m_Object.mp_ACFSino[sinogram][view][element]
                                            : m_Object.ComputeACF(static_cast<int>(lines.ids1[line]),
                                                                  static_cast<int>(lines.ids2[line]));
        if (acf < 1.0f)
        {
            LogError("***** oSinoModeCreation::ProcessListMode() -> Have computed an invalid ACF (", acf, ") !");
            status = 1;
        }
        lines.factorsByLOR[line] = acf;
    }
    return status;
}

// The record of the bin at `position` of the list, from the values `batch`
// gathered at `index`; 1 after a message when it cannot be written whole.
ZELKOR_RECORD_STEP int oBinWriter::PutRecord(oOutputFile& file, int64_t position, const Batch& batch, int index,
                                             Lines& lines, int thread) const
{
    const oSinoModeCreation& object = m_Object;
    const int32_t bin = m_Order[position];
    const int sinogram = bin / m_BinsPerSino;
    const int view = (bin % m_BinsPerSino) / m_NbElements;
    const int element = bin % m_NbElements;
    const float factor = batch.factor[index];
    const int nbLORs = object.mp_Table->GetLORsFromSinoBin(sinogram, view, element, lines.ids1, lines.ids2);
    if (m_EqualNbLORs && nbLORs > m_MaxLORs)
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Sinogram bin [", sinogram, ";", view, ";", element,
                 "] has more than ", m_MaxLORs, " lines !");
        return 1;
    }
    oBinRecord record;
    // Only the list's first position carries the frame start; the others sit
    // just before the frame end.
    record.time = (position == 0) ? object.m_StartTimeMs : (object.m_StopTimeMs == 0 ? 0u : object.m_StopTimeMs - 1u);
    record.count = batch.count[index];
    record.scatter = std::isnan(factor) ? 0.0f : batch.scatter[index] / factor;
    if (object.m_FloatLoaded) record.scatter = batch.floatValue[index];
    record.random = batch.random[index];
    record.normalization = factor;
    record.nbLORs = nbLORs;
    record.ids1 = lines.ids1;
    record.ids2 = lines.ids2;
    record.acf = 1.0f;
    record.factorsByLOR = lines.factorsByLOR;
    if (m_ZelkorFormat && object.m_AttenuationLoaded)
        record.acf = m_AcfFromSinogram ? batch.acf[index]
                                       : (m_TracedValues != nullptr ? batch.traced[index]
                                                                    : TraceBinFactor(nbLORs, lines.ids1, lines.ids2));
    int status = 0;
    if (!m_ZelkorFormat) status = FactorsByLOR(sinogram, view, element, nbLORs, lines);
    // The record is assembled in place, in room of its size.
    oFieldCursor cursor = {file.Reserve(static_cast<size_t>(m_Layout.RecordBytes(nbLORs)))};
    int64_t items = m_Layout.Emit(cursor, record);
    const int64_t expected = m_Layout.RecordItems(nbLORs);
    if (file.Failed()) items = 0;
    if (items != expected)
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Failed to write all data (", expected,
                 " in output quenvar file (", items, " written) for sinogram bin [", sinogram, ";", view, ";",
                 element, "] !");
        status = 1;
    }
    // Skipped positions show nothing: the display follows written records.
    if (thread == 0 && object.m_Verbose > 1 && position % 5000 == 0)
        oProgressDisplay::Update(57, "      bins to be treated: ", m_BinsPerThreadShown - 1 - position,
                                 std::string(13, ' '));
    return status;
}

void oBinWriter::WriteBlock(oThreadSlot& slot, int thread, const std::string& dataPath, std::mutex* writeLock) const
{
    oOutputFile file(kOrigin);
    bool failed = file.OpenAt(dataPath, slot.offset) != 0;
    file.ShareWriteLock(writeLock);
    int64_t skipped = 0;
    Lines lines;
    Batch batch;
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
        GatherBatch(batchStart, batchSize, batch);
        for (int index = 0; index < batchSize && !failed; index++)
        {
            if (!batch.kept[index])
            {
                skipped++;
                continue;
            }
            failed = PutRecord(file, batchStart + index, batch, index, lines, thread) != 0;
        }
    }
    // The shared file is removed by the caller, once every thread is done.
    if (failed) file.Discard();
    else if (file.Close(slot.bytes) != 0) failed = true;
    slot.skipped = skipped;
    slot.error = failed;
}

namespace
{
// Sums the blocks' outcomes; 1 after a message when any thread failed.
int TallyBlocks(const oWriterSchedule& schedule, int64_t nbBins, WriterOutcome* outcome)
{
    bool failed = schedule.Failed();
    int64_t nbSkipped = 0;
    int64_t totalBytes = 0;
    for (int block = 0; block < schedule.NbBlocks(); block++)
    {
        const oThreadSlot& slot = schedule.Slot(block);
        failed = failed || slot.error;
        nbSkipped += slot.skipped;
        totalBytes += slot.bytes;
    }
    if (failed)
    {
        LogError("***** One or multiple threads have failed in writing list-mode file !");
        return 1;
    }
    outcome->nbEvents = nbBins - nbSkipped;
    outcome->totalBytes = totalBytes;
    return 0;
}

// The records of the listed bins in shuffled order, written on the threads
// into the data file the caller created; 1 after a message when they are
// not all written (the caller then removes the file).
int WriteRecords(oSinoModeCreation& object, const WriterSettings& settings, WriterOutcome* outcome)
{
    const int verbose = object.m_Verbose;
    // The shuffle is one chain of steps: with several threads, the others
    // write the blocks it has passed meanwhile (oSinoModeCreationSchedule.cpp).
    // The displays of the steps come in their order, so they wait.
    const bool shuffleAlongside = settings.nbThreads > 1 && verbose <= 1;
    oWriterSchedule schedule(settings.nbThreads, object.m_NbSinos, shuffleAlongside);
    if (schedule.Allocate() != 0) return 1;

    const int64_t nbAllBins = static_cast<int64_t>(object.m_NbSinos) * object.m_NbViews * object.m_NbElements;
    oLargeBlock binList(static_cast<size_t>(nbAllBins) * sizeof(int32_t));
    if (!binList.Valid())
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Failed to allocate the list of ", nbAllBins,
                 " sinogram bins !");
        return 1;
    }
    int64_t nbBins = 0;
    if (oSinoBinList::List(object, binList.Bins(), &nbBins) != 0) return 1;

    if (verbose > 1) LogInfo("  --> Shuffle sinogram indices ...");
    oLargeBlock shuffled(static_cast<size_t>(nbBins) * sizeof(int32_t));
    if (!shuffled.Valid())
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Failed to allocate the shuffled list of ", nbBins,
                 " sinogram bins !");
        return 1;
    }
    if (!shuffleAlongside)
    {
        oSinoBinList::Shuffle(binList.Bins(), nbBins, shuffled.Bins(), verbose, &schedule);
        binList.Release();
    }

    if (verbose > 1) LogInfo("  --> Process sinograms ...");
    const oRecordLayout layout(settings.zelkorFormat, settings.equalNbLORs, settings.maxLORs,
                               object.m_AttenuationLoaded, object.m_RandomsLoaded, object.m_NormalizationLoaded,
                               object.m_ScatterLoaded);
    oBinWriter writer(object, shuffled.Bins(), nbAllBins, nbBins, settings.nbThreads, layout, settings.equalNbLORs,
                      settings.zelkorFormat, settings.maxLORs);
    if (writer.Allocate() != 0) return 1;
    // Without room for the traced factors, each record traces its own.
    const bool traceAhead = settings.zelkorFormat && object.m_AttenuationLoaded && object.m_AttenuationMode != 1;
    oLargeBlock tracedFactors(traceAhead ? static_cast<size_t>(nbAllBins) * sizeof(float) : 0,
                              oBinWriter::s_AllocateTracedFactors);
    if (traceAhead && tracedFactors.Valid()) writer.UseTracedFactors(tracedFactors.Floats());

    schedule.Run(writer, oShuffleJob{&binList, shuffled.Bins(), nbBins, verbose}, settings.dataPath);
    shuffled.Release();
    if (verbose > 1) oProgressDisplay::Finish(57, "      bins to be treated: 0             ");
    return TallyBlocks(schedule, nbBins, outcome);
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
    const WriterSettings settings = {equalNbLORs, nbThreads, zelkorFormat, maxLORs, dataPath};
    WriterOutcome outcome;
    if (WriteRecords(*this, settings, &outcome) != 0)
    {
        oOutputFile::Abandon(dataPath);
        return 1;
    }

    // Every thread wrote its block into the one file at its offset, so
    // nothing is merged any more; the line stays all the same: it is one of
    // the system's messages, which the log of every run at this verbosity
    // shows.
    if (m_Verbose > 1) LogInfo("  --> Merge files ...");
    // Records of every thread must have reached the file in full.
    if (Misc_FileSize(oOutputFile::PartPath(dataPath)) != outcome.totalBytes)
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Output file '", dataPath, "' does not hold the ",
                 outcome.nbEvents, " records written (", outcome.totalBytes, " bytes expected) !");
        oOutputFile::Abandon(dataPath);
        return 1;
    }
    // The records are complete: they take their place, and an earlier run's
    // header, which describes other records, goes first.
    if (oOutputFile::Commit(kOrigin, dataPath, headerPath) != 0) return 1;
    if (m_Verbose > 1) LogInfo("  --> Write header file '", headerPath, "' ...");
    return WriteHistogramHeader(headerPath, dataName, outcome.nbEvents, maxLORs, equalNbLORs, zelkorFormat);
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
