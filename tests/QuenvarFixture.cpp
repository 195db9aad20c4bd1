/*
 * Turns record descriptions into the exact bytes of a quenvar file and builds the matching header.
 * Encode passes each number through the little-endian helpers, so the output is the same on every
 * host and has no struct padding. Encode and Header are independent: the caller must make the
 * event count and LOR settings agree, or differ on purpose.
 */
#include "QuenvarFixture.h"

#include <cstring>

namespace quenvarfixture
{
namespace
{
// Little-endian by shifts, whatever the host's byte order.
void AppendUnsigned(std::string& bytes, uint32_t value, int size)
{
    // Lowest byte first: 0x0102 in two bytes gives 02 01. Bits above `size` bytes are dropped.
    for (int byte = 0; byte < size; byte++) bytes += static_cast<char>((value >> (8 * byte)) & 0xFFu);
}

void AppendFloat(std::string& bytes, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    AppendUnsigned(bytes, bits, 4);
}
} // namespace

std::string Encode(const std::vector<Record>& records, int paddedTo)
{
    std::string bytes;
    for (const Record& record : records)
    {
        // Only the count field is overridden: a field of 5 with two entries still writes two
        // entries.
        const int nbLORs = record.nbLORsField >= 0 ? record.nbLORsField : static_cast<int>(record.lors.size());
        // Going through uint16_t keeps the two's complement bits of a negative count: -1 is stored
        // as FF FF.
        AppendUnsigned(bytes, static_cast<uint16_t>(record.counts), 2);
        AppendUnsigned(bytes, record.time, 4);
        AppendFloat(bytes, record.scatterRate);
        AppendFloat(bytes, record.randomRate);
        AppendFloat(bytes, record.normalizationFactor);
        AppendUnsigned(bytes, static_cast<uint32_t>(nbLORs), 2);
        for (const Entry& entry : record.lors)
        {
            AppendUnsigned(bytes, entry.crystalID1, 4);
            AppendUnsigned(bytes, entry.crystalID2, 4);
            AppendFloat(bytes, entry.acf);
        }
        // Two entries padded to 6 gain four more, for a record of 20 + 6 * 12 = 92 bytes. A
        // smaller `paddedTo` never cuts entries.
        for (int pad = static_cast<int>(record.lors.size()); pad < paddedTo; pad++)
        {
            AppendUnsigned(bytes, 0, 4);
            AppendUnsigned(bytes, 0, 4);
            AppendFloat(bytes, -1.0f);
        }
    }
    return bytes;
}

e7fixture::Header Header(const Description& description)
{
    e7fixture::Header header;
    // Event count and times are passed on as text, so a case can give values that are not numbers.
    header.Separator(" := ")
        .Add("List-mode", description.dataFile)
        .Add("Nb events", description.nbEvents)
        .Add("Start time (sec)", description.startTime)
        .Add("Stop time (sec)", description.stopTime)
        .Add("Span", std::to_string(description.span))
        .Add("MaxRingDiff", "38")
        .Add("Mashing", std::to_string(description.mashing))
        .Add("ECF", "1")
        .Add("Isotope", "F-18")
        .Add("Input", description.sinogramInput ? "sinogram" : "list-mode")
        .Add("Equal number of LORs", description.equalNbLORs ? "YES" : "NO");
    return header;
}
} // namespace quenvarfixture
