/*
 * Runs a converter in a forked child and times plain disk writes and reads, so that a benchmark
 * can set one against the other. Each function stands alone and shares no state. Times come from
 * the steady clock, and a file that cannot be opened gives a negative result instead of an error
 * message.
 */
#include "BenchSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

Measure RunConverter(const std::string& program, const std::vector<std::string>& args, const std::string& workDir)
{
    std::vector<std::string> copies;
    copies.push_back(program);
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers go into the strings of `copies`, so the vector must be complete before this
    // loop and stay untouched until execv.
    for (std::string& argument : copies) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    Measure measure;
    // The child must not print again what this process has buffered.
    std::fflush(stdout);
    std::cout.flush();
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0)
    {
        if (chdir(workDir.c_str()) != 0) _exit(127);
        std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
        (void)quiet;
        execv(program.c_str(), argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers inherited
        // from the parent.
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    // wait4 reports the usage of this child alone, so an earlier, larger run cannot raise the
    // peak. A child killed by a signal keeps status -1 and peak 0, but still gets its seconds.
    if (wait4(child, &status, 0, &usage) == child && WIFEXITED(status))
    {
        measure.status = WEXITSTATUS(status);
        measure.peakKiB = usage.ru_maxrss;
    }
    measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return measure;
}

double PlainWrite(const std::string& path, int64_t bytes, bool untilOnDisk)
{
    std::vector<char> block(static_cast<size_t>(4) << 20, 'z');
    const auto start = std::chrono::steady_clock::now();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return -1.0;
    int64_t left = bytes;
    while (left > 0)
    {
        // The last block may be short: 10 MiB goes out as 4, 4 and 2.
        const size_t now = static_cast<size_t>(left < static_cast<int64_t>(block.size()) ? left : static_cast<int64_t>(block.size()));
        if (std::fwrite(block.data(), 1, now, file) != now) break;
        left -= static_cast<int64_t>(now);
    }
    std::fclose(file);
    if (untilOnDisk) sync();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::remove(path.c_str());
    // Outside the timing: settles the removal before the caller's next measurement.
    if (untilOnDisk) sync();
    return seconds;
}

int64_t RecordCount(const std::string& headerPath)
{
    std::FILE* file = std::fopen(headerPath.c_str(), "r");
    if (file == nullptr) return -1;
    char line[1024];
    int64_t count = -1;
    // The prefix is 18 characters long, hence the offset; if several lines match, the last one
    // counts.
    while (std::fgets(line, sizeof(line), file) != nullptr)
        if (std::string(line).rfind("Number of events: ", 0) == 0) count = std::atoll(line + 18);
    std::fclose(file);
    return count;
}

double PlainRead(const std::string& path)
{
    std::vector<char> block(static_cast<size_t>(4) << 20);
    const auto start = std::chrono::steady_clock::now();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return -1.0;
    // A short read ends the loop: 10 MiB stops at the third read, and 8 MiB needs a third that
    // returns 0.
    while (std::fread(block.data(), 1, block.size(), file) == block.size())
    {
    }
    std::fclose(file);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
