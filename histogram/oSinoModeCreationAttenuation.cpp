#include "oSinoModeCreation.h"

#include "oE7Sinogram.h"
#include "oInterfileReader.h"
#include "oMiscellaneous.h"
#include "oMuMap.h"
#include "oOutputManager.h"

#include <cstddef>
#include <string>

namespace
{
// Axis names for the messages, in the same order as the per-axis arrays in InitAttenuation.
const char* const g_AxisNames[3] = {"x", "y", "z"};

// The factors themselves, in the dimensions of the count sinograms.
int ReadACFSinogram(oSinoModeCreation& object, const std::string& path)
{
    if (object.m_Verbose > 0)
        LogInfo("oSinoModeCreation::InitAttenuation() -> Initialize attenuation sinogram from file '", path, "'");
    // The factors have the dimensions of the count sinograms, which must be
    // read first.
    if (object.m_NbSinos < 1 || object.m_NbViews < 1 || object.m_NbElements < 1)
    {
        LogError("***** oSinoModeCreation::InitAttenuation() -> The count sinograms must be read before the ACF "
                 "sinogram, whose dimensions they give !");
        return 1;
    }
    oE7Sinogram::FreeSinogram(object.mp_ACFSino);
    object.mp_ACFSino = oE7Sinogram::AllocateSinogram<float>(object.m_NbSinos, object.m_NbViews, object.m_NbElements);
    if (object.mp_ACFSino == nullptr)
    {
        LogError("***** oSinoModeCreation::InitAttenuation() -> Failed to allocate the ACF sinogram [",
                 object.m_NbSinos, ";", object.m_NbViews, ";", object.m_NbElements, "] !");
        return 1;
    }
    // The path is the data file itself: there is no header to name it.
    if (oE7Sinogram::ReadSinogramFile<float>({"oSinoModeCreation::InitAttenuation()", "sinogram data ACF file"}, path,
                                             path, nullptr, object.m_Verbose, object.mp_ACFSino, object.m_NbSinos,
                                             object.m_NbViews, object.m_NbElements, "ACF sinogram") != 0)
        return 1;
    object.m_AttenuationLoaded = true;
    return 0;
}

// The keys that give a size along each axis, either form of line.
struct MuMapSizeKeys
{
    const oInterfileKey* matrixSize;
    const oInterfileKey* dimensions[3];
    const oInterfileKey* scaleFactor;
    const oInterfileKey* pixelSizes[3];

    bool DimensionGiven(int axis) const
    {
        return matrixSize->SubKeyWasFound(static_cast<size_t>(axis)) || dimensions[axis]->WasFound();
    }
    bool VoxelSizeGiven(int axis) const
    {
        return scaleFactor->SubKeyWasFound(static_cast<size_t>(axis)) || pixelSizes[axis]->WasFound();
    }
};

// The count can be reached with keys given twice: every size must still have
// been given, and be usable, before the map is allocated and traced; 1 after
// a message otherwise.
int CheckMuMapSizes(const oMuMap& map, const std::string& path, const MuMapSizeKeys& keys)
{
    for (int axis = 0; axis < 3; axis++)
    {
        if (!keys.DimensionGiven(axis))
        {
            LogError("***** oSinoModeCreation::InitAttenuation() -> No matrix size along ", g_AxisNames[axis],
                     " in header file '", path, "' !");
            return 1;
        }
        if (!keys.VoxelSizeGiven(axis))
        {
            LogError("***** oSinoModeCreation::InitAttenuation() -> No voxel size along ", g_AxisNames[axis],
                     " in header file '", path, "' !");
            return 1;
        }
        if (!map.DimensionUsable(axis))
        {
            LogError("***** oSinoModeCreation::InitAttenuation() -> Invalid matrix size along ", g_AxisNames[axis],
                     " (", map.Dimension(axis), ") in header file '", path, "' !");
            return 1;
        }
        if (!map.VoxelSizeUsable(axis))
        {
            LogError("***** oSinoModeCreation::InitAttenuation() -> Invalid voxel size along ", g_AxisNames[axis],
                     " (", map.VoxelSize(axis), ") in header file '", path, "' !");
            return 1;
        }
    }
    if (!map.VoxelCountFitsInt())
    {
        LogError("***** oSinoModeCreation::InitAttenuation() -> Too many voxels in u-map [", map.Dimension(0), ";",
                 map.Dimension(1), ";", map.Dimension(2), "] of header file '", path, "' !");
        return 1;
    }
    return 0;
}

// Reads the mu-map header's keys into the object and `dataFile`; 1 after a
// message when it cannot be read, lacks keys or gives sizes that cannot be
// traced.
int ReadMuMapHeader(oSinoModeCreation& object, const std::string& path, std::string* dataFile)
{
    oInterfileReader reader("oSinoModeCreation::InitAttenuation()");
    if (reader.Open(path, "Input u-map header")) return 1;

    int* const dimensions[3] = {&object.m_MuMapDimX, &object.m_MuMapDimY, &object.m_MuMapDimZ};
    double* const voxelSizes[3] = {&object.m_MuMapVoxelSizeX, &object.m_MuMapVoxelSizeY, &object.m_MuMapVoxelSizeZ};
    const char* const indices[3] = {"[1]", "[2]", "[3]"};
    const char* const dimensionKeys[3] = {"x_dimension", "y_dimension", "z_dimension"};
    const char* const pixelSizeKeys[3] = {"pixel_size_x", "pixel_size_y", "pixel_size_z"};
    // The second form's voxel sizes are single-precision values.
    const auto singlePrecision = [](double* size) {
        return oInterfileTarget::Custom(false, [size](const std::string& value) {
            float single = 0.0f;
            oInterfileTarget::Real(&single).Assign(value);
            *size = single;
        });
    };

    MuMapSizeKeys keys;
    oE7Sinogram::DeclareDataFileKeys(reader, dataFile);
    oInterfileKey& matrixSize = reader.AddKey("matrix size");
    for (int axis = 0; axis < 3; axis++) matrixSize.SubKey(indices[axis], oInterfileTarget::Integer(dimensions[axis]));
    keys.matrixSize = &matrixSize;
    for (int axis = 0; axis < 3; axis++)
        keys.dimensions[axis] = &reader.AddKey(dimensionKeys[axis])
                                     .ValueFrom(oInterfileValueStart::AfterKeyPlusOne)
                                     .Into(oInterfileTarget::Integer(dimensions[axis]));
    oInterfileKey& scaleFactor = reader.AddKey("scale factor").OrIfAbsent("scaling factor");
    for (int axis = 0; axis < 3; axis++) scaleFactor.SubKey(indices[axis], oInterfileTarget::Real(voxelSizes[axis]));
    keys.scaleFactor = &scaleFactor;
    for (int axis = 0; axis < 3; axis++)
        keys.pixelSizes[axis] = &reader.AddKey(pixelSizeKeys[axis])
                                     .ValueFrom(oInterfileValueStart::AfterKeyPlusOne)
                                     .Into(singlePrecision(voxelSizes[axis]));
    reader.AddKey("atient orientation").Counts(0).Into(oInterfileTarget::Text(&object.m_PatientOrientation));
    reader.AddKey("alf voxel shift").Counts(0).Into(oInterfileTarget::Custom(true, [&object](const std::string& value) {
        if (value == "no") object.m_HalfVoxelShift = false;
    }));
    if (reader.Scan()) return 1;
    if (oE7Sinogram::CheckHeaderCount({"oSinoModeCreation::InitAttenuation()", "u-map"}, path, 7, reader.GetCount(),
                                      false) != 0)
        return 1;
    return CheckMuMapSizes(object.m_MuMap, path, keys);
}

// The orientations of the histogram converter's mu-maps; the signs give the
// direction in which the tracer shifts every line by half a voxel. A header
// without orientation line leaves "UNKNOWN", read as HFS.
const oOrientation g_Orientations[] = {
    {"HFS", true, false, 1.0, -1.0},  {"UNKNOWN", true, false, 1.0, -1.0}, {"Y", true, false, 1.0, -1.0},
    {"FFS", true, true, 1.0, -1.0},   {"HFP", false, false, 1.0, 1.0},     {"ORIGINAL", false, false, 1.0, 1.0},
    {"FFP", false, true, 1.0, 1.0},
};
} // namespace

// ---------------------------------------------------------------------------
// Attenuation input
// ---------------------------------------------------------------------------

int oSinoModeCreation::InitAttenuation(const std::string& path)
{
    if (m_AttenuationMode == 1) return ReadACFSinogram(*this, path);

    if (m_Verbose > 0) LogInfo("oSinoModeCreation::InitAttenuation() -> Initialize u-map from file '", path, "'");
    // A map read before is gone once another is asked for: its sizes are
    // overwritten by the scan, and a failure must leave nothing to trace.
    // So are its orientation and shift, which the new header gives afresh.
    m_AttenuationLoaded = false;
    m_MuMap.Clear();
    m_HalfVoxelShift = true;
    std::string dataFile;
    if (ReadMuMapHeader(*this, path, &dataFile) != 0) return 1;

    if (!m_HalfVoxelShift && m_Verbose > 0) LogInfo("  --> No half voxel shift applied here");

    // A map that could not be read whole is not kept (the earlier one is
    // gone already): the tracer takes a present map for a loaded one.
    const std::string dataPath = oInterfileReader::ResolveDataFile(path, dataFile, oDataFileRule::JoinRelative);
    if (m_MuMap.ReadImage("oSinoModeCreation::InitAttenuation()", dataPath, m_Verbose) != 0) return 1;
    if (!m_MuMap.Orient(g_Orientations, sizeof(g_Orientations) / sizeof(g_Orientations[0])))
    {
        LogError("!!!!! oSinoModeCreation::InitAttenuation() -> Unknown patient orientation '", m_PatientOrientation,
                 "': the u-map is used as stored, without flip nor half voxel shift !");
    }

    if (m_Verbose > 0) m_MuMap.LogSummary();
    m_MuMap.FindNonZeroBox();
    m_AttenuationLoaded = true;
    return 0;
}

// ---------------------------------------------------------------------------
// Attenuation ray tracer
// ---------------------------------------------------------------------------

double oSinoModeCreation::SiddonAttenuationProjection(double x1, double y1, double z1, double x2, double y2,
                                                      double z2) const
{
    return m_MuMap.Project<float>(*mp_Scanner, m_HalfVoxelShift, m_SiddonVariant, x1, y1, z1, x2, y2, z2);
}

float oSinoModeCreation::ComputeACF(int crystalID1, int crystalID2) const
{
    if (!m_AttenuationLoaded) return 1.0f;
    if (m_Verbose > 4)
        LogInfo("oSinoModeCreation::ComputeACF() -> Compute acf for crystal IDs [", crystalID1, ";", crystalID2, "]");
    return static_cast<float>(
        m_MuMap.ProjectCrystalPair<float>(*mp_Scanner, m_HalfVoxelShift, m_SiddonVariant, crystalID1, crystalID2));
}
