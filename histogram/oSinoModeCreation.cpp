/*
 * Sets up and tears down the conversion object, and builds the table that its scanner and its
 * counts make possible. Construction leaves the sinograms and the table null and the sizes at -1,
 * and creates the scanner at once; the readers fill in the rest later. The conversion table comes
 * after the counts, because its initialization refuses to run until they are flagged as loaded.
 * The object owns the scanner, the table and the sinogram arrays through raw pointers, which the
 * destructor releases.
 */
#include "oSinoModeCreation.h"

#include "oPlatform.h"

#include "oE7Sinogram.h"
#include "oMiscellaneous.h"
#include "oOutputManager.h"
#include "oScanner.h"
#include "oTableBiograph.h"

// The mu-map members without values of their own are references bound here to fields of m_MuMap,
// so a write through m_MuMapDimX changes the map itself. The sizes start at -1 so that a check
// such as "m_NbViews < 1" recognizes counts that were not read.
oSinoModeCreation::oSinoModeCreation(const std::string& scannerName, int writingMode, bool siddonVariant, int seed,
                                     int verbose)
    : m_Float2D(false),
      m_CountsLoaded(false),
      m_FloatLoaded(false),
      m_NetTruesLoaded(false),
      m_PromptsLoaded(false),
      m_ScatterLoaded(false),
      m_RandomsLoaded(false),
      m_NormalizationLoaded(false),
      mp_FloatSino(nullptr),
      mp_NetTrues(nullptr),
      mp_Prompts(nullptr),
      mp_Scatter(nullptr),
      mp_Randoms(nullptr),
      mp_Normalization(nullptr),
      m_WritingMode(writingMode),
      m_Span(-1),
      m_NbSinos(-1),
      m_NbViews(-1),
      m_NbElements(-1),
      m_NbBinsPerSino(0),
      m_MaxRingDiff(-1),
      m_ECF(1.0),
      m_DeadTimeCorrection(1.0f),
      m_ECFMultiplier(0),
      m_Isotope("INF"),
      m_Frame(0),
      m_AttenuationLoaded(false),
      m_HalfVoxelShift(true),
      m_MuMap("UNKNOWN"),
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
      mp_ACFSino(nullptr),
      m_AttenuationMode(-1),
      m_HalfVoxelShiftSignX(m_MuMap.m_HalfVoxelShiftSignX),
      m_HalfVoxelShiftSignY(m_MuMap.m_HalfVoxelShiftSignY),
      m_PatientOrientation(m_MuMap.m_PatientOrientation),
      m_SiddonVariant(siddonVariant),
      mp_Scanner(nullptr),
      mp_Table(nullptr),
      m_TotalPrompts(0),
      m_TotalDelays(0),
      m_TotalNetTrues(0),
      m_TotalScatter(0.0),
      m_ScatterFraction(-1.0),
      m_TotalRandoms(0.0),
      m_TimeOffset(0),
      m_StartTime(0),
      m_Duration(0),
      m_StartTimeMs(0),
      m_StopTimeMs(0),
      m_Verbose(verbose),
      m_Seed(0)
{
    if (verbose != 0) LogInfo("oSinoModeCreation::Constructor() -> Construct");
    // Keeps the seed the generator returns, which replaces the 0 set above, not the argument as
    // given.
    m_Seed = Misc_InitRandomGenerator(seed);
    mp_Scanner = new oScanner(scannerName, verbose);
}

oSinoModeCreation::~oSinoModeCreation()
{
    if (m_Verbose > 0) LogInfo("oSinoModeCreation::Destructor() -> Destroy");
    // The table refers to the scanner, so it goes first.
    delete mp_Table;
    delete mp_Scanner;
    // Arrays that were not read are still null here. mp_MuMap is not in this list because it only
    // refers to the pointer held by m_MuMap.
    oE7Sinogram::FreeSinogram(mp_FloatSino);
    oE7Sinogram::FreeSinogram(mp_NetTrues);
    oE7Sinogram::FreeSinogram(mp_Prompts);
    oE7Sinogram::FreeSinogram(mp_Scatter);
    oE7Sinogram::FreeSinogram(mp_Randoms);
    oE7Sinogram::FreeSinogram(mp_Normalization);
    oE7Sinogram::FreeSinogram(mp_ACFSino);
}

// Returns 0, or 1 after a message. Both preconditions are tested before the old table is deleted,
// so a call refused by them leaves an earlier table in place.
int oSinoModeCreation::InitConversionTable()
{
    if (m_Verbose > 0) LogInfo("oSinoModeCreation::InitConversionTable() -> Initialize tables");
    if (!m_CountsLoaded)
    {
        LogError("***** oSinoModeCreation::InitConversionTable() -> Cannot initialize conversion table before net trues !");
        return 1;
    }
    if (mp_Scanner->m_ScannerModel != 1)
    {
        LogError("***** oSinoModeCreation::InitConversionTable() -> Unknown scanner model !");
        return 1;
    }
    // A second call replaces the table rather than leaking the first.
    delete mp_Table;
    // The member is set before the table is filled: after a failure below it is not null but
    // incomplete, so callers must go by the return value.
    mp_Table = new oTableBiograph(mp_Scanner, m_Verbose);
    if (mp_Table->ReadSpanTable("") != 0)
    {
        LogError("***** oSinoModeCreation::InitConversionTable() -> An error occured when reading the span table !");
        return 1;
    }
    if (mp_Table->ComputeRingTables() != 0)
    {
        LogError(
            "***** oSinoModeCreation::InitConversionTable() -> An error occured when computing the ring conversion tables !");
        return 1;
    }
    return 0;
}

// Needs neither counts nor table, since the scanner exists from construction; its return code is
// passed on unchanged.
int oSinoModeCreation::InitCrystalMap(const std::string& crystalMapFile)
{
    return mp_Scanner->InitCrystalMap("oSinoModeCreation::InitCrystalMap()", crystalMapFile);
}

