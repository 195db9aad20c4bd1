#include "oListModeCreation.h"

#include "oBinaryIO.h"
#include "oOutputManager.h"
#include "oPlatform.h"
#include "oScanner.h"
#include "oTableBiograph.h"

#include <cstring>

namespace
{
// The stream is read in blocks of this size; words are taken from the block
// one at a time.
const size_t kInputBlockSize = static_cast<size_t>(1) << 20;

// 2^-31: a draw of the generator scaled into [0, 1).
const double kDrawScale = 4.656612873077393e-10;

// How many words ahead the correction values of an event are asked for.
const size_t kLookAheadBytes = 32 * 4;
} // namespace

int oListModeCreation::ReadWord32bits(std::FILE* input)
{
    if (m_Verbose > 5) LogInfo("oListModeCreation::ReadWord32bits() -> Read a word");
    if (input != mp_InputFile)
    {
        mp_InputFile = input;
        m_InputBlock.resize(kInputBlockSize);
        m_InputPosition = 0;
        m_InputEnd = 0;
    }
    if (m_InputEnd - m_InputPosition < 4)
    {
        // Keep the bytes of a word cut by the block's end, then refill.
        const size_t left = m_InputEnd - m_InputPosition;
        std::memmove(m_InputBlock.data(), m_InputBlock.data() + m_InputPosition, left);
        m_InputPosition = 0;
        m_InputEnd = left;
        if (!std::feof(input) && !std::ferror(input))
            m_InputEnd += std::fread(m_InputBlock.data() + left, 1, m_InputBlock.size() - left, input);
        // A read error is not the end of the data: the run must not take a
        // cut stream for a whole one.
        if (std::ferror(input)) m_WordLoopEnd.inputReadError = true;
        // Bytes that make no whole word at the end are not decoded. A stream
        // read to its end leaves nothing behind for the next one, which the
        // system may open at the same address.
        if (m_InputEnd < 4)
        {
            mp_InputFile = nullptr;
            return kEndOfWords;
        }
    }
    std::memcpy(mp_Word, m_InputBlock.data() + m_InputPosition, 4);
    m_InputPosition += 4;
    // Events read random bins of sinograms far larger than the caches.
    if (m_InputEnd - m_InputPosition >= kLookAheadBytes)
    {
        const unsigned char* ahead = m_InputBlock.data() + m_InputPosition + kLookAheadBytes - 4;
        const uint32_t aheadWord = Misc_LoadLittleEndian<uint32_t>(ahead);
        if ((aheadWord & 0x80000000u) == 0 && m_AcquisitionStarted) PrefetchEvent(aheadWord);
    }
    const uint32_t word = CurrentWord();
    if ((word & 0x80000000u) == 0) return kEventWord;
    if ((word & 0x40000000u) == 0) return (word & 0x20000000u) == 0 ? kTimeMarkerWord : kBlockSinglesWord;
    if ((word & 0x20000000u) == 0) return kGantryWord;
    return (word & 0x10000000u) == 0 ? kPatientWord : kControlWord;
}

int oListModeCreation::ReadWord(std::FILE* input)
{
    if (mp_Scanner->m_ListModeWordBits == 32) return ReadWord32bits(input);
    return kNot32BitWords;
}

uint32_t oListModeCreation::CurrentWord() const
{
    // The stream is little-endian whatever the host.
    return Misc_LoadLittleEndian<uint32_t>(mp_Word);
}

int oListModeCreation::ProcessWord(std::FILE* input, std::FILE** genericFiles, std::FILE** vendorFiles,
                                   bool zelkorFormat)
{
    if (m_Verbose > 5) LogInfo("oListModeCreation::ProcessWord() -> Begin");
    if (mp_Scanner->m_ListModeWordBits != 32)
    {
        LogError("***** oListModeCreation::ProcessWord() -> An error occured (see above) !");
        return 0;
    }
    const int type = ReadWord32bits(input);
    if (type == kEndOfWords) return 0;
    std::FILE* vendorFile = vendorFiles != nullptr ? vendorFiles[m_CurrentReplicate] : nullptr;
    if (type == kEventWord)
    {
        if (!m_AcquisitionStarted) return 1;
        // One draw for every event word after the start, whatever follows,
        // so that one seed keeps one set of events.
        bool kept = true;
        if (!(m_DoseFraction >= 1.0))
            kept = m_DoseFraction > static_cast<double>(Misc_Random()) * kDrawScale;
        if (kept)
        {
            if (m_WriteGenericListMode && ProcessEvent(genericFiles, zelkorFormat) != 0)
            {
                LogError("***** oListModeCreation::ProcessWord() -> An error occured when processing an event !");
                return 0;
            }
            if (WriteWordAsIs(vendorFile) != 0)
            {
                LogError("***** oListModeCreation::ProcessWord() -> An error occured when copying a word in the "
                         "siemens output file !");
                m_WordLoopEnd.writeFailed = true;
                return 0;
            }
        }
        m_WordCounters[kEventWord]++;
        return 1;
    }
    if (type == kTimeMarkerWord)
    {
        if (UpdateTime() != 0)
        {
            LogError("***** oListModeCreation::ProcessWord() -> An error occured when updating time !");
            return 0;
        }
        if (!m_AcquisitionStarted) return 1;
        // The current replicate may have changed with this marker.
        vendorFile = vendorFiles != nullptr ? vendorFiles[m_CurrentReplicate] : nullptr;
        if (WriteWordAsIs(vendorFile) != 0)
        {
            LogError("***** oListModeCreation::ProcessWord() -> An error occured when copying a word in the siemens "
                     "output file !");
            m_WordLoopEnd.writeFailed = true;
            return 0;
        }
        m_WordCounters[kTimeMarkerWord]++;
        return 1;
    }
    if (!m_AcquisitionStarted) return 1;
    if (WriteWordAsIs(vendorFile) != 0)
    {
        LogError("***** oListModeCreation::ProcessWord() -> An error occured when copying a word in the siemens "
                 "output file !");
        m_WordLoopEnd.writeFailed = true;
        return 0;
    }
    m_WordCounters[type]++;
    return 1;
}

int oListModeCreation::UpdateTime32bits()
{
    const uint32_t newTime = CurrentWord() & 0x1FFFFFFFu;
    if (m_Verbose > 4)
    {
        LogInfo("oListModeCreation::UpdateTime32bits() -> Update time");
        LogInfo("  --> Old time: ", m_CurrentTime, " | New time: ", newTime);
    }
    if (!m_AcquisitionStarted && newTime == 0)
    {
        if (m_Verbose > 0) LogInfo("oListModeCreation::UpdateTime() -> Acquisition starts now");
        m_AcquisitionStarted = true;
    }
    m_CurrentTime = newTime;
    return 0;
}

int oListModeCreation::UpdateTime()
{
    int result = 1;
    if (mp_Scanner->m_ListModeWordBits == 32) result = UpdateTime32bits();

    if (m_AcquisitionStarted && m_ScatterLoaded)
    {
        const double seconds = m_CurrentTime / 1000.0;
        const float end = mp_FrameStartTime[m_CurrentFrame] + mp_FrameDuration[m_CurrentFrame];
        if (seconds > end)
        {
            if (m_CurrentFrame < m_NbFrames - 1)
                m_CurrentFrame++;
            else if (seconds > end + 0.1)
            {
                LogError("***** oListModeCreation::UpdateTime() -> The current time in list-mode (", seconds,
                         " s) is more than 0.1 second above the time stop of the last frame (", end, " s) !");
                return 1;
            }
        }
    }
    if (m_ReplicateInterval != 0 && m_CurrentTime % m_ReplicateInterval == 0)
    {
        m_CurrentReplicate++;
        if (m_CurrentReplicate >= m_NbReplicates) m_CurrentReplicate = 0;
    }
    if (m_Verbose > 0 && m_CurrentTime % 10000 == 0)
    {
        int64_t prompts = 0;
        int64_t delays = 0;
        for (int replicate = 0; replicate < m_NbReplicates; replicate++)
        {
            if (mp_NbPrompts != nullptr) prompts += mp_NbPrompts[replicate];
            if (mp_NbDelays != nullptr) delays += mp_NbDelays[replicate];
        }
        if (m_WriteGenericListMode)
            LogInfo("oListModeCreation::UpdateTime() -> Time is ", m_CurrentTime / 1000, " seconds | ",
                    m_WordCounters[kEventWord], " events have been processed | ", prompts + delays,
                    " events have been kept (", prompts, " prompts and ", delays, " delayed)");
        else
            LogInfo("oListModeCreation::UpdateTime() -> Time is ", m_CurrentTime / 1000, " seconds | ",
                    m_WordCounters[kEventWord], " events have been processed");
    }
    return result;
}

int oListModeCreation::ProcessEvent(std::FILE** genericFiles, bool zelkorFormat)
{
    if (m_Verbose > 3) LogInfo("oListModeCreation::ProcessEvent() -> Process an event");
    if (mp_Scanner->m_ListModeWordBits == 32) return ProcessEvent32bits(genericFiles, zelkorFormat);
    return 0;
}

int oListModeCreation::ProcessEvent32bits(std::FILE** genericFiles, bool zelkorFormat)
{
    const uint32_t word = CurrentWord();
    const unsigned short prompt = static_cast<unsigned short>((word >> 30) & 1u);
    if (prompt == 0 && !m_KeepDelayed) return 0;
    int64_t& counter = prompt != 0 ? mp_NbPrompts[m_CurrentReplicate] : mp_NbDelays[m_CurrentReplicate];
    counter++;

    const int bin = static_cast<int>(word & 0x0FFFFFFFu);
    int sinogram, view, element;
    DecodeBin(bin, sinogram, view, element);
    // 28 bits address more bins than the tables hold: such a word is corrupt
    // and must not be looked up.
    if (sinogram >= m_NbSinos)
    {
        LogError("***** oListModeCreation::ProcessEvent32bits() -> Sinogram bin ", bin, " [", sinogram, ";", view, ";",
                 element, "] lies outside the ", m_NbSinos, " sinograms of the conversion table !");
        counter--;
        m_WordLoopEnd.corruptWord = true;
        return 1;
    }

    const float scatterRate = ComputeScatterRate(element, view, sinogram);
    const float randomRate = ComputeRandomRate(element, view, sinogram);
    const float normalizationFactor = ComputeNormalizationFactor(element, view, sinogram);
    const int nbPairs = mp_Table->GetNbRingPairsBySinoIndex(sinogram);
    if (AddNewEvent(prompt, m_CurrentTime, scatterRate / normalizationFactor, randomRate, normalizationFactor,
                    static_cast<unsigned short>(nbPairs), genericFiles, zelkorFormat) != 0)
    {
        LogError("***** oListModeCreation::ProcessEvent32bits() -> An error occured while adding a new event in the "
                 "buffer writing list !");
        return 1;
    }
    // The crystal IDs of every LOR go straight into the event's rows; none
    // when a crystal of the bin is a gap crystal.
    const int event = m_BufferNbEvents - 1;
    if (mp_Table->GetLORsFromSinoBin(sinogram, view, element, mp_BufferCrystalID1[event], mp_BufferCrystalID2[event]) ==
        0)
    {
        LogError("***** oListModeCreation::ProcessEvent32bits() -> Got a LOR in a gap !");
        m_BufferNbEvents--;
        counter--;
        m_WordLoopEnd.corruptWord = true;
        return 1;
    }
    return 0;
}

void oListModeCreation::DecodeBin(int bin, int& sinogram, int& view, int& element) const
{
    // Events are decoded only once the scatter sinograms are read, and their
    // reader takes no other bin layout than the table's: the divisions are by
    // constants, which the per-event path can afford.
    sinogram = bin / oTableBiograph::kNbBinsPerSino;
    const int rest = bin - sinogram * oTableBiograph::kNbBinsPerSino;
    view = rest / oTableBiograph::kNbElements;
    element = rest - view * oTableBiograph::kNbElements;
}

void oListModeCreation::PrefetchEvent(uint32_t word) const
{
    if (!m_ScatterLoaded) return;
    int sinogram, view, element;
    DecodeBin(static_cast<int>(word & 0x0FFFFFFFu), sinogram, view, element);
    if (sinogram >= m_NbSinos) return;
    const size_t offset = BinOffset(element, view, sinogram);
    mp_Table->PrefetchSinoBin(sinogram, view, element);
    __builtin_prefetch(mp_Scatter[m_CurrentFrame][0][0] + ScatterOffset(element, view, sinogram));
    if (m_RandomsLoaded) __builtin_prefetch(mp_Randoms[m_CurrentFrame][0][0] + offset);
    if (m_NormalizationLoaded)
        __builtin_prefetch(mp_Normalization[m_NbNormalizationFrames == 1 ? 0 : m_CurrentFrame][0][0] + offset);
}

int oListModeCreation::WriteWordAsIs(std::FILE* file)
{
    if (file == nullptr) return 0;
    if (mp_Scanner->m_ListModeWordBits == 32) return std::fwrite(mp_Word, 4, 1, file) == 1 ? 0 : 1;
    if (mp_Scanner->m_ListModeWordBits == 64) return std::fwrite(mp_Word, 4, 2, file) == 2 ? 0 : 1;
    return 0;
}
