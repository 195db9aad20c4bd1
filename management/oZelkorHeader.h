#ifndef ZELKOR_OZELKORHEADER_H
#define ZELKOR_OZELKORHEADER_H

#include <cstdint>
#include <ostream>
#include <string>

// The lines that every Zelkor data-file header (".zdh") shares, whatever
// its data mode: a reader finds the data file, the number of records and
// their kind first, and derives the record size from the geometry lines.
class oZelkorHeader
{
  public:
    // "Data filename: ", "Number of events: ", "Data mode: " and "Data type: pet".
    static void WriteIdentity(std::ostream& header, const std::string& dataName, int64_t nbEvents,
                              const char* dataMode);
    // "Scanner name: ", "Maximum number of lines per event: ", "Axial
    // compression: ", "Azymutal compression: " and "Max ring diff: ".
    static void WriteGeometry(std::ostream& header, int maxLORs, int span, int mashing, int maxRingDiff);
    // The four correction flags, attenuation, normalization, scatter and
    // random, each 1 or 0.
    static void WriteCorrectionFlags(std::ostream& header, bool attenuation, bool normalization, bool scatter,
                                     bool randoms);
};

#endif
