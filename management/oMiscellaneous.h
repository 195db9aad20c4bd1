#ifndef ZELKOR_OMISCELLANEOUS_H
#define ZELKOR_OMISCELLANEOUS_H

#include <cstddef>
#include <string>

// Seeds the process's pseudo-random generator (drawn with Misc_Random from
// oPlatform.h); a negative seed is derived from the clock and the process id.
// Returns the seed actually used.
int Misc_InitRandomGenerator(int seed);

// In-place reversals of a volume stored x fastest, then y, then z. A
// dimension below 1 leaves the volume untouched.
void Misc_FlipX(float* volume, int dimX, int dimY, int dimZ);
void Misc_FlipY(float* volume, int dimX, int dimY, int dimZ);
void Misc_FlipZ(float* volume, int dimX, int dimY, int dimZ);
void Misc_FlipXY(float* volume, int dimX, int dimY, int dimZ);
void Misc_FlipXZ(float* volume, int dimX, int dimY, int dimZ);
void Misc_FlipYZ(float* volume, int dimX, int dimY, int dimZ);
void Misc_FlipXYZ(float* volume, int dimX, int dimY, int dimZ);
void Misc_FlipX(double* volume, int dimX, int dimY, int dimZ);
void Misc_FlipY(double* volume, int dimX, int dimY, int dimZ);
void Misc_FlipZ(double* volume, int dimX, int dimY, int dimZ);
void Misc_FlipXY(double* volume, int dimX, int dimY, int dimZ);
void Misc_FlipXZ(double* volume, int dimX, int dimY, int dimZ);
void Misc_FlipYZ(double* volume, int dimX, int dimY, int dimZ);
void Misc_FlipXYZ(double* volume, int dimX, int dimY, int dimZ);

void Misc_FlipImage(const std::string& axes, float* volume, int dimX, int dimY, int dimZ);

// What a patient orientation asks of a mu-map to bring it into the
// scanner's frame: rows reversed, then slices reversed, and the directions
// (+1, -1 or 0) in which the ray tracer shifts every line by half a voxel.
// Each converter knows its own orientations.
struct oOrientation
{
    const char* name;
    bool flipY;
    bool flipZ;
    double halfVoxelShiftSignX;
    double halfVoxelShiftSignY;
};

// The entry of `table` whose name equals `orientation` exactly, or null.
const oOrientation* Misc_FindOrientation(const oOrientation* table, size_t nbEntries, const std::string& orientation);
// Applies the entry's flips to a volume, in place.
void Misc_OrientVolume(const oOrientation& orientation, float* volume, int dimX, int dimY, int dimZ);

int Misc_GetIsotopeCharacteristics(const std::string& isotope, float* halfLife, float* branchingRatio);

float Misc_EndianSwap(float value);

// A double in single precision, beyond the float range an infinity of its
// sign, as the hardware conversion gives, without relying on it (the
// conversion of such a value is undefined in the language).
float Misc_ToSingle(double value);

int Round_Me(float value);

#endif
