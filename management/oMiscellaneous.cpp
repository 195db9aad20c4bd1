/*
 * Provides small numeric helpers: seeding the random generator, reversing volumes in place,
 * looking up orientations and isotope constants, and converting single floats. The flip functions
 * are thin wrappers that end in the FlipVolume template, and Misc_FlipImage and Misc_OrientVolume
 * choose among them by axis name or by orientation entry. The lookups report an unknown name
 * through their result, null or 1, and print nothing, so the caller has to test it.
 */
#include "oMiscellaneous.h"

#include "oPlatform.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

int Misc_InitRandomGenerator(int seed)
{
    if (seed < 0)
    {
        // Unsigned arithmetic is needed for the product below, since overflow of a signed one
        // would be undefined.
        const uint32_t now = static_cast<uint32_t>(static_cast<int32_t>(std::time(nullptr)));
        const uint32_t pid = static_cast<uint32_t>(Misc_GetProcessId());
        // The product wraps to 32 bits; the sign bit is dropped so that the
        // seed recorded in the headers can be passed back with -S.
        seed = static_cast<int>((now * pid) & 0x7FFFFFFFu);
    }
    Misc_SeedRandom(static_cast<unsigned int>(seed));
    return seed;
}

namespace
{
template <typename T>
void FlipVolume(T* volume, int dimX, int dimY, int dimZ, bool reverseX, bool reverseY, bool reverseZ)
{
    // The test also protects the conversions below: a negative dimension would become a huge
    // size_t and send the loops far outside the volume.
    if (volume == nullptr || dimX <= 0 || dimY <= 0 || dimZ <= 0) return;
    // Each reversal is done by swapping in place, so a flip needs no second
    // copy of the volume and cannot fail half-way; the reversals of
    // different axes commute.
    const size_t sizeX = static_cast<size_t>(dimX);
    const size_t sizeY = static_cast<size_t>(dimY);
    const size_t sizeZ = static_cast<size_t>(dimZ);
    // Sizes are widened before they are multiplied: 2000 x 2000 x 1000 voxels is 4000000000, more
    // than a 32-bit int holds.
    const size_t sizeXY = sizeX * sizeY;
    if (reverseX)
        for (size_t row = 0; row < sizeY * sizeZ; row++) std::reverse(volume + row * sizeX, volume + (row + 1) * sizeX);
    // Rows are swapped in mirrored pairs over half the height; going over the full height would
    // swap each pair back. With 5 rows, 0 and 4 then 1 and 3 change places, and row 2 stays.
    if (reverseY)
        for (size_t z = 0; z < sizeZ; z++)
        {
            T* slice = volume + z * sizeXY;
            for (size_t y = 0; y < sizeY / 2; y++)
                std::swap_ranges(slice + y * sizeX, slice + (y + 1) * sizeX, slice + (sizeY - 1 - y) * sizeX);
        }
    if (reverseZ)
        for (size_t z = 0; z < sizeZ / 2; z++)
            std::swap_ranges(volume + z * sizeXY, volume + (z + 1) * sizeXY, volume + (sizeZ - 1 - z) * sizeXY);
}
} // namespace

void Misc_FlipX(float* v, int dx, int dy, int dz) { FlipVolume(v, dx, dy, dz, true, false, false); }
void Misc_FlipY(float* v, int dx, int dy, int dz) { FlipVolume(v, dx, dy, dz, false, true, false); }
void Misc_FlipZ(float* v, int dx, int dy, int dz) { FlipVolume(v, dx, dy, dz, false, false, true); }
void Misc_FlipXY(float* v, int dx, int dy, int dz) { FlipVolume(v, dx, dy, dz, true, true, false); }
void Misc_FlipXZ(float* v, int dx, int dy, int dz) { FlipVolume(v, dx, dy, dz, true, false, true); }
void Misc_FlipYZ(float* v, int dx, int dy, int dz) { FlipVolume(v, dx, dy, dz, false, true, true); }
// Reversing all three axes reverses the whole buffer: in a 2 x 2 x 2 volume the voxel at index 1
// moves to index 6.
void Misc_FlipXYZ(float* v, int dx, int dy, int dz) { FlipVolume(v, dx, dy, dz, true, true, true); }
void Misc_FlipX(double* v, int dx, int dy, int dz) { FlipVolume(v, dx, dy, dz, true, false, false); }
void Misc_FlipY(double* v, int dx, int dy, int dz) { FlipVolume(v, dx, dy, dz, false, true, false); }
void Misc_FlipZ(double* v, int dx, int dy, int dz) { FlipVolume(v, dx, dy, dz, false, false, true); }
void Misc_FlipXY(double* v, int dx, int dy, int dz) { FlipVolume(v, dx, dy, dz, true, true, false); }
void Misc_FlipXZ(double* v, int dx, int dy, int dz) { FlipVolume(v, dx, dy, dz, true, false, true); }
void Misc_FlipYZ(double* v, int dx, int dy, int dz) { FlipVolume(v, dx, dy, dz, false, true, true); }
void Misc_FlipXYZ(double* v, int dx, int dy, int dz) { FlipVolume(v, dx, dy, dz, true, true, true); }

// Names are matched exactly, with the axes in x, y, z order. Any other text, such as "YX" or "x",
// leaves the volume as it is without a message, just as "NONE" does.
void Misc_FlipImage(const std::string& axes, float* volume, int dimX, int dimY, int dimZ)
{
    if (axes == "NONE") return;
    if (axes == "X") Misc_FlipX(volume, dimX, dimY, dimZ);
    else if (axes == "Y") Misc_FlipY(volume, dimX, dimY, dimZ);
    else if (axes == "Z") Misc_FlipZ(volume, dimX, dimY, dimZ);
    else if (axes == "XY") Misc_FlipXY(volume, dimX, dimY, dimZ);
    else if (axes == "XZ") Misc_FlipXZ(volume, dimX, dimY, dimZ);
    else if (axes == "YZ") Misc_FlipYZ(volume, dimX, dimY, dimZ);
    else if (axes == "XYZ") Misc_FlipXYZ(volume, dimX, dimY, dimZ);
}

// The result points into the caller's table and is valid only as long as that table. If a name
// occurs twice, the first entry is returned.
const oOrientation* Misc_FindOrientation(const oOrientation* table, size_t nbEntries, const std::string& orientation)
{
    for (size_t entry = 0; entry < nbEntries; entry++)
        if (orientation == table[entry].name) return &table[entry];
    return nullptr;
}

// Only the flips are applied; the half-voxel shift signs of the entry are left for the caller to
// use.
void Misc_OrientVolume(const oOrientation& orientation, float* volume, int dimX, int dimY, int dimZ)
{
    if (orientation.flipY) Misc_FlipY(volume, dimX, dimY, dimZ);
    if (orientation.flipZ) Misc_FlipZ(volume, dimX, dimY, dimZ);
}

// Both outputs are written on every path, so the pointers must not be null. Half-lives are in
// seconds: 6586.2 for F-18 is about 110 minutes. Names must match exactly, so "F18" is unknown and
// returns 1 with half-life 0 and ratio 1.
int Misc_GetIsotopeCharacteristics(const std::string& isotope, float* halfLife, float* branchingRatio)
{
    struct Isotope
    {
        const char* name;
        float halfLife;
        float branchingRatio;
    };
    static const Isotope isotopes[] = {
        {"", 0.0f, 1.0f},           {"Br-75", 5802.0f, 0.725f},   {"C-11", 1223.0f, 1.0f},
        {"Cu-62", 584.4f, 0.98f},   {"Cu-64", 45720.0f, 0.179f},  {"F-18", 6586.2f, 0.967f},
        {"Mn-52", 483062.0f, 0.296f}, {"Ga-68", 4057.7f, 0.89f},  {"Ge-68", 23399000.0f, 0.891f},
        {"N-13", 597.9f, 1.0f},     {"O-14", 70.606f, 1.0f},      {"O-15", 122.24f, 1.0f},
        {"Rb-82", 76.38f, 0.955f},  {"Na-22", 82110000.0f, 0.9f}, {"Zn-62", 33070.0f, 1.064f},
        {"Br-76", 58320.0f, 0.57f}, {"K-38", 458.2f, 0.995f},
    };
    for (const Isotope& entry : isotopes)
    {
        if (isotope == entry.name)
        {
            *halfLife = entry.halfLife;
            *branchingRatio = entry.branchingRatio;
            return 0;
        }
    }
    *halfLife = 0.0f;
    *branchingRatio = 1.0f;
    // "INF" gets the same values as an unknown name but counts as success. Its half-life of 0 is a
    // marker and must not be used as a divisor.
    return isotope == "INF" ? 0 : 1;
}

float Misc_EndianSwap(float value)
{
    unsigned char bytes[sizeof(float)];
    // Copying the bytes avoids reading a float through a pointer of another type. The order is
    // reversed whatever the machine's own is, so the caller decides when a swap is needed: 3F 80
    // 00 00 becomes 00 00 80 3F.
    std::memcpy(bytes, &value, sizeof(float));
    unsigned char swapped[sizeof(float)];
    for (size_t i = 0; i < sizeof(float); i++) swapped[i] = bytes[sizeof(float) - 1 - i];
    float result;
    std::memcpy(&result, swapped, sizeof(float));
    return result;
}

int Round_Me(float value)
{
    // floor makes the fraction non-negative for negative input too, and an exact half goes down:
    // 2.5 gives 2, -2.5 gives -3 and -2.4 gives -2. The value must fit an int, since the cast is
    // undefined otherwise.
    const int lower = static_cast<int>(std::floor(value));
    return (value - static_cast<float>(lower) > 0.5f) ? lower + 1 : lower;
}

float Misc_ToSingle(double value)
{
    if (value > FLT_MAX) return HUGE_VALF;
    if (value < -FLT_MAX) return -HUGE_VALF;
    // Not-a-number fails both tests above and is passed on as not-a-number.
    return static_cast<float>(value);
}
