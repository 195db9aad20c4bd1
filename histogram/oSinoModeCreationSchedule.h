#ifndef ZELKOR_OSINOMODECREATIONSCHEDULE_H
#define ZELKOR_OSINOMODECREATIONSCHEDULE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class oBinWriter;
class oLargeBlock;

// What one thread does with its contiguous block of the shuffled bin list.
struct oThreadSlot
{
    int64_t begin = 0;
    int64_t end = 0;
    int64_t bytes = 0;
    int64_t offset = 0;
    int64_t skipped = 0;
    bool error = false;
};

// The steps of a thread that other threads wait on.
enum class oWriterStep
{
    Shuffle,
    Trace,
    Measure
};

// What thread 0 shuffles when the shuffle runs beside the other threads.
struct oShuffleJob
{
    oLargeBlock* bins; // released once shuffled
    int32_t* order;
    int64_t nbBins;
    int verbose;
};

// Which thread writes which block of records when, and what each waits for
// (see oSinoModeCreationSchedule.cpp for the rules).
class oWriterSchedule
{
  public:
    oWriterSchedule(int nbThreadsAsked, int nbSinos, bool shuffleAlongside);

    // Room for the blocks of the threads asked for, the most that the region
    // runs; 1 after a message.
    int Allocate();
    // The writer's parallel region.
    void Run(oBinWriter& writer, const oShuffleJob& shuffle, const std::string& dataPath);

    // Positions of the shuffled list up to `position` are final.
    void PublishShuffled(int64_t position);

    // After Run: one block per thread that ran, in file order.
    int NbBlocks() const { return m_NbBlocks; }
    const oThreadSlot& Slot(int block) const { return m_Slots[block]; }
    // Whether a thread stopped short of a step that others waited on.
    bool Failed() const { return m_Failed.load(); }

    // A stand-in for a thread's step failing, for the tests of a run that
    // loses a thread: called before each step that others wait on (before
    // each sinogram traced); non-zero, after its own message, stops the
    // thread there. Null in a run.
    static int (*s_StepFailure)(int thread, oWriterStep step);

  private:
    void LayOut(int nbRunning, int64_t nbBins);
    int BlockOf(int thread) const;
    void RunThread(int thread, oBinWriter& writer, const oShuffleJob& shuffle, const std::string& dataPath,
                   std::mutex* writeLock);
    bool StopsAt(int thread, oThreadSlot& slot, oWriterStep step);
    void Fail();
    void PublishTraced();
    void PublishMeasured(int block);
    // Waits, without holding a core, until `ready` holds under the lock;
    // false when the run failed meanwhile.
    template <typename Condition>
    bool WaitUntil(Condition ready);

    int m_Capacity;
    int m_NbSinos;
    bool m_ShuffleAlongside;
    int m_NbBlocks = 0;
    std::unique_ptr<oThreadSlot[]> m_Slots;
    std::unique_ptr<bool[]> m_Measured;
    std::atomic<int> m_NextSinogram{0};
    std::atomic<bool> m_Failed{false};
    // Guarded by m_Lock; every change is announced on m_Changed.
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    int64_t m_ShuffledUpTo = 0;
    int m_SinogramsTraced = 0;
};

#endif
