#ifndef ZELKOR_OMUMAP_H
#define ZELKOR_OMUMAP_H

#include "oAttenuationTracer.h"

#include <cstddef>
#include <string>

struct oOrientation;

// A mu-map as both converters hold it: dimX x dimY x dimZ voxels of
// attenuation per cm, x fastest, in the scanner's orientation once read,
// with the signs of the half-voxel shift its orientation gives. The sizes,
// the voxels and their non-zero box are the tracer's grid itself: the
// header readers fill the sizes in place and every line is traced through
// the grid as it stands, nothing copied per line. Each converter reads its
// own header (keys, count rule and messages differ); what follows the
// header is done here.
class oMuMap
{
  public:
    // `noOrientation` is what a header without orientation line leaves.
    explicit oMuMap(const std::string& noOrientation);
    ~oMuMap();

    oMuMap(const oMuMap&) = delete;
    oMuMap& operator=(const oMuMap&) = delete;

    // Forgets the map read before, so that a failure leaves nothing to
    // trace: the voxels are released, and the sizes, the orientation and the
    // signs are those of no header. A size that no line of the next header
    // gives stays 0, which no check below accepts.
    void Clear();

    // Sizes along an axis (0 x, 1 y, 2 z).
    int Dimension(int axis) const;
    double VoxelSize(int axis) const;
    // A matrix size of at least 1, a voxel size finite and above 0.
    bool DimensionUsable(int axis) const;
    bool VoxelSizeUsable(int axis) const;
    // Whether the voxels (each size at least 1) can be counted in an int.
    bool VoxelCountFitsInt() const;

    // Counts the voxels of a slice and of the map, then reads them, float32
    // in one block, from the data file; 1 after a message, the map left
    // absent. The sizes must have passed the checks above. The block is
    // allocated only once the file is known to hold every voxel: a header's
    // sizes alone can ask for gigabytes. A voxel that is not finite would
    // give every line through it a factor that is no number: the first one
    // is named and refused.
    int ReadImage(const char* origin, const std::string& dataFile, int verbose);

    // Applies the entry of the table named by the orientation exactly: its
    // flips to the voxels, its signs to the shift. False, the map left as
    // stored and the signs as they are, when no entry has that name.
    bool Orient(const oOrientation* orientations, size_t nbOrientations);

    // The four trace lines of a map read: dimensions, voxel size, field of
    // view and orientation.
    void LogSummary() const;

    // Bounds the non-zero voxels for the tracer; found once the map is read
    // and oriented, again whenever the voxels change.
    void FindNonZeroBox();

    // A line between two points of the crystal map, traced as
    // oAttenuationTracer::Project traces it, with this map's shift signs.
    template <typename Real>
    double Project(const oScanner& scanner, bool halfVoxelShift, bool crossingLists, double x1, double y1, double z1,
                   double x2, double y2, double z2) const
    {
        return oAttenuationTracer::Project<Real>(m_Grid, scanner, halfVoxelShift, m_HalfVoxelShiftSignX,
                                                 m_HalfVoxelShiftSignY, crossingLists, x1, y1, z1, x2, y2, z2);
    }
    // The line between the centres of two crystals, the first crystal's
    // centre as point 1.
    template <typename Real>
    double ProjectCrystalPair(const oScanner& scanner, bool halfVoxelShift, bool crossingLists, int crystalID1,
                              int crystalID2) const
    {
        double x1, y1, z1, x2, y2, z2;
        oAttenuationTracer::CrystalCentre(scanner, crystalID1, x1, y1, z1);
        oAttenuationTracer::CrystalCentre(scanner, crystalID2, x2, y2, z2);
        return Project<Real>(scanner, halfVoxelShift, crossingLists, x1, y1, z1, x2, y2, z2);
    }

    // Owns m_Grid.mu (released with std::free).
    oMuMapGrid m_Grid;
    int m_DimXYZ;
    double m_HalfVoxelShiftSignX;
    double m_HalfVoxelShiftSignY;
    std::string m_PatientOrientation;

  private:
    std::string m_NoOrientation;
};

#endif
