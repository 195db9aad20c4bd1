/*
 * Writes the three groups of common header lines into one stream and compares the whole text, so
 * that wording, order and line ends are all fixed.
 */
#include "oZelkorHeader.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
TEST(oZelkorHeader, CommonLines)
{
    std::ostringstream header;
    oZelkorHeader::WriteIdentity(header, "run_norm.zdf", 54415296LL, "normalization");
    // The four values all differ, so two swapped arguments would show in the text.
    oZelkorHeader::WriteGeometry(header, 6, 11, 1, 38);
    // The flags come out as 1 or 0 in the order attenuation, normalization, scatter, random.
    oZelkorHeader::WriteCorrectionFlags(header, true, false, true, false);
    EXPECT_EQ(header.str(), "Data filename: run_norm.zdf\n"
                            "Number of events: 54415296\n"
                            "Data mode: normalization\n"
                            "Data type: pet\n"
                            "Scanner name: PET_SIEMENS_BIOGRAPH6_TRUEPOINT_TRUEV\n"
                            "Maximum number of lines per event: 6\n"
                            "Axial compression: 11\n"
                            "Azymutal compression: 1\n"
                            "Max ring diff: 38\n"
                            "Attenuation correction flag: 1\n"
                            "Normalization correction flag: 0\n"
                            "Scatter correction flag: 1\n"
                            "Random correction flag: 0\n");
}
} // namespace
