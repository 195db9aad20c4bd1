#ifndef ZELKOR_OLISTMODEEVENT_H
#define ZELKOR_OLISTMODEEVENT_H

#include <cstdint>
#include <cstdio>

// One event of a quenvar list-mode file: a sinogram bin ("sinogram" input)
// or a detected coincidence ("list-mode" input), with the LORs it stands for.
// The scalar members are open to the file reader, which overwrites one event
// per thread for every record it reads; the three LOR arrays always hold
// GetCapacity() entries, and no operation goes past them whatever m_NbLORs
// claims.
class oListModeEvent
{
  public:
    // Room for `capacity` LORs and none stored yet.
    explicit oListModeEvent(unsigned short capacity);
    // An event of `nbLORs` LORs, to be stored with AddLOR at 0 to nbLORs - 1.
    oListModeEvent(short counts, unsigned int time, float scatterRate, float randomRate, float normalizationFactor,
                   unsigned short nbLORs);
    ~oListModeEvent();
    oListModeEvent(const oListModeEvent&) = delete;
    oListModeEvent& operator=(const oListModeEvent&) = delete;

    // An index at or beyond the capacity stores nothing.
    void AddLOR(unsigned short index, unsigned int crystalID1, unsigned int crystalID2, float acf);
    // Resizes the arrays to nbLORs entries, keeping those below the smaller
    // size; when the memory cannot be had the event stays as it was.
    void ChangeNbLORs(unsigned short nbLORs);
    // The event on standard output only, in the console's current format.
    void Describe(bool sinogramInput, bool withLORs) const;
    // Appends one record; 1 after its message on a short write, or before
    // writing anything when the event does not fit the record.
    int WriteEvent(std::FILE* file, bool equalNbLORs, unsigned short maxNbLORs) const;

    // Entries of each LOR array; below the size asked when the memory could
    // not be had.
    unsigned short GetCapacity() const { return m_Capacity; }

    int16_t m_Counts;
    uint32_t m_Time;
    float m_ScatterRate;
    float m_RandomRate;
    float m_NormalizationFactor;
    uint16_t m_NbLORs;
    uint32_t* mp_CrystalID1;
    uint32_t* mp_CrystalID2;
    float* mp_ACF;

  private:
    // Allocates the three arrays with `capacity` entries; on failure none is
    // kept and the capacity is 0.
    void AllocateLORs(unsigned short capacity);
    void FreeLORs();
    // The LORs that are both claimed and stored.
    unsigned short NbStoredLORs() const { return m_NbLORs < m_Capacity ? m_NbLORs : m_Capacity; }

    unsigned short m_Capacity;
};

#endif
