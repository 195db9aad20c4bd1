/*
 * Feeds small header files to oInterfileReader and checks the values, counts, status and error
 * text that come back. Most tests register keys with AddKey, bind them to local variables through
 * oInterfileTarget and hand the reader to ScanText, which writes the header, opens it and scans
 * it. The targets hold the addresses of those locals, so the locals must live until the scan is
 * over. Rules for the reader and its keys are set before the scan. ResolveDataFile is tested
 * apart, on plain path strings, without a reader.
 */
#include "oInterfileReader.h"
#include "oPlatform.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{
using testsupport::TempDir;
using testsupport::WriteFile;

// What one open and scan left behind. The status is that of Open if it failed, otherwise that of
// Scan, with 0 for success. The count is taken after a failure too, so a test can tell how many
// matches came before the error.
struct ScanResult
{
    int status;
    int count;
    std::string err;
};

// Writes the text as header.hdr in the given directory and runs the reader over it. The name is
// the same on each call: a second call replaces the first header, and a test can rebuild the path
// that an error message quotes. The reader arrives with its keys set and may be passed in again.
ScanResult ScanText(oInterfileReader& reader, const TempDir& dir, const std::string& text)
{
    const std::string path = dir.File("header.hdr");
    WriteFile(path, text);
    // Has to start before Open, which can report errors itself. GoogleTest allows one stderr
    // capture at a time, so no return may come between this line and GetCapturedStderr.
    testing::internal::CaptureStderr();
    int status = reader.Open(path, "Input test header");
    // A header that failed to open is not scanned, and the status of Open goes back unchanged.
    if (status == 0) status = reader.Scan();
    const std::string err = testing::internal::GetCapturedStderr();
    return ScanResult{status, reader.GetCount(), err};
}

// One key meets one line per case, and the stored text is compared. AfterEqual takes what follows
// the first equal sign, or the whole line if there is none. AfterKey starts right behind the key,
// and AfterKeyPlusOne drops one more character: "x_dimension=336" leaves "336". A carriage return
// at the end never reaches the value, and spaces are removed unless the key keeps them.
TEST(oInterfileReader, ValueRules)
{
    struct Case
    {
        const char* name;
        const char* key;
        const char* line;
        oInterfileValueStart start;
        bool keepSpaces;
        bool backslash;
        const char* expected;
    };
    const Case cases[] = {
        {"after the first equal sign", "name of data file", "name of data file := my sino.s := x\r",
         oInterfileValueStart::AfterEqual, false, false, "mysino.s:=x"},
        {"whole line without equal sign", "name of data file", "name of data file sino.s\r",
         oInterfileValueStart::AfterEqual, false, false, "nameofdatafilesino.s"},
        {"right after the key", "file_name", "acq file_name C:\\acq\\sc.s\r", oInterfileValueStart::AfterKey, false,
         true, "sc.s"},
        {"interfile line read after the key", "file_name", "file_name := sc.s", oInterfileValueStart::AfterKey, false,
         true, ":=sc.s"},
        {"after the key, spaces kept", "trues ", "trues  1 2", oInterfileValueStart::AfterKey, true, false, " 1 2"},
        {"one separator skipped", "x_dimension", "x_dimension=336", oInterfileValueStart::AfterKeyPlusOne, false,
         false, "336"},
        {"key at the end of the line", "x_dimension", "x_dimension", oInterfileValueStart::AfterKeyPlusOne, false,
         false, ""},
        {"key followed by one character", "x_dimension", "x_dimension ", oInterfileValueStart::AfterKeyPlusOne,
         false, false, ""},
        {"no backslash keeps the whole name", "file_name", "file_name sc.s", oInterfileValueStart::AfterKey, false,
         true, "sc.s"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // No case expects this text, so a case that expects "" shows that the key did store an
        // empty value.
        std::string value = "unset";
        oInterfileReader reader("oTest::Read()");
        // AddKey and its chained calls return a reference to the reader's own key, which lets the
        // two options below still be set after Into.
        oInterfileKey& entry = reader.AddKey(c.key).ValueFrom(c.start).Into(oInterfileTarget::Text(&value));
        if (c.keepSpaces) entry.KeepSpaces();
        if (c.backslash) entry.AfterLastBackslash();
        // The line feed is needed: a last line without one is not counted, and the count of 1
        // below would fail.
        const ScanResult result = ScanText(reader, dir, std::string(c.line) + "\n");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.count, 1);
        EXPECT_EQ(value, c.expected);
    }
}

// Conversion stops at the first character that does not fit and raises no error: "abc12" gives 0
// and "1e-3xyz" gives 1e-3. The status stays 0 even for a number that its target cannot hold.
TEST(oInterfileReader, NumbersFollowTheCLibraryWithoutErrorCheck)
{
    TempDir dir;
    int integer = -1, notNumber = -1, huge = -1, truncatedInt = -1;
    int64_t total = -1;
    uint32_t negative = 0, truncated = 0, crlf = 0;
    float single = 0.0f;
    double real = 0.0;
    oInterfileReader reader("oTest::Read()");
    reader.AddKey("integer").Into(oInterfileTarget::Integer(&integer));
    reader.AddKey("not a number").Into(oInterfileTarget::Integer(&notNumber));
    reader.AddKey("huge").Into(oInterfileTarget::Integer(&huge));
    reader.AddKey("total").Into(oInterfileTarget::Integer(&total));
    reader.AddKey("negative").Into(oInterfileTarget::Integer(&negative));
    // The line "int truncated" contains this key as well. Without the exclusion it would count
    // twice, making 11 in all, and its 299 would replace the value checked here.
    reader.AddKey("truncated").NotInLinesWith("int").Into(oInterfileTarget::TruncatedReal(&truncated));
    reader.AddKey("int truncated").Into(oInterfileTarget::TruncatedReal(&truncatedInt));
    reader.AddKey("crlf").Into(oInterfileTarget::Integer(&crlf));
    reader.AddKey("single").Into(oInterfileTarget::Real(&single));
    reader.AddKey("real").Into(oInterfileTarget::Real(&real));
    const ScanResult result = ScanText(reader, dir,
                                       "integer := 3 36\n"
                                       "not a number := abc12\n"
                                       "huge := 99999999999\n"
                                       "total := 12345678901\n"
                                       "negative := -5\n"
                                       "truncated := -1.9\n"
                                       "int truncated := 299.99\n"
                                       "crlf := 300\r\n"
                                       "single := 0.1\n"
                                       "real := 1e-3xyz\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.count, 10);
    EXPECT_EQ(integer, 336); // spaces go before the conversion
    EXPECT_EQ(notNumber, 0);
    // Too large for an int, the value is held at the upper limit instead of wrapping.
    EXPECT_EQ(huge, INT_MAX);
    EXPECT_EQ(total, 12345678901LL);
    // An unsigned target wraps a negative number modulo 2^32: 4294967296 - 5 = 4294967291.
    EXPECT_EQ(negative, 4294967291u);
    // The fraction is dropped towards zero first, -1.9 to -1, and the result then wraps to 2^32 -
    // 1.
    EXPECT_EQ(truncated, 4294967295u);
    EXPECT_EQ(truncatedInt, 299);
    EXPECT_EQ(crlf, 300u);
    EXPECT_EQ(single, 0.1f);
    EXPECT_EQ(real, 1e-3);
}

// The number behind each header line below is what it adds to the count: 1 + 1 + 2 + 1 = 5.
// Variables start at -1 or empty, so one that no line sets can be told apart.
TEST(oInterfileReader, AlternativesSubKeysExclusionsAndPosition)
{
    TempDir dir;
    std::string isotope, dataFile;
    int elements = -1, views = -1, sinos = -1, span = -1;
    oInterfileReader reader("oTest::Read()");
    // Keys match anywhere in a line. Without its first letter, "sotope name" is found in both
    // "Isotope name" and "isotope name". A line that holds both texts counts once.
    reader.AddKey("ose type").OrIfAbsent("sotope name").Into(oInterfileTarget::Text(&isotope));
    // The key has no target of its own. Each sub-key found on the same line counts by itself and
    // takes the value of the line, so "[1][3] := 7" sets both elements and sinos to 7.
    reader.AddKey("matrix size")
        .SubKey("[1]", oInterfileTarget::Integer(&elements))
        .SubKey("[2]", oInterfileTarget::Integer(&views))
        .SubKey("[3]", oInterfileTarget::Integer(&sinos));
    // "file_name" is also part of "acquisition_file_name", so without the exclusion that line
    // would set dataFile and raise the count to 6.
    reader.AddKey("file_name")
        .NotInLinesWith("acquisition_file_name")
        .ValueFrom(oInterfileValueStart::AfterKey)
        .Into(oInterfileTarget::Text(&dataFile));
    // The value starts one character behind the key, not behind the equal sign: "span 11 := 3" is
    // read from "11 := 3" and gives 11.
    reader.AddKey("span").OnlyBeforeFirstEqual().ValueFrom(oInterfileValueStart::AfterKeyPlusOne).Into(
        oInterfileTarget::Integer(&span));
    const ScanResult result = ScanText(reader, dir,
                                       "Isotope name := Ga-68\r\n"    // 1: the alternative
                                       "dose type isotope name := F-18\r\n" // 1: the first text wins
                                       "matrix size [1][3] := 7\n"     // 2: two sub-keys
                                       "matrix size := 9\n"            // 0: no sub-key
                                       "[2] := 5\n"                    // 0: sub-key without its key
                                       "acquisition_file_name sc.s\n"  // 0: excluded
                                       "comment := span 5\n"           // 0: after the equal sign
                                       "span 11 := 3\n");              // 1
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.count, 5);
    EXPECT_EQ(isotope, "F-18");
    EXPECT_EQ(elements, 7);
    // "[2]" stood on a line without "matrix size", so nothing was stored.
    EXPECT_EQ(views, -1);
    EXPECT_EQ(sinos, 7);
    EXPECT_EQ(dataFile, "");
    EXPECT_EQ(span, 11);
}

// A key is found where it would set its value, whatever the count and the
// value make of it; found on one scan, it is forgotten by the next.
TEST(oInterfileReader, KeysTellWhetherTheyWereFound)
{
    TempDir dir;
    oInterfileReader reader("oTest::Read()");
    reader.SkipLinesBeginningWith('#');
    // The limit is met exactly at the span line: isotope adds 1, the third sub-key 1, frame 0 and
    // span 2. A change to one of these weights moves the place where the scan stops.
    reader.StopWhenCountReaches(4);
    oInterfileKey& isotope = reader.AddKey("ose type").OrIfAbsent("sotope name");
    // Empty targets store nothing, yet the sub-keys are still matched and counted.
    oInterfileKey& matrixSize = reader.AddKey("matrix size")
                                    .SubKey("[1]", oInterfileTarget())
                                    .SubKey("[2]", oInterfileTarget())
                                    .SubKey("[3]", oInterfileTarget());
    oInterfileKey& dataFile = reader.AddKey("file_name").NotInLinesWith("acquisition_file_name");
    oInterfileKey& span = reader.AddKey("span").OnlyBeforeFirstEqual().Counts(2);
    oInterfileKey& uncounted = reader.AddKey("frame").Counts(0);
    oInterfileKey& skipped = reader.AddKey("skipped");
    oInterfileKey& afterStop = reader.AddKey("after stop");
    oInterfileKey& absent = reader.AddKey("absent");
    const ScanResult result = ScanText(reader, dir,
                                       "Isotope name := not a number\n" // the alternative, any value
                                       "matrix size := 9\n"             // the key alone: no sub-key
                                       "[2] := 5\n"                     // a sub-key without its key
                                       "matrix size [3] := 7\n"
                                       "acquisition_file_name sc.s\n"   // excluded
                                       "comment := span 5\n"            // after the equal sign
                                       "frame := 2\n"
                                       "#skipped := 1\n"
                                       "span 11 := 3\n"                 // the count reaches 4
                                       "after stop := 1\n");
    ASSERT_EQ(result.status, 0);
    ASSERT_EQ(result.count, 4);
    EXPECT_TRUE(isotope.WasFound());
    EXPECT_TRUE(matrixSize.WasFound());
    EXPECT_FALSE(matrixSize.SubKeyWasFound(0));
    EXPECT_FALSE(matrixSize.SubKeyWasFound(1));
    EXPECT_TRUE(matrixSize.SubKeyWasFound(2));
    // There are three sub-keys, 0 to 2. An index past the last one answers false.
    EXPECT_FALSE(matrixSize.SubKeyWasFound(3));
    EXPECT_FALSE(dataFile.WasFound());
    EXPECT_TRUE(span.WasFound());
    // A weight of 0 keeps the key out of the count but not out of WasFound.
    EXPECT_TRUE(uncounted.WasFound());
    EXPECT_FALSE(skipped.WasFound());
    EXPECT_FALSE(afterStop.WasFound());
    EXPECT_FALSE(absent.WasFound());

    // The same reader scans a new header at the same path. Its keys stay registered, while the
    // marks of the first scan are cleared.
    const ScanResult again = ScanText(reader, dir, "absent := 1\n");
    ASSERT_EQ(again.status, 0);
    EXPECT_TRUE(absent.WasFound());
    EXPECT_FALSE(isotope.WasFound());
    EXPECT_FALSE(matrixSize.WasFound());
    EXPECT_FALSE(matrixSize.SubKeyWasFound(2));
    EXPECT_FALSE(span.WasFound());
}

// Three lines add 1 each: "value := 1", " #value := 3" with its leading space, and "value := 4".
// The frame line sets its variable but weighs 0.
TEST(oInterfileReader, CountsWeightsRepeatsAndSkippedLines)
{
    TempDir dir;
    int frame = -1, value = -1;
    oInterfileReader reader("oTest::Read()");
    reader.SkipLinesBeginningWith('#');
    reader.AddKey("frame ").Counts(0).ValueFrom(oInterfileValueStart::AfterKey).Into(oInterfileTarget::Integer(&frame));
    reader.AddKey("value").Into(oInterfileTarget::Integer(&value));
    const ScanResult result = ScanText(reader, dir,
                                       "frame 4\n"
                                       "value := 1\n"
                                       "#value := 2\n"
                                       " #value := 3\n"
                                       "value := 4\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.count, 3); // only a "#" in the first column skips the line
    EXPECT_EQ(frame, 4);
    // A repeated key overwrites its target, so the last line read decides.
    EXPECT_EQ(value, 4);
}

// A stop takes effect after the line that causes it: the values on that line are still stored, and
// the lines behind it are not read.
TEST(oInterfileReader, StopRules)
{
    {
        TempDir dir;
        int a = 0, b = 0, c = 0;
        oInterfileReader reader("oTest::Read()");
        reader.StopWhenCountReaches(2);
        reader.AddKey("a").Into(oInterfileTarget::Integer(&a));
        reader.AddKey("b").Into(oInterfileTarget::Integer(&b));
        reader.AddKey("c").Into(oInterfileTarget::Integer(&c));
        // The second line takes the count from 1 to 3: the scan stops there.
        const ScanResult result = ScanText(reader, dir, "a = 1\nb c = 2\nc = 3\na = 4\n");
        EXPECT_EQ(result.count, 3);
        EXPECT_EQ(a, 1);
        // Key b already brought the count to 2, yet c on the same line was still read. A 3 here
        // would mean that the scan went on to the next line.
        EXPECT_EQ(c, 2);
    }
    {
        TempDir dir;
        std::string name;
        int after = 0;
        oInterfileReader reader("oTest::Read()");
        reader.StopAfterFirstMatchingLine();
        // With a weight of 0 the key still makes its line a matching one, so the scan ends there
        // although the count is 0.
        reader.AddKey("name of data file").Counts(0).Into(oInterfileTarget::Text(&name));
        reader.AddKey("after").Into(oInterfileTarget::Integer(&after));
        const ScanResult result = ScanText(reader, dir, "nothing\nname of data file := a.s\nafter = 5\n");
        EXPECT_EQ(result.count, 0);
        EXPECT_EQ(name, "a.s");
        EXPECT_EQ(after, 0);
    }
}

// A line counts only if a line feed ends it: "key = 1" alone gives 0, and "key = 1\nkey = 2" gives
// 1. Neither an unfinished last line nor an empty header is an error.
TEST(oInterfileReader, LastLineWithoutEndOfLineAndEmptyHeader)
{
    struct Case
    {
        const char* text;
        int count;
    };
    const Case cases[] = {{"", 0}, {"key = 1", 0}, {"key = 1\nkey = 2", 1}, {"key = 1\nkey = 2\n", 2}, {"\n\n", 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        TempDir dir;
        oInterfileReader reader("oTest::Read()");
        // A key without a target is enough here, since matches count even if no value is stored.
        reader.AddKey("key");
        const ScanResult result = ScanText(reader, dir, c.text);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.count, c.count);
    }
}

// The limit of 1023 characters leaves out the line feed. The first block sits exactly on it and
// passes; the loop goes one character beyond and fails.
TEST(oInterfileReader, LineLongerThanTheBufferEndsTheReadWithAnError)
{
    // "key = 5" has 7 characters, so together with this filler it makes a line of 1023. The "y"
    // added further down makes it 1024. A change to the text "key = 5" has to change the 7 as
    // well.
    const std::string longest(1023 - 7, 'x');
    {
        TempDir dir;
        int key = 0;
        oInterfileReader reader("oTest::Read()");
        reader.AddKey("key").Into(oInterfileTarget::Integer(&key));
        const ScanResult result = ScanText(reader, dir, "key = 5" + longest + "\nkey = 6\n");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.count, 2);
        EXPECT_EQ(key, 6);
    }
    // The long line is tried with another line behind it and as the unfinished end of the file.
    // The second must fail too, although a short unfinished last line passes without an error.
    for (const std::string& tail : {std::string("\nkey = 6\n"), std::string()})
    {
        TempDir dir;
        int key = 0;
        oInterfileReader reader("oTest::Read()");
        reader.AddKey("key").Into(oInterfileTarget::Integer(&key));
        const std::string text = "key = 1\nkey = 5" + longest + "y" + tail;
        const ScanResult result = ScanText(reader, dir, text);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.count, 1);
        EXPECT_EQ(result.err, "***** oTest::Read() -> Line 2 of header file '" + dir.File("header.hdr") +
                                  "' is longer than 1023 characters !\n");
    }
}

// A reader that lets its count decide stops at the long line without an
// error: the keys before it count, the line itself and those after do not.
TEST(oInterfileReader, LineLongerThanTheBufferCanEndTheReadQuietly)
{
    // With 7 + 1100 = 1107 characters, the line is well past the limit of 1023.
    const std::string longLine = "key = 5" + std::string(1100, 'x');
    for (const std::string& tail : {std::string("\nkey = 6\n"), std::string()})
    {
        TempDir dir;
        int key = 0;
        oInterfileReader reader("oTest::Read()");
        reader.EndAtLongLine();
        reader.AddKey("key").Into(oInterfileTarget::Integer(&key));
        const ScanResult result = ScanText(reader, dir, "key = 1\nother = 2\n" + longLine + tail);
        EXPECT_EQ(result.status, 0);
        // Only "key = 1" counts, because "other" matches no key.
        EXPECT_EQ(result.count, 1);
        EXPECT_EQ(key, 1);
        EXPECT_EQ(result.err, "");
    }
}

// Open reports the missing file itself, and its second argument becomes the start of the message.
TEST(oInterfileReader, MissingHeader)
{
    TempDir dir;
    oInterfileReader reader("oTest::Read()");
    // ScanText is of no use here because it would create the header first, so the capture is done
    // by hand.
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.Open(dir.File("absent.hdr"), "Input test header"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "***** oTest::Read() -> Input test header '" + dir.File("absent.hdr") + "' is missing or corrupted !\n");
}

// The header path is cut behind its last separator, and the rule decides whether that directory
// goes in front of the data file name. The paths are only strings, so none of these files has to
// exist.
TEST(oInterfileReader, DataFileBesideTheHeader)
{
    // JoinRelative puts the directory before a relative name and leaves an absolute one alone.
    // AsWritten ignores the header path. JoinAlways puts the directory before absolute names too
    // and keeps their slash, which gives "maps//data/mu.v". A header without a directory adds
    // nothing under any of the three.
    const oDataFileRule join = oDataFileRule::JoinRelative;
    const oDataFileRule asWritten = oDataFileRule::AsWritten;
    const oDataFileRule always = oDataFileRule::JoinAlways;
    struct Case
    {
        const char* header;
        const char* data;
        oDataFileRule rule;
        const char* expected;
    };
    const Case cases[] = {
        {"sinos/norm.n.hdr", "norm.n", join, "sinos/norm.n"},
        {"/a/b/norm.n.hdr", "norm.n", join, "/a/b/norm.n"},
        {"sinos/norm.n.hdr", "/data/norm.n", join, "/data/norm.n"},
        {"norm.n.hdr", "norm.n", join, "norm.n"},
        {"sinos/norm.n.hdr", "sub/norm.n", join, "sinos/sub/norm.n"},
        {"/norm.n.hdr", "norm.n", join, "/norm.n"},
        {"sinos/norm.n.hdr", "", join, "sinos/"},
        // Sinogram lists name data relative to the working directory.
        {"sinos/norm.n.hdr", "norm.n", asWritten, "norm.n"},
        {"/a/b/norm.n.hdr", "/data/norm.n", asWritten, "/data/norm.n"},
        {"norm.n.hdr", "", asWritten, ""},
        // Every name goes below the header's directory, absolute ones too.
        {"maps/mu.v.hdr", "mu.v", always, "maps/mu.v"},
        {"maps/mu.v.hdr", "/data/mu.v", always, "maps//data/mu.v"},
        {"mu.v.hdr", "/data/mu.v", always, "/data/mu.v"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(oInterfileReader::ResolveDataFile(c.header, c.data, c.rule), c.expected)
            << c.header << " + " << c.data << " (rule " << static_cast<int>(c.rule) << ")";
    // Backslashes and drive letters mean something only on Windows, so the same strings give
    // different results. The return keeps the Windows expectations from running elsewhere.
    if (!Misc_IsWindows())
    {
        // Only '/' separates directories here.
        EXPECT_EQ(oInterfileReader::ResolveDataFile("a\\b.hdr", "c.s", join), "c.s");
        // The colon is an ordinary character here, which makes "C:c.s" a relative name that gets
        // joined.
        EXPECT_EQ(oInterfileReader::ResolveDataFile("a/b.hdr", "C:c.s", join), "a/C:c.s");
        return;
    }
    // On Windows a backslash ends the directory as well, and the joined path is written with '/'.
    EXPECT_EQ(oInterfileReader::ResolveDataFile("a\\b.hdr", "c.s", join), "a/c.s");
    // A bare drive prefix acts as the directory and is joined without a slash, since "C:/c.s"
    // would name the root of the drive instead of its current directory.
    EXPECT_EQ(oInterfileReader::ResolveDataFile("C:b.hdr", "c.s", join), "C:c.s");
    // A name with a drive and root, or with a leading backslash as in the next check, is absolute
    // and stays as written.
    EXPECT_EQ(oInterfileReader::ResolveDataFile("a/b.hdr", "D:\\c.s", join), "D:\\c.s");
    EXPECT_EQ(oInterfileReader::ResolveDataFile("a/b.hdr", "\\c.s", join), "\\c.s");
}
} // namespace
