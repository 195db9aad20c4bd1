#ifndef ZELKOR_QUENVARFIXTURE_H
#define ZELKOR_QUENVARFIXTURE_H

#include "E7Fixture.h"

#include <cstdint>
#include <string>
#include <vector>

// Writer of quenvar list-mode files for the tests, apart from the classes
// under test: records are laid out byte by byte at their offsets (counts 0,
// time 2, scatter rate 6, random rate 10, normalization factor 14, number of
// LORs 18, then 12-byte LOR entries from 20), and headers are plain key
// lines. Nothing here depends on the test framework.
namespace quenvarfixture
{
struct Entry
{
    uint32_t crystalID1;
    uint32_t crystalID2;
    float acf;
};

struct Record
{
    int16_t counts = 0;
    uint32_t time = 0;
    float scatterRate = 0.0f;
    float randomRate = 0.0f;
    float normalizationFactor = 0.0f;
    std::vector<Entry> lors;
    // The number of LORs written in the record; -1 writes the number of
    // entries, anything else makes a record outside the format.
    int nbLORsField = -1;
};

// The bytes of the records one after the other. With `paddedTo` above a
// record's number of entries, padding entries (0, 0, -1.0) follow up to that
// many, as in a file of equal LOR counts.
std::string Encode(const std::vector<Record>& records, int paddedTo = 0);

// What the header of a file says.
struct Description
{
    std::string dataFile = "data.qlm";
    std::string nbEvents = "0";
    std::string startTime = "0";
    std::string stopTime = "30";
    int span = 11;
    int mashing = 1;
    bool sinogramInput = true;
    bool equalNbLORs = true;
};

// The eleven lines a quenvar header needs, with " := " separators and "\n"
// line ends; cases change, remove or add lines through the Header.
e7fixture::Header Header(const Description& description);
} // namespace quenvarfixture

#endif
