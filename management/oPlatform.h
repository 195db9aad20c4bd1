#ifndef ZELKOR_OPLATFORM_H
#define ZELKOR_OPLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Everything that differs between Linux and Windows lives behind these calls
// (oPlatform.cpp is the only source that tests _WIN32).

// Creates one directory (no parents). An existing directory counts as
// success; 0 on success, 1 otherwise. On Windows a name ending in '.' or ' '
// is refused, since the directory would get another name.
int Misc_CreateDirectory(const std::string& path);

// Renames a file, replacing an existing destination on every platform.
int Misc_RenameFile(const std::string& from, const std::string& to);

// Removes a file; 0 on success, 1 otherwise.
int Misc_RemoveFile(const std::string& path);

// Creates a file for writing so that nothing planted at its name can
// redirect it: whatever stands there (a file, a symbolic or hard link) is
// removed, then the file is created exclusively, which never follows a link.
// `text` gives CR LF line ends on Windows. Null when it cannot be created.
std::FILE* Misc_CreateFileExclusive(const std::string& path, bool text);

// Opens an existing file for reading and writing, refusing a symbolic link
// at its name. Null on failure.
std::FILE* Misc_OpenFileForUpdate(const std::string& path);

// Opens a run's log for writing, holding an exclusive lock on it for as long
// as the process keeps it open: the system releases it when the process
// ends, however it ends. The lock is taken before the file is emptied, so a
// second run into the same folder touches nothing of the first; a link at
// the name is removed rather than followed. Returns 0 with `*file` set, 2
// when another process holds the lock, 1 on any other failure.
int Misc_OpenLockedLog(const std::string& path, std::FILE** file);

// Whether two paths name the same existing file (device and inode, or the
// Windows volume and file index), links followed.
bool Misc_SameFile(const std::string& first, const std::string& second);

// The names in a directory ("." and ".." left out); empty when it cannot be
// read.
std::vector<std::string> Misc_ListDirectory(const std::string& path);

// 64-bit file positions: `long` is 32 bits on Windows.
int Misc_Seek64(std::FILE* file, int64_t offset, int whence);
int64_t Misc_Tell64(std::FILE* file);

// Size of a file in bytes, or -1 when it cannot be determined.
int64_t Misc_FileSize(const std::string& path);

// Whether the path names something that exists and is not a regular file
// (a directory, a FIFO, a device), after following symbolic links.
bool Misc_IsNonRegularFile(const std::string& path);

// A large block for data read in random order, released with std::free: on
// Linux it is backed by large pages where the system allows, so that random
// reads do not miss the address translation cache at every access. A block of
// 32 MiB or more comes cleared to zero, by the threads of the process. Null
// when the memory cannot be had.
void* Misc_AllocateLarge(size_t bytes);

// Process id as a 32-bit signed integer.
int Misc_GetProcessId();

// Whether a character separates directories in a path on this platform
// ('/' everywhere; '\' and the drive colon on Windows as well).
bool Misc_IsPathSeparator(char character);

// True on Windows, where a root name must also hold no drive colon.
bool Misc_IsWindows();

// The process's pseudo-random generator. It reproduces the additive feedback
// generator of the GNU C library's random() (degree 31), so that a given seed
// draws the same integers in [0, 2147483647] on every platform.
void Misc_SeedRandom(unsigned int seed);
int Misc_Random();

#endif
