/*
 * Searches text headers line by line for declared key texts and converts the text beside each
 * match into the caller's variables. A caller adds its keys and stop rules, calls Open, then Scan;
 * Scan hands lines to ExamineLine, which finds where the value starts, cleans it with CleanValue
 * and passes it to the target of the key or of its sub-keys. Targets hold functions that write
 * through the caller's raw pointers, so those variables must outlive the last scan. The match
 * count is shared state: Open clears it, ExamineLine raises it and Scan compares it with the stop
 * count.
 */
#include "oInterfileReader.h"

#include "oMiscellaneous.h"
#include "oOutputManager.h"
#include "oPlatform.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

oInterfileTarget::oInterfileTarget() : m_IsText(false), m_Assign() {}

oInterfileTarget oInterfileTarget::Text(std::string* value)
{
    return Custom(true, [value](const std::string& text) { *value = text; });
}

oInterfileTarget oInterfileTarget::Integer(int* value)
{
    return Custom(false, [value](const std::string& text) {
        // Two limits apply in turn: strtoll saturates at 64 bits, then the result is clamped to
        // int, so "3000000000" gives 2147483647 where int has 32 bits, not a wrapped negative
        // number.
        const int64_t number = ParseInteger(text);
        *value = number > INT_MAX ? INT_MAX : (number < INT_MIN ? INT_MIN : static_cast<int>(number));
    });
}

oInterfileTarget oInterfileTarget::Integer(int64_t* value)
{
    return Custom(false, [value](const std::string& text) { *value = ParseInteger(text); });
}

oInterfileTarget oInterfileTarget::Integer(uint32_t* value)
{
    // Going through uint64_t keeps the low 32 bits: "-1" gives 4294967295 and "4294967297" gives
    // 1. Text beyond 64 bits has saturated before this point, so the modulo then applies to the
    // limit.
    return Custom(false, [value](const std::string& text) {
        *value = static_cast<uint32_t>(static_cast<uint64_t>(ParseInteger(text)));
    });
}

oInterfileTarget oInterfileTarget::Real(double* value)
{
    return Custom(false, [value](const std::string& text) { *value = ParseReal(text); });
}

oInterfileTarget oInterfileTarget::Real(float* value)
{
    return Custom(false, [value](const std::string& text) {
        *value = Misc_ToSingle(ParseReal(text));
    });
}

namespace
{
// Truncation toward zero that stays defined for every double: not-a-number
// gives 0, magnitudes beyond 64 bits saturate.
int64_t TruncateReal(double number)
{
    // Not-a-number must be caught first: it fails both comparisons below and would reach the cast,
    // which is undefined for it.
    if (std::isnan(number)) return 0;
    // The literal has no exact double and rounds to 2^63, the first value that no longer fits, so
    // the test needs >= rather than >. The lower limit, -2^63, is exact and does fit.
    if (number >= 9223372036854775807.0) return INT64_MAX;
    if (number <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(number);
}
} // namespace

oInterfileTarget oInterfileTarget::TruncatedReal(int* value)
{
    return Custom(false, [value](const std::string& text) {
        // Reading a real first keeps exponents: "1e3" gives 1000 here, while ParseInteger would
        // stop at the "e" and give 1. "-2.7" gives -2.
        const int64_t number = TruncateReal(ParseReal(text));
        *value = number > INT_MAX ? INT_MAX : (number < INT_MIN ? INT_MIN : static_cast<int>(number));
    });
}

oInterfileTarget oInterfileTarget::TruncatedReal(uint32_t* value)
{
    return Custom(false, [value](const std::string& text) {
        *value = static_cast<uint32_t>(static_cast<uint64_t>(TruncateReal(ParseReal(text))));
    });
}

oInterfileTarget oInterfileTarget::TruncatedReal(int64_t* value)
{
    return Custom(false, [value](const std::string& text) { *value = TruncateReal(ParseReal(text)); });
}

oInterfileTarget oInterfileTarget::Custom(bool isText, std::function<void(const std::string&)> assign)
{
    oInterfileTarget target;
    target.m_IsText = isText;
    target.m_Assign = std::move(assign);
    return target;
}

// Only m_AssignFromLine is set, so the target acts through AssignFromLine alone. ExamineLine uses
// that call for keys without sub-keys; sub-keys are served by Assign, which does nothing for such
// a target.
oInterfileTarget oInterfileTarget::FromLine(bool isText,
                                            std::function<int(const std::string& line, const std::string& value)> assign)
{
    oInterfileTarget target;
    target.m_IsText = isText;
    target.m_AssignFromLine = std::move(assign);
    return target;
}

int oInterfileTarget::AssignFromLine(const char* line, const std::string& value) const
{
    if (m_AssignFromLine) return m_AssignFromLine(line, value);
    Assign(value);
    return 0;
}

void oInterfileTarget::Assign(const std::string& value) const
{
    // A default target holds no function, and calling an empty std::function would throw.
    if (m_Assign) m_Assign(value);
}

int64_t oInterfileTarget::ParseInteger(const std::string& text)
{
    return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

double oInterfileTarget::ParseReal(const std::string& text)
{
    // strtod also accepts exponents, "nan" and "inf", so a target can receive values that are not
    // finite.
    return std::strtod(text.c_str(), nullptr);
}

oInterfileKey::oInterfileKey(const std::string& text)
    : m_Texts(1, text),
      m_Excluded(),
      m_OnlyBeforeFirstEqual(false),
      m_Start(oInterfileValueStart::AfterEqual),
      m_KeepSpaces(false),
      m_AfterLastBackslash(false),
      m_Weight(1),
      m_Target(),
      m_SubKeys(),
      m_Found(false)
{
}

oInterfileKey& oInterfileKey::OrIfAbsent(const std::string& alternative)
{
    m_Texts.push_back(alternative);
    return *this;
}

oInterfileKey& oInterfileKey::NotInLinesWith(const std::string& text)
{
    // One excluded text is held per key: a second call replaces the first.
    m_Excluded = text;
    return *this;
}

oInterfileKey& oInterfileKey::OnlyBeforeFirstEqual()
{
    m_OnlyBeforeFirstEqual = true;
    return *this;
}

oInterfileKey& oInterfileKey::ValueFrom(oInterfileValueStart start)
{
    m_Start = start;
    return *this;
}

oInterfileKey& oInterfileKey::KeepSpaces()
{
    m_KeepSpaces = true;
    return *this;
}

oInterfileKey& oInterfileKey::AfterLastBackslash()
{
    m_AfterLastBackslash = true;
    return *this;
}

oInterfileKey& oInterfileKey::Counts(int weight)
{
    m_Weight = weight;
    return *this;
}

oInterfileKey& oInterfileKey::Into(const oInterfileTarget& target)
{
    m_Target = target;
    return *this;
}

oInterfileKey& oInterfileKey::SubKey(const std::string& text, const oInterfileTarget& target, int weight)
{
    m_SubKeys.push_back(SubKeyEntry{text, target, weight, false});
    return *this;
}

oInterfileReader::oInterfileReader(const std::string& origin)
    : m_Origin(origin),
      m_Path(),
      m_Stream(),
      m_Keys(),
      m_SkipFirst('\0'),
      m_SkipLines(false),
      m_StopCount(0),
      m_StopAfterFirstMatch(false),
      m_EndAtLongLine(false),
      m_Count(0)
{
}

oInterfileKey& oInterfileReader::AddKey(const std::string& text)
{
    // A deque keeps references to its elements valid when it grows at the end; a vector would move
    // the keys and break the references handed out earlier.
    m_Keys.emplace_back(text);
    return m_Keys.back();
}

void oInterfileReader::SkipLinesBeginningWith(char first)
{
    m_SkipFirst = first;
    // The separate flag is needed because an empty line also begins with '\0', the initial value
    // of m_SkipFirst, and would otherwise be skipped by default.
    m_SkipLines = true;
}

void oInterfileReader::StopWhenCountReaches(int count)
{
    // Zero or a negative count turns this stop rule off, since Scan tests for a positive value.
    m_StopCount = count;
}

void oInterfileReader::StopAfterFirstMatchingLine()
{
    m_StopAfterFirstMatch = true;
}

void oInterfileReader::EndAtLongLine()
{
    m_EndAtLongLine = true;
}

int oInterfileReader::RefuseNonRegularFile(const std::string& origin, const std::string& description,
                                           const std::string& path)
{
    if (Misc_IsNonRegularFile(path))
    {
        LogError("***** ", origin, " -> ", description, " '", path, "' is not a regular file !");
        return 1;
    }
    // The log and the temporaries are created afresh: read as an input, such
    // a file would be gone or half-written before it is read.
    const oOutputManager* manager = oOutputManager::mp_Instance;
    // Without an output manager there are no run outputs to compare with, and the path is
    // accepted.
    const std::string output = manager == nullptr ? "" : manager->FindRunOutput(path);
    if (output.empty()) return 0;
    LogError("***** ", origin, " -> ", description, " '", path, "' is the same file as the output '", output,
             "' of this run !");
    return 1;
}

int oInterfileReader::Open(const std::string& path, const std::string& description)
{
    m_Path = path;
    m_Count = 0;
    // Clearing the marks makes WasFound speak of the latest header only. The targets' variables
    // are not reset: a key absent from a second header leaves the value read from the first.
    for (oInterfileKey& key : m_Keys)
    {
        key.m_Found = false;
        for (oInterfileKey::SubKeyEntry& subKey : key.m_SubKeys) subKey.m_Found = false;
    }
    // This check has to precede the opening, because opening a FIFO for reading can itself block
    // until a writer appears.
    if (RefuseNonRegularFile(m_Origin, description, path) != 0) return 1;
    m_Stream.open(path.c_str());
    if (!m_Stream.is_open())
    {
        LogError("***** ", m_Origin, " -> ", description, " '", path, "' is missing or corrupted !");
        return 1;
    }
    return 0;
}

int oInterfileReader::Scan()
{
    char line[LineBufferSize];
    int lineNumber = 1;
    m_Stream.getline(line, LineBufferSize);
    // An empty file ends the loop before any line is examined and still gives 0, so a caller that
    // needs a key has to ask the count or WasFound.
    while (!m_Stream.eof())
    {
        // getline fails without reaching the end when the buffer filled up
        // before the end of the line (or the device failed): going on would
        // read the same position for ever.
        if (m_Stream.bad())
        {
            LogError("***** ", m_Origin, " -> Failed to read line ", lineNumber, " of header file '", m_Path, "' !");
            m_Stream.close();
            return 1;
        }
        // fail() is also true after a device error, so bad() is tested first; in the other order
        // such an error would be reported as a long line.
        if (m_Stream.fail())
        {
            if (m_EndAtLongLine) break;
            LogError("***** ", m_Origin, " -> Line ", lineNumber, " of header file '", m_Path, "' is longer than ",
                     LineBufferSize - 1, " characters !");
            m_Stream.close();
            return 1;
        }
        if (!(m_SkipLines && line[0] == m_SkipFirst))
        {
            bool failed = false;
            const bool matched = ExamineLine(line, failed);
            if (failed)
            {
                m_Stream.close();
                return 1;
            }
            // Both stop rules are tested after the whole line has been examined, so later keys on
            // that line still set their values and the count can pass its limit: with a limit of
            // 2, a line that raises it from 1 to 3 ends the scan at 3.
            if (m_StopAfterFirstMatch && matched) break;
            if (m_StopCount > 0 && m_Count >= m_StopCount) break;
        }
        m_Stream.getline(line, LineBufferSize);
        lineNumber++;
    }
    m_Stream.close();
    return 0;
}

namespace
{
std::string CleanValue(const char* start, bool keepSpaces, bool isText, bool afterLastBackslash)
{
    std::string value;
    for (const char* character = start; *character != '\0'; character++)
    {
        // Inner spaces go as well as outer ones, so "1 024" becomes "1024"; tabs stay. A carriage
        // return may remain in a number, where the conversion stops at it.
        if (*character == ' ' && !keepSpaces) continue;
        if (*character == '\r' && isText) continue;
        value += *character;
    }
    if (afterLastBackslash)
    {
        // "C:\data\scan.s" becomes "scan.s". A value without a backslash is kept whole, and one
        // that ends with a backslash becomes empty.
        const size_t backslash = value.find_last_of('\\');
        if (backslash != std::string::npos) value = value.substr(backslash + 1);
    }
    return value;
}
} // namespace

bool oInterfileReader::ExamineLine(const char* line, bool& failed)
{
    const size_t lineLength = std::strlen(line);
    const char* firstEqual = std::strchr(line, '=');
    bool anyMatch = false;
    for (oInterfileKey& key : m_Keys)
    {
        if (!key.m_Excluded.empty() && std::strstr(line, key.m_Excluded.c_str()) != nullptr) continue;
        const char* found = nullptr;
        size_t foundLength = 0;
        for (const std::string& text : key.m_Texts)
        {
            found = std::strstr(line, text.c_str());
            if (found != nullptr)
            {
                foundLength = text.size();
                break;
            }
        }
        if (found == nullptr) continue;
        // Only the first occurrence of the text that was found is judged. If it lies beyond the
        // "=", the key is passed over without trying its remaining alternatives.
        if (key.m_OnlyBeforeFirstEqual && firstEqual != nullptr && found >= firstEqual) continue;
        anyMatch = true;
        // The mark is set before any target runs, so it stays when the target refuses the value,
        // and a key with sub-keys is found even if none of them is in the line.
        key.m_Found = true;

        const char* valueStart = line;
        switch (key.m_Start)
        {
            case oInterfileValueStart::AfterEqual:
                // For "matrix size [1] := 128" the value starts after the "=" as " 128", which
                // becomes "128" once spaces are removed.
                valueStart = firstEqual != nullptr ? firstEqual + 1 : line;
                break;
            case oInterfileValueStart::AfterKey:
                valueStart = found + foundLength;
                break;
            case oInterfileValueStart::AfterKeyPlusOne:
                // A key at the very end of its line has no separator to skip
                // and leaves an empty value.
                valueStart = found + foundLength < line + lineLength ? found + foundLength + 1 : line + lineLength;
                break;
        }

        if (key.m_SubKeys.empty())
        {
            m_Count += key.m_Weight;
            if (key.m_Target.AssignFromLine(
                    line, CleanValue(valueStart, key.m_KeepSpaces, key.m_Target.IsText(), key.m_AfterLastBackslash)) != 0)
            {
                failed = true;
                return anyMatch;
            }
            continue;
        }
        for (oInterfileKey::SubKeyEntry& subKey : key.m_SubKeys)
        {
            // The whole line is searched, not just the part after the key, and several sub-keys
            // may match the same line.
            if (std::strstr(line, subKey.m_Text.c_str()) == nullptr) continue;
            subKey.m_Found = true;
            // The value is cleaned anew for each sub-key, because the removal of carriage returns
            // depends on that sub-key's target.
            subKey.m_Target.Assign(
                CleanValue(valueStart, key.m_KeepSpaces, subKey.m_Target.IsText(), key.m_AfterLastBackslash));
            m_Count += subKey.m_Weight;
        }
    }
    return anyMatch;
}

std::string oInterfileReader::ResolveDataFile(const std::string& headerPath, const std::string& dataName,
                                              oDataFileRule rule)
{
    if (rule == oDataFileRule::AsWritten) return dataName;
    // A name that starts at a root (or, where drive letters exist, with one)
    // is already complete.
    if (rule == oDataFileRule::JoinRelative)
    {
        if (!dataName.empty() && Misc_IsPathSeparator(dataName[0])) return dataName;
        if (dataName.size() > 1 && dataName[1] == ':' && Misc_IsPathSeparator(':')) return dataName;
    }

    size_t separator = std::string::npos;
    // The position is one past the character examined, so the unsigned counter stops at 0 instead
    // of wrapping.
    for (size_t position = headerPath.size(); position > 0; position--)
    {
        if (Misc_IsPathSeparator(headerPath[position - 1]))
        {
            separator = position - 1;
            break;
        }
    }
    if (separator == std::string::npos) return dataName;
    // "C:header.hdr" names the current directory of drive C: the name goes
    // right after the colon.
    if (headerPath[separator] == ':') return headerPath.substr(0, separator + 1) + dataName;
    // "run/scan.hdr" with "scan.s" gives "run/scan.s", and "/scan.hdr" gives "/scan.s". Under
    // JoinAlways a rooted name is joined too: "/data/a.s" named by "/hdr/a.hdr" gives
    // "/hdr//data/a.s".
    return headerPath.substr(0, separator) + "/" + dataName;
}
