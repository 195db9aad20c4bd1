#ifndef ZELKOR_TESTSUPPORT_H
#define ZELKOR_TESTSUPPORT_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Helpers shared by the test files: scratch directories, whole-file I/O and
// running a program as a child process with its output captured.
namespace testsupport
{
// A fresh, empty directory, removed with everything in it on destruction.
class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_Path; }
    std::string File(const std::string& name) const { return m_Path + "/" + name; }

  private:
    std::string m_Path;
};

// The working directory changed for a scope: the list-mode readers take
// their inputs' paths from it, as the converter's user gives them.
class WorkingDirectory
{
  public:
    explicit WorkingDirectory(const std::string& path) : m_Previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory()
    {
        std::error_code error;
        std::filesystem::current_path(m_Previous, error);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  private:
    std::filesystem::path m_Previous;
};

struct RunResult
{
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `program` with `args` in the working directory `workDir`; standard
// output and standard error are captured byte for byte.
RunResult Run(const std::string& program, const std::vector<std::string>& args, const std::string& workDir);

// The bit pattern of a float and back, for results compared bit for bit.
uint32_t FloatBits(float value);
float FloatFromBits(uint32_t bits);

// Text as a Linux build writes it: console and text streams put CR LF on
// Windows, and the tests compare the system's texts byte for byte.
std::string WithoutCarriageReturns(const std::string& text);
// The lines of a text, without their ends (CR LF or LF).
std::vector<std::string> SplitLines(const std::string& text);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool Exists(const std::string& path);
// Creates (or truncates) a file of `size` zero bytes that takes no disk space
// where the file system allows it, for tests of files past 4 GB.
void MakeSparseFile(const std::string& path, int64_t size);
// Names of the entries of a directory (without "." and ".."), sorted.
std::vector<std::string> ListDirectory(const std::string& path);
} // namespace testsupport

#endif
