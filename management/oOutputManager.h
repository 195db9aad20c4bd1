#ifndef ZELKOR_OOUTPUTMANAGER_H
#define ZELKOR_OOUTPUTMANAGER_H

#include "oTextStream.h"

#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

// The single output manager of a run: output directory, log file and the
// record of the command line. Every class reports through LogInfo/LogError.
class oOutputManager
{
  public:
    oOutputManager(const std::string& rootName, int verbose);
    ~oOutputManager();

    int InitOutputDirectory();
    int InitLogFile();
    int LogCommandLine(int argc, char** argv);
    int LogCPUTime();
    // Every output file of a run lies in the output directory and bears the
    // root name: prefix + root + "/" + root + suffix.
    std::string GetOutputPath(const std::string& suffix) const;
    // The same for the files of a writer given its own root name.
    std::string GetOutputPath(const std::string& rootName, const std::string& suffix) const;
    // The output of this run (or an earlier run's output, or a temporary, in
    // its place) that `path` is the same file as, or "" when it is none:
    // such an input would be emptied or replaced by the run itself.
    std::string FindRunOutput(const std::string& path) const;
    static std::string FindRunOutput(const std::string& rootName, const std::string& path);
    // Refuses, before the run writes anything, an input of the command line
    // that is one of the run's outputs: the message on standard error, then 1.
    static int RefuseRunOutputs(const std::string& rootName, const std::vector<std::string>& inputs);

    // Created exclusively and locked for the run's whole life: one run at a
    // time per output folder.
    oTextOutputStream m_LogFile;
    bool m_OutputDirectoryInitialized;
    std::string m_RootName;
    std::string m_PathPrefix;
    int m_Verbose;

    static oOutputManager* mp_Instance;

    // File names hold at most 255 characters; the longest suffix an output
    // takes (a replicate's vendor-copy header under its temporary name)
    // leaves this much for the root name.
    static constexpr size_t kMaxRootNameLength = 200;
};

// Worker threads report at the same time as the main thread: one lock keeps
// every message whole on the console and keeps the log stream single-writer.
std::mutex& Misc_MessageMutex();

namespace zelkor_detail
{
inline void AppendAll(std::ostringstream&) {}

template <typename First, typename... Rest>
inline void AppendAll(std::ostringstream& stream, const First& first, const Rest&... rest)
{
    stream << first;
    AppendAll(stream, rest...);
}

template <typename... Args>
inline void Emit(std::ostream& console, const Args&... args)
{
    // Formatting happens once so console and log receive identical text.
    std::ostringstream message;
    AppendAll(message, args...);
    const std::string text = message.str();
    std::lock_guard<std::mutex> lock(Misc_MessageMutex());
    console << text << std::endl;
    oOutputManager* manager = oOutputManager::mp_Instance;
    if (manager != nullptr && !manager->m_LogFile.fail() && !manager->m_LogFile.bad())
        manager->m_LogFile << text << std::endl;
}
} // namespace zelkor_detail

// A trace or result: standard output, then the log. The caller applies its
// own verbosity test first.
template <typename... Args>
inline void LogInfo(const Args&... args)
{
    zelkor_detail::Emit(std::cout, args...);
}

// An error or a warning: standard error, then the log.
template <typename... Args>
inline void LogError(const Args&... args)
{
    zelkor_detail::Emit(std::cerr, args...);
}

#endif
