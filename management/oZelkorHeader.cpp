/*
 * Appends groups of "key: value" lines to the caller's stream; nothing is kept between calls, so
 * the order of the calls is the order of the groups.
 */
#include "oZelkorHeader.h"

void oZelkorHeader::WriteIdentity(std::ostream& header, const std::string& dataName, int64_t nbEvents,
                                  const char* dataMode)
{
    header << "Data filename: " << dataName << std::endl;
    header << "Number of events: " << nbEvents << std::endl;
    // Must point to a terminated string, since streaming a null pointer is undefined.
    header << "Data mode: " << dataMode << std::endl;
    header << "Data type: pet" << std::endl;
}

void oZelkorHeader::WriteGeometry(std::ostream& header, int maxLORs, int span, int mashing, int maxRingDiff)
{
    header << "Scanner name: PET_SIEMENS_BIOGRAPH6_TRUEPOINT_TRUEV" << std::endl;
    header << "Maximum number of lines per event: " << maxLORs << std::endl;
    header << "Axial compression: " << span << std::endl;
    // The spelling is part of the written key, so code matching this line must use the same one.
    header << "Azymutal compression: " << mashing << std::endl;
    header << "Max ring diff: " << maxRingDiff << std::endl;
}

void oZelkorHeader::WriteCorrectionFlags(std::ostream& header, bool attenuation, bool normalization, bool scatter,
                                         bool randoms)
{
    // The conversion to int keeps the digits even on a stream with boolalpha set, which would
    // print a bool as true or false.
    header << "Attenuation correction flag: " << (attenuation ? 1 : 0) << std::endl;
    header << "Normalization correction flag: " << (normalization ? 1 : 0) << std::endl;
    header << "Scatter correction flag: " << (scatter ? 1 : 0) << std::endl;
    header << "Random correction flag: " << (randoms ? 1 : 0) << std::endl;
}
