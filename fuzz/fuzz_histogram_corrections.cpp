// The histogram converter's correction readers: scatter, randoms,
// normalization. The first byte of an input chooses the reader (its value
// modulo 3, in that order); the rest holds the header, then, after a "%%"
// line, the data file it may name as "correction.s". Each input gets a fresh
// conversion object that has read a small net-trues frame first, as the run
// reads its counts before the corrections: 3 elements x 2 views x 2
// sinograms, so that a whole correction fits in an input (109 scatter
// planes: 2616 bytes).

#include "E7Fixture.h"
#include "FuzzSupport.h"
#include "oSinoModeCreation.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
const e7fixture::Matrix kCounts = [] {
    e7fixture::Matrix matrix;
    matrix.nbElements = 3;
    matrix.nbViews = 2;
    matrix.nbSinos = 2;
    return matrix;
}();
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zelkorfuzz::Setup(argc, argv);
    e7fixture::Frame frame;
    frame.totalNetTrues = 12;
    if (!e7fixture::CountsHeader("nettrues.s", kCounts, frame).Write(zelkorfuzz::WorkPath("nettrues.hdr")) ||
        !e7fixture::WriteInt16Data(zelkorfuzz::WorkPath("nettrues.s"), std::vector<int16_t>(12, 1)))
        zelkorfuzz::Abort("cannot write the net-trues frame");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int reader = data[0] % 3;
    zelkorfuzz::WriteParts(data + 1, size - 1, {"correction.hdr", "correction.s"});
    const std::string header = zelkorfuzz::WorkPath("correction.hdr");

    oSinoModeCreation object("biograph", 0, false, 1, 0);
    if (object.InitNetTrue(zelkorfuzz::WorkPath("nettrues.hdr")) != 0) zelkorfuzz::Abort("the net-trues frame is refused");
    object.m_CountsLoaded = true;
    if (reader == 0) object.InitScatter(header);
    else if (reader == 1) object.InitRandom(header);
    else object.InitNormalization(header, 1.0f);
    return 0;
}
