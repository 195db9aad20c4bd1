/*
 * Writes small interfile-like headers and data files into scratch directories, has
 * oSinoModeCreation read them, and compares the status, the console text and the members that
 * result. Counts come first (InitNetTrue, InitPrompt or InitFloat) and set the dimensions and
 * frame times; the scatter, randoms and normalization readers then depend on those and on
 * m_CountsLoaded, which the tests set by hand. CountsFiles holds one counts sinogram on disk, and
 * CorrectionFiles adds an object that has already read it. Capture() wraps the call under test, so
 * the messages can be compared word for word. Many expected values follow from the order in which
 * header lines are scanned and keys counted.
 */
#include "oSinoModeCreation.h"

#include "E7Fixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
using e7fixture::CountsHeader;
using e7fixture::FloatHeader;
using e7fixture::Frame;
using e7fixture::Header;
using e7fixture::Matrix;
using testsupport::Capture;
using testsupport::Captured;
using testsupport::TempDir;

// Tests raise the verbosity to see the traces of one call; the destructor's
// trace is not theirs.
using ObjectPointer = std::unique_ptr<oSinoModeCreation, void (*)(oSinoModeCreation*)>;

// The deleter is a plain function pointer, to which the lambda converts because it captures
// nothing. It resets the verbosity before deleting, so a test that raised it gets no destructor
// trace once its capture is over.
ObjectPointer NewObject()
{
    return ObjectPointer(new oSinoModeCreation("biograph", 1, true, 5, 0), [](oSinoModeCreation* object) {
        object->m_Verbose = 0;
        delete object;
    });
}

// Elements, views, sinograms: 4 x 3 x 2 = 24 values, or 12 bins per sinogram. The three sizes
// differ, so swapped dimensions show up in the tests.
const Matrix Small = {4, 3, 2};

// Distinct values, element fastest, a few of them negative.
std::vector<int16_t> CountValues(const Matrix& matrix)
{
    // Sinogram 1, view 2, element 3 gives 100 + 20 + 3 - 5 = 118, the last value. The four
    // elements of the first view give -5 to -2, and all 24 add up to 1356, which no header total
    // in these tests equals.
    std::vector<int16_t> values;
    // The nesting is the order of the values in the file: the value of a bin sits at index (sino *
    // 3 + view) * 4 + element for the small matrix.
    for (int sino = 0; sino < matrix.nbSinos; sino++)
        for (int view = 0; view < matrix.nbViews; view++)
            for (int element = 0; element < matrix.nbElements; element++)
                values.push_back(static_cast<int16_t>(sino * 100 + view * 10 + element - 5));
    return values;
}

// Values start at the scale and not at 0, so a bin that was never filled cannot pass for a value
// read. With a scale of 0.5, index 23 holds 0.5 x 24 = 12.
std::vector<float> FloatValues(size_t count, float scale)
{
    std::vector<float> values(count);
    for (size_t index = 0; index < count; index++) values[index] = scale * static_cast<float>(index + 1);
    return values;
}

// Adds in 64 bits, the width wanted for comparison with the totals of the object, so 16-bit values
// cannot overflow it.
int64_t Sum(const std::vector<int16_t>& values)
{
    int64_t sum = 0;
    for (int16_t value : values) sum += value;
    return sum;
}

// A counts sinogram of the small matrix with its header, in a scratch
// directory.
struct CountsFiles
{
    // Must stay the first member: the two paths below are built from it, and members are
    // initialized in the order of their declaration.
    TempDir dir;
    std::string header = dir.File("sino_tr.s.hdr");
    std::string data = dir.File("sino_tr.s");
    std::vector<int16_t> values = CountValues(Small);

    // The totals agree with each other (5000 - 300 = 4700) but deliberately not with the data,
    // whose sum is 1356. A test can thus tell a total taken from the header from one summed over
    // the values.
    Frame DefaultFrame() const
    {
        Frame frame;
        frame.totalPrompts = 5000;
        frame.totalRandoms = 300;
        frame.totalNetTrues = 4700;
        return frame;
    }
    // The data file is named without a directory; the readers look for it next to the header.
    Header DefaultHeader() const { return CountsHeader("sino_tr.s", Small, DefaultFrame()); }
    // Returns void because ASSERT_TRUE needs it. A failed write is recorded as a fatal failure but
    // leaves only this method, and the calling test goes on.
    void Write(const Header& contents) const
    {
        ASSERT_TRUE(contents.Write(header));
        ASSERT_TRUE(e7fixture::WriteInt16Data(data, values));
    }
};

TEST(oSinoModeCreationInput, NetTruesFromAnE7Header)
{
    CountsFiles files;
    files.Write(files.DefaultHeader());
    auto object = NewObject();
    const Captured result = Capture([&] { return object->InitNetTrue(files.header); });
    // The object's sinogram is indexed further down, so a failed read has to end the test here;
    // the captured error text explains it.
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_TRUE(object->m_NetTruesLoaded);
    EXPECT_FALSE(object->m_PromptsLoaded);
    EXPECT_EQ(object->m_NbElements, 4);
    EXPECT_EQ(object->m_NbViews, 3);
    EXPECT_EQ(object->m_NbSinos, 2);
    // 4 elements x 3 views.
    EXPECT_EQ(object->m_NbBinsPerSino, 12);
    EXPECT_EQ(object->m_Span, 11);
    EXPECT_EQ(object->m_MaxRingDiff, 38);
    EXPECT_EQ(object->m_Isotope, "F-18");
    EXPECT_EQ(object->m_TotalPrompts, 5000);
    EXPECT_EQ(object->m_TotalDelays, 300);
    // The data decide the net trues, whatever the header said.
    EXPECT_EQ(object->m_TotalNetTrues, Sum(files.values));
    EXPECT_EQ(object->m_StartTime, 0u);
    EXPECT_EQ(object->m_Duration, 300u);
    EXPECT_EQ(object->m_StartTimeMs, 0u);
    // Start and duration in milliseconds: (0 + 300) x 1000.
    EXPECT_EQ(object->m_StopTimeMs, 300000u);
    size_t index = 0;
    // The running index follows the file order, so this shows that the reader stores the values as
    // [sinogram][view][element] with the element varying fastest.
    for (int sino = 0; sino < 2; sino++)
        for (int view = 0; view < 3; view++)
            for (int element = 0; element < 4; element++)
                ASSERT_EQ(object->mp_NetTrues[sino][view][element], files.values[index++]);
}

TEST(oSinoModeCreationInput, NetTruesTracesAndSummary)
{
    CountsFiles files;
    // The "frame" key is optional and not among the twelve counted ones; its 3 reappears in the
    // last line of the summary below.
    files.Write(files.DefaultHeader().AddRaw("frame 3"));
    auto object = NewObject();
    object->m_Verbose = 2;
    const Captured result = Capture([&] { return object->InitNetTrue(files.header); });
    ASSERT_EQ(result.status, 0) << result.err;
    // The text is compared as a whole, which fixes the order of the traces too: call, header file,
    // data file, then the summary. The net trues shown are the 1356 of the data, not the 4700 of
    // the header.
    EXPECT_EQ(result.out,
              "oSinoModeCreation::InitNetTrue() -> Initialize net true sinogram from file '" + files.header + "'\n"
              "  --> Reading header file '" + files.header + "' ...\n"
              "  --> Reading data file '" + files.data + "' ...\n"
              "  --> Radial elements: 4 | Views: 3 | Sinograms: 2 | Span: 11 | Maximum ring difference: 38\n"
              "  --> Number of prompts: 5000 | Delays: 300 | Net trues: " + std::to_string(Sum(files.values)) + "\n"
              "  --> Frame: 3 | Start acquisition: 0 s | Duration: 300 s\n");
    EXPECT_EQ(result.err, "");
}

// Headers as users have them: CR LF line ends, blanks around ":=", comment
// lines, either case of a key's first letter.
TEST(oSinoModeCreationInput, NetTruesHeaderLayouts)
{
    {
        CountsFiles files;
        Header header = files.DefaultHeader().Separator(" := ").LineEnd("\r\n");
        // The inserted comment line holds a complete key with another size. Were it read, the
        // object would have 99 sinograms and the data file would be too short. The isotope key
        // moves to the end of the header and gets a capital letter.
        header.Remove("isotope name").Add("Isotope name", "Ga-68").Insert(1, "", "# matrix size[3] := 99");
        files.Write(header);
        auto object = NewObject();
        const Captured result = Capture([&] { return object->InitNetTrue(files.header); });
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(object->m_Isotope, "Ga-68");
        EXPECT_EQ(object->m_NbSinos, 2);
        EXPECT_EQ(object->m_Duration, 300u);
        // "total prompts := 5000" also holds "prompts ", whose value (":= 5000")
        // is no number; the delays have no such second key.
        EXPECT_EQ(object->m_TotalPrompts, 0);
        EXPECT_EQ(object->m_TotalDelays, 300);
    }
    {
        // Without the blank before ":=" the totals keep their numbers.
        CountsFiles files;
        // The same carriage returns, now with the fixture's default separator, so only the blanks
        // can explain the difference in the totals.
        files.Write(files.DefaultHeader().LineEnd("\r\n"));
        auto object = NewObject();
        const Captured result = Capture([&] { return object->InitNetTrue(files.header); });
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(object->m_TotalPrompts, 5000);
        EXPECT_EQ(object->m_Isotope, "F-18"); // no carriage return left
    }
}

TEST(oSinoModeCreationInput, CommentLineTakenOnlyByThePromptsReader)
{
    CountsFiles files;
    // The number of sinograms now stands in a comment line only. The prompts reader does not skip
    // such lines and finds its size; the net-trues reader skips them and is left one key short.
    files.Write(files.DefaultHeader().Remove("matrix size[3]").Insert(1, "", "# matrix size[3] := 2"));

    auto prompts = NewObject();
    Captured result = Capture([&] { return prompts->InitPrompt(files.header); });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(prompts->m_NbSinos, 2);

    // A fresh object, so nothing that the prompts reader stored can help the second read.
    auto netTrues = NewObject();
    result = Capture([&] { return netTrues->InitNetTrue(files.header); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "***** oSinoModeCreation::InitNetTrue() -> Failed to get all data (12) in header file '" +
                              files.header + "' (actually found: 11) !\n");
}

TEST(oSinoModeCreationInput, EveryCountedKeyIsRequired)
{
    // The twelve keys InitNetTrue counts. The isotope and the net-trues total are among them,
    // unlike in the list for the prompts further down.
    const char* netTruesKeys[] = {"!name of data file", "isotope name", "matrix size[1]", "matrix size[2]",
                                  "matrix size[3]", "%axial compression", "%maximum ring difference",
                                  "%total prompts", "%total randoms", "%total net trues", "!image duration (sec)",
                                  "image relative start time (sec)"};
    // Each pass starts from a complete header and takes out one key, so the count reported must
    // drop from 12 to exactly 11. A key that was not counted, or counted twice, would give another
    // number.
    for (const char* key : netTruesKeys)
    {
        SCOPED_TRACE(key);
        CountsFiles files;
        files.Write(files.DefaultHeader().Remove(key));
        auto object = NewObject();
        const Captured result = Capture([&] { return object->InitNetTrue(files.header); });
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "***** oSinoModeCreation::InitNetTrue() -> Failed to get all data (12) in header file '" +
                                  files.header + "' (actually found: 11) !\n");
        // The flag must stay down after a refusal, since it tells the other methods that the
        // sinogram can be used.
        EXPECT_FALSE(object->m_NetTruesLoaded);
    }
    // Ten keys only: InitPrompt does not count "isotope name" and "%total net trues", so a header
    // may lack them and still be accepted.
    const char* promptsKeys[] = {"!name of data file", "matrix size[1]", "matrix size[2]", "matrix size[3]",
                                 "%axial compression", "%maximum ring difference", "%total prompts",
                                 "%total randoms", "!image duration (sec)", "image relative start time (sec)"};
    for (const char* key : promptsKeys)
    {
        SCOPED_TRACE(key);
        CountsFiles files;
        files.Write(files.DefaultHeader().Remove(key));
        auto object = NewObject();
        const Captured result = Capture([&] { return object->InitPrompt(files.header); });
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "***** oSinoModeCreation::InitPrompt() -> Failed to get all data (10) in header file '" +
                                  files.header + "' (actually found: 9) !\n");
        EXPECT_FALSE(object->m_PromptsLoaded);
    }
}

TEST(oSinoModeCreationInput, PromptsTotalsIsotopeAndStopRule)
{
    {
        CountsFiles files;
        files.Write(files.DefaultHeader());
        auto object = NewObject();
        const Captured result = Capture([&] { return object->InitPrompt(files.header); });
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(object->m_PromptsLoaded);
        EXPECT_EQ(object->m_Isotope, "F-18");
        EXPECT_EQ(object->m_TotalPrompts, 5000);
        EXPECT_EQ(object->m_TotalDelays, 300);
        // Here the header's number stays, whereas InitNetTrue replaces it by the sum of the data.
        EXPECT_EQ(object->m_TotalNetTrues, 4700); // not from the data
        // The last bin, 118: all 24 values were read and landed in order.
        EXPECT_EQ(object->mp_Prompts[1][2][3], files.values.back());
    }
    // Three exclamation marks' worth of warning, not an error: InitPrompt still returns 0 and only
    // the decay and branching corrections are given up.
    const std::string warning = "!!!!! oSinoModeCreation::InitPrompt() -> No real isotope definition found, will not "
                                "correct for decay nor branching ratio !\n";
    // One place and value of the isotope line per case. "last" puts it at the end of the header,
    // otherwise it goes to the front; an isotope of nullptr stands for the case with a dose type.
    struct Case
    {
        const char* name;
        bool last;
        const char* isotope;
        const char* expected;
        bool warns;
    };
    // InitPrompt stops scanning once it has counted ten keys. An isotope line behind the tenth is
    // never seen, which leaves the constructor's "INF" and draws the warning. A header that names
    // INF itself draws the same warning.
    const Case cases[] = {
        {"after the tenth counted key", true, "F-18", "INF", true},
        {"first", false, "F-18", "F-18", false},
        {"named INF", false, "INF", "INF", true},
        {"dose type", false, nullptr, "C-11", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CountsFiles files;
        Header header = files.DefaultHeader().Remove("isotope name");
        // Both insertions go to position 0, so the second pushes the first down: the file begins
        // with the isotope name F-18 and then has the dose type C-11. Both keys set the isotope
        // and the later line wins.
        if (c.isotope == nullptr)
            header.Insert(0, "%dose type", "C-11").Insert(0, "isotope name", "F-18");
        else if (c.last)
            header.Add("isotope name", c.isotope);
        else
            header.Insert(0, "isotope name", c.isotope);
        files.Write(header);
        auto object = NewObject();
        const Captured result = Capture([&] { return object->InitPrompt(files.header); });
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(object->m_Isotope, c.expected);
        EXPECT_EQ(result.err, c.warns ? warning : "");
    }
    {
        // A line that takes the count from 9 to 11 ends the scan and fails.
        CountsFiles files;
        // Of the ten keys InitPrompt counts, two are removed here, the prompts and the randoms.
        // The net-trues total is not counted, so eight remain.
        Header header = files.DefaultHeader().Remove("%total prompts").Remove("%total randoms").Remove(
            "%total net trues");
        // The repeated compression key raises the count to 9. The next line matches both the
        // prompts and the randoms key and raises it to 11. As the scan ends at ten or more, the
        // last line with its 1 is not read, and the prompts total stays at 5.
        header.Add("%axial compression", "11").Add("%total prompts and randoms", "5").Add("%total prompts", "1");
        files.Write(header);
        auto object = NewObject();
        const Captured result = Capture([&] { return object->InitPrompt(files.header); });
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "***** oSinoModeCreation::InitPrompt() -> Failed to get all data (10) in header file '" +
                                  files.header + "' (actually found: 11) !\n");
        EXPECT_EQ(object->m_TotalPrompts, 5);
    }
}

TEST(oSinoModeCreationInput, NetTruesSecondHeaderForm)
{
    CountsFiles files;
    Header header;
    // Keys of the second form are separated by a blank or "=", and may be mixed with those of the
    // first. Twelve lines count: the acquisition file name and the dead time do not. The
    // acquisition file must not replace the data file, of whose Windows path only the last part is
    // used, next to the header.
    header.AddRaw("file_name C:\\acq\\sino_tr.s")
        .AddRaw("acquisition_file_name other.l")
        .AddRaw("isotope name := F-18")
        .AddRaw("x_dimension 4")
        .AddRaw("y_dimension 3")
        .AddRaw("matrix size[3] := 2")
        .AddRaw("span=11")
        .AddRaw("ring_difference 38")
        .AddRaw("prompts 5000")
        .AddRaw("delays 300")
        .AddRaw("trues 4700")
        .AddRaw("frame_duration 299.99")
        .AddRaw("frame_start 10.9")
        .AddRaw("deadtime_correction 1.25");
    files.Write(header);
    auto object = NewObject();
    // The offset is in milliseconds and has to be set before the read, which adds its whole
    // seconds to the start time: 2500 gives 2.
    object->m_TimeOffset = 2500;
    const Captured result = Capture([&] { return object->InitNetTrue(files.header); });
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(object->m_NbElements, 4);
    EXPECT_EQ(object->m_NbViews, 3);
    EXPECT_EQ(object->m_Span, 11);
    EXPECT_EQ(object->m_MaxRingDiff, 38);
    EXPECT_EQ(object->m_TotalPrompts, 5000);
    EXPECT_EQ(object->m_TotalDelays, 300);
    // Fractions of a second are cut off, not rounded: 299.99 becomes 299, as 10.9 becomes 10
    // below.
    EXPECT_EQ(object->m_Duration, 299u);
    EXPECT_EQ(object->m_StartTime, 12u); // 10 s and the whole seconds of the offset
    EXPECT_EQ(object->m_StartTimeMs, 12000u);
    // The end follows from the whole seconds already stored: (12 + 299) x 1000.
    EXPECT_EQ(object->m_StopTimeMs, 311000u);
    EXPECT_EQ(object->m_DeadTimeCorrection, 1.25f);
}

TEST(oSinoModeCreationInput, SpanKeyPositionAndFrameTimes)
{
    {
        // "span" after the "=" of its line: the float reader ignores it, the
        // net-trues reader takes the text one character after the key.
        CountsFiles files;
        // The float header brings four of the six counted keys and the ring difference is the
        // fifth. The span in the comment line would be the sixth, but it stands after the "=" and
        // is not taken, hence the count of 5.
        Header header = FloatHeader("sino_tr.s", 4, 3, 2).Add("%maximum ring difference", "38").Add(
            "%comment", "span 11");
        ASSERT_TRUE(header.Write(files.header));
        auto object = NewObject();
        const Captured result = Capture([&] { return object->InitFloat(files.header); });
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "***** oSinoModeCreation::InitFloat() -> Failed to get all data (6) in header file '" +
                                  files.header + "' (actually found: 5) !\n");
    }
    {
        CountsFiles files;
        // With the compression key gone, the word "span" inside the value of another key fills its
        // place, and the count reaches twelve again.
        files.Write(files.DefaultHeader().Remove("%axial compression").Add("%comment", "span 11"));
        auto object = NewObject();
        const Captured result = Capture([&] { return object->InitNetTrue(files.header); });
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(object->m_Span, 11);
    }
    {
        CountsFiles files;
        // This key is an accepted substitute for the relative start time and counts like it. 12.7
        // is cut to 12, and the 2 whole seconds of the offset below make 14; the end is (14 + 300)
        // x 1000.
        Header header = files.DefaultHeader().Remove("image relative start time (sec)").Add("image start time", "12.7");
        files.Write(header);
        auto object = NewObject();
        object->m_TimeOffset = 2500;
        const Captured result = Capture([&] { return object->InitNetTrue(files.header); });
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(object->m_StartTime, 14u);
        EXPECT_EQ(object->m_StartTimeMs, 14000u);
        EXPECT_EQ(object->m_StopTimeMs, 314000u);
    }
}

TEST(oSinoModeCreationInput, FloatSinogram)
{
    CountsFiles files;
    // These two keys complete the six that InitFloat counts. No frame time or total is given,
    // which is why the reader has to supply its own values for them.
    Header header = FloatHeader("sino_tr.s", 4, 3, 2).Add("%axial compression", "11").Add(
        "%maximum ring difference", "38");
    ASSERT_TRUE(header.Write(files.header));
    const std::vector<float> values = FloatValues(24, 0.5f);
    ASSERT_TRUE(e7fixture::WriteFloatData(files.data, values));
    auto object = NewObject();
    // A leftover total, there to show that the reader sets it to 0 rather than leaving it alone.
    object->m_TotalPrompts = 7;
    // One millisecond short of 4 s: the start time must come out as 3, the whole seconds only.
    object->m_TimeOffset = 3999;
    object->m_Verbose = 2;
    const Captured result = Capture([&] { return object->InitFloat(files.header); });
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(object->m_FloatLoaded);
    EXPECT_EQ(object->m_TotalPrompts, 0);
    EXPECT_EQ(object->m_TotalDelays, 0);
    EXPECT_EQ(object->m_TotalNetTrues, 0);
    EXPECT_EQ(object->m_StartTime, 3u);
    // A float header has no duration here; the reader settles on 1 s, so the end lies 1000 ms
    // after the start.
    EXPECT_EQ(object->m_Duration, 1u);
    EXPECT_EQ(object->m_StopTimeMs, object->m_StartTimeMs + 1000u);
    // The last of the 24 values: 0.5 x 24.
    EXPECT_EQ(object->mp_FloatSino[1][2][3], 12.0f);
    EXPECT_NE(result.out.find("  --> Start acquisition: 3 s | Duration: 1 s\n"), std::string::npos);

    // 2D data do not belong to the scanner's sinogram set.
    auto flat = NewObject();
    // With this flag the sinogram size of the header is not taken up. The constructor's -1 is
    // still there when the dimensions are checked, as the message shows, and the same header that
    // was accepted above is refused.
    flat->m_Float2D = true;
    const Captured refused = Capture([&] { return flat->InitFloat(files.header); });
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "***** oSinoModeCreation::InitFloat() -> Sinogram dimensions [4;3;-1] of header file '" +
                               files.header +
                               "' are outside the scanner's sinogram set (1 to 336 elements, 1 to 336 views, 1 to 559 "
                               "sinograms) !\n");
    EXPECT_FALSE(flat->m_FloatLoaded);
}

TEST(oSinoModeCreationInput, HeaderDimensionsOutsideTheSinogramSetAreRefused)
{
    // The sizes are kept as text, so that a number too large for an int can be written to the
    // header as it is.
    struct Case
    {
        const char* elements;
        const char* views;
        const char* sinos;
        const char* span;
        const char* maxRingDiff;
        const char* message;
    };
    const std::string outside = "are outside the scanner's sinogram set (1 to 336 elements, 1 to 336 views, 1 to 559 "
                                "sinograms) !";
    const std::string unsupported = "are not supported (span 11 and maximum ring difference 38 expected) !";
    // Each row leaves the accepted set through one value: 0 and 337 lie just outside 1 to 336, and
    // 560 just outside 1 to 559. The number with eleven digits does not fit an int and shows up in
    // the message as the largest one, 2147483647. The last two rows keep valid sizes and change
    // only the span or the ring difference.
    const Case cases[] = {
        {"0", "3", "2", "11", "38", "Sinogram dimensions [0;3;2]"},
        {"337", "3", "2", "11", "38", "Sinogram dimensions [337;3;2]"},
        {"4", "0", "2", "11", "38", "Sinogram dimensions [4;0;2]"},
        {"4", "337", "2", "11", "38", "Sinogram dimensions [4;337;2]"},
        {"4", "3", "0", "11", "38", "Sinogram dimensions [4;3;0]"},
        {"4", "3", "560", "11", "38", "Sinogram dimensions [4;3;560]"},
        {"4", "3", "-1", "11", "38", "Sinogram dimensions [4;3;-1]"},
        {"99999999999", "3", "2", "11", "38", "Sinogram dimensions [2147483647;3;2]"},
        {"4", "3", "2", "3", "38", "Span 3 and maximum ring difference 38"},
        {"4", "3", "2", "11", "37", "Span 11 and maximum ring difference 37"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        CountsFiles files;
        Header header = files.DefaultHeader()
                            .Set("matrix size[1]", c.elements)
                            .Set("matrix size[2]", c.views)
                            .Set("matrix size[3]", c.sinos)
                            .Set("%axial compression", c.span)
                            .Set("%maximum ring difference", c.maxRingDiff);
        files.Write(header);
        // InitPrompt and InitNetTrue have to refuse the same header in the same words, apart from
        // the name of the method.
        for (bool prompts : {false, true})
        {
            auto object = NewObject();
            const Captured result =
                Capture([&] { return prompts ? object->InitPrompt(files.header) : object->InitNetTrue(files.header); });
            EXPECT_EQ(result.status, 1);
            const std::string origin = prompts ? "InitPrompt" : "InitNetTrue";
            // The beginning of the expected message tells which of the two endings belongs to it.
            const bool isSpan = std::string(c.message).compare(0, 4, "Span") == 0;
            EXPECT_EQ(result.err, "***** oSinoModeCreation::" + origin + "() -> " + c.message + " of header file '" +
                                      files.header + "' " + (isSpan ? unsupported : outside) + "\n");
            // The refusal comes before any sinogram is allocated, so both pointers are still null.
            EXPECT_EQ(object->mp_NetTrues, nullptr);
            EXPECT_EQ(object->mp_Prompts, nullptr);
        }
    }
}

TEST(oSinoModeCreationInput, CountsDataFiles)
{
    struct Case
    {
        const char* name;
        const char* dataName; // nullptr: the default name, absolute with "/"
        // Added to the 24 values that are written, while the header goes on declaring 24.
        int extraValues;
        bool absolute;
        // A function and not a text, because the messages contain paths of a scratch directory
        // that exists only once the loop has made it. The lambdas capture nothing and so convert
        // to this pointer type.
        std::string (*message)(const CountsFiles&);
    };
    const Case cases[] = {
        {"one value short", "sino_tr.s", -1, false,
         [](const CountsFiles& f) {
             return "***** oSinoModeCreation::InitNetTrue() -> Failed to read all data (24) in file '" + f.data +
                    "' (23 read) !\n";
         }},
        // A prompts file can carry the delayed sinogram after the prompts:
        // what follows the declared values is left, with a warning.
        {"one value more", "sino_tr.s", 1, false,
         [](const CountsFiles& f) {
             return "!!!!! oSinoModeCreation::InitNetTrue() -> File '" + f.data +
                    "' holds 2 bytes after the 24 values of its header: they are not read !\n";
         }},
        {"missing", "absent.s", 0, false,
         [](const CountsFiles& f) {
             return "***** oSinoModeCreation::InitNetTrue() -> Input net true sinogram '" + f.dir.File("absent.s") +
                    "' is missing or corrupted !\n";
         }},
        {"empty name", "", 0, false,
         [](const CountsFiles& f) {
             return "***** oSinoModeCreation::InitNetTrue() -> Input net true sinogram '" + f.dir.Path() +
                    "/' is missing or corrupted !\n";
         }},
        {"absolute name", nullptr, 0, true, [](const CountsFiles&) { return std::string(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CountsFiles files;
        const std::string dataName = c.absolute ? files.data : c.dataName;
        // The header always declares the small matrix; only the name of the data file and the
        // length of the file vary from case to case.
        ASSERT_TRUE(CountsHeader(dataName, Small, files.DefaultFrame()).Write(files.header));
        std::vector<int16_t> values = files.values;
        // The sum is made in int because the extra count can be negative: 24 - 1 = 23 must not be
        // computed in an unsigned type. A value that is added is a 9, which would show in the
        // total.
        values.resize(static_cast<size_t>(static_cast<int>(values.size()) + c.extraValues), 9);
        ASSERT_TRUE(e7fixture::WriteInt16Data(files.data, values));
        auto object = NewObject();
        const Captured result = Capture([&] { return object->InitNetTrue(files.header); });
        const std::string expected = c.message(files);
        // Five asterisks begin an error. A warning, which begins with exclamation marks, and an
        // empty text both mean that the file was accepted.
        const bool accepted = expected.compare(0, 5, "*****") != 0;
        EXPECT_EQ(result.status, accepted ? 0 : 1);
        EXPECT_EQ(result.err, expected);
        EXPECT_EQ(object->m_NetTruesLoaded, accepted);
        if (accepted)
        {
            // Only the 24 declared values count. In the case with one value more, the total must
            // be 1356 and not 1365.
            int64_t declared = 0;
            for (size_t index = 0; index < files.values.size(); index++) declared += files.values[index];
            EXPECT_EQ(object->m_TotalNetTrues, declared);
        }
    }
}

TEST(oSinoModeCreationInput, UnreadableHeaders)
{
    TempDir dir;
    const std::string absent = dir.File("absent.hdr");
    struct Case
    {
        // std::function is needed here because the lambdas capture the path of the absent header.
        std::function<int(oSinoModeCreation&)> call;
        std::string message;
    };
    const Case cases[] = {
        {[&](oSinoModeCreation& o) { return o.InitNetTrue(absent); },
         "***** oSinoModeCreation::InitNetTrue() -> Input net true sinogram header '" + absent +
             "' is missing or corrupted !\n"},
        {[&](oSinoModeCreation& o) { return o.InitPrompt(absent); },
         "***** oSinoModeCreation::InitPrompt() -> Input prompt sinogram header '" + absent +
             "' is missing or corrupted !\n"},
        {[&](oSinoModeCreation& o) { return o.InitFloat(absent); },
         "***** oSinoModeCreation::InitFloat() -> Input float sinogram header '" + absent +
             "' is missing or corrupted !\n"},
    };
    for (const Case& c : cases)
    {
        auto object = NewObject();
        const Captured result = Capture([&] { return c.call(*object); });
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.message);
    }

    // A line longer than the line buffer ends the reading.
    CountsFiles files;
    // Inserted at index 2, the line is the third of the file, as the message says. Its 1100
    // characters exceed the limit of 1023, and the read fails even though the line carries no key
    // the reader needs.
    files.Write(files.DefaultHeader().Insert(2, "%comment", std::string(1100, 'x')));
    auto object = NewObject();
    const Captured result = Capture([&] { return object->InitNetTrue(files.header); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "***** oSinoModeCreation::InitNetTrue() -> Line 3 of header file '" + files.header +
                              "' is longer than 1023 characters !\n");
}

// Correction readers: a counts sinogram of the small matrix is loaded first.
struct CorrectionFiles
{
    CountsFiles counts;
    // Owned by the fixture and released with the deleter of NewObject(), which keeps the
    // destructor silent.
    ObjectPointer object = NewObject();

    // Uses EXPECT_EQ because the ASSERT macros contain a return with a value, which a constructor
    // does not allow.
    CorrectionFiles()
    {
        counts.Write(counts.DefaultHeader());
        const Captured result = Capture([&] { return object->InitNetTrue(counts.header); });
        EXPECT_EQ(result.status, 0) << result.err;
        // The correction readers refuse to work without this flag, and so each test that loads
        // corrections has to raise it itself after the counts.
        object->m_CountsLoaded = true;
    }
    // Correction files go into the directory of the counts, where a header finds a data file named
    // without a path.
    std::string File(const std::string& name) const { return counts.dir.File(name); }
};

TEST(oSinoModeCreationInput, CorrectionSinogramsAreRead)
{
    CorrectionFiles files;
    oSinoModeCreation& object = *files.object;
    // Scatter has 109 planes whatever the counts hold, so 109 x 12 = 1308 values are needed,
    // against 24 for the randoms and the normalization of the two sinograms.
    const std::vector<float> scatter = FloatValues(109 * 12, 0.25f);
    const std::vector<float> randoms = FloatValues(24, 0.125f);
    const std::vector<float> normalization = FloatValues(24, 2.0f);
    ASSERT_TRUE(FloatHeader("sino_sc.s", 4, 3, 109).Write(files.File("sino_sc.s.hdr")));
    ASSERT_TRUE(e7fixture::WriteFloatData(files.File("sino_sc.s"), scatter));
    ASSERT_TRUE(FloatHeader("sino_ra.s", 4, 3, 2).Write(files.File("sino_ra.s.hdr")));
    ASSERT_TRUE(e7fixture::WriteFloatData(files.File("sino_ra.s"), randoms));
    ASSERT_TRUE(FloatHeader("norm.n", 4, 3, 2).Write(files.File("norm.n.hdr")));
    ASSERT_TRUE(e7fixture::WriteFloatData(files.File("norm.n"), normalization));

    object.m_Verbose = 2;
    const Captured result = Capture([&] {
        return object.InitRandom(files.File("sino_ra.s.hdr")) + object.InitScatter(files.File("sino_sc.s.hdr")) +
               object.InitNormalization(files.File("norm.n.hdr"), 1.0f);
    });
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              "oSinoModeCreation::InitRandom() -> Initialize random sinogram from file '" + files.File("sino_ra.s.hdr") +
                  "'\n"
                  "  --> Reading header file '" + files.File("sino_ra.s.hdr") + "' ...\n"
                  "  --> Reading data file '" + files.File("sino_ra.s") + "' ...\n"
                  "oSinoModeCreation::InitScatter() -> Initialize scatter sinogram from file '" +
                  files.File("sino_sc.s.hdr") + "'\n"
                  "  --> Reading header file '" + files.File("sino_sc.s.hdr") + "' ...\n"
                  "  --> Reading data file '" + files.File("sino_sc.s") + "' ...\n"
                  "oSinoModeCreation::InitNormalization() -> Initialize normalization sinogram from file '" +
                  files.File("norm.n.hdr") + "'\n"
                  "  --> Reading header file '" + files.File("norm.n.hdr") + "' ...\n"
                  "  --> Reading file '" + files.File("norm.n") + "' ...\n"
                  "  --> ECF: 2.03642 (take radial bin size and LOR-DOI factor into account)\n");
    EXPECT_TRUE(object.m_RandomsLoaded);
    EXPECT_TRUE(object.m_ScatterLoaded);
    EXPECT_TRUE(object.m_NormalizationLoaded);
    EXPECT_EQ(object.mp_Scatter[108][2][3], scatter.back());
    // View 1, element 0 is index 1 x 4 + 0 = 4 in the file: 0.25 x 5 = 1.25.
    EXPECT_EQ(object.mp_Scatter[0][1][0], scatter[4]);
    // Sinogram 1, view 0, element 2 is index 12 + 0 + 2 = 14: 0.125 x 15 = 1.875.
    EXPECT_EQ(object.mp_Randoms[1][0][2], randoms[14]);
    EXPECT_EQ(object.mp_Normalization[1][2][3], normalization.back());
    // The first factor is a float widened to double. Written as a double literal it would differ
    // in the last digits, and the exact comparison would fail.
    EXPECT_EQ(object.m_ECF, static_cast<double>(2.005f) * 1.01567);

    // The dimensions are set by hand, without reading counts. The frame duration therefore stays
    // 0, which the normalization reader accepts, whereas the scatter and randoms readers refuse
    // it.
    auto calibrated = NewObject();
    calibrated->m_NbElements = 4;
    calibrated->m_NbViews = 3;
    calibrated->m_NbSinos = 2;
    calibrated->m_NbBinsPerSino = 12;
    calibrated->m_CountsLoaded = true;
    // The second argument multiplies the factor: 2.03642 x 1.5, about 3.0546. The calls with 1.0
    // left it unchanged.
    const Captured second = Capture([&] { return calibrated->InitNormalization(files.File("norm.n.hdr"), 1.5f); });
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(calibrated->m_ECF, static_cast<double>(2.005f) * 1.01567 * 1.5);
}

TEST(oSinoModeCreationInput, CorrectionHeaderKeys)
{
    struct Case
    {
        const char* name;
        int reader; // 0 scatter, 1 randoms, 2 normalization
        std::vector<std::string> lines;
        const char* dataFile; // nullptr: the header check fails
    };
    // The three readers scan differently. Scatter and randoms stop at the first line that holds a
    // key, so later names are ignored, and two scatter keys on that one line make the count wrong.
    // Only scatter and normalization know "file_name". Normalization goes through the whole header
    // and wants a single key line, so a second data line or an additional calibration line makes
    // it fail.
    const Case cases[] = {
        {"scatter: first key line decides", 0,
         {"!INTERFILE:=", "name of data file := sino_sc.s", "file_name other.s", "x"}, "sino_sc.s"},
        {"scatter: Windows path", 0, {"file_name C:\\acq\\sc.s"}, "sc.s"},
        {"scatter: file_name before name of data file", 0,
         {"acquisition_file_name := a.l", "file_name sc.s", "name of data file := sino_sc.s"}, "sc.s"},
        {"scatter: both keys on one line", 0, {"name of data file := file_name sc.s"}, nullptr},
        {"scatter: no key", 0, {"!INTERFILE:=", "matrix size[3]:=109"}, nullptr},
        {"randoms: first of two lines", 1, {"name of data file:=r1.s", "name of data file:=r2.s"}, "r1.s"},
        {"randoms: CR LF and blanks", 1, {"!INTERFILE := \r", "!name of data file := r1.s\r"}, "r1.s"},
        {"randoms: file_name is no key here", 1, {"file_name r1.s"}, nullptr},
        {"normalization: whole header", 2, {"%comment:=x", "name of data file:=norm.n", "%comment:=y"}, "norm.n"},
        {"normalization: file_name", 2, {"file_name C:\\n\\norm.n"}, "norm.n"},
        {"normalization: calibration line too", 2, {"name of data file:=norm.n", "calibration_factor 1.2"}, nullptr},
        {"normalization: two data lines", 2, {"name of data file:=norm.n", "name of data file:=norm.n"}, nullptr},
    };
    const char* origins[] = {"InitScatter", "InitRandom", "InitNormalization"};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CorrectionFiles files;
        Header header;
        for (const std::string& line : c.lines) header.AddRaw(line);
        const std::string headerPath = files.File("correction.hdr");
        ASSERT_TRUE(header.Write(headerPath));
        // The reader decides how many values the file must have: 109 planes of 12 bins for
        // scatter, 2 sinograms of 12 for the others.
        const size_t nbValues = c.reader == 0 ? 109 * 12 : 24;
        // All candidate files exist, so a reader that picks the wrong name does not fail with a
        // missing file; it is found out by the trace below. Only r2.s has doubled values, which
        // tells it from r1.s by content as well.
        for (const char* name : {"sino_sc.s", "sc.s", "r1.s", "r2.s", "norm.n", "other.s"})
            ASSERT_TRUE(e7fixture::WriteFloatData(files.File(name), FloatValues(nbValues, std::string(name) == "r2.s" ? 2.0f : 1.0f)));
        oSinoModeCreation& object = *files.object;
        object.m_Verbose = 2;
        const Captured result = Capture([&] {
            return c.reader == 0   ? object.InitScatter(headerPath)
                   : c.reader == 1 ? object.InitRandom(headerPath)
                                   : object.InitNormalization(headerPath, 1.0f);
        });
        // No data file expected: the header check has to fail, and the error names the reader and
        // the header but gives no counts, unlike the counts readers.
        if (c.dataFile == nullptr)
        {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, std::string("***** oSinoModeCreation::") + origins[c.reader] +
                                      "() -> Failed to get all data in header file '" + headerPath + "' !\n");
            continue;
        }
        ASSERT_EQ(result.status, 0) << result.err;
        // The normalization reader words this trace differently from the other two.
        const std::string trace = c.reader == 2 ? "  --> Reading file '" : "  --> Reading data file '";
        EXPECT_NE(result.out.find(trace + files.File(c.dataFile) + "' ..."), std::string::npos) << result.out;
        // The first value is 1 in r1.s and 2 in r2.s, so this proves that the first of two name
        // lines was followed for the data as well.
        if (c.reader == 1)
        {
            EXPECT_EQ(object.mp_Randoms[0][0][0], 1.0f);
        }
    }
}

TEST(oSinoModeCreationInput, CorrectionDataFiles)
{
    // An unscoped enum, so that its values convert to int and std::to_string() accepts them in the
    // scoped trace.
    enum Failure
    {
        Short,
        Longer,
        Missing
    };
    const char* origins[] = {"InitScatter", "InitRandom", "InitNormalization"};
    const char* kinds[] = {"scatter", "random", "normalization"};
    for (Failure failure : {Short, Longer, Missing})
        for (int reader = 0; reader < 3; reader++)
        {
            SCOPED_TRACE(std::to_string(failure) + " " + origins[reader]);
            CorrectionFiles files;
            const std::string headerPath = files.File("c.s.hdr");
            const std::string dataFile = files.File(failure == Missing ? "absent.s" : "c.s");
            // The header declares 2 sinograms for scatter as well. That the reader still wants
            // 1308 values shows that it does not take the size from there.
            ASSERT_TRUE(FloatHeader(failure == Missing ? "absent.s" : "c.s", 4, 3, 2).Write(headerPath));
            // The scatter sinogram has one plane per ring sum, whatever the
            // counts sinogram holds.
            const int expected = reader == 0 ? 109 * 12 : 24;
            // One value less or one more than needed. In the missing case c.s is written too, but
            // the header names absent.s.
            const int written = failure == Short ? expected - 1 : expected + 1;
            ASSERT_TRUE(e7fixture::WriteFloatData(files.File("c.s"), FloatValues(static_cast<size_t>(written), 1.0f)));
            oSinoModeCreation& object = *files.object;
            const Captured result = Capture([&] {
                return reader == 0   ? object.InitScatter(headerPath)
                       : reader == 1 ? object.InitRandom(headerPath)
                                     : object.InitNormalization(headerPath, 1.0f);
            });
            const std::string origin = std::string("***** oSinoModeCreation::") + origins[reader] + "() -> ";
            // Stays empty for the longer file, which is not an error and is dealt with separately
            // below.
            std::string message;
            if (failure == Short)
                message = "Failed to read all data (" + std::to_string(expected) + ") in file '" + dataFile + "' (" +
                          std::to_string(expected - 1) + " read) !";
            else if (failure == Missing)
                message = std::string("Input ") + kinds[reader] + " sinogram '" + dataFile + "' is missing or corrupted !";
            if (failure == Longer)
            {
                // Only the declared values are read, with a warning.
                EXPECT_EQ(result.status, 0);
                // One float too many is 4 bytes, whichever reader it is.
                EXPECT_EQ(result.err, "!!!!! oSinoModeCreation::" + std::string(origins[reader]) + "() -> File '" +
                                          dataFile + "' holds 4 bytes after the " + std::to_string(expected) +
                                          " values of its header: they are not read !\n");
                EXPECT_TRUE(object.m_ScatterLoaded || object.m_RandomsLoaded || object.m_NormalizationLoaded);
                continue;
            }
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, origin + message + "\n");
            EXPECT_FALSE(object.m_ScatterLoaded || object.m_RandomsLoaded || object.m_NormalizationLoaded);
            // The calibration factor changes only after the data were read in full; a failed
            // normalization leaves the constructor's 1.
            EXPECT_EQ(object.m_ECF, 1.0);
        }
}

TEST(oSinoModeCreationInput, CorrectionPreconditionsAndHeaders)
{
    TempDir dir;
    const std::string absent = dir.File("absent.hdr");
    struct Case
    {
        // "early" is the complete message expected without counts. "missing" is only the beginning
        // of the one expected with counts, to which the path is added in the loop.
        int reader;
        const char* early;
        const char* missing;
    };
    const Case cases[] = {
        {0, "***** oSinoModeCreation::InitScatter() -> Cannot initialize scatter before input counts !\n",
         "***** oSinoModeCreation::InitScatter() -> Input scatter sinogram header '"},
        {1, "***** oSinoModeCreation::InitRandom() -> Cannot initialize random before input counts !\n",
         "***** oSinoModeCreation::InitRandom() -> Input random sinogram header '"},
        {2, "***** oSinoModeCreation::InitNormalization() -> Cannot initialize normalization before net trues !\n",
         "***** oSinoModeCreation::InitNormalization() -> Input normalization sinogram header '"},
    };
    for (const Case& c : cases)
    {
        // Both rounds use the same absent header. That the first reports the missing counts and
        // not the missing file shows which check comes first.
        auto call = [&](oSinoModeCreation& object) {
            return c.reader == 0   ? object.InitScatter(absent)
                   : c.reader == 1 ? object.InitRandom(absent)
                                   : object.InitNormalization(absent, 1.0f);
        };
        auto early = NewObject();
        Captured result = Capture([&] { return call(*early); });
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.early);
        // A refusal for lack of counts must not have allocated anything.
        EXPECT_EQ(early->mp_Scatter, nullptr);
        EXPECT_EQ(early->mp_Randoms, nullptr);
        EXPECT_EQ(early->mp_Normalization, nullptr);

        CorrectionFiles files;
        result = Capture([&] { return call(*files.object); });
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.missing + absent + "' is missing or corrupted !\n");
    }

    // A header whose only key line is the calibration passes the count; the
    // data file, whose name is empty, is then reported missing.
    CorrectionFiles files;
    // The calibration line alone satisfies the check for a single key line, so the reader gets
    // past the header and fails at the data file.
    ASSERT_TRUE(Header().AddRaw("calibration_factor 1.0").Write(files.File("norm.n.hdr")));
    const Captured result = Capture([&] { return files.object->InitNormalization(files.File("norm.n.hdr"), 1.0f); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "***** oSinoModeCreation::InitNormalization() -> Input normalization sinogram '" +
                              files.counts.dir.Path() + "/' is missing or corrupted !\n");
}

TEST(oSinoModeCreationInput, RatesNeedAPositiveFrameDuration)
{
    {
        // A negative duration puts the frame's end before its start, outside
        // the records' times: the counts reader refuses it already.
        CorrectionFiles files;
        Frame frame = files.counts.DefaultFrame();
        // Durations are given as text, which lets the cases below write something that is not a
        // number.
        frame.duration = "-5";
        // Replaces the header that the fixture wrote and read when it was constructed. Its object
        // still has the old duration of 300 s, so a new one has to read the changed file.
        files.counts.Write(CountsHeader("sino_tr.s", Small, frame));
        auto object = NewObject();
        const Captured counts = Capture([&] { return object->InitNetTrue(files.counts.header); });
        EXPECT_EQ(counts.status, 1);
        EXPECT_NE(counts.err.find("Frame start time (0 s) and duration (-5 s)"), std::string::npos) << counts.err;
    }
    // Text that is not a number is read as 0. The counts reader accepts both headers, and it is
    // left to the scatter and randoms readers, which divide by the duration, to refuse them.
    for (const char* duration : {"0", "abc"})
    {
        SCOPED_TRACE(duration);
        CorrectionFiles files;
        Frame frame = files.counts.DefaultFrame();
        frame.duration = duration;
        files.counts.Write(CountsHeader("sino_tr.s", Small, frame));
        auto object = NewObject();
        ASSERT_EQ(Capture([&] { return object->InitNetTrue(files.counts.header); }).status, 0);
        object->m_CountsLoaded = true;
        const std::string shown = "0";
        // This header does not exist, yet the error is about the duration: that check is made
        // before the file is opened.
        const Captured scatter = Capture([&] { return object->InitScatter(files.File("none.hdr")); });
        EXPECT_EQ(scatter.status, 1);
        EXPECT_EQ(scatter.err, "***** oSinoModeCreation::InitScatter() -> The frame duration of the input counts (" +
                                   shown + " s) must be strictly positive to compute the rates of the scatter sinogram !\n");
        const Captured randoms = Capture([&] { return object->InitRandom(files.File("none.hdr")); });
        EXPECT_EQ(randoms.status, 1);
        EXPECT_EQ(randoms.err, "***** oSinoModeCreation::InitRandom() -> The frame duration of the input counts (" +
                                   shown + " s) must be strictly positive to compute the rates of the random sinogram !\n");
    }
}
// The fixture's whole frame is what the readers take; its header totals are
// those of its data.
TEST(oSinoModeCreationInput, FixtureFrameReadsBack)
{
    TempDir dir;
    e7fixture::FrameFiles frame;
    // The 7 is the seed of the generated data. The last argument receives the paths of the headers
    // that were written.
    ASSERT_TRUE(e7fixture::WriteFrame(dir.Path(), Small, 7, &frame));
    auto object = NewObject();
    const Captured result = Capture([&] {
        const int counts = object->InitNetTrue(frame.netTrues);
        // Has to stand between the counts and the corrections, whose readers look at the flag.
        object->m_CountsLoaded = counts == 0;
        // A reader returns 0 or 1, so the sum is 0 only when all of them succeeded.
        return counts + object->InitRandom(frame.randoms) + object->InitScatter(frame.scatter) +
               object->InitNormalization(frame.normalization, 1.0f);
    });
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(object->m_NbSinos, 2);
    int64_t netTrues = 0;
    double randoms = 0.0;
    for (int sino = 0; sino < 2; sino++)
        for (int view = 0; view < 3; view++)
            for (int element = 0; element < 4; element++)
            {
                netTrues += object->mp_NetTrues[sino][view][element];
                randoms += object->mp_Randoms[sino][view][element];
                // A factor of 0 is allowed, as it marks a bin without data; a negative one is not
                // expected from the fixture.
                EXPECT_GE(object->mp_Normalization[sino][view][element], 0.0f);
            }
    EXPECT_EQ(object->m_TotalNetTrues, netTrues);
    // The sum of the randoms is cut to a whole number, as the header total has to be one.
    EXPECT_EQ(object->m_TotalDelays, static_cast<int64_t>(randoms));
    // Prompts contain the net trues and the randoms, so the header totals must add up just like
    // the data.
    EXPECT_EQ(object->m_TotalPrompts, netTrues + static_cast<int64_t>(randoms));

    // The same seed writes the same frame.
    TempDir again;
    // The paths are not needed this time, hence the null pointer.
    ASSERT_TRUE(e7fixture::WriteFrame(again.Path(), Small, 7, nullptr));
    // The header is compared along with the data although the two directories differ, which holds
    // only as long as no directory is written into it.
    for (const char* name : {"sino_tr.s", "sino_ra.s", "sino_sc.s", "norm.n", "sino_tr.s.hdr"})
        EXPECT_EQ(testsupport::ReadFile(dir.File(name)), testsupport::ReadFile(again.File(name))) << name;
}
} // namespace
