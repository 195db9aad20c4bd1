/*
 * Holds the geometry of a PET scanner made of flat heads on a ring and turns it into crystal
 * corners, orientation vectors and efficiencies, exchanged with disk as raw floats. The
 * constructors load the one built-in geometry and Initialize can replace it; both call
 * ComputeDerivedMembers, whose counts size the arrays and loops that follow. InitCrystalMap fills
 * the corner map, either from a file or by computing each crystal from its layer, block and head
 * indices. The efficiency table is separate: ProcessCrystalEfficiency must build it before
 * ProcessDeadBlocks can zero parts of it or a writer can output it. Map, table and files share one
 * crystal order: layer, then ring, then position round the ring.
 */
#include "oScanner.h"

#include "oBinaryIO.h"
#include "oOutputFile.h"
#include "oOutputManager.h"
#include "oPlatform.h"
#include "oTableBiograph.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace
{
// Kept in double because ComputeHeadAngle does its arithmetic in double and rounds to float once,
// at the end. A float constant here would change the angles and stop them matching the table
// below.
const double PI = 3.141592653589793;
const double TWO_PI = 6.283185307179586;

// The single-precision sine and cosine of every head angle theta and of its
// supplement phi = pi - theta, as the GNU C library rounds them. The C
// libraries of the platforms we build for round some of them differently in
// the last bit, which moves a crystal corner and with it an attenuation
// factor: the table gives every platform the same crystal map.
const int kNbTabulatedHeads = 48;
// The row index is the head number. Each row holds theta, then sine and cosine of theta, then sine
// and cosine of phi. Theta is stored so that HeadSinesAndCosines can check that a row belongs to
// the angle it was given. Row 0 is pi/48, about 0.06545. Sine of theta and sine of phi are equal
// on paper but differ here in the last digits (0x1.0be428p-4 against 0x1.0be42cp-4), so one column
// can't stand in for the other.
const oHeadTrigonometry kHeadTrigonometry[kNbTabulatedHeads] = {
    {0x1.0c1524p-4, 0x1.0be428p-4, 0x1.fee75ep-1, 0x1.0be42cp-4, -0x1.fee75ep-1},
    {0x1.921fb6p-3, 0x1.8f8b84p-3, 0x1.f6297cp-1, 0x1.8f8b82p-3, -0x1.f6297ep-1},
    {0x1.4f1a6cp-2, 0x1.49276ep-2, 0x1.e4d406p-1, 0x1.49276cp-2, -0x1.e4d408p-1},
    {0x1.d524fep-2, 0x1.c4e754p-2, 0x1.cb32e8p-1, 0x1.c4e75p-2, -0x1.cb32e8p-1},
    {0x1.2d97c8p-1, 0x1.1c73b4p-1, 0x1.a9b662p-1, 0x1.1c73b2p-1, -0x1.a9b664p-1},
    {0x1.709d1p-1, 0x1.5195c6p-1, 0x1.80f126p-1, 0x1.5195c4p-1, -0x1.80f128p-1},
    {0x1.b3a25ap-1, 0x1.80f126p-1, 0x1.5195c6p-1, 0x1.80f128p-1, -0x1.5195c4p-1},
    {0x1.f6a7a2p-1, 0x1.a9b662p-1, 0x1.1c73b4p-1, 0x1.a9b664p-1, -0x1.1c73b2p-1},
    {0x1.1cd676p+0, 0x1.cb32e8p-1, 0x1.c4e752p-2, 0x1.cb32e8p-1, -0x1.c4e75p-2},
    {0x1.3e591ap+0, 0x1.e4d406p-1, 0x1.49276ep-2, 0x1.e4d406p-1, -0x1.49276cp-2},
    {0x1.5fdbbep+0, 0x1.f6297cp-1, 0x1.8f8b88p-3, 0x1.f6297cp-1, -0x1.8f8b84p-3},
    {0x1.815e64p+0, 0x1.fee75ep-1, 0x1.0be418p-4, 0x1.fee75ep-1, -0x1.0be41p-4},
    {0x1.a2e108p+0, 0x1.fee75ep-1, -0x1.0be43p-4, 0x1.fee75ep-1, 0x1.0be438p-4},
    {0x1.c463acp+0, 0x1.f6297cp-1, -0x1.8f8b84p-3, 0x1.f6297cp-1, 0x1.8f8b88p-3},
    {0x1.e5e65p+0, 0x1.e4d406p-1, -0x1.49276cp-2, 0x1.e4d406p-1, 0x1.49276ep-2},
    {0x1.03b47ap+1, 0x1.cb32e8p-1, -0x1.c4e75p-2, 0x1.cb32e8p-1, 0x1.c4e752p-2},
    {0x1.1475ccp+1, 0x1.a9b664p-1, -0x1.1c73b2p-1, 0x1.a9b664p-1, 0x1.1c73bp-1},
    {0x1.25371ep+1, 0x1.80f128p-1, -0x1.5195c4p-1, 0x1.80f128p-1, 0x1.5195c4p-1},
    {0x1.35f872p+1, 0x1.5195c4p-1, -0x1.80f128p-1, 0x1.5195c4p-1, 0x1.80f128p-1},
    {0x1.46b9c4p+1, 0x1.1c73b2p-1, -0x1.a9b664p-1, 0x1.1c73b2p-1, 0x1.a9b664p-1},
    {0x1.577b16p+1, 0x1.c4e75p-2, -0x1.cb32e8p-1, 0x1.c4e75p-2, 0x1.cb32e8p-1},
    {0x1.683c68p+1, 0x1.49276cp-2, -0x1.e4d408p-1, 0x1.49276cp-2, 0x1.e4d408p-1},
    {0x1.78fdbap+1, 0x1.8f8b82p-3, -0x1.f6297ep-1, 0x1.8f8b82p-3, 0x1.f6297ep-1},
    {0x1.89bf0cp+1, 0x1.0be42cp-4, -0x1.fee75ep-1, 0x1.0be42cp-4, 0x1.fee75ep-1},
    {0x1.9a805ep+1, -0x1.0be41ap-4, -0x1.fee75ep-1, -0x1.0be41cp-4, 0x1.fee75ep-1},
    {0x1.ab41bp+1, -0x1.8f8b7ap-3, -0x1.f6297ep-1, -0x1.8f8b7ap-3, 0x1.f6297ep-1},
    {0x1.bc0302p+1, -0x1.492768p-2, -0x1.e4d408p-1, -0x1.492768p-2, 0x1.e4d408p-1},
    {0x1.ccc456p+1, -0x1.c4e75ap-2, -0x1.cb32e6p-1, -0x1.c4e75ap-2, 0x1.cb32e6p-1},
    {0x1.dd85a8p+1, -0x1.1c73b6p-1, -0x1.a9b66p-1, -0x1.1c73b6p-1, 0x1.a9b662p-1},
    {0x1.ee46fap+1, -0x1.5195c8p-1, -0x1.80f124p-1, -0x1.5195c8p-1, 0x1.80f124p-1},
    {0x1.ff084cp+1, -0x1.80f126p-1, -0x1.5195c6p-1, -0x1.80f126p-1, 0x1.5195c6p-1},
    {0x1.07e4cep+2, -0x1.a9b65ep-1, -0x1.1c73bap-1, -0x1.a9b65ep-1, 0x1.1c73bap-1},
    {0x1.104578p+2, -0x1.cb32e8p-1, -0x1.c4e754p-2, -0x1.cb32e8p-1, 0x1.c4e752p-2},
    {0x1.18a622p+2, -0x1.e4d408p-1, -0x1.49276p-2, -0x1.e4d40ap-1, 0x1.49275ep-2},
    {0x1.2106cap+2, -0x1.f6297cp-1, -0x1.8f8b8cp-3, -0x1.f6297cp-1, 0x1.8f8b88p-3},
    {0x1.296774p+2, -0x1.fee75ep-1, -0x1.0be4p-4, -0x1.fee75ep-1, 0x1.0be3f8p-4},
    {0x1.31c81cp+2, -0x1.fee75ep-1, 0x1.0be406p-4, -0x1.fee75ep-1, -0x1.0be41p-4},
    {0x1.3a28c6p+2, -0x1.f6297cp-1, 0x1.8f8b9p-3, -0x1.f6297cp-1, -0x1.8f8b94p-3},
    {0x1.42896ep+2, -0x1.e4d408p-1, 0x1.492762p-2, -0x1.e4d408p-1, -0x1.492764p-2},
    {0x1.4aea18p+2, -0x1.cb32e6p-1, 0x1.c4e756p-2, -0x1.cb32e8p-1, -0x1.c4e75p-2},
    {0x1.534acp+2, -0x1.a9b666p-1, 0x1.1c73aep-1, -0x1.a9b668p-1, -0x1.1c73aap-1},
    {0x1.5bab6ap+2, -0x1.80f126p-1, 0x1.5195c6p-1, -0x1.80f128p-1, -0x1.5195c4p-1},
    {0x1.640c14p+2, -0x1.5195c2p-1, 0x1.80f12ap-1, -0x1.5195c4p-1, -0x1.80f128p-1},
    {0x1.6c6cbcp+2, -0x1.1c73b6p-1, 0x1.a9b662p-1, -0x1.1c73b8p-1, -0x1.a9b66p-1},
    {0x1.74cd66p+2, -0x1.c4e74ap-2, 0x1.cb32eap-1, -0x1.c4e75p-2, -0x1.cb32e8p-1},
    {0x1.7d2e0ep+2, -0x1.492774p-2, 0x1.e4d406p-1, -0x1.49277ap-2, -0x1.e4d404p-1},
    {0x1.858eb8p+2, -0x1.8f8b78p-3, 0x1.f6297ep-1, -0x1.8f8b82p-3, -0x1.f6297ep-1},
    {0x1.8def6p+2, -0x1.0be454p-4, 0x1.fee75ep-1, -0x1.0be46cp-4, -0x1.fee75cp-1},
};
} // namespace

oScanner::oScanner(const std::string& scannerName, int verbose)
{
    GenericConstructor(scannerName, verbose);
}

// The first argument only selects this overload; its value is not used, and the scanner is always
// "biograph".
oScanner::oScanner(int /*ignored*/, int verbose)
{
    GenericConstructor("biograph", verbose);
}

void oScanner::GenericConstructor(const std::string& scannerName, int verbose)
{
    if (verbose != 0)
        LogInfo("oScanner::Constructor() -> Construct");
    // The name must match exactly, including case. An unknown name ends the whole process with
    // status 1, so code after a constructor call can rely on a filled-in geometry.
    if (scannerName != "biograph")
    {
        LogError("***** oScanner::oScanner() -> Unknown scanner name '", scannerName, "' or not yet supported !");
        std::exit(1);
    }
    m_Verbose = verbose;
    if (m_Verbose > 0)
        LogInfo("oScanner::Initialize() ...");

    m_ScannerModel = 1;
    m_ListModeWordBits = 32;
    m_NbHeads = 48;
    m_NbAxialBlocksPerHead = 4;
    m_NbTransBlocksPerHead = 1;
    m_NbAxialCrystalsPerBlock = 13;
    m_NbTransCrystalsPerBlock = 13;
    m_NbLayers = 1;
    m_NbTransGapsPerHead = 1;
    m_NbAxialGapsBetweenBlocks = 1;
    m_NbTransGapsBetweenBlocks = 0;
    // ComputeDiagCoordinates adds the radius and the radial offset: 427.6 + 9.6 = 437.2 is the
    // distance from the axis to the crystal plane of layer 0.
    m_Radius = 427.6f;
    m_RadialOffset = 9.6f;
    m_CrystalSizeAxial = 4.0f;
    m_CrystalSizeTrans = 4.0f;
    m_CrystalSizeDepth = 20.0f;
    m_CrystalGapAxial = 0.017462963f;
    m_CrystalGapTrans = 0.01f;
    m_BlockGapAxial = 4.034926f;
    m_BlockGapTrans = 0.0f;
    m_RadialBinSize = 2.005f;
    m_ReservedReal = 149.998f;
    m_FieldOfViewX = 684.2371f;
    m_FieldOfViewY = 684.2371f;
    // This agrees with the axial head length that ComputeDerivedMembers obtains from the crystal
    // and gap sizes, about 4 x 52.20956 + 3 x 4.034926 = 220.943. It is a separate literal, so a
    // change to those sizes does not carry over to it.
    m_FieldOfViewZ = 220.943f;
    m_NbVoxelsX = 256;
    m_NbVoxelsY = 256;
    // Equal to the plane count of segment 0 derived below, 2 x 55 - 1 = 109, but set by hand.
    m_NbVoxelsZ = 109;
    // The sinogram dimensions come from the table class rather than from literals, so the scanner
    // and that table can't disagree about them.
    m_NbElements = oTableBiograph::kNbElements;
    m_NbViews = oTableBiograph::kNbViews;
    // The derived sizes come out of the same single-precision formulas as in
    // Initialize, which is what gives the axial length its last bit.
    ComputeDerivedMembers();

    // The null values matter: the two Free methods and the checks on mp_CrystalEfficiency read
    // these pointers to decide whether anything has been allocated.
    mp_CrystalEfficiency = nullptr;
    mp_Corner1X = nullptr;
    mp_Corner1Y = nullptr;
    mp_Corner1Z = nullptr;
    mp_Corner2X = nullptr;
    mp_Corner2Y = nullptr;
    mp_Corner2Z = nullptr;
    mp_CrystalMapEfficiency = nullptr;

    if (m_Verbose > 0)
        LogInfo("  --> Total number of crystals: ", m_NbCrystals, "  [", m_NbCrystalsPerRing, ";", m_NbRings, "]");
}

// Works only from the basic counts and sizes, which must therefore be set first. Call it again
// after changing any of them, because the derived members are stored and not recomputed on use.
void oScanner::ComputeDerivedMembers()
{
    m_NbTransCrystalsPerHead = m_NbTransBlocksPerHead * m_NbTransCrystalsPerBlock;
    // With the built-in geometry: 48 x 1 x 13 = 624 crystals per ring, 4 x 13 = 52 rings, and 1 x
    // 624 x 52 = 32448 crystals.
    m_NbCrystalsPerRing = m_NbHeads * m_NbTransBlocksPerHead * m_NbTransCrystalsPerBlock;
    m_NbRings = m_NbAxialBlocksPerHead * m_NbAxialCrystalsPerBlock;
    m_NbCrystals = m_NbLayers * m_NbCrystalsPerRing * m_NbRings;
    // Blocks inside a head have gaps only between them, hence the minus one, while the per-head
    // gap is counted once for each head, the last included, since the ring closes on itself.
    // Built-in values: 48 x (13 + 0 + 1) = 672.
    m_NbCrystalsPerRingWithGaps =
        m_NbHeads * (m_NbTransCrystalsPerHead + (m_NbTransBlocksPerHead - 1) * m_NbTransGapsBetweenBlocks +
                     m_NbTransGapsPerHead);
    // Axially there is no gap after the last block, so four blocks give three gaps: 52 + 3 = 55.
    m_NbRingsWithGaps = m_NbRings + (m_NbAxialBlocksPerHead - 1) * m_NbAxialGapsBetweenBlocks;
    m_NbCrystalsWithGaps = m_NbCrystalsPerRingWithGaps * m_NbLayers * m_NbRingsWithGaps;

    // Each product is rounded to single precision before the sum.
    const float axialCrystals = static_cast<float>(m_NbAxialCrystalsPerBlock) * m_CrystalSizeAxial;
    // Thirteen crystals have twelve gaps between them. Axially this gives 52 + 12 x 0.017462963,
    // about 52.20956; transaxially 52 + 12 x 0.01 = 52.12. The named intermediates keep the
    // rounding steps apart, so folding them into one expression may change the last bit.
    const float axialCrystalGaps = static_cast<float>(m_NbAxialCrystalsPerBlock - 1) * m_CrystalGapAxial;
    m_BlockSizeAxial = axialCrystals + axialCrystalGaps;
    const float transCrystals = static_cast<float>(m_NbTransCrystalsPerBlock) * m_CrystalSizeTrans;
    const float transCrystalGaps = static_cast<float>(m_NbTransCrystalsPerBlock - 1) * m_CrystalGapTrans;
    m_BlockSizeTrans = transCrystals + transCrystalGaps;
    const float transBlocks = m_BlockSizeTrans * static_cast<float>(m_NbTransBlocksPerHead);
    const float transBlockGaps = static_cast<float>(m_NbTransBlocksPerHead - 1) * m_BlockGapTrans;
    m_HeadSizeTrans = transBlocks + transBlockGaps;
    const float axialBlocks = m_BlockSizeAxial * static_cast<float>(m_NbAxialBlocksPerHead);
    const float axialBlockGaps = static_cast<float>(m_NbAxialBlocksPerHead - 1) * m_BlockGapAxial;
    // ComputeDiagCoordinates uses this length to centre the crystals axially, so an error here
    // shifts the centred map along z.
    m_HeadSizeAxial = axialBlocks + axialBlockGaps;

    m_NbBinsPerSino = m_NbElements * m_NbViews;
    // Planes are indexed by the sum of two ring numbers, which runs from 0 to 2 x 54 = 108 for 55
    // rings, giving 109.
    m_NbPlanesSegment0 = 2 * m_NbRingsWithGaps - 1;
}

// Replaces the whole geometry. The arguments are long runs of int and float, so two swapped values
// of the same type compile without a word. Nothing is range-checked: nbHeads and nbLayers are used
// later as divisors and must not be zero.
void oScanner::Initialize(int nbHeads, int nbAxialBlocksPerHead, int nbTransBlocksPerHead,
                          int nbAxialCrystalsPerBlock, int nbTransCrystalsPerBlock, int nbLayers,
                          int nbTransGapsPerHead, int nbAxialGapsBetweenBlocks, int nbTransGapsBetweenBlocks,
                          float radius, float radialOffset, float crystalSizeAxial, float crystalSizeTrans,
                          float crystalSizeDepth, float crystalGapAxial, float crystalGapTrans, float blockGapAxial,
                          float blockGapTrans, int nbElements, int nbViews, float radialBinSize, float fieldOfViewX,
                          float fieldOfViewY, float fieldOfViewZ, float reservedReal, int nbVoxelsX, int nbVoxelsY,
                          int nbVoxelsZ, int scannerModel, int listModeWordBits, int verbose)
{
    m_Verbose = verbose;
    if (m_Verbose > 0)
        LogInfo("oScanner::Initialize() ...");
    m_NbHeads = nbHeads;
    m_NbAxialBlocksPerHead = nbAxialBlocksPerHead;
    m_NbTransBlocksPerHead = nbTransBlocksPerHead;
    m_NbAxialCrystalsPerBlock = nbAxialCrystalsPerBlock;
    m_NbTransCrystalsPerBlock = nbTransCrystalsPerBlock;
    m_NbLayers = nbLayers;
    m_NbTransGapsPerHead = nbTransGapsPerHead;
    m_NbAxialGapsBetweenBlocks = nbAxialGapsBetweenBlocks;
    m_NbTransGapsBetweenBlocks = nbTransGapsBetweenBlocks;
    m_Radius = radius;
    m_RadialOffset = radialOffset;
    m_CrystalSizeAxial = crystalSizeAxial;
    m_CrystalSizeTrans = crystalSizeTrans;
    m_CrystalSizeDepth = crystalSizeDepth;
    m_CrystalGapAxial = crystalGapAxial;
    m_CrystalGapTrans = crystalGapTrans;
    m_BlockGapAxial = blockGapAxial;
    m_BlockGapTrans = blockGapTrans;
    m_NbElements = nbElements;
    m_NbViews = nbViews;
    m_RadialBinSize = radialBinSize;
    m_FieldOfViewX = fieldOfViewX;
    m_FieldOfViewY = fieldOfViewY;
    m_FieldOfViewZ = fieldOfViewZ;
    m_ReservedReal = reservedReal;
    m_NbVoxelsX = nbVoxelsX;
    m_NbVoxelsY = nbVoxelsY;
    m_NbVoxelsZ = nbVoxelsZ;
    m_ScannerModel = scannerModel;
    m_ListModeWordBits = listModeWordBits;
    ComputeDerivedMembers();
    // Arrays sized for the previous geometry would be wrong for this one.
    FreeCrystalMap();
    FreeCrystalEfficiency();
    if (m_Verbose > 0)
        LogInfo("  --> Total number of crystals: ", m_NbCrystals, "  [", m_NbCrystalsPerRing, ";", m_NbRings, "]");
}

oScanner::~oScanner()
{
    if (m_Verbose > 0)
        LogInfo("oScanner::Destructor() -> Destroy");
    FreeCrystalMap();
    FreeCrystalEfficiency();
}

// Goes through the addresses of the members so that each one is also reset to null. Freeing null
// does nothing, so calling this with no map, a partial one, or twice in a row has no effect beyond
// what is still allocated.
void oScanner::FreeCrystalMap()
{
    float** arrays[7] = {&mp_Corner1X, &mp_Corner1Y, &mp_Corner1Z, &mp_Corner2X,
                         &mp_Corner2Y, &mp_Corner2Z, &mp_CrystalMapEfficiency};
    for (float** array : arrays)
    {
        std::free(*array);
        *array = nullptr;
    }
}

void oScanner::FreeCrystalEfficiency()
{
    if (mp_CrystalEfficiency == nullptr)
        return;
    for (int layer = 0; layer < m_NbLayers; layer++)
    {
        // A layer can be null when ProcessCrystalEfficiency ran out of memory partway. Null rows
        // need no such test, because free accepts null.
        if (mp_CrystalEfficiency[layer] == nullptr)
            continue;
        for (int ring = 0; ring < m_NbRings; ring++)
            std::free(mp_CrystalEfficiency[layer][ring]);
        std::free(mp_CrystalEfficiency[layer]);
    }
    std::free(mp_CrystalEfficiency);
    mp_CrystalEfficiency = nullptr;
}

// Counts the sinograms of an axially compressed acquisition by trying ring pairs directly instead
// of using a formula. It uses the real rings, m_NbRings, not the count with gaps. The result is a
// count, so 0 is the sign of a refused span.
int oScanner::ComputeNbSinoFromSpanAndMaxRingDiff(int span, int maxRingDiff)
{
    // A span of 0 or less never leaves the segment loop.
    if (span <= 0)
    {
        LogError("***** oScanner::ComputeNbSinoFromSpanAndMaxRingDiff() -> Span (", span, ") must be positive !");
        return 0;
    }
    // Integer division: a span of 11 gives 5, so segment 0 covers differences -5 to 5 and segment
    // +1 covers 6 to 16. Odd spans make neighbouring segments meet without sharing a difference.
    const int half = span / 2;
    // The fewest segment pairs whose ring differences reach maxRingDiff; a
    // maximum within segment 0 needs none.
    int nbSegmentPairs = 0;
    // Adding span - 1 rounds the division up. For span 11, a maximum of 38 gives (38 - 5 + 10) /
    // 11 = 3 pairs, which reach 3 x 11 + 5 = 38; a maximum of 39 gives 44 / 11 = 4. The outermost
    // segment is counted whole, so 30 also gives 3 pairs.
    if (maxRingDiff > half)
        nbSegmentPairs = (maxRingDiff - half + span - 1) / span;

    int nbSinos = 0;
    // One pass for segment 0 and two for each pair: 3 pairs make 7 segments.
    for (int index = 0; index < 2 * nbSegmentPairs + 1; index++)
    {
        // Segment centres 0, +1, -1, +2, -2, ...
        const int segment = (index % 2 == 1) ? (index + 1) / 2 : -(index / 2);
        const int minDiff = segment * span - half;
        const int maxDiff = segment * span + half;
        for (int plane = 0; plane < 2 * m_NbRings; plane++)
        {
            for (int ring1 = 0; ring1 < m_NbRings; ring1++)
            {
                // The plane number is the sum of both rings, so ring 1 fixes ring 2. Sums that
                // need a ring outside the scanner are skipped, and the last plane value, 2 x
                // m_NbRings - 1, can't be formed by any pair.
                const int ring2 = plane - ring1;
                if (ring2 < 0 || ring2 >= m_NbRings)
                    continue;
                const int ringDiff = ring1 - ring2;
                if (ringDiff >= minDiff && ringDiff <= maxDiff)
                {
                    nbSinos++;
                    // One matching ring pair is enough for the sinogram to exist. Without the
                    // break, a plane would be counted once for each pair that is merged into it.
                    break;
                }
            }
        }
    }
    return nbSinos;
}

// Gives all seven arrays or none. Any earlier map is released first, and calloc starts the new one
// at zero. The origin argument is only the caller's name for the error message.
int oScanner::AllocateCrystalMap(const std::string& origin)
{
    FreeCrystalMap();
    float** arrays[7] = {&mp_Corner1X, &mp_Corner1Y, &mp_Corner1Z, &mp_Corner2X,
                         &mp_Corner2Y, &mp_Corner2Z, &mp_CrystalMapEfficiency};
    for (float** array : arrays)
    {
        *array = static_cast<float*>(std::calloc(static_cast<size_t>(m_NbCrystals), sizeof(float)));
        if (*array == nullptr)
        {
            LogError("***** oScanner::", origin, "() -> Failed to allocate the crystal map (", m_NbCrystals,
                     " crystals) !");
            FreeCrystalMap();
            return 1;
        }
    }
    return 0;
}

// Expects seven little-endian floats per crystal: corner 1 as x, y, z, corner 2 as x, y, z, then
// the efficiency. This is the layout that WriteCrystalMap gives its .qcm file. The arrays are
// allocated before the file is opened, so after a failure they still exist with zeros where
// nothing was read; go by the return value, not by the pointers.
int oScanner::ReadCrystalMap(const std::string& fileName)
{
    m_CrystalMapFile = fileName;
    if (m_Verbose > 0)
        LogInfo("oScanner::ReadCrystalMap() -> Read quenvar crystal map from file '", fileName, "'");
    if (AllocateCrystalMap("ReadCrystalMap"))
        return 1;

    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (file == nullptr)
    {
        LogError("***** oScanner::ReadCrystalMap() -> Input map file '", fileName, "' is missing or corrupted !");
        return 1;
    }
    // The order of this list is the order of the values in the file. Changing it would put
    // coordinates into the wrong arrays without any error.
    float* targets[7] = {mp_Corner1X, mp_Corner1Y, mp_Corner1Z, mp_Corner2X,
                         mp_Corner2Y, mp_Corner2Z, mp_CrystalMapEfficiency};
    long long nbRead = 0;
    // The break below leaves only the loop over the seven targets, so this flag is what stops the
    // three outer loops at the first failed read.
    bool endReached = false;
    for (int layer = 0; layer < m_NbLayers && !endReached; layer++)
        for (int ring = 0; ring < m_NbRings && !endReached; ring++)
            for (int crystal = 0; crystal < m_NbCrystalsPerRing && !endReached; crystal++)
            {
                // Flat index in the shared crystal order. With 624 crystals per ring, ring 1,
                // crystal 0 has index 624.
                const int id = layer * m_NbRings * m_NbCrystalsPerRing + ring * m_NbCrystalsPerRing + crystal;
                for (float* target : targets)
                {
                    float value;
                    if (!Misc_ReadLittleEndian<float>(file, value))
                    {
                        endReached = true;
                        break;
                    }
                    target[id] = value;
                    nbRead++;
                }
            }
    std::fclose(file);

    // The 7LL makes the whole product 64-bit. The built-in geometry expects 7 x 32448 = 227136
    // values.
    const long long nbExpected = 7LL * m_NbLayers * m_NbRings * m_NbCrystalsPerRing;
    if (nbRead != nbExpected)
    {
        LogError("***** oScanner::ReadCrystalMap() -> Failed to read all data (", nbExpected, ") in input map '",
                 fileName, "' (", nbRead, " read) !");
        return 1;
    }
    return 0;
}

// Fills the map from the geometry alone, with an efficiency of 1 for each crystal. The flag is
// passed on to ComputeDiagCoordinates and decides whether z is centred on the middle of the head
// or starts at the first ring.
int oScanner::ComputeUniformCrystalMap(bool centerAxially)
{
    if (m_Verbose > 0)
        LogInfo("oScanner::ComputeUniformCrystalMap() -> Start computation");
    if (AllocateCrystalMap("ComputeUniformCrystalMap"))
        return 1;
    // The running index equals the formula in ReadCrystalMap only because the loops nest as layer,
    // axial block, axial crystal, head, transaxial block, transaxial crystal. Axial block 1,
    // crystal 0, head 2, transaxial crystal 3 gets 13 x 624 + 2 x 13 + 3 = 8141. Reordering the
    // loops would renumber the crystals.
    int id = 0;
    for (int layer = 0; layer < m_NbLayers; layer++)
        for (int axialBlock = 0; axialBlock < m_NbAxialBlocksPerHead; axialBlock++)
            for (int axialCrystal = 0; axialCrystal < m_NbAxialCrystalsPerBlock; axialCrystal++)
                for (int head = 0; head < m_NbHeads; head++)
                    for (int transBlock = 0; transBlock < m_NbTransBlocksPerHead; transBlock++)
                        for (int transCrystal = 0; transCrystal < m_NbTransCrystalsPerBlock; transCrystal++)
                        {
                            ComputeDiagCoordinates(layer, axialBlock, axialCrystal, head, transBlock, transCrystal,
                                                   mp_Corner1X[id], mp_Corner1Y[id], mp_Corner1Z[id],
                                                   mp_Corner2X[id], mp_Corner2Y[id], mp_Corner2Z[id],
                                                   centerAxially);
                            mp_CrystalMapEfficiency[id] = 1.0f;
                            id++;
                        }
    return 0;
}

// The precision of every step below is part of the result: the corners are
// compared bit for bit, so mixed float/double stays exactly as it is.
float oScanner::ComputeHeadAngle(int head) const
{
    // Head counts and head numbers are small enough to be exact in float, so the passage through
    // float loses nothing and the cast on the return is the only single-precision rounding.
    const double nbHeads = static_cast<double>(static_cast<float>(m_NbHeads));
    // The added half step puts the angle at the middle of the head's sector: with 48 heads, head 0
    // lies at 3.75 degrees and head 1 at 11.25 degrees. HeadSinesAndCosines compares this result
    // bit for bit with its table.
    return static_cast<float>(static_cast<double>(static_cast<float>(head)) * TWO_PI / nbHeads + PI / nbHeads);
}

// Gives the crystal centre along the head, with zero at the middle of the head. In the built-in
// geometry the crystal step is 4.01 and the head is 52.12 wide, so crystal 0 is at 0 - 26.06 + 2 =
// -24.06, crystal 6 at 0 and crystal 12 at +24.06.
float oScanner::ComputeTransPosition(int transBlock, int transCrystal) const
{
    const float alongHead = (m_BlockSizeTrans + m_BlockGapTrans) * static_cast<float>(transBlock) +
                            static_cast<float>(transCrystal) * (m_CrystalGapTrans + m_CrystalSizeTrans);
    return static_cast<float>(static_cast<double>(alongHead) - static_cast<double>(m_HeadSizeTrans) * 0.5 +
                              static_cast<double>(m_CrystalSizeTrans) * 0.5);
}

void oScanner::HeadSinesAndCosines(int head, float theta, float& sinTheta, float& cosTheta, float& sinPhi,
                                   float& cosPhi) const
{
    // The table serves only a 48-head scanner, and only when the angle matches its row exactly.
    // Other cases fall through to the math library, where the last bit can depend on the platform.
    if (m_NbHeads == kNbTabulatedHeads && head >= 0 && head < kNbTabulatedHeads &&
        kHeadTrigonometry[head].theta == theta)
    {
        const oHeadTrigonometry& entry = kHeadTrigonometry[head];
        sinTheta = entry.sinTheta;
        cosTheta = entry.cosTheta;
        sinPhi = entry.sinPhi;
        cosPhi = entry.cosPhi;
        return;
    }
    // Phi is derived from the already rounded theta and then rounded itself. That is why its sine
    // and cosine are computed separately and not copied from theta with a sign change.
    const float phi = static_cast<float>(PI - static_cast<double>(theta));
    sinTheta = std::sin(theta);
    cosTheta = std::cos(theta);
    sinPhi = std::sin(phi);
    cosPhi = std::cos(phi);
}

// Hands out the static table itself, not a copy; the caller must not free it. The row count comes
// back through the argument.
const oHeadTrigonometry* oScanner::GetHeadTrigonometryTable(int& nbHeads)
{
    nbHeads = kNbTabulatedHeads;
    return kHeadTrigonometry;
}

// A non-empty file name selects reading, an empty one computes the uniform map. There is no
// fallback from the first to the second: an unreadable file is an error and returns 1.
int oScanner::InitCrystalMap(const std::string& origin, const std::string& crystalMapFile)
{
    if (!crystalMapFile.empty())
    {
        if (ReadCrystalMap(crystalMapFile) != 0)
        {
            LogError("***** ", origin, " -> An error occured when reading the crystal map !");
            return 1;
        }
        return 0;
    }
    // Without its corners every attenuation factor would read through null:
    // a map that could not be computed ends the run.
    if (ComputeUniformCrystalMap(false) != 0)
    {
        LogError("***** ", origin, " -> An error occured while computing the crystal map !");
        return 1;
    }
    return 0;
}

// Describes a crystal as a flat rectangle, tangent to the ring, by two opposite corners. Angles
// start at the y axis, so x goes with the sine and y with the cosine. Reads only the geometry
// members, so it works without an allocated map; the result is always 0.
int oScanner::ComputeDiagCoordinates(int layer, int axialBlock, int axialCrystal, int head, int transBlock,
                                     int transCrystal, float& x1, float& y1, float& z1, float& x2, float& y2,
                                     float& z2, bool centerAxially)
{
    const float theta = ComputeHeadAngle(head);
    float sinTheta, cosTheta, sinPhi, cosPhi;
    HeadSinesAndCosines(head, theta, sinTheta, cosTheta, sinPhi, cosPhi);

    // Each layer moves outward by its share of the crystal depth. With two layers and a depth of
    // 20, layer 1 would sit 10 further out; with one layer the term is zero.
    const float radius = (m_Radius + m_RadialOffset) +
                         (static_cast<float>(layer) * m_CrystalSizeDepth) / static_cast<float>(m_NbLayers);
    const float trans = ComputeTransPosition(transBlock, transCrystal);
    // Uncentred position of the crystal's middle: block 0, crystal 0 is at 0 and its corners at -2
    // and +2. Each further block adds the block size plus the gap, about 52.20956 + 4.03493 =
    // 56.24448.
    float axial = (m_BlockSizeAxial + m_BlockGapAxial) * static_cast<float>(axialBlock) +
                  static_cast<float>(axialCrystal) * (m_CrystalGapAxial + m_CrystalSizeAxial);
    // Shifts by half a crystal minus half the head length, so that both ends are the same distance
    // from zero: the first crystal's middle lands at 2 - 110.4715 = -108.4715 and the last at
    // about +108.4715.
    if (centerAxially)
        axial = static_cast<float>(static_cast<double>(m_CrystalSizeAxial) * 0.5 -
                                   0.5 * static_cast<double>(m_HeadSizeAxial) + static_cast<double>(axial));

    // Starts at the head's middle, radius away from the axis, and moves by trans along the tangent
    // (cos theta, -sin theta).
    const float centerX = radius * sinTheta + trans * cosTheta;
    const float centerY = cosTheta * radius - sinTheta * trans;
    // Half the crystal width along (cos phi, sin phi), which points towards smaller trans. For
    // head 0 this is about (-1.996, 0.131), so corner 1 has the larger x. Corner 1 is on the side
    // of higher trans and lower z, corner 2 diagonally across.
    const float halfX = (cosPhi * m_CrystalSizeTrans) * 0.5f;
    const float halfY = (m_CrystalSizeTrans * sinPhi) * 0.5f;
    const float halfZ = 0.5f * m_CrystalSizeAxial;
    x1 = centerX - halfX;
    y1 = centerY - halfY;
    z1 = axial - halfZ;
    x2 = halfX + centerX;
    y2 = halfY + centerY;
    z2 = halfZ + axial;
    return 0;
}

// Computes the unit vector that points outward from the axis through the head, the same for all
// crystals of a head apart from rounding. The unnamed parameters have no influence; they let the
// caller pass the same indices as to ComputeDiagCoordinates.
int oScanner::ComputeOrientationVector(int layer, int /*axialBlock*/, int /*axialCrystal*/, int head,
                                       int transBlock, int transCrystal, float& x, float& y, float& z,
                                       bool /*centerAxially*/)
{
    const float depth = (static_cast<float>(layer) * m_CrystalSizeDepth) / static_cast<float>(m_NbLayers);
    const float trans = ComputeTransPosition(transBlock, transCrystal);
    const float theta = ComputeHeadAngle(head);
    float sinTheta, cosTheta, sinPhi, cosPhi;
    HeadSinesAndCosines(head, theta, sinTheta, cosTheta, sinPhi, cosPhi);
    // Two points on the same radial line, one unit outside and one inside the radius: 428.6 and
    // 426.6 for layer 0. The radial offset is left out, as it would not change the direction.
    const float radiusOut =
        static_cast<float>(static_cast<double>(m_Radius) + 1.0 + static_cast<double>(depth));
    const float radiusIn =
        static_cast<float>(static_cast<double>(depth) + (static_cast<double>(m_Radius) - 1.0));
    const float outX = radiusOut * sinTheta + trans * cosTheta;
    const float outY = radiusOut * cosTheta + (-trans) * sinTheta;
    const float inX = sinTheta * radiusIn + trans * cosTheta;
    const float inY = (-trans) * sinTheta + cosTheta * radiusIn;
    // The trans part is in both points and cancels except for rounding, leaving about (2 sin
    // theta, 2 cos theta). The length is therefore close to 2, never near zero, and head 0 gives
    // about (0.0654, 0.9979, 0).
    const float dx = outX - inX;
    const float dy = outY - inY;
    const float norm = std::sqrt(dx * dx + dy * dy);
    x = dx / norm;
    y = dy / norm;
    z = 0.0f;
    return 0;
}

namespace
{
// The scanner's files go through the checked output classes like every
// other output; their messages have always said "open" and counted values,
// not bytes, so the writers report a short write themselves.
const char* const kCreation = "open";

// Writes what is buffered and puts the file in place; a short write gives
// the writer's own message, which counts the values that reached the file
// against `nbExpected` (`afterCount` follows the count: the crystal map's
// message has never closed its parenthesis there), and removes the file.
// 1 on any failure.
int FinishValues(oOutputFile& file, const std::string& origin, const std::string& path, long long nbExpected,
                 const char* afterCount)
{
    const int64_t valueBytes = static_cast<int64_t>(sizeof(float));
    // The expected size goes to Close in bytes, so callers give a count of floats. A .qcm file of
    // the built-in geometry has 227136 values, that is 908544 bytes.
    if (file.FlushBuffer() == 0) return file.Close(static_cast<int64_t>(nbExpected) * valueBytes);
    // The division drops an incomplete last value: 10 bytes on disk are reported as 2 values
    // written.
    LogError("***** ", origin, " -> Failed to write all data (", nbExpected, afterCount, " in file '", path, "' (",
             static_cast<long long>(file.BytesWritten() / valueBytes), " written) !");
    file.Discard();
    return 1;
}
} // namespace

// The crystal map file and the efficiency operations need the table that
// ProcessCrystalEfficiency builds.
int oScanner::NoCrystalEfficiency(const std::string& origin) const
{
    // Returns 1 so that callers can log and leave in a single return statement.
    LogError("***** oScanner::", origin, "() -> The crystal efficiency table has not been built !");
    return 1;
}

// Writes one of two forms. The look-up table form (.lut) has six floats per crystal, centre and
// orientation, centred axially, and a text header beside it. The other form (.qcm) has the two
// corners and the efficiency, not centred, and can be read back by ReadCrystalMap. Positions are
// computed afresh from the geometry, so a map loaded from a file has no effect on the output.
int oScanner::WriteCrystalMap(const std::string& baseName, bool lookUpTable)
{
    if (m_Verbose > 0)
        LogInfo("oScanner::WriteCrystalMap() ...");
    if (!lookUpTable && mp_CrystalEfficiency == nullptr)
        return NoCrystalEfficiency("WriteCrystalMap");
    const std::string origin = "oScanner::WriteCrystalMap()";
    // The file goes into a folder with the same name as the file: a base name of "scan" gives
    // "scan/scan.lut".
    const std::string path = baseName + "/" + baseName + (lookUpTable ? ".lut" : ".qcm");
    oOutputFile file(origin, "output file", kCreation);
    if (file.Create(path) != 0)
        return 1;

    for (int layer = 0; layer < m_NbLayers; layer++)
        for (int axialBlock = 0; axialBlock < m_NbAxialBlocksPerHead; axialBlock++)
            for (int axialCrystal = 0; axialCrystal < m_NbAxialCrystalsPerBlock; axialCrystal++)
                for (int head = 0; head < m_NbHeads; head++)
                    for (int transBlock = 0; transBlock < m_NbTransBlocksPerHead; transBlock++)
                        for (int transCrystal = 0; transCrystal < m_NbTransCrystalsPerBlock; transCrystal++)
                        {
                            // The efficiency table is indexed by ring and by position in the ring,
                            // so block and crystal indices are combined first: axial block 1,
                            // crystal 0 is ring 13, and head 2, crystal 3 is position 29.
                            const int ring = axialBlock * m_NbAxialCrystalsPerBlock + axialCrystal;
                            const int inRing =
                                (head * m_NbTransBlocksPerHead + transBlock) * m_NbTransCrystalsPerBlock + transCrystal;
                            float x1, y1, z1, x2, y2, z2;
                            // The look-up flag doubles as the centring flag, which is what makes
                            // .lut positions symmetric about z = 0 while .qcm positions start at
                            // the first ring.
                            ComputeDiagCoordinates(layer, axialBlock, axialCrystal, head, transBlock, transCrystal,
                                                   x1, y1, z1, x2, y2, z2, lookUpTable);
                            float values[7];
                            int nbValues;
                            if (lookUpTable)
                            {
                                // The midpoint of two opposite corners is the centre of the
                                // crystal face.
                                values[0] = (x1 + x2) * 0.5f;
                                values[1] = (y1 + y2) * 0.5f;
                                values[2] = (z1 + z2) * 0.5f;
                                ComputeOrientationVector(layer, axialBlock, axialCrystal, head, transBlock,
                                                         transCrystal, values[3], values[4], values[5], lookUpTable);
                                nbValues = 6;
                            }
                            else
                            {
                                const float corners[6] = {x1, y1, z1, x2, y2, z2};
                                std::memcpy(values, corners, sizeof(corners));
                                // Slot 6 follows the six corner values, which matches the order of
                                // the targets in ReadCrystalMap.
                                values[6] = mp_CrystalEfficiency[layer][ring][inRing];
                                nbValues = 7;
                            }
                            // Results of single writes are not looked at here; FinishValues checks
                            // for a failure once, after the last crystal.
                            for (int value = 0; value < nbValues; value++)
                                file.Put<float>(values[value]);
                            // This prints two messages per crystal, 64896 for the built-in
                            // geometry.
                            if (m_Verbose > 2)
                            {
                                LogInfo("  --> Layer: ", layer, " | Axial block: ", axialBlock,
                                        " | Axial crystal: ", axialCrystal, " | Head: ", head,
                                        " | Trans block: ", transBlock, " | Trans crystal: ", transCrystal,
                                        " | Axial index: ", ring, " | Trans index: ", inRing);
                                // The look-up table form runs without the efficiency table.
                                std::ostringstream efficiency;
                                if (mp_CrystalEfficiency != nullptr)
                                    efficiency << mp_CrystalEfficiency[layer][ring][inRing];
                                else
                                    efficiency << "none";
                                LogInfo("      Corner1: [", x1, ";", y1, ";", z1, "] | Corner2: [", x2, ";", y2, ";",
                                        z2, "] | Efficiency: ", efficiency.str());
                            }
                        }

    const long long nbExpected = (lookUpTable ? 6LL : 7LL) * m_NbLayers * m_NbRings * m_NbCrystalsPerRing;
    if (FinishValues(file, origin, path, nbExpected, "") != 0)
        return 1;
    if (m_Verbose > 0)
        LogInfo("  --> Written in file '", path, "'.");
    if (!lookUpTable)
        return 0;

    // Only the .lut form gets here, and its data file is already finished. If the header fails,
    // the method reports an error although the .lut file is in place.
    const std::string headerPath = baseName + "/" + baseName + ".hscan";
    oOutputHeader headerFile(origin, "output header file", kCreation);
    if (headerFile.Create(headerPath) != 0)
        return 1;
    std::ostream& header = headerFile.Stream();
    header << "scanner name: PET_SIEMENS_BIOGRAPH6_TRUEPOINT_TRUEV\n";
    header << "modality: PET\n";
    header << "scanner radius: " << (m_Radius + m_RadialOffset) << "\n";
    header << "number of rings in scanner: " << m_NbAxialBlocksPerHead * m_NbAxialCrystalsPerBlock << "\n";
    header << "number of elements: " << m_NbCrystalsPerRing * m_NbRings * m_NbLayers << "\n";
    header << "number of layers: " << m_NbLayers << "\n";
    header << "number of crystals in layer: " << m_NbCrystalsPerRing * m_NbRings * m_NbLayers << "\n";
    header << "layers size depth: " << m_CrystalSizeDepth << "\n";
    header << "layers size trans: " << m_CrystalSizeTrans << "\n";
    header << "layers size axial: " << m_CrystalSizeAxial << "\n";
    // The voxel numbers and fields of view here, like the scanner name above, are fixed text. They
    // do not follow the members, so a geometry set through Initialize leaves these lines
    // unchanged.
    header << "voxels number trans: 256\n";
    header << "voxels number axial: 128\n";
    header << "field of view trans: 768.\n";
    header << "field of view axial: 256.\n";
    header << "mean depth of interaction: -1\n";
    header << "min angle difference: 90\n";
    header << "description: " << m_ScannerModel << "\n";
    return headerFile.Close();
}

// Rebuilds the table from nothing, so zeros set earlier by ProcessDeadBlocks are lost and that
// method must run after this one. With uniform set, the file name is ignored and each efficiency
// becomes 1. If reading fails, the table stays allocated with the values read so far and zeros
// elsewhere, and the result is 1.
int oScanner::ProcessCrystalEfficiency(const std::string& fileName, bool uniform)
{
    if (m_Verbose > 0)
        LogInfo("oScanner::ProcessCrystalEfficiency() ...");
    FreeCrystalEfficiency();
    // Three levels: layers, rings, crystals. Because calloc fills the pointer levels with null,
    // FreeCrystalEfficiency can release a table whose allocation stopped halfway.
    mp_CrystalEfficiency = static_cast<float***>(std::calloc(static_cast<size_t>(m_NbLayers), sizeof(float**)));
    bool allocated = mp_CrystalEfficiency != nullptr;
    for (int layer = 0; layer < m_NbLayers && allocated; layer++)
    {
        mp_CrystalEfficiency[layer] = static_cast<float**>(std::calloc(static_cast<size_t>(m_NbRings), sizeof(float*)));
        allocated = mp_CrystalEfficiency[layer] != nullptr;
        for (int ring = 0; ring < m_NbRings && allocated; ring++)
        {
            mp_CrystalEfficiency[layer][ring] =
                static_cast<float*>(std::calloc(static_cast<size_t>(m_NbCrystalsPerRing), sizeof(float)));
            allocated = mp_CrystalEfficiency[layer][ring] != nullptr;
        }
    }
    if (!allocated)
    {
        LogError("***** oScanner::ProcessCrystalEfficiency() -> Failed to allocate the crystal efficiency table !");
        FreeCrystalEfficiency();
        return 1;
    }

    if (uniform)
    {
        for (int layer = 0; layer < m_NbLayers; layer++)
            for (int ring = 0; ring < m_NbRings; ring++)
                for (int crystal = 0; crystal < m_NbCrystalsPerRing; crystal++)
                    mp_CrystalEfficiency[layer][ring][crystal] = 1.0f;
        return 0;
    }

    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (file == nullptr)
    {
        LogError("***** oScanner::ProcessCrystalEfficiency() -> Failed to open input file '", fileName, "' !");
        return 1;
    }
    // The block lists the rings and crystals of the sinogram numbering: a
    // gap row after every axial block, a gap value after every head.
    const int nbRows = m_NbAxialBlocksPerHead + m_NbRings - 1;
    const int nbColumns = m_NbHeads + m_NbCrystalsPerRing;
    const int64_t rowBytes = 4 * static_cast<int64_t>(nbColumns);
    bool seekFailed = Misc_Seek64(file, 165312, SEEK_SET) != 0;
    long long nbRead = 0;
    for (int layer = 0; layer < m_NbLayers && !seekFailed; layer++)
    {
        int ring = 0;
        for (int row = 1; row <= nbRows && !seekFailed; row++)
        {
            // Rows count from 1, so with 13 crystals per block the gaps are rows 14, 28 and 42. A
            // gap row is skipped in one seek and ring is not advanced, which keeps the stored
            // rings contiguous from 0 to 51.
            if (row % (m_NbAxialCrystalsPerBlock + 1) == 0)
            {
                seekFailed = Misc_Seek64(file, rowBytes, SEEK_CUR) != 0;
                continue;
            }
            int crystal = 0;
            for (int column = 1; column <= nbColumns && !seekFailed; column++)
            {
                // The same rule across a row: columns 14, 28 and so on up to 672 are gaps of one
                // float each, and crystal does not advance on them.
                if (column % (m_NbTransCrystalsPerBlock + 1) == 0)
                {
                    seekFailed = Misc_Seek64(file, 4, SEEK_CUR) != 0;
                    continue;
                }
                float value;
                // The index tests stand before the read, so no value is ever stored outside the
                // table. A failed read does not stop the loops; it leaves a zero in the table and
                // shows up in the count checked after the file is closed.
                if (ring < m_NbRings && crystal < m_NbCrystalsPerRing && Misc_ReadLittleEndian<float>(file, value))
                {
                    mp_CrystalEfficiency[layer][ring][crystal] = value;
                    nbRead++;
                }
                crystal++;
            }
            ring++;
        }
    }
    std::fclose(file);
    if (seekFailed)
    {
        LogError("***** oScanner::ProcessCrystalEfficiency() -> Failed to seek in input file '", fileName, "' !");
        return 1;
    }
    const long long nbExpected = static_cast<long long>(m_NbLayers) * m_NbRings * m_NbCrystalsPerRing;
    if (nbRead != nbExpected)
    {
        LogError("***** oScanner::ProcessCrystalEfficiency() -> Failed to read all data (", nbExpected,
                 ") in file '", fileName, "' (", nbRead, " read) !");
        return 1;
    }
    return 0;
}

// Writes the table as it stands, without the gaps of the input file: 32448 floats, or 129792
// bytes, for the built-in geometry. Blocks already zeroed by ProcessDeadBlocks appear as zeros.
int oScanner::WriteCrystalEfficiency(const std::string& baseName)
{
    if (m_Verbose > 0)
        LogInfo("oScanner::WriteCrystalEfficiency() ...");
    if (mp_CrystalEfficiency == nullptr)
        return NoCrystalEfficiency("WriteCrystalEfficiency");
    const std::string origin = "oScanner::WriteCrystalEfficiency()";
    const std::string path = baseName + "/" + baseName + "_eff.dat";
    oOutputFile file(origin, "output file", kCreation);
    if (file.Create(path) != 0)
        return 1;
    for (int layer = 0; layer < m_NbLayers; layer++)
        for (int ring = 0; ring < m_NbRings; ring++)
            for (int crystal = 0; crystal < m_NbCrystalsPerRing; crystal++)
                file.Put<float>(mp_CrystalEfficiency[layer][ring][crystal]);
    const long long nbExpected = static_cast<long long>(m_NbLayers) * m_NbRings * m_NbCrystalsPerRing;
    if (FinishValues(file, origin, path, nbExpected, ")") != 0)
        return 1;
    if (m_Verbose > 0)
    {
        LogInfo("  --> Written in file '", path, "'.");
        LogInfo("  --> Dimensions: [", m_NbCrystalsPerRing, ";", m_NbRings, ";", m_NbLayers,
                "] in float 32 bits raw format.");
    }
    return 0;
}

// Sets the efficiency of whole blocks to zero. Entry i of the three arrays together names one
// block, so each needs at least nbDeadBlocks entries. It changes only the efficiency table, not
// mp_CrystalMapEfficiency. Naming a block twice has no further effect.
int oScanner::ProcessDeadBlocks(int nbDeadBlocks, const int* heads, const int* axialBlocks, const int* transBlocks)
{
    // With no dead blocks the method succeeds even if the table was never built, because this test
    // comes before the null check.
    if (nbDeadBlocks == 0)
        return 0;
    if (m_Verbose > 0)
        LogInfo("oScanner::ProcessDeadBlocks() ...");
    if (nbDeadBlocks < 0)
        return 0;
    if (mp_CrystalEfficiency == nullptr)
        return NoCrystalEfficiency("ProcessDeadBlocks");
    for (int block = 0; block < nbDeadBlocks; block++)
    {
        const int head = heads[block];
        const int axialBlock = axialBlocks[block];
        const int transBlock = transBlocks[block];
        // Indices are checked block by block as the work goes on, so when a later block is
        // refused, the earlier ones are already zeroed.
        if (head < 0 || head >= m_NbHeads)
        {
            LogError("***** oScanner::ProcessDeadBlocks() -> Head index (", head,
                     ") is out of range for dead block n°", block, " !");
            return 1;
        }
        if (axialBlock < 0 || axialBlock >= m_NbAxialBlocksPerHead)
        {
            LogError("***** oScanner::ProcessDeadBlocks() -> Axial block index (", axialBlock,
                     ") is out of range for dead block n°", block, " !");
            return 1;
        }
        if (transBlock < 0 || transBlock >= m_NbTransBlocksPerHead)
        {
            LogError("***** oScanner::ProcessDeadBlocks() -> Transaxial block index (", transBlock,
                     ") is out of range for dead block n°", block, " !");
            return 1;
        }
        if (m_Verbose > 1)
            LogInfo("oScanner::ProcessDeadBlocks() -> Dead block n° ", block, " for head ", head, " at position [",
                    axialBlock, ";", transBlock, "]");
        // Example: head 2, axial block 1, transaxial block 0 gives rings 13 to 25 and crystals 26
        // to 38, that is 169 crystals in each layer.
        const int firstRing = axialBlock * m_NbAxialCrystalsPerBlock;
        const int firstCrystal = (head * m_NbTransBlocksPerHead + transBlock) * m_NbTransCrystalsPerBlock;
        for (int layer = 0; layer < m_NbLayers; layer++)
            for (int ring = firstRing; ring < firstRing + m_NbAxialCrystalsPerBlock; ring++)
                for (int crystal = firstCrystal; crystal < firstCrystal + m_NbTransCrystalsPerBlock; crystal++)
                    mp_CrystalEfficiency[layer][ring][crystal] = 0.0f;
    }
    return 0;
}
