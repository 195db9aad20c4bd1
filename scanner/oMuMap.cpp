/*
 * Loads a mu-map from a raw float file, turns it to the scanner's orientation and bounds its
 * non-zero voxels for the tracer. The steps share m_Grid and depend on their order: Clear, then
 * the sizes and orientation filled in from a header, the size checks, ReadImage, Orient and last
 * FindNonZeroBox. ReadImage trusts the sizes it finds, and the two steps after it work on the
 * voxels it stored.
 */
#include "oMuMap.h"

#include "oE7Sinogram.h"
#include "oInterfileReader.h"
#include "oMiscellaneous.h"
#include "oOutputManager.h"
#include "oPlatform.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

oMuMap::oMuMap(const std::string& noOrientation)
    : m_Grid{0, 0, 0, 0, 0.0, 0.0, 0.0, nullptr, oMuMapBox()},
      m_DimXYZ(0),
      m_HalfVoxelShiftSignX(0.0),
      m_HalfVoxelShiftSignY(0.0),
      m_PatientOrientation(noOrientation),
      m_NoOrientation(noOrientation)
{
}

oMuMap::~oMuMap()
{
    std::free(m_Grid.mu);
}

void oMuMap::Clear()
{
    // Must come before the assignment below, which overwrites the only pointer to the voxels.
    std::free(m_Grid.mu);
    m_Grid = oMuMapGrid{0, 0, 0, 0, 0.0, 0.0, 0.0, nullptr, oMuMapBox()};
    m_DimXYZ = 0;
    m_HalfVoxelShiftSignX = 0.0;
    m_HalfVoxelShiftSignY = 0.0;
    m_PatientOrientation = m_NoOrientation;
}

int oMuMap::Dimension(int axis) const
{
    // An axis other than 0 or 1 is taken as z; no range is checked.
    return axis == 0 ? m_Grid.dimX : (axis == 1 ? m_Grid.dimY : m_Grid.dimZ);
}

double oMuMap::VoxelSize(int axis) const
{
    return axis == 0 ? m_Grid.voxelSizeX : (axis == 1 ? m_Grid.voxelSizeY : m_Grid.voxelSizeZ);
}

bool oMuMap::DimensionUsable(int axis) const
{
    return Dimension(axis) >= 1;
}

bool oMuMap::VoxelSizeUsable(int axis) const
{
    const double size = VoxelSize(axis);
    // Testing the sign alone would let infinity through.
    return std::isfinite(size) && size > 0.0;
}

bool oMuMap::VoxelCountFitsInt() const
{
    // Two sizes of an int multiply within 64 bits, three may not: the third
    // multiplies only a product still within the limit, so that no count
    // wraps back below it (a zero count would let the orientation and the
    // tracer address a map of no voxel).
    const int64_t nbVoxelsXY = static_cast<int64_t>(m_Grid.dimX) * m_Grid.dimY;
    // A slice of 65536 x 65536 is 4294967296 voxels, above INT_MAX, so the test stops before the
    // third factor; in 32 bits that product would wrap to 0.
    return nbVoxelsXY <= INT_MAX && nbVoxelsXY * m_Grid.dimZ <= INT_MAX;
}

int oMuMap::ReadImage(const char* origin, const std::string& dataFile, int verbose)
{
    // The box of the voxels released would pass for the new block's when
    // the block comes back at the same address.
    std::free(m_Grid.mu);
    m_Grid.mu = nullptr;
    m_Grid.box = oMuMapBox();
    // These products are taken in int and are sound only for sizes that VoxelCountFitsInt has
    // accepted.
    m_Grid.dimXY = m_Grid.dimX * m_Grid.dimY;
    m_DimXYZ = m_Grid.dimXY * m_Grid.dimZ;
    const int64_t nbValues = m_DimXYZ;
    if (oInterfileReader::RefuseNonRegularFile(origin, "Input data file", dataFile) != 0) return 1;
    std::FILE* file = std::fopen(dataFile.c_str(), "rb");
    if (file == nullptr)
    {
        LogError("***** ", origin, " -> Input data file '", dataFile, "' is missing or corrupted !");
        return 1;
    }
    if (verbose > 0) LogInfo("  --> Reading file '", dataFile, "' ...");
    // A file whose size cannot be told is read as far as it goes.
    const int64_t fileBytes = Misc_FileSize(dataFile);
    if (fileBytes >= 0 && fileBytes / static_cast<int64_t>(sizeof(float)) < nbValues)
    {
        std::fclose(file);
        LogError("***** ", origin, " -> Failed to read all data (", nbValues, ") in u-map (",
                 fileBytes / static_cast<int64_t>(sizeof(float)), " read) !");
        return 1;
    }
    float* values = static_cast<float*>(std::malloc(static_cast<size_t>(nbValues) * sizeof(float)));
    if (values == nullptr)
    {
        std::fclose(file);
        LogError("***** ", origin, " -> Failed to allocate the u-map (", nbValues, " voxels) !");
        return 1;
    }
    // The count is still checked after the read, since the size test above is skipped when the
    // size is unknown and a read can fail midway.
    const size_t nbRead = std::fread(values, sizeof(float), static_cast<size_t>(nbValues), file);
    const int64_t trailing = nbRead == static_cast<size_t>(nbValues) ? oE7Sinogram::CountTrailingBytes(file) : 0;
    std::fclose(file);
    if (nbRead != static_cast<size_t>(nbValues))
    {
        std::free(values);
        LogError("***** ", origin, " -> Failed to read all data (", nbValues, ") in u-map (", nbRead, " read) !");
        return 1;
    }
    for (int64_t voxel = 0; voxel < nbValues; voxel++)
    {
        if (std::isfinite(values[voxel])) continue;
        const int64_t sliceSize = m_Grid.dimXY;
        // The indices follow from x running fastest. In a 4 x 3 slice, voxel 17 gives x = 17 % 4 =
        // 1, y = (17 % 12) / 4 = 1 and z = 17 / 12 = 1. They are positions as stored in the file,
        // before Orient turns the map.
        LogError("***** ", origin, " -> Voxel [", voxel % m_Grid.dimX, ";", (voxel % sliceSize) / m_Grid.dimX, ";",
                 voxel / sliceSize, "] of u-map '", dataFile, "' is not a finite value (", values[voxel], ") !");
        std::free(values);
        return 1;
    }
    if (trailing > 0) oE7Sinogram::WarnTrailingData(origin, dataFile, trailing, nbValues);
    // The grid takes the block only here, after the last check, so each failure above leaves mu
    // null and the local block released.
    m_Grid.mu = values;
    return 0;
}

bool oMuMap::Orient(const oOrientation* orientations, size_t nbOrientations)
{
    const oOrientation* orientation = Misc_FindOrientation(orientations, nbOrientations, m_PatientOrientation);
    if (orientation == nullptr) return false;
    // The voxels change in place and nothing records it, so this belongs once after each
    // ReadImage; a second call would apply the flips again.
    Misc_OrientVolume(*orientation, m_Grid.mu, m_Grid.dimX, m_Grid.dimY, m_Grid.dimZ);
    m_HalfVoxelShiftSignX = orientation->halfVoxelShiftSignX;
    m_HalfVoxelShiftSignY = orientation->halfVoxelShiftSignY;
    return true;
}

void oMuMap::LogSummary() const
{
    LogInfo("  --> Dimensions [", m_Grid.dimX, ";", m_Grid.dimY, ";", m_Grid.dimZ, "]");
    LogInfo("  --> Voxel size [", m_Grid.voxelSizeX, ";", m_Grid.voxelSizeY, ";", m_Grid.voxelSizeZ, "] mm");
    // Each extent is voxel count times voxel size: 400 voxels of 2 mm span 800 mm.
    LogInfo("  --> FOV size [", m_Grid.dimX * m_Grid.voxelSizeX, ";", m_Grid.dimY * m_Grid.voxelSizeY, ";",
            m_Grid.dimZ * m_Grid.voxelSizeZ, "] mm");
    LogInfo("  --> Patient orientation: ", m_PatientOrientation);
}

void oMuMap::FindNonZeroBox()
{
    // Orient moves voxels without changing their address, so a box found before it would still
    // pass as the one for this map while bounding the wrong voxels.
    m_Grid.box = oAttenuationTracer::FindNonZeroBox(m_Grid.mu, m_Grid.dimX, m_Grid.dimY, m_Grid.dimZ);
}
