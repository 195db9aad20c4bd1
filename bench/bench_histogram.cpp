// Times zelkor-biograph-histogram on a generated full-size frame (559 x 336 x
// 336 bins: counts, randoms, scatter, normalization, and a 128 x 128 x 109
// mu-map), with one thread, with 8 and with every core, without and with the
// mu-map, and compares with plain sequential writes of as many bytes on the
// same disk and into /dev/shm (memory, where no disk bounds the writes).
//
// Usage: bench_histogram [work directory] [thread count] [other converter]
// The work directory (default: a new one under the system's temporary
// directory) receives about 1 GB of inputs and 4 GB of outputs per run; a
// work directory under /dev/shm leaves the disk out of the converter's runs
// too.
// A second converter (say a build from before a change) is timed on the same
// inputs in the same run, right after or before the built one for each
// configuration, so that both meet the same disk and the same machine load.

#include "BenchSupport.h"
#include "E7Fixture.h"
#include "MuMapFixture.h"

#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
struct Outcome
{
    Measure measure;
    int64_t bytes = 0;
    int64_t records = 0;
};

Outcome ConvertAndRemove(const std::string& program, const std::vector<std::string>& args, const std::string& work)
{
    Outcome outcome;
    outcome.measure = RunConverter(program, args, work);
    std::error_code error;
    outcome.bytes = static_cast<int64_t>(fs::file_size(work + "/bench/bench.zdf", error));
    if (error) outcome.bytes = 0;
    outcome.records = RecordCount(work + "/bench/bench.zdh");
    // The next run must not find this one's gigabytes on the disk.
    fs::remove_all(work + "/bench", error);
    return outcome;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string program = ZELKOR_HISTOGRAM_EXE;
    std::string work;
    if (argc > 1) work = argv[1];
    else work = (fs::temp_directory_path() / ("zelkor-bench-" + std::to_string(getpid()))).string();
    const int allCores = argc > 2 ? std::atoi(argv[2]) : omp_get_num_procs();
    // Made absolute: the child changes into the work directory before execv.
    std::string otherProgram;
    if (argc > 3)
    {
        std::error_code error;
        otherProgram = fs::absolute(argv[3], error).string();
        if (error || access(otherProgram.c_str(), X_OK) != 0)
        {
            std::cerr << "cannot execute the other converter '" << argv[3] << "'" << std::endl;
            return 1;
        }
    }
    fs::create_directories(work);
    std::cout << "work directory: " << work << std::endl;
    if (!otherProgram.empty())
        std::cout << "built converter: " << program << std::endl << "other converter: " << otherProgram << std::endl;

    const auto generationStart = std::chrono::steady_clock::now();
    e7fixture::FrameFiles files;
    if (!e7fixture::WriteFrame(work, e7fixture::Matrix(), 7, &files))
    {
        std::cerr << "cannot write the frame" << std::endl;
        return 1;
    }
    // A water cylinder of 150 mm radius filling the axial field of view.
    mumapfixture::MuMap map(128, 128, 109, 5.0625, 5.0625, 2.027);
    for (int z = 0; z < 109; z++)
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++)
            {
                const double dx = (x + 0.5 - 64) * 5.0625, dy = (y + 0.5 - 64) * 5.0625;
                if (dx * dx + dy * dy < 150.0 * 150.0) map.At(x, y, z) = 0.096f;
            }
    const std::string muMapHeader = mumapfixture::WriteMuMap(work, "mumap", map, mumapfixture::Form::Interfile);
    if (muMapHeader.empty())
    {
        std::cerr << "cannot write the mu-map" << std::endl;
        return 1;
    }
    std::cout << "frame generated in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - generationStart).count() << " s"
              << std::endl;

    struct Configuration
    {
        const char* name;
        bool muMap;
        int threads;
    };
    std::vector<Configuration> configurations;
    std::vector<int> threadCounts = {1};
    if (allCores > 8) threadCounts.push_back(8);
    if (allCores > 1) threadCounts.push_back(allCores);
    for (bool muMap : {false, true})
        for (int threads : threadCounts) configurations.push_back({muMap ? "with mu-map" : "without mu-map", muMap, threads});
    // Seconds per configuration, by [mu-map][thread count].
    std::map<int, double> without, with, otherWithout, otherWith;
    int64_t bytesWithout = 0;
    int runIndex = 0;
    for (const Configuration& configuration : configurations)
    {
        std::vector<std::string> args = {"-o", "bench", "-t", files.netTrues, "-r", files.randoms, "-s", files.scatter,
                                         "-n", files.normalization, "-S", "1", "-T", std::to_string(configuration.threads)};
        if (configuration.muMap)
        {
            args.push_back("-a");
            args.push_back(muMapHeader);
        }
        if (!otherProgram.empty())
        {
            // Alternating which converter goes first cancels what the first
            // run of a pair pays for the other (cold caches, pending writes).
            const bool builtFirst = runIndex++ % 2 == 0;
            Outcome built, compared;
            if (builtFirst) built = ConvertAndRemove(program, args, work);
            compared = ConvertAndRemove(otherProgram, args, work);
            if (!builtFirst) built = ConvertAndRemove(program, args, work);
            std::printf("%-15s -T %-3d wall %8.2f s built, %8.2f s other: built / other %.3f  peak %7.0f / %7.0f MiB"
                        "  status %d / %d  (%lld records, %.2f GB%s)\n",
                        configuration.name, configuration.threads, built.measure.seconds, compared.measure.seconds,
                        built.measure.seconds / compared.measure.seconds, static_cast<double>(built.measure.peakKiB) / 1024.0,
                        static_cast<double>(compared.measure.peakKiB) / 1024.0, built.measure.status, compared.measure.status,
                        static_cast<long long>(built.records), static_cast<double>(built.bytes) / 1e9,
                        built.records == compared.records && built.bytes == compared.bytes ? "" : ", NOT the other's size");
            std::fflush(stdout);
            (configuration.muMap ? with : without)[configuration.threads] = built.measure.seconds;
            (configuration.muMap ? otherWith : otherWithout)[configuration.threads] = compared.measure.seconds;
            if (!configuration.muMap) bytesWithout = built.bytes;
            continue;
        }
        const Outcome outcome = ConvertAndRemove(program, args, work);
        const Measure& measure = outcome.measure;
        std::printf("%-15s -T %-3d status %d  wall %8.2f s  %10.0f records/s  peak %7.0f MiB  (%lld records, %.2f GB)\n",
                    configuration.name, configuration.threads, measure.status, measure.seconds,
                    static_cast<double>(outcome.records) / measure.seconds, static_cast<double>(measure.peakKiB) / 1024.0,
                    static_cast<long long>(outcome.records), static_cast<double>(outcome.bytes) / 1e9);
        std::fflush(stdout);
        (configuration.muMap ? with : without)[configuration.threads] = measure.seconds;
        if (!configuration.muMap) bytesWithout = outcome.bytes;
    }
    // The runs without mu-map are compared with plain writes of their size:
    // where the outputs went, and into memory.
    const double plainDisk = PlainWrite(work + "/plain-write.bin", bytesWithout);
    std::error_code shmError;
    const bool haveShm = fs::is_directory("/dev/shm", shmError);
    const double plainShm =
        haveShm ? PlainWrite("/dev/shm/zelkor-bench-plain-" + std::to_string(getpid()) + ".bin", bytesWithout) : -1.0;
    std::printf("plain sequential write of %.2f GB: %.2f s in the work directory, %.2f s into /dev/shm\n",
                static_cast<double>(bytesWithout) / 1e9, plainDisk, plainShm);
    const auto summarise = [&](const char* who, std::map<int, double>& runsWithout, std::map<int, double>& runsWith) {
        for (int threads : threadCounts)
        {
            if (threads == 1) continue;
            std::printf("%s%d threads: without mu-map %.2f x the plain write in the work directory, %.2f x into "
                        "/dev/shm (target: at most 1.5); with mu-map %.2f x the run without (target: at most 2); "
                        "with mu-map %.1f x faster than on 1 thread\n",
                        who, threads, runsWithout[threads] / plainDisk, haveShm ? runsWithout[threads] / plainShm : 0.0,
                        runsWith[threads] / runsWithout[threads], runsWith[1] / runsWith[threads]);
        }
    };
    summarise("", without, with);
    if (!otherProgram.empty()) summarise("other converter: ", otherWithout, otherWith);
    if (argc <= 1) fs::remove_all(work);
    return 0;
}
