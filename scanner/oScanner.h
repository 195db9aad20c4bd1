#ifndef ZELKOR_OSCANNER_H
#define ZELKOR_OSCANNER_H

#include <string>

// Geometry of the Biograph TruePoint TrueV (48 heads of 4 x 1 blocks of
// 13 x 13 crystals, 52 rings of 624 crystals), the sizes of its sinograms and
// the per-crystal arrays: crystal map and crystal efficiencies.
// The single-precision sine and cosine of one head angle theta and of its
// supplement phi = pi - theta.
struct oHeadTrigonometry
{
    float theta, sinTheta, cosTheta, sinPhi, cosPhi;
};

class oScanner
{
  public:
    oScanner(const std::string& scannerName, int verbose);
    oScanner(int ignored, int verbose);
    ~oScanner();
    oScanner(const oScanner&) = delete;
    oScanner& operator=(const oScanner&) = delete;

    void GenericConstructor(const std::string& scannerName, int verbose);
    void Initialize(int nbHeads, int nbAxialBlocksPerHead, int nbTransBlocksPerHead, int nbAxialCrystalsPerBlock,
                    int nbTransCrystalsPerBlock, int nbLayers, int nbTransGapsPerHead, int nbAxialGapsBetweenBlocks,
                    int nbTransGapsBetweenBlocks, float radius, float radialOffset, float crystalSizeAxial,
                    float crystalSizeTrans, float crystalSizeDepth, float crystalGapAxial, float crystalGapTrans,
                    float blockGapAxial, float blockGapTrans, int nbElements, int nbViews, float radialBinSize,
                    float fieldOfViewX, float fieldOfViewY, float fieldOfViewZ, float reservedReal, int nbVoxelsX,
                    int nbVoxelsY, int nbVoxelsZ, int scannerModel, int listModeWordBits, int verbose);
    int ComputeNbSinoFromSpanAndMaxRingDiff(int span, int maxRingDiff);

    // Crystal map
    int ReadCrystalMap(const std::string& fileName);
    int ComputeUniformCrystalMap(bool centerAxially);
    int ComputeDiagCoordinates(int layer, int axialBlock, int axialCrystal, int head, int transBlock,
                               int transCrystal, float& x1, float& y1, float& z1, float& x2, float& y2, float& z2,
                               bool centerAxially);
    int ComputeOrientationVector(int layer, int axialBlock, int axialCrystal, int head, int transBlock,
                                 int transCrystal, float& x, float& y, float& z, bool centerAxially);

    // Scanner files
    int WriteCrystalMap(const std::string& baseName, bool lookUpTable);
    int ProcessCrystalEfficiency(const std::string& fileName, bool uniform);
    int WriteCrystalEfficiency(const std::string& baseName);
    int ProcessDeadBlocks(int nbDeadBlocks, const int* heads, const int* axialBlocks, const int* transBlocks);

    int m_ScannerModel;
    int m_ListModeWordBits;
    int m_NbHeads;
    int m_NbAxialBlocksPerHead;
    int m_NbTransBlocksPerHead;
    int m_NbAxialCrystalsPerBlock;
    int m_NbTransCrystalsPerBlock;
    int m_NbLayers;
    int m_NbCrystalsPerRing;
    int m_NbRings;
    int m_NbCrystals;
    int m_NbTransGapsPerHead;
    int m_NbAxialGapsBetweenBlocks;
    int m_NbTransGapsBetweenBlocks;
    int m_NbCrystalsPerRingWithGaps;
    int m_NbRingsWithGaps;
    int m_NbCrystalsWithGaps;
    int m_NbTransCrystalsPerHead;
    float m_Radius;
    float m_RadialOffset;
    float m_CrystalSizeAxial;
    float m_CrystalSizeTrans;
    float m_CrystalSizeDepth;
    float m_CrystalGapAxial;
    float m_CrystalGapTrans;
    float m_BlockSizeAxial;
    float m_BlockSizeTrans;
    float m_BlockGapAxial;
    float m_BlockGapTrans;
    float m_HeadSizeTrans;
    float m_HeadSizeAxial;
    float m_RadialBinSize;
    float m_ReservedReal;
    float m_FieldOfViewX;
    float m_FieldOfViewY;
    float m_FieldOfViewZ;
    int m_NbVoxelsX;
    int m_NbVoxelsY;
    int m_NbVoxelsZ;
    int m_NbElements;
    int m_NbViews;
    int m_NbBinsPerSino;
    int m_NbPlanesSegment0;
    float*** mp_CrystalEfficiency;
    std::string m_CrystalMapFile;
    float* mp_Corner1X;
    float* mp_Corner1Y;
    float* mp_Corner1Z;
    float* mp_Corner2X;
    float* mp_Corner2Y;
    float* mp_Corner2Z;
    float* mp_CrystalMapEfficiency;
    int m_Verbose;

    // The crystal map of a conversion: read from `crystalMapFile`, or the
    // uniform one when the name is empty; 1 after `origin`'s message.
    int InitCrystalMap(const std::string& origin, const std::string& crystalMapFile);

    // The table itself, one entry per head, for the check against the C
    // library.
    static const oHeadTrigonometry* GetHeadTrigonometryTable(int& nbHeads);
    // The ECF of both converters: it folds the radial bin size and the
    // LOR-DOI factor into the calibration, so that the reconstruction needs
    // no scanner constant.
    double ComputeECF(float calibration) const
    {
        return static_cast<double>(m_RadialBinSize) * 1.01567 * static_cast<double>(calibration);
    }

  private:
    void ComputeDerivedMembers();
    int AllocateCrystalMap(const std::string& origin);
    void FreeCrystalMap();
    void FreeCrystalEfficiency();
    int NoCrystalEfficiency(const std::string& origin) const;
    float ComputeHeadAngle(int head) const;
    // The sines and cosines of a head angle and of its supplement, from the
    // table of the scanner's 48 heads where the angle is the tabulated one.
    void HeadSinesAndCosines(int head, float theta, float& sinTheta, float& cosTheta, float& sinPhi,
                             float& cosPhi) const;
    float ComputeTransPosition(int transBlock, int transCrystal) const;
};

#endif
