#ifndef ZELKOR_MUMAPFIXTURE_H
#define ZELKOR_MUMAPFIXTURE_H

#include "E7Fixture.h"

#include <string>
#include <vector>

// Generator of mu-map headers (both forms a header may take) and their raw
// float32 images, for the tests and the benchmark. Nothing here depends on
// the test framework.
namespace mumapfixture
{
// X x Y x Z voxels of float32, x fastest, then y, then z; sizes in mm.
struct MuMap
{
    int dimX = 0;
    int dimY = 0;
    int dimZ = 0;
    double voxelSizeX = 1.0;
    double voxelSizeY = 1.0;
    double voxelSizeZ = 1.0;
    std::vector<float> voxels;

    MuMap() = default;
    MuMap(int x, int y, int z, double sizeX, double sizeY, double sizeZ, float value = 0.0f);
    // Voxel indices counted from 0.
    float& At(int x, int y, int z);
    float At(int x, int y, int z) const;
};

enum class Form
{
    Interfile,  // "name of data file", "matrix size [i]", "scaling factor (mm/pixel) [i]"
    Underscore  // "file_name", "x_dimension", "pixel_size_x" with the value after one blank
};

// The optional lines of a header; an empty text writes no line.
struct Options
{
    std::string orientation;
    std::string halfVoxelShift;
};

// Header of `map` naming `dataFile`, with lines that no key takes around the
// keys. Reals are written with up to 17 significant digits.
e7fixture::Header MuMapHeader(Form form, const std::string& dataFile, const MuMap& map,
                              const Options& options = Options());

// Writes `directory`/`name`.v.hdr and `directory`/`name`.v; returns the
// header's path, or an empty string when a file cannot be written.
std::string WriteMuMap(const std::string& directory, const std::string& name, const MuMap& map, Form form,
                       const Options& options = Options());
} // namespace mumapfixture

#endif
