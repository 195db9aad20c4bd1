/*
 * Builds interfile headers as ordered lists of lines and writes them beside raw little-endian data
 * files. The two header builders chain Add calls, and the text is joined only in Text, so a
 * separator or line end set last still applies to the lines added earlier. WriteFrame draws a
 * whole frame from one seeded generator, takes the header totals from the drawn values, then
 * writes each header followed by its data. The number writers turn values into unsigned words of
 * the same bits and share one byte-by-byte routine.
 */
#include "E7Fixture.h"

#include <cstring>
#include <fstream>

namespace e7fixture
{
Header& Header::Add(const std::string& key, const std::string& value)
{
    m_Lines.push_back(Line{false, key, value});
    return *this;
}

Header& Header::AddRaw(const std::string& line)
{
    // A raw line keeps its text in the value and leaves the key empty. Set and Remove pass over it
    // even when its text looks like a key line.
    m_Lines.push_back(Line{true, std::string(), line});
    return *this;
}

Header& Header::Set(const std::string& key, const std::string& value)
{
    bool found = false;
    for (Line& line : m_Lines)
    {
        // Keys match exactly, prefix included: "name of data file" does not find "!name of data
        // file". The loop goes on after a match so that repeated keys all get the new value.
        if (!line.raw && line.key == key)
        {
            line.value = value;
            found = true;
        }
    }
    if (!found) Add(key, value);
    return *this;
}

Header& Header::Remove(const std::string& key)
{
    std::vector<Line> kept;
    for (const Line& line : m_Lines)
        if (line.raw || line.key != key) kept.push_back(line);
    m_Lines.swap(kept);
    return *this;
}

Header& Header::Insert(size_t index, const std::string& key, const std::string& value)
{
    // An index past the end appends: with 3 lines, index 7 becomes 3.
    if (index > m_Lines.size()) index = m_Lines.size();
    const Line line = key.empty() ? Line{true, std::string(), value} : Line{false, key, value};
    m_Lines.insert(m_Lines.begin() + static_cast<std::ptrdiff_t>(index), line);
    return *this;
}

Header& Header::Separator(const std::string& separator)
{
    m_Separator = separator;
    return *this;
}

Header& Header::LineEnd(const std::string& lineEnd)
{
    m_LineEnd = lineEnd;
    return *this;
}

std::string Header::Text() const
{
    std::string text;
    // The last line gets a line end too. A key with an empty value keeps its separator, so
    // "!INTERFILE" comes out as "!INTERFILE:=".
    for (const Line& line : m_Lines)
        text += (line.raw ? line.value : line.key + m_Separator + line.value) + m_LineEnd;
    return text;
}

bool Header::Write(const std::string& path) const
{
    std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
    if (!file) return false;
    const std::string text = Text();
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a write error that shows only then is still seen by the check
    // below.
    file.close();
    return !file.fail();
}

Header CountsHeader(const std::string& dataFile, const Matrix& matrix, const Frame& frame)
{
    Header header;
    header.Add("!INTERFILE", "")
        .Add("%comment", "generated sinogram")
        .Add("!name of data file", dataFile)
        .Add("isotope name", frame.isotope)
        .Add("number format", "signed integer")
        .Add("number of bytes per pixel", "2")
        .Add("number of dimensions", "3")
        .Add("matrix size[1]", std::to_string(matrix.nbElements))
        .Add("matrix size[2]", std::to_string(matrix.nbViews))
        .Add("matrix size[3]", std::to_string(matrix.nbSinos))
        .Add("%axial compression", std::to_string(frame.span))
        .Add("%maximum ring difference", std::to_string(frame.maxRingDiff))
        .Add("%total prompts", std::to_string(frame.totalPrompts))
        .Add("%total randoms", std::to_string(frame.totalRandoms))
        .Add("%total net trues", std::to_string(frame.totalNetTrues))
        .Add("!image duration (sec)", frame.duration)
        .Add("image relative start time (sec)", frame.startTime);
    return header;
}

Header FloatHeader(const std::string& dataFile, int nbElements, int nbViews, int nbPlanes)
{
    Header header;
    header.Add("!INTERFILE", "")
        .Add("!name of data file", dataFile)
        .Add("number format", "float")
        .Add("number of bytes per pixel", "4")
        .Add("number of dimensions", "3")
        .Add("matrix size[1]", std::to_string(nbElements))
        .Add("matrix size[2]", std::to_string(nbViews))
        .Add("matrix size[3]", std::to_string(nbPlanes));
    return header;
}

namespace
{
template <typename Word>
bool WriteLittleEndian(const std::string& path, const std::vector<Word>& words)
{
    std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
    if (!file) return false;
    std::vector<char> bytes;
    bytes.reserve(words.size() * sizeof(Word));
    // Shifting takes the low byte first on any host: the 16-bit word 0x0102 is stored as 02 01.
    for (Word word : words)
        for (size_t byte = 0; byte < sizeof(Word); byte++) bytes.push_back(static_cast<char>((word >> (8 * byte)) & 0xFF));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return !file.fail();
}
} // namespace

bool WriteInt16Data(const std::string& path, const std::vector<int16_t>& values)
{
    std::vector<uint16_t> words(values.size());
    // The conversion wraps modulo 65536 and so keeps the two's complement bits: -1 becomes 0xFFFF.
    for (size_t index = 0; index < values.size(); index++) words[index] = static_cast<uint16_t>(values[index]);
    return WriteLittleEndian(path, words);
}

bool WriteFloatData(const std::string& path, const std::vector<float>& values)
{
    std::vector<uint32_t> words(values.size());
    for (size_t index = 0; index < values.size(); index++)
    {
        static_assert(sizeof(float) == sizeof(uint32_t), "IEEE-754 single precision expected");
        uint32_t word = 0;
        const float value = values[index];
        // Copies the bits, where a cast would convert the number: 1.0f gives 0x3F800000, stored as
        // 00 00 80 3F.
        std::memcpy(&word, &value, sizeof(word));
        words[index] = word;
    }
    return WriteLittleEndian(path, words);
}

bool WriteFrame(const std::string& directory, const Matrix& matrix, unsigned seed, FrameFiles* files, Frame frame)
{
    FixtureRandom random(seed);
    const size_t nbBins = static_cast<size_t>(matrix.NbBins());
    // The cast comes first so that the whole product is computed in size_t. A 4 x 3 x 2 matrix has
    // 24 bins but 109 * 4 * 3 = 1308 scatter bins, as the scatter planes do not follow nbSinos.
    const size_t nbScatterBins = static_cast<size_t>(NbScatterPlanes) * matrix.nbElements * matrix.nbViews;

    std::vector<int16_t> counts(nbBins);
    std::vector<float> randoms(nbBins), scatter(nbScatterBins), normalization(nbBins);
    int64_t totalNetTrues = 0;
    // The order of the draws is part of what a seed means. A bin takes three draws, and a fourth
    // when its normalization is not zero, so adding or moving a draw changes the values that
    // follow.
    for (size_t bin = 0; bin < nbBins; bin++)
    {
        counts[bin] = static_cast<int16_t>(random.Next() % 10);
        totalNetTrues += counts[bin];
        randoms[bin] = random.Unit();
        // One bin in sixteen has no normalization, as dead crystals give.
        normalization[bin] = random.Next() % 16 == 0 ? 0.0f : 0.5f + random.Unit();
    }
    for (size_t bin = 0; bin < nbScatterBins; bin++) scatter[bin] = random.Unit();
    double totalRandoms = 0.0;
    for (float value : randoms) totalRandoms += value;
    // Totals given by the caller are overwritten here, in this function's own copy of the frame.
    frame.totalNetTrues = totalNetTrues;
    // The fraction is dropped before the prompts are summed, so the three integers in the header
    // add up: net trues of 100 and randoms of 11.7 give 11 and 111.
    frame.totalRandoms = static_cast<int64_t>(totalRandoms);
    frame.totalPrompts = totalNetTrues + frame.totalRandoms;

    FrameFiles written;
    written.netTrues = directory + "/sino_tr.s.hdr";
    written.randoms = directory + "/sino_ra.s.hdr";
    written.scatter = directory + "/sino_sc.s.hdr";
    written.normalization = directory + "/norm.n.hdr";
    // The chain stops at the first failure and leaves the files already written. Headers name
    // their data file without the directory.
    const bool ok = CountsHeader("sino_tr.s", matrix, frame).Write(written.netTrues) &&
                    WriteInt16Data(directory + "/sino_tr.s", counts) &&
                    FloatHeader("sino_ra.s", matrix.nbElements, matrix.nbViews, matrix.nbSinos).Write(written.randoms) &&
                    WriteFloatData(directory + "/sino_ra.s", randoms) &&
                    FloatHeader("sino_sc.s", matrix.nbElements, matrix.nbViews, NbScatterPlanes).Write(written.scatter) &&
                    WriteFloatData(directory + "/sino_sc.s", scatter) &&
                    FloatHeader("norm.n", matrix.nbElements, matrix.nbViews, matrix.nbSinos).Write(written.normalization) &&
                    WriteFloatData(directory + "/norm.n", normalization);
    // The paths are handed over even when writing failed, so the return value decides whether they
    // can be used.
    if (files != nullptr) *files = written;
    return ok;
}
} // namespace e7fixture
