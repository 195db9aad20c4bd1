/*
 * Gives tests scratch directories, whole-file reads and writes, and child processes whose exit
 * status and output can be checked. Run sends the child's two output streams to files in a TempDir
 * of its own, waits for the child to end, then reads the files back before the directory is
 * removed. Windows and POSIX have separate versions of Run and MakeSparseFile behind the same
 * signatures. Failures while preparing files throw, whereas a program that cannot be started is
 * reported through the result.
 */
#include "TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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
        // True only when this call made the directory. A name already in use gives false and the
        // loop tries another, so two test processes never share a directory.
        if (fs::create_directory(candidate, error))
        {
            // The generic form uses forward slashes on Windows too, which fits the slash that
            // File() adds.
            m_Path = candidate.generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir()
{
    // The error code overload keeps the destructor from throwing; what cannot be removed is left
    // behind without a message.
    std::error_code error;
    fs::remove_all(m_Path, error);
}

uint32_t FloatBits(float value)
{
    uint32_t bits;
    // Copying the bytes keeps the exact pattern, so 0.0 and -0.0 differ here (0 and 0x80000000)
    // although they compare equal as floats.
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
    // Drops every carriage return, not only those before a line feed.
    for (char character : text)
        if (character != '\r') result += character;
    return result;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    // A final line end adds no empty line: "a\n" gives one line, "a\n\nb" gives three, and an
    // empty text gives none.
    std::istringstream stream(WithoutCarriageReturns(text));
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, the same as an empty file; use Exists
    // to tell them apart.
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open leaves the stream in a failed state, so this check covers it as well.
    if (!stream) throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path)
{
    std::error_code error;
    // An error while looking counts as not existing.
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
    // The file pointer is moved with a 64-bit offset, then the end of the file is set there, so
    // sizes past 4 GB work without writing a byte.
    const bool sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    // Closed before the check, so that the throw does not leak the handle.
    CloseHandle(file);
    if (!sized) throw std::runtime_error("cannot extend " + path);
}
#else
void MakeSparseFile(const std::string& path, int64_t size)
{
    // O_TRUNC matters: without it, an existing file would keep its old bytes where zeros are
    // expected.
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (descriptor < 0) throw std::runtime_error("cannot create " + path);
    // Growing the empty file leaves a hole that reads as zeros.
    const bool sized = ftruncate(descriptor, static_cast<off_t>(size)) == 0;
    close(descriptor);
    if (!sized) throw std::runtime_error("cannot extend " + path);
}
#endif

std::vector<std::string> ListDirectory(const std::string& path)
{
    std::vector<std::string> names;
    std::error_code error;
    // A directory that cannot be opened gives an empty list, not an exception.
    for (const auto& entry : fs::directory_iterator(path, error)) names.push_back(entry.path().filename().string());
    // The iteration order is unspecified, so the names are sorted to compare the same on every
    // platform.
    std::sort(names.begin(), names.end());
    return names;
}

#ifdef _WIN32
namespace
{
// Quotes one argument the way the C runtime splits a command line.
std::string QuoteArgument(const std::string& argument)
{
    // An empty argument must be quoted, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char character : argument)
    {
        if (character == '\\')
        {
            // Backslashes are held back because their meaning depends on what follows: they are
            // special only in front of a quote.
            backslashes++;
            continue;
        }
        // Each held backslash is doubled and one more escapes the quote: one backslash before a
        // quote becomes three.
        if (character == '"') quoted.append(backslashes * 2 + 1, '\\');
        else quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += character;
    }
    // The closing quote comes next, so trailing backslashes are doubled to keep them from escaping
    // it.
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
    // TRUE makes the capture handles inheritable; the child could not write to them otherwise.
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
    // CreateProcessA takes the command line as a writable, null-terminated buffer, hence the copy.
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
        // There is no time limit: a program that hangs also hangs the test.
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        // Codes above 2147483647 come out negative: an access violation, 0xC0000005, reads as
        // -1073741819.
        result.status = static_cast<int>(code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    else
        startError = GetLastError();
    // These handles do not share deletion, so left open they would keep the TempDir destructor
    // from removing the captures.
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
    // execv wants pointers to writable characters. All the copies are in place before any address
    // is taken, since a growing vector would move the strings.
    std::vector<std::string> argumentCopies;
    argumentCopies.push_back(program);
    argumentCopies.insert(argumentCopies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentCopies) argv.push_back(&argument[0]);
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0)
    {
        const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child reports a failed setup as status 127, like a failed execv below. The directory
        // changes before execv, so a relative program path is resolved from `workDir`.
        if (outFd < 0 || errFd < 0 || chdir(workDir.c_str()) != 0) _exit(127);
        dup2(outFd, 1);
        dup2(errFd, 2);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the parent, which exit would run and flush a second time.
        _exit(127);
    }
    int status = 0;
    // The status stays -1 when fork fails or a signal ends the child; whatever was captured is
    // still returned.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}
#endif
} // namespace testsupport
