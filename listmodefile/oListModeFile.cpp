#include "oListModeFile.h"

#include "oInterfileReader.h"
#include "oOutputFile.h"
#include "oOutputManager.h"
#include "oQuenvarRecord.h"

#include <cstdlib>
#include <limits>

namespace
{
const char* const kHeaderOrigin = "oListModeFile::ReadListModeHeader()";

// A bound of the format, not of a bin: the record's LOR count is 16 bits
// wide, and a header may ask for records of that many LORs.
const int64_t kMaxLORsPerRecord = std::numeric_limits<uint16_t>::max();

// A root name may hold blanks, and the converters name the data file after
// it: only the blanks around the name are dropped.
std::string WithoutSurroundingBlanks(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}
} // namespace

oListModeFile::oListModeFile(const std::string& headerFile, int verbose)
    : m_FloatPrecorrected(false),
      m_ListModeFile(""),
      m_HeaderFile(headerFile),
      mp_ThreadFiles(),
      m_NbThreads(-1),
      mp_ThreadEvents(),
      mp_Events(nullptr),
      m_LoadedAsWhole(false),
      m_TypeCounters{0, 0},
      m_NbEvents(0),
      m_EventSize(-1),
      m_MaxNbLORs(0),
      m_TotalScatter(0.0),
      m_TotalRandom(0.0),
      m_StartTime(0.0f),
      m_StopTime(0.0f),
      m_Duration(0.0f),
      m_SinogramInput(false),
      m_Span(-1),
      m_Mashing(-1),
      m_MaxRingDiff(-1),
      m_ECF(1.0f),
      m_DoseFraction(1.0f),
      m_Isotope(""),
      m_EqualNbLORs(false),
      m_Verbose(verbose),
      m_Frame(-1),
      m_NbLoadedEntries(0)
{
    if (verbose > 0) LogInfo("oListModeFile::Constructor() -> Build new listmode");
}

oListModeFile::~oListModeFile()
{
    if (m_Verbose > 0) LogInfo("oListModeFile::Destructor() -> Destroy this listmode");
    ReleaseLoadedEvents();
    // A header read again and refused leaves no data file name, and
    // CloseListMode then refuses: the handles are released all the same.
    if (m_NbThreads != -1 && CloseListMode() != 0) ReleaseThreadTables();
}

void oListModeFile::ReleaseLoadedEvents()
{
    if (mp_Events == nullptr) return;
    for (int64_t index = 0; index < m_NbLoadedEntries; index++) delete mp_Events[index];
    std::free(mp_Events);
    mp_Events = nullptr;
    m_NbLoadedEntries = 0;
}

int oListModeFile::ReadListModeHeader()
{
    if (m_Verbose > 0) LogInfo("oListModeFile::ReadListModeHeader() -> Read from file '", m_HeaderFile, "' ...");

    oInterfileReader reader(kHeaderOrigin);
    const oInterfileKey& listModeKey =
        reader.AddKey("List-mode").KeepSpaces().Into(oInterfileTarget::Custom(true, [this](const std::string& value) {
            m_ListModeFile = WithoutSurroundingBlanks(value);
        }));
    const oInterfileKey& spanKey = reader.AddKey("Span").Into(oInterfileTarget::Integer(&m_Span));
    const oInterfileKey& mashingKey = reader.AddKey("Mash").Into(oInterfileTarget::Integer(&m_Mashing));
    reader.AddKey("MaxRingDiff").Into(oInterfileTarget::Integer(&m_MaxRingDiff));
    reader.AddKey("ECF").Into(oInterfileTarget::Real(&m_ECF));
    const oInterfileKey& nbEventsKey = reader.AddKey("Nb events").Into(oInterfileTarget::Integer(&m_NbEvents));
    reader.AddKey("Start time (sec)").Into(oInterfileTarget::Real(&m_StartTime));
    reader.AddKey("Stop time (sec)").Into(oInterfileTarget::Real(&m_StopTime));
    reader.AddKey("Isotope").Into(oInterfileTarget::Text(&m_Isotope));
    reader.AddKey("Dose fraction").Counts(0).Into(oInterfileTarget::Real(&m_DoseFraction));
    const oInterfileKey& inputKey =
        reader.AddKey("Input").Into(oInterfileTarget::Custom(true, [this](const std::string& value) {
            m_SinogramInput = value == "sinogram";
        }));
    const oInterfileKey& equalNbLORsKey =
        reader.AddKey("Equal number of LORs").Into(oInterfileTarget::Custom(true, [this](const std::string& value) {
            m_EqualNbLORs = value == "YES";
        }));
    reader.AddKey("Float precorrected data")
        .Counts(0)
        .Into(oInterfileTarget::Custom(true, [this](const std::string& value) {
            m_FloatPrecorrected = value == "YES";
        }));
    reader.AddKey("Frame").Into(oInterfileTarget::Integer(&m_Frame));
    // A line too long for the buffer ends the header; what was found before
    // it may be all the header needs.
    reader.EndAtLongLine();

    if (reader.Open(m_HeaderFile, "Input header file") != 0) return 1;
    // The name of the data file is the sign, for every other operation, that
    // a header was read: a header refused leaves none.
    const auto refuse = [this]() {
        m_ListModeFile.clear();
        return 1;
    };
    if (reader.Scan() != 0) return refuse();
    // Eleven of the twelve counted keys are enough as a count: the frame is
    // left out of the headers this class writes.
    const int required = 11;
    if (reader.GetCount() < required)
    {
        LogError("***** oListModeFile::ReadListModeHeader() -> Failed to get all data (", required,
                 ") in header file '", m_HeaderFile, "' (actually found: ", reader.GetCount(), ") !");
        return refuse();
    }
    // The count alone would let any one key be missing; without these the
    // records cannot even be found or framed.
    const struct
    {
        const oInterfileKey& key;
        const char* name;
    } essentials[] = {{listModeKey, "List-mode"}, {nbEventsKey, "Nb events"},
                      {spanKey, "Span"},          {mashingKey, "Mashing"},
                      {inputKey, "Input"},        {equalNbLORsKey, "Equal number of LORs"}};
    bool failed = false;
    for (const auto& essential : essentials)
    {
        if (essential.key.WasFound()) continue;
        LogError("***** oListModeFile::ReadListModeHeader() -> Missing key '", essential.name, "' in header file '",
                 m_HeaderFile, "' !");
        failed = true;
    }
    if (failed) return refuse();
    if (m_ListModeFile.empty())
    {
        LogError("***** oListModeFile::ReadListModeHeader() -> Key 'List-mode' of header file '", m_HeaderFile,
                 "' names no data file !");
        failed = true;
    }
    if (m_Span < 1)
    {
        LogError("***** oListModeFile::ReadListModeHeader() -> Span (", m_Span, ") in header file '", m_HeaderFile,
                 "' must be at least 1 !");
        failed = true;
    }
    if (m_Mashing < 1)
    {
        LogError("***** oListModeFile::ReadListModeHeader() -> Mashing (", m_Mashing, ") in header file '",
                 m_HeaderFile, "' must be at least 1 !");
        failed = true;
    }
    if (m_NbEvents < 0)
    {
        LogError("***** oListModeFile::ReadListModeHeader() -> Number of events (", m_NbEvents, ") in header file '",
                 m_HeaderFile, "' must be at least 0 !");
        failed = true;
    }
    if (failed) return refuse();
    const int64_t maxNbLORs = static_cast<int64_t>(m_Span / 2 + 1) * m_Mashing;
    if (maxNbLORs > kMaxLORsPerRecord)
    {
        LogError("***** oListModeFile::ReadListModeHeader() -> Span (", m_Span, ") and mashing (", m_Mashing,
                 ") in header file '", m_HeaderFile, "' give more LORs per event (", maxNbLORs,
                 ") than a record can hold (", kMaxLORsPerRecord, ") !");
        return refuse();
    }

    m_MaxNbLORs = static_cast<int>(maxNbLORs);
    // Every record of a file of equal LOR counts is padded to the maximum.
    m_EventSize = static_cast<int>(Misc_QuenvarRecordBytes(m_MaxNbLORs));
    if (m_Verbose > 0)
    {
        LogInfo("  --> Event size in bytes: ", m_EventSize);
        LogInfo("  --> Reconstruction from: ", m_SinogramInput ? "sinogram" : "list-mode");
        LogInfo("  --> Span: ", m_Span, " | Mash: ", m_Mashing, " | Max ring diff: ", m_MaxRingDiff);
        LogInfo("  --> Number of events: ", m_NbEvents);
    }
    m_Duration = m_StopTime - m_StartTime;
    // The converters write the bare name of the data file that lies beside
    // the header; a name that is already absolute is taken as it stands.
    m_ListModeFile = oInterfileReader::ResolveDataFile(m_HeaderFile, m_ListModeFile, oDataFileRule::JoinRelative);
    return 0;
}

int oListModeFile::WriteCustomHeader(const std::string& headerFile, const std::string& listModeFile, int64_t nbEvents,
                                     float startTime, float stopTime, int span, int maxRingDiff, int mashing,
                                     float ecf, const std::string& isotope, bool sinogramInput, bool equalNbLORs)
{
    if (m_Verbose > 0) LogInfo("oListModeFile::WriteCustomHeader() -> Write header file '", headerFile, "' ...");
    oOutputHeader file("oListModeFile::WriteCustomHeader()");
    if (file.Create(headerFile) != 0) return 1;
    std::ostream& header = file.Stream();
    header << "List-mode := " << listModeFile << std::endl;
    header << "Nb events := " << nbEvents << std::endl;
    header << "Start time (sec) := " << startTime << std::endl;
    header << "Stop time (sec) := " << stopTime << std::endl;
    header << "Span := " << span << std::endl;
    header << "MaxRingDiff := " << maxRingDiff << std::endl;
    header << "Mashing := " << mashing << std::endl;
    header << "ECF := " << ecf << std::endl;
    header << "Isotope := " << isotope << std::endl;
    header << "Input := " << (sinogramInput ? "sinogram" : "list-mode") << std::endl;
    header << "Equal number of LORs := " << (equalNbLORs ? "YES" : "NO") << std::endl;
    // A line lost to a full disk leaves a header the reader would refuse
    // anyway; it is removed, and said, rather than left to look complete.
    return file.Close();
}
