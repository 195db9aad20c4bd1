#include "oPlatform.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <cstdlib>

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
