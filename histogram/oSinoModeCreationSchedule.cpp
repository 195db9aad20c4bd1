// The schedule of the histogram writer's threads.
//
// Blocks. The shuffled list of n bins is cut into one contiguous block per
// thread that runs the region (the system may run fewer threads than asked),
// in list order, the first n mod T ones one position longer. Block b's
// records go to the data file at the offset where the records of blocks 0
// to b - 1 end, so the file holds them in list order whatever the thread
// count and whichever thread writes which block.
//
// Steps, in this order:
// 1. Every thread marks the bins that give a record, a share of the bitmap
//    each, in bin order; the barrier of that loop ends the step for all.
// 2. The shuffle. With one thread asked, or with progress displays (their
//    lines come in order), the main thread has shuffled before the region,
//    and thread t writes block t. Otherwise thread 0 shuffles now and
//    publishes the positions that are final as it goes; thread t > 0 writes
//    block t - 1, and thread 0 the last block, the last one the shuffle
//    passes.
// 3. With factors traced ahead (a mu-map), every thread, thread 0 once it
//    has shuffled, traces the next sinogram nobody has taken until none is
//    left.
// 4. A thread waits until the shuffle has passed the end of its block, then
//    measures the block's bytes and publishes them.
// 5. It waits until every block before its own is measured, which gives its
//    offset, and, with factors traced ahead, until every sinogram is traced:
//    any record may need any bin's factor.
// 6. It writes its block at its offset; the threads take turns for each
//    write with one lock, as the system serialises them anyway. Thread 0
//    alone shows the progress of its block.
//
// Failures. A thread that stops short of a step others wait on (the
// shuffle, a sinogram it took, its block's measure) marks the run failed:
// every wait then ends, the threads stop without writing, and the run
// fails. A write that fails ends no wait, as its thread has published all
// the others need; each thread reports its own write.

#include "oSinoModeCreationSchedule.h"

#include "oOutputManager.h"
#include "oSinoModeCreationBinList.h"
#include "oSinoModeCreationWriter.h"

#include <omp.h>

#include <new>

int (*oWriterSchedule::s_StepFailure)(int thread, oWriterStep step) = nullptr;

oWriterSchedule::oWriterSchedule(int nbThreadsAsked, int nbSinos, bool shuffleAlongside)
    : m_Capacity(nbThreadsAsked), m_NbSinos(nbSinos), m_ShuffleAlongside(shuffleAlongside)
{
}

int oWriterSchedule::Allocate()
{
    const size_t capacity = static_cast<size_t>(m_Capacity > 0 ? m_Capacity : 1);
    m_Slots.reset(new (std::nothrow) oThreadSlot[capacity]);
    m_Measured.reset(new (std::nothrow) bool[capacity]());
    if (!m_Slots || !m_Measured)
    {
        LogError("***** oSinoModeCreation::ProcessListMode() -> Failed to allocate the blocks of ", m_Capacity,
                 " threads !");
        return 1;
    }
    return 0;
}

void oWriterSchedule::LayOut(int nbRunning, int64_t nbBins)
{
    m_NbBlocks = nbRunning;
    const int64_t chunk = nbBins / nbRunning;
    const int64_t rest = nbBins % nbRunning;
    for (int block = 0; block < nbRunning; block++)
    {
        m_Slots[block].begin = block < rest ? block * (chunk + 1) : block * chunk + rest;
        m_Slots[block].end = m_Slots[block].begin + (block < rest ? chunk + 1 : chunk);
    }
}

int oWriterSchedule::BlockOf(int thread) const
{
    if (!m_ShuffleAlongside) return thread;
    return thread == 0 ? m_NbBlocks - 1 : thread - 1;
}

void oWriterSchedule::Run(oBinWriter& writer, const oShuffleJob& shuffle, const std::string& dataPath)
{
    std::mutex writeLock;
    const int64_t nbWords = writer.NbWords();
    // The team never has more threads than asked, the slots' capacity.
#pragma omp parallel num_threads(m_Capacity)
    {
        const int thread = omp_get_thread_num();
#pragma omp single
        LayOut(omp_get_num_threads(), shuffle.nbBins);
#pragma omp for schedule(static)
        for (int64_t word = 0; word < nbWords; word++) writer.MarkKeptBins(word);
        // The implicit barrier of the loop above makes every bit visible.
        RunThread(thread, writer, shuffle, dataPath, &writeLock);
    }
}

void oWriterSchedule::RunThread(int thread, oBinWriter& writer, const oShuffleJob& shuffle,
                                const std::string& dataPath, std::mutex* writeLock)
{
    const int block = BlockOf(thread);
    oThreadSlot& slot = m_Slots[block];
    if (m_ShuffleAlongside && thread == 0)
    {
        if (StopsAt(thread, slot, oWriterStep::Shuffle)) return;
        oSinoBinList::Shuffle(shuffle.bins->Bins(), shuffle.nbBins, shuffle.order, shuffle.verbose, this);
        // Only the shuffle reads the list.
        shuffle.bins->Release();
    }
    if (writer.TracesAhead())
    {
        for (int sinogram = m_NextSinogram++; sinogram < m_NbSinos && !m_Failed.load(); sinogram = m_NextSinogram++)
        {
            if (StopsAt(thread, slot, oWriterStep::Trace)) return;
            writer.TraceSinogram(sinogram);
            PublishTraced();
        }
    }
    if (!WaitUntil([&]() { return m_ShuffledUpTo >= slot.end; })) return;
    if (StopsAt(thread, slot, oWriterStep::Measure)) return;
    slot.bytes = writer.MeasureBlock(slot);
    PublishMeasured(block);
    const auto earlierBlocksMeasured = [&]() {
        for (int before = 0; before < block; before++)
            if (!m_Measured[before]) return false;
        return true;
    };
    if (!WaitUntil(earlierBlocksMeasured)) return;
    // Published under the lock the wait took: the sizes are those measured.
    int64_t offset = 0;
    for (int before = 0; before < block; before++) offset += m_Slots[before].bytes;
    slot.offset = offset;
    if (writer.TracesAhead() && !WaitUntil([&]() { return m_SinogramsTraced >= m_NbSinos; })) return;
    writer.WriteBlock(slot, thread, dataPath, writeLock);
}

bool oWriterSchedule::StopsAt(int thread, oThreadSlot& slot, oWriterStep step)
{
    if (s_StepFailure == nullptr || s_StepFailure(thread, step) == 0) return false;
    slot.error = true;
    Fail();
    return true;
}

template <typename Condition>
bool oWriterSchedule::WaitUntil(Condition ready)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Changed.wait(lock, [&]() { return m_Failed.load() || ready(); });
    return !m_Failed.load();
}

void oWriterSchedule::Fail()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Failed.store(true);
    }
    m_Changed.notify_all();
}

void oWriterSchedule::PublishShuffled(int64_t position)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_ShuffledUpTo = position;
    }
    m_Changed.notify_all();
}

void oWriterSchedule::PublishTraced()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_SinogramsTraced++;
    }
    m_Changed.notify_all();
}

void oWriterSchedule::PublishMeasured(int block)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Measured[block] = true;
    }
    m_Changed.notify_all();
}
