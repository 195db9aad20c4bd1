/*
 * Gives the tests temporary directories, captured output, file helpers, child processes and scoped
 * changes to process-wide state. Programs are run with their output sent to files in a separate
 * temporary directory, which are read back once the child has ended. An operation can also run in
 * a forked child under an address-space limit where the platform allows it, and in the test
 * process elsewhere. Device redirection works through a table shared by the opener hook and the
 * object that installs it. Classes that change the process undo this in their destructors, so
 * their lifetimes must enclose the code they serve.
 */
#include "TestSupport.h"

#include "oOutputFile.h"
#include "oOutputManager.h"
#include "oPlatform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELKOR_TEST_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZELKOR_TEST_UNDER_ASAN 1
#endif
#if defined(__linux__) && !defined(ZELKOR_TEST_UNDER_ASAN)
// AddressSanitizer reserves a huge range of addresses for its shadow memory, so a limit on address
// space cannot be used along with it.
#define ZELKOR_TEST_BOUNDED_CHILD 1
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;

namespace testsupport
{
TempDir::TempDir()
{
    std::random_device device;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; attempt++)
    {
        std::ostringstream name;
        name << "zelkor-test-" << std::hex << device() << device();
        const fs::path candidate = base / name.str();
        std::error_code error;
        // When the directory already exists, this returns false without an error, and another name
        // is tried. A directory made by someone else is therefore never taken over, nor deleted by
        // the destructor.
        if (fs::create_directory(candidate, error))
        {
            m_Path = candidate.generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir()
{
    // The error code form keeps remove_all from throwing out of the destructor; what cannot be
    // removed stays behind.
    std::error_code error;
    fs::remove_all(m_Path, error);
}

RunDirectory::RunDirectory(const std::string& directory)
    : m_Inside(new WorkingDirectory(directory)), m_Manager(new oOutputManager("run", 0))
{
}

RunDirectory::~RunDirectory()
{
    Close();
}

void RunDirectory::Close()
{
    // The manager is destroyed while the WorkingDirectory object still exists. Resetting an empty
    // pointer does nothing, so the destructor may call this again after an explicit Close.
    m_Manager.reset();
    m_Inside.reset();
}

Captured Capture(const std::function<int()>& call)
{
    // GoogleTest allows one capture per stream at a time, so the call must not start another, and
    // it must return normally for the captures to end.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Captured captured;
    captured.status = call();
    captured.out = WithoutCarriageReturns(testing::internal::GetCapturedStdout());
    captured.err = WithoutCarriageReturns(testing::internal::GetCapturedStderr());
    return captured;
}

void ExpectUsage(const std::string& out, const std::string& prefix, const UsagePage& page)
{
    const std::string text = WithoutCarriageReturns(out);
    // A failed ASSERT leaves this function, which keeps the substr calls below within the text.
    ASSERT_GE(text.size(), prefix.size() + page.head.size());
    EXPECT_EQ(text.substr(0, prefix.size() + page.head.size()), prefix + page.head);
    const std::string rest = text.substr(prefix.size() + page.head.size());
    // The stamp, its end of line, then the closing empty line.
    ASSERT_GE(rest.size(), 3u);
    EXPECT_EQ(rest.substr(rest.size() - 2), "\n\n");
    // The first newline must be the second to last character: for a rest of "v1" and two newlines,
    // size 4, it is found at 2.
    EXPECT_EQ(rest.find('\n'), rest.size() - 2) << "the stamp takes one line";
    int lines = 0;
    // Counts from the end of the prefix, so page.lines covers the head, the stamp and the closing
    // empty line.
    for (char character : text.substr(prefix.size()))
        if (character == '\n') lines++;
    EXPECT_EQ(lines, page.lines);
}

uint32_t FloatBits(float value)
{
    // Comparing bits tells apart values that compare equal, such as 0.0f (0) and -0.0f
    // (0x80000000).
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

float FloatFromBits(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

std::string WithoutCarriageReturns(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (char character : text)
        if (character != '\r') result += character;
    return result;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(WithoutCarriageReturns(text));
    // A final line end adds no empty entry, while empty lines in between are kept; an empty text
    // gives no lines.
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string, just as an empty file does.
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open is caught here too, since the stream is then already in a failed state.
    if (!stream) throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

#ifdef _WIN32
void MakeSparseFile(const std::string& path, int64_t size)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
    // Without the sparse flag NTFS would fill the gap with zeros on the first
    // write past it; a file system without sparse files refuses the flag, and
    // the file is then merely extended.
    DWORD returned = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = size;
    // SetEndOfFile cuts or extends at the current file pointer, so the pointer has to be moved
    // first.
    const bool sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    if (!sized) throw std::runtime_error("cannot extend " + path);
}
#else
void MakeSparseFile(const std::string& path, int64_t size)
{
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (descriptor < 0) throw std::runtime_error("cannot create " + path);
    // Growing a file with ftruncate makes the new bytes read as zeros, without storing them on
    // file systems that support holes.
    const bool sized = ftruncate(descriptor, static_cast<off_t>(size)) == 0;
    close(descriptor);
    if (!sized) throw std::runtime_error("cannot extend " + path);
}
#endif

std::vector<std::string> ListDirectory(const std::string& path)
{
    std::vector<std::string> names;
    std::error_code error;
    // A directory that cannot be opened gives an empty list. The iteration order is unspecified,
    // hence the sort.
    for (const auto& entry : fs::directory_iterator(path, error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

#ifdef _WIN32
namespace
{
// Quotes one argument the way the C runtime splits a command line.
std::string QuoteArgument(const std::string& argument)
{
    // An empty argument needs quotes, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char character : argument)
    {
        if (character == '\\')
        {
            // Backslashes are held back until the next character is known, because they are
            // special only in front of a quote.
            backslashes++;
            continue;
        }
        // One backslash before a quote becomes three: two stand for the backslash itself, the
        // third escapes the quote.
        if (character == '"') quoted.append(backslashes * 2 + 1, '\\');
        else quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += character;
    }
    // Doubled because the closing quote follows; otherwise a path ending in a backslash would
    // escape that quote and swallow the next argument.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}
} // namespace

RunResult Run(const std::string& program, const std::vector<std::string>& args, const std::string& workDir)
{
    RunResult result;
    TempDir captures;
    const std::string outPath = captures.File("stdout");
    const std::string errPath = captures.File("stderr");
    // TRUE makes the two file handles inheritable, which the child needs in order to write to
    // them.
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outFile = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &attributes, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE errFile = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &attributes, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string commandLine = QuoteArgument(program);
    for (const std::string& argument : args) commandLine += " " + QuoteArgument(argument);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outFile;
    startup.hStdError = errFile;
    PROCESS_INFORMATION process{};
    DWORD startError = 0;
    // CreateProcessA takes a pointer to writable characters, hence the terminated copy.
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back('\0');
    // Under Wine a process now and then fails to start at all; starting is
    // tried again, the program's own outcome never is.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; attempt++)
    {
        started = CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, workDir.c_str(), &startup,
                                 &process) != 0;
        if (!started) Sleep(200);
    }
    if (started)
    {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        // Codes above the int range turn negative: an access violation, 0xC0000005, is reported as
        // -1073741819.
        result.status = static_cast<int>(code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    else
        startError = GetLastError();
    // Closed only after the start error has been fetched, as another API call may replace the last
    // error.
    CloseHandle(outFile);
    CloseHandle(errFile);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    // Says why in the failing test's output rather than leaving a bare -1.
    if (startError != 0) result.err = "cannot start '" + program + "': error " + std::to_string(startError);
    return result;
}
#else
RunResult Run(const std::string& program, const std::vector<std::string>& args, const std::string& workDir)
{
    RunResult result;
    // The captures live beside the work directory so that tests listing it
    // see only what the program created.
    TempDir captures;
    const std::string outPath = captures.File("stdout");
    const std::string errPath = captures.File("stderr");
    std::vector<std::string> argumentCopies;
    argumentCopies.push_back(program);
    argumentCopies.insert(argumentCopies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken once all strings are in place, since a growing vector would move
    // them. execv wants writable strings and a null pointer at the end.
    for (std::string& argument : argumentCopies) argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0)
    {
        const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The captures are opened before the directory changes. _exit leaves out the exit handlers
        // and the flushing of stdio buffers that the child inherited from the test process.
        if (outFd < 0 || errFd < 0 || chdir(workDir.c_str()) != 0) _exit(127);
        dup2(outFd, 1);
        dup2(errFd, 2);
        // Returns only on failure, which then ends in status 127 like a failed setup. PATH is not
        // searched, and a relative program path is resolved from workDir.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    // A failed fork or a child ended by a signal leaves the status at its initial value.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}
#endif

bool AddressLimitAvailable()
{
#ifdef ZELKOR_TEST_BOUNDED_CHILD
    return true;
#else
    return false;
#endif
}

#ifdef ZELKOR_TEST_BOUNDED_CHILD
namespace
{
// Bytes of address space the process holds now.
size_t AddressSpaceInUse()
{
    // The first field of statm is the total size in pages: 50000 pages of 4096 bytes make
    // 204800000 bytes.
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}
} // namespace
#endif

RunResult RunWithAddressLimit(const std::function<int()>& operation, size_t headroom)
{
    RunResult result;
#ifdef ZELKOR_TEST_BOUNDED_CHILD
    TempDir captures;
    const std::string errorFile = captures.File("stderr");
    // Text still buffered at the fork would be copied into the child and could be written twice.
    std::cout.flush();
    std::cerr.flush();
    const pid_t child = fork();
    if (child == 0)
    {
        // Measured in the child, so the headroom comes on top of what is already mapped, and the
        // limit leaves the test process alone.
        const rlim_t limit = static_cast<rlim_t>(AddressSpaceInUse()) + static_cast<rlim_t>(headroom);
        const struct rlimit bound = {limit, limit};
        const int descriptor = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Status 3 means that the setup failed, 2 that an exception came out, 1 that the operation
        // returned non-zero.
        if (setrlimit(RLIMIT_AS, &bound) != 0 || descriptor < 0 || dup2(descriptor, 2) < 0) _exit(3);
        // An exception must not reach the test framework, which would go on
        // with the other tests in this child.
        int status = 2;
        try
        {
            status = operation() == 0 ? 0 : 1;
        }
        catch (const std::exception& error)
        {
            std::cerr << "exception out of the operation: " << error.what() << std::endl;
        }
        catch (...)
        {
            std::cerr << "exception out of the operation" << std::endl;
        }
        std::cerr.flush();
        // Returning instead would destroy the child's copy of captures and delete the directory
        // before the parent has read it.
        _exit(status);
    }
    int childStatus = 0;
    if (child < 0 || waitpid(child, &childStatus, 0) != child)
        result.err = "no child process";
    else if (!WIFEXITED(childStatus))
        result.err = "child ended by signal " + std::to_string(WTERMSIG(childStatus));
    else
    {
        result.status = WEXITSTATUS(childStatus);
        result.err = ReadFile(errorFile);
    }
#else
    static_cast<void>(headroom);
    testing::internal::CaptureStderr();
    // Here the status is the operation's own value, not reduced to 0 or 1 as in the child, so
    // callers should only compare it with 0.
    result.status = operation();
    result.err = WithoutCarriageReturns(testing::internal::GetCapturedStderr());
#endif
    return result;
}

namespace
{
std::mutex g_DeviceLock;
std::map<std::string, std::string> g_Devices; // temporary, as Key gives it -> device

std::string Key(const std::string& path)
{
    // Different spellings of a path get one key: in /tmp/run, "a/../x" becomes "/tmp/run/x". Links
    // are not followed, so the key stays the same once the temporary is a link. A relative path
    // depends on the working directory, which must be the same for Put and for the opening.
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return (error ? fs::path(path) : absolute).lexically_normal().generic_string();
}

std::FILE* OpenOnDevice(const std::string& partPath, const char* mode)
{
    const std::string kind = mode;
    std::unique_lock<std::mutex> lock(g_DeviceLock);
    const auto found = g_Devices.find(Key(partPath));
    if (found == g_Devices.end())
    {
        // Only the table needs the lock, so the default opening runs without it. For a redirected
        // path it is held to the end, so that two threads cannot replace the same link at once.
        lock.unlock();
        // The run's own creation.
        return oOutputFile::OpenTemporaryByDefault(partPath, mode);
    }
    // Writers that share a file open the link their owner made.
    std::error_code error;
    if (kind != "r+b" || !fs::is_symlink(partPath, error))
    {
        // Removes the link or file itself, never a link's target. The error is not looked at,
        // because creating the link fails if something is still in the way.
        fs::remove(partPath, error);
        fs::create_symlink(found->second, partPath, error);
        if (error) return nullptr;
    }
    return std::fopen(partPath.c_str(), mode);
}
} // namespace

DeviceTemporaries::DeviceTemporaries()
{
    // The opener is one for the whole process and the destructor empties the shared table, so two
    // of these objects must not overlap.
    oOutputFile::SetTemporaryOpener(&OpenOnDevice);
}

DeviceTemporaries::~DeviceTemporaries()
{
    oOutputFile::SetTemporaryOpener(nullptr);
    std::lock_guard<std::mutex> lock(g_DeviceLock);
    g_Devices.clear();
}

void DeviceTemporaries::Put(const std::string& output, const std::string& device)
{
    std::lock_guard<std::mutex> lock(g_DeviceLock);
    // Callers name the final output, and the entry is stored under its temporary path. A second
    // Put for the same output replaces the device.
    g_Devices[Key(oOutputFile::PartPath(output))] = device;
}
ScopedEnvironment::ScopedEnvironment(const std::string& name, const char* value) : m_Name(name)
{
    const char* previous = std::getenv(name.c_str());
    m_Had = previous != nullptr;
    // Copied before Set runs, because changing the environment may invalidate the pointer from
    // getenv. m_Had tells an unset variable from an empty one.
    if (m_Had) m_Previous = previous;
    Set(value);
}

ScopedEnvironment::~ScopedEnvironment()
{
    Set(m_Had ? m_Previous.c_str() : nullptr);
}

void ScopedEnvironment::Set(const char* value)
{
#ifdef _WIN32
    // On Windows an empty value removes the variable, so null and "" have the same effect;
    // elsewhere "" leaves it set but empty.
    _putenv((m_Name + "=" + (value != nullptr ? value : "")).c_str());
#else
    if (value != nullptr) setenv(m_Name.c_str(), value, 1);
    else unsetenv(m_Name.c_str());
#endif
}

} // namespace testsupport
