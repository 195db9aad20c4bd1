#ifndef ZELKOR_OATTENUATIONTRACER_H
#define ZELKOR_OATTENUATIONTRACER_H

#include "oScanner.h"

// The voxels of a map that are not zero (not a number counts as not zero),
// as inclusive index ranges per axis, found once for the map `map`. A line
// gains nothing outside them. Found for no map, it leaves every line whole.
struct oMuMapBox
{
    const float* map = nullptr;
    bool empty = false;
    int low[3] = {0, 0, 0};
    int high[3] = {0, 0, 0};
};

// A mu-map as the tracer walks it: dimX x dimY x dimZ single-precision
// values per cm, x fastest, centred on the scanner's origin, voxel sizes in
// mm. A null map attenuates nothing. The tracer only reads the values; the
// map that holds the grid (oMuMap) orients them in place.
struct oMuMapGrid
{
    int dimX, dimY, dimZ, dimXY;
    double voxelSizeX, voxelSizeY, voxelSizeZ;
    float* mu;
    // Used only when it was found for `mu`.
    oMuMapBox box;
};

// The attenuation factor of a line through the mu-map, exp(line integral /
// 10) and never below 1, shared by both converters: the histogram converter
// traces the crossing lists in mixed single and double precision and shifts
// by half a voxel only on request, the list-mode converter traces them in
// double precision and always shifts. Every operation reads only its
// arguments, so any number of threads may trace at once.
class oAttenuationTracer
{
  public:
    // Siddon's crossing lists from point 1 (alpha 0) to point 2 (alpha 1), the
    // end points already in the mu-map's frame. Real fixes the precision of
    // the differences, alphas, midpoints and the sum.
    template <typename Real>
    static double TraceCrossingLists(const oMuMapGrid& grid, double x1, double y1, double z1, double x2, double y2,
                                     double z2);
    // Incremental walk in double precision from point 2 to point 1.
    static double TraceIncrementalWalk(const oMuMapGrid& grid, double x1, double y1, double z1, double x2, double y2,
                                       double z2);

    // A line between two points of the crystal map: moved into the mu-map's
    // frame (axially, and by half a voxel along x and y in the directions of
    // the signs when `halfVoxelShift` is set), then traced by the crossing
    // lists or by the incremental walk. End points that are not finite have
    // no chord and give 1.
    template <typename Real>
    static double Project(const oMuMapGrid& grid, const oScanner& scanner, bool halfVoxelShift, double shiftSignX,
                          double shiftSignY, bool crossingLists, double x1, double y1, double z1, double x2,
                          double y2, double z2);

    // The box of the non-zero voxels of a map of dimX x dimY x dimZ values,
    // x fastest.
    static oMuMapBox FindNonZeroBox(const float* mu, int dimX, int dimY, int dimZ);

    // Centre of a crystal: its two corners summed in single precision, halved
    // in double, as every attenuation factor of a crystal pair is traced.
    static void CrystalCentre(const oScanner& scanner, int crystalID, double& x, double& y, double& z)
    {
        x = static_cast<float>(scanner.mp_Corner2X[crystalID] + scanner.mp_Corner1X[crystalID]) * 0.5;
        y = static_cast<float>(scanner.mp_Corner2Y[crystalID] + scanner.mp_Corner1Y[crystalID]) * 0.5;
        z = static_cast<float>(scanner.mp_Corner2Z[crystalID] + scanner.mp_Corner1Z[crystalID]) * 0.5;
    }
};

#endif
