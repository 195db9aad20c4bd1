#include "oAttenuationTracer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace
{
// Entry and exit lie on the map, so the planes between them are planes of
// the map up to rounding. A plane far outside (or not a number) can only come
// from end points so remote that their differences lost every digit; such a
// line is treated as missing the map.
bool IsPlausiblePlane(double plane, int nbVoxels)
{
    return plane >= -1.0 && plane <= nbVoxels + 3.0;
}

// The crossings of one axis with its voxel planes, produced in ascending alpha
// one at a time. Each value is computed exactly as a stored crossing list
// would hold it, so that walking the lists merged gives the same sequence.
template <typename Real>
struct PlaneCrossings
{
    long long remaining;
    long long plane;
    long long direction;
    double voxelSize;
    double halfWidth;
    double origin;
    double difference;
    Real head;

    // The crossing of plane `at`: the one formula of every crossing value.
    Real Crossing(long long at) const
    {
        return static_cast<Real>((static_cast<double>(at - 1) * voxelSize - halfWidth - origin) / difference);
    }
    void Load() { head = Crossing(plane); }
    // Once the list is used up its head stays at infinity, above every
    // value still to come (a crossing can be infinite too, but then all that
    // is left is infinite, and taking one infinity for another changes
    // nothing).
    void Advance()
    {
        if (--remaining > 0)
        {
            plane += direction;
            Load();
        }
        else
            head = std::numeric_limits<Real>::infinity();
    }
};

// Plane range of one axis between the entry and the exit alpha; false when
// the range is not plausible (see IsPlausiblePlane).
template <typename Real>
bool SetUpCrossings(PlaneCrossings<Real>& crossings, int nbVoxels, double voxelSize, Real halfWidth, double origin,
                    Real difference, Real alphaMin, Real alphaMax, long long& count)
{
    crossings.remaining = 0;
    crossings.head = std::numeric_limits<Real>::infinity();
    count = 0;
    if (difference == 0) return true;
    double lowest, highest;
    if (difference > 0)
    {
        lowest =
            std::ceil((nbVoxels + 1) - (static_cast<double>(halfWidth - difference * alphaMin) - origin) / voxelSize);
        highest = std::floor((static_cast<double>(difference * alphaMax) + origin + halfWidth) / voxelSize + 1);
    }
    else
    {
        lowest =
            std::ceil((nbVoxels + 1) - (static_cast<double>(halfWidth - difference * alphaMax) - origin) / voxelSize);
        highest = std::floor((static_cast<double>(difference * alphaMin) + origin + halfWidth) / voxelSize + 1);
    }
    if (!IsPlausiblePlane(lowest, nbVoxels) || !IsPlausiblePlane(highest, nbVoxels)) return false;
    const long long planeMin = static_cast<long long>(lowest);
    const long long planeMax = static_cast<long long>(highest);
    count = planeMax - planeMin + 1;
    if (count <= 0) return true;
    crossings.remaining = count;
    crossings.voxelSize = voxelSize;
    crossings.halfWidth = halfWidth;
    crossings.origin = origin;
    crossings.difference = difference;
    // Both directions list their alphas ascending.
    crossings.plane = difference > 0 ? planeMin : planeMax;
    crossings.direction = difference > 0 ? 1 : -1;
    crossings.Load();
    return true;
}

// Voxel index (counted from 1) of a segment midpoint, or 0 outside the map.
// The index is the midpoint's truncation toward zero; testing the range
// before converting keeps far-away midpoints from overflowing the int.
int VoxelIndex(double position, double voxelSize, int nbVoxels)
{
    const double index = position / voxelSize + 1;
    if (!(index >= 1.0 && index < nbVoxels + 1.0)) return 0;
    return static_cast<int>(index);
}

// The crossings of the three axes, and the entry and exit, stored before
// they are merged: the divisions that give them then run back to back
// instead of holding up the merge, and the merge takes its next value
// without a branch. Every value is the one the lists merged one at a time
// would produce, and equal values are taken in the same order.
template <typename Real>
struct StoredCrossings
{
    static const long long kCapacity = 512;
    Real z[kCapacity + 1];
    Real y[kCapacity + 1];
    Real x[kCapacity + 1];
    Real bounds[3];

    // False when the list does not fit, or holds a value that is not
    // finite (which only the lists merged one at a time know how to take).
    static bool Fill(const PlaneCrossings<Real>& list, Real* values)
    {
        const long long remaining = list.remaining > 0 ? list.remaining : 0;
        if (remaining > kCapacity) return false;
        for (long long index = 0; index < remaining; index++)
            values[index] = list.Crossing(list.plane + list.direction * index);
        values[remaining] = std::numeric_limits<Real>::infinity();
        // The values are monotonic: finite at both ends, finite throughout.
        return remaining == 0 || (std::isfinite(values[0]) && std::isfinite(values[remaining - 1]));
    }
};

// The line integral over a merged sequence: each segment between two
// consecutive values adds its length times the voxel of its midpoint.
template <typename Real, typename Next>
Real SumSegments(const oMuMapGrid& grid, Next next, long long nbSegments, Real dx, Real dy, Real dz, double x1,
                 double y1, double z1, Real hx, Real hy, Real hz, Real length)
{
    Real sum = 0;
    Real previous = next();
    for (long long segment = 1; segment <= nbSegments; segment++)
    {
        const Real current = next();
        const Real middle = (current + previous) * static_cast<Real>(0.5);
        const int ix = VoxelIndex(dx * middle + x1 + hx, grid.voxelSizeX, grid.dimX);
        const int iy = VoxelIndex(dy * middle + y1 + hy, grid.voxelSizeY, grid.dimY);
        const int iz = VoxelIndex(dz * middle + z1 + hz, grid.voxelSizeZ, grid.dimZ);
        if (ix != 0 && iy != 0 && iz != 0)
        {
            const Real mu = grid.mu[(iz - 1) * grid.dimXY + (iy - 1) * grid.dimX + (ix - 1)];
            sum += ((current - previous) * length) * mu;
        }
        previous = current;
    }
    return sum;
}

// How a line meets the box of the map's non-zero voxels.
enum class BoxMeeting
{
    WholeLine, // trace every crossing
    Restricted, // only the crossings near the box are left
    Missed // the line stays clear of the box: every segment adds zero
};

// Voxels kept around the box: a segment that the restricted crossings merge
// differently lies in this margin or beyond, where the map is zero, even
// when rounding moves its midpoint by a voxel.
const int kBoxMargin = 2;

// Leaves in each axis's crossings only those that can border a segment in
// the box, widened by the margin (the box's planes, and those whose alpha
// lies within a plane of where the line is inside the widened box). A
// segment in the box has both ends among them and keeps them, in order,
// so its midpoint, length and voxel stay bit for bit; a segment merged over
// a removed crossing lies before the line enters the widened box or after it
// leaves, where the map is zero. The entry and the exit of the map stay.
template <typename Real>
BoxMeeting RestrictToBox(const oMuMapGrid& grid, const double origins[3], const Real differences[3],
                         const Real halfWidths[3], Real alphaMin, Real alphaMax, PlaneCrossings<Real>* crossings[3],
                         long long counts[3])
{
    const oMuMapBox& box = grid.box;
    if (box.empty) return BoxMeeting::Missed;
    const int dims[3] = {grid.dimX, grid.dimY, grid.dimZ};
    const double sizes[3] = {grid.voxelSizeX, grid.voxelSizeY, grid.voxelSizeZ};
    int lowest[3], highest[3];
    bool smaller = false;
    for (int axis = 0; axis < 3; axis++)
    {
        // Where rounding of the coordinates could reach a sizeable part of a
        // voxel, the margin proves nothing.
        const double scale = std::fabs(origins[axis]) + std::fabs(static_cast<double>(differences[axis])) +
                             static_cast<double>(halfWidths[axis]);
        if (!(sizes[axis] > 1e-4 * scale)) return BoxMeeting::WholeLine;
        lowest[axis] = std::max(0, box.low[axis] - kBoxMargin);
        highest[axis] = std::min(dims[axis] - 1, box.high[axis] + kBoxMargin);
        smaller = smaller || lowest[axis] > 0 || highest[axis] < dims[axis] - 1;
    }
    if (!smaller) return BoxMeeting::WholeLine;

    // Where the line is inside the widened box, in the frame of the map
    // (0 at its first plane) that the midpoints are placed in.
    double enter = alphaMin, leave = alphaMax;
    for (int axis = 0; axis < 3; axis++)
    {
        const double offset = origins[axis] + static_cast<double>(halfWidths[axis]);
        const double faceLow = lowest[axis] * sizes[axis];
        const double faceHigh = (highest[axis] + 1) * sizes[axis];
        const double difference = static_cast<double>(differences[axis]);
        if (difference == 0)
        {
            if (offset < faceLow || offset > faceHigh) return BoxMeeting::Missed;
            continue;
        }
        const double alphaLow = (faceLow - offset) / difference;
        const double alphaHigh = (faceHigh - offset) / difference;
        enter = std::max(enter, std::min(alphaLow, alphaHigh));
        leave = std::min(leave, std::max(alphaLow, alphaHigh));
    }
    if (std::isnan(enter) || std::isnan(leave)) return BoxMeeting::WholeLine;
    if (enter >= leave) return BoxMeeting::Missed;

    for (int axis = 0; axis < 3; axis++)
    {
        PlaneCrossings<Real>& list = *crossings[axis];
        if (list.remaining <= 0) continue;
        const long long first = list.plane;
        const long long last = list.plane + list.direction * (list.remaining - 1);
        const long long planeMin = std::min(first, last);
        const long long planeMax = std::max(first, last);
        // Plane k is crossed at ((k - 1) * size - offset) / difference.
        const double offset = origins[axis] + static_cast<double>(halfWidths[axis]);
        const double difference = static_cast<double>(differences[axis]);
        const double atEnter = (offset + difference * enter) / sizes[axis] + 1;
        const double atLeave = (offset + difference * leave) / sizes[axis] + 1;
        const double low = std::max(std::floor(std::min(atEnter, atLeave)) - 1, static_cast<double>(planeMin));
        const double high = std::min(std::ceil(std::max(atEnter, atLeave)) + 1, static_cast<double>(planeMax));
        if (!(low <= high))
        {
            list.remaining = 0;
            list.head = std::numeric_limits<Real>::infinity();
            counts[axis] = 0;
            continue;
        }
        const long long keptMin = std::max(static_cast<long long>(low), static_cast<long long>(lowest[axis]) + 1);
        const long long keptMax = std::min(static_cast<long long>(high), static_cast<long long>(highest[axis]) + 2);
        counts[axis] = keptMax >= keptMin ? keptMax - keptMin + 1 : 0;
        list.remaining = counts[axis];
        if (list.remaining == 0)
        {
            list.head = std::numeric_limits<Real>::infinity();
            continue;
        }
        list.plane = list.direction > 0 ? keptMin : keptMax;
        list.Load();
    }
    return BoxMeeting::Restricted;
}

// One axis of the incremental walk: voxel index counted from 0, direction,
// next crossing as a distance in mm from the start point, step between
// crossings.
struct WalkAxis
{
    int index;
    int direction;
    double next;
    double step;
};

// False when the line leaves no voxel of this axis to walk through.
bool SetUpWalkAxis(WalkAxis& axis, int nbVoxels, double voxelSize, double halfWidth, double origin, double difference,
                   double alphaMin, double length)
{
    axis.step = 0.0;
    if (std::fabs(difference) <= 1e-5)
    {
        // A line parallel to this axis outside the map's slab along it
        // crosses no voxel.
        axis.direction = 0;
        axis.next = 2 * length;
        const double index = (halfWidth + origin + 1e-4) / voxelSize;
        if (!(index >= 0.0 && index < nbVoxels)) return false;
        axis.index = static_cast<int>(index);
        return true;
    }
    if (difference > 0)
    {
        const double distance = (halfWidth - origin - alphaMin * difference) / voxelSize + 1e-4;
        if (!(std::fabs(distance) < INT_MAX / 2)) return false;
        const int plane = nbVoxels - static_cast<int>(distance);
        const double alphaNext = (voxelSize * plane - halfWidth - origin) / difference;
        axis.step = length / (difference / voxelSize);
        axis.direction = 1;
        if (plane == 0)
        {
            axis.index = 0;
            axis.next = alphaNext * length + axis.step;
        }
        else if (alphaNext - alphaMin > 1e-6)
        {
            axis.index = plane - 1;
            axis.next = alphaNext * length;
        }
        else
        {
            // The entry lies on a plane.
            axis.index = plane;
            axis.next = alphaNext * length + axis.step;
        }
    }
    else
    {
        const double distance = (alphaMin * difference + halfWidth + origin) / voxelSize + 1e-4;
        if (!(std::fabs(distance) < INT_MAX / 2)) return false;
        const int plane = static_cast<int>(distance);
        const double alphaNext = (voxelSize * plane - halfWidth - origin) / difference;
        axis.step = -length / (difference / voxelSize);
        axis.direction = -1;
        if (plane == nbVoxels)
        {
            axis.index = nbVoxels - 1;
            axis.next = alphaNext * length + axis.step;
        }
        else if (std::fabs(alphaNext - alphaMin) > 1e-6)
        {
            axis.index = plane;
            axis.next = alphaNext * length;
        }
        else
        {
            axis.index = plane - 1;
            axis.next = alphaNext * length + axis.step;
        }
    }
    return true;
}
} // namespace

// The crossings of the three axes and the entry and exit alphas, merged in
// ascending order as stable merges of the stored lists would give them (ties
// resolved in the same order): stored on the stack per line, or, for lines
// of very many crossings, merged on the fly.
template <typename Real>
double oAttenuationTracer::TraceCrossingLists(const oMuMapGrid& grid, double x1, double y1, double z1, double x2, double y2, double z2)
{
    const Real dx = static_cast<Real>(x2 - x1);
    const Real dy = static_cast<Real>(y2 - y1);
    const Real dz = static_cast<Real>(z2 - z1);
    const Real widthX = static_cast<Real>(grid.voxelSizeX * grid.dimX);
    const Real widthY = static_cast<Real>(grid.voxelSizeY * grid.dimY);
    const Real widthZ = static_cast<Real>(grid.dimZ * grid.voxelSizeZ);
    const Real hx = widthX / 2;
    const Real hy = widthY / 2;
    const Real hz = widthZ / 2;
    const Real length = std::sqrt(dy * dy + dx * dx + dz * dz);
    // End points so far apart that the length overflows: no usable chord.
    if (!std::isfinite(length)) return 1.0;

    Real alphaMin = 0;
    Real alphaMax = 1;
    const auto clip = [&alphaMin, &alphaMax](Real difference, Real halfWidth, double origin) {
        if (difference == 0) return;
        const Real alphaHigh = static_cast<Real>((halfWidth - origin) / difference);
        const Real alphaLow = static_cast<Real>(-(origin + halfWidth) / difference);
        alphaMin = std::max(alphaMin, std::min(alphaHigh, alphaLow));
        alphaMax = std::min(alphaMax, std::max(alphaHigh, alphaLow));
    };
    clip(dx, hx, x1);
    clip(dy, hy, y1);
    clip(dz, hz, z1);
    if (alphaMin >= alphaMax) return 1.0;

    PlaneCrossings<Real> crossX, crossY, crossZ;
    long long countX, countY, countZ;
    if (!SetUpCrossings(crossX, grid.dimX, grid.voxelSizeX, hx, x1, dx, alphaMin, alphaMax, countX)) return 1.0;
    if (!SetUpCrossings(crossY, grid.dimY, grid.voxelSizeY, hy, y1, dy, alphaMin, alphaMax, countY)) return 1.0;
    if (!SetUpCrossings(crossZ, grid.dimZ, grid.voxelSizeZ, hz, z1, dz, alphaMin, alphaMax, countZ)) return 1.0;

    // A negative count (entry and exit a rounding apart around a plane)
    // shortens the walk, as it shortens the segment count.
    long long nbSegments = 1 + countX + countY + countZ;
    if (nbSegments <= 0) return 1.0;

    // A shortened walk ends at a crossing that a restricted one would not
    // know: such lines are traced whole.
    if (grid.box.map == grid.mu && countX >= 0 && countY >= 0 && countZ >= 0)
    {
        const double origins[3] = {x1, y1, z1};
        const Real differences[3] = {dx, dy, dz};
        const Real halfWidths[3] = {hx, hy, hz};
        PlaneCrossings<Real>* lists[3] = {&crossX, &crossY, &crossZ};
        long long counts[3] = {countX, countY, countZ};
        switch (RestrictToBox(grid, origins, differences, halfWidths, alphaMin, alphaMax, lists, counts))
        {
            case BoxMeeting::Missed: return 1.0;
            case BoxMeeting::Restricted: nbSegments = 1 + counts[0] + counts[1] + counts[2]; break;
            case BoxMeeting::WholeLine: break;
        }
    }

    Real sum;
    StoredCrossings<Real> stored;
    if (StoredCrossings<Real>::Fill(crossZ, stored.z) && StoredCrossings<Real>::Fill(crossY, stored.y) &&
        StoredCrossings<Real>::Fill(crossX, stored.x))
    {
        // The entry, then the exit, then nothing more. Every value is finite
        // and there are no more steps than values, so no list is read past
        // its closing infinity.
        stored.bounds[0] = alphaMin;
        stored.bounds[1] = alphaMax;
        stored.bounds[2] = std::numeric_limits<Real>::infinity();
        const Real* headZ = stored.z;
        const Real* headY = stored.y;
        const Real* headBound = stored.bounds;
        const Real* headX = stored.x;
        // Among equal values the z crossings come first, then y, then the
        // entry and exit, then x.
        const auto next = [&]() -> Real {
            const Real valueZ = *headZ, valueY = *headY, valueBound = *headBound, valueX = *headX;
            const bool takeY = valueY < valueZ;
            const Real lowZY = takeY ? valueY : valueZ;
            const bool takeBound = valueBound < lowZY;
            const Real lowZYBound = takeBound ? valueBound : lowZY;
            const bool takeX = valueX < lowZYBound;
            headX += takeX ? 1 : 0;
            headBound += (!takeX && takeBound) ? 1 : 0;
            headY += (!takeX && !takeBound && takeY) ? 1 : 0;
            headZ += (!takeX && !takeBound && !takeY) ? 1 : 0;
            return takeX ? valueX : lowZYBound;
        };
        sum = SumSegments(grid, next, nbSegments, dx, dy, dz, x1, y1, z1, hx, hy, hz, length);
    }
    else
    {
        // The entry, then the exit, then nothing more.
        Real boundHead = alphaMin;
        const auto advanceBound = [&boundHead, alphaMax]() {
            boundHead = boundHead < alphaMax ? alphaMax : std::numeric_limits<Real>::infinity();
        };
        // The lists merged one value at a time, in the same order.
        const auto next = [&]() -> Real {
            Real value = crossZ.head;
            int source = 0;
            if (crossY.head < value)
            {
                value = crossY.head;
                source = 1;
            }
            if (boundHead < value)
            {
                value = boundHead;
                source = 2;
            }
            if (crossX.head < value)
            {
                value = crossX.head;
                source = 3;
            }
            switch (source)
            {
                case 0: crossZ.Advance(); break;
                case 1: crossY.Advance(); break;
                case 2: advanceBound(); break;
                default: crossX.Advance(); break;
            }
            return value;
        };
        sum = SumSegments(grid, next, nbSegments, dx, dy, dz, x1, y1, z1, hx, hy, hz, length);
    }
    const double factor = std::exp(static_cast<double>(sum) / 10);
    return factor < 1.0 ? 1.0 : factor;
}

// Point 2 is alpha 0, point 1 alpha 1.
double oAttenuationTracer::TraceIncrementalWalk(const oMuMapGrid& grid, double x1, double y1, double z1, double x2, double y2, double z2)
{
    const double dx = x1 - x2;
    const double dy = y1 - y2;
    const double dz = z1 - z2;
    const double length = std::sqrt(dy * dy + dx * dx + dz * dz);
    if (!std::isfinite(length)) return 1.0;
    const double hx = grid.dimX * 0.5 * grid.voxelSizeX;
    const double hy = grid.dimY * 0.5 * grid.voxelSizeY;
    const double hz = grid.dimZ * 0.5 * grid.voxelSizeZ;

    double minima[3] = {0.0, 0.0, 0.0};
    double maxima[3] = {1.0, 1.0, 1.0};
    const double differences[3] = {dx, dy, dz};
    const double halfWidths[3] = {hx, hy, hz};
    const double origins[3] = {x2, y2, z2};
    for (int axis = 0; axis < 3; axis++)
    {
        if (std::fabs(differences[axis]) > 1e-5)
        {
            const double alphaHigh = (halfWidths[axis] - origins[axis]) / differences[axis];
            const double alphaLow = (-halfWidths[axis] - origins[axis]) / differences[axis];
            minima[axis] = std::min(alphaLow, alphaHigh);
            maxima[axis] = std::max(alphaLow, alphaHigh);
        }
    }
    const double alphaMin = std::max(std::max(0.0, minima[0]), std::max(minima[1], minima[2]));
    const double alphaMax = std::min(std::min(1.0, maxima[0]), std::min(maxima[1], maxima[2]));
    if (alphaMin >= alphaMax) return 1.0;
    // Coincident end points: a line of no length, which no step would end.
    if (std::fabs(dx) <= 1e-5 && std::fabs(dy) <= 1e-5 && std::fabs(dz) <= 1e-5) return 1.0;

    WalkAxis walkX, walkY, walkZ;
    if (!SetUpWalkAxis(walkX, grid.dimX, grid.voxelSizeX, hx, x2, dx, alphaMin, length)) return 1.0;
    if (!SetUpWalkAxis(walkY, grid.dimY, grid.voxelSizeY, hy, y2, dy, alphaMin, length)) return 1.0;
    if (!SetUpWalkAxis(walkZ, grid.dimZ, grid.voxelSizeZ, hz, z2, dz, alphaMin, length)) return 1.0;

    // Beyond the map the walk ends where it leaves the grid; an end point
    // inside the map ends it there.
    const bool endInside = alphaMax >= 1.0;
    const double end = alphaMax * length;
    double position = alphaMin * length;
    double sum = 0.0;
    while (walkX.index >= 0 && walkX.index < grid.dimX && walkY.index >= 0 && walkY.index < grid.dimY &&
           walkZ.index >= 0 && walkZ.index < grid.dimZ)
    {
        const double mu = grid.mu[walkX.index + walkY.index * grid.dimX + walkZ.index * grid.dimXY];
        const double crossing = std::min(std::min(walkX.next, walkY.next), walkZ.next);
        if (endInside && crossing >= end)
        {
            sum += (end - position) * mu;
            break;
        }
        sum += (crossing - position) * mu;
        bool advanced = false;
        for (WalkAxis* axis : {&walkX, &walkY, &walkZ})
        {
            // An axis parallel to the line has no crossing to step over.
            if (axis->direction != 0 && axis->next - crossing < 1e-6)
            {
                axis->next += axis->step;
                axis->index += axis->direction;
                advanced = true;
            }
        }
        if (!advanced) break;
        position = crossing;
    }
    return std::max(1.0, std::exp(sum / 10));
}

oMuMapBox oAttenuationTracer::FindNonZeroBox(const float* mu, int dimX, int dimY, int dimZ)
{
    oMuMapBox box;
    box.map = mu;
    box.empty = true;
    if (mu == nullptr) return box;
    for (int z = 0; z < dimZ; z++)
        for (int y = 0; y < dimY; y++)
        {
            const float* row = mu + (static_cast<size_t>(z) * dimY + static_cast<size_t>(y)) * dimX;
            for (int x = 0; x < dimX; x++)
            {
                if (row[x] == 0.0f) continue;
                const int at[3] = {x, y, z};
                for (int axis = 0; axis < 3; axis++)
                {
                    if (box.empty || at[axis] < box.low[axis]) box.low[axis] = at[axis];
                    if (box.empty || at[axis] > box.high[axis]) box.high[axis] = at[axis];
                }
                box.empty = false;
            }
        }
    return box;
}

template <typename Real>
double oAttenuationTracer::Project(const oMuMapGrid& grid, const oScanner& scanner, bool halfVoxelShift,
                                   double shiftSignX, double shiftSignY, bool crossingLists, double x1, double y1,
                                   double z1, double x2, double y2, double z2)
{
    if (grid.mu == nullptr) return 1.0;
    if (!(std::isfinite(x1) && std::isfinite(y1) && std::isfinite(z1) && std::isfinite(x2) && std::isfinite(y2) &&
          std::isfinite(z2)))
        return 1.0;

    // The crystal map has its first ring at z = 0; the mu-map is centred on
    // the rings' axial centre.
    const double offsetZ =
        static_cast<double>(scanner.m_HeadSizeAxial) * 0.5 - static_cast<double>(scanner.m_CrystalSizeAxial) * 0.5;
    z1 -= offsetZ;
    z2 -= offsetZ;
    if (halfVoxelShift)
    {
        const double shiftX = shiftSignX * grid.voxelSizeX * 0.5;
        const double shiftY = shiftSignY * grid.voxelSizeY * 0.5;
        x1 += shiftX;
        x2 += shiftX;
        y1 += shiftY;
        y2 += shiftY;
    }
    if (crossingLists) return TraceCrossingLists<Real>(grid, x1, y1, z1, x2, y2, z2);
    return TraceIncrementalWalk(grid, x1, y1, z1, x2, y2, z2);
}

template double oAttenuationTracer::TraceCrossingLists<float>(const oMuMapGrid&, double, double, double, double,
                                                              double, double);
template double oAttenuationTracer::TraceCrossingLists<double>(const oMuMapGrid&, double, double, double, double,
                                                               double, double);
template double oAttenuationTracer::Project<float>(const oMuMapGrid&, const oScanner&, bool, double, double, bool,
                                                   double, double, double, double, double, double);
template double oAttenuationTracer::Project<double>(const oMuMapGrid&, const oScanner&, bool, double, double, bool,
                                                    double, double, double, double, double, double);
