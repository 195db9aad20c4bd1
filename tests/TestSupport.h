#ifndef ZELKOR_TESTSUPPORT_H
#define ZELKOR_TESTSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class oOutputManager;

// Helpers shared by the test files: scratch directories (a run's among
// them), whole-file I/O, and the output of a call in this process or of a
// program run as a child process, captured.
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

// The output manager of a run (root "run", quiet) in `directory`, which is
// the working directory for the life of the object or until Close, as the
// converters have both when they write their outputs. Whatever still logs
// through the manager (a conversion object's destructor) goes before Close.
class RunDirectory
{
  public:
    explicit RunDirectory(const std::string& directory);
    ~RunDirectory();
    RunDirectory(const RunDirectory&) = delete;
    RunDirectory& operator=(const RunDirectory&) = delete;
    // Ends the run (its log is then complete) and leaves the directory.
    void Close();

  private:
    std::unique_ptr<WorkingDirectory> m_Inside;
    std::unique_ptr<oOutputManager> m_Manager;
};

// A variable of this process's environment, which the programs it starts
// inherit, set (or removed, with null) for as long as the object lives; the
// previous value comes back on destruction.
class ScopedEnvironment
{
  public:
    ScopedEnvironment(const std::string& name, const char* value);
    ScopedEnvironment(const std::string& name, const std::string& value) : ScopedEnvironment(name, value.c_str()) {}
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    void Set(const char* value);
    std::string m_Name;
    std::string m_Previous;
    bool m_Had = false;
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

// What one call in this process returned and wrote on standard output and
// standard error, as a Linux build writes them.
struct Captured
{
    int status = -1;
    std::string out;
    std::string err;
};
Captured Capture(const std::function<int()>& call);

// The usage page of a converter up to its build stamp, and the number of
// lines of the whole page.
struct UsagePage
{
    std::string head;
    int lines;
};
// Checks that `out` is `prefix` followed by `page` with any build stamp.
void ExpectUsage(const std::string& out, const std::string& prefix, const UsagePage& page);

// Whether RunWithAddressLimit bounds its child: on Linux, except in
// AddressSanitizer builds, whose shadow memory rules out such a limit.
bool AddressLimitAvailable();

// Runs `operation` in a child process whose address space may grow by at
// most `headroom` bytes beyond what it holds when it starts, so that an
// allocation the system would grant lazily fails there at once. The status
// is 0 or 1 as the operation returns, 2 when an exception left it (which
// would have ended a program), 3 when the child could not be bounded, -1
// when the child did not end by itself (`err` then says how); `err` is its
// standard error. Without a bounded child the operation runs in this
// process, unbounded.
RunResult RunWithAddressLimit(const std::function<int()>& operation, size_t headroom);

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

// Outputs of the conversions run in this process whose temporary lies on a
// device while this lives: /dev/full refuses every byte, as a full disk
// does, and /dev/null takes every byte and keeps none (a sink for a file of
// gigabytes). A run never follows a link planted at a temporary's name, so
// the link to the device is made when the run opens that temporary, and the
// temporary is opened through it: what follows (the rename, a size check, the
// removal of a failed file) sees the device as a run writing onto it would.
// Every other temporary is created as in any run. One at a time; a program
// run as a child process creates its own temporaries.
class DeviceTemporaries
{
  public:
    DeviceTemporaries();
    ~DeviceTemporaries();
    DeviceTemporaries(const DeviceTemporaries&) = delete;
    DeviceTemporaries& operator=(const DeviceTemporaries&) = delete;
    // `output` is named as the run names it: relative to the working
    // directory, or absolute.
    void Put(const std::string& output, const std::string& device);
};
} // namespace testsupport

#endif
