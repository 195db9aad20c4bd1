#include "oPlatform.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <cstdlib>

namespace
{
// Users run the converters on shared machines, where workers that spin
// while the main thread reads or writes alone take cores from everyone
// else. Without a choice of the user's (a wait policy or a spin count) the
// workers sleep when idle. The runtime reads its environment once, in its
// own constructor: this one runs before every other, and the runtime is
// linked statically so that its constructor comes after (see CMakeLists.txt).
__attribute__((constructor(101))) void PreferSleepingWorkers()
{
    if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
#ifdef _WIN32
    _putenv("OMP_WAIT_POLICY=PASSIVE");
#else
    setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
#endif
}
} // namespace

int Misc_CreateDirectory(const std::string& path)
{
    if (path.empty()) return 1;
#ifdef _WIN32
    // Windows drops the dots and blanks that end a name: "run." would make
    // "run", and "..." names the working directory itself.
    const char last = path[path.size() - 1];
    if (last == '.' || last == ' ') return 1;
    if (_mkdir(path.c_str()) == 0) return 0;
    if (errno != EEXIST) return 1;
    struct _stat64 info;
    if (_stat64(path.c_str(), &info) != 0) return 1;
    return (info.st_mode & _S_IFDIR) ? 0 : 1;
#else
    if (mkdir(path.c_str(), 0777) == 0) return 0;
    if (errno != EEXIST) return 1;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return 1;
    return S_ISDIR(info.st_mode) ? 0 : 1;
#endif
}

int Misc_RenameFile(const std::string& from, const std::string& to)
{
#ifdef _WIN32
    // rename() refuses an existing destination on Windows.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) ? 0 : 1;
#else
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : 1;
#endif
}

int Misc_RemoveFile(const std::string& path)
{
    return std::remove(path.c_str()) == 0 ? 0 : 1;
}

#ifdef _WIN32
namespace
{
// A C stream over a handle of our own; the handle is closed on failure.
std::FILE* StreamFromHandle(HANDLE handle, bool text, bool update)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), (update ? _O_RDWR : _O_WRONLY) |
                                                                           (text ? _O_TEXT : _O_BINARY));
    if (fd == -1)
    {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, update ? "r+b" : (text ? "w" : "wb"));
    if (file == nullptr) _close(fd);
    return file;
}

bool IsLinked(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return true;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1;
}
} // namespace
#endif

std::FILE* Misc_CreateFileExclusive(const std::string& path, bool text)
{
#ifdef _WIN32
    DeleteFileA(path.c_str());
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return StreamFromHandle(handle, text, false);
#else
    (void)text;
    unlink(path.c_str());
    // O_EXCL with O_CREAT fails on a link at the name instead of following it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "w");
    if (file == nullptr) close(fd);
    return file;
#endif
}

std::FILE* Misc_OpenFileForUpdate(const std::string& path)
{
#ifdef _WIN32
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    {
        CloseHandle(handle);
        return nullptr;
    }
    return StreamFromHandle(handle, false, true);
#else
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "r+");
    if (file == nullptr) close(fd);
    return file;
#endif
}

int Misc_OpenLockedLog(const std::string& path, std::FILE** file)
{
    *file = nullptr;
#ifdef _WIN32
    // Sharing reads only: a second run asking to write the same log is
    // refused by the system for as long as this handle is open.
    for (int attempt = 0; attempt < 2; attempt++)
    {
        HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    attempt == 0 ? OPEN_ALWAYS : CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION ? 2 : 1;
        if (IsLinked(handle))
        {
            CloseHandle(handle);
            if (attempt == 0 && DeleteFileA(path.c_str())) continue;
            return 1;
        }
        if (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(handle))
        {
            CloseHandle(handle);
            return 1;
        }
        *file = StreamFromHandle(handle, true, false);
        return *file == nullptr ? 1 : 0;
    }
    return 1;
#else
    for (int attempt = 0; attempt < 2; attempt++)
    {
        // Not emptied at the open: a log that another run holds must be
        // left as it is. Non-blocking, so that a FIFO at the name cannot
        // hold the run.
        const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (attempt == 0 ? 0 : O_EXCL);
        const int fd = open(path.c_str(), flags, 0666);
        if (fd < 0)
        {
            if (attempt == 0 && errno == ELOOP && unlink(path.c_str()) == 0) continue;
            return 1;
        }
        struct stat info;
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        {
            close(fd);
            return 1;
        }
        // A hard link at the name would have another file emptied.
        if (info.st_nlink > 1)
        {
            close(fd);
            if (attempt == 0 && unlink(path.c_str()) == 0) continue;
            return 1;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            const int busy = errno == EWOULDBLOCK;
            close(fd);
            return busy ? 2 : 1;
        }
        if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        {
            close(fd);
            return 1;
        }
        *file = fdopen(fd, "w");
        if (*file == nullptr)
        {
            close(fd);
            return 1;
        }
        return 0;
    }
    return 1;
#endif
}

bool Misc_SameFile(const std::string& first, const std::string& second)
{
#ifdef _WIN32
    BY_HANDLE_FILE_INFORMATION info[2];
    const std::string* paths[2] = {&first, &second};
    for (int index = 0; index < 2; index++)
    {
        HANDLE handle = CreateFileA(paths[index]->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return false;
        const bool known = GetFileInformationByHandle(handle, &info[index]) != 0;
        CloseHandle(handle);
        if (!known) return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
#else
    struct stat firstInfo;
    struct stat secondInfo;
    if (stat(first.c_str(), &firstInfo) != 0 || stat(second.c_str(), &secondInfo) != 0) return false;
    return firstInfo.st_dev == secondInfo.st_dev && firstInfo.st_ino == secondInfo.st_ino;
#endif
}

std::vector<std::string> Misc_ListDirectory(const std::string& path)
{
    std::vector<std::string> names;
#ifdef _WIN32
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do
    {
        const std::string name = entry.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
#else
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) return names;
    while (const struct dirent* entry = readdir(directory))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(directory);
#endif
    return names;
}

int Misc_Seek64(std::FILE* file, int64_t offset, int whence)
{
#ifdef _WIN32
    return _fseeki64(file, offset, whence) == 0 ? 0 : 1;
#else
    return fseeko(file, static_cast<off_t>(offset), whence) == 0 ? 0 : 1;
#endif
}

int64_t Misc_Tell64(std::FILE* file)
{
#ifdef _WIN32
    return _ftelli64(file);
#else
    return static_cast<int64_t>(ftello(file));
#endif
}

int64_t Misc_FileSize(const std::string& path)
{
#ifdef _WIN32
    struct _stat64 info;
    if (_stat64(path.c_str(), &info) != 0) return -1;
    if (!(info.st_mode & _S_IFREG)) return -1;
    return static_cast<int64_t>(info.st_size);
#else
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return -1;
    if (!S_ISREG(info.st_mode)) return -1;
    return static_cast<int64_t>(info.st_size);
#endif
}

bool Misc_IsNonRegularFile(const std::string& path)
{
#ifdef _WIN32
    struct _stat64 info;
    if (_stat64(path.c_str(), &info) != 0) return false;
    return !(info.st_mode & _S_IFREG);
#else
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    return !S_ISREG(info.st_mode);
#endif
}

namespace
{
// The first write to each page of a fresh block costs a fault that clears
// the page; taken by one thread inside a read or a sequential fill, the
// faults of a sinogram cost several times the copy itself. Cleared here by
// the threads of the process, the block is ready when it is filled.
void ClearLargeBlock(void* block, size_t bytes)
{
    const size_t chunk = static_cast<size_t>(2) << 20;
    const int64_t nbChunks = static_cast<int64_t>((bytes + chunk - 1) / chunk);
    unsigned char* const start = static_cast<unsigned char*>(block);
#pragma omp parallel for schedule(static)
    for (int64_t index = 0; index < nbChunks; index++)
    {
        const size_t offset = static_cast<size_t>(index) * chunk;
        std::memset(start + offset, 0, bytes - offset < chunk ? bytes - offset : chunk);
    }
}
} // namespace

void* Misc_AllocateLarge(size_t bytes)
{
    if (bytes == 0) bytes = 1;
    // Blocks below this size fault in no time.
    const size_t clearedFrom = static_cast<size_t>(32) << 20;
#ifdef _WIN32
    void* block = std::malloc(bytes);
#else
    const size_t largePage = static_cast<size_t>(2) << 20;
    if (bytes < largePage) return std::malloc(bytes);
    void* block = nullptr;
    if (posix_memalign(&block, largePage, bytes) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
    // Only a hint: without large pages the block works all the same.
    madvise(block, bytes, MADV_HUGEPAGE);
#endif
#endif
    if (block != nullptr && bytes >= clearedFrom) ClearLargeBlock(block, bytes);
    return block;
}

int Misc_GetProcessId()
{
#ifdef _WIN32
    return static_cast<int>(_getpid());
#else
    return static_cast<int>(getpid());
#endif
}

bool Misc_IsPathSeparator(char character)
{
#ifdef _WIN32
    return character == '/' || character == '\\' || character == ':';
#else
    return character == '/';
#endif
}

bool Misc_IsWindows()
{
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

namespace
{
// State of the additive feedback generator x[i] = x[i-3] + x[i-31] (mod 2^32),
// kept as a ring of the last 31 words.
struct RandomState
{
    uint32_t table[31];
    int front;
    int rear;
};

RandomState g_RandomState;
bool g_RandomSeeded = false;

uint32_t NextRandomWord(RandomState& state)
{
    state.table[state.front] += state.table[state.rear];
    const uint32_t word = state.table[state.front];
    state.front = (state.front + 1) % 31;
    state.rear = (state.rear + 1) % 31;
    return word;
}
} // namespace

void Misc_SeedRandom(unsigned int seed)
{
    RandomState& state = g_RandomState;
    // Seed 0 would leave the table all zero; the C library uses 1 instead.
    int32_t word = static_cast<int32_t>(seed == 0 ? 1u : seed);
    state.table[0] = static_cast<uint32_t>(word);
    for (int i = 1; i < 31; i++)
    {
        // 16807 * word % (2^31 - 1) by Schrage's method, as the C library does.
        const int32_t hi = word / 127773;
        const int32_t lo = word % 127773;
        word = 16807 * lo - 2836 * hi;
        if (word < 0) word += 2147483647;
        state.table[i] = static_cast<uint32_t>(word);
    }
    state.front = 3;
    state.rear = 0;
    // The first 310 outputs are discarded to decorrelate them from the seed.
    for (int i = 0; i < 310; i++) NextRandomWord(state);
    g_RandomSeeded = true;
}

int Misc_Random()
{
    if (!g_RandomSeeded) Misc_SeedRandom(1);
    return static_cast<int>(NextRandomWord(g_RandomState) >> 1);
}
