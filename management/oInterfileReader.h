#ifndef ZELKOR_OINTERFILEREADER_H
#define ZELKOR_OINTERFILEREADER_H

#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// Where a value is stored once its text has been taken from a header line.
// Text targets also lose every carriage return of the value; numbers are read
// as the C library reads them (base-10 integers, decimal reals, no error
// check: text without a leading number gives 0).
class oInterfileTarget
{
  public:
    // The key is recognised (and counted) but sets nothing.
    oInterfileTarget();

    static oInterfileTarget Text(std::string* value);
    // Integers; out-of-range text saturates to the limits of an int.
    static oInterfileTarget Integer(int* value);
    static oInterfileTarget Integer(int64_t* value);
    // The integer taken modulo 2^32, as a negative number stored in an
    // unsigned field would be.
    static oInterfileTarget Integer(uint32_t* value);
    static oInterfileTarget Real(double* value);
    // A decimal real rounded to single precision.
    static oInterfileTarget Real(float* value);
    // A decimal real truncated toward zero (not-a-number gives 0).
    static oInterfileTarget TruncatedReal(int* value);
    static oInterfileTarget TruncatedReal(uint32_t* value);
    static oInterfileTarget TruncatedReal(int64_t* value);
    // Any other use of the cleaned value; `isText` decides whether carriage
    // returns are removed as from a text value.
    static oInterfileTarget Custom(bool isText, std::function<void(const std::string&)> assign);
    // A use that also needs the whole line (an index written before the
    // "="); a non-zero result, after its own message, ends the scan with a
    // failure.
    static oInterfileTarget FromLine(bool isText,
                                     std::function<int(const std::string& line, const std::string& value)> assign);

    bool IsText() const { return m_IsText; }
    void Assign(const std::string& value) const;
    // Assigns the value taken from `line`; non-zero when the scan must fail.
    int AssignFromLine(const char* line, const std::string& value) const;

    // The C library conversions the targets use, exposed for readers that
    // convert a value themselves.
    static int64_t ParseInteger(const std::string& text);
    static double ParseReal(const std::string& text);

  private:
    bool m_IsText;
    std::function<void(const std::string&)> m_Assign;
    std::function<int(const std::string&, const std::string&)> m_AssignFromLine;
};

// How a header's data-file name becomes a path. The headers of the scanner's
// own tools name their data beside them; the sinogram lists of a list-mode
// run name paths that are already relative to the working directory.
enum class oDataFileRule
{
    JoinRelative, // a relative name is joined to the header's directory, an absolute one kept
    AsWritten,    // the name is used as the header gives it
    JoinAlways    // every name is joined to the header's directory
};

enum class oInterfileValueStart
{
    AfterEqual,      // text after the first "=" of the line (the whole line without one)
    AfterKey,        // text right after the key
    AfterKeyPlusOne  // text one character after the end of the key, whatever that character is
};

// One key of a header reader. A key matches when its text occurs anywhere in
// the line (case-sensitive; keys are often written without their first
// letter so that either case matches).
class oInterfileKey
{
  public:
    explicit oInterfileKey(const std::string& text);

    // An alternative text, tested only when the texts before it are absent
    // from the line; the value and the count are those of the key.
    oInterfileKey& OrIfAbsent(const std::string& alternative);
    // The key does not match in a line holding this text.
    oInterfileKey& NotInLinesWith(const std::string& text);
    // The key matches only where it begins before the first "=" of the line
    // (or in a line without "=").
    oInterfileKey& OnlyBeforeFirstEqual();
    oInterfileKey& ValueFrom(oInterfileValueStart start);
    // Spaces are removed from the value unless this is asked.
    oInterfileKey& KeepSpaces();
    // Only the part after the last backslash of the value is kept (a Windows
    // path written into a header).
    oInterfileKey& AfterLastBackslash();
    // What a match adds to the reader's count (1 unless said otherwise).
    oInterfileKey& Counts(int weight);
    oInterfileKey& Into(const oInterfileTarget& target);
    // A sub-key is tested only in lines that hold its key, each sub-key
    // independently, in the order they were added; its value follows the
    // key's value rule. A key with sub-keys counts and sets values only
    // through them.
    oInterfileKey& SubKey(const std::string& text, const oInterfileTarget& target, int weight = 1);

    // Whether a line of the last scan held the key (its target had the
    // value, whatever it made of it), and whether one held the key and the
    // sub-key numbered `index`, from 0 in the order they were added. The
    // reader's count cannot tell a key given twice from two keys given once:
    // a reader that needs a key asks it.
    bool WasFound() const { return m_Found; }
    bool SubKeyWasFound(size_t index) const { return index < m_SubKeys.size() && m_SubKeys[index].m_Found; }

  private:
    friend class oInterfileReader;
    struct SubKeyEntry
    {
        std::string m_Text;
        oInterfileTarget m_Target;
        int m_Weight;
        bool m_Found;
    };

    std::vector<std::string> m_Texts;
    std::string m_Excluded;
    bool m_OnlyBeforeFirstEqual;
    oInterfileValueStart m_Start;
    bool m_KeepSpaces;
    bool m_AfterLastBackslash;
    int m_Weight;
    oInterfileTarget m_Target;
    std::vector<SubKeyEntry> m_SubKeys;
    bool m_Found;
};

// The one way every text header is read: the reader declares its keys in test
// order, the lines it skips and its stop rule, then opens and scans the
// header. Lines are read into a buffer of 1024 characters; the first line is
// read before the loop and, while the stream is not at its end, a line is
// examined and the next one read, so a last line without an end of line is
// never examined. A longer line is outside every header format and ends the
// reading, with an error unless the reader lets its count decide.
class oInterfileReader
{
  public:
    static const int LineBufferSize = 1024;

    // `origin` names the operation in the reader's messages, such as
    // "oSinoModeCreation::InitNetTrue()".
    explicit oInterfileReader(const std::string& origin);

    // Keys are tested in the order they are added. The reference stays valid
    // for the life of the reader, and tells after the scan whether the key
    // was found.
    oInterfileKey& AddKey(const std::string& text);
    // Lines whose first character is `first` are skipped whole.
    void SkipLinesBeginningWith(char first);
    // The scan ends after a line that has brought the count to `count` or more.
    void StopWhenCountReaches(int count);
    // The scan ends after the first line on which a key matched.
    void StopAfterFirstMatchingLine();
    // A line longer than the buffer ends the scan without an error: the keys
    // found before it count, and the reader's count decides.
    void EndAtLongLine();

    // Opens the header as a text stream. Failure: "***** " + origin + " -> " +
    // description + " '" + path + "' is missing or corrupted !", result 1.
    int Open(const std::string& path, const std::string& description);
    // Reads the header as declared and closes it; 1 after an error message
    // when a line is longer than 1023 characters (unless EndAtLongLine was
    // asked). Keys set their targets while the lines are read: a key found
    // again overwrites its value and counts again.
    int Scan();

    int GetCount() const { return m_Count; }

    // Inputs must be regular files: a FIFO would hang the run and a device
    // would be read without end. 1 after "***** " + origin + " -> " +
    // description + " '" + path + "' is not a regular file !" for a path
    // that exists and is something else; an absent path is left to the
    // caller's own message. An input that is one of the run's own outputs
    // (the log, a temporary) is refused as well, naming that output.
    static int RefuseNonRegularFile(const std::string& origin, const std::string& description,
                                    const std::string& path);

    // The path of the data file a header names, by the reader's rule. A
    // header path without directory leaves every name as it is.
    static std::string ResolveDataFile(const std::string& headerPath, const std::string& dataName,
                                       oDataFileRule rule);

  private:
    // Tests the line against every key, marking those found; returns whether
    // any key matched. `failed` is set when a target refused its value.
    bool ExamineLine(const char* line, bool& failed);

    std::string m_Origin;
    std::string m_Path;
    std::ifstream m_Stream;
    std::deque<oInterfileKey> m_Keys;
    char m_SkipFirst;
    bool m_SkipLines;
    int m_StopCount;
    bool m_StopAfterFirstMatch;
    bool m_EndAtLongLine;
    int m_Count;
};

#endif
