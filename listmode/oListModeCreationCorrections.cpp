#include "oListModeCreation.h"

#include "oAllocation.h"
#include "oE7Sinogram.h"
#include "oInterfileReader.h"
#include "oMiscellaneous.h"
#include "oOutputManager.h"
#include "oScanner.h"
#include "oTableBiograph.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using ReaderNames = oE7Sinogram::ReaderNames;

// A list's per-frame arrays: null, or one entry per frame, all null.
template <typename T>
T* AllocateFrameTable(int nbFrames)
{
    // calloc zeroes the entries, so after a reading that fails halfway the frames not reached are
    // still null. The timing arrays made here must be released with std::free, not delete[].
    // Callers pass a count of at least 1; a negative one would turn into a huge size.
    return static_cast<T*>(std::calloc(static_cast<size_t>(nbFrames), sizeof(T)));
}

// The frame count of a list, read by stream extraction: a first token that
// is no number gives 0, a list without any token leaves the count as it was.
void ReadFrameCount(std::ifstream& list, int& count)
{
    // A number too large for an int is stored as the largest int and puts the stream in a failed
    // state, so each header path read after it comes back empty.
    list >> count;
}

// The header path of the next frame: empty when the list has run out, so
// that the header cannot be opened and says so.
std::string ReadHeaderPath(std::ifstream& list)
{
    std::string path;
    // Extraction stops at white space, so a header path in a list cannot contain blanks.
    list >> path;
    return path;
}

// The random and normalization headers of a list give only their data file,
// the first line that names it.
int ReadDataFileName(const ReaderNames& names, const std::string& header, const char* headerKind,
                     std::string* dataName)
{
    oInterfileReader reader(names.origin);
    reader.StopAfterFirstMatchingLine();
    reader.AddKey("name of data file").Into(oInterfileTarget::Text(dataName));
    if (reader.Open(header, headerKind) != 0) return 1;
    if (reader.Scan() != 0) return 1;
    // The count is tested as well as Scan's result, so that a header without the key does not pass
    // with dataName still empty.
    if (reader.GetCount() != 1)
    {
        LogError("***** ", names.origin, " -> Failed to get all data in header file '", header, "' !");
        return 1;
    }
    return 0;
}

// A frame's sinogram of nbPlanes x views x elements, its data file named as
// the header gives it (relative to the working directory).
int LoadFrame(const ReaderNames& names, const std::string& dataName, int verbose, float*** sinogram, int nbPlanes,
              int nbViews, int nbElements)
{
    const std::string dataFile = oInterfileReader::ResolveDataFile("", dataName, oDataFileRule::AsWritten);
    return oE7Sinogram::ReadSinogramFile(names, dataName, dataFile, "  --> Reading file '", verbose, sinogram,
                                         nbPlanes, nbViews, nbElements);
}

// Frames are indexed from 0 but reported from 1. The return value is always 1, so that a caller
// can report and fail in one statement.
int ReportAllocation(const ReaderNames& names, int frame, int nbPlanes, int nbViews, int nbElements)
{
    LogError("***** ", names.origin, " -> Failed to allocate the ", names.kind, " of frame ", frame + 1, " (",
             nbPlanes, " x ", nbViews, " x ", nbElements, " values) !");
    return 1;
}

int ReportFrameTables(const ReaderNames& names, int nbFrames)
{
    LogError("***** ", names.origin, " -> Failed to allocate the tables of ", nbFrames, " frames !");
    return 1;
}

// The values of one scatter header, the times as read before they are
// stored in single precision, so that a refusal names what the header says.
struct ScatterHeaderValues
{
    std::string dataName;
    double startTime = 0.0;
    double duration = 0.0;
    int span = -1;
    int maxRingDiff = -1;
    int nbElements = -1;
    int nbViews = -1;
    int nbPlanes = -1;
};

// The records store event times as 32-bit milliseconds.
const double kLastRecordTime = static_cast<double>(UINT32_MAX) / 1000.0;

// Every later step addresses the scatter by the ring sums of the conversion
// table and splits bins by the scanner's views and elements; the decoder
// switches frames on their ends and divides by their durations. firstPlanes
// is 0 for the first frame, whose planes every other frame must have.
int CheckScatterHeader(const std::string& header, const ScatterHeaderValues& values, const oScanner& scanner,
                       const oTableBiograph& table, int firstPlanes, const std::string& firstHeader)
{
    const char* const origin = "***** oListModeCreation::InitScatter() -> ";
    if (values.span != table.m_Span)
    {
        LogError(origin, "Axial compression ", values.span, " of header file '", header, "' is not supported (",
                 table.m_Span, " expected) !");
        return 1;
    }
    if (values.maxRingDiff != table.m_MaxRingDiff)
    {
        LogError(origin, "Maximum ring difference ", values.maxRingDiff, " of header file '", header,
                 "' is not supported (", table.m_MaxRingDiff, " expected) !");
        return 1;
    }
    if (values.nbElements != scanner.m_NbElements || values.nbViews != scanner.m_NbViews)
    {
        LogError(origin, "Matrix size [1] x [2] (", values.nbElements, " x ", values.nbViews, ") of header file '",
                 header, "' is not supported (", scanner.m_NbElements, " x ", scanner.m_NbViews, " expected) !");
        return 1;
    }
    if (values.nbPlanes < scanner.m_NbPlanesSegment0)
    {
        LogError(origin, "Matrix size [3] (", values.nbPlanes, " planes) of header file '", header,
                 "' is not supported (at least ", scanner.m_NbPlanesSegment0, " planes expected) !");
        return 1;
    }
    if (firstPlanes != 0 && values.nbPlanes != firstPlanes)
    {
        LogError(origin, "Matrix size [3] (", values.nbPlanes, " planes) of header file '", header,
                 "' differs from the first frame's (", firstPlanes, " planes in header file '", firstHeader,
                 "') !");
        return 1;
    }
    if (!(std::isfinite(values.startTime) && values.startTime >= 0.0))
    {
        LogError(origin, "Image relative start time (", values.startTime, " s) of header file '", header,
                 "' is not supported (a finite time of at least 0 s expected) !");
        return 1;
    }
    // Tested as stored: a duration too small for single precision is 0.
    if (!(std::isfinite(values.duration) && Misc_ToSingle(values.duration) > 0.0f))
    {
        LogError(origin, "Image duration (", values.duration, " s) of header file '", header,
                 "' is not supported (a finite time above 0 s expected) !");
        return 1;
    }
    // The end as the decoder computes it, in single precision.
    const float end = Misc_ToSingle(values.startTime) + Misc_ToSingle(values.duration);
    if (!(static_cast<double>(end) <= kLastRecordTime))
    {
        LogError(origin, "Image relative start time (", values.startTime, " s) and image duration (", values.duration,
                 " s) of header file '", header,
                 "' end the frame beyond the event times the records can hold (an end up to 4294967.295 s "
                 "expected) !");
        return 1;
    }
    return 0;
}

// One scatter header, which must bring every key.
int ReadScatterHeader(const ReaderNames& names, const std::string& header, ScatterHeaderValues& values)
{
    oInterfileReader reader(names.origin);
    reader.StopWhenCountReaches(8);
    const oInterfileKey* const keys[] = {
        &reader.AddKey("name of data file").Into(oInterfileTarget::Text(&values.dataName)),
        &reader.AddKey("image relative start time").Into(oInterfileTarget::Real(&values.startTime)),
        &reader.AddKey("image duration").Into(oInterfileTarget::Real(&values.duration)),
        &reader.AddKey("axial compression").Into(oInterfileTarget::Integer(&values.span)),
        &reader.AddKey("maximum ring difference").Into(oInterfileTarget::Integer(&values.maxRingDiff))};
    const oInterfileKey& matrixSize = reader.AddKey("matrix size")
                                          .SubKey("[1]", oInterfileTarget::Integer(&values.nbElements))
                                          .SubKey("[2]", oInterfileTarget::Integer(&values.nbViews))
                                          .SubKey("[3]", oInterfileTarget::Integer(&values.nbPlanes));
    if (reader.Open(header, "Input scatter sinogram header") != 0) return 1;
    if (reader.Scan() != 0) return 1;
    bool complete = reader.GetCount() == 8;
    for (const oInterfileKey* key : keys) complete = complete && key->WasFound();
    for (size_t axis = 0; axis < 3; axis++) complete = complete && matrixSize.SubKeyWasFound(axis);
    if (!complete)
    {
        LogError("***** oListModeCreation::InitScatter() -> Failed to get all data in header file '", header, "' !");
        return 1;
    }
    return 0;
}
} // namespace

int oListModeCreation::InitScatter(const std::string& scatterList, const std::string&)
{
    const ReaderNames names = {"oListModeCreation::InitScatter()", "scatter sinogram"};
    if (m_Verbose > 0)
        LogInfo("oListModeCreation::InitScatter() -> Initialize scatter sinograms from file '", scatterList, "'");
    // Read again, the list replaces the frames: until it is read whole there
    // are none.
    m_ScatterLoaded = false;
    if (mp_Table == nullptr)
    {
        LogError("***** oListModeCreation::InitScatter() -> Cannot read the scatter sinograms before the conversion "
                 "table !");
        return 1;
    }
    if (oInterfileReader::RefuseNonRegularFile(names.origin, "Input file", scatterList) != 0) return 1;
    std::ifstream list(scatterList.c_str());
    if (!list)
    {
        LogError("***** oListModeCreation::InitScatter() -> Input file '", scatterList, "' is missing or corrupted !");
        return 1;
    }
    ReadFrameCount(list, m_NbFrames);
    if (m_NbFrames < 1)
    {
        LogError("***** oListModeCreation::InitScatter() -> The number of frames (", m_NbFrames,
                 ") must be strickly positive !");
        return 1;
    }
    if (m_Verbose > 1) LogInfo("  --> Using ", m_NbFrames, " frames");

    // The count alone does not size the tables: a list that names fewer
    // headers would have them allocated for frames it does not bring (two
    // billion frames take 32 GB). They hold the frames named and the first
    // one missing, whose empty header path then fails to open.
    std::vector<std::string> headers;
    while (static_cast<int64_t>(headers.size()) < m_NbFrames)
    {
        std::string header = ReadHeaderPath(list);
        if (header.empty()) break;
        if (Misc_AppendToVector(headers, std::move(header), names.origin, "the header paths of ", headers.size() + 1,
                                " frames") != 0)
            return 1;
    }
    const int nbTableFrames =
        static_cast<int64_t>(headers.size()) < m_NbFrames ? static_cast<int>(headers.size()) + 1 : m_NbFrames;

    // A list read again replaces what the first reading left.
    oE7Sinogram::FreeSinogramFrames(mp_Scatter, m_NbScatterFramesAllocated);
    mp_Scatter = nullptr;
    m_NbScatterFramesAllocated = 0;
    std::free(mp_FrameStartTime);
    std::free(mp_FrameDuration);
    mp_FrameStartTime = AllocateFrameTable<float>(nbTableFrames);
    mp_FrameDuration = AllocateFrameTable<float>(nbTableFrames);
    mp_Scatter = AllocateFrameTable<float***>(nbTableFrames);
    if (mp_FrameStartTime == nullptr || mp_FrameDuration == nullptr || mp_Scatter == nullptr)
        return ReportFrameTables(names, nbTableFrames);
    m_NbScatterFramesAllocated = nbTableFrames;

    // Each frame must bring every key, with one timing and one set of sizes.
    int firstPlanes = 0;
    std::string firstHeader;
    for (int frame = 0; frame < nbTableFrames; frame++)
    {
        const std::string header = frame < static_cast<int>(headers.size()) ? headers[frame] : std::string();
        ScatterHeaderValues values;
        if (ReadScatterHeader(names, header, values) != 0) return 1;
        if (CheckScatterHeader(header, values, *mp_Scanner, *mp_Table, firstPlanes, firstHeader) != 0) return 1;
        const int nbPlanes = values.nbPlanes;
        const int nbViews = values.nbViews;
        const int nbElements = values.nbElements;
        const std::string& dataName = values.dataName;
        if (frame == 0)
        {
            firstPlanes = nbPlanes;
            firstHeader = header;
        }
        mp_FrameStartTime[frame] = Misc_ToSingle(values.startTime);
        mp_FrameDuration[frame] = Misc_ToSingle(values.duration);
        m_Span = values.span;
        m_MaxRingDiff = values.maxRingDiff;
        m_NbElements = nbElements;
        m_NbViews = nbViews;
        m_NbSinos = nbPlanes;

        // The planes have no upper bound: the frame is allocated only for a
        // data file that holds it.
        const std::string dataFile = oInterfileReader::ResolveDataFile("", dataName, oDataFileRule::AsWritten);
        if (oE7Sinogram::CheckSinogramFile(names, dataName, dataFile,
                                           static_cast<int64_t>(nbPlanes) * nbViews * nbElements, sizeof(float)) != 0)
            return 1;
        mp_Scatter[frame] = oE7Sinogram::AllocateSinogram<float>(nbPlanes, nbViews, nbElements);
        if (mp_Scatter[frame] == nullptr) return ReportAllocation(names, frame, nbPlanes, nbViews, nbElements);
        if (LoadFrame(names, dataName, m_Verbose, mp_Scatter[frame], nbPlanes, nbViews, nbElements) != 0) return 1;
    }
    list.close();

    m_NbSinos = mp_Table->m_NbSinos;
    m_NbBinsPerSino = m_NbViews * m_NbElements;
    if (m_Verbose > 0)
    {
        LogInfo("  --> Sinogram dimensions [", m_NbElements, ";", m_NbViews, ";", m_NbSinos, "]");
        LogInfo("  --> Frame timing");
        for (int frame = 0; frame < m_NbFrames; frame++)
        {
            // The end is computed in single precision, as the decoder compares
            // times with it.
            const float end = mp_FrameStartTime[frame] + mp_FrameDuration[frame];
            LogInfo("      Frame ", frame + 1, " [", static_cast<double>(mp_FrameStartTime[frame]), ";",
                    static_cast<double>(end), "] seconds");
        }
    }
    m_ScatterLoaded = true;
    return 0;
}

// Takes its frame count and sizes from the scatter reading, so the random headers need only name
// their data files. A failure after the old frames are freed leaves m_RandomsLoaded false, and the
// random rate and total are then 0.
int oListModeCreation::InitRandom(const std::string& randomList)
{
    const ReaderNames names = {"oListModeCreation::InitRandom()", "random sinogram"};
    if (m_Verbose > 0)
        LogInfo("oListModeCreation::InitRandom() -> Initialize random sinograms from file '", randomList, "'");
    // Sinograms read before no longer count once others are asked for: a
    // failure below must leave nothing to read.
    m_RandomsLoaded = false;
    // Besides the sizes, ComputeRandomRate needs the frame durations, which only InitScatter
    // reads.
    if (!m_ScatterLoaded)
    {
        LogError("***** oListModeCreation::InitRandom() -> Cannot perform correction if scatter one is not active !");
        return 1;
    }
    if (oInterfileReader::RefuseNonRegularFile(names.origin, "Input file", randomList) != 0) return 1;
    std::ifstream list(randomList.c_str());
    if (!list)
    {
        LogError("***** oListModeCreation::InitRandom() -> Input file '", randomList, "' is missing or corrupted !");
        return 1;
    }
    // A list without any token leaves -1 here, which can never equal m_NbFrames, at least 1 once
    // the scatter is loaded.
    int nbFrames = -1;
    ReadFrameCount(list, nbFrames);
    if (nbFrames != m_NbFrames)
    {
        LogError("***** oListModeCreation::InitRandom() -> The number of frames for random correction (", nbFrames,
                 ") must be the same as the one for scatter correction (", m_NbFrames, ") !");
        return 1;
    }
    if (m_Verbose > 1) LogInfo("  --> Using ", nbFrames, " frames");
    oE7Sinogram::FreeSinogramFrames(mp_Randoms, m_NbRandomFramesAllocated);
    m_NbRandomFramesAllocated = 0;
    mp_Randoms = AllocateFrameTable<float***>(nbFrames);
    if (mp_Randoms == nullptr) return ReportFrameTables(names, nbFrames);
    // Recorded before the loop, so that frames allocated ahead of a failure are freed by the next
    // reading.
    m_NbRandomFramesAllocated = nbFrames;

    for (int frame = 0; frame < nbFrames; frame++)
    {
        const std::string header = ReadHeaderPath(list);
        std::string dataName;
        if (ReadDataFileName(names, header, "Input random sinogram header", &dataName) != 0) return 1;
        mp_Randoms[frame] = oE7Sinogram::AllocateSinogram<float>(m_NbSinos, m_NbViews, m_NbElements);
        if (mp_Randoms[frame] == nullptr) return ReportAllocation(names, frame, m_NbSinos, m_NbViews, m_NbElements);
        if (LoadFrame(names, dataName, m_Verbose, mp_Randoms[frame], m_NbSinos, m_NbViews, m_NbElements) != 0)
            return 1;
    }
    list.close();
    m_RandomsLoaded = true;
    return 0;
}

// Follows the same steps as InitRandom, except that one frame may serve the whole acquisition, and
// that the calibration factor is turned into m_ECF once all the sinograms are read.
int oListModeCreation::InitNormalization(const std::string& normalizationList, float calibrationFactor)
{
    const ReaderNames names = {"oListModeCreation::InitNormalization()", "normalization sinogram"};
    if (m_Verbose > 0)
        LogInfo("oListModeCreation::InitNormalization() -> Initialize normalization sinogram from file '",
                normalizationList, "'");
    // Sinograms read before no longer count once others are asked for.
    m_NormalizationLoaded = false;
    if (!m_ScatterLoaded)
    {
        LogError("***** oListModeCreation::InitNormalization() -> Cannot perform correction if scatter one is not "
                 "active !");
        return 1;
    }
    if (oInterfileReader::RefuseNonRegularFile(names.origin, "Input file", normalizationList) != 0) return 1;
    std::ifstream list(normalizationList.c_str());
    if (!list)
    {
        LogError("***** oListModeCreation::InitNormalization() -> Input file '", normalizationList,
                 "' is missing or corrupted !");
        return 1;
    }
    // Reset first because extraction leaves the count as it was when the list has no token: the
    // count of an earlier reading would otherwise be accepted again.
    m_NbNormalizationFrames = -1;
    ReadFrameCount(list, m_NbNormalizationFrames);
    // With 6 scatter frames, 1 and 6 are accepted and 2 is refused: only with one sinogram for all
    // frames, or one for each, is the choice for a frame unambiguous.
    if (m_NbNormalizationFrames != 1 && m_NbNormalizationFrames != m_NbFrames)
    {
        LogError("***** oListModeCreation::InitNormalization() -> The number of frames for normalization (",
                 m_NbNormalizationFrames, ") must be one or the same as the one for scatter correction (", m_NbFrames,
                 ") !");
        return 1;
    }
    if (m_Verbose > 1) LogInfo("  --> Using ", m_NbNormalizationFrames, " frames");
    oE7Sinogram::FreeSinogramFrames(mp_Normalization, m_NbNormalizationFramesAllocated);
    m_NbNormalizationFramesAllocated = 0;
    mp_Normalization = AllocateFrameTable<float***>(m_NbNormalizationFrames);
    if (mp_Normalization == nullptr) return ReportFrameTables(names, m_NbNormalizationFrames);
    m_NbNormalizationFramesAllocated = m_NbNormalizationFrames;

    for (int frame = 0; frame < m_NbNormalizationFrames; frame++)
    {
        const std::string header = ReadHeaderPath(list);
        mp_Normalization[frame] = oE7Sinogram::AllocateSinogram<float>(m_NbSinos, m_NbViews, m_NbElements);
        if (mp_Normalization[frame] == nullptr)
            return ReportAllocation(names, frame, m_NbSinos, m_NbViews, m_NbElements);
        std::string dataName;
        if (ReadDataFileName(names, header, "Input normlization sinogram header", &dataName) != 0) return 1;
        if (LoadFrame(names, dataName, m_Verbose, mp_Normalization[frame], m_NbSinos, m_NbViews, m_NbElements) != 0)
            return 1;
    }
    list.close();

    // Computed only after every frame has loaded, so a failed reading leaves the previous m_ECF in
    // place, with m_NormalizationLoaded false.
    m_ECF = mp_Scanner->ComputeECF(calibrationFactor);
    if (m_Verbose > 0) LogInfo("  --> ECF: ", m_ECF, " (take radial bin size and LOR-DOI factor into account)");
    m_NormalizationLoaded = true;
    return 0;
}

// ---------------------------------------------------------------------------
// Correction rates and totals
// ---------------------------------------------------------------------------

size_t oListModeCreation::ScatterOffset(int element, int view, int sinogram) const
{
    // Several sinograms may share a scatter plane, so the plane number is looked up first. With 4
    // views of 10 elements, m_NbBinsPerSino is 40, and plane 3, view 2, element 5 lies at 3 x 40 +
    // 2 x 10 + 5 = 145. The casts keep the products out of int range limits.
    return static_cast<size_t>(mp_Table->GetScatterPlane(sinogram)) * static_cast<size_t>(m_NbBinsPerSino) +
           static_cast<size_t>(view) * static_cast<size_t>(m_NbElements) + static_cast<size_t>(element);
}

// Gives the scatter rate of one bin for the current frame and a single replicate. m_CurrentFrame
// is used as an index without a check, so it must already be a loaded frame.
float oListModeCreation::ComputeScatterRate(int element, int view, int sinogram) const
{
    if (!m_ScatterLoaded || !m_NormalizationLoaded) return 0.0f;
    if (m_Verbose > 4)
        LogInfo("oListModeCreation::ComputeScatterRate() -> Compute rate for bin [", element, ";", view, ";", sinogram,
                "]");
    // Each frame's values lie in one block in bin order: one read, where
    // the row pointers would miss the caches once more per event.
    const float counts = mp_Scatter[m_CurrentFrame][0][0][ScatterOffset(element, view, sinogram)];
    // 120 counts with a dose fraction of 0.5 over 60 seconds give a rate of 1.0; shared among 4
    // replicates, the result is 0.25. The division by the duration is done in double precision,
    // the one by the replicates in single.
    const float rate = static_cast<float>(static_cast<double>(counts) * m_DoseFraction /
                                          static_cast<double>(mp_FrameDuration[m_CurrentFrame]));
    return rate / static_cast<float>(m_NbReplicates);
}

float oListModeCreation::ComputeRandomRate(int element, int view, int sinogram) const
{
    if (!m_RandomsLoaded) return 0.0f;
    if (m_Verbose > 4)
        LogInfo("oListModeCreation::ComputeRandomRate() -> Compute rate for bin [", element, ";", view, ";", sinogram,
                "]");
    // The random frames have one plane for each sinogram of the table, so the bin is addressed
    // directly, without the plane lookup that scatter needs.
    const float counts = mp_Randoms[m_CurrentFrame][0][0][BinOffset(element, view, sinogram)];
    const float rate = static_cast<float>(static_cast<double>(counts) * m_DoseFraction /
                                          static_cast<double>(mp_FrameDuration[m_CurrentFrame]));
    return rate / static_cast<float>(m_NbReplicates);
}

float oListModeCreation::NormalizationFactorOfFrame(int frame, int element, int view, int sinogram) const
{
    if (m_Verbose > 4)
        LogInfo("oListModeCreation::ComputeNormalizationFactor() -> Compute factor for bin [", element, ";", view, ";",
                sinogram, "]");
    // A single normalization sinogram is stored at index 0 and serves every frame; otherwise the
    // frame's own is read. The caller must have checked m_NormalizationLoaded.
    return mp_Normalization[m_NbNormalizationFrames == 1 ? 0 : frame][0][0][BinOffset(element, view, sinogram)];
}

float oListModeCreation::ComputeNormalizationFactor(int element, int view, int sinogram) const
{
    // 1 is the neutral factor: without a normalization, multiplying or dividing by it changes
    // nothing.
    if (!m_NormalizationLoaded) return 1.0f;
    return NormalizationFactorOfFrame(m_CurrentFrame, element, view, sinogram);
}

float oListModeCreation::ComputeCountLor(int element, int view, int sinogram) const
{
    // No operation fills a count sinogram: without one every bin counts 1.
    if (!m_ScatterLoaded || mp_CountLor == nullptr) return 1.0f;
    if (m_Verbose > 4)
        LogInfo("oListModeCreation::ComputeCountLor() -> Compute factor for bin [", element, ";", view, ";", sinogram,
                "]");
    return static_cast<float>(mp_CountLor[sinogram][view][element]);
}

// Sums the scatter over every frame, view, element and sinogram of the table, so a plane shared by
// several sinograms counts once for each of them. The result is a quantity of counts: unlike the
// rates, it is not divided by the frame duration.
int oListModeCreation::ComputeTotalScatter()
{
    if (!m_ScatterLoaded)
    {
        m_TotalScatter = 0.0f;
        return 0;
    }
    if (m_Verbose > 1)
        LogInfo("oListModeCreation::ComputeTotalScatter() -> Compute the total scatter quantity over all frames ...");
    // Summed in double precision, because in a float total small bin values would be lost once the
    // sum had grown large.
    double sum = 0.0;
    for (int frame = 0; frame < m_NbFrames; frame++)
        for (int sinogram = 0; sinogram < m_NbSinos; sinogram++)
        {
            float** plane = mp_Scatter[frame][mp_Table->GetScatterPlane(sinogram)];
            for (int view = 0; view < m_NbViews; view++)
                for (int element = 0; element < m_NbElements; element++)
                {
                    // Each frame's scatter is divided by that frame's own
                    // normalization, as its events are.
                    const float factor =
                        m_NormalizationLoaded ? NormalizationFactorOfFrame(frame, element, view, sinogram) : 1.0f;
                    // Bins with a zero factor are left out, since dividing by it would make the
                    // whole total infinite or NaN.
                    if (factor != 0.0f)
                        sum += static_cast<double>(plane[view][element]) / static_cast<double>(factor);
                }
        }
    // Scaled once after the sum, by the same dose fraction and replicate count as the rates, so
    // the total stands for a single replicate.
    m_TotalScatter = static_cast<float>(sum * m_DoseFraction / static_cast<double>(m_NbReplicates));
    return 0;
}

// Same scaling as the scatter total, but the random values are summed as they are, without
// dividing by the normalization. Every sinogram has its own plane here, so no plane is counted
// twice.
int oListModeCreation::ComputeTotalRandom()
{
    if (!m_RandomsLoaded)
    {
        m_TotalRandoms = 0.0f;
        return 0;
    }
    if (m_Verbose > 1)
        LogInfo("oListModeCreation::ComputeTotalRandom() -> Compute the total random quantity over all frames ...");
    double sum = 0.0;
    for (int frame = 0; frame < m_NbFrames; frame++)
        for (int sinogram = 0; sinogram < m_NbSinos; sinogram++)
            for (int view = 0; view < m_NbViews; view++)
                for (int element = 0; element < m_NbElements; element++)
                    sum += static_cast<double>(mp_Randoms[frame][sinogram][view][element]);
    m_TotalRandoms = static_cast<float>(sum * m_DoseFraction / static_cast<double>(m_NbReplicates));
    return 0;
}
