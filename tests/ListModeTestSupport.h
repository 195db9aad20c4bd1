#ifndef ZELKOR_LISTMODETESTSUPPORT_H
#define ZELKOR_LISTMODETESTSUPPORT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What the list-mode tests share: the crystal IDs a bin should give, worked
// out apart from the converter, and readers of the Zelkor files it writes.
namespace listmodetest
{
using LOR = std::pair<uint32_t, uint32_t>;

const int NbElements = 336;
const int NbViews = 336;
const int NbSinos = 559;
const int BinsPerSino = NbElements * NbViews;
// Bins per sinogram with no gap crystal: 169 of every 196.
const int RecordsPerSino = BinsPerSino / 196 * 169;

uint32_t Bin(int sinogram, int view, int element);

// The crystal-ID pairs of a sinogram bin, in the order of the sinogram's
// ring pairs; empty when a crystal of the bin is a gap crystal. The two
// crystals come from the element-and-view formula with one virtual gap
// crystal after every 13, the ring pairs from the conversion table, and IDs
// count neither gap crystals nor gap rings.
std::vector<LOR> ExpectedLORs(int sinogram, int view, int element);
// Ring pairs of a sinogram, and the scatter plane of its bins (the ring sum
// of its first pair), from the conversion table.
int NbRingPairs(int sinogram);
int ScatterPlane(int sinogram);

// Little-endian fields of a binary file read into memory.
uint16_t U16(const std::string& bytes, size_t offset);
uint32_t U32(const std::string& bytes, size_t offset);
float F32(const std::string& bytes, size_t offset);

// One record of a Zelkor list-mode data file: time, attenuation factor,
// scatter rate, random rate, normalization factor, number of LORs, and the
// six LOR slots (pairs past the count are the padding).
struct ListModeRecord
{
    uint32_t time = 0;
    float attenuation = 0.0f;
    float scatterRate = 0.0f;
    float randomRate = 0.0f;
    float normalization = 0.0f;
    uint16_t nbLORs = 0;
    std::vector<LOR> slots;
};
const size_t ListModeRecordBytes = 70;
// Every record of the file's bytes; a size that is no whole number of
// records gives what the whole records hold.
std::vector<ListModeRecord> DecodeListModeRecords(const std::string& bytes);

// The events a dose fraction keeps: one draw of the process's generator per
// event word after the acquisition start, in stream order, seeded as the
// conversion object seeds it. `draws` receives the number of draws made.
std::vector<bool> KeptByDoseFraction(int seed, double fraction, size_t nbEvents, size_t* draws = nullptr);
} // namespace listmodetest

#endif
