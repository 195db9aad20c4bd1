#ifndef ZELKOR_BENCHSUPPORT_H
#define ZELKOR_BENCHSUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

// What the benchmarks share: running a converter as a child process, and the
// plain disk operations their figures are compared with.

struct Measure
{
    double seconds = 0.0;
    long peakKiB = 0;
    int status = -1;
};

// Runs `program` with `args` in `workDir`, its standard output discarded;
// wall time, peak resident memory and exit status.
Measure RunConverter(const std::string& program, const std::vector<std::string>& args, const std::string& workDir);

// Seconds to write `bytes` to `path` in 4 MiB blocks (with `untilOnDisk`,
// until the system has written them to the disk); the file is removed
// afterwards. Negative when it cannot be created.
double PlainWrite(const std::string& path, int64_t bytes, bool untilOnDisk = false);

// Seconds to read a whole file in 4 MiB blocks, as `cat` to /dev/null does.
double PlainRead(const std::string& path);

// The "Number of events: " of a Zelkor header, or -1.
int64_t RecordCount(const std::string& headerPath);

#endif
