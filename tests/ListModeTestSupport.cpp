/*
 * Works out what the list-mode tests expect and decodes the bytes they get. Crystal positions come
 * from arithmetic on view and element, while ring pairs come from a conversion table that is built
 * on first use and then shared by the functions that need rings. The record decoder reads packed
 * fields at fixed offsets, and the dose-fraction helper replays the random draws of a run.
 */
#include "ListModeTestSupport.h"

#include "oBinaryIO.h"
#include "oPlatform.h"
#include "oScanner.h"
#include "oTableBiograph.h"

namespace listmodetest
{
namespace
{
// The conversion table, built once in the test process: the tests take the
// ring pairs of a sinogram from it, nothing else.
class ReferenceTable
{
  public:
    ReferenceTable() : m_Scanner("biograph", 0), m_Table(&m_Scanner, 0)
    {
        m_Table.ReadSpanTable("");
        m_Table.ComputeRingTables();
    }
    const oTableBiograph& Table() const { return m_Table; }

  private:
    // Members are built in the order of their declaration, and the table takes the scanner's
    // address, so the scanner must stay first.
    oScanner m_Scanner;
    oTableBiograph m_Table;
};

const oTableBiograph& Table()
{
    static const ReferenceTable table;
    return table.Table();
}

// Position of a crystal around its ring of 672 (13 crystals, then one
// virtual gap crystal), brought into range once.
int Wrap(int position)
{
    // One turn is enough for the sums made below: with view and element from 0 to 335 they run
    // from -84 to 755, which wrap to 588 and 83.
    if (position < 0) return position + 672;
    if (position >= 672) return position - 672;
    return position;
}

bool IsGap(int position) { return (position + 1) % 14 == 0; }
} // namespace

uint32_t Bin(int sinogram, int view, int element)
{
    return static_cast<uint32_t>(sinogram) * BinsPerSino + static_cast<uint32_t>(view) * NbElements +
           static_cast<uint32_t>(element);
}

std::vector<LOR> ExpectedLORs(int sinogram, int view, int element)
{
    // The element moves the two crystals in turn, an even step the first and an odd step the
    // second. View 0, element 168 gives 0 and 336, exactly half a ring apart; element 169 gives 0
    // and 335.
    const int crystal1 = Wrap(view + element / 2 - 84);
    const int crystal2 = Wrap(view + 420 - (element + 1) / 2);
    std::vector<LOR> lors;
    if (IsGap(crystal1) || IsGap(crystal2)) return lors;
    // Takes off the gap crystals that lie below this position: 14 becomes 13, the number right
    // after 12, since position 13 is a gap.
    const uint32_t inRing1 = static_cast<uint32_t>(crystal1 - crystal1 / 14);
    const uint32_t inRing2 = static_cast<uint32_t>(crystal2 - crystal2 / 14);
    for (int pair = 0; pair < NbRingPairs(sinogram); pair++)
    {
        uint32_t ring1 = 0, ring2 = 0;
        Table().GetRingPairBySinoIndex(sinogram, pair, ring1, ring2);
        // Rings are renumbered like crystals, then count 624 real crystals each: ring 15 with
        // position 14 gives 14 * 624 + 13 = 8749.
        lors.push_back({(ring1 - ring1 / 14) * 624 + inRing1, (ring2 - ring2 / 14) * 624 + inRing2});
    }
    return lors;
}

int NbRingPairs(int sinogram) { return Table().GetNbRingPairsBySinoIndex(sinogram); }

int ScatterPlane(int sinogram)
{
    uint32_t ring1 = 0, ring2 = 0;
    Table().GetRingPairBySinoIndex(sinogram, 0, ring1, ring2);
    return static_cast<int>(ring1 + ring2);
}

uint16_t U16(const std::string& bytes, size_t offset)
{
    return Misc_LoadLittleEndian<uint16_t>(reinterpret_cast<const unsigned char*>(bytes.data()) + offset);
}

uint32_t U32(const std::string& bytes, size_t offset)
{
    return Misc_LoadLittleEndian<uint32_t>(reinterpret_cast<const unsigned char*>(bytes.data()) + offset);
}

float F32(const std::string& bytes, size_t offset)
{
    return Misc_LoadLittleEndian<float>(reinterpret_cast<const unsigned char*>(bytes.data()) + offset);
}

std::vector<ListModeRecord> DecodeListModeRecords(const std::string& bytes)
{
    std::vector<ListModeRecord> records;
    for (size_t offset = 0; offset + ListModeRecordBytes <= bytes.size(); offset += ListModeRecordBytes)
    {
        ListModeRecord record;
        record.time = U32(bytes, offset);
        record.attenuation = F32(bytes, offset + 4);
        record.scatterRate = F32(bytes, offset + 8);
        record.randomRate = F32(bytes, offset + 12);
        record.normalization = F32(bytes, offset + 16);
        record.nbLORs = U16(bytes, offset + 20);
        // The six slots are read whatever nbLORs says. They start at byte 22, and the last one
        // ends at 22 + 6 * 8 = 70, the record size.
        for (size_t slot = 0; slot < 6; slot++)
            record.slots.push_back({U32(bytes, offset + 22 + 8 * slot), U32(bytes, offset + 26 + 8 * slot)});
        records.push_back(record);
    }
    return records;
}

std::vector<bool> KeptByDoseFraction(int seed, double fraction, size_t nbEvents, size_t* draws)
{
    Misc_SeedRandom(static_cast<unsigned int>(seed));
    std::vector<bool> kept(nbEvents, true);
    size_t nbDraws = 0;
    // A fraction of 1 or more keeps everything without drawing; anything
    // else, a fraction that is no number included, draws for every event.
    if (!(fraction >= 1.0))
        for (size_t event = 0; event < nbEvents; event++)
        {
            // The comparison is strict: with a fraction of 0.5, a draw of 1073741824 is dropped
            // and 1073741823 is kept. A NaN fraction compares false and drops every event.
            const int draw = Misc_Random();
            nbDraws++;
            kept[event] = fraction > static_cast<double>(draw) / 2147483648.0;
        }
    if (draws != nullptr) *draws = nbDraws;
    return kept;
}
} // namespace listmodetest
