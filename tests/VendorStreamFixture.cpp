/*
 * Builds synthetic list-mode inputs on disk: a stream of 32-bit words with its header, correction
 * sinograms with their lists, and an optional mu-map. WriteAcquisition drives the work: it finds
 * how many prompts fall in each frame, scales scatter and randoms to those counts, then writes the
 * normalization, the stream, its header and the map. One seeded generator supplies the random
 * content in turn, so adding, dropping or reordering a draw changes what follows it. IsGapBin ties
 * the outputs together: the corrections hold zero on the very bins that the stream avoids.
 */
#include "VendorStreamFixture.h"

#include "E7Fixture.h"
#include "MuMapFixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace vendorfixture
{
namespace
{
using e7fixture::FixtureRandom;

// Raw float32 data written in blocks, little-endian whatever the host;
// `draw` gives the value of each index in turn.
template <typename Draw> bool WriteFloats(const std::string& path, size_t nbValues, Draw draw)
{
    std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
    if (!file) return false;
    std::vector<char> block;
    // 262144 values, 1 MiB, so a full set of 63108864 values never sits in memory whole: it takes
    // 240 full blocks and a last one of 194304.
    const size_t blockValues = static_cast<size_t>(1) << 18;
    for (size_t first = 0; first < nbValues; first += blockValues)
    {
        const size_t count = nbValues - first < blockValues ? nbValues - first : blockValues;
        block.resize(count * 4);
        for (size_t index = 0; index < count; index++)
        {
            // Called once per index in ascending order; callers pass draws that advance a shared
            // generator, so this order is part of the output.
            const float value = draw(first + index);
            uint32_t bits = 0;
            std::memcpy(&bits, &value, 4);
            for (int byte = 0; byte < 4; byte++) block[index * 4 + byte] = static_cast<char>((bits >> (8 * byte)) & 0xFF);
        }
        file.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return static_cast<bool>(file);
}

bool WriteText(const std::string& path, const std::string& text)
{
    // Binary mode keeps each "\n" a single byte on Windows too. If the open fails, the insertion
    // does nothing and the failed state gives false.
    std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
    file << text;
    return static_cast<bool>(file);
}

// 112896, which IsGapBin repeats as a literal; the two must change together.
const uint32_t BinsPerSino = 336u * 336u;

// Whether each bin of a sinogram (or scatter plane) is a gap bin, and how
// many are not.
struct GapMask
{
    std::vector<bool> gap;
    int64_t nbBinsWithCrystals = 0;

    // One plane is enough, since IsGapBin depends only on the bin modulo the plane size; the table
    // spares that arithmetic for each value of the large files.
    GapMask() : gap(BinsPerSino)
    {
        for (uint32_t bin = 0; bin < BinsPerSino; bin++)
        {
            gap[bin] = IsGapBin(bin);
            if (!gap[bin]) nbBinsWithCrystals++;
        }
    }
    bool IsGap(size_t index) const { return gap[index % BinsPerSino]; }
};

// Counts drawn uniformly between 0 and twice `mean` on the bins with
// crystals, so that a frame's sum comes within a fraction of a percent of
// its target.
float DrawCount(FixtureRandom& random, double mean) { return static_cast<float>(2.0 * mean * random.Unit()); }
} // namespace

int Acquisition::FrameSeconds() const
{
    if (frameSeconds != 0 || nbFrames < 1) return frameSeconds;
    // Rounds up to whole seconds: 2500 ms in 2 frames gives (2500 + 1999) / 2000 = 2 s each. An
    // empty stream would give 0, hence the minimum of 1 below.
    const int64_t perFrame = (static_cast<int64_t>(milliseconds) + 1000 * nbFrames - 1) / (1000 * nbFrames);
    return perFrame < 1 ? 1 : static_cast<int>(perFrame);
}

std::vector<int64_t> Acquisition::PromptsPerFrame() const
{
    std::vector<int64_t> prompts(nbFrames > 0 ? static_cast<size_t>(nbFrames) : 0, 0);
    const int64_t frameMs = static_cast<int64_t>(FrameSeconds()) * 1000;
    if (prompts.empty() || frameMs < 1) return prompts;
    for (int64_t millisecond = 0; millisecond < milliseconds; millisecond++)
    {
        // The subtracted 1 keeps a marker at a frame's end in that frame. With 2000 ms in two 1 s
        // frames, markers 0 to 1000 go to the first and 1001 to 1999 to the second, so 20 prompts
        // per ms give 20020 and 19980.
        int64_t frame = millisecond == 0 ? 0 : (millisecond - 1) / frameMs;
        // Prompts later than the last frame's end are counted in the last frame.
        if (frame > nbFrames - 1) frame = nbFrames - 1;
        prompts[static_cast<size_t>(frame)] += promptsPerMs;
    }
    return prompts;
}

// The time has 29 bits and wraps beyond them; 1000 ms gives 0x800003E8. The top three bits stay
// 100, which none of the other tag words has.
uint32_t TimeMarker(uint32_t milliseconds) { return 0x80000000u | (milliseconds & 0x1FFFFFFFu); }

// Bit 31 stays clear, which tells events from tags, and bit 30 marks a prompt. The 28 bits left
// for the bin are ample for NbBins.
uint32_t EventWord(bool prompt, uint32_t bin) { return (prompt ? 0x40000000u : 0u) | (bin & 0x0FFFFFFFu); }

bool IsGapBin(uint32_t bin)
{
    // The two crystals of an element and view in a ring of 672 positions,
    // one virtual gap crystal after every 13.
    const int view = static_cast<int>((bin % 112896u) / 336u);
    const int element = static_cast<int>(bin % 336u);
    int crystal1 = view + element / 2 - 84;
    int crystal2 = view + 336 - (element + 1) / 2 + 84;
    // Before wrapping, crystal1 runs from -84 to 418 and crystal2 from 252 to 755. The added 672
    // is needed because % keeps the sign in C++: bin 26 (view 0, element 26) gives -71, then 601,
    // and 602 is a multiple of 14, so it is a gap bin.
    crystal1 = (crystal1 % 672 + 672) % 672;
    crystal2 = (crystal2 % 672 + 672) % 672;
    return (crystal1 + 1) % 14 == 0 || (crystal2 + 1) % 14 == 0;
}

bool WriteWords(const std::string& path, const std::vector<uint32_t>& words)
{
    std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
    if (!file) return false;
    // The whole stream is held in memory, unlike the one WriteAcquisition writes in blocks. No
    // words at all gives an empty file.
    std::vector<char> bytes(words.size() * 4);
    for (size_t index = 0; index < words.size(); index++)
        for (int byte = 0; byte < 4; byte++) bytes[index * 4 + byte] = static_cast<char>((words[index] >> (8 * byte)) & 0xFF);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

bool WriteVendorHeader(const std::string& path, const std::string& dataName, const std::string& isotope,
                       int durationSeconds)
{
    return WriteText(path, "!INTERFILE:=\n!originating system:=1094\n!name of data file:=" + dataName +
                               "\n%study date (yyyy:mm:dd):=2026:01:01\nisotope name:=" + isotope +
                               "\nimage duration (sec):=" + std::to_string(durationSeconds) + "\n");
}

// On failure, the files already written stay on disk and `files` is left untouched.
bool WriteAcquisition(const std::string& directory, const Acquisition& acquisition, AcquisitionFiles* files)
{
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) return false;
    FixtureRandom random(acquisition.seed, 12345u);
    const std::string in = directory + "/";
    const int frameSeconds = acquisition.FrameSeconds();
    const std::vector<int64_t> framePrompts = acquisition.PromptsPerFrame();
    const GapMask mask;
    // Every sinogram reads the scatter plane of its first ring pair, and the
    // factors' inverses average 1: the normalized scatter of a frame adds up
    // to its plane values' mean times the bins with crystals of all sinograms.
    const double binsWithCrystals = static_cast<double>(mask.nbBinsWithCrystals) * (NbBins / BinsPerSino);
    std::string scatterList = std::to_string(acquisition.nbFrames) + "\n";
    std::string randomList = scatterList;
    // One normalization for every frame.
    std::string normalizationList = "1\nnorm.n.hdr\n";
    for (int frame = 0; frame < acquisition.nbFrames; frame++)
    {
        const std::string suffix = "_fr" + std::to_string(frame + 1);
        e7fixture::Header scatter = e7fixture::FloatHeader("scatter" + suffix + ".s", 336, 336, 109);
        scatter.Add("image relative start time (sec)", std::to_string(frame * frameSeconds))
            .Add("image duration (sec)", std::to_string(frameSeconds))
            .Add("axial compression", "11")
            .Add("maximum ring difference", "38");
        const double prompts = static_cast<double>(framePrompts[static_cast<size_t>(frame)]);
        const double scatterMean = acquisition.scatterFraction * prompts / binsWithCrystals;
        const double randomMean = acquisition.randomFraction * prompts / binsWithCrystals;
        const auto drawScatter = [&](size_t index) {
            // A gap bin takes no number from the generator, so a change to the gap rule also
            // shifts the values of the bins after it.
            return mask.IsGap(index) ? 0.0f : DrawCount(random, scatterMean);
        };
        const auto drawRandom = [&](size_t index) {
            return mask.IsGap(index) ? 0.0f : DrawCount(random, randomMean);
        };
        // The || chain stops at the first failure and fixes the order of the draws, scatter before
        // randoms. Scatter has 109 planes against the 559 sinograms of the randoms.
        if (!scatter.Write(in + "scatter" + suffix + ".s.hdr") ||
            !WriteFloats(in + "scatter" + suffix + ".s", static_cast<size_t>(109) * BinsPerSino, drawScatter) ||
            !e7fixture::FloatHeader("randoms" + suffix + ".s", 336, 336, 559).Write(in + "randoms" + suffix + ".s.hdr") ||
            !WriteFloats(in + "randoms" + suffix + ".s", NbBins, drawRandom))
            return false;
        scatterList += "scatter" + suffix + ".s.hdr\n";
        randomList += "randoms" + suffix + ".s.hdr\n";
    }
    // Factors whose inverses (the crystal pairs' relative efficiencies) are
    // uniform around 1.
    const auto drawFactor = [&](size_t index) {
        // The inverse is what is drawn, from 0.75 to 1.25, because the scatter scaling above needs
        // the inverses to average 1; factors drawn uniformly around 1 would have inverses
        // averaging more than 1.
        return mask.IsGap(index) ? 0.0f : 1.0f / (0.75f + 0.5f * random.Unit());
    };
    if (!e7fixture::FloatHeader("norm.n", 336, 336, 559).Write(in + "norm.n.hdr") ||
        !WriteFloats(in + "norm.n", NbBins, drawFactor) ||
        !WriteText(in + "scatter.txt", scatterList) || !WriteText(in + "randoms.txt", randomList) ||
        !WriteText(in + "norm.txt", normalizationList))
        return false;

    // The stream is written in blocks as it is drawn: a benchmark's stream
    // holds hundreds of millions of words.
    std::ofstream stream((in + "listmode.l").c_str(), std::ios::binary | std::ios::trunc);
    if (!stream) return false;
    std::vector<char> block;
    const auto put = [&block](uint32_t word) {
        for (int byte = 0; byte < 4; byte++) block.push_back(static_cast<char>((word >> (8 * byte)) & 0xFF));
    };
    const auto drawBin = [&random]() {
        uint32_t bin;
        // Redraws until the bin has two real crystals, so the number of draws per event varies.
        do bin = random.Next() % NbBins;
        while (IsGapBin(bin));
        return bin;
    };
    for (int millisecond = 0; millisecond < acquisition.milliseconds; millisecond++)
    {
        // The marker comes before its millisecond's events, the order by which PromptsPerFrame
        // assigns them to frames.
        put(TimeMarker(static_cast<uint32_t>(millisecond)));
        // Prompts and delays interleaved as they come.
        int prompts = acquisition.promptsPerMs;
        int delays = acquisition.delaysPerMs;
        while (prompts + delays > 0)
        {
            // Picks a prompt with the share of prompts among the events left, so the order is
            // random but the counts are exact: with 20 prompts and 5 delays, the first is a prompt
            // when the draw modulo 25 is below 20. Once one kind runs out, the other follows
            // without a draw.
            const bool prompt =
                delays == 0 ||
                (prompts > 0 && random.Next() % static_cast<uint32_t>(prompts + delays) < static_cast<uint32_t>(prompts));
            put(EventWord(prompt, drawBin()));
            if (prompt) prompts--;
            else delays--;
        }
        for (int tag = 0; tag < acquisition.tagsPerMs; tag++)
        {
            const uint32_t tags[4] = {BlockSinglesWord, GantryWord, PatientWord, ControlWord};
            put(tags[random.Next() % 4] | (random.Next() & 0x0FFFFFFFu));
        }
        if (acquisition.tagPeriod > 0 && millisecond % acquisition.tagPeriod == 0)
        {
            const uint32_t tags[4] = {BlockSinglesWord, GantryWord, PatientWord, ControlWord};
            // The kinds rotate: with a period of 7, milliseconds 0, 7, 14 and 21 carry block
            // singles, gantry, patient and control words, then it starts over. The mask keeps the
            // random payload out of the four bits that hold the kind.
            put(tags[(millisecond / acquisition.tagPeriod) % 4] | (random.Next() & 0x0FFFFFFFu));
        }
        // Tested once per millisecond, so a block may run somewhat past 4 MiB. A short stream
        // never gets there and is written whole after the loop.
        if (block.size() >= (static_cast<size_t>(4) << 20))
        {
            stream.write(block.data(), static_cast<std::streamsize>(block.size()));
            block.clear();
        }
    }
    stream.write(block.data(), static_cast<std::streamsize>(block.size()));
    // Closing flushes the stream's buffer, so the test below also catches a write that fails only
    // then.
    stream.close();
    if (!stream) return false;
    AcquisitionFiles written;
    written.header = "listmode.l.hdr";
    written.scatterList = "scatter.txt";
    written.randomList = "randoms.txt";
    written.normalizationList = "norm.txt";
    // The duration is the time the frames cover, which can exceed the stream: 2500 ms in two
    // frames gives 4 s.
    if (!WriteVendorHeader(in + written.header, "listmode.l", "F-18", acquisition.nbFrames * frameSeconds))
        return false;
    if (acquisition.withMuMap)
    {
        // A water cylinder of 25 cm in a 128 x 128 x 109 map of 4.0625 mm
        // voxels in the transaxial plane and the rings' axial pitch.
        mumapfixture::MuMap map(128, 128, 109, 4.0625, 4.0625, 2.027, 0.0f);
        for (int z = 0; z < 109; z++)
            for (int y = 0; y < 128; y++)
                for (int x = 0; x < 128; x++)
                {
                    // Distances are taken from voxel centres to the axis between voxels 63 and 64.
                    // Along x, the middle rows are filled from 33 to 94, 62 voxels or about 252
                    // mm.
                    const double dx = (x + 0.5 - 64) * 4.0625;
                    const double dy = (y + 0.5 - 64) * 4.0625;
                    if (dx * dx + dy * dy < 125.0 * 125.0) map.At(x, y, z) = 0.096f;
                }
        mumapfixture::Options options;
        options.orientation = "HFS";
        if (mumapfixture::WriteMuMap(directory, "mumap", map, mumapfixture::Form::Interfile, options).empty())
            return false;
        written.muMapHeader = "mumap.v.hdr";
    }
    if (files != nullptr) *files = written;
    return true;
}
} // namespace vendorfixture
