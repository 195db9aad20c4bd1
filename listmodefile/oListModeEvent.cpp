/*
 * Stores one event with its LORs in three parallel arrays, prints it and writes it as a quenvar
 * record. Two numbers govern the arrays: m_NbLORs is what the event claims, m_Capacity what is
 * really allocated, and loops and copies are bounded by the capacity. The arrays and the capacity
 * are replaced together, so a capacity above 0 means that all three arrays exist. An event to be
 * written is built with its LOR count, filled through AddLOR at each index, then passed to
 * WriteEvent.
 */
#include "oListModeEvent.h"

#include "oBinaryIO.h"
#include "oOutputManager.h"
#include "oQuenvarRecord.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace
{
// Takes the fields of a record one by one into a binary file and counts the
// items that reached it, as a record is checked item by item, not by bytes.
struct ItemCountingFile
{
    // Borrowed from the caller of WriteEvent; it is not closed here.
    std::FILE* file;
    int64_t written;
    template <typename T>
    void Put(T value)
    {
        // A failed write neither stops the record nor is reported here: it leaves the count short,
        // which WriteEvent detects at the end.
        if (Misc_WriteLittleEndian(file, value)) written++;
    }
};
} // namespace

oListModeEvent::oListModeEvent(unsigned short capacity)
    : m_Counts(0),
      m_Time(0),
      m_ScatterRate(0.0f),
      m_RandomRate(0.0f),
      m_NormalizationFactor(0.0f),
      m_NbLORs(0),
      mp_CrystalID1(nullptr),
      mp_CrystalID2(nullptr),
      mp_ACF(nullptr),
      m_Capacity(0)
{
    // The pointers must already be null here, because AllocateLORs begins by freeing them.
    AllocateLORs(capacity);
}

oListModeEvent::oListModeEvent(short counts, unsigned int time, float scatterRate, float randomRate,
                               float normalizationFactor, unsigned short nbLORs)
    : m_Counts(counts),
      m_Time(time),
      m_ScatterRate(scatterRate),
      m_RandomRate(randomRate),
      m_NormalizationFactor(normalizationFactor),
      m_NbLORs(nbLORs),
      mp_CrystalID1(nullptr),
      mp_CrystalID2(nullptr),
      mp_ACF(nullptr),
      m_Capacity(0)
{
    // If the memory cannot be had, m_NbLORs keeps its value while the capacity is 0, and
    // WriteEvent then refuses the event.
    AllocateLORs(nbLORs);
}

oListModeEvent::~oListModeEvent()
{
    FreeLORs();
}

// Gives no status back; a caller learns of a failure from GetCapacity. The new entries are
// uninitialised until they are stored.
void oListModeEvent::AllocateLORs(unsigned short capacity)
{
    FreeLORs();
    // An event without LOR holds no array at all, so that a null pointer
    // never stands for a failed allocation of nothing.
    if (capacity == 0) return;
    mp_CrystalID1 = static_cast<uint32_t*>(std::malloc(capacity * sizeof(uint32_t)));
    mp_CrystalID2 = static_cast<uint32_t*>(std::malloc(capacity * sizeof(uint32_t)));
    mp_ACF = static_cast<float*>(std::malloc(capacity * sizeof(float)));
    if (mp_CrystalID1 == nullptr || mp_CrystalID2 == nullptr || mp_ACF == nullptr)
    {
        // One or two of the allocations may have succeeded; free accepts null, so this releases
        // whichever did.
        FreeLORs();
        return;
    }
    // Set last, once all three arrays are known to exist.
    m_Capacity = capacity;
}

// Can be called repeatedly, since the pointers are reset to null. m_NbLORs is left alone, so a
// caller that changes the size must set it.
void oListModeEvent::FreeLORs()
{
    std::free(mp_CrystalID1);
    std::free(mp_CrystalID2);
    std::free(mp_ACF);
    mp_CrystalID1 = nullptr;
    mp_CrystalID2 = nullptr;
    mp_ACF = nullptr;
    m_Capacity = 0;
}

void oListModeEvent::AddLOR(unsigned short index, unsigned int crystalID1, unsigned int crystalID2, float acf)
{
    // With a capacity of 3, indexes 0 to 2 are stored and 3 is dropped without a message. m_NbLORs
    // does not change in either case.
    if (index >= m_Capacity) return;
    mp_CrystalID1[index] = crystalID1;
    mp_CrystalID2[index] = crystalID2;
    mp_ACF[index] = acf;
}

void oListModeEvent::ChangeNbLORs(unsigned short nbLORs)
{
    // Bounded by the capacity, not by m_NbLORs. Going from 6 entries to 4 keeps 4; going from 4 to
    // 6 also keeps 4, and entries 4 and 5 stay uninitialised until AddLOR fills them.
    const unsigned short kept = nbLORs < m_Capacity ? nbLORs : m_Capacity;
    uint32_t* crystalIDs1 = nullptr;
    uint32_t* crystalIDs2 = nullptr;
    float* factors = nullptr;
    // For 0 the new pointers stay null and the event ends up without arrays, as after construction
    // with no LOR.
    if (nbLORs > 0)
    {
        // New arrays first: the event keeps its LORs whole when any of the
        // three cannot be had.
        crystalIDs1 = static_cast<uint32_t*>(std::malloc(nbLORs * sizeof(uint32_t)));
        crystalIDs2 = static_cast<uint32_t*>(std::malloc(nbLORs * sizeof(uint32_t)));
        factors = static_cast<float*>(std::malloc(nbLORs * sizeof(float)));
        if (crystalIDs1 == nullptr || crystalIDs2 == nullptr || factors == nullptr)
        {
            std::free(crystalIDs1);
            std::free(crystalIDs2);
            std::free(factors);
            LogError("***** oListModeEvent::ChangeNbLORs() -> Failed to allocate memory for ", nbLORs, " LORs !");
            return;
        }
        // With nothing to keep, the old arrays may be null, which memcpy does not allow even for a
        // size of 0.
        if (kept > 0)
        {
            std::memcpy(crystalIDs1, mp_CrystalID1, kept * sizeof(uint32_t));
            std::memcpy(crystalIDs2, mp_CrystalID2, kept * sizeof(uint32_t));
            std::memcpy(factors, mp_ACF, kept * sizeof(float));
        }
    }
    // Must follow the copies, which read the old arrays, and precede the assignments, since it
    // resets the pointers and the capacity.
    FreeLORs();
    mp_CrystalID1 = crystalIDs1;
    mp_CrystalID2 = crystalIDs2;
    mp_ACF = factors;
    m_Capacity = nbLORs;
    m_NbLORs = nbLORs;
}

void oListModeEvent::Describe(bool sinogramInput, bool withLORs) const
{
    std::cout << "Time (msec): " << m_Time << std::endl;
    // The same field is a number of counts for sinogram input and a flag for list-mode input,
    // where any non-zero value means prompt.
    if (sinogramInput) std::cout << "Counts: " << m_Counts;
    else std::cout << (m_Counts != 0 ? "Type: prompt" : "Type: delayed");
    std::cout << " | Number of contributing LORs: " << m_NbLORs << std::endl;
    std::cout << "Scatter rate (count/s): " << m_ScatterRate << " | Random rate (count/s): " << m_RandomRate
              << std::endl;
    std::cout << "Normalization factor: " << m_NormalizationFactor << std::endl;
    const unsigned short nbStored = NbStoredLORs();
    double sum = 0.0;
    for (unsigned short line = 0; line < nbStored; line++)
    {
        // The loop runs even when the LORs are not printed, because the mean needs the sum.
        if (withLORs)
            std::cout << "  --> LOR " << line + 1 << " | ACF: " << mp_ACF[line] << " | crystal ID1: "
                      << mp_CrystalID1[line] << " | crystal ID2: " << mp_CrystalID2[line] << std::endl;
        sum += mp_ACF[line];
    }
    // An event without LOR has no mean: 0 / 0 shows as not a number.
    std::cout << "Mean ACF: " << sum / static_cast<double>(m_NbLORs) << std::endl;
}

int oListModeEvent::WriteEvent(std::FILE* file, bool equalNbLORs, unsigned short maxNbLORs) const
{
    // A record that cannot hold the event is refused before its first byte:
    // a longer record in a file of fixed records would shift every record
    // after it.
    if (m_NbLORs > m_Capacity)
    {
        LogError("***** oListModeEvent::WriteEvent() -> The event claims ", m_NbLORs, " LORs but holds only ",
                 m_Capacity, " !");
        return 1;
    }
    // Past this check the padding computed below cannot be negative.
    if (equalNbLORs && m_NbLORs > maxNbLORs)
    {
        LogError("***** oListModeEvent::WriteEvent() -> The event has more LORs (", m_NbLORs,
                 ") than the maximum number of LORs per event of the file (", maxNbLORs, ") !");
        return 1;
    }
    // Six scalar items plus three per LOR slot. An event of 4 LORs in a file of 6 per record has 2
    // slots of padding and 6 * 3 + 6 = 24 items; with a variable length it has 4 * 3 + 6 = 18.
    const int64_t expected = static_cast<int64_t>(equalNbLORs ? maxNbLORs : m_NbLORs) * 3 + 6;
    const int padding = equalNbLORs ? maxNbLORs - m_NbLORs : 0;
    ItemCountingFile sink = {file, 0};
    Misc_PutQuenvarRecord(sink, m_Counts, m_Time, m_ScatterRate, m_RandomRate, m_NormalizationFactor, m_NbLORs,
                          mp_CrystalID1, mp_CrystalID2, mp_ACF, padding);
    // Items written before a failure stay in the file, so after this error the file may end in a
    // cut record.
    if (sink.written != expected)
    {
        LogError("***** oListModeEvent::WriteEvent() -> Failed to write all data (", expected, ") for given event (",
                 sink.written, " written) !");
        return 1;
    }
    return 0;
}
