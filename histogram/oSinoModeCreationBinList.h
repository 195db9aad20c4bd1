#ifndef ZELKOR_OSINOMODECREATIONBINLIST_H
#define ZELKOR_OSINOMODECREATIONBINLIST_H

#include "oPlatform.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

class oSinoModeCreation;
class oWriterSchedule;

// A block of memory from Misc_AllocateLarge (or from the allocator given),
// released on every path.
class oLargeBlock
{
  public:
    explicit oLargeBlock(size_t bytes, void* (*allocate)(size_t) = Misc_AllocateLarge)
        : m_Data(allocate(bytes > 0 ? bytes : 1))
    {
    }
    ~oLargeBlock() { std::free(m_Data); }
    oLargeBlock(const oLargeBlock&) = delete;
    oLargeBlock& operator=(const oLargeBlock&) = delete;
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

// The list of the bins that the writer gives a record, and its shuffled
// order. A bin is sinogram x m_NbBinsPerSino + view x m_NbElements +
// element, an int32 for every sinogram set of the scanner.
class oSinoBinList
{
  public:
    // The bins in sinogram-major order, element fastest, without the bins
    // that the writing mode leaves out (marked in the counts sinogram
    // itself); their number in *nbBins. Each sinogram's bins are counted,
    // then listed at their place, on the process's threads. 1 after a
    // message when the counts per sinogram find no room.
    static int List(oSinoModeCreation& object, int32_t* bins, int64_t* nbBins);

    // Draws the order of the records from the process's random generator
    // into `order`, taking the bins out of `bins`. With `schedule`, the
    // positions of `order` that are final are published as the shuffle goes,
    // for the threads that wait on them.
    static void Shuffle(int32_t* bins, int64_t nbBins, int32_t* order, int verbose,
                        oWriterSchedule* schedule = nullptr);
};

#endif
