/*
 * Prepares a run's output folder and log, and builds and recognises output names. The constructor
 * checks the root name, creates the folder, opens the locked log and only then publishes itself in
 * mp_Instance, through which LogInfo and LogError reach the log; a failed step ends the process.
 * Log writes here and in those functions take the one message mutex. RefuseRunOutputs needs no
 * manager and belongs before the constructor, which empties an existing log.
 */
#include "oOutputManager.h"

#include "oPlatform.h"

#include <cstdlib>
#include <ctime>

// Null until a constructor ends, and messages then reach the console only. The constructor sets it
// without the mutex, so the manager must be built before threads that log are started.
oOutputManager* oOutputManager::mp_Instance = nullptr;

std::mutex& Misc_MessageMutex()
{
    // Built on first use, so it exists even for a message logged during static initialisation. It
    // is not recursive: code that holds it must not call LogInfo or LogError.
    static std::mutex messageMutex;
    return messageMutex;
}

oOutputManager::oOutputManager(const std::string& rootName, int verbose)
    : m_OutputDirectoryInitialized(false), m_RootName(rootName), m_PathPrefix(), m_Verbose(verbose)
{
    if (m_RootName.empty())
    {
        std::cerr << "***** oOutputManager::Constructor() -> Root name is empty !" << std::endl;
        std::exit(1);
    }
    // This name skips the checks, the folder and the log but still publishes the instance.
    // m_OutputDirectoryInitialized stays false, so a later InitLogFile would refuse.
    if (m_RootName == "___NO_LOG___")
    {
        mp_Instance = this;
        return;
    }
    if (m_RootName.find('/') != std::string::npos || m_RootName.find('\\') != std::string::npos)
    {
        std::cerr << "***** oOutputManager::Constructor() -> Output root name must not contain any '/' or '\\' !"
                  << std::endl;
        std::exit(1);
    }
    // "." and ".." hold no separator but would put every output into the
    // working directory or its parent.
    if (m_RootName == "." || m_RootName == "..")
    {
        std::cerr << "***** oOutputManager::Constructor() -> Output root name must not be '.' or '..' !" << std::endl;
        std::exit(1);
    }
    // A line break or another control character would split the headers'
    // lines that name the outputs.
    for (char character : m_RootName)
    {
        // Without the cast, a UTF-8 byte such as 0xC3 is -61 where char is signed and would be
        // refused as below 0x20; as 195 it passes.
        if (static_cast<unsigned char>(character) < 0x20 || character == 0x7F)
        {
            std::cerr << "***** oOutputManager::Constructor() -> Output root name must not contain any control "
                         "character !"
                      << std::endl;
            std::exit(1);
        }
    }
    // Every output file name is the root name and a suffix: the longest one
    // must fit the file system's names before the directory is created.
    if (m_RootName.size() > kMaxRootNameLength)
    {
        std::cerr << "***** oOutputManager::Constructor() -> Output root name must not be longer than "
                  << kMaxRootNameLength << " characters !" << std::endl;
        std::exit(1);
    }
    // A drive colon would place the directory on another drive or stream.
    if (Misc_IsWindows() && m_RootName.find(':') != std::string::npos)
    {
        std::cerr << "***** oOutputManager::Constructor() -> Output root name must not contain any ':' !" << std::endl;
        std::exit(1);
    }
    m_PathPrefix = "";
    if (InitOutputDirectory())
    {
        std::cerr << "***** oOutputManager::Constructor() -> Failed to initialize output directory !" << std::endl;
        std::exit(1);
    }
    if (InitLogFile())
    {
        std::cerr << "***** oOutputManager::Constructor() -> Failed to initialize log file !" << std::endl;
        std::exit(1);
    }
    mp_Instance = this;
}

oOutputManager::~oOutputManager()
{
    if (m_Verbose > 2) std::cout << "oOutputManager::Destructor() -> Destroy" << std::endl;
    {
        // Emit tests and uses mp_Instance under this lock, so it cannot be writing to the log
        // while it closes. The pointer is left alone if a later manager has replaced it.
        std::lock_guard<std::mutex> lock(Misc_MessageMutex());
        if (!m_LogFile.fail() && !m_LogFile.bad()) m_LogFile.close();
        // Messages after this point reach the console only.
        if (mp_Instance == this) mp_Instance = nullptr;
    }
}

std::string oOutputManager::GetOutputPath(const std::string& suffix) const
{
    return GetOutputPath(m_RootName, suffix);
}

std::string oOutputManager::GetOutputPath(const std::string& rootName, const std::string& suffix) const
{
    return m_PathPrefix + rootName + "/" + rootName + suffix;
}

std::string oOutputManager::FindRunOutput(const std::string& path) const
{
    // The first argument serves both as the folder and as the start of the names in it, which
    // works because the prefix is empty.
    return FindRunOutput(m_PathPrefix + m_RootName, path);
}

// A folder that does not exist yet lists no names, so a first run matches nothing.
std::string oOutputManager::FindRunOutput(const std::string& rootName, const std::string& path)
{
    if (path.empty() || rootName.empty()) return "";
    // Every output, and every temporary of one, is the root name followed
    // by a suffix that begins with '.' or '_'.
    for (const std::string& name : Misc_ListDirectory(rootName))
    {
        // With root "scan", "scan_1.hdr" goes on, "scan2.hdr" stops below at the '2', and "scan"
        // itself is too short. The size test also ensures that a character follows the root name.
        if (name.size() <= rootName.size() || name.compare(0, rootName.size(), rootName) != 0) continue;
        const char next = name[rootName.size()];
        if (next != '.' && next != '_') continue;
        const std::string output = rootName + "/" + name;
        // Files are compared by identity, not spelling, so "./scan/scan.log" or a link to it
        // matches too.
        if (Misc_SameFile(path, output)) return output;
    }
    return "";
}

int oOutputManager::RefuseRunOutputs(const std::string& rootName, const std::vector<std::string>& inputs)
{
    for (const std::string& input : inputs)
    {
        const std::string output = FindRunOutput(rootName, input);
        if (output.empty()) continue;
        std::cerr << "***** oOutputManager::RefuseRunOutputs() -> Input file '" << input
                  << "' is the same file as the output '" << output << "' of this run !" << std::endl;
        return 1;
    }
    return 0;
}

int oOutputManager::InitOutputDirectory()
{
    if (Misc_CreateDirectory(m_PathPrefix + m_RootName))
    {
        std::cerr << "***** oOutputManager::InitOutputDirectory() -> Failed to correctly create the output directory '"
                  << m_PathPrefix << m_RootName << "' !" << std::endl;
        return 1;
    }
    m_OutputDirectoryInitialized = true;
    return 0;
}

int oOutputManager::InitLogFile()
{
    if (!m_OutputDirectoryInitialized)
    {
        std::cerr << "***** oOutputManager::InitLogFile() -> Output directory '" << m_PathPrefix << m_RootName
                  << "' is not valid !" << std::endl;
        return 1;
    }
    const std::string path = GetOutputPath(".log");
    std::FILE* file = nullptr;
    // 0 means the log is open, locked and emptied, 2 that another run holds it, 1 another failure.
    // It is emptied only once it is held, so the other run's log stays intact.
    const int status = Misc_OpenLockedLog(path, &file);
    if (status == 2)
    {
        std::cerr << "***** oOutputManager::InitLogFile() -> Another run is writing into the output directory '"
                  << m_PathPrefix << m_RootName << "' (its log file '" << path << "' is locked) !" << std::endl;
        return 1;
    }
    if (status == 0) m_LogFile.open(file);
    if (status != 0 || m_LogFile.fail() || m_LogFile.bad())
    {
        std::cerr << "***** oOutputManager::InitLogFile() -> Failed to create log file '" << path << "' !" << std::endl;
        return 1;
    }
    return 0;
}

int oOutputManager::LogCommandLine(int argc, char** argv)
{
    // Held for the whole block so that no worker's message lands between its lines.
    std::lock_guard<std::mutex> lock(Misc_MessageMutex());
    if (m_LogFile.fail() || m_LogFile.bad()) return 1;
    const std::string rule(98, '=');
    m_LogFile << rule << std::endl;
    m_LogFile << std::string(38, ' ') << "COMMAND LINE CONTEXT" << std::endl;
    m_LogFile << rule << std::endl;
    for (int i = 0; i < argc; i++) m_LogFile << argv[i] << " ";
    m_LogFile << std::endl;
    m_LogFile << "Date of execution (since Epoch): " << static_cast<long long>(std::time(nullptr)) << std::endl;
    m_LogFile << "Code precision in bytes: " << 4 << std::endl;
    m_LogFile << rule << std::endl;
    return 0;
}

int oOutputManager::LogCPUTime()
{
    std::lock_guard<std::mutex> lock(Misc_MessageMutex());
    if (m_LogFile.fail() || m_LogFile.bad()) return 1;
    std::string rule;
    // Even positions take '=', so the 49 characters begin and end with it: 25 '=' and 24 '-'.
    for (int i = 0; i < 49; i++) rule += (i % 2 == 0) ? '=' : '-';
    m_LogFile << rule << std::endl;
    // The figure is wall-clock time, as in LogCommandLine; the difference between two such lines
    // gives the elapsed seconds.
    m_LogFile << "Current CPU time: " << static_cast<long long>(std::time(nullptr)) << std::endl;
    m_LogFile << rule << std::endl;
    return 0;
}
