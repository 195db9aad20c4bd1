#include "oListModeCreation.h"

#include "oOutputFile.h"
#include "oOutputManager.h"
#include "oProgressDisplay.h"
#include "oTableBiograph.h"
#include "oZelkorHeader.h"

#include <string>
#include <vector>

namespace
{
const char* const kOrigin = "oListModeCreation::BuildZelkorNormalizationFile()";
} // namespace

int oListModeCreation::BuildZelkorNormalizationFile()
{
    if (m_NbNormalizationFrames < 1) return 0;
    if (oOutputManager::mp_Instance == nullptr || mp_Table == nullptr || mp_Normalization == nullptr)
    {
        LogError("***** oListModeCreation::BuildZelkorNormalizationFile() -> The normalization sinograms, the "
                 "conversion table and the output manager must be initialized first !");
        return 1;
    }
    const int maxLORs = m_MaxNbLORsPerEvent;
    // Room for every pair a bin can have, whatever the table.
    std::vector<uint32_t> crystalIDs1(1024), crystalIDs2(1024);
    const std::string& root = oOutputManager::mp_Instance->m_RootName;

    for (int frame = 0; frame < m_NbNormalizationFrames; frame++)
    {
        const std::string suffix =
            "_norm" + (m_NbNormalizationFrames == 1 ? std::string() : "_fr" + std::to_string(frame + 1));
        const std::string dataPath = oOutputManager::mp_Instance->GetOutputPath(suffix + ".zdf");
        const std::string headerPath = oOutputManager::mp_Instance->GetOutputPath(suffix + ".zdh");
        const std::string dataName = root + suffix + ".zdf";

        oOutputFile file(kOrigin, "output data file");
        if (file.Create(dataPath) != 0) return 1;
        if (m_Verbose > 0)
            LogInfo("oListModeCreation::BuildZelkorNormalizationFile() -> Build normalization data file '", dataPath,
                    "'");

        // The records of a frame follow the bins in order, sinogram, view,
        // then element; a bin without LORs (a gap crystal) has none.
        float*** factors = mp_Normalization[frame];
        int64_t nbRecords = 0;
        bool failed = false;
        for (int sinogram = 0; sinogram < m_NbSinos && !failed; sinogram++)
        {
            if (m_Verbose > 1 && sinogram % 10 == 0)
                oProgressDisplay::Update(57, "  --> ", sinogram * 100.0 / (m_NbSinos - 1), "%", std::string(17, ' '));
            for (int view = 0; view < m_NbViews && !failed; view++)
                for (int element = 0; element < m_NbElements; element++)
                {
                    const int nbLORs = mp_Table->GetLORsFromSinoBin(sinogram, view, element, crystalIDs1.data(),
                                                                    crystalIDs2.data());
                    if (nbLORs == 0) continue;
                    file.Put<float>(factors[sinogram][view][element]);
                    file.Put<uint16_t>(static_cast<uint16_t>(nbLORs));
                    for (int line = 0; line < maxLORs; line++)
                    {
                        file.Put<uint32_t>(line < nbLORs ? crystalIDs1[line] : 0u);
                        file.Put<uint32_t>(line < nbLORs ? crystalIDs2[line] : 0u);
                    }
                    if (file.Failed())
                    {
                        failed = true;
                        break;
                    }
                    nbRecords++;
                }
        }
        const int64_t recordBytes = 6 + 8 * static_cast<int64_t>(maxLORs);
        if (!failed && file.FlushBuffer() != 0) failed = true;
        if (failed)
        {
            // Records reach the file in blocks: the first record that did
            // not reach it whole names the bin.
            int sinogram = 0, view = 0, element = 0;
            FindRecordBin(file.BytesWritten() / recordBytes, sinogram, view, element);
            LogError("***** oListModeCreation::BuildZelkorNormalizationFile() -> Failed to write all data for "
                     "sinogram bin [",
                     sinogram, ";", view, ";", element, "] !");
            file.Discard();
            return 1;
        }
        if (file.Close(nbRecords * recordBytes) != 0) return 1;
        if (m_Verbose > 1) oProgressDisplay::Finish(57, "  --> 100 %", std::string(26, ' '));

        oOutputHeader header(kOrigin);
        if (header.Create(headerPath) != 0) return 1;
        if (m_Verbose > 0)
            LogInfo("oListModeCreation::BuildZelkorNormalizationFile() -> Write normalization header file '",
                    headerPath, "'");
        oZelkorHeader::WriteIdentity(header.Stream(), dataName, nbRecords, "normalization");
        oZelkorHeader::WriteGeometry(header.Stream(), maxLORs, m_Span, mp_Table->m_NbLORsPerBin, m_MaxRingDiff);
        header.Stream() << "Normalization correction flag: 1" << std::endl;
        if (header.Close() != 0) return 1;
    }
    return 0;
}

void oListModeCreation::FindRecordBin(int64_t record, int& sinogram, int& view, int& element) const
{
    uint32_t crystalIDs1[1024], crystalIDs2[1024];
    int64_t index = 0;
    for (sinogram = 0; sinogram < m_NbSinos; sinogram++)
        for (view = 0; view < m_NbViews; view++)
            for (element = 0; element < m_NbElements; element++)
            {
                if (mp_Table->GetLORsFromSinoBin(sinogram, view, element, crystalIDs1, crystalIDs2) == 0) continue;
                if (index++ == record) return;
            }
    // Past the last record: the failure came at the close of the file.
    sinogram = m_NbSinos - 1;
    view = m_NbViews - 1;
    element = m_NbElements - 1;
}
