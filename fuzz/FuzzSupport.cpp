/*
 * Gives each fuzz target a temporary directory of its own and the helpers that turn an input's
 * bytes into the files a reader opens. Setup fills the one shared path, g_WorkDirectory, and must
 * run first, because the helpers that take a bare file name build on it through WorkPath;
 * MakeSparseFile takes a whole path instead. A failure to create or write a file ends in Abort, so
 * a caller that gets control back has its files.
 */
#include "FuzzSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <streambuf>

namespace zelkorfuzz
{
namespace
{
std::string g_WorkDirectory;

// Takes every character and keeps none: the converters report each refused
// header, and millions of messages would slow the search to a crawl.
class NullBuffer : public std::streambuf
{
  protected:
    // An eof result would set badbit on the stream; not_eof turns even an eof argument into a
    // success.
    int overflow(int character) override { return traits_type::not_eof(character); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

void RemoveWorkDirectory()
{
    if (g_WorkDirectory.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(g_WorkDirectory, error);
}

std::string CurrentDirectory()
{
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof(buffer)) == nullptr) Abort("cannot read the working directory");
    return buffer;
}

// libFuzzer writes a crash file under the working directory of the moment
// of the crash, which is the work directory for the targets that read from
// there: a prefix that starts at the root keeps it where the run was started.
void AbsoluteArtifactPath(int* argc, char*** argv)
{
    // Static, because libFuzzer goes on using the new argv after this function returns.
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    const std::string start = CurrentDirectory() + "/";
    bool prefixGiven = false;
    for (int index = 0; index < *argc; index++)
    {
        std::string argument = (*argv)[index];
        for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path="})
        {
            const size_t length = std::strlen(flag);
            if (argument.compare(0, length, flag) != 0) continue;
            if (std::strcmp(flag, "-artifact_prefix=") == 0) prefixGiven = true;
            // Started in /data/run, "-artifact_prefix=out/" becomes
            // "-artifact_prefix=/data/run/out/"; a path that already begins with '/' is kept.
            if (argument.size() > length && argument[length] != '/')
                argument = std::string(flag) + start + argument.substr(length);
        }
        arguments.push_back(argument);
    }
    if (!prefixGiven) arguments.push_back("-artifact_prefix=" + start);
    // Pointers are taken only once the list is complete: a push_back can move the strings and
    // leave earlier pointers dangling.
    for (std::string& argument : arguments) pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    *argc = static_cast<int>(arguments.size());
    *argv = pointers.data();
}
} // namespace

void Abort(const std::string& message)
{
    // Written with stdio, since Setup may have pointed std::cerr at a buffer that drops
    // everything.
    std::fprintf(stderr, "zelkor fuzz harness: %s\n", message.c_str());
    std::abort();
}

void Setup(int* argc, char*** argv)
{
    AbsoluteArtifactPath(argc, argv);
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp") +
                          "/zelkor-fuzz-XXXXXX";
    // mkdtemp replaces the six X's in place, so pattern then holds the real directory name.
    if (mkdtemp(&pattern[0]) == nullptr) Abort("cannot create a work directory from " + pattern);
    g_WorkDirectory = pattern;
    std::atexit(RemoveWorkDirectory);

    if (std::getenv("ZELKOR_FUZZ_VERBOSE") == nullptr)
    {
        static NullBuffer nothing;
        std::cout.rdbuf(&nothing);
        std::cerr.rdbuf(&nothing);
    }
}

const std::string& WorkDirectory()
{
    if (g_WorkDirectory.empty()) Abort("Setup() was not called");
    return g_WorkDirectory;
}

std::string WorkPath(const std::string& name)
{
    return WorkDirectory() + "/" + name;
}

void WriteWorkFile(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string path = WorkPath(name);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) Abort("cannot create " + path);
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // fclose comes first so that the file is closed even after a short fwrite; it also flushes, so
    // a full disk may show only here.
    if (std::fclose(file) != 0 || !written) Abort("cannot write " + path);
}

void WriteWorkFile(const std::string& name, const std::string& text)
{
    WriteWorkFile(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void RemoveWorkFile(const std::string& name)
{
    std::remove(WorkPath(name).c_str());
}

void WriteParts(const uint8_t* data, size_t size, const std::vector<std::string>& names)
{
    const std::string separator = std::string("\n") + PartSeparator + "\n";
    const char* const text = reinterpret_cast<const char*>(data);
    const char* const end = text + size;
    const char* start = text;
    for (size_t part = 0; part < names.size(); part++)
    {
        if (start == nullptr)
        {
            RemoveWorkFile(names[part]);
            continue;
        }
        const char* found = part + 1 < names.size() ? std::search(start, end, separator.begin(), separator.end()) : end;
        WriteWorkFile(names[part], reinterpret_cast<const uint8_t*>(start), static_cast<size_t>(found - start));
        // With two names, "A\n%%\nB" has its separator at 1 and resumes at 1 + 4 = 5, so the
        // second file holds "B". "A\n%%\n" also resumes at 5, the end but not null, so the second
        // file is written empty; without a separator start becomes null and the later files are
        // removed.
        start = found == end ? nullptr : found + separator.size();
    }
}

std::string JoinParts(const std::vector<std::string>& parts)
{
    std::string text;
    for (size_t part = 0; part < parts.size(); part++)
    {
        if (part > 0) text += std::string("\n") + PartSeparator + "\n";
        text += parts[part];
    }
    return text;
}

void MakeSparseFile(const std::string& path, int64_t size)
{
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (descriptor < 0) Abort("cannot create " + path);
    // O_TRUNC has emptied any older file, so growing it leaves only a hole that reads as zeros.
    const bool sized = ftruncate(descriptor, static_cast<off_t>(size)) == 0;
    close(descriptor);
    if (!sized) Abort("cannot extend " + path);
}

// The initializer reads the current directory before chdir changes it, so nested objects each
// return to where they began.
InWorkDirectory::InWorkDirectory() : m_Previous(CurrentDirectory())
{
    if (chdir(WorkDirectory().c_str()) != 0) Abort("cannot enter " + WorkDirectory());
}

InWorkDirectory::~InWorkDirectory()
{
    if (chdir(m_Previous.c_str()) != 0) Abort("cannot return to " + m_Previous);
}
} // namespace zelkorfuzz
