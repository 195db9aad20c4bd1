/*
 * Writes the loaded normalization sinograms to disk as fixed-size records, one data file and one
 * header for each normalization frame. A single routine defines the record layout and serves both
 * to measure a record and to fill memory, so sizes and offsets agree. Threads turn a few sinograms
 * at a time into memory blocks, which one thread then writes in order. The header follows once the
 * data file is closed, as it needs the record count. If a write fails, the bytes written are
 * translated back into a bin by walking the bins in assembly order.
 */
#include "oListModeCreation.h"

#include "oAllocation.h"
#include "oBinaryIO.h"
#include "oOutputFile.h"
#include "oOutputManager.h"
#include "oProgressDisplay.h"
#include "oTableBiograph.h"
#include "oZelkorHeader.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
const char* const kOrigin = "oListModeCreation::BuildZelkorNormalizationFile()";

// One record of a normalization data file: the bin's factor, its LOR count,
// then its LORs and (0, 0) pairs up to `maxLORs`.
template <typename Sink>
void PutNormalizationRecord(Sink& sink, float factor, int nbLORs, const uint32_t* crystalIDs1,
                            const uint32_t* crystalIDs2, int maxLORs)
{
    sink.template Put<float>(factor);
    sink.template Put<uint16_t>(static_cast<uint16_t>(nbLORs));
    // Padding up to maxLORs gives every record the same length, on which the block sizes and the
    // search for a failed bin depend. With maxLORs 4 the values take 4 + 2 + 4 x 8 = 38 bytes,
    // whether the bin has one LOR or four.
    for (int line = 0; line < maxLORs; line++)
    {
        sink.template Put<uint32_t>(line < nbLORs ? crystalIDs1[line] : 0u);
        sink.template Put<uint32_t>(line < nbLORs ? crystalIDs2[line] : 0u);
    }
}

size_t NormalizationRecordBytes(int maxLORs)
{
    oByteCounter counter;
    // A LOR count of 0 makes every pair take the padding branch, so the null arrays are not read.
    PutNormalizationRecord(counter, 0.0f, 0, nullptr, nullptr, maxLORs);
    return static_cast<size_t>(counter.bytes);
}
} // namespace

int oListModeCreation::BuildZelkorNormalizationFile()
{
    // Tested before the checks below, so that having no normalization frames ends in success
    // without output rather than in an error.
    if (m_NbNormalizationFrames < 1) return 0;
    if (oOutputManager::mp_Instance == nullptr || mp_Table == nullptr || mp_Normalization == nullptr ||
        !m_NormalizationLoaded)
    {
        LogError("***** oListModeCreation::BuildZelkorNormalizationFile() -> The normalization sinograms, the "
                 "conversion table and the output manager must be initialized first !");
        return 1;
    }
    const int maxLORs = m_MaxNbLORsPerEvent;
    const size_t recordBytes = NormalizationRecordBytes(maxLORs);
    const std::string& root = oOutputManager::mp_Instance->m_RootName;
    // The records of a few sinograms are assembled side by side on the
    // threads, then written in sinogram order: the file is the same for
    // every thread count, and the blocks stay a few tens of MiB.
    const int nbThreads = m_NbThreads > 0 ? m_NbThreads : 1;
    const int chunk = std::min(8, std::max(1, m_NbSinos));
    std::vector<std::vector<unsigned char>> blocks(static_cast<size_t>(chunk));
    std::vector<int64_t> blockRecords(static_cast<size_t>(chunk), 0);
    // Room for a record in every bin, the largest case: the assembly receives no capacity and does
    // not check one.
    const size_t blockCapacity = static_cast<size_t>(m_NbViews) * static_cast<size_t>(m_NbElements) * recordBytes;
    // Taken before any file is created, outside the threads' region, which
    // a failed allocation must not leave by an exception.
    for (std::vector<unsigned char>& block : blocks)
        if (Misc_ResizeVector(block, blockCapacity, kOrigin, "the records of ", chunk, " sinograms (", blockCapacity,
                              " bytes each)") != 0)
            return 1;

    for (int frame = 0; frame < m_NbNormalizationFrames; frame++)
    {
        // One frame gives "_norm"; several give "_norm_fr1", "_norm_fr2" and so on, so that frames
        // do not share a file name.
        const std::string suffix =
            "_norm" + (m_NbNormalizationFrames == 1 ? std::string() : "_fr" + std::to_string(frame + 1));
        const std::string dataPath = oOutputManager::mp_Instance->GetOutputPath(suffix + ".zdf");
        const std::string headerPath = oOutputManager::mp_Instance->GetOutputPath(suffix + ".zdh");
        const std::string dataName = root + suffix + ".zdf";

        oOutputFile file(kOrigin, "output data file");
        if (file.Create(dataPath) != 0) return 1;
        file.SetCompanion(headerPath);
        if (m_Verbose > 0)
            LogInfo("oListModeCreation::BuildZelkorNormalizationFile() -> Build normalization data file '", dataPath,
                    "'");

        int64_t nbRecords = 0;
        bool failed = false;
        for (int first = 0; first < m_NbSinos && !failed; first += chunk)
        {
            // The last group may be shorter: 20 sinograms in chunks of 8 give 8, 8 and 4.
            const int count = std::min(chunk, m_NbSinos - first);
#pragma omp parallel for num_threads(nbThreads) schedule(dynamic, 1)
            // Each index has its own block and count, so the threads share no output. The loop's
            // closing barrier ensures that all blocks are filled before the first is written.
            for (int index = 0; index < count; index++)
                blockRecords[index] = AssembleNormalizationRecords(frame, first + index, blocks[index].data());
            for (int index = 0; index < count && !failed; index++)
            {
                const int sinogram = first + index;
                if (m_Verbose > 1 && sinogram % 10 == 0)
                    oProgressDisplay::Update(57, "  --> ", sinogram * 100.0 / (m_NbSinos - 1), "%",
                                             std::string(17, ' '));
                // Only the filled part is written: bins without LORs leave a block shorter than
                // its capacity, and the rest may hold records of an earlier chunk.
                file.PutBytes(blocks[index].data(), static_cast<size_t>(blockRecords[index]) * recordBytes);
                if (file.Failed()) failed = true;
                else nbRecords += blockRecords[index];
            }
        }
        // Flushed before the close so that an error on buffered records still reaches the branch
        // that names the bin.
        if (!failed && file.FlushBuffer() != 0) failed = true;
        if (failed)
        {
            // Records reach the file in blocks: the first record that did
            // not reach it whole names the bin.
            int sinogram = 0, view = 0, element = 0;
            // The division drops a partly written record and gives a zero-based index: 100 bytes
            // of 38-byte records give 2, the third record.
            FindRecordBin(file.BytesWritten() / static_cast<int64_t>(recordBytes), sinogram, view, element);
            LogError("***** oListModeCreation::BuildZelkorNormalizationFile() -> Failed to write all data for "
                     "sinogram bin [",
                     sinogram, ";", view, ";", element, "] !");
            file.Discard();
            return 1;
        }
        if (file.Close(nbRecords * static_cast<int64_t>(recordBytes)) != 0) return 1;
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

// Fills the block from its start without gaps and returns the number of records, from which the
// caller derives the bytes to write. The LOR arrays are local, so concurrent calls do not share
// them.
int64_t oListModeCreation::AssembleNormalizationRecords(int frame, int sinogram, unsigned char* block) const
{
    uint32_t crystalIDs1[oTableBiograph::kMaxLORsPerBin], crystalIDs2[oTableBiograph::kMaxLORsPerBin];
    const int maxLORs = m_MaxNbLORsPerEvent;
    // Start of this sinogram within the frame's contiguous values; with 400 elements, view 2 and
    // element 5 are read at 2 x 400 + 5 = 805.
    const float* factors = mp_Normalization[frame][0][0] + BinOffset(0, 0, sinogram);
    oFieldCursor record = {block};
    int64_t nbRecords = 0;
    // In bin order, view then element; a bin without LORs (a gap crystal)
    // has no record.
    for (int view = 0; view < m_NbViews; view++)
        for (int element = 0; element < m_NbElements; element++)
        {
            const int nbLORs = mp_Table->GetLORsFromSinoBin(sinogram, view, element, crystalIDs1, crystalIDs2);
            // FindRecordBin must skip the same bins, as a record does not store its bin and is
            // located by its rank alone.
            if (nbLORs == 0) continue;
            PutNormalizationRecord(record, factors[view * m_NbElements + element], nbLORs, crystalIDs1, crystalIDs2,
                                   maxLORs);
            nbRecords++;
        }
    return nbRecords;
}

// Repeats the assembly's order and skips over the whole frame. The output references are the loop
// variables themselves, so returning early leaves them on the bin found.
void oListModeCreation::FindRecordBin(int64_t record, int& sinogram, int& view, int& element) const
{
    uint32_t crystalIDs1[oTableBiograph::kMaxLORsPerBin], crystalIDs2[oTableBiograph::kMaxLORsPerBin];
    int64_t index = 0;
    for (sinogram = 0; sinogram < m_NbSinos; sinogram++)
        for (view = 0; view < m_NbViews; view++)
            for (element = 0; element < m_NbElements; element++)
            {
                if (mp_Table->GetLORsFromSinoBin(sinogram, view, element, crystalIDs1, crystalIDs2) == 0) continue;
                // Compared before it is incremented: if the first bin has no LORs and the next two
                // have some, record 0 is the second bin and record 1 the third.
                if (index++ == record) return;
            }
    // Past the last record: the failure came at the close of the file.
    sinogram = m_NbSinos - 1;
    // The finished loops leave the indices one past their ends, hence the reset to the last bin.
    view = m_NbViews - 1;
    element = m_NbElements - 1;
}
