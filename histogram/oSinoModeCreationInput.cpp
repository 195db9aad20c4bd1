/*
 * Reads the input sinograms of a histogram, each from a text header and the data file it names.
 * The counts readers (net trues, prompts, float) declare their keys on an oInterfileReader, scan
 * the header straight into the object's members, and leave the checks, the array, the data and the
 * frame times to LoadCountsData. The correction readers (scatter, randoms, normalization) refuse
 * to run before the counts, because they take dimensions from them, and share
 * LoadCorrectionSinogram. Each reader returns 1 after a failure and sets its own loaded flag only
 * once its data are in.
 */
#include "oSinoModeCreation.h"

#include "oE7Sinogram.h"
#include "oInterfileReader.h"
#include "oOutputManager.h"
#include "oScanner.h"
#include "oTableBiograph.h"

#include <cstdint>
#include <cstdio>

namespace
{
// The conversion table and the record layout of the Zelkor histogram data
// file are those of the Biograph's built-in sinogram set: a header describing
// anything else would address bins that the tables do not hold, or announce
// records of another size than the ones written.
const int SupportedNbElements = oTableBiograph::kNbElements;
const int SupportedNbViews = oTableBiograph::kNbViews;
const int SupportedSpan = oTableBiograph::kSpan;
const int SupportedMaxRingDiff = oTableBiograph::kMaxRingDifference;
const int SupportedNbSinos = oTableBiograph::kNbSinos;

using ReaderNames = oE7Sinogram::ReaderNames;

// Dimensions may be smaller than the scanner's set, but span and maximum ring difference must
// match it exactly. The same test covers values that no header line has filled in, since zero and
// negative dimensions are refused too.
int CheckSinogramSet(const ReaderNames& names, const std::string& headerFile, const oSinoModeCreation& object)
{
    if (object.m_NbElements < 1 || object.m_NbElements > SupportedNbElements || object.m_NbViews < 1 ||
        object.m_NbViews > SupportedNbViews || object.m_NbSinos < 1 || object.m_NbSinos > SupportedNbSinos)
    {
        LogError("***** ", names.origin, " -> Sinogram dimensions [", object.m_NbElements, ";", object.m_NbViews, ";",
                 object.m_NbSinos, "] of header file '", headerFile, "' are outside the scanner's sinogram set (1 to ",
                 SupportedNbElements, " elements, 1 to ", SupportedNbViews, " views, 1 to ", SupportedNbSinos,
                 " sinograms) !");
        return 1;
    }
    // Smaller values are no more acceptable than larger ones here: another span or ring difference
    // would give the same sinogram number another meaning in the conversion table.
    if (object.m_Span != SupportedSpan || object.m_MaxRingDiff != SupportedMaxRingDiff)
    {
        LogError("***** ", names.origin, " -> Span ", object.m_Span, " and maximum ring difference ",
                 object.m_MaxRingDiff, " of header file '", headerFile, "' are not supported (span ", SupportedSpan,
                 " and maximum ring difference ", SupportedMaxRingDiff, " expected) !");
        return 1;
    }
    return 0;
}

// A reader that runs again replaces its array rather than leaking it.
template <typename T>
int AllocateInto(const ReaderNames& names, T**** sinogram, int nbPlanes, int nbViews, int nbElements)
{
    // The old array goes before the new one is requested, so the two are not held at the same
    // time. Pointers taken from the old array, such as those inside an oBinCorrections, are
    // invalid from here on.
    oE7Sinogram::FreeSinogram(*sinogram);
    *sinogram = oE7Sinogram::AllocateSinogram<T>(nbPlanes, nbViews, nbElements);
    if (*sinogram == nullptr)
    {
        LogError("***** ", names.origin, " -> Failed to allocate the ", names.kind, " (", nbPlanes, " x ", nbViews,
                 " x ", nbElements, " values) !");
        return 1;
    }
    return 0;
}

// One header key fills three members, told apart by the index in brackets: elements, then views,
// then sinograms. That is the reverse of the array order, where the sinogram comes first and the
// element runs fastest.
void DeclareMatrixSizeKey(oInterfileReader& reader, oSinoModeCreation& object)
{
    reader.AddKey("matrix size")
        .SubKey("[1]", oInterfileTarget::Integer(&object.m_NbElements))
        .SubKey("[2]", oInterfileTarget::Integer(&object.m_NbViews))
        .SubKey("[3]", oInterfileTarget::Integer(&object.m_NbSinos));
}

// Second-form keys: the key, one separating character, the value.
void DeclareSecondFormKey(oInterfileReader& reader, const char* key, int* value)
{
    reader.AddKey(key).ValueFrom(oInterfileValueStart::AfterKeyPlusOne).Into(oInterfileTarget::Integer(value));
}

// The records carry the frame's start and end in 32-bit milliseconds: a
// time outside them would be written wrapped.
int SetFrameTimes(const ReaderNames& names, const std::string& headerFile, oSinoModeCreation& object,
                  int64_t startTime, int64_t duration)
{
    // The offset counts in whole seconds only, as in ComputeFrameTimes: an offset of 2500 moves
    // the start by 2. Both places must round alike, or the limits tested here would not hold for
    // the times stored there.
    const int64_t start = startTime + object.m_TimeOffset / 1000;
    // The largest number of seconds whose milliseconds fit in 32 bits: 4294967 s is 4294967000 ms,
    // while one second more would pass 4294967295.
    const int64_t limit = static_cast<int64_t>(UINT32_MAX / 1000u);
    // The order matters: start and duration are bounded before they are added, so the sum cannot
    // overflow. A zero or negative duration can pass as long as the end is not negative; the
    // readers that need rates refuse it later through CheckDuration.
    if (startTime < 0 || start < 0 || start > limit || duration > limit || start + duration < 0 ||
        start + duration > limit)
    {
        LogError("***** ", names.origin, " -> Frame start time (", startTime, " s) and duration (", duration,
                 " s) of header file '", headerFile,
                 "' do not fit the frame times of the records (0 to 4294967 s, start and end) !");
        return 1;
    }
    // Stored without the offset, which was added above only for the test. ComputeFrameTimes adds
    // it for good.
    object.m_StartTime = static_cast<uint32_t>(startTime);
    object.m_Duration = static_cast<uint32_t>(duration);
    return 0;
}

// Frame times: the offset moves the start by whole seconds; the millisecond
// times follow in unsigned 32-bit arithmetic, as the records store them.
void ComputeFrameTimes(oSinoModeCreation& object)
{
    // A start of 100 s, a duration of 60 s and an offset of 2000 give a start of 102 s, 102000 ms,
    // and a stop of 162000 ms. As the offset is added in place, this must run once for each fresh
    // m_StartTime; a second run would move the frame again.
    object.m_StartTime += static_cast<uint32_t>(object.m_TimeOffset / 1000);
    object.m_StartTimeMs = object.m_StartTime * 1000u;
    object.m_StopTimeMs = (object.m_StartTime + object.m_Duration) * 1000u;
}

// The start shown already includes the time offset, because the callers log after LoadCountsData.
// The frame number is left out for prompt and float headers, whose readers declare no frame key.
void LogCountsSummary(const oSinoModeCreation& object, bool withFrame)
{
    LogInfo("  --> Radial elements: ", object.m_NbElements, " | Views: ", object.m_NbViews,
            " | Sinograms: ", object.m_NbSinos, " | Span: ", object.m_Span,
            " | Maximum ring difference: ", object.m_MaxRingDiff);
    LogInfo("  --> Number of prompts: ", object.m_TotalPrompts, " | Delays: ", object.m_TotalDelays,
            " | Net trues: ", object.m_TotalNetTrues);
    if (withFrame)
        LogInfo("  --> Frame: ", object.m_Frame, " | Start acquisition: ", object.m_StartTime,
                " s | Duration: ", object.m_Duration, " s");
    else
        LogInfo("  --> Start acquisition: ", object.m_StartTime, " s | Duration: ", object.m_Duration, " s");
}

// Rates are counts divided by the frame duration: without a positive
// duration every rate written would be infinite or not a number.
int CheckDuration(const ReaderNames& names, const oSinoModeCreation& object)
{
    // Read back as signed, so that a negative duration shows as such: -50 is held as 4294967246 in
    // the unsigned member and would otherwise pass for a very long frame. SetFrameTimes keeps
    // valid durations far below the signed limit.
    const int32_t duration = static_cast<int32_t>(object.m_Duration);
    if (duration > 0) return 0;
    LogError("***** ", names.origin, " -> The frame duration of the input counts (", duration,
             " s) must be strictly positive to compute the rates of the ", names.kind, " !");
    return 1;
}

// Steps shared by the counts readers once their header has been counted and
// their own settings made: the set check, the array, the data file, the
// frame times.
template <typename T>
int LoadCountsData(const ReaderNames& names, oSinoModeCreation& object, const std::string& headerFile,
                   const std::string& dataName, T**** sinogram)
{
    // The set is checked before anything is computed from the dimensions, so the product below and
    // the allocation work on values within the scanner's limits.
    if (CheckSinogramSet(names, headerFile, object) != 0) return 1;
    // The stride of the bin index. oSinoBinList and oBinCorrections both use it, so it has to be
    // in place before either of them runs.
    object.m_NbBinsPerSino = object.m_NbViews * object.m_NbElements;
    if (AllocateInto(names, sinogram, object.m_NbSinos, object.m_NbViews, object.m_NbElements) != 0) return 1;
    const std::string dataFile = oInterfileReader::ResolveDataFile(headerFile, dataName, oDataFileRule::JoinRelative);
    if (oE7Sinogram::ReadSinogramFile(names, dataName, dataFile, "  --> Reading data file '", object.m_Verbose, *sinogram,
                         object.m_NbSinos, object.m_NbViews, object.m_NbElements) != 0)
        return 1;
    // Comes last and only on success. It relies on m_StartTime and m_Duration having been set by
    // the caller from the header just read.
    ComputeFrameTimes(object);
    return 0;
}

// The correction readers differ only in their keys and scan length (declared
// on `reader` by the caller), their plane count and one trace: every one of
// them needs exactly one data-file line.
int LoadCorrectionSinogram(const ReaderNames& names, oSinoModeCreation& object, const std::string& header,
                           oInterfileReader& reader, const std::string& dataName, float**** sinogram, int nbPlanes,
                           const char* readingTrace)
{
    // The views and elements are those of the counts. A correction header is not asked for its own
    // dimensions, so its data must have the shape of the counts already loaded.
    if (AllocateInto(names, sinogram, nbPlanes, object.m_NbViews, object.m_NbElements) != 0) return 1;
    if (reader.Open(header, std::string("Input ") + names.kind + " header") != 0) return 1;
    if (object.m_Verbose > 1) LogInfo("  --> Reading header file '", header, "' ...");
    // The caller has bound dataName to a key of this reader, so the name is filled in during the
    // scan and has no use before it.
    if (reader.Scan() != 0) return 1;
    // Exactly one match is wanted: 0 means that no data file was named. A count of 2 can arise
    // where the whole header is scanned, as for the normalization.
    if (reader.GetCount() != 1)
    {
        LogError("***** ", names.origin, " -> Failed to get all data in header file '", header, "' !");
        return 1;
    }
    const std::string dataFile = oInterfileReader::ResolveDataFile(header, dataName, oDataFileRule::JoinRelative);
    return oE7Sinogram::ReadSinogramFile(names, dataName, dataFile, readingTrace, object.m_Verbose, *sinogram, nbPlanes,
                            object.m_NbViews, object.m_NbElements);
}
} // namespace

// Accepts two header forms, so several members have two keys that write to the same place. The
// header scan fills the members directly, which means that a failure further on can leave them
// changed while the loaded flag keeps its former value.
int oSinoModeCreation::InitNetTrue(const std::string& headerFile)
{
    const ReaderNames names = {"oSinoModeCreation::InitNetTrue()", "net true sinogram"};
    if (m_Verbose > 0)
        LogInfo("oSinoModeCreation::InitNetTrue() -> Initialize net true sinogram from file '", headerFile, "'");

    std::string dataName;
    oInterfileReader reader(names.origin);
    reader.SkipLinesBeginningWith('#');
    oE7Sinogram::DeclareDataFileKeys(reader, &dataName);
    // Given a count of 0, so the frame number is stored without helping the header to reach the 12
    // values required below.
    reader.AddKey("frame ")
        .Counts(0)
        .ValueFrom(oInterfileValueStart::AfterKey)
        .Into(oInterfileTarget::Integer(&m_Frame));
    reader.AddKey("ose type").OrIfAbsent("sotope name").Into(oInterfileTarget::Text(&m_Isotope));
    DeclareMatrixSizeKey(reader, *this);
    DeclareSecondFormKey(reader, "x_dimension", &m_NbElements);
    DeclareSecondFormKey(reader, "y_dimension", &m_NbViews);
    reader.AddKey("axial compression").Into(oInterfileTarget::Integer(&m_Span));
    DeclareSecondFormKey(reader, "span", &m_Span);
    reader.AddKey("maximum ring difference").Into(oInterfileTarget::Integer(&m_MaxRingDiff));
    DeclareSecondFormKey(reader, "ring_difference", &m_MaxRingDiff);
    reader.AddKey("otal")
        .SubKey("rompts", oInterfileTarget::Integer(&m_TotalPrompts))
        .SubKey("andoms", oInterfileTarget::Integer(&m_TotalDelays))
        .SubKey("rues", oInterfileTarget::Integer(&m_TotalNetTrues));
    reader.AddKey("prompts ")
        .ValueFrom(oInterfileValueStart::AfterKey)
        .KeepSpaces()
        .Into(oInterfileTarget::Integer(&m_TotalPrompts));
    reader.AddKey("delays ")
        .ValueFrom(oInterfileValueStart::AfterKey)
        .KeepSpaces()
        .Into(oInterfileTarget::Integer(&m_TotalDelays));
    reader.AddKey("trues ")
        .ValueFrom(oInterfileValueStart::AfterKey)
        .KeepSpaces()
        .Into(oInterfileTarget::Integer(&m_TotalNetTrues));
    // Times are taken whole, so that values the records cannot hold are
    // seen before they wrap.
    int64_t startTime = m_StartTime;
    // Both times begin with the members' current values, which therefore remain when no header
    // line replaces them.
    int64_t duration = m_Duration;
    reader.AddKey("image duration").Into(oInterfileTarget::Integer(&duration));
    // This form of the key gives the time as a real number, of which the whole seconds are kept:
    // 12.9 becomes 12.
    reader.AddKey("frame_duration ")
        .ValueFrom(oInterfileValueStart::AfterKey)
        .Into(oInterfileTarget::TruncatedReal(&duration));
    reader.AddKey("image start time")
        .OrIfAbsent("image relative start time")
        .Into(oInterfileTarget::Integer(&startTime));
    reader.AddKey("frame_start ")
        .ValueFrom(oInterfileValueStart::AfterKey)
        .Into(oInterfileTarget::TruncatedReal(&startTime));
    reader.AddKey("deadtime_correction ")
        .ValueFrom(oInterfileValueStart::AfterKey)
        .Into(oInterfileTarget::Real(&m_DeadTimeCorrection));

    if (reader.Open(headerFile, "Input net true sinogram header") != 0) return 1;
    if (m_Verbose > 1) LogInfo("  --> Reading header file '", headerFile, "' ...");
    if (reader.Scan() != 0) return 1;
    // The data file, the isotope, three dimensions, span, ring difference, three totals, duration
    // and start time make up the 12.
    if (oE7Sinogram::CheckHeaderCount(names, headerFile, 12, reader.GetCount(), false) != 0) return 1;
    // Must come before LoadCountsData, whose last step turns the start and duration set here into
    // the millisecond times of the records.
    if (SetFrameTimes(names, headerFile, *this, startTime, duration) != 0) return 1;

    if (LoadCountsData(names, *this, headerFile, dataName, &mp_NetTrues) != 0) return 1;
    // The header's total is only what the scanner counted; the data decide.
    int64_t total = 0;
    // Net trues are signed, so bins with negative values lower the total.
    for (int sino = 0; sino < m_NbSinos; sino++)
        for (int view = 0; view < m_NbViews; view++)
            for (int element = 0; element < m_NbElements; element++) total += mp_NetTrues[sino][view][element];
    m_TotalNetTrues = total;

    if (m_Verbose > 1) LogCountsSummary(*this, true);
    // oSinoBinList::List and ApplyScatterFraction prefer net trues to prompts once this flag is
    // set. The correction readers test m_CountsLoaded instead, which this function does not set.
    m_NetTruesLoaded = true;
    return 0;
}

// Unlike InitNetTrue, this keeps the totals of the header and derives the net trues from them
// rather than from the data: 1000 prompts and 300 delays give 700.
int oSinoModeCreation::InitPrompt(const std::string& headerFile)
{
    const ReaderNames names = {"oSinoModeCreation::InitPrompt()", "prompt sinogram"};
    if (m_Verbose > 0)
        LogInfo("oSinoModeCreation::InitPrompt() -> Initialize prompt sinogram from file '", headerFile, "'");

    std::string dataName;
    oInterfileReader reader(names.origin);
    // The same 10 as in the count check below: one data file, three dimensions, span, ring
    // difference, two totals, duration and start time.
    reader.StopWhenCountReaches(10);
    reader.AddKey("name of data file").Into(oInterfileTarget::Text(&dataName));
    // The isotope does not count towards the 10, so a header without one is still accepted.
    reader.AddKey("ose type").OrIfAbsent("sotope name").Counts(0).Into(oInterfileTarget::Text(&m_Isotope));
    DeclareMatrixSizeKey(reader, *this);
    reader.AddKey("axial compression").Into(oInterfileTarget::Integer(&m_Span));
    reader.AddKey("maximum ring difference").Into(oInterfileTarget::Integer(&m_MaxRingDiff));
    reader.AddKey("otal")
        .SubKey("rompts", oInterfileTarget::Integer(&m_TotalPrompts))
        .SubKey("andoms", oInterfileTarget::Integer(&m_TotalDelays));
    int64_t startTime = m_StartTime;
    int64_t duration = m_Duration;
    reader.AddKey("image duration").Into(oInterfileTarget::Integer(&duration));
    reader.AddKey("image start time")
        .OrIfAbsent("image relative start time")
        .Into(oInterfileTarget::Integer(&startTime));

    if (reader.Open(headerFile, "Input prompt sinogram header") != 0) return 1;
    if (m_Verbose > 1) LogInfo("  --> Reading header file '", headerFile, "' ...");
    if (reader.Scan() != 0) return 1;
    if (oE7Sinogram::CheckHeaderCount(names, headerFile, 10, reader.GetCount(), true) != 0) return 1;
    if (SetFrameTimes(names, headerFile, *this, startTime, duration) != 0) return 1;

    // Only a message: the function goes on, and the prompts are loaded as usual.
    if (m_Isotope == "INF")
        LogError(
            "!!!!! oSinoModeCreation::InitPrompt() -> No real isotope definition found, will not correct for decay "
            "nor branching ratio !");
    // Header totals are taken as written; the difference wraps rather than
    // overflows on absurd ones.
    m_TotalNetTrues =
        static_cast<int64_t>(static_cast<uint64_t>(m_TotalPrompts) - static_cast<uint64_t>(m_TotalDelays));
    if (LoadCountsData(names, *this, headerFile, dataName, &mp_Prompts) != 0) return 1;
    if (m_Verbose > 1) LogCountsSummary(*this, false);
    m_PromptsLoaded = true;
    return 0;
}

// Loads data that come as real values. Its header supplies only the data file and the geometry, so
// the times and totals are given fixed values here instead of being read.
int oSinoModeCreation::InitFloat(const std::string& headerFile)
{
    const ReaderNames names = {"oSinoModeCreation::InitFloat()", "float sinogram"};
    if (m_Verbose > 0)
        LogInfo("oSinoModeCreation::InitFloat() -> Initialize float sinogram from file '", headerFile, "'");

    std::string dataName;
    oInterfileReader reader(names.origin);
    reader.SkipLinesBeginningWith('#');
    oE7Sinogram::DeclareDataFileKeys(reader, &dataName);
    DeclareMatrixSizeKey(reader, *this);
    DeclareSecondFormKey(reader, "x_dimension", &m_NbElements);
    DeclareSecondFormKey(reader, "y_dimension", &m_NbViews);
    reader.AddKey("axial compression").Into(oInterfileTarget::Integer(&m_Span));
    reader.AddKey("span")
        .OnlyBeforeFirstEqual()
        .ValueFrom(oInterfileValueStart::AfterKeyPlusOne)
        .Into(oInterfileTarget::Integer(&m_Span));
    reader.AddKey("maximum ring difference").Into(oInterfileTarget::Integer(&m_MaxRingDiff));
    DeclareSecondFormKey(reader, "ring_difference", &m_MaxRingDiff);

    if (reader.Open(headerFile, "Input float sinogram header") != 0) return 1;
    if (m_Verbose > 1) LogInfo("  --> Reading header file '", headerFile, "' ...");
    // Precorrected headers carry no time keys.
    m_Duration = 1;
    // With the duration of 1 this makes a frame from 0 to 1000 ms, moved by the offset if there is
    // one. A duration of 1 also satisfies CheckDuration, so scatter and randoms can still be
    // loaded.
    m_StartTime = 0;
    if (reader.Scan() != 0) return 1;
    // One data file, three dimensions, span and ring difference make up the 6.
    if (oE7Sinogram::CheckHeaderCount(names, headerFile, 6, reader.GetCount(), false) != 0) return 1;

    // Cleared because no key of this header sets them; otherwise totals left by another reader
    // would appear in the summary.
    m_TotalPrompts = 0;
    m_TotalDelays = 0;
    m_TotalNetTrues = 0;
    // Done after the scan, as the header's own dimensions would otherwise overwrite these values.
    if (m_Float2D)
    {
        // 2D data are not a set of the scanner's sinograms: the checks below
        // refuse them.
        m_MaxRingDiff = 1;
        m_Span = 3;
        // -1 is below the minimum of 1 in CheckSinogramSet, so LoadCountsData returns 1 before it
        // allocates anything.
        m_NbSinos = -1;
    }
    if (LoadCountsData(names, *this, headerFile, dataName, &mp_FloatSino) != 0) return 1;
    if (m_Verbose > 1) LogCountsSummary(*this, false);
    // Float data alone give oSinoBinList::List no counts to test, so it lists every bin, whatever
    // its value.
    m_FloatLoaded = true;
    return 0;
}

// Loading again replaces the array, and with it any scaling that ApplyScatterFraction had put into
// it. That scaling therefore has to follow the last load.
int oSinoModeCreation::InitScatter(std::string header)
{
    const ReaderNames names = {"oSinoModeCreation::InitScatter()", "scatter sinogram"};
    if (m_Verbose > 0)
        LogInfo("oSinoModeCreation::InitScatter() -> Initialize scatter sinogram from file '", header, "'");
    if (!m_CountsLoaded)
    {
        LogError("***** oSinoModeCreation::InitScatter() -> Cannot initialize scatter before input counts !");
        return 1;
    }
    // Scatter is turned into rates, which need the duration taken from the counts header. The test
    // comes before any allocation or file access.
    if (CheckDuration(names, *this) != 0) return 1;
    // One plane for each plane of segment 0, not one per sinogram. The table's GetScatterPlane
    // tells which of them a sinogram uses.
    const int nbPlanes = mp_Scanner->m_NbPlanesSegment0;
    std::string dataName;
    oInterfileReader reader(names.origin);
    reader.StopAfterFirstMatchingLine();
    oE7Sinogram::DeclareDataFileKeys(reader, &dataName);
    if (LoadCorrectionSinogram(names, *this, header, reader, dataName, &mp_Scatter, nbPlanes,
                               "  --> Reading data file '") != 0)
        return 1;
    m_ScatterLoaded = true;
    return 0;
}

// Differs from InitScatter in its size: randoms are stored for each sinogram of the counts, so
// every bin has a value of its own.
int oSinoModeCreation::InitRandom(const std::string& header)
{
    const ReaderNames names = {"oSinoModeCreation::InitRandom()", "random sinogram"};
    if (m_Verbose > 0)
        LogInfo("oSinoModeCreation::InitRandom() -> Initialize random sinogram from file '", header, "'");
    if (!m_CountsLoaded)
    {
        LogError("***** oSinoModeCreation::InitRandom() -> Cannot initialize random before input counts !");
        return 1;
    }
    if (CheckDuration(names, *this) != 0) return 1;
    std::string dataName;
    oInterfileReader reader(names.origin);
    // The scan ends at the first data-file line, so further ones in the same header are not
    // counted and do not make it fail.
    reader.StopAfterFirstMatchingLine();
    reader.AddKey("name of data file").Into(oInterfileTarget::Text(&dataName));
    if (LoadCorrectionSinogram(names, *this, header, reader, dataName, &mp_Randoms, m_NbSinos,
                               "  --> Reading data file '") != 0)
        return 1;
    m_RandomsLoaded = true;
    return 0;
}

// There is no duration check here, because the factors are plain divisors and not rates.
int oSinoModeCreation::InitNormalization(const std::string& header, float calibration)
{
    const ReaderNames names = {"oSinoModeCreation::InitNormalization()", "normalization sinogram"};
    if (m_Verbose > 0)
        LogInfo("oSinoModeCreation::InitNormalization() -> Initialize normalization sinogram from file '", header, "'");
    if (!m_CountsLoaded)
    {
        LogError("***** oSinoModeCreation::InitNormalization() -> Cannot initialize normalization before net trues !");
        return 1;
    }
    std::string dataName;
    // Unlike the scatter and random readers, this one does not stop at the first match. It has to
    // see the whole header, or a calibration line after the data-file line would go unnoticed.
    oInterfileReader reader(names.origin);
    oE7Sinogram::DeclareDataFileKeys(reader, &dataName);
    // Counted with the data-file keys: a header that brings a calibration of
    // its own is refused, the calibration comes from the command line.
    reader.AddKey("calibration_factor ");
    // A data-file line and a calibration line together count 2, where LoadCorrectionSinogram
    // accepts only 1.
    if (LoadCorrectionSinogram(names, *this, header, reader, dataName, &mp_Normalization, m_NbSinos,
                               "  --> Reading file '") != 0)
        return 1;
    // From here on ComputeNormalizationFactor returns the values read instead of 1, and
    // ComputeTotalScatter can run.
    m_NormalizationLoaded = true;

    // Computed from the calibration passed in, and reached only when the sinogram was loaded;
    // after a failure m_ECF keeps its earlier value.
    m_ECF = mp_Scanner->ComputeECF(calibration);
    if (m_Verbose > 0) LogInfo("  --> ECF: ", m_ECF, " (take radial bin size and LOR-DOI factor into account)");
    return 0;
}
