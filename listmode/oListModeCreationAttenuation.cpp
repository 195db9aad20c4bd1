#include "oListModeCreation.h"

#include "oAllocation.h"
#include "oInterfileReader.h"
#include "oMiscellaneous.h"
#include "oMuMap.h"
#include "oOutputFile.h"
#include "oOutputManager.h"

#include <string>
#include <vector>

namespace
{
const char* const kOrigin = "oListModeCreation::InitAttenuation()";

// The axis an index of the line names ("[1]" x, else "[2]" y, else "[3]"
// z), or -1.
int AxisOfLine(const std::string& line)
{
    if (line.find("[1]") != std::string::npos) return 0;
    if (line.find("[2]") != std::string::npos) return 1;
    if (line.find("[3]") != std::string::npos) return 2;
    return -1;
}
} // namespace

int oListModeCreation::InitAttenuation(const std::string& header, bool siddonVariant)
{
    if (m_Verbose > 0) LogInfo("oListModeCreation::InitAttenuation() -> Initialize u-map from file '", header, "'");
    m_SiddonVariant = siddonVariant;
    // A map read before is gone once another is asked for: its sizes are
    // overwritten by the scan, and a failure must leave nothing to trace. So
    // is its orientation, which the new header gives afresh.
    m_AttenuationLoaded = false;
    m_MuMap.Clear();

    std::string dataName;
    int* const dimensions[3] = {&m_MuMapDimX, &m_MuMapDimY, &m_MuMapDimZ};
    double* const voxelSizes[3] = {&m_MuMapVoxelSizeX, &m_MuMapVoxelSizeY, &m_MuMapVoxelSizeZ};

    oInterfileReader reader(kOrigin);
    const oInterfileKey& dataNameKey = reader.AddKey("name of data file").Into(oInterfileTarget::Text(&dataName));
    // One count per line, also for a line that names no axis.
    reader.AddKey("matrix size")
        .Into(oInterfileTarget::FromLine(false, [&](const std::string& line, const std::string& value) {
            const int axis = AxisOfLine(line);
            if (axis >= 0) oInterfileTarget::Integer(dimensions[axis]).Assign(value);
            return 0;
        }));
    reader.AddKey("scale factor (mm/pixel)")
        .OrIfAbsent("scaling factor (mm/pixel)")
        .Into(oInterfileTarget::FromLine(false, [&](const std::string& line, const std::string& value) {
            const int axis = AxisOfLine(line);
            if (axis < 0)
            {
                LogError("***** oListModeCreation::InitAttenuation() -> Found a scale factor but the dimension "
                         "concerned is not given !");
                return 1;
            }
            *voxelSizes[axis] = oInterfileTarget::ParseReal(value);
            return 0;
        }));
    reader.AddKey("atient orientation").Counts(0).Into(oInterfileTarget::Text(&m_PatientOrientation));
    if (reader.Open(header, "Input u-map header") != 0) return 1;
    if (reader.Scan() != 0) return 1;

    // The count alone can be reached with a key given twice: every size must
    // have been given and be usable before the map is allocated and traced.
    // A size no line gives keeps the 0 of the cleared map, which is refused
    // as an unusable one is.
    bool complete = reader.GetCount() == 7 && dataNameKey.WasFound();
    for (int axis = 0; axis < 3; axis++)
        complete = complete && m_MuMap.DimensionUsable(axis) && m_MuMap.VoxelSizeUsable(axis);
    if (!complete || !m_MuMap.VoxelCountFitsInt())
    {
        LogError("***** oListModeCreation::InitAttenuation() -> Failed to get all data in header file '", header, "' !");
        return 1;
    }
    // A map that could not be read whole is not kept (the earlier one is
    // gone already): the tracer takes a present map for a loaded one. The
    // data lie beside the header, unless the name is absolute.
    const std::string dataPath = oInterfileReader::ResolveDataFile(header, dataName, oDataFileRule::JoinRelative);
    if (m_MuMap.ReadImage(kOrigin, dataPath, m_Verbose) != 0) return 1;

    // Bring the map into the scanner's orientation; the signs give the
    // direction in which the tracer shifts every line by half a voxel. Any
    // other orientation, none included, leaves the map as stored and the
    // signs 0.
    static const oOrientation orientations[] = {
        {"HFS", true, false, 1.0, -1.0}, {"UNKNOWN", true, false, 1.0, -1.0}, {"FFS", true, true, 1.0, -1.0},
        {"HFP", false, false, 1.0, 1.0}, {"FFP", false, true, 1.0, 1.0},
    };
    m_MuMap.Orient(orientations, sizeof(orientations) / sizeof(orientations[0]));

    if (m_Verbose > 0) m_MuMap.LogSummary();
    m_MuMap.FindNonZeroBox();
    m_AttenuationLoaded = true;
    return 0;
}

int oListModeCreation::SaveAttenuation()
{
    if (m_Verbose > 0) LogInfo("oListModeCreation::SaveAttenuation() -> Save mumap");
    if (!m_AttenuationLoaded || mp_MuMap == nullptr || oOutputManager::mp_Instance == nullptr)
    {
        LogError("***** oListModeCreation::SaveAttenuation() -> The u-map and the output manager must be initialized "
                 "first !");
        return 1;
    }
    // The image is shifted as the tracer shifts every line, so that tracing
    // it without shift sees what the tracer sees: each output voxel holds a
    // quarter of each of the four input voxels it overlaps, borders left
    // with fewer quarters. The image is a second map of the input's size,
    // which the memory left may not hold.
    std::vector<float> image;
    if (Misc_ResizeVector(image, static_cast<size_t>(m_MuMapDimXYZ), "oListModeCreation::SaveAttenuation()",
                          "the output mumap image (", m_MuMapDimXYZ, " voxels)") != 0)
        return 1;
    const int shiftX = static_cast<int>(m_HalfVoxelShiftSignX);
    const int shiftY = static_cast<int>(m_HalfVoxelShiftSignY);
    for (int z = 0; z < m_MuMapDimZ; z++)
    {
        float* slice = image.data() + static_cast<size_t>(z) * m_MuMapDimXY;
        const float* input = mp_MuMap + static_cast<size_t>(z) * m_MuMapDimXY;
        for (int y = 0; y < m_MuMapDimY; y++)
            for (int x = 0; x < m_MuMapDimX; x++)
            {
                const float quarter = input[y * m_MuMapDimX + x] * 0.25f;
                const int shiftedX = x - shiftX;
                const int shiftedY = y - shiftY;
                const bool insideX = shiftedX >= 0 && shiftedX < m_MuMapDimX;
                const bool insideY = shiftedY >= 0 && shiftedY < m_MuMapDimY;
                if (insideY)
                {
                    if (insideX) slice[shiftedY * m_MuMapDimX + shiftedX] += quarter;
                    slice[shiftedY * m_MuMapDimX + x] += quarter;
                }
                if (insideX) slice[y * m_MuMapDimX + shiftedX] += quarter;
                slice[y * m_MuMapDimX + x] += quarter;
            }
    }

    const std::string root = oOutputManager::mp_Instance->m_RootName;
    const std::string imagePath = oOutputManager::mp_Instance->GetOutputPath("_mumap.img");
    const std::string headerPath = oOutputManager::mp_Instance->GetOutputPath("_mumap.hdr");
    // Written under a temporary name, put in place once complete, before
    // its header: an earlier run's header goes first.
    oOutputFile file("oListModeCreation::SaveAttenuation()", "output mumap file");
    if (file.Create(imagePath) != 0) return 1;
    file.SetCompanion(headerPath);
    for (float value : image) file.Put<float>(value);
    if (file.FlushBuffer() != 0)
    {
        LogError("***** oListModeCreation::SaveAttenuation() -> Failed to write all data into mumap file '", imagePath,
                 "' !");
        file.Discard();
        return 1;
    }
    if (file.Close(static_cast<int64_t>(image.size() * sizeof(float))) != 0) return 1;

    oOutputHeader headerFile("oListModeCreation::SaveAttenuation()", "output mumap header file");
    if (headerFile.Create(headerPath) != 0) return 1;
    std::ostream& text = headerFile.Stream();
    text << "!INTERFILE := " << std::endl;
    text << "!imaging modality := Transmission" << std::endl;
    text << "!version of keys := Zelkorv1.0" << std::endl;
    text << std::endl;
    text << "!GENERAL DATA := " << std::endl;
    text << "!originating system := PET_BIOGRAPH6_TRUEPOINT_4RINGS" << std::endl;
    text << "!data offset in bytes := 0" << std::endl;
    text << "!name of data file := " << root << "_mumap.img" << std::endl;
    text << std::endl;
    text << "!GENERAL IMAGE DATA " << std::endl;
    text << "!type of data := Static" << std::endl;
    text << "!total number of images := " << m_MuMapDimZ << std::endl;
    text << "imagedata byte order := LITTLEENDIAN" << std::endl;
    text << "process status := " << std::endl;
    text << std::endl;
    text << "!STATIC STUDY (General) :=" << std::endl;
    text << "number of dimensions := 3" << std::endl;
    text << "!matrix size [1] := " << m_MuMapDimX << std::endl;
    text << "!matrix size [2] := " << m_MuMapDimY << std::endl;
    text << "!matrix size [3] := " << m_MuMapDimZ << std::endl;
    text << "!number format := short float" << std::endl;
    text << "!number of bytes per pixel := 4" << std::endl;
    text << "scaling factor (mm/pixel) [1] := " << m_MuMapVoxelSizeX << std::endl;
    text << "scaling factor (mm/pixel) [2] := " << m_MuMapVoxelSizeY << std::endl;
    text << "scaling factor (mm/pixel) [3] := " << m_MuMapVoxelSizeZ << std::endl;
    text << "data rescale offset := 0" << std::endl;
    text << "data rescale slope := 1" << std::endl;
    // The values are the input map's, which the tracer reads per cm.
    text << "unit := cm-1" << std::endl;
    text << "!END OF INTERFILE := " << std::endl;
    return headerFile.Close();
}

// ---------------------------------------------------------------------------
// Attenuation ray tracer
// ---------------------------------------------------------------------------

double oListModeCreation::SiddonAttenuationProjection(double x1, double y1, double z1, double x2, double y2,
                                                      double z2) const
{
    // The list-mode converter always shifts by half a voxel and traces the
    // crossing lists in double precision.
    return m_MuMap.Project<double>(*mp_Scanner, true, m_SiddonVariant, x1, y1, z1, x2, y2, z2);
}

float oListModeCreation::ComputeACF(int crystalID1, int crystalID2) const
{
    if (!m_AttenuationLoaded) return 1.0f;
    if (m_Verbose > 4)
        LogInfo("oListModeCreation::ComputeACF() -> Compute acf for crystal IDs [", crystalID1, ";", crystalID2, "]");
    return static_cast<float>(
        m_MuMap.ProjectCrystalPair<double>(*mp_Scanner, true, m_SiddonVariant, crystalID1, crystalID2));
}
