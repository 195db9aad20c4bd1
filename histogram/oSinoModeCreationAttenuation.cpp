#include "oSinoModeCreation.h"

#include "oAttenuationTracer.h"
#include "oE7Sinogram.h"
#include "oInterfileReader.h"
#include "oMiscellaneous.h"
#include "oOutputManager.h"
#include "oScanner.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace
{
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

// What a mu-map header gave besides the values it sets in the object.
struct MuMapHeader
{
    std::string dataFile;
    bool dimensionGiven[3] = {false, false, false};
    bool voxelSizeGiven[3] = {false, false, false};
};

// Reads the mu-map header's keys into the object and `header`; 1 after a
// message when it cannot be read or lacks keys.
int ScanMuMapHeader(oSinoModeCreation& object, const std::string& path, MuMapHeader* header)
{
    oInterfileReader reader("oSinoModeCreation::InitAttenuation()");
    if (reader.Open(path, "Input u-map header")) return 1;

    bool* const dimensionGiven = header->dimensionGiven;
    bool* const voxelSizeGiven = header->voxelSizeGiven;
    int* const dimensions[3] = {&object.m_MuMapDimX, &object.m_MuMapDimY, &object.m_MuMapDimZ};
    double* const voxelSizes[3] = {&object.m_MuMapVoxelSizeX, &object.m_MuMapVoxelSizeY, &object.m_MuMapVoxelSizeZ};
    const char* const indices[3] = {"[1]", "[2]", "[3]"};
    const char* const dimensionKeys[3] = {"x_dimension", "y_dimension", "z_dimension"};
    const char* const pixelSizeKeys[3] = {"pixel_size_x", "pixel_size_y", "pixel_size_z"};
    // Every size also records that a line gave it, whatever the count says.
    const auto dimension = [&](int axis) {
        return oInterfileTarget::Custom(false, [&, axis](const std::string& value) {
            oInterfileTarget::Integer(dimensions[axis]).Assign(value);
            dimensionGiven[axis] = true;
        });
    };
    const auto voxelSize = [&](int axis, bool singlePrecision) {
        return oInterfileTarget::Custom(false, [&, axis, singlePrecision](const std::string& value) {
            if (singlePrecision)
            {
                float size = 0.0f;
                oInterfileTarget::Real(&size).Assign(value);
                *voxelSizes[axis] = size;
            }
            else
                oInterfileTarget::Real(voxelSizes[axis]).Assign(value);
            voxelSizeGiven[axis] = true;
        });
    };

    oE7Sinogram::DeclareDataFileKeys(reader, &header->dataFile);
    oInterfileKey& matrixSize = reader.AddKey("matrix size");
    for (int axis = 0; axis < 3; axis++) matrixSize.SubKey(indices[axis], dimension(axis));
    for (int axis = 0; axis < 3; axis++)
        reader.AddKey(dimensionKeys[axis]).ValueFrom(oInterfileValueStart::AfterKeyPlusOne).Into(dimension(axis));
    oInterfileKey& scaleFactor = reader.AddKey("scale factor").OrIfAbsent("scaling factor");
    for (int axis = 0; axis < 3; axis++) scaleFactor.SubKey(indices[axis], voxelSize(axis, false));
    for (int axis = 0; axis < 3; axis++)
        reader.AddKey(pixelSizeKeys[axis]).ValueFrom(oInterfileValueStart::AfterKeyPlusOne).Into(voxelSize(axis, true));
    reader.AddKey("atient orientation").Counts(0).Into(oInterfileTarget::Text(&object.m_PatientOrientation));
    reader.AddKey("alf voxel shift").Counts(0).Into(oInterfileTarget::Custom(true, [&object](const std::string& value) {
        if (value == "no") object.m_HalfVoxelShift = false;
    }));
    if (reader.Scan()) return 1;
    const int count = reader.GetCount();
    return oE7Sinogram::CheckHeaderCount({"oSinoModeCreation::InitAttenuation()", "u-map"}, path, 7, count, false) != 0
               ? 1
               : 0;
}

// The count can be reached with keys given twice: every size must still have
// been given, and be usable, before the map is allocated and traced; 1 after
// a message otherwise.
int CheckMuMapSizes(const oSinoModeCreation& object, const std::string& path, const MuMapHeader& header)
{
    const int dimensions[3] = {object.m_MuMapDimX, object.m_MuMapDimY, object.m_MuMapDimZ};
    const double voxelSizes[3] = {object.m_MuMapVoxelSizeX, object.m_MuMapVoxelSizeY, object.m_MuMapVoxelSizeZ};
    for (int axis = 0; axis < 3; axis++)
    {
        if (!header.dimensionGiven[axis])
        {
            LogError("***** oSinoModeCreation::InitAttenuation() -> No matrix size along ", g_AxisNames[axis],
                     " in header file '", path, "' !");
            return 1;
        }
        if (!header.voxelSizeGiven[axis])
        {
            LogError("***** oSinoModeCreation::InitAttenuation() -> No voxel size along ", g_AxisNames[axis],
                     " in header file '", path, "' !");
            return 1;
        }
        if (dimensions[axis] < 1)
        {
            LogError("***** oSinoModeCreation::InitAttenuation() -> Invalid matrix size along ", g_AxisNames[axis],
                     " (", dimensions[axis], ") in header file '", path, "' !");
            return 1;
        }
        if (!(std::isfinite(voxelSizes[axis]) && voxelSizes[axis] > 0.0))
        {
            LogError("***** oSinoModeCreation::InitAttenuation() -> Invalid voxel size along ", g_AxisNames[axis],
                     " (", voxelSizes[axis], ") in header file '", path, "' !");
            return 1;
        }
    }
    if (!oE7Sinogram::VoxelCountFitsInt(object.m_MuMapDimX, object.m_MuMapDimY, object.m_MuMapDimZ))
    {
        LogError("***** oSinoModeCreation::InitAttenuation() -> Too many voxels in u-map [", object.m_MuMapDimX, ";",
                 object.m_MuMapDimY, ";", object.m_MuMapDimZ, "] of header file '", path, "' !");
        return 1;
    }
    return 0;
}

// Brings the map into the scanner's orientation; the signs give the
// direction in which the tracer shifts every line by half a voxel. A header
// without orientation line leaves "UNKNOWN", read as HFS.
void OrientMuMap(oSinoModeCreation& object)
{
    static const oOrientation orientations[] = {
        {"HFS", true, false, 1.0, -1.0},  {"UNKNOWN", true, false, 1.0, -1.0}, {"Y", true, false, 1.0, -1.0},
        {"FFS", true, true, 1.0, -1.0},   {"HFP", false, false, 1.0, 1.0},     {"ORIGINAL", false, false, 1.0, 1.0},
        {"FFP", false, true, 1.0, 1.0},
    };
    const oOrientation* orientation = Misc_FindOrientation(
        orientations, sizeof(orientations) / sizeof(orientations[0]), object.m_PatientOrientation);
    if (orientation != nullptr)
    {
        Misc_OrientVolume(*orientation, object.mp_MuMap, object.m_MuMapDimX, object.m_MuMapDimY, object.m_MuMapDimZ);
        object.m_HalfVoxelShiftSignX = orientation->halfVoxelShiftSignX;
        object.m_HalfVoxelShiftSignY = orientation->halfVoxelShiftSignY;
    }
    else
    {
        LogError("!!!!! oSinoModeCreation::InitAttenuation() -> Unknown patient orientation '",
                 object.m_PatientOrientation, "': the u-map is used as stored, without flip nor half voxel shift !");
    }
}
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
    std::free(mp_MuMap);
    mp_MuMap = nullptr;
    m_PatientOrientation = "UNKNOWN";
    m_HalfVoxelShift = true;
    m_HalfVoxelShiftSignX = 0.0;
    m_HalfVoxelShiftSignY = 0.0;
    MuMapHeader header;
    if (ScanMuMapHeader(*this, path, &header) != 0 || CheckMuMapSizes(*this, path, header) != 0) return 1;

    if (!m_HalfVoxelShift && m_Verbose > 0) LogInfo("  --> No half voxel shift applied here");

    m_MuMapDimXY = m_MuMapDimX * m_MuMapDimY;
    m_MuMapDimXYZ = m_MuMapDimXY * m_MuMapDimZ;
    // A map that could not be read whole is not kept (the earlier one is
    // gone already): the tracer takes a present map for a loaded one.
    const std::string dataPath = oInterfileReader::ResolveDataFile(path, header.dataFile, oDataFileRule::JoinRelative);
    mp_MuMap = oE7Sinogram::ReadImageFile("oSinoModeCreation::InitAttenuation()", dataPath, m_MuMapDimX, m_MuMapDimY,
                                          m_MuMapDimZ, m_Verbose);
    if (mp_MuMap == nullptr) return 1;
    OrientMuMap(*this);

    if (m_Verbose > 0)
    {
        oE7Sinogram::LogMuMapSummary(m_MuMapDimX, m_MuMapDimY, m_MuMapDimZ, m_MuMapVoxelSizeX, m_MuMapVoxelSizeY,
                                     m_MuMapVoxelSizeZ, m_PatientOrientation);
    }
    m_MuMapBox = oAttenuationTracer::FindNonZeroBox(mp_MuMap, m_MuMapDimX, m_MuMapDimY, m_MuMapDimZ);
    m_AttenuationLoaded = true;
    return 0;
}

// ---------------------------------------------------------------------------
// Attenuation ray tracer
// ---------------------------------------------------------------------------

double oSinoModeCreation::SiddonAttenuationProjection(double x1, double y1, double z1, double x2, double y2,
                                                      double z2) const
{
    const oMuMapGrid grid = {m_MuMapDimX,       m_MuMapDimY,       m_MuMapDimZ,       m_MuMapDimXY,
                             m_MuMapVoxelSizeX, m_MuMapVoxelSizeY, m_MuMapVoxelSizeZ, mp_MuMap,
                             m_MuMapBox};
    return oAttenuationTracer::Project<float>(grid, *mp_Scanner, m_HalfVoxelShift, m_HalfVoxelShiftSignX,
                                              m_HalfVoxelShiftSignY, m_SiddonVariant, x1, y1, z1, x2, y2, z2);
}

float oSinoModeCreation::ComputeACF(int crystalID1, int crystalID2) const
{
    if (!m_AttenuationLoaded) return 1.0f;
    if (m_Verbose > 4)
        LogInfo("oSinoModeCreation::ComputeACF() -> Compute acf for crystal IDs [", crystalID1, ";", crystalID2, "]");
    double x1, y1, z1, x2, y2, z2;
    oAttenuationTracer::CrystalCentre(*mp_Scanner, crystalID1, x1, y1, z1);
    oAttenuationTracer::CrystalCentre(*mp_Scanner, crystalID2, x2, y2, z2);
    return static_cast<float>(SiddonAttenuationProjection(x1, y1, z1, x2, y2, z2));
}
