#ifndef ZELKOR_OTABLEBIOGRAPH_H
#define ZELKOR_OTABLEBIOGRAPH_H

#include <cstdint>
#include <string>
#include <vector>

class oScanner;

// Conversion table of the Biograph e7 sinograms (559 sinograms of 336 views
// by 336 radial elements, span 11, maximum ring difference 38): the ring
// pairs that each sinogram adds up, and the two crystals of each element
// and view. Rings and crystal positions here count the virtual gaps of the
// sinogram numbering; crystal IDs do not.
class oTableBiograph
{
  public:
    // The Biograph's sinogram set, stated once for every reader and writer
    // of its sinograms.
    static constexpr int kNbElements = 336;
    static constexpr int kNbViews = 336;
    static constexpr int kNbBinsPerSino = kNbElements * kNbViews;
    static constexpr int kNbSinos = 559;
    static constexpr int kSpan = 11;
    static constexpr int kMaxRingDifference = 38;
    // A bin has one LOR per ring pair of its sinogram, and a sinogram of span
    // kSpan at most kSpan / 2 + 1 ring pairs (the span table refuses more):
    // room for this many LORs holds those of any bin.
    static constexpr int kMaxLORsPerBin = kSpan / 2 + 1;

    oTableBiograph(oScanner* scanner, int verbose);
    ~oTableBiograph();
    oTableBiograph(const oTableBiograph&) = delete;
    oTableBiograph& operator=(const oTableBiograph&) = delete;

    int ReadSpanTable(std::string fileName);
    int ComputeRingTables();

    uint16_t GetNbRingPairsBySinoIndex(int sinogram) const;
    void GetRingPairBySinoIndex(int sinogram, int pairIndex, uint32_t& ring1, uint32_t& ring2) const;
    void GetRingPairsBySinoIndex(int sinogram, uint32_t* rings1, uint32_t* rings2) const;
    // The scatter sinogram holds one plane per ring sum: every bin of a
    // sinogram takes its scatter from the plane of the sinogram's first ring
    // pair.
    int GetScatterPlane(int sinogram) const;
    int GetSinoIndexFromRingPair(unsigned int ring1, unsigned int ring2) const;
    void GetCrystalIDsFromElemView(int element, int view, int& crystal1, int& crystal2) const;
    void GetElemViewFromCrystalIDs(int& element, int& view, int crystal1, int crystal2) const;
    void ElemView2CrystalIDs(int element, int view, int& crystal1, int& crystal2) const;
    int GetLORsFromSinoBin(int sinogram, int view, int element, uint32_t* ids1, uint32_t* ids2) const;
    // Asks for the table entries GetLORsFromSinoBin will read for this bin,
    // for callers that know their bins ahead.
    void PrefetchSinoBin(int sinogram, int view, int element) const
    {
        __builtin_prefetch(&m_InRingByElemView[(static_cast<size_t>(element) * m_NbViews + view) * 2]);
        __builtin_prefetch(&m_RingStartBySinoPair[static_cast<size_t>(sinogram) * m_PairsPerSino * 2]);
    }

    std::string m_TableFile;
    uint16_t* mp_NbRingPairsBySino;
    // Per sinogram, its pairs as (ring1, ring2) one after the other; every
    // sinogram has room for m_Span / 2 + 1 pairs.
    uint32_t** mp_RingPairsBySino;
    int** mp_SinoIndexByRingPair;
    int*** mp_Crystal1ByElemView;
    int*** mp_Crystal2ByElemView;
    int** mp_ElemByCrystals;
    int** mp_ViewByCrystals;
    int m_NbElements;
    int m_NbViews;
    int m_NbCrystalsPerRingWithGaps;
    int m_NbSinos;
    int m_Span;
    int m_NbLORsPerBin;
    int m_MaxRingDiff;
    int m_Verbose;
    oScanner* mp_Scanner;

  private:
    // What GetLORsFromSinoBin needs, derived once by ComputeRingTables: it
    // runs for every bin of a conversion, in random bin order, and must not
    // divide nor chase row pointers there. Per (element, view): the two
    // crystals' gap-free positions in their rings, -1 on a gap crystal. Per
    // sinogram and pair: the first crystal ID of each of the two rings.
    std::vector<int32_t> m_InRingByElemView;
    std::vector<uint32_t> m_RingStartBySinoPair;
    int m_PairsPerSino;

    int AllocateSpanTable();
    void FreeSpanTable();
    void FreeRingTables();
    int FillBuiltInSpanTable();
    int ReadSpanTableFile();
    bool IsGapRing(unsigned int ring) const;
};

#endif
