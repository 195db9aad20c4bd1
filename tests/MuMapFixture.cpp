/*
 * Builds mu-map images in memory and writes each as a text header plus raw float32 data.
 * WriteMuMap formats the header in one of two key styles, writes it, then writes the voxels in
 * their memory order. The header and the image come from the same MuMap, so the sizes given match
 * the data as long as dimensions and voxel vector are changed together.
 */
#include "MuMapFixture.h"

#include <sstream>

namespace mumapfixture
{
// The first factor is widened so that the product is computed in size_t and not in int.
MuMap::MuMap(int x, int y, int z, double sizeX, double sizeY, double sizeZ, float value)
    : dimX(x), dimY(y), dimZ(z), voxelSizeX(sizeX), voxelSizeY(sizeY), voxelSizeZ(sizeZ),
      voxels(static_cast<size_t>(x) * y * z, value)
{
}

float& MuMap::At(int x, int y, int z)
{
    // In a 4 x 3 x 2 map, At(1, 2, 1) is voxel (1 * 3 + 2) * 4 + 1 = 21. Indices are not checked.
    return voxels[(static_cast<size_t>(z) * dimY + y) * dimX + x];
}

float MuMap::At(int x, int y, int z) const
{
    return voxels[(static_cast<size_t>(z) * dimY + y) * dimX + x];
}

namespace
{
std::string Real(double value)
{
    // 17 significant digits bring a double back exactly when read; std::to_string would stop at
    // six decimals. 2.0 is written as 2, and 0.1 as 0.10000000000000001.
    std::ostringstream text;
    text.precision(17);
    text << value;
    return text.str();
}
} // namespace

e7fixture::Header MuMapHeader(Form form, const std::string& dataFile, const MuMap& map, const Options& options)
{
    e7fixture::Header header;
    if (form == Form::Interfile)
    {
        header.Separator(" := ");
        header.Add("!INTERFILE", "")
            .Add("!name of data file", dataFile)
            .Add("number format", "short float")
            .Add("number of bytes per pixel", "4")
            .Add("number of dimensions", "3")
            .Add("matrix size [1]", std::to_string(map.dimX))
            .Add("matrix size [2]", std::to_string(map.dimY))
            .Add("matrix size [3]", std::to_string(map.dimZ))
            .Add("scaling factor (mm/pixel) [1]", Real(map.voxelSizeX))
            .Add("scaling factor (mm/pixel) [2]", Real(map.voxelSizeY))
            .Add("scaling factor (mm/pixel) [3]", Real(map.voxelSizeZ));
        if (!options.orientation.empty()) header.Add("patient orientation", options.orientation);
        if (!options.halfVoxelShift.empty()) header.Add("half voxel shift", options.halfVoxelShift);
        return header;
    }
    header.AddRaw("data_type 4")
        .AddRaw("file_name " + dataFile)
        .AddRaw("acquisition_file_name scan.l")
        .AddRaw("x_dimension " + std::to_string(map.dimX))
        .AddRaw("y_dimension " + std::to_string(map.dimY))
        .AddRaw("z_dimension " + std::to_string(map.dimZ))
        .AddRaw("pixel_size_x " + Real(map.voxelSizeX))
        .AddRaw("pixel_size_y " + Real(map.voxelSizeY))
        .AddRaw("pixel_size_z " + Real(map.voxelSizeZ));
    // The optional lines keep an equals sign even in this form, unlike the keys above.
    if (!options.orientation.empty()) header.AddRaw("patient orientation = " + options.orientation);
    if (!options.halfVoxelShift.empty()) header.AddRaw("half voxel shift = " + options.halfVoxelShift);
    return header;
}

std::string WriteMuMap(const std::string& directory, const std::string& name, const MuMap& map, Form form,
                       const Options& options)
{
    const std::string headerPath = directory + "/" + name + ".v.hdr";
    // The header names the data file without its directory. It is written first, so it stays on
    // disk when writing the data fails.
    if (!MuMapHeader(form, name + ".v", map, options).Write(headerPath)) return std::string();
    if (!e7fixture::WriteFloatData(directory + "/" + name + ".v", map.voxels)) return std::string();
    return headerPath;
}
} // namespace mumapfixture
