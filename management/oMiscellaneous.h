#ifndef ZELKOR_OMISCELLANEOUS_H
#define ZELKOR_OMISCELLANEOUS_H

#include <string>

// Seeds the process's pseudo-random generator (drawn with Misc_Random from
// oPlatform.h); a negative seed is derived from the clock and the process id.
// Returns the seed actually used.
int Misc_InitRandomGenerator(int seed);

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

int Misc_GetIsotopeCharacteristics(const std::string& isotope, float* halfLife, float* branchingRatio);

float Misc_EndianSwap(float value);

int Round_Me(float value);

#endif
