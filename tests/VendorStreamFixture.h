#ifndef ZELKOR_VENDORSTREAMFIXTURE_H
#define ZELKOR_VENDORSTREAMFIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

// Generator of the scanner's 32-bit list-mode streams with their interfile
// header, and of whole list-mode inputs (the stream, full-size scatter,
// randoms and normalization frames with their sinogram lists, a mu-map), for
// the tests, the README's sample and the benchmark. Nothing here depends on
// the test framework.
namespace vendorfixture
{
// Words by type, little-endian in the stream.
uint32_t TimeMarker(uint32_t milliseconds);
uint32_t EventWord(bool prompt, uint32_t bin);
const uint32_t BlockSinglesWord = 0xA0000000u;
const uint32_t GantryWord = 0xC0000000u;
const uint32_t PatientWord = 0xE0000000u;
const uint32_t ControlWord = 0xF0000000u;

// Bins of the full sinogram set (559 x 336 x 336).
const uint32_t NbBins = 559u * 336u * 336u;
// Whether a crystal of the bin is a gap crystal (such a bin has no LOR).
bool IsGapBin(uint32_t bin);

bool WriteWords(const std::string& path, const std::vector<uint32_t>& words);
// "name of data file := " + dataName, "isotope name := " + isotope and
// "image duration (sec) := " + durationSeconds.
bool WriteVendorHeader(const std::string& path, const std::string& dataName, const std::string& isotope,
                       int durationSeconds = 300);

// What a generated list-mode acquisition looks like.
struct Acquisition
{
    int nbFrames = 1;
    // 0: frames of whole seconds, as short as they can be while covering the
    // stream (the last one may end past it). A stream that outlasts its last
    // frame by more than 0.1 s is refused by the converter.
    int frameSeconds = 0;
    // Stream: one time marker per millisecond from 0, then per millisecond
    // this many prompts and delayed events on bins drawn over every
    // sinogram (never a gap bin), and one other tag every `tagPeriod` ms
    // (none when 0).
    int milliseconds = 1000;
    int promptsPerMs = 20;
    int delaysPerMs = 5;
    int tagPeriod = 7;
    // Further tags in every millisecond, of the four kinds in turn at random.
    int tagsPerMs = 0;
    bool withMuMap = true;
    unsigned seed = 1;
    // What each frame's randoms and normalized scatter sinograms add up to,
    // as fractions of the frame's prompts: the converter's report then shows
    // about 1 - randomFraction - scatterFraction of the prompts as trues.
    // Gap bins hold 0 in every correction, their normalization factor
    // included, as the scanner's own files have it; every other bin has a
    // factor between 0.8 and 4 / 3.
    double randomFraction = 0.3;
    double scatterFraction = 0.2;

    // Length of the frames once `frameSeconds` 0 is resolved.
    int FrameSeconds() const;
    // Prompts of the stream in each frame, as the converter assigns them:
    // the events after a time marker go to the frame that the marker's time
    // has reached, a marker at a frame's end time still counting in it.
    std::vector<int64_t> PromptsPerFrame() const;
};

// Paths of the inputs written by WriteAcquisition, relative to the working
// directory the converter runs in (the sinogram lists name their headers,
// and the headers their data, that way).
struct AcquisitionFiles
{
    std::string header;
    std::string scatterList;
    std::string randomList;
    std::string normalizationList;
    std::string muMapHeader; // empty without mu-map
};

// Writes every input into `directory` (created when missing); the names in
// the lists and headers are relative to `directory`, where the converter
// is then run. False when a file cannot be written.
bool WriteAcquisition(const std::string& directory, const Acquisition& acquisition, AcquisitionFiles* files);
} // namespace vendorfixture

#endif
