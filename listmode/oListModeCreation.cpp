/*
 * Builds, sizes and releases the working memory that turns scanner events into buffered records.
 * The constructor creates the scanner and takes an event buffer made of parallel arrays, where one
 * index stands for one event. InitConversionTable must follow: it reads the span, computes the
 * ring tables and only then can size the rows of crystal pairs and attenuation factors that the
 * buffer points into. The destructor logs the counts gathered during the run before it releases
 * everything. Arrays come from malloc or calloc and go back through std::free.
 */
#include "oListModeCreation.h"

#include "oE7Sinogram.h"
#include "oMiscellaneous.h"
#include "oOutputManager.h"
#include "oScanner.h"
#include "oTableBiograph.h"

#include <cstdlib>

namespace
{
// Counted in events. With 8-byte pointers the per-event arrays take 22 bytes of values and 24 of
// row pointers, about 230 MB in all, before InitConversionTable adds the rows.
const int kBufferCapacity = 5000000;

// The memory is not initialised and no constructor runs, so this suits plain number types only. It
// returns null on failure, which the caller has to test, and the block must be released with
// std::free, not delete.
template <typename T>
T* AllocateArray(size_t count)
{
    return static_cast<T*>(std::malloc(count * sizeof(T)));
}

} // namespace

// Members are initialised in the order the class declares them, not in the order of this list, so
// m_MuMap has to be declared ahead of the members taken from it. A failed buffer allocation can't
// be returned from here; it shows afterwards as a null mp_BufferCrystalID1.
oListModeCreation::oListModeCreation(const std::string& scannerName, int seed, int nbThreads, int verbose)
    : mp_Table(nullptr),
      m_ScatterLoaded(false),
      m_RandomsLoaded(false),
      m_NormalizationLoaded(false),
      m_Span(-1),
      m_NbSinos(-1),
      m_NbViews(-1),
      m_NbElements(-1),
      m_NbBinsPerSino(0),
      m_MaxRingDiff(-1),
      mp_FrameStartTime(nullptr),
      mp_FrameDuration(nullptr),
      mp_Scatter(nullptr),
      mp_Randoms(nullptr),
      mp_Normalization(nullptr),
      m_NbNormalizationFrames(0),
      mp_CountLor(nullptr),
      m_NbFrames(1),
      m_KeepDelayed(false),
      m_ECF(1.0),
      m_AttenuationLoaded(false),
      m_MuMap(""),
      m_MuMapDimX(m_MuMap.m_Grid.dimX),
      m_MuMapDimY(m_MuMap.m_Grid.dimY),
      m_MuMapDimZ(m_MuMap.m_Grid.dimZ),
      m_MuMapDimXY(m_MuMap.m_Grid.dimXY),
      m_MuMapDimXYZ(m_MuMap.m_DimXYZ),
      m_MuMapVoxelSizeX(m_MuMap.m_Grid.voxelSizeX),
      m_MuMapVoxelSizeY(m_MuMap.m_Grid.voxelSizeY),
      m_MuMapVoxelSizeZ(m_MuMap.m_Grid.voxelSizeZ),
      mp_MuMap(m_MuMap.m_Grid.mu),
      m_MuMapBox(m_MuMap.m_Grid.box),
      m_HalfVoxelShiftSignX(m_MuMap.m_HalfVoxelShiftSignX),
      m_HalfVoxelShiftSignY(m_MuMap.m_HalfVoxelShiftSignY),
      m_PatientOrientation(m_MuMap.m_PatientOrientation),
      m_SiddonVariant(false),
      mp_Scanner(nullptr),
      m_CurrentTime(0),
      m_CurrentFrame(0),
      m_DoseFraction(1.0),
      m_AcquisitionStarted(false),
      m_Isotope("INF"),
      m_Seed(0),
      // One replicate until the processing run says otherwise, so that the
      // rates divide by a count of replicates that exists.
      m_NbReplicates(1),
      m_CurrentReplicate(0),
      m_ReplicateInterval(0),
      m_WriteGenericListMode(false),
      m_WordCounters{0, 0, 0, 0, 0, 0},
      mp_NbPrompts(nullptr),
      mp_NbDelays(nullptr),
      m_TotalScatter(0.0f),
      m_TotalRandoms(0.0f),
      mp_Word(nullptr),
      m_BufferCapacity(kBufferCapacity),
      m_BufferNbEvents(0),
      mp_BufferReplicate(nullptr),
      mp_BufferIsPrompt(nullptr),
      mp_BufferTime(nullptr),
      mp_BufferScatterRate(nullptr),
      mp_BufferRandomRate(nullptr),
      mp_BufferNormFactor(nullptr),
      mp_BufferNbLORs(nullptr),
      mp_BufferCrystalID1(nullptr),
      mp_BufferCrystalID2(nullptr),
      mp_BufferACF(nullptr),
      m_NbThreads(nbThreads),
      m_MaxNbLORsPerEvent(0),
      m_Verbose(verbose),
      m_WordLoopEnd(),
      mp_InputFile(nullptr),
      m_InputBlock(),
      m_InputPosition(0),
      m_InputEnd(0),
      m_NbScatterFramesAllocated(0),
      m_NbRandomFramesAllocated(0),
      m_NbNormalizationFramesAllocated(0),
      mp_BufferCrystalID1Slots(nullptr),
      mp_BufferCrystalID2Slots(nullptr),
      mp_BufferACFSlots(nullptr)
{
    if (m_Verbose != 0) LogInfo("oListModeCreation::Constructor() -> Construct");
    // Created before the word buffer, whose size depends on the word width of this scanner.
    mp_Scanner = new oScanner(scannerName, verbose);
    // Keeps the value returned by the generator's set-up rather than the argument.
    m_Seed = Misc_InitRandomGenerator(seed);
    // A 32-bit word gets 4 bytes and a 64-bit word gets 12; with another width mp_Word stays null.
    if (mp_Scanner->m_ListModeWordBits == 32) mp_Word = AllocateArray<unsigned char>(4);
    else if (mp_Scanner->m_ListModeWordBits == 64) mp_Word = AllocateArray<unsigned char>(12);

    // The buffer is taken once at its full size, so that buffering an event
    // never allocates.
    const size_t capacity = static_cast<size_t>(m_BufferCapacity);
    // Entry i of each of these arrays belongs to the same event i, so they must share one capacity
    // and be filled together.
    mp_BufferReplicate = AllocateArray<uint16_t>(capacity);
    mp_BufferIsPrompt = AllocateArray<uint16_t>(capacity);
    mp_BufferTime = AllocateArray<uint32_t>(capacity);
    mp_BufferScatterRate = AllocateArray<float>(capacity);
    mp_BufferRandomRate = AllocateArray<float>(capacity);
    mp_BufferNormFactor = AllocateArray<float>(capacity);
    mp_BufferNbLORs = AllocateArray<uint16_t>(capacity);
    // The three pointer arrays start zeroed because their rows don't exist yet: the row length is
    // known only once InitConversionTable has read the span.
    mp_BufferCrystalID1 = static_cast<uint32_t**>(std::calloc(capacity, sizeof(uint32_t*)));
    mp_BufferCrystalID2 = static_cast<uint32_t**>(std::calloc(capacity, sizeof(uint32_t*)));
    mp_BufferACF = static_cast<float**>(std::calloc(capacity, sizeof(float*)));
    if (mp_BufferReplicate == nullptr || mp_BufferIsPrompt == nullptr || mp_BufferTime == nullptr ||
        mp_BufferScatterRate == nullptr || mp_BufferRandomRate == nullptr || mp_BufferNormFactor == nullptr ||
        mp_BufferNbLORs == nullptr || mp_BufferCrystalID1 == nullptr || mp_BufferCrystalID2 == nullptr ||
        mp_BufferACF == nullptr)
    {
        // Reported here; InitConversionTable, the first step of every run,
        // then refuses to go on.
        LogError("***** oListModeCreation::Constructor() -> Failed to allocate the event write buffer (",
                 m_BufferCapacity, " events) !");
        // Some of the arrays may have been obtained; std::free ignores the null ones, and all the
        // pointers are reset, so the destructor can call FreeBuffer again.
        FreeBuffer();
    }
}

// The summary has to come first, since it reads the per-replicate counts that are freed further
// down.
oListModeCreation::~oListModeCreation()
{
    if (m_Verbose > 0)
    {
        const float replicates = static_cast<float>(m_NbReplicates);
        float prompts = 0.0f;
        float delays = 0.0f;
        // The count arrays hold one entry per replicate. They are still null if no processing took
        // place, and the sums then stay at zero.
        for (int replicate = 0; replicate < m_NbReplicates; replicate++)
        {
            if (mp_NbPrompts != nullptr) prompts += static_cast<float>(mp_NbPrompts[replicate]);
            if (mp_NbDelays != nullptr) delays += static_cast<float>(mp_NbDelays[replicate]);
        }
        // From here on, prompts and delays are means per replicate, not sums.
        prompts /= replicates;
        delays /= replicates;
        const float kept = prompts + delays;
        // All ratios below are computed in floating point, so a run without events logs a
        // percentage that is not finite instead of stopping on an integer division by zero.
        const double events = static_cast<double>(static_cast<float>(m_WordCounters[kEventWord]));
        LogInfo("oListModeCreation::Destructor() -> Destroy");
        LogInfo("  --> Word counters");
        LogInfo("      Events: ", m_WordCounters[kEventWord]);
        LogInfo("      Time markers: ", m_WordCounters[kTimeMarkerWord]);
        LogInfo("      Block singles: ", m_WordCounters[kBlockSinglesWord]);
        LogInfo("      Gantry: ", m_WordCounters[kGantryWord]);
        LogInfo("      Patient: ", m_WordCounters[kPatientWord]);
        LogInfo("      Control: ", m_WordCounters[kControlWord]);
        // Multiplying by the replicates undoes the mean, so this is the share of all events that
        // were kept. With 2 replicates, 800 prompts and 200 delays in total, kept is 500, and for
        // 2000 events 2 * 100 * 500 / 2000 gives 50 %.
        LogInfo("  --> Kept events: ", kept, " (",
                static_cast<double>(replicates) * 100.0 * static_cast<double>(kept) / events, " %)");
        LogInfo("      Prompts: ", prompts, " (",
                static_cast<double>(replicates) * 100.0 * static_cast<double>(prompts) / static_cast<double>(kept),
                " %)");
        LogInfo("      Delays: ", delays, " (",
                static_cast<double>(replicates) * 100.0 * static_cast<double>(delays) / static_cast<double>(kept),
                " %)");
        LogInfo("      Scatters: ", m_TotalScatter);
        LogInfo("      Randoms: ", m_TotalRandoms);
        // Trues are not counted but derived: with 400 prompts, 100 randoms and 60 scatters, 240
        // are left, logged as 60 %.
        const float trues = prompts - m_TotalRandoms - m_TotalScatter;
        LogInfo("      Trues / Prompts: ", static_cast<double>(trues) * 100.0 / static_cast<double>(prompts));
    }
    // The table refers to the scanner, so it goes first.
    delete mp_Table;
    delete mp_Scanner;
    FreeBufferRows();
    FreeBuffer();
    std::free(mp_Word);
    std::free(mp_NbPrompts);
    std::free(mp_NbDelays);
    std::free(mp_FrameStartTime);
    std::free(mp_FrameDuration);
    // Each set of frames is released with its own count of allocated frames, kept apart from
    // m_NbFrames, so the release doesn't depend on the current number of frames.
    oE7Sinogram::FreeSinogramFrames(mp_Scatter, m_NbScatterFramesAllocated);
    oE7Sinogram::FreeSinogramFrames(mp_Randoms, m_NbRandomFramesAllocated);
    oE7Sinogram::FreeSinogramFrames(mp_Normalization, m_NbNormalizationFramesAllocated);
}

// Releases the per-event arrays only. The rows that the last three point to are parts of larger
// blocks owned by the Slots members, so they must not be freed one by one here.
void oListModeCreation::FreeBuffer()
{
    std::free(mp_BufferReplicate);
    std::free(mp_BufferIsPrompt);
    std::free(mp_BufferTime);
    std::free(mp_BufferScatterRate);
    std::free(mp_BufferRandomRate);
    std::free(mp_BufferNormFactor);
    std::free(mp_BufferNbLORs);
    std::free(mp_BufferCrystalID1);
    std::free(mp_BufferCrystalID2);
    std::free(mp_BufferACF);
    // The reset makes a second call harmless, and InitConversionTable relies on it to recognise a
    // buffer that could not be allocated.
    mp_BufferReplicate = nullptr;
    mp_BufferIsPrompt = nullptr;
    mp_BufferTime = nullptr;
    mp_BufferScatterRate = nullptr;
    mp_BufferRandomRate = nullptr;
    mp_BufferNormFactor = nullptr;
    mp_BufferNbLORs = nullptr;
    mp_BufferCrystalID1 = nullptr;
    mp_BufferCrystalID2 = nullptr;
    mp_BufferACF = nullptr;
}

// Releases the blocks that hold the rows. The entries of mp_BufferCrystalID1, mp_BufferCrystalID2
// and mp_BufferACF keep their old addresses, so they must not be followed until
// InitConversionTable has set them again.
void oListModeCreation::FreeBufferRows()
{
    std::free(mp_BufferCrystalID1Slots);
    std::free(mp_BufferCrystalID2Slots);
    std::free(mp_BufferACFSlots);
    mp_BufferCrystalID1Slots = nullptr;
    mp_BufferCrystalID2Slots = nullptr;
    mp_BufferACFSlots = nullptr;
}

// Returns 0 on success and 1 after a logged error. It can be called again: the table and the rows
// are then replaced, while the per-event arrays from the constructor are kept.
int oListModeCreation::InitConversionTable()
{
    // One pointer is enough for the test, because the constructor either obtains all the arrays or
    // frees and resets them all.
    if (mp_BufferCrystalID1 == nullptr)
    {
        LogError("***** oListModeCreation::InitConversionTable() -> The event write buffer could not be allocated !");
        return 1;
    }
    // A second call replaces the table rather than leaking the first.
    delete mp_Table;
    // The member owns the table from the start, so when a step below fails it is released by the
    // next call or by the destructor.
    mp_Table = new oTableBiograph(mp_Scanner, m_Verbose);
    if (mp_Table->ReadSpanTable("") != 0)
    {
        LogError("***** oListModeCreation::InitConversionTable() -> An error occured when reading the conversion "
                 "table !");
        return 1;
    }
    if (mp_Table->ComputeRingTables() != 0)
    {
        LogError("***** oListModeCreation::InitConversionTable() -> An error occured when computing the ring tables !");
        return 1;
    }
    // Integer division gives the most LORs one event can have: a span of 11 gives 11 / 2 + 1 = 6.
    // It needs the span, so it must stay after the table has been read.
    m_MaxNbLORsPerEvent = static_cast<uint16_t>(mp_Table->m_Span / 2 + 1);

    // One block per row kind instead of 15 million small allocations.
    FreeBufferRows();
    const size_t rowLength = m_MaxNbLORsPerEvent;
    // Multiplied as size_t so that a long row can't overflow int. With rows of 6 this is
    // 30,000,000 slots, or 120 MB for each of the three blocks.
    const size_t nbSlots = static_cast<size_t>(m_BufferCapacity) * rowLength;
    mp_BufferCrystalID1Slots = AllocateArray<uint32_t>(nbSlots);
    mp_BufferCrystalID2Slots = AllocateArray<uint32_t>(nbSlots);
    mp_BufferACFSlots = AllocateArray<float>(nbSlots);
    if (mp_BufferCrystalID1Slots == nullptr || mp_BufferCrystalID2Slots == nullptr || mp_BufferACFSlots == nullptr)
    {
        LogError("***** oListModeCreation::InitConversionTable() -> Failed to allocate the LOR rows of the event "
                 "write buffer (",
                 m_BufferCapacity, " x ", rowLength, " slots) !");
        // Drops whichever blocks were obtained, so a failure leaves all three null instead of a
        // partial set.
        FreeBufferRows();
        return 1;
    }
    for (size_t event = 0; event < static_cast<size_t>(m_BufferCapacity); event++)
    {
        // Rows lie end to end: with a length of 6, event 3 owns slots 18 to 23. Writing more than
        // m_MaxNbLORsPerEvent entries would run into the row of the next event.
        mp_BufferCrystalID1[event] = mp_BufferCrystalID1Slots + event * rowLength;
        mp_BufferCrystalID2[event] = mp_BufferCrystalID2Slots + event * rowLength;
        mp_BufferACF[event] = mp_BufferACFSlots + event * rowLength;
    }
    return 0;
}

// The unnamed flag has no effect here. The work is left to the scanner, so this call needs nothing
// from InitConversionTable, and the scanner's return code is passed back as it is.
int oListModeCreation::InitCrystalMap(const std::string& crystalMapFile, bool)
{
    return mp_Scanner->InitCrystalMap("oListModeCreation::InitCrystalMap()", crystalMapFile);
}
