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
// "name of data file := " + dataName and "isotope name := " + isotope.
bool WriteVendorHeader(const std::string& path, const std::string& dataName, const std::string& isotope);

// What a generated list-mode acquisition looks like.
struct Acquisition
{
    int nbFrames = 1;
    int frameSeconds = 300;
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
