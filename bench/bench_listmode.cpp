// Times zelkor-biograph-listmode on a generated acquisition: a vendor stream
// of 200 million words by default (per millisecond one time marker, 1400
// prompts, 400 delayed events on bins over every sinogram and 199 other
// tags), one full frame of scatter, randoms and normalization, and a
// 128 x 128 x 109 mu-map. It prints, measured in this run on this disk:
// - the word loop alone (records to /dev/null), in words per second;
// - the attenuation pass of one full buffer (5,000,000 events) on one thread
//   and on every core;
// - the normalization data file against a plain write of its bytes;
// - whole conversions without and with the mu-map, on one thread and on
//   every core, beside the time to read the stream plus the time to write
//   as many bytes as the run writes.
//
// Usage: bench_listmode [work directory] [thread count] [millions of words] [part]
// With a part ("loop", "norm", "buffer" or "runs") only that part is timed.
// The work directory (default: a new one under the system's temporary
// directory) receives about 1.4 GB of inputs and, per run, the outputs
// (about 10 GB at the default size), removed before the next run.

#include "BenchSupport.h"
#include "VendorStreamFixture.h"

#include "oListModeCreation.h"
#include "oOutputManager.h"

#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int64_t DirectoryBytes(const std::string& directory)
{
    int64_t bytes = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error))
        if (entry.is_regular_file(error)) bytes += static_cast<int64_t>(entry.file_size(error));
    return bytes;
}

long PeakKiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The steps of the converter before the word loop, on an object of this
// process; 1 when one fails.
int Prepare(oListModeCreation& conversion, const vendorfixture::AcquisitionFiles& files, bool withMuMap)
{
    if (conversion.InitConversionTable() || conversion.InitScatter(files.scatterList, "") ||
        conversion.InitRandom(files.randomList) || conversion.InitNormalization(files.normalizationList, 1.0f))
        return 1;
    if (withMuMap && conversion.InitAttenuation(files.muMapHeader, true)) return 1;
    if (conversion.InitCrystalMap("", true)) return 1;
    // The run members that the processing run sets: one replicate, every
    // event kept, delayed events dropped.
    conversion.m_NbReplicates = 1;
    conversion.m_DoseFraction = 1.0;
    conversion.m_CurrentReplicate = 0;
    conversion.m_WriteGenericListMode = true;
    conversion.m_ReplicateInterval = 1000;
    conversion.m_KeepDelayed = false;
    conversion.mp_NbPrompts = static_cast<int64_t*>(std::calloc(1, sizeof(int64_t)));
    conversion.mp_NbDelays = static_cast<int64_t*>(std::calloc(1, sizeof(int64_t)));
    return conversion.mp_NbPrompts == nullptr || conversion.mp_NbDelays == nullptr ? 1 : 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string program = ZELKOR_LISTMODE_EXE;
    std::string work;
    if (argc > 1) work = argv[1];
    else work = (fs::temp_directory_path() / ("zelkor-bench-listmode-" + std::to_string(getpid()))).string();
    const int allCores = argc > 2 ? std::atoi(argv[2]) : omp_get_num_procs();
    const long millionsOfWords = argc > 3 ? std::atol(argv[3]) : 200;
    const std::string part = argc > 4 ? argv[4] : "";
    const auto runs = [&part](const char* name) { return part.empty() || part == name; };
    if (allCores < 1 || millionsOfWords < 1)
    {
        std::cerr << "Usage: bench_listmode [work directory] [thread count] [millions of words] [loop|norm|buffer|runs]" << std::endl;
        return 1;
    }
    std::error_code error;
    work = fs::absolute(work, error).string();
    std::cout << "work directory: " << work << std::endl;

    vendorfixture::Acquisition acquisition;
    acquisition.frameSeconds = 300;
    acquisition.promptsPerMs = 1400;
    acquisition.delaysPerMs = 400;
    acquisition.tagsPerMs = 199;
    acquisition.tagPeriod = 0;
    acquisition.milliseconds = static_cast<int>(millionsOfWords * 1000000 / 2000);
    acquisition.withMuMap = true;
    vendorfixture::AcquisitionFiles files;
    auto start = std::chrono::steady_clock::now();
    if (!vendorfixture::WriteAcquisition(work, acquisition, &files))
    {
        std::cerr << "cannot write the acquisition into '" << work << "'" << std::endl;
        return 1;
    }
    const std::string stream = work + "/listmode.l";
    const int64_t nbWords = static_cast<int64_t>(fs::file_size(stream, error)) / 4;
    std::printf("acquisition generated in %.1f s: %lld words (%.2f GB) over %d ms\n", Since(start),
                static_cast<long long>(nbWords), static_cast<double>(nbWords) * 4e-9, acquisition.milliseconds);
    // The lists name their headers relative to the work directory.
    if (chdir(work.c_str()) != 0) return 1;

    // ---- The word loop alone, on this process, records to /dev/null.
    if (runs("loop") || runs("norm"))
    {
        oListModeCreation conversion("biograph", 1, 1, 0);
        if (Prepare(conversion, files, false) != 0) return 1;
        std::FILE* input = std::fopen("listmode.l", "rb");
        std::FILE* sink = std::fopen("/dev/null", "wb");
        if (input == nullptr || sink == nullptr) return 1;
        std::setvbuf(input, nullptr, _IONBF, 0);
        std::FILE* vendor[1] = {nullptr};
        start = std::chrono::steady_clock::now();
        while (conversion.ProcessWord(input, &sink, vendor, true) != 0)
        {
        }
        conversion.EmptyBuffer(&sink, true);
        const double seconds = Since(start);
        std::fclose(input);
        std::fclose(sink);
        std::printf("word loop alone (1 thread, records to /dev/null): %.2f s, %.1f M words/s (target: at least 30), "
                    "%lld records\n",
                    seconds, static_cast<double>(nbWords) / seconds * 1e-6,
                    static_cast<long long>(conversion.mp_NbPrompts[0]));
        if (!runs("norm")) return 0;

        // ---- The normalization data file against a plain write, each
        // started with no dirty page left by the one before and timed until
        // its bytes are on the disk (the page cache alone makes the figures
        // drift by a factor of ten); the plain write before and after.
        oOutputManager manager("benchnorm", 0);
        conversion.m_NbThreads = allCores;
        const int64_t normBytes = static_cast<int64_t>(54415296) * 54;
        sync();
        const double plainBefore = PlainWrite("benchnorm/plain", normBytes, true);
        start = std::chrono::steady_clock::now();
        if (conversion.BuildZelkorNormalizationFile() != 0) return 1;
        sync();
        const double normSeconds = Since(start);
        fs::remove("benchnorm/benchnorm_norm.zdf", error);
        sync();
        const double plainAfter = PlainWrite("benchnorm/plain", normBytes, true);
        const double plain = (plainBefore + plainAfter) / 2;
        std::printf("normalization data file (%.2f GB, %d threads): %.2f s, plain write %.2f s (%.2f and %.2f): %.2f x "
                    "(target: at most 1.5)\n",
                    static_cast<double>(normBytes) * 1e-9, allCores, normSeconds, plain, plainBefore, plainAfter,
                    normSeconds / plain);
    }
    fs::remove_all("benchnorm", error);

    // ---- The attenuation pass of one full buffer.
    if (runs("buffer"))
    {
        oListModeCreation conversion("biograph", 1, 1, 0);
        if (Prepare(conversion, files, true) != 0) return 1;
        std::FILE* input = std::fopen("listmode.l", "rb");
        std::FILE* sink = std::fopen("/dev/null", "wb");
        if (input == nullptr || sink == nullptr) return 1;
        std::FILE* vendor[1] = {nullptr};
        while (conversion.m_BufferNbEvents < conversion.m_BufferCapacity &&
               conversion.ProcessWord(input, &sink, vendor, true) != 0)
        {
        }
        std::fclose(input);
        const int nbEvents = conversion.m_BufferNbEvents;
        double seconds[2] = {0.0, 0.0};
        const int threads[2] = {1, allCores};
        for (int run = 0; run < 2; run++)
        {
            conversion.m_NbThreads = threads[run];
            conversion.m_BufferNbEvents = nbEvents;
            start = std::chrono::steady_clock::now();
            if (conversion.EmptyBuffer(&sink, true) != 0) return 1;
            seconds[run] = Since(start);
        }
        std::fclose(sink);
        std::printf("attenuation pass of %d events: %.2f s on 1 thread, %.2f s on %d: %.1f x faster (target: at least "
                    "12 on 15)\n",
                    nbEvents, seconds[0], seconds[1], allCores, seconds[0] / seconds[1]);
        std::printf("peak memory of this process so far: %.0f MiB\n", static_cast<double>(PeakKiB()) / 1024.0);
    }

    // ---- Whole conversions.
    if (!runs("runs")) return 0;
    const double readSeconds = PlainRead(stream);
    std::printf("reading the stream (as cat to /dev/null): %.2f s\n", readSeconds);
    struct Configuration
    {
        bool muMap;
        int threads;
    };
    const Configuration configurations[] = {{false, 1}, {false, allCores}, {true, allCores}, {true, 1}};
    for (const Configuration& configuration : configurations)
    {
        std::vector<std::string> args = {"-o", "bench", "-l", files.header, "-s", files.scatterList, "-r",
                                         files.randomList, "-n", files.normalizationList, "-S", "1", "-T",
                                         std::to_string(configuration.threads)};
        if (configuration.muMap)
        {
            args.push_back("-a");
            args.push_back(files.muMapHeader);
        }
        sync();
        const Measure measure = RunConverter(program, args, work);
        const int64_t records = RecordCount("bench/bench.zdh");
        const int64_t bytes = DirectoryBytes("bench");
        fs::remove_all("bench", error);
        sync();
        const double plain = PlainWrite("plain-write", bytes);
        std::printf("%-15s -T %-3d status %d  wall %8.2f s  %6.1f M words/s  %6.2f M records/s  peak %6.0f MiB  "
                    "(%lld records, %.2f GB written; read + write %.2f s: %.2f x)\n",
                    configuration.muMap ? "with mu-map" : "without mu-map", configuration.threads, measure.status,
                    measure.seconds, static_cast<double>(nbWords) / measure.seconds * 1e-6,
                    static_cast<double>(records) / measure.seconds * 1e-6,
                    static_cast<double>(measure.peakKiB) / 1024.0, static_cast<long long>(records),
                    static_cast<double>(bytes) * 1e-9, readSeconds + plain, measure.seconds / (readSeconds + plain));
    }
    std::printf("one-frame peak memory target: at most 1229 MiB\n");
    if (argc <= 1) fs::remove_all(work, error);
    return 0;
}
