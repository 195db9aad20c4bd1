/*
 * Checks the binary and text files that an oScanner built for "biograph" writes and reads: the
 * crystal map, the look-up table with its text header, and the efficiency table. Expected values
 * come from a second scanner's computed geometry, from a synthetic normalization file whose values
 * encode their own position, or from literal text. The tests share a fixture that gtest builds
 * anew for each of them, so no efficiency table carries over, and a test that needs one calls
 * ProcessCrystalEfficiency before the writers. The fixture changes the working directory, which
 * belongs to the whole process, so that relative output paths land in a scratch directory. Floats
 * are mostly compared by their bits.
 */
#include "oScanner.h"

#include "TestSupport.h"
#include "oOutputFile.h"
#include "oPlatform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Value `index` of a file of little-endian float32, decoded from its bytes.
float FloatAt(const std::string& bytes, size_t index)
{
    // The index counts values, not bytes: index 2 starts at byte 8. The caller checks the file
    // size first, since nothing here tests the bounds.
    const size_t offset = 4 * index;
    // Each byte passes through uint8_t before it is widened: where char is signed, a byte such as
    // 0xBF would otherwise sign-extend and fill the upper bits with ones.
    const uint32_t bits = static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset])) |
                          (static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + 1])) << 8) |
                          (static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + 2])) << 16) |
                          (static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + 3])) << 24);
    // memcpy carries the bit pattern over unchanged; reading the integer through a float pointer
    // would break the aliasing rules.
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Inverse of FloatAt: the lowest byte goes first whatever the byte order of the host, so the
// synthetic file is the same everywhere.
void AppendFloat(std::string& bytes, float value)
{
    const uint32_t bits = testsupport::FloatBits(value);
    for (int b = 0; b < 4; b++)
        bytes.push_back(static_cast<char>(bits >> (8 * b)));
}

// Crystal-efficiency block of a normalization file: 165312 bytes of other
// data, then 55 rows of 672 values; value l of row j (both from 1) holds
// j * 1000 + l, and the gap rows and values hold -1.
std::string NormalizationFile()
{
    // The filler is nonzero, so a reader that started at the wrong offset would pick up values
    // that match no expected efficiency.
    std::string bytes(165312, '\x7f');
    for (int row = 1; row <= 55; row++)
        for (int column = 1; column <= 672; column++)
        {
            // Every 14th row and value is a gap. Rows 14, 28 and 42 leave 52 of 55, and the 48
            // multiples of 14 up to 672 leave 624 values per row, which makes the 52 x 624 = 32448
            // crystals of the table. Value 672 is itself a gap, so the block ends on one.
            const bool gap = row % 14 == 0 || column % 14 == 0;
            AppendFloat(bytes, gap ? -1.0f : static_cast<float>(row * 1000 + column));
        }
    return bytes;
}

// Maps a 0-based ring and crystal to the value stored for them by NormalizationFile. One gap is
// skipped per 13 entries, and the final + 1 turns to 1-based numbering. Ring 12 gives row 12 + 0 +
// 1 = 13, ring 13 gives 13 + 1 + 1 = 15, and crystal 623 gives value 623 + 47 + 1 = 671. The
// largest result, 55671, is exact in a float.
float NormalizationValue(int ring, int crystal)
{
    return static_cast<float>((ring + ring / 13 + 1) * 1000 + crystal + crystal / 13 + 1);
}

// The writers put their files under base/base...: run them from inside a
// scratch directory.
class ScannerFiles : public testing::Test
{
  protected:
    // m_Previous is set in the initializer list, before the body changes the working directory;
    // taken any later it would hold the scratch path and the destructor would have nothing to go
    // back to.
    ScannerFiles() : m_Scanner("biograph", 0), m_Previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(m_Dir.Path());
        // The tests write to "base", so its directory has to exist beforehand: the writers fail on
        // a missing one, as WriterFailures shows with "nodir".
        std::filesystem::create_directory("base");
    }
    // The body of a destructor runs before the members are destroyed, so the process has already
    // left the scratch directory when m_Dir goes away.
    ~ScannerFiles() override { std::filesystem::current_path(m_Previous); }

    // Takes a name relative to the scratch directory, the same relative path that the writers use.
    std::string Bytes(const std::string& name) { return testsupport::ReadFile(m_Dir.File(name)); }

    testsupport::TempDir m_Dir;
    oScanner m_Scanner;
    std::filesystem::path m_Previous;
};
} // namespace

TEST_F(ScannerFiles, CrystalMapWritesCornersAndEfficiencies)
{
    // Builds the table filled with ones; the loops below need it allocated before they can
    // overwrite it.
    ASSERT_EQ(m_Scanner.ProcessCrystalEfficiency("", true), 0);
    for (int ring = 0; ring < 52; ring++)
        for (int crystal = 0; crystal < 624; crystal++)
            m_Scanner.mp_CrystalEfficiency[0][ring][crystal] = static_cast<float>(ring) + crystal / 1024.0f;
    ASSERT_EQ(m_Scanner.WriteCrystalMap("base", false), 0);

    // A separate scanner supplies the reference corners, with the same false flag as the written
    // map. With that flag ring 0 lies around z = 0 (the trace test shows corners at -2 and 2) and
    // not at the centred position used for the look-up table.
    oScanner uniform("biograph", 0);
    ASSERT_EQ(uniform.ComputeUniformCrystalMap(false), 0);
    const std::string bytes = Bytes("base/base.qcm");
    // One record is 7 floats, 28 bytes, per crystal, with no header before the first one.
    ASSERT_EQ(bytes.size(), 28u * 32448);
    for (int id = 0; id < 32448; id++)
    {
        // Record layout: first corner, second corner, efficiency. The efficiency identifies the
        // crystal: id 625 is ring 1, crystal 1, so 1 + 1/1024. Sixteenths of a bit do not matter
        // here, as ring and fraction together need 16 bits and fit a float exactly, so a swapped
        // or shifted record cannot match.
        const float expected[7] = {uniform.mp_Corner1X[id], uniform.mp_Corner1Y[id],
                                   uniform.mp_Corner1Z[id], uniform.mp_Corner2X[id],
                                   uniform.mp_Corner2Y[id], uniform.mp_Corner2Z[id],
                                   static_cast<float>(id / 624) + (id % 624) / 1024.0f};
        for (int value = 0; value < 7; value++)
            ASSERT_EQ(testsupport::FloatBits(FloatAt(bytes, 7 * static_cast<size_t>(id) + value)), testsupport::FloatBits(expected[value]))
                << "crystal " << id << " value " << value;
    }

    // Read back, the map is the uniform one with the table's efficiencies.
    oScanner reader("biograph", 0);
    ASSERT_EQ(reader.ReadCrystalMap("base/base.qcm"), 0);
    for (int id = 0; id < 32448; id++)
    {
        ASSERT_EQ(testsupport::FloatBits(reader.mp_Corner1X[id]), testsupport::FloatBits(uniform.mp_Corner1X[id]));
        ASSERT_EQ(testsupport::FloatBits(reader.mp_Corner2Z[id]), testsupport::FloatBits(uniform.mp_Corner2Z[id]));
        // The reader keeps efficiencies in a flat array by crystal id, whereas the table is
        // indexed by layer, ring and crystal; id / 624 and id % 624 convert between them.
        ASSERT_EQ(reader.mp_CrystalMapEfficiency[id], m_Scanner.mp_CrystalEfficiency[0][id / 624][id % 624]);
    }
}

TEST_F(ScannerFiles, LookUpTableAndScannerHeader)
{
    // The look-up table needs no efficiency table.
    testing::internal::CaptureStdout();
    // Level 1 prints just the method's name and the file written; the header file gets no line of
    // its own. The level is set back to 0 so that later calls stay silent.
    m_Scanner.m_Verbose = 1;
    ASSERT_EQ(m_Scanner.WriteCrystalMap("base", true), 0);
    m_Scanner.m_Verbose = 0;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "oScanner::WriteCrystalMap() ...\n  --> Written in file 'base/base.lut'.\n");

    oScanner centred("biograph", 0);
    // The look-up table uses axially centred positions, so the reference is computed with true
    // here, unlike the one for the crystal map.
    ASSERT_EQ(centred.ComputeUniformCrystalMap(true), 0);
    const std::string bytes = Bytes("base/base.lut");
    ASSERT_EQ(bytes.size(), 24u * 32448);
    for (int id = 0; id < 32448; id++)
    {
        // A record is 6 floats: the crystal's centre, then its orientation. The centre is the
        // midpoint of the two opposite corners, computed with the same float expression because
        // the comparison is by bits.
        const size_t first = 6 * static_cast<size_t>(id);
        ASSERT_EQ(testsupport::FloatBits(FloatAt(bytes, first)), testsupport::FloatBits((centred.mp_Corner1X[id] + centred.mp_Corner2X[id]) * 0.5f)) << id;
        ASSERT_EQ(testsupport::FloatBits(FloatAt(bytes, first + 1)), testsupport::FloatBits((centred.mp_Corner1Y[id] + centred.mp_Corner2Y[id]) * 0.5f))
            << id;
        ASSERT_EQ(testsupport::FloatBits(FloatAt(bytes, first + 2)), testsupport::FloatBits((centred.mp_Corner1Z[id] + centred.mp_Corner2Z[id]) * 0.5f))
            << id;
        float x, y, z;
        // A ring of 624 crystals has 48 heads of 13. As 624 is a multiple of 13, id % 13 gives the
        // crystal within its head without removing the ring first: id 700 is crystal 76 of ring 1,
        // so head 5 and crystal 11 either way.
        const int head = (id % 624) / 13;
        centred.ComputeOrientationVector(0, 0, 0, head, 0, id % 13, x, y, z, true);
        ASSERT_EQ(testsupport::FloatBits(FloatAt(bytes, first + 3)), testsupport::FloatBits(x)) << id;
        ASSERT_EQ(testsupport::FloatBits(FloatAt(bytes, first + 4)), testsupport::FloatBits(y)) << id;
        // The third orientation component is compared by value with plain zero, so a negative zero
        // in the file passes too; a comparison by bits would reject it.
        ASSERT_EQ(FloatAt(bytes, first + 5), 0.0f) << id;
    }
    // Centred axially: ring 0 at -108.4715 mm, ring 51 at +108.4715 mm.
    EXPECT_NEAR(FloatAt(bytes, 2), -108.4715f, 1e-4f);
    // Value 2 of a record is z, and id 32447 is the last crystal, ring 51 and crystal 623.
    EXPECT_NEAR(FloatAt(bytes, 6 * 32447 + 2), 108.4715f, 1e-4f);

    // The header is compared in full, so a changed key, order or number format fails. The Windows
    // loop below inserts "\r" at each newline and resumes at position + 2: the newline has moved
    // to position + 1 and would otherwise be found again without end.
    std::string expected = "scanner name: PET_SIEMENS_BIOGRAPH6_TRUEPOINT_TRUEV\n"
                           "modality: PET\n"
                           "scanner radius: 437.2\n"
                           "number of rings in scanner: 52\n"
                           "number of elements: 32448\n"
                           "number of layers: 1\n"
                           "number of crystals in layer: 32448\n"
                           "layers size depth: 20\n"
                           "layers size trans: 4\n"
                           "layers size axial: 4\n"
                           "voxels number trans: 256\n"
                           "voxels number axial: 128\n"
                           "field of view trans: 768.\n"
                           "field of view axial: 256.\n"
                           "mean depth of interaction: -1\n"
                           "min angle difference: 90\n"
                           "description: 1\n";
    // A text header: CR LF line ends on Windows.
    if (Misc_IsWindows())
        for (size_t position = expected.find('\n'); position != std::string::npos;
             position = expected.find('\n', position + 2))
            expected.insert(position, "\r");
    // The header comes from the same WriteCrystalMap call as the look-up table, not from a call of
    // its own.
    EXPECT_EQ(testsupport::ReadFile(m_Dir.File("base/base.hscan")), expected);
}

TEST_F(ScannerFiles, CrystalMapTracesEveryCrystal)
{
    ASSERT_EQ(m_Scanner.ProcessCrystalEfficiency("", true), 0);
    // Level 3 adds the position and corner lines for the crystals to the messages of level 1.
    m_Scanner.m_Verbose = 3;
    testing::internal::CaptureStdout();
    ASSERT_EQ(m_Scanner.WriteCrystalMap("base", false), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    m_Scanner.m_Verbose = 0;
    // Cuts the output just after the line that holds the first "Corner1", so the opening message
    // and the complete trace of crystal 0 are compared exactly.
    EXPECT_EQ(out.substr(0, out.find('\n', out.find("Corner1")) + 1),
              "oScanner::WriteCrystalMap() ...\n"
              "  --> Layer: 0 | Axial block: 0 | Axial crystal: 0 | Head: 0 | Trans block: 0 | Trans "
              "crystal: 0 | Axial index: 0 | Trans index: 0\n"
              "      Corner1: [6.58148;437.707;-2] | Corner2: [2.59005;437.968;2] | Efficiency: 1\n");
    // The last crystal, id 32447: axial index 51 is 3 * 13 + 12 and transaxial index 623 is 47 *
    // 13 + 12, which gives the block, head and crystal numbers expected here.
    const std::string lastLines = "  --> Layer: 0 | Axial block: 3 | Axial crystal: 12 | Head: 47 | Trans block: 0 | "
                                  "Trans crystal: 12 | Axial index: 51 | Trans index: 623\n";
    EXPECT_NE(out.find(lastLines), std::string::npos);
    // The closing message is 39 characters long including its newline, and it must come after all
    // the crystal lines.
    EXPECT_EQ(out.substr(out.size() - 39), "  --> Written in file 'base/base.qcm'.\n");
}

TEST_F(ScannerFiles, EfficienciesFromANormalizationFile)
{
    const std::string full = NormalizationFile();
    testsupport::WriteFile(m_Dir.File("norm.n"), full);
    // With false the efficiencies are read from the named file; with true, as elsewhere, the name
    // is not used.
    ASSERT_EQ(m_Scanner.ProcessCrystalEfficiency(m_Dir.File("norm.n"), false), 0);
    for (int ring = 0; ring < 52; ring++)
        for (int crystal = 0; crystal < 624; crystal++)
            ASSERT_EQ(m_Scanner.mp_CrystalEfficiency[0][ring][crystal], NormalizationValue(ring, crystal))
                << ring << "," << crystal;
    // Ring 13 comes from row 15, crystal 13 from value 15.
    EXPECT_EQ(m_Scanner.mp_CrystalEfficiency[0][13][13], 15015.0f);

    m_Scanner.m_Verbose = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(m_Scanner.WriteCrystalEfficiency("base"), 0);
    m_Scanner.m_Verbose = 0;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "oScanner::WriteCrystalEfficiency() ...\n"
              "  --> Written in file 'base/base_eff.dat'.\n"
              "  --> Dimensions: [624;52;1] in float 32 bits raw format.\n");
    const std::string bytes = Bytes("base/base_eff.dat");
    ASSERT_EQ(bytes.size(), 4u * 32448);
    // The raw file is ring after ring, 624 values each, with the gaps already removed: ring 1
    // starts at value 624.
    for (int ring = 0; ring < 52; ring++)
        for (int crystal = 0; crystal < 624; crystal++)
            ASSERT_EQ(FloatAt(bytes, 624 * static_cast<size_t>(ring) + crystal), NormalizationValue(ring, crystal));

    // The block's last value is a gap: a file without it still holds every value read.
    testsupport::WriteFile(m_Dir.File("short4.n"), full.substr(0, full.size() - 4));
    // Dropping 4 bytes removes value 672 of row 55, a gap, so the read still counts as complete.
    EXPECT_EQ(m_Scanner.ProcessCrystalEfficiency(m_Dir.File("short4.n"), false), 0);
    EXPECT_EQ(m_Scanner.mp_CrystalEfficiency[0][51][623], NormalizationValue(51, 623));
}

TEST_F(ScannerFiles, EfficiencyReadFailures)
{
    const std::string full = NormalizationFile();
    const struct
    {
        const char* name;
        // Bytes kept from the start of the full file. Without the last 8, value 671 of row 55 is
        // lost as well; it belongs to crystal 623 of ring 51, so 32447 efficiencies remain. A file
        // of 1000 bytes ends before the block starts at 165312 and yields none.
        size_t size;
        int nbRead;
    } cases[] = {{"short8.n", full.size() - 8, 32447}, {"header.n", 1000, 0}, {"empty.n", 0, 0}};
    for (const auto& entry : cases)
    {
        const std::string path = m_Dir.File(entry.name);
        testsupport::WriteFile(path, full.substr(0, entry.size));
        testing::internal::CaptureStderr();
        EXPECT_EQ(m_Scanner.ProcessCrystalEfficiency(path, false), 1) << entry.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "***** oScanner::ProcessCrystalEfficiency() -> Failed to read all data (32448) in file '" + path +
                      "' (" + std::to_string(entry.nbRead) + " read) !\n");
        // A failed read still leaves the table allocated, so a caller must go by the return value
        // and not by the pointer.
        ASSERT_NE(m_Scanner.mp_CrystalEfficiency, nullptr);
    }

    const std::string missing = m_Dir.File("missing.n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(m_Scanner.ProcessCrystalEfficiency(missing, false), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "***** oScanner::ProcessCrystalEfficiency() -> Failed to open input file '" + missing + "' !\n");

    // A uniform table never touches the file.
    EXPECT_EQ(m_Scanner.ProcessCrystalEfficiency(missing, true), 0);
    // Ones at both ends of the table, whatever the failed reads before left in it.
    EXPECT_EQ(m_Scanner.mp_CrystalEfficiency[0][51][623], 1.0f);
    EXPECT_EQ(m_Scanner.mp_CrystalEfficiency[0][0][0], 1.0f);
}

TEST_F(ScannerFiles, DeadBlocks)
{
    // Nothing to do needs no table.
    EXPECT_EQ(m_Scanner.ProcessDeadBlocks(0, nullptr, nullptr, nullptr), 0);
    // A count of zero or below returns success before the arrays or the table are looked at, which
    // is why null pointers are accepted.
    EXPECT_EQ(m_Scanner.ProcessDeadBlocks(-2, nullptr, nullptr, nullptr), 0);
    const int head[] = {5}, axial[] = {2}, trans[] = {0};
    testing::internal::CaptureStderr();
    // With a block to process the missing table is an error, even though the indices are in range.
    EXPECT_EQ(m_Scanner.ProcessDeadBlocks(1, head, axial, trans), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "***** oScanner::ProcessDeadBlocks() -> The crystal efficiency table has not been built !\n");

    ASSERT_EQ(m_Scanner.ProcessCrystalEfficiency("", true), 0);
    m_Scanner.m_Verbose = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_Scanner.ProcessDeadBlocks(1, head, axial, trans), 0);
    m_Scanner.m_Verbose = 0;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "oScanner::ProcessDeadBlocks() ...\n"
              "oScanner::ProcessDeadBlocks() -> Dead block n° 0 for head 5 at position [2;0]\n");
    int nbZeros = 0;
    for (int ring = 0; ring < 52; ring++)
        for (int crystal = 0; crystal < 624; crystal++)
        {
            // Blocks are 13 x 13 crystals: axial block 2 covers rings 26 to 38, and head 5 covers
            // crystals 65 to 77. That makes the 169 zeros counted below.
            const bool inBlock = ring >= 26 && ring < 39 && crystal >= 65 && crystal < 78;
            ASSERT_EQ(m_Scanner.mp_CrystalEfficiency[0][ring][crystal], inBlock ? 0.0f : 1.0f) << ring << "," << crystal;
            nbZeros += inBlock ? 1 : 0;
        }
    EXPECT_EQ(nbZeros, 169);

    const struct
    {
        // Indices of the second block; the first is valid, so messages name block n°1, counted
        // from 0. The accepted ranges are heads 0 to 47, axial blocks 0 to 3 and transaxial block
        // 0. The last case breaks all three and expects the head message, as the head is checked
        // first.
        int head, axial, trans;
        std::string message;
    } cases[] = {
        {48, 0, 0, "Head index (48) is out of range for dead block n°1 !"},
        {-1, 0, 0, "Head index (-1) is out of range for dead block n°1 !"},
        {0, 4, 0, "Axial block index (4) is out of range for dead block n°1 !"},
        {0, -1, 0, "Axial block index (-1) is out of range for dead block n°1 !"},
        {0, 0, 1, "Transaxial block index (1) is out of range for dead block n°1 !"},
        {48, 4, 1, "Head index (48) is out of range for dead block n°1 !"},
    };
    for (const auto& entry : cases)
    {
        // Zeros from the previous case would persist, so the table is set back to ones each time.
        ASSERT_EQ(m_Scanner.ProcessCrystalEfficiency("", true), 0);
        // A valid first block is zeroed before the second fails.
        const int heads[] = {47, entry.head}, axials[] = {3, entry.axial}, transes[] = {0, entry.trans};
        testing::internal::CaptureStderr();
        EXPECT_EQ(m_Scanner.ProcessDeadBlocks(2, heads, axials, transes), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "***** oScanner::ProcessDeadBlocks() -> " + entry.message + "\n");
        // Head 47 with axial block 3 covers rings 39 to 51 and crystals 611 to 623. Its far corner
        // is zero although the call failed, while [38][610], diagonally next to its near corner,
        // keeps its value. A failed call can thus leave the table partly changed.
        EXPECT_EQ(m_Scanner.mp_CrystalEfficiency[0][51][623], 0.0f);
        EXPECT_EQ(m_Scanner.mp_CrystalEfficiency[0][38][610], 1.0f);
    }
    const int badHead[] = {48}, zero[] = {0};
    testing::internal::CaptureStderr();
    EXPECT_EQ(m_Scanner.ProcessDeadBlocks(1, badHead, zero, zero), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "***** oScanner::ProcessDeadBlocks() -> Head index (48) is out of range for dead block n°0 !\n");
}

TEST_F(ScannerFiles, WriterFailures)
{
    const std::string origin = "***** oScanner::";
    // The crystal map and the efficiency file need the efficiency table.
    testing::internal::CaptureStderr();
    // The fixture's scanner has no table yet. The check comes before the output is opened, so no
    // file appears.
    EXPECT_EQ(m_Scanner.WriteCrystalMap("base", false), 1);
    EXPECT_EQ(m_Scanner.WriteCrystalEfficiency("base"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              origin + "WriteCrystalMap() -> The crystal efficiency table has not been built !\n" + origin +
                  "WriteCrystalEfficiency() -> The crystal efficiency table has not been built !\n");
    EXPECT_FALSE(testsupport::Exists(m_Dir.File("base/base.qcm")));

    // No directory of the base's name.
    ASSERT_EQ(m_Scanner.ProcessCrystalEfficiency("", true), 0);
    testing::internal::CaptureStderr();
    // The writers do not create the directory. The table is built by now, so the failure can come
    // only from opening the file, and the message names the final path, not the temporary one.
    EXPECT_EQ(m_Scanner.WriteCrystalMap("nodir", false), 1);
    EXPECT_EQ(m_Scanner.WriteCrystalMap("nodir", true), 1);
    EXPECT_EQ(m_Scanner.WriteCrystalEfficiency("nodir"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              origin + "WriteCrystalMap() -> Failed to open output file 'nodir/nodir.qcm' !\n" + origin +
                  "WriteCrystalMap() -> Failed to open output file 'nodir/nodir.lut' !\n" + origin +
                  "WriteCrystalEfficiency() -> Failed to open output file 'nodir/nodir_eff.dat' !\n");

    // The look-up table is written but the header cannot be opened: a
    // directory stands where it is created.
    std::filesystem::create_directory(oOutputFile::PartPath("base/base.hscan"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(m_Scanner.WriteCrystalMap("base", true), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              origin + "WriteCrystalMap() -> Failed to open output header file 'base/base.hscan' !\n");
    // The look-up table is finished before the header is opened, so a return of 1 can still leave
    // a complete base.lut beside a missing header.
    EXPECT_EQ(Bytes("base/base.lut").size(), 24u * 32448);
    EXPECT_FALSE(testsupport::Exists(m_Dir.File("base/base.hscan")));
}

// A link at an output's name or at its temporary's is replaced, never
// written through: the files it points to keep their bytes.
TEST_F(ScannerFiles, LinksAtTheOutputsAreNeverWrittenThrough)
{
    ASSERT_EQ(m_Scanner.ProcessCrystalEfficiency("", true), 0);
    const struct
    {
        const char* file;
        // Zero means that the size is not compared, as for the text header, whose line ends depend
        // on the platform.
        size_t size;
    } outputs[] = {{"base.qcm", 28u * 32448}, {"base.lut", 24u * 32448}, {"base.hscan", 0},
                   {"base_eff.dat", 4u * 32448}};
    std::vector<std::string> planted;
    for (const auto& output : outputs)
    {
        const std::string path = std::string("base/") + output.file;
        for (const std::string& name : {path, oOutputFile::PartPath(path)})
        {
            // The count of links planted so far gives every link its own target, eight in all for
            // four outputs with two names each, so a changed target can be told apart.
            const std::string outside = m_Dir.File("outside" + std::to_string(planted.size()));
            testsupport::WriteFile(outside, "not an output");
            std::error_code error;
            std::filesystem::create_symlink(outside, name, error);
            if (error) GTEST_SKIP() << "no symbolic links here";
            planted.push_back(outside);
        }
    }
    ASSERT_EQ(m_Scanner.WriteCrystalMap("base", false), 0);
    ASSERT_EQ(m_Scanner.WriteCrystalMap("base", true), 0);
    ASSERT_EQ(m_Scanner.WriteCrystalEfficiency("base"), 0);
    for (const std::string& outside : planted)
        EXPECT_EQ(testsupport::ReadFile(outside), "not an output") << outside;
    std::vector<std::string> names;
    for (const auto& output : outputs)
    {
        const std::string path = std::string("base/") + output.file;
        // symlink_status looks at the name itself; a plain status would follow a remaining link
        // and report its target as a regular file.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << path;
        if (output.size != 0)
        {
            EXPECT_EQ(Bytes(path).size(), output.size) << path;
        }
        names.push_back(output.file);
    }
    std::sort(names.begin(), names.end());
    // The whole listing is compared, so a leftover temporary or a stray link fails the test as
    // well.
    EXPECT_EQ(testsupport::ListDirectory(m_Dir.File("base")), names);
}

// A full disk shows at flush or close: the writers report it and leave no
// file behind.
TEST_F(ScannerFiles, WritersReportAFullDisk)
{
    // On Linux, writes to this device fail with "no space left"; elsewhere the test is skipped.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    ASSERT_EQ(m_Scanner.ProcessCrystalEfficiency("", true), 0);
    const std::string origin = "***** oScanner::";
    const struct
    {
        const char* file;
        // Lambdas without captures convert to plain function pointers, so each case can hold its
        // own writer call.
        int (*write)(oScanner&);
        // The number of values reported as written sits between the two parts and is left open,
        // since it depends on buffering. The totals count floats: 7 * 32448 = 227136 for the map
        // and 6 * 32448 = 194688 for the look-up table.
        std::string messageStart;
        std::string messageEnd;
    } cases[] = {
        {"base/base.qcm", [](oScanner& scanner) { return scanner.WriteCrystalMap("base", false); },
         origin + "WriteCrystalMap() -> Failed to write all data (227136 in file 'base/base.qcm' (", " written) !\n"},
        {"base/base.lut", [](oScanner& scanner) { return scanner.WriteCrystalMap("base", true); },
         origin + "WriteCrystalMap() -> Failed to write all data (194688 in file 'base/base.lut' (", " written) !\n"},
        {"base/base.hscan", [](oScanner& scanner) { return scanner.WriteCrystalMap("base", true); },
         origin + "WriteCrystalMap() -> Failed to write output header file 'base/base.hscan' !\n", ""},
        {"base/base_eff.dat", [](oScanner& scanner) { return scanner.WriteCrystalEfficiency("base"); },
         origin + "WriteCrystalEfficiency() -> Failed to write all data (32448) in file 'base/base_eff.dat' (",
         " written) !\n"},
    };
    for (const auto& entry : cases)
    {
        // Only this case's output goes to the device.
        testsupport::DeviceTemporaries devices;
        // For the header case base.lut is still written normally, so the call gets as far as the
        // header before it fails.
        devices.Put(entry.file, "/dev/full");
        testing::internal::CaptureStderr();
        EXPECT_EQ(entry.write(m_Scanner), 1) << entry.file;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.substr(0, entry.messageStart.size()), entry.messageStart) << err;
        // The message must be long enough for both parts, so that start and end cannot match on
        // the same characters.
        EXPECT_GE(err.size(), entry.messageStart.size() + entry.messageEnd.size()) << err;
        // The min keeps the subtraction from wrapping around when the message is shorter than
        // expected, so the test reports a mismatch where substr would throw.
        EXPECT_EQ(err.substr(err.size() - std::min(err.size(), entry.messageEnd.size())), entry.messageEnd) << err;
        // Neither the output nor its temporary (the link to the device) is left.
        for (const std::string& left : {std::string(entry.file), oOutputFile::PartPath(entry.file)})
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(left))) << left;
    }
}
