// The list-mode converter's mu-map reader. An input holds the header, then,
// after a "%%" line, the image it may name as "mumap.v". One conversion
// object per process (its event write buffer is hundreds of megabytes); the
// members the reader keeps when a header leaves them out are reset to what
// a new object holds before each input.

#include "FuzzSupport.h"
#include "oListModeCreation.h"

#include <cstdint>
#include <memory>

namespace
{
oListModeCreation* g_Object = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zelkorfuzz::Setup(argc, argv);
    static std::unique_ptr<oListModeCreation> object(new oListModeCreation("biograph", 1, 1, 0));
    g_Object = object.get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zelkorfuzz::WriteParts(data, size, {"mumap.v.hdr", "mumap.v"});
    oListModeCreation& object = *g_Object;
    object.m_AttenuationLoaded = false;
    object.m_PatientOrientation.clear();
    object.m_MuMapDimX = object.m_MuMapDimY = object.m_MuMapDimZ = 0;
    object.m_MuMapDimXY = object.m_MuMapDimXYZ = 0;
    object.m_MuMapVoxelSizeX = object.m_MuMapVoxelSizeY = object.m_MuMapVoxelSizeZ = 0.0;
    object.m_HalfVoxelShiftSignX = object.m_HalfVoxelShiftSignY = 0.0;
    object.InitAttenuation(zelkorfuzz::WorkPath("mumap.v.hdr"), true);
    return 0;
}
