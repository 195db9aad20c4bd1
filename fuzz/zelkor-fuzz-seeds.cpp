// Writes the seed corpus of the fuzz targets from the test fixtures:
//   zelkor-fuzz-seeds DIRECTORY
// makes DIRECTORY/<target>/<seed> for every target. The corpus kept in
// fuzz/corpus was written this way; a seed is a valid input (or one refusal
// the search should start near), small enough to mutate quickly.

#include "E7Fixture.h"
#include "FuzzSupport.h"
#include "ListModeFixture.h"
#include "MuMapFixture.h"
#include "VendorStreamFixture.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{
using e7fixture::Header;
using mumapfixture::Form;
using mumapfixture::MuMap;
using zelkorfuzz::JoinParts;

// Root directory of the corpus. main sets it from the command line before any seed function runs,
// since Seed builds its path from it.
std::string g_Root;
// Set by a failed write and never cleared, so that one bad seed makes the exit code 1 while the
// remaining seeds are still written.
bool g_Failed = false;

// Writes one input to root/target/name, replacing a file already there. The content travels as a
// std::string with its length, so zero bytes inside it are kept.
void Seed(const std::string& target, const std::string& name, const std::string& bytes)
{
    const std::string directory = g_Root + "/" + target;
    std::error_code error;
    // This overload reports through the error code instead of throwing. The code is not looked at,
    // because a directory that could not be made shows up as a failed open of the file below.
    std::filesystem::create_directories(directory, error);
    // Binary mode keeps the bytes as given, with no translation of line ends in the CRLF and word
    // seeds.
    std::ofstream file((directory + "/" + name).c_str(), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test flushes the buffer, so a failure at that late stage, such as a full
    // disk, also sets the stream's error state.
    file.close();
    if (!file)
    {
        std::cerr << "cannot write seed " << directory << "/" << name << std::endl;
        g_Failed = true;
    }
}

// Serialises words by shifting, lowest byte first, so the result does not depend on the byte order
// of the machine: the 32-bit word 0x01020304 gives 04 03 02 01. Signed values are turned into
// unsigned words by the callers first.
template <typename Word>
std::string LittleEndian(const std::vector<Word>& words)
{
    std::string bytes;
    for (Word word : words)
        for (size_t byte = 0; byte < sizeof(Word); byte++) bytes += static_cast<char>((word >> (8 * byte)) & 0xFF);
    return bytes;
}

// Gives the bytes of the floats as stored in a little-endian data file, by way of their bit
// patterns: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
std::string Floats(const std::vector<float>& values)
{
    std::vector<uint32_t> words;
    for (float value : values)
    {
        uint32_t word = 0;
        // Copies the bits unchanged; a cast to an integer would convert the value and turn 0.5f
        // into 0.
        std::memcpy(&word, &value, sizeof(word));
        words.push_back(word);
    }
    return LittleEndian(words);
}

// The conversion to unsigned wraps modulo 65536 and keeps the two's complement pattern, so -1
// would be written as FF FF.
std::string Int16s(const std::vector<int16_t>& values)
{
    std::vector<uint16_t> words;
    for (int16_t value : values) words.push_back(static_cast<uint16_t>(value));
    return LittleEndian(words);
}

// Distinct values, so that a value read from the wrong place shows.
std::vector<float> Ramp(size_t count, float first, float step)
{
    std::vector<float> values;
    // Each value is computed from its index rather than from the previous one, so rounding does
    // not add up. Ramp(12, 0.5f, 0.25f) runs from 0.5 to 3.25.
    for (size_t index = 0; index < count; index++) values.push_back(first + step * static_cast<float>(index));
    return values;
}

// The matrix has 3 x 2 x 2 = 12 bins, so one data set is 24 bytes of 16-bit counts or 48 bytes of
// floats. The 12-value arrays in the histogram seeds rely on this size.
e7fixture::Matrix SmallMatrix()
{
    e7fixture::Matrix matrix;
    matrix.nbElements = 3;
    matrix.nbViews = 2;
    matrix.nbSinos = 2;
    return matrix;
}

// Each seed is one rule byte followed by header text, with no data file behind it. Between them
// they cover both key spellings, comment lines, CRLF line ends and unusual numbers.
void InterfileScannerSeeds()
{
    e7fixture::Frame frame;
    frame.totalPrompts = 120;
    frame.totalRandoms = 20;
    frame.totalNetTrues = 100;
    // Rule bytes: 1 skips '#' lines, 2 stops after the first matching line,
    // bits 2-5 stop at a count.
    Seed("fuzz_interfile_scanner", "counts-skip-comments",
         "\x01" + e7fixture::CountsHeader("sino.s", SmallMatrix(), frame).AddRaw("# comment := 1").Text());
    // 10 << 2 is 40, which puts the count 10 in bits 2-5 and leaves bits 0 and 1 clear: no
    // skipping of comments and no stop at the first match.
    Seed("fuzz_interfile_scanner", "float-stop-at-10",
         std::string(1, static_cast<char>(10 << 2)) + e7fixture::FloatHeader("norm.n", 336, 336, 559)
                                                           .Add("%axial compression", "11")
                                                           .Add("%maximum ring difference", "38")
                                                           .LineEnd("\r\n")
                                                           .Text());
    Seed("fuzz_interfile_scanner", "mumap-underscore-first-match",
         "\x02" + mumapfixture::MuMapHeader(Form::Underscore, "C:\\scans\\mu map.v", MuMap(3, 2, 2, 2.0, 2.0, 3.0),
                                            {"HFS", "no"})
                      .Text());
    // The zero rule byte has to be built with a length, as the literal "\0" would convert to an
    // empty string. Among the values are a negative number for an unsigned key, 1e308, which a
    // double holds but a float cannot, a nan and a doubled space.
    Seed("fuzz_interfile_scanner", "second-form-keys",
         std::string(1, '\0') + "file_name D:\\e7\\sino.s\r\n"
                                "acquisition_file_name scan.l\n"
                                "x_dimension 336\n"
                                "span 11 = span\n"
                                "ring_difference 38\n"
                                "delays  12 345\n"
                                "unsigned := -1\n"
                                "image relative start time := 1e308\n"
                                "deadtime_correction 1.0125\n"
                                "frame_duration 300.75\n"
                                "frame_start -0.5\n"
                                "image duration := nan\n"
                                "scaling factor (mm/pixel) [1] := 2.0\n"
                                "scale factor [0] := 1\n"
                                "calibration_factor 1\n");
}

// Every input here is a header, with the mode digit in front of its first character, joined to the
// data it describes.
void HistogramCountsSeeds()
{
    const e7fixture::Matrix matrix = SmallMatrix();
    e7fixture::Frame frame;
    // The totals agree with the counts below: 1 + 2 + ... + 12 = 78 net trues, and 78 plus 12
    // randoms makes 90 prompts.
    frame.totalPrompts = 90;
    frame.totalRandoms = 12;
    frame.totalNetTrues = 78;
    const std::string counts = Int16s({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const std::string header = e7fixture::CountsHeader("counts.s", matrix, frame).Text();
    // First byte: 0 net trues, 1 prompts, 2 float, 3 float in 2D.
    Seed("fuzz_histogram_counts", "nettrues", JoinParts({"0" + header, counts}));
    // The prompts input carries the 12 counts twice, 48 bytes instead of 24.
    Seed("fuzz_histogram_counts", "prompts", JoinParts({"1" + header, counts + counts}));
    // The leading 0 is the mode digit and not part of the key file_name. The header states the
    // same 3 x 2 x 2 matrix and the totals 90, 12 and 78, mostly as a key, a space and a value,
    // with two lines left in the := form.
    Seed("fuzz_histogram_counts", "nettrues-second-form",
         JoinParts({"0file_name C:\\e7\\counts.s\n"
                    "frame 2\n"
                    "isotope name := F-18\n"
                    "x_dimension 3\n"
                    "y_dimension 2\n"
                    "matrix size[3] := 2\n"
                    "span 11\n"
                    "ring_difference 38\n"
                    "prompts 90\n"
                    "delays 12\n"
                    "trues 78\n"
                    "frame_duration 300.5\n"
                    "frame_start 60\n"
                    "deadtime_correction 1.02\n",
                    counts}));
    // The dimensions 3, 2 and 2 in the header match the 12 floats that follow.
    Seed("fuzz_histogram_counts", "float",
         JoinParts({"2" + e7fixture::FloatHeader("counts.s", 3, 2, 2)
                              .Add("%axial compression", "11")
                              .Add("%maximum ring difference", "38")
                              .Text(),
                    Floats(Ramp(12, 0.5f, 0.25f))}));
}

// Header dimensions and data length must change together: scatter has 109 planes of 6 bins, hence
// 654 floats, while randoms and normalization have 2 sinograms of 6 bins, hence 12.
void HistogramCorrectionsSeeds()
{
    // First byte: 0 scatter (109 planes), 1 randoms, 2 normalization, on
    // the harness's counts of 3 elements x 2 views x 2 sinograms.
    Seed("fuzz_histogram_corrections", "scatter",
         JoinParts({"0" + e7fixture::FloatHeader("correction.s", 3, 2, 109).Text(), Floats(Ramp(109 * 6, 0.0f, 0.01f))}));
    Seed("fuzz_histogram_corrections", "randoms",
         JoinParts({"1" + e7fixture::FloatHeader("correction.s", 3, 2, 2).Text(), Floats(Ramp(12, 0.1f, 0.1f))}));
    // Two factors are zero, at positions 3 and 10, so the search starts with bins that have no
    // normalization as well as ordinary ones near 1.
    Seed("fuzz_histogram_corrections", "normalization",
         JoinParts({"2" + e7fixture::FloatHeader("correction.s", 3, 2, 2).Text(),
                    Floats({1.0f, 0.5f, 1.5f, 0.0f, 1.25f, 0.75f, 1.0f, 1.0f, 0.9f, 1.1f, 0.0f, 2.0f})}));
}

// Writes three maps for one target, cycling through the given forms. With two forms, HFS and the
// map without orientation use the first and FFP the second; with one form all three use it. The
// list must not be empty, since its size is the divisor of the modulo.
void MuMapSeeds(const std::string& target, const std::vector<Form>& forms)
{
    // The three voxel sizes differ, so a mix-up of axes changes the result. The 12 values of the
    // ramp fill the 3 x 2 x 2 voxels.
    MuMap map(3, 2, 2, 2.0, 2.5, 3.0);
    map.voxels = Ramp(12, 0.0f, 0.001f);
    const std::vector<mumapfixture::Options> options = {{"HFS", ""}, {"FFP", "no"}, {"", ""}};
    for (size_t index = 0; index < options.size(); index++)
    {
        const Form form = forms[index % forms.size()];
        // The orientation is what keeps the names apart, for example interfile-HFS and
        // underscore-FFP; two equal names would overwrite each other.
        const std::string name = std::string(form == Form::Interfile ? "interfile" : "underscore") + "-" +
                                 (options[index].orientation.empty() ? "no-orientation" : options[index].orientation);
        Seed(target, name,
             JoinParts({mumapfixture::MuMapHeader(form, "mumap.v", map, options[index]).Text(), Floats(map.voxels)}));
    }
}

// Both inputs contain the two headers and the same 16 floats. Only the list in front differs, so
// the one-frame input has a second header that its list does not name.
void ScatterListSeeds()
{
    listmodefixture::ScatterFrame second;
    second.startTime = "300";
    const std::string first = listmodefixture::ScatterHeader("frame.s").Text();
    const std::string next = listmodefixture::ScatterHeader("frame.s", second).Text();
    const std::string data = Floats(Ramp(16, 0.0f, 0.5f));
    Seed("fuzz_listmode_scatter_list", "one-frame", JoinParts({"1\nframe1.s.hdr\n", first, next, data}));
    Seed("fuzz_listmode_scatter_list", "two-frames", JoinParts({"2\nframe1.s.hdr\nframe2.s.hdr\n", first, next, data}));
}

// The mode digit is tested by parity, which works on the character itself: '0' is 48, even, and
// '1' is 49, odd.
void CorrectionListSeeds()
{
    // First byte: even randoms, odd normalization; the harness's frames are
    // 2 sinograms of 2 views of 3 elements, two frames of scatter.
    const std::string first = listmodefixture::CorrectionHeader("frame1.s").Text();
    const std::string second = listmodefixture::CorrectionHeader("frame2.s").Text();
    // One frame rises from 0.5 to 1.875 and the other falls from 1.5 to 0.125, so swapped frames
    // show while every value stays positive.
    const std::string dataFirst = Floats(Ramp(12, 0.5f, 0.125f));
    const std::string dataSecond = Floats(Ramp(12, 1.5f, -0.125f));
    // The list format is the number of frames on the first line, then one header name per line.
    const std::string twoFrames = "2\nframe1.s.hdr\nframe2.s.hdr\n";
    Seed("fuzz_listmode_correction_lists", "randoms",
         JoinParts({"0" + twoFrames, first, second, dataFirst, dataSecond}));
    // The two adjacent literals merge into "11": the first 1 selects normalization and the second
    // is the number of frames.
    Seed("fuzz_listmode_correction_lists", "normalization-one-frame",
         JoinParts({"1" "1\nframe1.s.hdr\n", first, second, dataFirst, dataSecond}));
    Seed("fuzz_listmode_correction_lists", "normalization-two-frames",
         JoinParts({"1" + twoFrames, first, second, dataFirst, dataSecond}));
}

// Bin index with the element running fastest, then the view, then the sinogram: Bin(0, 84, 0) is
// 84 * 336 = 28224 and Bin(5, 200, 12) is 1880 * 336 + 12 = 631692. Nothing is checked, so views
// and elements must stay below 336 or they spill into the next row.
uint32_t Bin(uint32_t sinogram, uint32_t view, uint32_t element)
{
    return (sinogram * 336u + view) * 336u + element;
}

// Each input is a header followed by the same two words, a time marker and one event.
void VendorHeaderSeeds()
{
    const std::string words = LittleEndian(std::vector<uint32_t>{vendorfixture::TimeMarker(0),
                                                                 vendorfixture::EventWord(true, Bin(0, 84, 0))});
    Seed("fuzz_listmode_vendor_header", "header",
         JoinParts({"!INTERFILE:=\nname of data file := listmode.l\nisotope name := F-18\n", words}));
    Seed("fuzz_listmode_vendor_header", "dose-type-crlf",
         JoinParts({"%comment := vendor header\r\n!name of data file := C:\\scans\\listmode.l\r\n"
                    "!radiopharmaceutical dose type := Ge-68\r\n",
                    words}));
}

// Each stream is one options byte followed by 32-bit words. The three word lists share the same
// beginning and then exercise ordinary events, frame boundaries and corrupt words.
void WordsSeeds()
{
    using vendorfixture::EventWord;
    using vendorfixture::TimeMarker;
    // Bins A and B are those to which the fuzz target gives randoms and normalization values, so
    // their events meet non-zero corrections; C and D are not among them.
    const uint32_t binA = Bin(0, 84, 0);
    const uint32_t binB = Bin(5, 200, 12);
    const uint32_t binC = Bin(109, 17, 100);
    const uint32_t binD = Bin(300, 250, 331);
    const uint32_t gapBin = Bin(0, 97, 0);
    // An event comes before any time marker, and the time then steps back from 5 to 0.
    const std::vector<uint32_t> start = {EventWord(true, binA), TimeMarker(5), TimeMarker(0)};
    std::vector<uint32_t> events = start;
    // Each pass adds six words: a marker, four events and a block singles word. With the 3 words
    // before and the 3 after, the stream has 30 words, or 120 bytes.
    for (uint32_t millisecond = 1; millisecond <= 4; millisecond++)
    {
        events.push_back(TimeMarker(millisecond));
        events.push_back(EventWord(true, binA));
        events.push_back(EventWord(false, binB));
        events.push_back(EventWord(true, binC));
        events.push_back(EventWord(true, binD));
        events.push_back(vendorfixture::BlockSinglesWord | millisecond);
    }
    events.push_back(vendorfixture::GantryWord);
    events.push_back(vendorfixture::PatientWord);
    events.push_back(vendorfixture::ControlWord);
    // Options byte: bit 0 keeps delayed events, bit 1 halves the dose,
    // bits 2-3 replicates - 1, bits 4-5 the replicate interval, bit 6
    // copies the words, bit 7 only counts.
    Seed("fuzz_listmode_words", "events", std::string(1, '\0') + LittleEndian(events));
    // The options add up to 0x5F: delayed events kept, dose fraction 0.5, four replicates,
    // interval index 1, which is 1 ms, and the words copied. The markers 1 ms apart can therefore
    // move through the replicates.
    Seed("fuzz_listmode_words", "replicates-delayed-copy",
         std::string(1, static_cast<char>(0x01 | 0x02 | (3 << 2) | (1 << 4) | 0x40)) + LittleEndian(events));

    // Across the frames (0-2 s and 2-4 s) and past the last one's end.
    std::vector<uint32_t> frames = start;
    // The times sit on and beside the frame limits at 2000 and 4000 ms; 4099 and 4101 lie on
    // either side of 100 ms after the last end.
    for (uint32_t millisecond : {1999u, 2000u, 2001u, 3999u, 4000u, 4099u, 4101u})
    {
        frames.push_back(TimeMarker(millisecond));
        frames.push_back(EventWord(true, binB));
    }
    // 2 << 4 selects interval index 2, which is 7 ms, with a single replicate.
    Seed("fuzz_listmode_words", "frames", std::string(1, static_cast<char>(2 << 4)) + LittleEndian(frames));

    // A gap bin, then a bin beyond the sinograms, then a cut word.
    std::vector<uint32_t> corrupt = start;
    corrupt.push_back(EventWord(true, binA));
    corrupt.push_back(EventWord(true, gapBin));
    // The first index past 559 sinograms: the last valid one, Bin(558, 335, 335), is one less.
    corrupt.push_back(EventWord(true, 559u * 336u * 336u));
    // The length 2 is explicit, and the two bytes leave the stream ending halfway through a word.
    Seed("fuzz_listmode_words", "corrupt", std::string(1, '\0') + LittleEndian(corrupt) + std::string("\x01\x02", 2));
}
} // namespace

// Returns 1 for a wrong number of arguments or when a seed could not be written, else 0.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "Usage: zelkor-fuzz-seeds DIRECTORY" << std::endl;
        return 1;
    }
    g_Root = argv[1];
    InterfileScannerSeeds();
    HistogramCountsSeeds();
    HistogramCorrectionsSeeds();
    MuMapSeeds("fuzz_histogram_mumap", {Form::Interfile, Form::Underscore});
    ScatterListSeeds();
    CorrectionListSeeds();
    // This target gets the Interfile spelling only, unlike the histogram one above.
    MuMapSeeds("fuzz_listmode_mumap", {Form::Interfile});
    VendorHeaderSeeds();
    WordsSeeds();
    return g_Failed ? 1 : 0;
}
