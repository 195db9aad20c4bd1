#include "oTableBiograph.h"

#include "oOutputManager.h"
#include "oScanner.h"

#include <cstdlib>
#include <fstream>

namespace
{
// Two-level tables live in one block, addressed through a row array, so that
// [i][j] indexing costs one load and one free releases the data.
template <typename T>
T** Allocate2D(int nbRows, int nbColumns)
{
    // A size of zero or less gives null, the same result as a failed allocation, so callers need
    // one test only. The cells of a successful table are uninitialised.
    if (nbRows <= 0 || nbColumns <= 0)
        return nullptr;
    T** rows = static_cast<T**>(std::malloc(static_cast<size_t>(nbRows) * sizeof(T*)));
    T* data = static_cast<T*>(std::malloc(static_cast<size_t>(nbRows) * static_cast<size_t>(nbColumns) * sizeof(T)));
    if (rows == nullptr || data == nullptr)
    {
        // One of the two allocations may have succeeded; free accepts null, so both can be
        // released without a test.
        std::free(rows);
        std::free(data);
        return nullptr;
    }
    for (int row = 0; row < nbRows; row++)
        rows[row] = data + static_cast<size_t>(row) * static_cast<size_t>(nbColumns);
    return rows;
}

// Relies on rows[0] still pointing at the start of the data block, so the row pointers must not be
// reordered. The caller's pointer is reset, which makes a second call harmless.
template <typename T>
void Free2D(T**& rows)
{
    if (rows != nullptr)
        std::free(rows[0]);
    std::free(rows);
    rows = nullptr;
}

// Builds [i][j][k] as a top array over one 2D table of size1 * size2 rows: top[i] points at row i
// * size2. With sizes 336, 336 and 1, [2][5][0] is cell 677 of the data block.
template <typename T>
T*** Allocate3D(int size1, int size2, int size3)
{
    if (size1 <= 0 || size2 <= 0 || size3 <= 0)
        return nullptr;
    T*** top = static_cast<T***>(std::malloc(static_cast<size_t>(size1) * sizeof(T**)));
    T** rows = Allocate2D<T>(size1 * size2, size3);
    if (top == nullptr || rows == nullptr)
    {
        std::free(top);
        Free2D(rows);
        return nullptr;
    }
    for (int index = 0; index < size1; index++)
        top[index] = rows + static_cast<size_t>(index) * static_cast<size_t>(size2);
    return top;
}

// top[0] is the start of the shared row array, so releasing it as a 2D table frees the rows and
// the data of all entries; the top array must go last because it holds that pointer.
template <typename T>
void Free3D(T***& top)
{
    if (top != nullptr)
        Free2D(top[0]);
    std::free(top);
    top = nullptr;
}

// Reads an unsigned decimal at `position`, as a "%u" conversion does but
// without its undefined behaviour on overflow: a value that does not fit,
// or a negative one, comes back as `tooLarge`.
bool ReadUnsigned(const std::string& token, size_t& position, unsigned long tooLarge, unsigned long& value)
{
    bool negative = false;
    if (position < token.size() && (token[position] == '+' || token[position] == '-'))
    {
        negative = token[position] == '-';
        position++;
    }
    const size_t firstDigit = position;
    value = 0;
    while (position < token.size() && token[position] >= '0' && token[position] <= '9')
    {
        // Once the value has reached the cap, further digits are consumed but not added, so a long
        // number cannot wrap round to a small valid one. With a cap of 55, "123" goes 1, 12, 123
        // and is cut to 55.
        if (value < tooLarge)
            value = value * 10 + static_cast<unsigned long>(token[position] - '0');
        if (value > tooLarge)
            value = tooLarge;
        position++;
    }
    // A sign alone, or no digit at all, is a decoding failure; "-0" passes as 0.
    if (position == firstDigit)
        return false;
    if (negative && value != 0)
        value = tooLarge;
    return true;
}

// Decodes "<ring1,ring2" (anything may follow); rings not below `nbRings`
// fail like an undecodable token.
bool DecodeRingPair(const std::string& token, unsigned long nbRings, uint32_t& ring1, uint32_t& ring2)
{
    if (token.empty() || token[0] != '<')
        return false;
    // The ring count serves as the cap, so an oversized or negative number comes back equal to
    // nbRings and fails the range test below. "<3,14>" gives 3 and 14, while "<3," fails, so a
    // file must not put a space inside a pair.
    size_t position = 1;
    unsigned long first, second;
    if (!ReadUnsigned(token, position, nbRings, first))
        return false;
    if (position >= token.size() || token[position] != ',')
        return false;
    position++;
    if (!ReadUnsigned(token, position, nbRings, second))
        return false;
    if (first >= nbRings || second >= nbRings)
        return false;
    ring1 = static_cast<uint32_t>(first);
    ring2 = static_cast<uint32_t>(second);
    return true;
}
} // namespace

oTableBiograph::oTableBiograph(oScanner* scanner, int verbose)
    : m_TableFile(), mp_NbRingPairsBySino(nullptr), mp_RingPairsBySino(nullptr), mp_SinoIndexByRingPair(nullptr),
      mp_Crystal1ByElemView(nullptr), mp_Crystal2ByElemView(nullptr), mp_ElemByCrystals(nullptr),
      mp_ViewByCrystals(nullptr), m_NbElements(kNbElements), m_NbViews(kNbViews),
      m_NbCrystalsPerRingWithGaps(672), m_NbSinos(kNbSinos), m_Span(kSpan), m_NbLORsPerBin(1),
      m_MaxRingDiff(kMaxRingDifference), m_Verbose(verbose), mp_Scanner(scanner),
      m_InRingByElemView(), m_RingStartBySinoPair(), m_PairsPerSino(0)
{
    if (m_Verbose > 0)
        LogInfo("oTableBiograph::Constructor() -> Initialize biograph conversion table");
}

oTableBiograph::~oTableBiograph()
{
    if (m_Verbose > 0)
        LogInfo("oTableBiograph::Destructor() -> Destroy conversion table");
    FreeSpanTable();
    FreeRingTables();
}

// Leaves all three pointers null, so it can run on a partly allocated table, before a reload and
// again in the destructor.
void oTableBiograph::FreeSpanTable()
{
    std::free(mp_NbRingPairsBySino);
    mp_NbRingPairsBySino = nullptr;
    Free2D(mp_RingPairsBySino);
    Free2D(mp_SinoIndexByRingPair);
}

void oTableBiograph::FreeRingTables()
{
    Free3D(mp_Crystal1ByElemView);
    Free3D(mp_Crystal2ByElemView);
    Free2D(mp_ElemByCrystals);
    Free2D(mp_ViewByCrystals);
}

// Gap rings close each axial block: with 13 crystals per block the period is 14, so rings 13, 27
// and 41 are gaps. The ring index here counts the gaps.
bool oTableBiograph::IsGapRing(unsigned int ring) const
{
    return (ring + 1) % static_cast<unsigned int>(mp_Scanner->m_NbAxialCrystalsPerBlock + 1) == 0;
}

int oTableBiograph::AllocateSpanTable()
{
    FreeSpanTable();
    const int nbRings = mp_Scanner->m_NbRingsWithGaps;
    // The rings of a pair in one plane have a fixed sum, so their difference keeps the same
    // parity. Among 11 consecutive differences at most 6 share a parity, which is 11 / 2 + 1.
    const int maxPairs = m_Span / 2 + 1;
    // The counts must start at zero, because both fill methods append pairs by incrementing them.
    mp_NbRingPairsBySino = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(m_NbSinos), sizeof(uint16_t)));
    mp_RingPairsBySino = Allocate2D<uint32_t>(m_NbSinos, 2 * maxPairs);
    mp_SinoIndexByRingPair = Allocate2D<int>(nbRings, nbRings);
    if (mp_NbRingPairsBySino == nullptr || mp_RingPairsBySino == nullptr || mp_SinoIndexByRingPair == nullptr)
    {
        LogError("***** oTableBiograph::ReadSpanTable() -> Failed to allocate the span table !");
        FreeSpanTable();
        return 1;
    }
    // No operation reads an unlisted cell; -1 tells such a cell apart.
    for (int ring1 = 0; ring1 < nbRings; ring1++)
        for (int ring2 = 0; ring2 < nbRings; ring2++)
            mp_SinoIndexByRingPair[ring1][ring2] = -1;
    return 0;
}

// An empty name selects the built-in table; any other name must be a readable file. Returns 0 on
// success and 1 after a logged error, in which case the tables may be partly filled and must not
// be used.
int oTableBiograph::ReadSpanTable(std::string fileName)
{
    m_TableFile = fileName;
    if (m_Verbose > 0)
        LogInfo("oTableBiograph::ReadSpanTable() -> Read table from file '", m_TableFile, "'");
    if (AllocateSpanTable())
        return 1;
    if (m_TableFile.empty())
        return FillBuiltInSpanTable();
    return ReadSpanTableFile();
}

// The Biograph's own table: segments 0, -1, +1, -2, +2, -3, +3 of 11 ring
// differences each, one sinogram per ring sum over the planes that the
// segment reaches, pairs in ascending first ring, gap rings left out.
int oTableBiograph::FillBuiltInSpanTable()
{
    const int nbRings = mp_Scanner->m_NbRingsWithGaps;
    const int half = m_Span / 2;
    const int maxPairs = m_Span / 2 + 1;
    // Rounds up the number of segments needed on each side to reach the maximum ring difference:
    // (38 - 5 + 10) / 11 = 3, hence seven segments with segment 0.
    const int nbSegmentPairs = (m_MaxRingDiff - half + m_Span - 1) / m_Span;
    int sinogram = 0;
    for (int index = 0; index < 2 * nbSegmentPairs + 1; index++)
    {
        // Odd indices give the negative segments and even ones the positive: 0, 1, 2, 3 become 0,
        // -1, +1, -2. Segment +1 then covers differences 6 to 16, and segment -1 covers -16 to -6.
        const int segment = (index % 2 == 1) ? -(index + 1) / 2 : index / 2;
        const int minDiff = segment * m_Span - half;
        const int maxDiff = segment * m_Span + half;
        auto inSegment = [&](int ring1, int ring2) {
            // ring2 comes from a subtraction and may be negative, so its range is tested before it
            // is passed on as an unsigned ring.
            if (ring2 < 0 || ring2 >= nbRings || IsGapRing(ring1) || IsGapRing(ring2))
                return false;
            return ring2 - ring1 >= minDiff && ring2 - ring1 <= maxDiff;
        };
        // A first pass finds the lowest and highest ring sum with a real pair. With 55 rings,
        // segment +1 runs from plane 6 (rings 0 and 6) to plane 102 (rings 48 and 54), which makes
        // 97 sinograms.
        int firstPlane = -1, lastPlane = -1;
        for (int plane = 0; plane <= 2 * (nbRings - 1); plane++)
            for (int ring1 = 0; ring1 < nbRings; ring1++)
                if (inSegment(ring1, plane - ring1))
                {
                    if (firstPlane < 0)
                        firstPlane = plane;
                    lastPlane = plane;
                    break;
                }
        if (firstPlane < 0)
            continue;
        // The sinogram index runs on across segments and advances for every plane in the range, so
        // the segment order above fixes the numbering.
        for (int plane = firstPlane; plane <= lastPlane; plane++, sinogram++)
        {
            if (sinogram >= m_NbSinos)
            {
                LogError("***** oTableBiograph::ReadSpanTable() -> The built-in table exceeds ", m_NbSinos,
                         " sinograms !");
                return 1;
            }
            for (int ring1 = 0; ring1 < nbRings; ring1++)
            {
                const int ring2 = plane - ring1;
                if (!inSegment(ring1, ring2))
                    continue;
                uint16_t& count = mp_NbRingPairsBySino[sinogram];
                if (count >= maxPairs)
                {
                    LogError("***** oTableBiograph::ReadSpanTable() -> The built-in table holds more than ", maxPairs,
                             " ring pairs in sinogram ", sinogram, " !");
                    return 1;
                }
                mp_RingPairsBySino[sinogram][2 * count] = static_cast<uint32_t>(ring1);
                mp_RingPairsBySino[sinogram][2 * count + 1] = static_cast<uint32_t>(ring2);
                count++;
                mp_SinoIndexByRingPair[ring1][ring2] = sinogram;
            }
        }
    }
    // Catches scanner dimensions that do not match the fixed sinogram count. For 55 rings the sum
    // is 109 + 2 * 97 + 2 * 75 + 2 * 53 = 559.
    if (sinogram != m_NbSinos)
    {
        LogError("***** oTableBiograph::ReadSpanTable() -> The built-in table holds ", sinogram, " sinograms instead of ",
                 m_NbSinos, " !");
        return 1;
    }
    return 0;
}

// Reads whitespace-separated tokens, where a header token ends one sinogram and opens the next.
// Sinograms are numbered by their order in the file; the header text is not interpreted.
int oTableBiograph::ReadSpanTableFile()
{
    std::ifstream file(m_TableFile.c_str());
    if (!file)
    {
        LogError("***** oTableBiograph::ReadSpanTable() -> Input table file '", m_TableFile,
                 "' is missing or corrupted !");
        return 1;
    }
    const unsigned long nbRings = static_cast<unsigned long>(mp_Scanner->m_NbRingsWithGaps);
    const int maxPairs = m_Span / 2 + 1;
    std::string token;
    // Drops the first token, taken as the header of sinogram 0. Each later header is consumed by
    // the loop of the preceding sinogram.
    bool endOfFile = !(file >> token);
    for (int sinogram = 0; sinogram < m_NbSinos; sinogram++)
    {
        uint16_t& count = mp_NbRingPairsBySino[sinogram];
        while (!endOfFile)
        {
            if (!(file >> token))
            {
                endOfFile = true;
                break;
            }
            // A token without '<', or with ':', counts as a header. After the last sinogram the
            // rest of the file is not read.
            if (token.find('<') == std::string::npos || token.find(':') != std::string::npos)
                break;
            uint32_t ring1, ring2;
            if (!DecodeRingPair(token, nbRings, ring1, ring2))
            {
                LogError("***** oTableBiograph::ReadSpanTable() -> Error decoding a ring pair \"", token, "\" !");
                return 1;
            }
            // The converters rely on every listed pair being a real ring pair
            // and on room for m_Span / 2 + 1 pairs per sinogram.
            if (IsGapRing(ring1) || IsGapRing(ring2))
            {
                LogError("***** oTableBiograph::ReadSpanTable() -> Ring pair \"", token, "\" of sinogram ", sinogram,
                         " holds a gap ring !");
                return 1;
            }
            if (count >= maxPairs)
            {
                LogError("***** oTableBiograph::ReadSpanTable() -> Sinogram ", sinogram, " of input table file '",
                         m_TableFile, "' holds more than ", maxPairs, " ring pairs !");
                return 1;
            }
            mp_RingPairsBySino[sinogram][2 * count] = ring1;
            mp_RingPairsBySino[sinogram][2 * count + 1] = ring2;
            count++;
            // If a file lists the same pair twice, the later sinogram wins in this reverse lookup,
            // while both sinograms keep the pair.
            mp_SinoIndexByRingPair[ring1][ring2] = sinogram;
        }
        // Reaching the end is normal only in the last sinogram, and only if it has a pair. A file
        // that ends after pairs of sinogram 10 is reported as holding 11.
        if (endOfFile && (sinogram < m_NbSinos - 1 || count == 0))
        {
            LogError("***** oTableBiograph::ReadSpanTable() -> Input table file '", m_TableFile, "' holds only ",
                     count == 0 ? sinogram : sinogram + 1, " of the ", m_NbSinos, " sinograms !");
            return 1;
        }
        if (count == 0)
        {
            LogError("***** oTableBiograph::ReadSpanTable() -> Sinogram ", sinogram, " of input table file '",
                     m_TableFile, "' holds no ring pair !");
            return 1;
        }
    }
    return 0;
}

// Needs a filled span table, since its last step reads the ring pairs. Returns 1 with the pointer
// tables released if an allocation fails.
int oTableBiograph::ComputeRingTables()
{
    if (m_Verbose > 0)
        LogInfo("oTableBiograph::ComputeRingTables() -> Compute the ring conversion tables");
    FreeRingTables();
    // The crystal positions computed below wrap at m_NbCrystalsPerRingWithGaps and index these
    // tables directly, so the scanner's own count must not be smaller than that.
    const int nbPositions = mp_Scanner->m_NbCrystalsPerRingWithGaps;
    mp_Crystal1ByElemView = Allocate3D<int>(m_NbElements, m_NbViews, m_NbLORsPerBin);
    mp_Crystal2ByElemView = Allocate3D<int>(m_NbElements, m_NbViews, m_NbLORsPerBin);
    mp_ElemByCrystals = Allocate2D<int>(nbPositions, nbPositions);
    mp_ViewByCrystals = Allocate2D<int>(nbPositions, nbPositions);
    if (mp_Crystal1ByElemView == nullptr || mp_Crystal2ByElemView == nullptr || mp_ElemByCrystals == nullptr ||
        mp_ViewByCrystals == nullptr)
    {
        LogError("***** oTableBiograph::ComputeRingTables() -> Failed to allocate the ring conversion tables !");
        FreeRingTables();
        return 1;
    }
    // Many crystal pairs belong to no bin, for example two neighbours; -1 marks them in both
    // tables.
    for (int crystal1 = 0; crystal1 < nbPositions; crystal1++)
        for (int crystal2 = 0; crystal2 < nbPositions; crystal2++)
        {
            mp_ElemByCrystals[crystal1][crystal2] = -1;
            mp_ViewByCrystals[crystal1][crystal2] = -1;
        }
    for (int element = 0; element < m_NbElements; element++)
        for (int view = 0; view < m_NbViews; view++)
        {
            int crystal1, crystal2;
            ElemView2CrystalIDs(element, view, crystal1, crystal2);
            mp_Crystal1ByElemView[element][view][0] = crystal1;
            mp_Crystal2ByElemView[element][view][0] = crystal2;
            // Storing both orders lets a lookup pass the two crystals either way round. The orders
            // do not collide: swapping the ends corresponds to a shift of 336 views, outside the
            // view range.
            mp_ElemByCrystals[crystal1][crystal2] = element;
            mp_ViewByCrystals[crystal1][crystal2] = view;
            mp_ElemByCrystals[crystal2][crystal1] = element;
            mp_ViewByCrystals[crystal2][crystal1] = view;
        }

    const int transPeriod = mp_Scanner->m_NbTransCrystalsPerHead + 1;
    // Both ends start at -1 and are set together, so testing the first end is enough to recognise
    // a gap bin.
    m_InRingByElemView.assign(static_cast<size_t>(m_NbElements) * static_cast<size_t>(m_NbViews) * 2, -1);
    for (int element = 0; element < m_NbElements; element++)
        for (int view = 0; view < m_NbViews; view++)
        {
            const int crystals[2] = {mp_Crystal1ByElemView[element][view][0], mp_Crystal2ByElemView[element][view][0]};
            int32_t* inRing = &m_InRingByElemView[(static_cast<size_t>(element) * m_NbViews + view) * 2];
            // A bin with a gap crystal at either end has no LOR at all.
            if ((crystals[0] + 1) % transPeriod == 0 || (crystals[1] + 1) % transPeriod == 0) continue;
            // Subtracts the gaps that precede the crystal. With a period of 14, position 12 stays
            // 12, 13 is a gap, and 14 becomes 13.
            inRing[0] = crystals[0] - crystals[0] / transPeriod;
            inRing[1] = crystals[1] - crystals[1] / transPeriod;
        }
    const uint32_t axialPeriod = static_cast<uint32_t>(mp_Scanner->m_NbAxialCrystalsPerBlock + 1);
    const uint32_t nbCrystalsPerRing = static_cast<uint32_t>(mp_Scanner->m_NbCrystalsPerRing);
    m_PairsPerSino = m_Span / 2 + 1;
    m_RingStartBySinoPair.assign(static_cast<size_t>(m_NbSinos) * static_cast<size_t>(m_PairsPerSino) * 2, 0);
    for (int sinogram = 0; sinogram < m_NbSinos; sinogram++)
        for (int pair = 0; pair < mp_NbRingPairsBySino[sinogram] && pair < m_PairsPerSino; pair++)
            for (int end = 0; end < 2; end++)
            {
                const uint32_t ring = mp_RingPairsBySino[sinogram][2 * pair + end];
                m_RingStartBySinoPair[(static_cast<size_t>(sinogram) * m_PairsPerSino + pair) * 2 + end] =
                    (ring - ring / axialPeriod) * nbCrystalsPerRing;
            }
    return 0;
}

// One view step turns both ends by one position; one element step moves a single end, alternately
// crystal2 back and crystal1 forward. Element 168 at view 0 gives 0 and 336, which face each
// other; element 169 gives 0 and 335.
void oTableBiograph::ElemView2CrystalIDs(int element, int view, int& crystal1, int& crystal2) const
{
    crystal1 = view + element / 2 - m_NbElements / 4;
    crystal2 = view + m_NbCrystalsPerRingWithGaps / 2 - (element + 1) / 2 + m_NbElements / 4;
    // One correction suffices: before wrapping, crystal1 lies in -84 to 418 and crystal2 in 252 to
    // 755. Element 0 at view 0 gives -84, which becomes 588, and 420.
    if (crystal1 < 0)
        crystal1 += m_NbCrystalsPerRingWithGaps;
    else if (crystal1 >= m_NbCrystalsPerRingWithGaps)
        crystal1 -= m_NbCrystalsPerRingWithGaps;
    if (crystal2 < 0)
        crystal2 += m_NbCrystalsPerRingWithGaps;
    else if (crystal2 >= m_NbCrystalsPerRingWithGaps)
        crystal2 -= m_NbCrystalsPerRingWithGaps;
}

uint16_t oTableBiograph::GetNbRingPairsBySinoIndex(int sinogram) const
{
    return mp_NbRingPairsBySino[sinogram];
}

void oTableBiograph::GetRingPairBySinoIndex(int sinogram, int pairIndex, uint32_t& ring1, uint32_t& ring2) const
{
    ring1 = mp_RingPairsBySino[sinogram][2 * pairIndex];
    ring2 = mp_RingPairsBySino[sinogram][2 * pairIndex + 1];
}

// Uses the ring sum of the first pair, gaps included, so the sinogram must hold a pair. In the
// built-in table all pairs of a sinogram share that sum: (0,2), (1,1) and (2,0) give plane 2.
int oTableBiograph::GetScatterPlane(int sinogram) const
{
    return static_cast<int>(mp_RingPairsBySino[sinogram][0] + mp_RingPairsBySino[sinogram][1]);
}

// The caller's arrays need room for the sinogram's pair count, at most m_Span / 2 + 1, which is 6.
void oTableBiograph::GetRingPairsBySinoIndex(int sinogram, uint32_t* rings1, uint32_t* rings2) const
{
    for (int pair = 0; pair < mp_NbRingPairsBySino[sinogram]; pair++)
    {
        rings1[pair] = mp_RingPairsBySino[sinogram][2 * pair];
        rings2[pair] = mp_RingPairsBySino[sinogram][2 * pair + 1];
    }
}

// Ring indices count the gaps; the result is -1 for a pair that no sinogram lists, including those
// with a gap ring.
int oTableBiograph::GetSinoIndexFromRingPair(unsigned int ring1, unsigned int ring2) const
{
    return mp_SinoIndexByRingPair[ring1][ring2];
}

void oTableBiograph::GetCrystalIDsFromElemView(int element, int view, int& crystal1, int& crystal2) const
{
    crystal1 = mp_Crystal1ByElemView[element][view][0];
    crystal2 = mp_Crystal2ByElemView[element][view][0];
}

// Crystal positions count the gaps and may come in either order; element and view are both -1 when
// the pair belongs to no bin.
void oTableBiograph::GetElemViewFromCrystalIDs(int& element, int& view, int crystal1, int crystal2) const
{
    element = mp_ElemByCrystals[crystal1][crystal2];
    view = mp_ViewByCrystals[crystal1][crystal2];
}

// Called for every bin of a run from all threads: no state, no checks.
int oTableBiograph::GetLORsFromSinoBin(int sinogram, int view, int element, uint32_t* ids1, uint32_t* ids2) const
{
    // Sinogram positions hold one virtual gap crystal after every head and
    // one gap ring after every axial block; a bin on a gap has no LOR.
    const int32_t* inRing = &m_InRingByElemView[(static_cast<size_t>(element) * m_NbViews + view) * 2];
    if (inRing[0] < 0) return 0;
    const int nbPairs = mp_NbRingPairsBySino[sinogram];
    const uint32_t* ringStarts = &m_RingStartBySinoPair[static_cast<size_t>(sinogram) * m_PairsPerSino * 2];
    for (int pair = 0; pair < nbPairs; pair++)
    {
        // The identifier is the ring's first crystal plus the position in the ring, both without
        // gaps. For rings 0 and 14, element 168 and view 1, positions 1 and 337 become 1 and 313,
        // giving identifiers 1 and 8112 + 313 = 8425.
        ids1[pair] = ringStarts[2 * pair] + static_cast<uint32_t>(inRing[0]);
        ids2[pair] = ringStarts[2 * pair + 1] + static_cast<uint32_t>(inRing[1]);
    }
    return nbPairs;
}
