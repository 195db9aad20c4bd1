#include "oListModeFile.h"

#include "oInterfileReader.h"
#include "oOutputManager.h"
#include "oQuenvarRecord.h"

#include <cstdint>
#include <iostream>
#include <ostream>
#include <vector>

namespace
{
// A real of the report with the console's 10 significant digits. The message
// helpers format a line once for the console and the log alike, so the digits
// are set on the number itself.
struct TenDigits
{
    double value;
};

std::ostream& operator<<(std::ostream& stream, const TenDigits& real)
{
    const std::streamsize previous = stream.precision(10);
    stream << real.value;
    stream.precision(previous);
    return stream;
}

// An event counts unless its mean ACF falls below the threshold; an event
// without LOR has no mean (0 / 0) and always counts.
bool IsSelected(double sumACF, int nbLORs, float minMeanACF)
{
    const double meanACF = sumACF / static_cast<double>(nbLORs);
    return !(minMeanACF > meanACF);
}

// What the report adds up over the selected events. Every sum is exact in
// integers or kept in double precision: in single precision a sum of ones
// stops growing at 16,777,216.
struct DescriptionSums
{
    int64_t selected = 0;
    int64_t null = 0;
    int64_t positive = 0;
    int64_t total = 0;
    int64_t positiveSum = 0;
    double scatter = 0.0;
    double random = 0.0;
    double normalizationSum = 0.0;
    int64_t lorSum = 0;
    double truesRatioSum = 0.0;

    void Add(bool sinogramInput, float duration, int16_t counts, float scatterRate, float randomRate,
             float normalizationFactor, int nbLORs)
    {
        selected++;
        if (sinogramInput && counts > 0)
        {
            positive++;
            positiveSum += counts;
        }
        else if (sinogramInput && counts == 0)
            null++;
        total += counts;
        scatter += static_cast<double>(scatterRate) * static_cast<double>(duration);
        random += static_cast<double>(randomRate) * static_cast<double>(duration);
        normalizationSum += normalizationFactor;
        lorSum += nbLORs;
    }
};

// The report lines of both descriptions; the trues ratio only from the
// streamed one.
void Report(const oListModeFile& file, const DescriptionSums& sums, bool withTruesRatio)
{
    const double total = static_cast<double>(sums.total);
    const double netTrues = total - sums.scatter - sums.random;
    const double selected = static_cast<double>(sums.selected);
    LogInfo("  --> List-mode file name: ", file.m_ListModeFile);
    LogInfo("  --> Start time: ", TenDigits{file.m_StartTime}, " sec | Stop time: ", TenDigits{file.m_StopTime},
            " sec | Duration: ", TenDigits{file.m_Duration}, " sec");
    LogInfo("  --> Span: ", file.m_Span, " | Maximum ring difference: ", file.m_MaxRingDiff,
            " | Mashing: ", file.m_Mashing);
    LogInfo("  --> Number of events: ", sums.selected, " (Null: ", sums.null, " | Positive: ", sums.positive,
            " | Negative: ", sums.selected - sums.null - sums.positive, ")");
    LogInfo("  --> Total counts: ", sums.total, " | Positive counts: ", sums.positiveSum);
    LogInfo("  --> Total scatter: ", TenDigits{sums.scatter}, " | Total random: ", TenDigits{sums.random});
    if (withTruesRatio)
        LogInfo("  --> Trues/Prompts: ",
                TenDigits{100.0 * sums.truesRatioSum / static_cast<double>(sums.positive)});
    LogInfo("  --> Total NEC (T*T/P): ", TenDigits{netTrues * netTrues / total});
    LogInfo("  --> Mean normalization factor: ", TenDigits{sums.normalizationSum / selected},
            " | ECF: ", TenDigits{file.m_ECF},
            " | Mean number of contributing LORs: ", TenDigits{static_cast<double>(sums.lorSum) / selected});
}
} // namespace

int oListModeFile::Describe(float minMeanACF)
{
    if (m_Verbose > 0) LogInfo("oListModeFile::Describe() -> Analyze global content ...");
    if (!m_LoadedAsWhole)
    {
        LogError("***** oListModeFile::Describe() -> Cannot describe the list-mode if not loaded as a whole !");
        return 1;
    }
    DescriptionSums sums;
    for (int64_t index = 0; index < m_NbEvents; index++)
    {
        const oListModeEvent& event = *mp_Events[index];
        const unsigned short nbStored = event.m_NbLORs < event.GetCapacity() ? event.m_NbLORs : event.GetCapacity();
        double sumACF = 0.0;
        for (unsigned short line = 0; line < nbStored; line++) sumACF += event.mp_ACF[line];
        if (!IsSelected(sumACF, event.m_NbLORs, minMeanACF)) continue;
        sums.Add(m_SinogramInput, m_Duration, event.m_Counts, event.m_ScatterRate, event.m_RandomRate,
                 event.m_NormalizationFactor, event.m_NbLORs);
    }
    // The console keeps these digits for the rest of the run.
    std::cout.precision(10);
    Report(*this, sums, false);

    if (m_Verbose > 1)
    {
        for (int64_t index = 0; index < m_NbEvents; index++)
        {
            std::cout << "=================================  Press enter see the event # " << index + 1
                      << "  =================================" << std::flush;
            std::cin.get();
            mp_Events[index]->Describe(m_SinogramInput, m_Verbose > 3);
        }
    }
    return 0;
}

int oListModeFile::ReadForDescription(float minMeanACF)
{
    if (m_Verbose > 0)
        LogInfo("oListModeFile::ReadForDescription() -> Read from file '", m_ListModeFile, "' ...");
    if (m_ListModeFile.empty())
    {
        LogError("***** oListModeFile::ReadForDescription() -> Must read the header file before reading the list-mode "
                 "!");
        return 1;
    }
    const char* const origin = "oListModeFile::ReadForDescription()";
    if (oInterfileReader::RefuseNonRegularFile(origin, "Input file", m_ListModeFile) != 0) return 1;
    std::FILE* file = std::fopen(m_ListModeFile.c_str(), "rb");
    if (file == nullptr)
    {
        LogError("***** oListModeFile::ReadForDescription() -> Input file '", m_ListModeFile,
                 "' is missing or corrupted !");
        return 1;
    }
    // One pass from start to end: read in large blocks.
    std::vector<char> streamBuffer(kQuenvarSequentialBufferBytes);
    std::setvbuf(file, streamBuffer.data(), _IOFBF, streamBuffer.size());

    DescriptionSums sums;
    for (int64_t index = 0; index < m_NbEvents; index++)
    {
        oQuenvarFields fields = {};
        bool reachedEnd = !Misc_GetQuenvarFields(file, fields);
        const int nbEntries = m_EqualNbLORs ? m_MaxNbLORs : fields.nbLORs;
        // The ACF of every stored LOR counts, whatever its sign; padding
        // entries do not.
        double sumACF = 0.0;
        if (!reachedEnd)
            reachedEnd = !Misc_GetQuenvarEntries(file, nbEntries, [&](int entry, uint32_t, uint32_t, float acf) {
                if (entry < fields.nbLORs) sumACF += acf;
            });
        if (reachedEnd)
        {
            LogError("***** oListModeFile::ReadForDescription() -> Reach end of list-mode after ", index + 1,
                     " events while header says there are ", m_NbEvents, " events !");
            std::fclose(file);
            return 1;
        }
        if (!IsSelected(sumACF, fields.nbLORs, minMeanACF)) continue;
        sums.Add(m_SinogramInput, m_Duration, fields.counts, fields.scatterRate, fields.randomRate,
                 fields.normalizationFactor, fields.nbLORs);
        if (m_SinogramInput && fields.counts > 0)
        {
            // The rates are added as they are stored; the rest is in double
            // precision.
            const double counts = fields.counts;
            const double trues = counts - static_cast<double>(m_Duration) *
                                              static_cast<double>(fields.scatterRate + fields.randomRate);
            sums.truesRatioSum += (trues > 0.0 ? trues : 0.0) / counts;
        }
    }
    std::fclose(file);
    std::cout.precision(10);
    Report(*this, sums, true);
    return 0;
}
