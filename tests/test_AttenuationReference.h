/*
 * Computes the attenuation factor of one straight line through an object's mu-map, as a reference
 * for bit-for-bit comparison. The end points are moved into the map's frame, the line is clipped
 * to the map as a range of fractions between 0 (first point) and 1 (second point), and plane
 * crossings within that range cut it into segments. Each segment adds length times mu, and the
 * exponential of the sum is returned. The object's scanner and mu-map must be set beforehand.
 */
#ifndef ZELKOR_TEST_ATTENUATIONREFERENCE_H
#define ZELKOR_TEST_ATTENUATIONREFERENCE_H

#include "oScanner.h"
#include "oSinoModeCreation.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

// The crossing-list ray tracer written the plain way: one stored list of
// crossings per axis, merged with std::merge into a new list, every vector
// allocated per call. The tracer of the converter merges on the fly; this
// one tells whether it still gives the same bits, and what the on-the-fly
// merge saves.
namespace attenuationreference
{
inline double TraceCrossingLists(const oSinoModeCreation& object, double x1, double y1, double z1, double x2,
                                 double y2, double z2)
{
    const double offsetZ = static_cast<double>(object.mp_Scanner->m_HeadSizeAxial) * 0.5 -
                           static_cast<double>(object.mp_Scanner->m_CrystalSizeAxial) * 0.5;
    z1 -= offsetZ;
    z2 -= offsetZ;
    if (object.m_HalfVoxelShift)
    {
        // Both ends move alike, so direction and length stay: with 10 mm voxels and sign +1, x =
        // -2 becomes 3.
        const double sx = object.m_HalfVoxelShiftSignX * object.m_MuMapVoxelSizeX * 0.5;
        const double sy = object.m_HalfVoxelShiftSignY * object.m_MuMapVoxelSizeY * 0.5;
        x1 += sx;
        x2 += sx;
        y1 += sy;
        y2 += sy;
    }
    const int nx = object.m_MuMapDimX, ny = object.m_MuMapDimY, nz = object.m_MuMapDimZ;
    const double vx = object.m_MuMapVoxelSizeX, vy = object.m_MuMapVoxelSizeY, vz = object.m_MuMapVoxelSizeZ;

    // Differences are rounded to float while the end points stay double, so later quotients are
    // formed in double and then rounded. Changing a type or the order of operations can change the
    // last bits.
    const float dx = static_cast<float>(x2 - x1);
    const float dy = static_cast<float>(y2 - y1);
    const float dz = static_cast<float>(z2 - z1);
    const float wx = static_cast<float>(vx * nx), wy = static_cast<float>(vy * ny), wz = static_cast<float>(nz * vz);
    const float hx = wx / 2, hy = wy / 2, hz = wz / 2;
    const float length = std::sqrt(dy * dy + dx * dx + dz * dz);

    float amin = 0.0f, amax = 1.0f;
    const double p1[3] = {x1, y1, z1};
    const float d[3] = {dx, dy, dz};
    const float h[3] = {hx, hy, hz};
    const double v[3] = {vx, vy, vz};
    const int n[3] = {nx, ny, nz};
    for (int axis = 0; axis < 3; axis++)
    {
        // A parallel axis would divide by zero and has no crossings. If the line lies outside the
        // map on it, the index test below rejects its segments.
        if (d[axis] == 0.0f) continue;
        const float aHi = static_cast<float>((h[axis] - p1[axis]) / d[axis]);
        const float aLo = static_cast<float>(-(p1[axis] + h[axis]) / d[axis]);
        amin = std::max(amin, std::min(aHi, aLo));
        amax = std::min(amax, std::max(aHi, aLo));
    }
    if (amin >= amax) return 1.0;

    long counts[3] = {0, 0, 0};
    std::vector<float> lists[3];
    for (int axis = 0; axis < 3; axis++)
    {
        if (d[axis] == 0.0f) continue;
        long imin, imax;
        if (d[axis] > 0)
        {
            // Planes are numbered 1 to n + 1, plane i lying at (i - 1) * v - h. With n = 10, v =
            // 2, p1 = -20 and d = 40, the range 0.25 to 0.75 gives planes 1 to 11.
            imin = static_cast<long>(std::ceil((n[axis] + 1) - ((h[axis] - d[axis] * amin) - p1[axis]) / v[axis]));
            imax = static_cast<long>(std::floor((d[axis] * amax + p1[axis] + h[axis]) / v[axis] + 1));
        }
        else
        {
            imin = static_cast<long>(std::ceil((n[axis] + 1) - ((h[axis] - d[axis] * amax) - p1[axis]) / v[axis]));
            imax = static_cast<long>(std::floor((d[axis] * amin + p1[axis] + h[axis]) / v[axis] + 1));
        }
        counts[axis] = imax - imin + 1;
        if (counts[axis] <= 0) continue;
        lists[axis].resize(static_cast<size_t>(counts[axis]));
        for (long k = 0; k < counts[axis]; k++)
        {
            // Walking planes downwards for a negative d keeps the fractions ascending, as
            // std::merge requires.
            const long i = d[axis] > 0 ? imin + k : imax - k;
            lists[axis][static_cast<size_t>(k)] =
                static_cast<float>(((i - 1) * v[axis] - h[axis] - p1[axis]) / d[axis]);
        }
    }

    std::vector<float> bounds = {amin, amax};
    std::vector<float> withX, withY, merged;
    std::merge(bounds.begin(), bounds.end(), lists[0].begin(), lists[0].end(), std::back_inserter(withX));
    std::merge(lists[1].begin(), lists[1].end(), withX.begin(), withX.end(), std::back_inserter(withY));
    std::merge(lists[2].begin(), lists[2].end(), withY.begin(), withY.end(), std::back_inserter(merged));

    const long nbSegments = 1 + counts[0] + counts[1] + counts[2];
    if (nbSegments <= 0) return 1.0;
    float sum = 0.0f;
    for (long j = 1; j <= nbSegments; j++)
    {
        const float am = (merged[j] + merged[j - 1]) * 0.5f;
        // Adding 1 before truncation matters below the map: -0.5 voxels becomes 0.5, then 0, and
        // is rejected, whereas -0.5 alone would truncate into the first voxel.
        const int ix = static_cast<int>((dx * am + x1 + hx) / vx + 1);
        const int iy = static_cast<int>((dy * am + y1 + hy) / vy + 1);
        const int iz = static_cast<int>((dz * am + z1 + hz) / vz + 1);
        if (ix >= 1 && ix <= nx && iy >= 1 && iy <= ny && iz >= 1 && iz <= nz)
            sum += ((merged[j] - merged[j - 1]) * length) *
                   object.mp_MuMap[(iz - 1) * nx * ny + (iy - 1) * nx + (ix - 1)];
    }
    // Lengths are in mm and mu per cm, hence the 10: 200 mm at 0.096 gives exp(1.92), about 6.82.
    const double r = std::exp(static_cast<double>(sum) / 10);
    return r < 1.0 ? 1.0 : r;
}
} // namespace attenuationreference

#endif
