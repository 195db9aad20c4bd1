#include "oListModeCreation.h"

#include "oAllocation.h"
#include "oBinaryIO.h"
#include "oOutputManager.h"
#include "oProgressDisplay.h"
#include "oQuenvarRecord.h"

#include <omp.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
const char* const kOrigin = "oListModeCreation::EmptyBuffer()";

// The sizes of a record's fields in file order, so that the items of a
// record cut short by a failed write can be counted.
struct FieldSizes
{
    std::vector<int> sizes;
    template <typename T>
    void Put(T)
    {
        sizes.push_back(static_cast<int>(sizeof(T)));
    }
};

// One record of the Zelkor list-mode data file: time, the event's mean
// attenuation factor, its rates and factor, its LORs, and (0, 0) pairs up to
// `maxLORs`. Returns the items put.
template <typename Sink>
int64_t PutZelkorRecord(Sink& sink, uint32_t time, float attenuationFactor, float scatterRate, float randomRate,
                        float normalizationFactor, int nbLORs, const uint32_t* crystalIDs1, const uint32_t* crystalIDs2,
                        int maxLORs)
{
    sink.template Put<uint32_t>(time);
    sink.template Put<float>(attenuationFactor);
    sink.template Put<float>(scatterRate);
    sink.template Put<float>(randomRate);
    sink.template Put<float>(normalizationFactor);
    sink.template Put<uint16_t>(static_cast<uint16_t>(nbLORs));
    int64_t items = 6;
    for (int line = 0; line < maxLORs; line++)
    {
        const bool isLOR = line < nbLORs;
        sink.template Put<uint32_t>(isLOR ? crystalIDs1[line] : 0u);
        sink.template Put<uint32_t>(isLOR ? crystalIDs2[line] : 0u);
        items += 2;
    }
    return items;
}

// Items of the records that `bytes` hold in full, and of the fields of the
// next record that they still hold.
int64_t ItemsInBytes(const std::vector<int>& fieldSizes, int64_t bytes)
{
    int64_t recordBytes = 0;
    for (int size : fieldSizes) recordBytes += size;
    if (recordBytes == 0) return 0;
    int64_t items = bytes / recordBytes * static_cast<int64_t>(fieldSizes.size());
    int64_t rest = bytes % recordBytes;
    for (int size : fieldSizes)
    {
        if (rest < size) break;
        rest -= size;
        items++;
    }
    return items;
}

void ShowAttenuationProgress(int event, int nbEvents)
{
    oProgressDisplay::Update(60, "      ",
                             static_cast<double>(static_cast<float>(event)) * 100.0 /
                                 static_cast<double>(static_cast<float>(nbEvents)),
                             " %", std::string(10, ' '));
}
} // namespace

int oListModeCreation::AddNewEvent(unsigned short isPrompt, unsigned int time, float scatterRate, float randomRate,
                                   float normalizationFactor, unsigned short nbLORs, std::FILE** genericFiles,
                                   bool zelkorFormat)
{
    if (m_BufferNbEvents == m_BufferCapacity && EmptyBuffer(genericFiles, zelkorFormat) != 0)
    {
        LogError("***** oListModeCreation::AddNewEvent() -> An error occured while emptying buffers for writing !");
        return 1;
    }
    const int event = m_BufferNbEvents;
    mp_BufferReplicate[event] = m_CurrentReplicate;
    mp_BufferIsPrompt[event] = isPrompt;
    mp_BufferTime[event] = time;
    mp_BufferScatterRate[event] = scatterRate;
    mp_BufferRandomRate[event] = randomRate;
    mp_BufferNormFactor[event] = normalizationFactor;
    mp_BufferNbLORs[event] = nbLORs;
    m_BufferNbEvents++;
    return 0;
}

void oListModeCreation::AddLorToEvent(unsigned int crystalID1, unsigned int crystalID2, unsigned short index)
{
    const int event = m_BufferNbEvents - 1;
    mp_BufferCrystalID1[event][index] = crystalID1;
    mp_BufferCrystalID2[event][index] = crystalID2;
}

int oListModeCreation::EmptyBuffer(std::FILE** genericFiles, bool zelkorFormat)
{
    const int nbEvents = m_BufferNbEvents;
    const int nbThreads = m_NbThreads;
    if (m_Verbose > 0) LogInfo("oListModeCreation::EmptyBuffer() -> Write buffers (", nbEvents, " events)");
    if (nbThreads < 1)
    {
        LogError("***** oListModeCreation::EmptyBuffer() -> The number of threads must be at least 1 (", nbThreads,
                 ") !");
        return 1;
    }
    omp_set_num_threads(nbThreads);
    if (m_Verbose > 0) LogInfo("  --> Compute all ACFs ...");
    ComputeBufferACFs(nbEvents, nbThreads);
    if (m_Verbose > 0)
    {
        oProgressDisplay::Finish(60, "      100 %", std::string(10, ' '));
        LogInfo("  --> Write events ...");
    }
    if (WriteBufferRecords(genericFiles, zelkorFormat, nbEvents) != 0) return 1;
    m_BufferNbEvents = 0;
    return 0;
}

void oListModeCreation::ComputeBufferACFs(int nbEvents, int nbThreads)
{
    // The tracing dominates a flush: events are dealt to the threads one at
    // a time in turn, and each thread writes only the factors of its own
    // events.
    int64_t step = static_cast<int64_t>(nbEvents) / (static_cast<int64_t>(nbThreads) * 100);
    if (step == 0) step = 1;
    int64_t counter = 0;
#pragma omp parallel
    {
        const bool showsProgress = omp_get_thread_num() == 0 && m_Verbose > 0;
#pragma omp for schedule(static, 1)
        for (int event = 0; event < nbEvents; event++)
        {
            if (showsProgress)
            {
                if (counter % step == 0)
                {
                    ShowAttenuationProgress(event, nbEvents);
                    counter = 1;
                }
                else
                    counter++;
            }
            const uint32_t* crystalIDs1 = mp_BufferCrystalID1[event];
            const uint32_t* crystalIDs2 = mp_BufferCrystalID2[event];
            float* factors = mp_BufferACF[event];
            // Without a mu-map every factor is 1, as ComputeACF gives it.
            if (!m_AttenuationLoaded)
                for (int line = 0; line < mp_BufferNbLORs[event]; line++) factors[line] = 1.0f;
            else
                for (int line = 0; line < mp_BufferNbLORs[event]; line++)
                    factors[line] =
                        ComputeACF(static_cast<int>(crystalIDs1[line]), static_cast<int>(crystalIDs2[line]));
        }
    }
}

int oListModeCreation::WriteBufferRecords(std::FILE** genericFiles, bool zelkorFormat, int nbEvents)
{
    // Records are written in buffer order, so the files never depend on the
    // thread count; each replicate's records are assembled in memory and
    // reach its file in large blocks, which stay a few tens of MiB at most
    // whatever the number of replicates.
    const int maxLORs = m_MaxNbLORsPerEvent;
    const size_t nbReplicates = std::max<size_t>(m_NbReplicates, 1);
    const size_t capacity =
        std::min(oRecordBuffer::kDefaultCapacity,
                 std::max(static_cast<size_t>(64) << 10, (static_cast<size_t>(32) << 20) / nbReplicates));
    std::vector<std::unique_ptr<oRecordBuffer>> buffers;
    // Buffers for the replicates asked for may not be had: the flush then
    // fails as a failed write does, and for the same reason no flush may
    // follow (part of the records may have reached the files).
    const auto giveUpFlush = [this]() {
        m_WordLoopEnd.writeFailed = true;
        return 1;
    };
    if (Misc_ResizeVector(buffers, nbReplicates, kOrigin, "the record buffers of ", nbReplicates, " replicates") != 0)
        return giveUpFlush();
    // Every record of a flush has the same fields, so it is assembled in
    // place in room of its size.
    FieldSizes fields;
    if (zelkorFormat) PutZelkorRecord(fields, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0, nullptr, nullptr, maxLORs);
    else Misc_PutQuenvarRecord(fields, 0, 0, 0.0f, 0.0f, 0.0f, 0, nullptr, nullptr, nullptr, maxLORs);
    size_t recordBytes = 0;
    for (int size : fields.sizes) recordBytes += static_cast<size_t>(size);
    for (int event = 0; event < nbEvents; event++)
    {
        const size_t replicate = mp_BufferReplicate[event];
        // An event without its replicate's file is not written, and the
        // item count below tells.
        if (replicate >= nbReplicates || genericFiles[replicate] == nullptr) continue;
        if (!buffers[replicate])
        {
            if (Misc_Allocate([&]() { buffers[replicate].reset(new oRecordBuffer(capacity)); }, kOrigin,
                              "the record buffer of replicate ", replicate + 1, " (", capacity, " bytes)") != 0)
                return giveUpFlush();
            buffers[replicate]->Attach(genericFiles[replicate]);
        }
        oFieldCursor record = {buffers[replicate]->Reserve(recordBytes)};
        const int nbLORs = mp_BufferNbLORs[event];
        if (zelkorFormat)
        {
            // The event's factor is the mean of its LORs', summed in single
            // precision in LOR order.
            float sum = 0.0f;
            for (int line = 0; line < nbLORs; line++) sum += mp_BufferACF[event][line];
            PutZelkorRecord(record, mp_BufferTime[event], sum / static_cast<float>(nbLORs),
                                        mp_BufferScatterRate[event], mp_BufferRandomRate[event],
                                        mp_BufferNormFactor[event], nbLORs, mp_BufferCrystalID1[event],
                                        mp_BufferCrystalID2[event], maxLORs);
        }
        else
            Misc_PutQuenvarRecord(record, static_cast<int16_t>(mp_BufferIsPrompt[event]),
                                              mp_BufferTime[event], mp_BufferScatterRate[event],
                                              mp_BufferRandomRate[event], mp_BufferNormFactor[event], nbLORs,
                                              mp_BufferCrystalID1[event], mp_BufferCrystalID2[event],
                                              mp_BufferACF[event], maxLORs - nbLORs);
    }

    // What reached the files, counted in items as each field would have been
    // written one by one.
    int64_t itemsWritten = 0;
    for (std::unique_ptr<oRecordBuffer>& buffer : buffers)
    {
        if (!buffer) continue;
        buffer->Flush();
        itemsWritten += ItemsInBytes(fields.sizes, buffer->BytesWritten());
    }
    const int64_t expected = static_cast<int64_t>(nbEvents) * ((zelkorFormat ? 2 : 3) * maxLORs + 6);
    if (itemsWritten != expected)
    {
        LogError("***** oListModeCreation::EmptyBuffer() -> Failed to write all data (", expected,
                 " in output quenvar file (", itemsWritten, " written) !");
        // Part of the records may have reached the file: writing them again
        // would duplicate them.
        m_WordLoopEnd.writeFailed = true;
        return 1;
    }
    return 0;
}
