#ifndef ZELKOR_E7FIXTURE_H
#define ZELKOR_E7FIXTURE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Generator of e7 interfile sinogram headers and their raw data files, for
// the tests and for the README's sample. A small matrix (say 4 elements x 3
// views x 2 sinograms) addresses the first bins of the full Biograph set and
// keeps the files tiny. Nothing here depends on the test framework.
namespace e7fixture
{
// Dimensions of a sinogram set; the defaults are the full Biograph set.
struct Matrix
{
    int nbElements = 336;
    int nbViews = 336;
    int nbSinos = 559;

    int64_t NbBins() const { return static_cast<int64_t>(nbElements) * nbViews * nbSinos; }
};

// Planes of the Biograph scatter sinogram, one per ring sum.
const int NbScatterPlanes = 109;

// A small generator of the fixtures' own, so that a seed gives the same
// files on every platform and leaves the process's generator alone. The
// offset keeps the draws of one kind of file apart from another's of the
// same seed.
class FixtureRandom
{
  public:
    explicit FixtureRandom(unsigned seed, uint32_t offset = 1u) : m_State(seed * 2654435761u + offset) {}
    uint32_t Next()
    {
        m_State ^= m_State << 13;
        m_State ^= m_State >> 17;
        m_State ^= m_State << 5;
        return m_State;
    }
    // Uniform in [0, 1) with 24 random bits.
    float Unit() { return static_cast<float>(Next() >> 8) / 16777216.0f; }

  private:
    uint32_t m_State;
};

// An interfile header as an ordered list of lines. Key lines are written as
// key + separator + value; the separator (":=" by default, " := " for blanks
// around it) and the line end ("\n" or "\r\n") apply to the whole header.
class Header
{
  public:
    // Appends a key line.
    Header& Add(const std::string& key, const std::string& value);
    // Appends a line written as it is (a comment, a second-form line).
    Header& AddRaw(const std::string& line);
    // Replaces the value of every line of this key; appends the line when the
    // header has none.
    Header& Set(const std::string& key, const std::string& value);
    // Removes every line of this key.
    Header& Remove(const std::string& key);
    // Inserts a line (key line, or raw when `key` is empty) before line
    // `index` (0 is first).
    Header& Insert(size_t index, const std::string& key, const std::string& value);
    Header& Separator(const std::string& separator);
    Header& LineEnd(const std::string& lineEnd);

    size_t NbLines() const { return m_Lines.size(); }
    std::string Text() const;
    // Writes the text in binary mode, so that the line ends are exactly the
    // chosen ones on every platform; false when the file cannot be written.
    bool Write(const std::string& path) const;

  private:
    struct Line
    {
        bool raw;
        std::string key;
        std::string value;
    };
    std::vector<Line> m_Lines;
    std::string m_Separator = ":=";
    std::string m_LineEnd = "\n";
};

// What a counts header tells of its frame.
struct Frame
{
    std::string isotope = "F-18";
    int span = 11;
    int maxRingDiff = 38;
    int64_t totalPrompts = 0;
    int64_t totalRandoms = 0;
    int64_t totalNetTrues = 0;
    std::string duration = "300";
    std::string startTime = "0";
};

// e7 counts header (16-bit net trues or prompts) naming `dataFile`. With the
// default key forms it holds the twelve keys a net-trues reader counts and
// the ten of a prompts reader, between lines that no reader takes.
Header CountsHeader(const std::string& dataFile, const Matrix& matrix, const Frame& frame = Frame());

// e7 float sinogram header (randoms, scatter, normalization, precorrected
// data) naming `dataFile`, with the given plane count.
Header FloatHeader(const std::string& dataFile, int nbElements, int nbViews, int nbPlanes);

// Raw little-endian data files, written byte by byte whatever the host's
// byte order; false when the file cannot be written.
bool WriteInt16Data(const std::string& path, const std::vector<int16_t>& values);
bool WriteFloatData(const std::string& path, const std::vector<float>& values);

// Header paths of one frame written by WriteFrame.
struct FrameFiles
{
    std::string netTrues;
    std::string randoms;
    std::string scatter;
    std::string normalization;
};

// Writes one complete frame into `directory` (which must exist): net trues,
// randoms, scatter (109 planes) and normalization headers with their data
// files, the values drawn from `seed` (counts 0 to 9, randoms and scatter
// below 1, normalization factors from 0.5 to 1.5, a few of them 0). The
// header totals are those of the data written. False when a file cannot be
// written.
bool WriteFrame(const std::string& directory, const Matrix& matrix, unsigned seed, FrameFiles* files,
                Frame frame = Frame());
} // namespace e7fixture

#endif
