/*
 * Runs the histogram converter on small synthetic frames and checks its exit status, messages,
 * data file and header. A Fixture writes the inputs into a temporary folder, and its Convert
 * starts the program there; Decode and HeaderValues then read the outputs back. Table builds the
 * bin-to-crystal conversion in this process, so that a shuffled record can be traced to its bin by
 * its first crystal pair and compared with the raw inputs. The disk-failure tests use ConvertOnto
 * instead, which calls the converter's classes directly with an output placed on a device. There
 * the setup calls must come before ProcessListMode.
 */
#include "E7Fixture.h"
#include "MuMapFixture.h"
#include "TestSupport.h"
#include "oBinaryIO.h"
#include "oOutputManager.h"
#include "oPlatform.h"
#include "oScanner.h"
#include "oSinoModeCreation.h"
#include "oTableBiograph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using testsupport::ReadFile;
using testsupport::TempDir;

namespace
{
const std::string kProgram = ZELKOR_HISTOGRAM_EXE;

// The element count is the file size divided by the size of T, rounded down: 7 bytes read as
// int16_t give 3 values and the last byte is ignored. Callers that index by bin therefore compare
// the size with the number of bins first. An empty file gives an empty vector.
template <typename T>
std::vector<T> ReadValues(const std::string& path)
{
    const std::string bytes = ReadFile(path);
    std::vector<T> values(bytes.size() / sizeof(T));
    for (size_t i = 0; i < values.size(); i++)
        values[i] = Misc_LoadLittleEndian<T>(reinterpret_cast<const unsigned char*>(bytes.data()) + i * sizeof(T));
    return values;
}

// The conversion table the converter uses, built in this process so that
// records can be traced back to their bins.
class Table
{
  public:
    // The table keeps working with the scanner whose address it receives here, so the scanner must
    // be constructed first and live as long as the table.
    Table() : m_Scanner("biograph", 0), m_Table(&m_Scanner, 0)
    {
        // GoogleTest's fatal ASSERT macros need a function that returns void, which a constructor
        // is not. A failed step is thus recorded against the running test, but construction goes
        // on.
        EXPECT_EQ(m_Table.ReadSpanTable(""), 0);
        EXPECT_EQ(m_Table.ComputeRingTables(), 0);
    }
    // Returns the number of crystal pairs of one bin and replaces the contents of pairs with them,
    // in the table's order. A bin without pairs gives 0 and leaves the vector empty, so callers
    // test the result before they use pairs[0].
    int LORs(int s, int v, int e, std::vector<std::pair<uint32_t, uint32_t>>* pairs) const
    {
        // The call gets no array size, so 100 entries must cover the largest number of pairs that
        // a bin can have. Records here are laid out for at most 6.
        uint32_t ids1[100], ids2[100];
        const int count = m_Table.GetLORsFromSinoBin(s, v, e, ids1, ids2);
        pairs->clear();
        for (int i = 0; i < count; i++) pairs->push_back({ids1[i], ids2[i]});
        return count;
    }
    // Takes the first ring pair of sinogram s and adds the two ring numbers: rings 3 and 5 give
    // plane 8. Sinograms whose first pairs have the same sum share one scatter plane, so scatter
    // data must be indexed with this result and not with s.
    int ScatterPlane(int s) const
    {
        uint32_t ring1 = 0, ring2 = 0;
        m_Table.GetRingPairBySinoIndex(s, 0, ring1, ring2);
        return static_cast<int>(ring1 + ring2);
    }

  private:
    // Members are built in the order of declaration. The scanner has to stay above the table,
    // which is given its address, and is then also destroyed after it.
    oScanner m_Scanner;
    oTableBiograph m_Table;
};

// The static local is built on the first call and reused by later tests in the same process, so
// the table is computed once. It is handed out as const because a change made by one test would
// reach the others.
const Table& SharedTable()
{
    static const Table table;
    return table;
}

// One decoded record. A correction that the layout leaves out keeps its value of 0, so a 0 here
// does not tell whether the field was in the file. The pairs that the record declares go to lors,
// and the remaining fixed slots go to padding, where tests expect zeros.
struct Record
{
    uint32_t time = 0;
    float acf = 0, randomRate = 0, normalization = 0, counts = 0, scatterRate = 0;
    std::vector<std::pair<uint32_t, uint32_t>> lors;
    std::vector<std::pair<uint32_t, uint32_t>> padding;
};

// States which optional fields a data file holds. The file's records carry no such description, so
// the layout passed to Decode must match the options of the run; otherwise later fields are read
// at the wrong offsets.
struct Layout
{
    bool attenuation, randoms, normalization, scatter;
    int maxLORs;
    // Adds 4 bytes of time, 4 for each enabled float, 4 for the counts that are always there, 2
    // for the number of pairs and 8 for each pair slot. With normalization alone and 6 slots this
    // is 4 + 8 + 2 + 48 = 62 bytes; with all corrections it is 4 + 20 + 2 + 48 = 74.
    size_t RecordBytes() const
    {
        return 4 + 4 * ((attenuation ? 1 : 0) + (randoms ? 1 : 0) + (normalization ? 1 : 0) + 1 + (scatter ? 1 : 0)) + 2 +
               8 * static_cast<size_t>(maxLORs);
    }
};

// Decodes a Zelkor histogram data file field by field, independently of the
// writer's code.
std::vector<Record> Decode(const std::string& path, const Layout& layout)
{
    const std::string bytes = ReadFile(path);
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::vector<Record> records;
    // A file that is not a whole number of records fails the test here. The loop below still
    // decodes the complete records and leaves the tail alone, so it never reads past the end of
    // the buffer.
    EXPECT_EQ(bytes.size() % layout.RecordBytes(), 0u);
    size_t at = 0;
    while (at + layout.RecordBytes() <= bytes.size())
    {
        Record record;
        // Copies four bytes as they stand and moves the read position on. memcpy is needed because
        // the fields are not aligned: in a 62-byte record the pairs start at offset 14, and the
        // second record itself starts at offset 62.
        auto take32 = [&](void* into) {
            std::memcpy(into, data + at, 4);
            at += 4;
        };
        // The calls below must follow the order of the fields in the file, since each one starts
        // where the one before it stopped. A field that the layout leaves out takes up no bytes at
        // all.
        take32(&record.time);
        if (layout.attenuation) take32(&record.acf);
        if (layout.randoms) take32(&record.randomRate);
        if (layout.normalization) take32(&record.normalization);
        take32(&record.counts);
        if (layout.scatter) take32(&record.scatterRate);
        // The number of pairs takes two bytes, low byte first: the bytes 4 and 0 give 4 pairs.
        const uint16_t nbLORs = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
        at += 2;
        // All slots are read whatever the declared number of pairs, because a record has a fixed
        // size. With 4 pairs declared out of 6, slots 0 to 3 go to lors and slots 4 and 5 to
        // padding.
        for (int l = 0; l < layout.maxLORs; l++)
        {
            std::pair<uint32_t, uint32_t> pair;
            take32(&pair.first);
            take32(&pair.second);
            (l < nbLORs ? record.lors : record.padding).push_back(pair);
        }
        records.push_back(record);
    }
    return records;
}

// Splits each line at its first ": ", so "Duration (s): 300" gives the key "Duration (s)" and the
// value "300". Lines without that separator, such as the remark about the calibration factor, are
// skipped, and a repeated key keeps its last value. Tests read keys with at(), which throws when a
// key is absent.
std::map<std::string, std::string> HeaderValues(const std::string& path)
{
    std::map<std::string, std::string> values;
    for (const std::string& line : testsupport::SplitLines(ReadFile(path)))
    {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) values[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return values;
}

// One frame of input files in its own temporary folder. A test may start several runs from it, and
// gives each a root name of its own unless it wants them to share an output folder.
struct Fixture
{
    TempDir work;
    e7fixture::Matrix matrix;
    e7fixture::FrameFiles files;

    // The matrix must be filled in before WriteFrame, which writes the inputs from it and sets the
    // paths in files. A failure is recorded without stopping the test, since a constructor cannot
    // use a fatal assertion.
    explicit Fixture(int nbElements, int nbViews, int nbSinos, unsigned seed = 3)
    {
        matrix.nbElements = nbElements;
        matrix.nbViews = nbViews;
        matrix.nbSinos = nbSinos;
        EXPECT_TRUE(e7fixture::WriteFrame(work.Path(), matrix, seed, &files));
    }

    // The net trues and the normalization are always given, and the extra options follow them.
    // Adding -p in extra thus produces the refused mix of two kinds of input. The program runs
    // inside the temporary folder, so the relative root becomes a folder there.
    testsupport::RunResult Convert(const std::string& root, std::vector<std::string> extra) const
    {
        std::vector<std::string> args = {"-o", root, "-t", files.netTrues, "-n", files.normalization};
        args.insert(args.end(), extra.begin(), extra.end());
        return testsupport::Run(kProgram, args, work.Path());
    }
    // Outputs lie in a folder named after the root and carry the root's name again: "run" and
    // ".zdf" give run/run.zdf under the temporary folder.
    std::string Output(const std::string& root, const std::string& extension) const
    {
        return work.File(root + "/" + root + extension);
    }
};
// A water cylinder off the axis, so that the attenuation factors differ
// from bin to bin, written as an Interfile mu-map; the header's path, empty
// when it cannot be written.
std::string WriteOffAxisCylinder(const std::string& directory)
{
    // The circle is centred on voxel (12, 16) of a 32 x 32 slice and has a radius of 10 voxels
    // with its edge left out: at y = 16, x = 21 is inside (81 < 100) and x = 22 is not (100). The
    // slice's middle is at 15.5, so the cylinder is shifted along x.
    mumapfixture::MuMap map(32, 32, 20, 12.0, 12.0, 12.0);
    for (int z = 0; z < 20; z++)
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++)
                if ((x - 12) * (x - 12) + (y - 16) * (y - 16) < 100) map.At(x, y, z) = 0.096f;
    return mumapfixture::WriteMuMap(directory, "mumap", map, mumapfixture::Form::Interfile);
}
} // namespace

// The output must depend on the seed and not on how the work is divided. The run with one thread
// comes first and gives the reference for those with 3 and 8.
TEST(HistogramRun, SameSeedGivesTheSameBytesForEveryThreadCount)
{
    Fixture fixture(336, 336, 2);
    const std::vector<std::string> corrections = {"-r", fixture.files.randoms, "-s", fixture.files.scatter, "-S", "5"};
    std::string referenceData, referenceHeader;
    for (const char* threads : {"1", "3", "8"})
    {
        std::vector<std::string> args = corrections;
        args.push_back("-T");
        args.push_back(threads);
        const std::string root = std::string("run") + threads;
        const auto result = fixture.Convert(root, args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const std::string data = ReadFile(fixture.Output(root, ".zdf"));
        // The header names its own data file; the rest must not change.
        std::string header = ReadFile(fixture.Output(root, ".zdh"));
        // The first header line holds the root, which differs from run to run. It is checked
        // first, then replaced with a common name so that the headers can be compared whole.
        const std::string ownName = "Data filename: " + root + ".zdf";
        ASSERT_EQ(header.rfind(ownName, 0), 0u);
        header.replace(0, ownName.size(), "Data filename: run.zdf");
        // The exact listing also proves that no temporary ".part" file is left after a successful
        // run.
        EXPECT_EQ(testsupport::ListDirectory(fixture.work.File(root)),
                  (std::vector<std::string>{root + ".log", root + ".zdf", root + ".zdh"}));
        // Only the first pass enters this branch. The check that its data is not empty also keeps
        // later passes from being taken for the first one, in which case nothing would be
        // compared.
        if (referenceData.empty())
        {
            referenceData = data;
            referenceHeader = header;
            ASSERT_FALSE(data.empty());
            continue;
        }
        // Comparing inside EXPECT_TRUE keeps the binary contents of both files out of the failure
        // message; the streamed text names the thread count instead.
        EXPECT_TRUE(data == referenceData) << "-T " << threads;
        EXPECT_EQ(header, referenceHeader);
    }
    // Another seed gives the same records in another order.
    std::vector<std::string> args = corrections;
    // Entry 5 is the value after -S, behind "-r", its file, "-s", its file and "-S". A change to
    // the order of corrections must be followed here.
    args[5] = "6";
    ASSERT_EQ(fixture.Convert("other", args).status, 0);
    const std::string other = ReadFile(fixture.Output("other", ".zdf"));
    EXPECT_EQ(other.size(), referenceData.size());
    EXPECT_FALSE(other == referenceData);
}

// The system may run fewer threads than asked: the blocks follow the threads
// that run, the shuffle included when one thread is left, and the records
// are the same bytes.
TEST(HistogramRun, FewerThreadsThanAskedGiveTheSameBytes)
{
    Fixture fixture(336, 24, 2);
    const std::string muMap = WriteOffAxisCylinder(fixture.work.Path());
    ASSERT_FALSE(muMap.empty());
    // The header names its own data file; the rest must not change.
    const auto headerBody = [&](const std::string& root) {
        std::vector<std::string> lines = testsupport::SplitLines(ReadFile(fixture.Output(root, ".zdh")));
        if (!lines.empty()) lines.erase(lines.begin());
        return lines;
    };
    // Both passes matter because the mu-map adds an attenuation factor to each record, which is
    // computed during the run. The reference is rebuilt in each pass, since the record size
    // changes with the extra field.
    for (bool withMuMap : {false, true})
    {
        std::vector<std::string> args = {"-r", fixture.files.randoms, "-s", fixture.files.scatter, "-S", "3"};
        if (withMuMap) args.insert(args.end(), {"-a", muMap});
        std::vector<std::string> single = args;
        single.insert(single.end(), {"-T", "1"});
        ASSERT_EQ(fixture.Convert("single", single).status, 0);
        const std::string records = ReadFile(fixture.Output("single", ".zdf"));
        ASSERT_FALSE(records.empty());
        for (const char* limit : {"1", "2"})
        {
            // OpenMP reads OMP_THREAD_LIMIT when a program starts, so the variable has to be set
            // before Convert launches the converter. With 4 threads asked for, the limits leave 1
            // or 2.
            testsupport::ScopedEnvironment threadLimit("OMP_THREAD_LIMIT", limit);
            std::vector<std::string> asked = args;
            asked.insert(asked.end(), {"-T", "4"});
            const auto result = fixture.Convert("limited", asked);
            ASSERT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            EXPECT_TRUE(ReadFile(fixture.Output("limited", ".zdf")) == records)
                << "at most " << limit << " threads, mu-map: " << withMuMap;
            EXPECT_EQ(headerBody("limited"), headerBody("single"));
        }
    }
}

// Checks the whole chain for a run with all corrections: the expected bins are worked out from the
// inputs, then each record is traced to its bin and compared field by field. As the records are
// shuffled, the position in the file tells nothing about the bin.
TEST(HistogramRun, EveryRecordMatchesItsBin)
{
    Fixture fixture(336, 336, 3, 11);
    const e7fixture::Matrix& matrix = fixture.matrix;
    const int64_t nbBins = matrix.NbBins();
    const int binsPerSino = matrix.nbElements * matrix.nbViews;

    // An ACF sinogram whose every value tells its bin.
    std::vector<float> acf(static_cast<size_t>(nbBins));
    // The factors are distinct and exact in a float. The largest, for bin 338687 of 336 x 336 x 3,
    // is about 331.7 with steps of 1/1024, which needs 9 + 10 = 19 of the 24 bits available. A
    // factor taken from a neighbouring bin would therefore show.
    for (int64_t b = 0; b < nbBins; b++) acf[b] = 1.0f + static_cast<float>(b) / 1024.0f;
    ASSERT_TRUE(e7fixture::WriteFloatData(fixture.work.File("sino_at.s"), acf));

    const auto result = fixture.Convert("run", {"-r", fixture.files.randoms, "-s", fixture.files.scatter, "-A",
                                                fixture.work.File("sino_at.s"), "-T", "4", "-S", "9", "-c", "2"});
    ASSERT_EQ(result.status, 0) << result.err;

    const std::vector<int16_t> counts = ReadValues<int16_t>(fixture.work.File("sino_tr.s"));
    const std::vector<float> randoms = ReadValues<float>(fixture.work.File("sino_ra.s"));
    const std::vector<float> scatter = ReadValues<float>(fixture.work.File("sino_sc.s"));
    const std::vector<float> normalization = ReadValues<float>(fixture.work.File("norm.n"));
    // These sizes must hold before the loops below, which index the arrays by bin without further
    // checks.
    ASSERT_EQ(static_cast<int64_t>(counts.size()), nbBins);
    ASSERT_EQ(static_cast<int64_t>(normalization.size()), nbBins);

    // Which bins must give a record, keyed by their first crystal pair.
    const Table& table = SharedTable();
    std::map<std::pair<uint32_t, uint32_t>, int64_t> binOfPair;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    int64_t expectedRecords = 0;
    int64_t zeroNormalization = 0;
    for (int s = 0; s < matrix.nbSinos; s++)
        for (int v = 0; v < matrix.nbViews; v++)
            for (int e = 0; e < matrix.nbElements; e++)
            {
                // Elements vary fastest, then views, then sinograms. With 336 elements and 336
                // views, s = 1, v = 2, e = 3 gives 112896 + 672 + 3 = 113571.
                const int64_t b = static_cast<int64_t>(s) * binsPerSino + v * matrix.nbElements + e;
                // This test comes first for two reasons: it fills pairs for the key below, and it
                // keeps bins without crystal pairs out of the count of bins dropped for their
                // normalization.
                if (table.LORs(s, v, e, &pairs) == 0) continue;
                // The negated comparison also rejects a NaN, for which every ordered comparison is
                // false.
                if (!(normalization[b] > 0.0f))
                {
                    zeroNormalization++;
                    continue;
                }
                // The first crystal pair can serve as a key only if no two bins share it. A second
                // bin with the same pair makes emplace report false and stops the test.
                ASSERT_TRUE(binOfPair.emplace(pairs[0], b).second);
                expectedRecords++;
            }
    // Without such bins the rule that drops them would go untested while the test still passed.
    EXPECT_GT(zeroNormalization, 0) << "the fixture should hold bins without normalization";

    const std::map<std::string, std::string> header = HeaderValues(fixture.Output("run", ".zdh"));
    EXPECT_EQ(header.at("Number of events"), std::to_string(expectedRecords));
    // The layout follows from the options above: all four corrections are present, so a record
    // takes 74 bytes.
    const Layout layout{true, true, true, true, 6};
    const std::vector<Record> records = Decode(fixture.Output("run", ".zdf"), layout);
    ASSERT_EQ(static_cast<int64_t>(records.size()), expectedRecords);

    // Kept as a float so that the divisions below round as single-precision ones. The results are
    // compared bit for bit, and a double here could change the last bit.
    const float duration = 300.0f;
    // Holds the bins already met. With no bin seen twice, each record found in the map and as many
    // records as expected bins, no expected bin can be missing.
    std::set<int64_t> seen;
    for (size_t r = 0; r < records.size(); r++)
    {
        const Record& record = records[r];
        ASSERT_FALSE(record.lors.empty());
        const auto found = binOfPair.find(record.lors[0]);
        ASSERT_NE(found, binOfPair.end()) << "record " << r;
        const int64_t b = found->second;
        ASSERT_TRUE(seen.insert(b).second) << "bin " << b << " written twice";
        // Undoes the bin index: 113571 / 112896 gives sinogram 1, the remainder 675 / 336 gives
        // view 2, and 113571 % 336 gives element 3.
        const int s = static_cast<int>(b / binsPerSino);
        const int v = static_cast<int>((b % binsPerSino) / matrix.nbElements);
        const int e = static_cast<int>(b % matrix.nbElements);
        table.LORs(s, v, e, &pairs);
        // Compares the full list in order, while the lookup used just the first pair.
        EXPECT_EQ(record.lors, pairs);
        for (const auto& pad : record.padding) EXPECT_EQ(pad, std::make_pair(0u, 0u));
        EXPECT_EQ(testsupport::FloatBits(record.acf), testsupport::FloatBits(acf[b]));
        EXPECT_EQ(testsupport::FloatBits(record.randomRate), testsupport::FloatBits(randoms[b] / duration));
        EXPECT_EQ(testsupport::FloatBits(record.normalization), testsupport::FloatBits(normalization[b]));
        EXPECT_EQ(record.counts, static_cast<float>(counts[b]));
        // Scatter is stored by plane, so the sinogram number is replaced by the sum of its ring
        // numbers; view and element keep their places.
        const int64_t scatterIndex = static_cast<int64_t>(table.ScatterPlane(s)) * binsPerSino + v * matrix.nbElements + e;
        // The two divisions are done in this order on purpose: dividing by the product of duration
        // and normalization could round differently and fail the comparison of bits.
        EXPECT_EQ(testsupport::FloatBits(record.scatterRate), testsupport::FloatBits(scatter[scatterIndex] / duration / normalization[b]));
        // The frame of the fixture starts at 0 s and lasts 300 s.
        EXPECT_EQ(record.time, r == 0 ? 0u : 299999u) << "record " << r;
    }
}

// Pins the full header text, including the order of its lines, for a run without optional
// corrections. Other tests pick header lines by their index, so a line added or moved affects them
// too.
TEST(HistogramRun, HeaderAndRecordsWithNormalizationOnly)
{
    Fixture fixture(336, 12, 2);
    const auto result = fixture.Convert("run", {"-S", "1"});
    ASSERT_EQ(result.status, 0) << result.err;
    // At the default verbosity a successful run prints two empty lines and nothing else.
    EXPECT_EQ(testsupport::WithoutCarriageReturns(result.out), "\n\n");
    const std::vector<std::string> lines = testsupport::SplitLines(ReadFile(fixture.Output("run", ".zdh")));
    const std::vector<Record> records = Decode(fixture.Output("run", ".zdf"), Layout{false, false, true, false, 6});
    // Each record takes 62 bytes: 4 for the time, 4 for the normalization, 4 for the counts, 2 for
    // the number of pairs and 48 for the 6 slots.
    ASSERT_EQ(ReadFile(fixture.Output("run", ".zdf")).size(), records.size() * 62);
    // The number of events is taken from the decoded data, so header and data file have to agree
    // with each other.
    const std::vector<std::string> expected = {
        "Data filename: run.zdf",
        "Number of events: " + std::to_string(records.size()),
        "Data mode: histogram",
        "Data type: pet",
        "Start time (s): 0",
        "Duration (s): 300",
        "Scanner name: PET_SIEMENS_BIOGRAPH6_TRUEPOINT_TRUEV",
        "Maximum number of lines per event: 6",
        "Axial compression: 11",
        "Azymutal compression: 1",
        "Max ring diff: 38",
        "# This calibration factor takes the radial bin size and LOR-DOI factor into account",
        "Calibration factor: 2.03642",
        "Isotope: F-18",
        "Attenuation correction flag: 0",
        "Normalization correction flag: 1",
        "Scatter correction flag: 0",
        "Random correction flag: 0",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_GT(records.size(), 0u);
}

// Each case has a root of its own, so what one failure leaves behind cannot affect the next. The
// cases cover failures of the inputs, of the temporary data file, of its final name and of the
// header.
TEST(HistogramRun, FailuresEndWithTheirMessageAndLeaveNoPartialOutput)
{
    Fixture fixture(336, 4, 1);
    // One failing run. The name is also its output root, and lastErrors holds the final lines of
    // standard error in order; lines printed before them are not compared.
    struct Case
    {
        std::string name;
        std::vector<std::string> args;
        std::string prepare; // an entry of the output directory made a directory beforehand
        // (outputs are written under their name + ".part", then renamed)
        std::vector<std::string> lastErrors;
    };
    const Case cases[] = {
        {"both", {"-p", fixture.files.netTrues}, "",
         {"***** oSinoModeCreation::InitInputFiles() -> Please provide only one sort of input file !",
          "***** Error while initializing input sinograms !"}},
        {"randoms", {"-r", fixture.work.File("missing.s.hdr")}, "",
         {"***** oSinoModeCreation::InitInputFiles() -> An error occured while initalizing randoms !",
          "***** Error while initializing input sinograms !"}},
        {"data", {}, "data/data.zdf.part",
         {"***** oSinoModeCreation::ProcessListMode() -> Failed to create output file 'data/data.zdf' !",
          "***** Error while processing the list-mode file !"}},
        // A directory in the place of the complete records.
        {"placed", {}, "placed/placed.zdf",
         {"***** oSinoModeCreation::ProcessListMode() -> Failed to put output file 'placed/placed.zdf' in place !",
          "***** Error while processing the list-mode file !"}},
        {"header", {"-T", "2"}, "header/header.zdh.part",
         {"***** oSinoModeCreation::ProcessListMode() -> Failed to create output header file 'header/header.zdh' !",
          "***** Error while processing the list-mode file !"}},
    };
    for (const Case& failing : cases)
    {
        // A directory that already has the name of an output makes creating or renaming a file
        // there fail, whatever the rights of the user who runs the tests.
        if (!failing.prepare.empty()) std::filesystem::create_directories(fixture.work.File(failing.prepare));
        const auto result = fixture.Convert(failing.name, failing.args);
        EXPECT_EQ(result.status, 1) << failing.name;
        std::vector<std::string> errors = testsupport::SplitLines(result.err);
        // The size has to be checked fatally, because the next statement steps back from the end
        // by that many lines and would otherwise pass the beginning.
        ASSERT_GE(errors.size(), failing.lastErrors.size()) << failing.name;
        errors.erase(errors.begin(), errors.end() - static_cast<long>(failing.lastErrors.size()));
        EXPECT_EQ(errors, failing.lastErrors) << failing.name;
        // Errors also reach the log.
        const std::vector<std::string> log = testsupport::SplitLines(ReadFile(fixture.Output(failing.name, ".log")));
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log.back(), failing.lastErrors.back());
        // Three names are allowed: the log, the directory planted by the case, and the data file,
        // which is already in place when the header fails. A left-over temporary of the run's own
        // making matches none of them.
        for (const std::string& entry : testsupport::ListDirectory(fixture.work.File(failing.name)))
            EXPECT_TRUE(entry == failing.name + ".log" || fixture.work.File(failing.name + "/" + entry) == fixture.work.File(failing.prepare) ||
                        entry == failing.name + ".zdf")
                << failing.name << ": " << entry;
    }
    // The header is written after the records, so a run whose data file could not be created must
    // not have one.
    EXPECT_FALSE(testsupport::Exists(fixture.Output("data", ".zdh")));
}

// Recomputes the attenuation factor of each record from the record's own crystal pairs and
// requires the same bits. The end points are averaged over the pairs first, and a single line is
// projected between the two means; averaging the factors of separate lines would give other
// values.
TEST(HistogramRun, MuMapAttenuationOfEveryRecordComesFromTheMeanEndPoints)
{
    Fixture fixture(336, 6, 2, 5);
    const std::string header = WriteOffAxisCylinder(fixture.work.Path());
    ASSERT_FALSE(header.empty());
    const auto result = fixture.Convert("run", {"-a", header, "-T", "3"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<Record> records = Decode(fixture.Output("run", ".zdf"), Layout{true, false, true, false, 6});
    ASSERT_FALSE(records.empty());

    // The same mu-map and crystal map in this process.
    oSinoModeCreation reference("biograph", 1, true, 1, 0);
    // The setup steps are called directly here, with no command line to choose the mode, so it is
    // set before InitAttenuation gets the header.
    reference.m_AttenuationMode = 0;
    ASSERT_EQ(reference.InitAttenuation(header), 0);
    ASSERT_EQ(reference.InitCrystalMap(""), 0);
    const oScanner& scanner = *reference.mp_Scanner;
    size_t attenuated = 0;
    for (const Record& record : records)
    {
        // Holds x, y, z of the first end and then x, y, z of the second, so axis a of an end is at
        // 3 * end + a.
        double mean[6] = {0, 0, 0, 0, 0, 0};
        for (const auto& lor : record.lors)
        {
            const uint32_t ids[2] = {lor.first, lor.second};
            for (int end = 0; end < 2; end++)
            {
                // The midpoint of a crystal's two corners is added up over the pairs: corners at
                // 10 and 14 give 12. The corners are summed before the conversion to double, and
                // this order counts because the final factors are compared bit for bit.
                mean[3 * end + 0] += static_cast<double>(scanner.mp_Corner1X[ids[end]] + scanner.mp_Corner2X[ids[end]]) * 0.5;
                mean[3 * end + 1] += static_cast<double>(scanner.mp_Corner1Y[ids[end]] + scanner.mp_Corner2Y[ids[end]]) * 0.5;
                mean[3 * end + 2] += static_cast<double>(scanner.mp_Corner1Z[ids[end]] + scanner.mp_Corner2Z[ids[end]]) * 0.5;
            }
        }
        // Turns the sums into means: two pairs with ends at 12 and 16 give 14. The record needs at
        // least one pair for this.
        for (double& coordinate : mean) coordinate /= static_cast<double>(record.lors.size());
        const float expected =
            static_cast<float>(reference.SiddonAttenuationProjection(mean[0], mean[1], mean[2], mean[3], mean[4], mean[5]));
        ASSERT_EQ(testsupport::FloatBits(record.acf), testsupport::FloatBits(expected));
        // A line that misses the cylinder has a factor of exactly 1, and one that crosses it has
        // more. A factor below 1 would mean amplification.
        EXPECT_GE(record.acf, 1.0f);
        if (record.acf > 1.0f) attenuated++;
    }
    // The two limits show that the run had lines of both kinds. If all factors were 1, or all
    // above it, a mistake in the geometry could go unnoticed.
    EXPECT_GT(attenuated, records.size() / 10) << "the cylinder should attenuate many lines";
    EXPECT_LT(attenuated, records.size());
    // Index 14 is the fifteenth header line, counted with the remark that stands before the
    // calibration factor.
    EXPECT_EQ(testsupport::SplitLines(ReadFile(fixture.Output("run", ".zdh"))).at(14), "Attenuation correction flag: 1");
}

TEST(HistogramRun, CommandLineValuesReachTheRun)
{
    Fixture fixture(336, 2, 1);
    std::vector<float> acf(static_cast<size_t>(fixture.matrix.NbBins()), 2.0f);
    ASSERT_TRUE(e7fixture::WriteFloatData(fixture.work.File("sino_at.s"), acf));
    // This file is never created, so the outcome tells which option took effect: a run that uses
    // it has to fail, and one that ignores it succeeds.
    const std::string missing = fixture.work.File("missing.v.hdr");

    // Of -a and -A, the last one decides both the file and its kind.
    const auto acfLast = fixture.Convert("acf", {"-a", missing, "-A", fixture.work.File("sino_at.s")});
    EXPECT_EQ(acfLast.status, 0) << acfLast.err;
    const auto muMapLast = fixture.Convert("mumap", {"-A", fixture.work.File("sino_at.s"), "-a", missing});
    EXPECT_EQ(muMapLast.status, 1);
    EXPECT_NE(muMapLast.err.find("' is missing or corrupted !"), std::string::npos) << muMapLast.err;

    // A verbosity above 3 is taken as 3: the manager's own trace ends the run.
    const auto verbose = fixture.Convert("verbose", {"-v", "7"});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    const std::string out = testsupport::WithoutCarriageReturns(verbose.out);
    const std::string ending = "oOutputManager::Destructor() -> Destroy\n\n";
    ASSERT_GE(out.size(), ending.size());
    EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
    // Shows that the trace checked above belongs to level 3, since it is absent at level 2.
    const auto quiet = fixture.Convert("quiet", {"-v", "2"});
    EXPECT_EQ(quiet.out.find("oOutputManager::Destructor()"), std::string::npos);

    // A calibration text that is no number gives a factor of 0.
    ASSERT_EQ(fixture.Convert("calibration", {"-c", "abc"}).status, 0);
    EXPECT_EQ(testsupport::SplitLines(ReadFile(fixture.Output("calibration", ".zdh"))).at(12), "Calibration factor: 0");
}

// Covers prompts as input, where the counts and the frame times come from a sinogram written here
// while randoms, scatter and normalization come from the fixture. No attenuation is given, so the
// layout has no such field.
TEST(HistogramRun, PromptsRunCarriesEveryCorrectionOfItsBins)
{
    Fixture fixture(336, 12, 2, 13);
    const e7fixture::Matrix& matrix = fixture.matrix;
    const int64_t nbBins = matrix.NbBins();
    const int binsPerSino = matrix.nbElements * matrix.nbViews;
    const std::vector<float> randoms = ReadValues<float>(fixture.work.File("sino_ra.s"));
    const std::vector<float> scatter = ReadValues<float>(fixture.work.File("sino_sc.s"));
    const std::vector<float> normalization = ReadValues<float>(fixture.work.File("norm.n"));
    ASSERT_EQ(static_cast<int64_t>(normalization.size()), nbBins);
    const Table& table = SharedTable();
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    // Tells whether a bin should give a record, leaving aside the count that marks a bin to leave
    // out. When it returns true, pairs holds the crystal pairs of that bin, which the map of
    // expected bins relies on. When the normalization is not positive the table is not asked, and
    // pairs keeps its older contents.
    auto BinHasRecord = [&](int64_t b) {
        const int s = static_cast<int>(b / binsPerSino);
        const int v = static_cast<int>((b % binsPerSino) / matrix.nbElements);
        const int e = static_cast<int>(b % matrix.nbElements);
        return normalization[b] > 0.0f && table.LORs(s, v, e, &pairs) > 0;
    };

    // Prompts of their own, counts 0 to 22, in a frame that differs from the
    // net trues' one: 250 s from 40 s on. Of the first two bins that give a
    // record, one takes the count that marks a bin to leave out, the other
    // the largest count.
    std::vector<int16_t> prompts(static_cast<size_t>(nbBins));
    // The counts repeat with a period of 23: bin 45 gets 22 and bin 46 gets 0. The period does not
    // divide the 336 elements of a row, so neighbouring views get different patterns.
    for (int64_t b = 0; b < nbBins; b++) prompts[b] = static_cast<int16_t>(b % 23);
    int64_t leftOut = -1, largest = -1;
    // The first bin that qualifies becomes leftOut and the second becomes largest, which ends the
    // loop. Bins that would give no record anyway are passed over, as the special counts would
    // prove nothing there.
    for (int64_t b = 0; b < nbBins && largest < 0; b++)
    {
        if (!BinHasRecord(b)) continue;
        if (leftOut < 0) leftOut = b;
        else largest = b;
    }
    // As largest is set after leftOut, this one check proves that both are valid indices for the
    // writes below.
    ASSERT_GE(largest, 0);
    prompts[leftOut] = -32000;
    // The largest value of an int16_t, which a float holds exactly, must come through as an
    // ordinary count.
    prompts[largest] = 32767;
    e7fixture::Frame frame;
    frame.isotope = "C-11";
    frame.startTime = "40";
    frame.duration = "250";
    frame.totalPrompts = 400000;
    frame.totalRandoms = 20000;
    ASSERT_TRUE(e7fixture::CountsHeader("sino_pt.s", matrix, frame).Write(fixture.work.File("sino_pt.s.hdr")));
    ASSERT_TRUE(e7fixture::WriteInt16Data(fixture.work.File("sino_pt.s"), prompts));

    // The program is started directly because Convert always adds the net trues, which cannot be
    // combined with prompts.
    const auto result =
        testsupport::Run(kProgram,
                         {"-o", "prompts", "-p", fixture.work.File("sino_pt.s.hdr"), "-r", fixture.files.randoms, "-s",
                          fixture.files.scatter, "-n", fixture.files.normalization, "-T", "3", "-S", "8"},
                         fixture.work.Path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    std::map<std::pair<uint32_t, uint32_t>, int64_t> binOfPair;
    for (int64_t b = 0; b < nbBins; b++)
    {
        // The bin left out is skipped before the call; for the others a true result has just
        // filled pairs, whose first entry is the key below.
        if (b == leftOut || !BinHasRecord(b)) continue;
        ASSERT_TRUE(binOfPair.emplace(pairs[0], b).second);
    }
    const std::map<std::string, std::string> header = HeaderValues(fixture.Output("prompts", ".zdh"));
    EXPECT_EQ(header.at("Number of events"), std::to_string(binOfPair.size()));
    EXPECT_EQ(header.at("Start time (s)"), "40");
    EXPECT_EQ(header.at("Duration (s)"), "250");
    EXPECT_EQ(header.at("Isotope"), "C-11");
    EXPECT_EQ(header.at("Attenuation correction flag"), "0");
    EXPECT_EQ(header.at("Normalization correction flag"), "1");
    EXPECT_EQ(header.at("Scatter correction flag"), "1");
    EXPECT_EQ(header.at("Random correction flag"), "1");

    const std::vector<Record> records = Decode(fixture.Output("prompts", ".zdf"), Layout{false, true, true, true, 6});
    ASSERT_EQ(records.size(), binOfPair.size());
    // Randoms and scatter are divided by the 250 s of the prompts' frame and not by the 300 s of
    // the frame that their own files were written for.
    const float duration = 250.0f;
    std::set<int64_t> seen;
    size_t emptyBins = 0;
    for (size_t r = 0; r < records.size(); r++)
    {
        const Record& record = records[r];
        ASSERT_FALSE(record.lors.empty()) << "record " << r;
        const auto found = binOfPair.find(record.lors[0]);
        ASSERT_NE(found, binOfPair.end()) << "record " << r;
        const int64_t b = found->second;
        ASSERT_TRUE(seen.insert(b).second) << "bin " << b << " written twice";
        const int s = static_cast<int>(b / binsPerSino);
        const int v = static_cast<int>((b % binsPerSino) / matrix.nbElements);
        const int e = static_cast<int>(b % matrix.nbElements);
        table.LORs(s, v, e, &pairs);
        EXPECT_EQ(record.lors, pairs) << "bin " << b;
        for (const auto& pad : record.padding) EXPECT_EQ(pad, std::make_pair(0u, 0u));
        // 40 s in ms for the first record, the frame end (290 s) less 1 ms after.
        EXPECT_EQ(record.time, r == 0 ? 40000u : 289999u) << "record " << r;
        EXPECT_EQ(record.counts, static_cast<float>(prompts[b])) << "bin " << b;
        // Counted so that the test can show that a bin with zero prompts still appears in the
        // output, unlike one with the marking count.
        if (prompts[b] == 0) emptyBins++;
        EXPECT_EQ(testsupport::FloatBits(record.randomRate), testsupport::FloatBits(randoms[b] / duration)) << "bin " << b;
        EXPECT_EQ(testsupport::FloatBits(record.normalization), testsupport::FloatBits(normalization[b])) << "bin " << b;
        const int64_t scatterIndex = static_cast<int64_t>(table.ScatterPlane(s)) * binsPerSino + v * matrix.nbElements + e;
        EXPECT_EQ(testsupport::FloatBits(record.scatterRate),
                  testsupport::FloatBits(scatter[scatterIndex] / duration / normalization[b]))
            << "bin " << b;
    }
    EXPECT_GT(emptyBins, 0u) << "bins without prompts still give a record";
    EXPECT_EQ(seen.count(largest), 1u);
    EXPECT_EQ(seen.count(leftOut), 0u);
}

namespace
{
// What a conversion in this process leaves to check. The status starts at -1, which differs from
// both the 0 of a success and the 1 of a failure, so a step that never ran is not mistaken for
// either.
struct WriterRun
{
    int status = -1;
    std::vector<std::string> errors; // standard error, line by line
    std::vector<std::string> log;
};

// Runs the converter's steps in this process, as the program runs them
// without corrections, with the temporary of one of its outputs on a device:
// /dev/full refuses every byte, as a full disk does, and /dev/null takes
// every byte and keeps none. (The program's last line on a failure, which
// only its entry point writes, is checked where the program runs.)
WriterRun ConvertOnto(const Fixture& fixture, const std::string& root, const std::string& extension,
                      const std::string& device, int seed, int nbThreads)
{
    WriterRun run;
    // The root is a relative path, so the working folder must be the fixture's before the manager
    // creates anything. The device is also put in place before the run, which has to find it when
    // it opens its temporary.
    testsupport::WorkingDirectory working(fixture.work.Path());
    testsupport::DeviceTemporaries devices;
    devices.Put(root + "/" + root + extension, device);
    {
        // The manager comes first because the conversion reports through it, and it is therefore
        // destroyed last. Both are gone at the end of this block, before the log is read below.
        oOutputManager manager(root, 0);
        oSinoModeCreation conversion("biograph", 1, true, seed, 0);
        EXPECT_EQ(conversion.InitInputFiles("", fixture.files.netTrues, "", "", "", "", fixture.files.normalization, "",
                                            -1, 0.0f, false, 1.0f),
                  0);
        EXPECT_EQ(conversion.InitConversionTable(), 0);
        EXPECT_EQ(conversion.InitCrystalMap(""), 0);
        // Capturing starts after the setup, so run.errors holds just what ProcessListMode reports.
        // The capture has to be ended below before another one can start.
        testing::internal::CaptureStderr();
        run.status = conversion.ProcessListMode(true, nbThreads, true);
        run.errors = testsupport::SplitLines(testing::internal::GetCapturedStderr());
    }
    run.log = testsupport::SplitLines(ReadFile(fixture.Output(root, ".log")));
    return run;
}

// A failed data file must fail the run with its messages, on standard error
// and at the end of the log, and leave nothing that could pass for data: the
// output directory holds the log alone (a removed link counts as removed).
// Gives the error lines.
std::vector<std::string> ExpectNoDataLeft(const Fixture& fixture, const std::string& root, const WriterRun& run)
{
    EXPECT_EQ(run.status, 1) << root;
    EXPECT_FALSE(run.errors.empty()) << root;
    EXPECT_GE(run.log.size(), run.errors.size()) << root;
    // The expectation above does not stop the function, so the size is tested again before
    // stepping back from the end of the log.
    if (run.log.size() >= run.errors.size())
    {
        EXPECT_EQ(std::vector<std::string>(run.log.end() - static_cast<long>(run.errors.size()), run.log.end()),
                  run.errors)
            << root;
    }
    // Comparing the whole listing rules out a data file, a header and any temporary in one step.
    EXPECT_EQ(testsupport::ListDirectory(fixture.work.File(root)), std::vector<std::string>{root + ".log"}) << root;
    return run.errors;
}

// The start shared by the messages of ProcessListMode; tests append the rest to build the full
// expected line.
const std::string kWriterOrigin = "***** oSinoModeCreation::ProcessListMode() -> ";
} // namespace

// Records of a small frame fit in one block: the full disk shows when each
// thread writes its last block, and each thread names its own share.
TEST(HistogramRun, AFullDiskAtTheLastBlockIsReportedByEveryThread)
{
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    Fixture fixture(336, 4, 1);
    // A complete run with the same seed gives the size that the threads' shares must add up to. It
    // may use another number of threads, since that does not change the output.
    ASSERT_EQ(fixture.Convert("complete", {"-S", "2"}).status, 0);
    const int64_t allBytes = static_cast<int64_t>(ReadFile(fixture.Output("complete", ".zdf")).size());
    ASSERT_GT(allBytes, 0);
    const int64_t recordBytes = static_cast<int64_t>(Layout{false, false, true, false, 6}.RecordBytes());
    for (int nbThreads : {1, 3})
    {
        const std::string root = "full" + std::to_string(nbThreads);
        const WriterRun run = ConvertOnto(fixture, root, ".zdf", "/dev/full", 2, nbThreads);
        const std::vector<std::string> errors = ExpectNoDataLeft(fixture, root, run);
        // One line for each thread and one closing line for the run. The check is fatal because
        // the loop below reads the lines by index.
        ASSERT_EQ(errors.size(), static_cast<size_t>(nbThreads) + 1) << testing::PrintToString(errors);
        EXPECT_EQ(errors.back(), "***** One or multiple threads have failed in writing list-mode file !");
        // The threads report in any order; their shares make up the file.
        const std::string start = kWriterOrigin + "Failed to write all data (";
        const std::string end = " bytes in output file '" + root + "/" + root + ".zdf' (0 written) !";
        int64_t reported = 0;
        for (int t = 0; t < nbThreads; t++)
        {
            const std::string& line = errors[t];
            // With the fixed start and end known, the number is what lies between them. The strict
            // comparison ensures at least one character there and keeps the substr positions
            // valid.
            ASSERT_GT(line.size(), start.size() + end.size()) << line;
            ASSERT_EQ(line.substr(0, start.size()), start) << line;
            ASSERT_EQ(line.substr(line.size() - end.size()), end) << line;
            const int64_t share = std::stoll(line.substr(start.size(), line.size() - start.size() - end.size()));
            EXPECT_GT(share, 0) << line;
            // A thread's share consists of whole 62-byte records: 20 records, for instance, are
            // 1240 bytes.
            EXPECT_EQ(share % recordBytes, 0) << line;
            reported += share;
        }
        EXPECT_EQ(reported, allBytes) << nbThreads << " threads";
    }
}

// Records of a large frame fill several blocks: the first block already
// fails, and the record being put when it was due names its bin.
TEST(HistogramRun, AFullDiskInMidFileNamesTheRecordThatNoLongerFitted)
{
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    Fixture fixture(336, 336, 2, 7);
    ASSERT_EQ(fixture.Convert("complete", {"-S", "4"}).status, 0);
    const Layout layout{false, false, true, false, 6};
    const std::vector<Record> records = Decode(fixture.Output("complete", ".zdf"), layout);
    // Records reach the file one record buffer at a time: the record that
    // would overflow the first buffer is the one being put when that block
    // is refused.
    const size_t failing = oRecordBuffer::kDefaultCapacity / layout.RecordBytes();
    ASSERT_GT(records.size(), failing + 1) << "the frame should need more than one block";
    std::string bin;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    // Finds the bin by comparing complete pair lists. The bin text doubles as the stop condition,
    // so all three loops end at the first match.
    for (int s = 0; s < fixture.matrix.nbSinos && bin.empty(); s++)
        for (int v = 0; v < fixture.matrix.nbViews && bin.empty(); v++)
            for (int e = 0; e < fixture.matrix.nbElements && bin.empty(); e++)
                if (SharedTable().LORs(s, v, e, &pairs) > 0 && pairs == records[failing].lors)
                    bin = "[" + std::to_string(s) + ";" + std::to_string(v) + ";" + std::to_string(e) + "]";
    ASSERT_FALSE(bin.empty());

    // The seed must equal that of the complete run, so that the same record stands at this
    // position. A single thread puts the records in file order, which makes the failing one
    // predictable.
    const WriterRun run = ConvertOnto(fixture, "full", ".zdf", "/dev/full", 4, 1);
    const std::vector<std::string> errors = ExpectNoDataLeft(fixture, "full", run);
    // The first and the last line are checked; others may stand between them.
    ASSERT_GE(errors.size(), 2u) << testing::PrintToString(errors);
    // A padded record is 7 fields and 6 pairs of crystals.
    EXPECT_EQ(errors.front(),
              kWriterOrigin + "Failed to write all data (19 in output quenvar file (0 written) for sinogram bin " + bin + " !");
    EXPECT_EQ(errors.back(), "***** One or multiple threads have failed in writing list-mode file !");
}

// A data file that takes the records without keeping them, as a device or a
// file system that drops writes silently, is caught by its size.
TEST(HistogramRun, RecordsThatNeverReachTheFileAreCaught)
{
    if (!std::filesystem::exists("/dev/null")) GTEST_SKIP() << "no /dev/null on this system";
    Fixture fixture(336, 4, 1);
    ASSERT_EQ(fixture.Convert("complete", {"-S", "2", "-T", "2"}).status, 0);
    // Both numbers come from a normal run with the same seed, and they are the ones that the
    // message must quote although nothing was kept.
    const std::string allBytes = std::to_string(ReadFile(fixture.Output("complete", ".zdf")).size());
    const std::string nbEvents = HeaderValues(fixture.Output("complete", ".zdh")).at("Number of events");

    const WriterRun run = ConvertOnto(fixture, "null", ".zdf", "/dev/null", 2, 2);
    const std::vector<std::string> errors = ExpectNoDataLeft(fixture, "null", run);
    // The whole list is compared, so the size check has to be the single complaint: the writes
    // themselves all appeared to succeed.
    EXPECT_EQ(errors, (std::vector<std::string>{kWriterOrigin + "Output file 'null/null.zdf' does not hold the " + nbEvents +
                                                " records written (" + allBytes + " bytes expected) !"}));
}

// The header reaches the disk only when it is closed; a header cut short
// must not stay behind.
TEST(HistogramRun, AFullDiskUnderTheHeaderFailsTheRun)
{
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    Fixture fixture(336, 4, 1);
    const WriterRun run = ConvertOnto(fixture, "header", ".zdh", "/dev/full", -1, 2);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors,
              std::vector<std::string>{kWriterOrigin + "Failed to write output header file 'header/header.zdh' !"});
    // symlink_status looks at the link itself. A check that follows links would look at the device
    // behind it and miss what a left-over link is.
    EXPECT_EQ(std::filesystem::symlink_status(fixture.Output("header", ".zdh.part")).type(),
              std::filesystem::file_type::not_found);
    EXPECT_FALSE(std::filesystem::exists(fixture.Output("header", ".zdh")));
    // The records themselves are complete and stay.
    EXPECT_TRUE(std::filesystem::exists(fixture.Output("header", ".zdf")));
}

// Reruns into the same folder: the outputs of one run belong together, and
// an output's name that is a link does not make the run write elsewhere.
TEST(HistogramRun, RerunsLeaveOutputsThatBelongTogether)
{
    Fixture fixture(336, 4, 1);
    ASSERT_EQ(fixture.Convert("rerun", {"-S", "1"}).status, 0);
    const std::string firstRecords = ReadFile(fixture.Output("rerun", ".zdf"));
    {
        // The second run's header cannot be created: its records stand alone,
        // and the first run's header, which describes other records, is gone.
        std::filesystem::create_directory(fixture.Output("rerun", ".zdh.part"));
        const auto result = fixture.Convert("rerun", {"-S", "2"});
        EXPECT_EQ(result.status, 1);
        EXPECT_FALSE(std::filesystem::exists(fixture.Output("rerun", ".zdh")));
        const std::string secondRecords = ReadFile(fixture.Output("rerun", ".zdf"));
        // The seed changes the order of the records and not their number, so the size stays the
        // same while the bytes differ. This proves that the file comes from the second run.
        EXPECT_EQ(secondRecords.size(), firstRecords.size());
        EXPECT_NE(secondRecords, firstRecords);
        std::filesystem::remove(fixture.Output("rerun", ".zdh.part"));
    }
    {
        // A run that fails while writing leaves the earlier pair as it was,
        // and no temporary file.
        ASSERT_EQ(fixture.Convert("rerun", {"-S", "3"}).status, 0);
        const std::string records = ReadFile(fixture.Output("rerun", ".zdf"));
        const std::string header = ReadFile(fixture.Output("rerun", ".zdh"));
        std::filesystem::create_directory(fixture.Output("rerun", ".zdf.part"));
        EXPECT_EQ(fixture.Convert("rerun", {"-S", "4"}).status, 1);
        // The planted directory has to go before the listing below, which then shows only
        // temporaries that the run itself left.
        std::filesystem::remove(fixture.Output("rerun", ".zdf.part"));
        EXPECT_EQ(ReadFile(fixture.Output("rerun", ".zdf")), records);
        EXPECT_EQ(ReadFile(fixture.Output("rerun", ".zdh")), header);
        for (const std::string& entry : testsupport::ListDirectory(fixture.work.File("rerun")))
            EXPECT_EQ(entry.find(".part"), std::string::npos) << entry;
    }
    std::error_code error;
    const std::string outside = fixture.work.File("outside.bin");
    testsupport::WriteFile(outside, "not an output");
    // A link cannot be created under a name that is in use, so the earlier data file is removed
    // first.
    std::filesystem::remove(fixture.Output("rerun", ".zdf"));
    std::filesystem::create_symlink(outside, fixture.Output("rerun", ".zdf"), error);
    if (error) GTEST_SKIP() << "no symbolic links here";
    ASSERT_EQ(fixture.Convert("rerun", {"-S", "5"}).status, 0);
    EXPECT_EQ(ReadFile(outside), "not an output");
    // The link was replaced by a regular file, which explains why the file it pointed to kept its
    // contents.
    EXPECT_FALSE(std::filesystem::is_symlink(fixture.Output("rerun", ".zdf")));
}

// Plants links under the names that the run opens for writing itself. The final names are left
// free here, and the run has to replace the links without touching their targets.
TEST(HistogramRun, LinksAtTheTemporariesAndTheLogAreNeverWrittenThrough)
{
    Fixture fixture(336, 4, 1);
    ASSERT_EQ(fixture.Convert("reference", {"-S", "1", "-T", "2"}).status, 0);
    // The folder must exist before the run so that the links can be placed in it, which also shows
    // that a run accepts an existing folder.
    std::filesystem::create_directory(fixture.work.File("linked"));
    // Every name the run creates, planted with a link to a file of its own
    // outside the folder.
    const std::vector<std::string> planted = {".log", ".zdf.part", ".zdh.part"};
    for (size_t index = 0; index < planted.size(); index++)
    {
        const std::string outside = fixture.work.File("outside" + std::to_string(index));
        testsupport::WriteFile(outside, "not an output");
        std::error_code error;
        std::filesystem::create_symlink(outside, fixture.Output("linked", planted[index]), error);
        if (error) GTEST_SKIP() << "no symbolic links here";
    }
    ASSERT_EQ(fixture.Convert("linked", {"-S", "1", "-T", "2"}).status, 0);
    for (size_t index = 0; index < planted.size(); index++)
        EXPECT_EQ(ReadFile(fixture.work.File("outside" + std::to_string(index))), "not an output") << planted[index];
    EXPECT_FALSE(std::filesystem::is_symlink(fixture.Output("linked", ".log")));
    // Same seed and same options as the reference, so equal bytes show that the links did not
    // disturb the output either.
    EXPECT_EQ(ReadFile(fixture.Output("linked", ".zdf")), ReadFile(fixture.Output("reference", ".zdf")));
    EXPECT_EQ(testsupport::ListDirectory(fixture.work.File("linked")),
              (std::vector<std::string>{"linked.log", "linked.zdf", "linked.zdh"}));
}

// A lock on the log guards the output folder. This process plays the first run by holding that
// lock while the program is started on the same root.
TEST(HistogramRun, ASecondRunIntoTheSameFolderIsRefusedAndTouchesNothing)
{
    Fixture fixture(336, 4, 1);
    ASSERT_EQ(fixture.Convert("busy", {"-S", "1"}).status, 0);
    const std::vector<std::string> entries = testsupport::ListDirectory(fixture.work.File("busy"));
    const std::string records = ReadFile(fixture.Output("busy", ".zdf"));
    const std::string header = ReadFile(fixture.Output("busy", ".zdh"));
    // The first run holds its log as a run does, for its whole life.
    std::FILE* log = nullptr;
    // From here until the file is closed the lock is held. Opening comes after the listing and the
    // outputs have been recorded, so that they describe a finished run.
    ASSERT_EQ(Misc_OpenLockedLog(fixture.Output("busy", ".log"), &log), 0);
    std::fputs("first run\n", log);
    // Without the flush the text could still sit in this process's buffer, and the check that the
    // refused run left the log alone would read an empty file.
    std::fflush(log);
    const auto result = fixture.Convert("busy", {"-S", "2"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(testsupport::WithoutCarriageReturns(result.err),
              "***** oOutputManager::InitLogFile() -> Another run is writing into the output directory 'busy' (its log "
              "file 'busy/busy.log' is locked) !\n"
              "***** oOutputManager::Constructor() -> Failed to initialize log file !\n");
    EXPECT_EQ(testsupport::WithoutCarriageReturns(ReadFile(fixture.Output("busy", ".log"))), "first run\n");
    EXPECT_EQ(ReadFile(fixture.Output("busy", ".zdf")), records);
    EXPECT_EQ(ReadFile(fixture.Output("busy", ".zdh")), header);
    EXPECT_EQ(testsupport::ListDirectory(fixture.work.File("busy")), entries);
    // Closing the file releases the lock, which the last run needs. It must come after the checks
    // above, which are about the folder while it is in use.
    std::fclose(log);
    // Once the first run has ended, the folder is free again.
    EXPECT_EQ(fixture.Convert("busy", {"-S", "2"}).status, 0);
}

// An input that names an output of the same run would be overwritten while it is needed. The test
// expects the refusal to come before the log is opened, by its plain name as well as through a
// link.
TEST(HistogramRun, AnInputThatIsAnOutputOfTheRunIsRefusedBeforeAnythingIsWritten)
{
    Fixture fixture(336, 4, 1);
    ASSERT_EQ(fixture.Convert("run", {"-S", "1"}).status, 0);
    const std::string log = ReadFile(fixture.Output("run", ".log"));
    std::error_code error;
    // A relative target is resolved from the folder that holds the link, so alias.hdr leads to
    // run/run.zdh in the fixture's folder. Where links cannot be created, that case is left out
    // and the others still run.
    std::filesystem::create_symlink("run/run.zdh", fixture.work.File("alias.hdr"), error);
    // The input is spelled as on the command line and the output as the run names it, since the
    // message quotes both. For a link the two differ.
    struct Case
    {
        std::string option;
        std::string input;
        std::string output;
    };
    std::vector<Case> cases = {{"-t", "run/run.log", "run/run.log"}, {"-r", "run/run.zdh", "run/run.zdh"}};
    if (!error) cases.push_back({"-s", "alias.hdr", "run/run.zdh"});
    for (const Case& refused : cases)
    {
        // The option under test comes last. For -t it follows a valid -t, and the expected message
        // shows that the later value is the one examined.
        const auto result = testsupport::Run(
            kProgram, {"-o", "run", "-t", fixture.files.netTrues, "-n", fixture.files.normalization, refused.option,
                       refused.input},
            fixture.work.Path());
        EXPECT_EQ(result.status, 1) << refused.input;
        EXPECT_EQ(testsupport::WithoutCarriageReturns(result.err),
                  "***** oOutputManager::RefuseRunOutputs() -> Input file '" + refused.input +
                      "' is the same file as the output '" + refused.output + "' of this run !\n");
        // The log is the first output that a run would renew, so unchanged contents show that
        // nothing was started.
        EXPECT_EQ(ReadFile(fixture.Output("run", ".log")), log) << refused.input;
    }
}
