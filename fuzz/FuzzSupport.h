#ifndef ZELKOR_FUZZSUPPORT_H
#define ZELKOR_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What every fuzz target shares. The readers take file paths, so each input
// is written into files of one directory per process, rewritten for every
// input; an input may carry several files (a header and its data, a list and
// the headers it names), separated by a line that holds only "%%".
namespace zelkorfuzz
{
// The line that separates the files of one input. The line end before it
// belongs to the separator, so that a binary file can end anywhere: a header
// that must end its last line is followed by an empty line, then "%%".
const char* const PartSeparator = "%%";

// Called once from LLVMFuzzerInitialize: makes the work directory, silences
// the converters' messages (unless ZELKOR_FUZZ_VERBOSE is set, to read them
// while replaying a reproducer) and makes libFuzzer's artifact path absolute,
// since some targets read their inputs from inside the work directory.
void Setup(int* argc, char*** argv);

// The directory of this process's input files, and a path inside it.
const std::string& WorkDirectory();
std::string WorkPath(const std::string& name);

// Writes `size` bytes as file `name` of the work directory; a failure to
// write is the harness's own and ends the process.
void WriteWorkFile(const std::string& name, const uint8_t* data, size_t size);
void WriteWorkFile(const std::string& name, const std::string& text);
void RemoveWorkFile(const std::string& name);

// The files of one input: part i (up to the first "\n%%\n" after the part
// before) is written as names[i], the last name takes whatever follows, and
// the files of missing parts are removed so that nothing of the previous
// input remains.
void WriteParts(const uint8_t* data, size_t size, const std::vector<std::string>& names);

// Joins parts as WriteParts splits them; for the seed generator.
std::string JoinParts(const std::vector<std::string>& parts);

// A file of `size` zero bytes that takes no disk space: the list-mode
// readers take only full-size frames.
void MakeSparseFile(const std::string& path, int64_t size);

// The list-mode lists name their headers, and the headers their data,
// relative to the working directory: while one lives, the process works in
// the work directory.
class InWorkDirectory
{
  public:
    InWorkDirectory();
    ~InWorkDirectory();
    InWorkDirectory(const InWorkDirectory&) = delete;
    InWorkDirectory& operator=(const InWorkDirectory&) = delete;

  private:
    std::string m_Previous;
};

// Ends the process after a message: the harness itself could not be set up.
[[noreturn]] void Abort(const std::string& message);
} // namespace zelkorfuzz

#endif
