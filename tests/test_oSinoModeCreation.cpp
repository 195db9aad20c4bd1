/*
 * Drives the constructor, the destructor, InitConversionTable and InitCrystalMap of
 * oSinoModeCreation, and reads the public members to see what each call left behind. The steps
 * after construction depend on state: the conversion table needs m_CountsLoaded and a known
 * scanner model, while the crystal map is read into the scanner that the constructor made. Console
 * output is compared too, so output is captured before the traced call and verbosity is put back
 * to 0 where the destructor's trace is unwanted.
 */
#include "oSinoModeCreation.h"

#include "oPlatform.h"
#include "oScanner.h"
#include "oTableBiograph.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
bool StartsWith(const std::string& text, const std::string& start)
{
    // compare() clamps the length to what the text holds, so a text shorter than the start
    // compares unequal instead of throwing.
    return text.compare(0, start.size(), start) == 0;
}

TEST(oSinoModeCreation, ConstructionSetsEveryMember)
{
    testing::internal::CaptureStdout();
    oSinoModeCreation* object = new oSinoModeCreation("biograph", 7, false, 42, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The flags are folded into one expression, so a failure says that one of them is set but not
    // which.
    EXPECT_FALSE(object->m_Float2D || object->m_CountsLoaded || object->m_FloatLoaded || object->m_NetTruesLoaded ||
                 object->m_PromptsLoaded || object->m_ScatterLoaded || object->m_RandomsLoaded ||
                 object->m_NormalizationLoaded || object->m_AttenuationLoaded);
    EXPECT_EQ(object->mp_FloatSino, nullptr);
    EXPECT_EQ(object->mp_NetTrues, nullptr);
    EXPECT_EQ(object->mp_Prompts, nullptr);
    EXPECT_EQ(object->mp_Scatter, nullptr);
    EXPECT_EQ(object->mp_Randoms, nullptr);
    EXPECT_EQ(object->mp_Normalization, nullptr);
    EXPECT_EQ(object->mp_MuMap, nullptr);
    EXPECT_EQ(object->mp_ACFSino, nullptr);
    EXPECT_EQ(object->mp_Table, nullptr);
    // ASSERT rather than EXPECT, because the next line goes through the pointer.
    ASSERT_NE(object->mp_Scanner, nullptr);
    EXPECT_EQ(object->mp_Scanner->m_ScannerModel, 1);
    EXPECT_EQ(object->m_WritingMode, 7);
    EXPECT_FALSE(object->m_SiddonVariant);
    EXPECT_EQ(object->m_Seed, 42);
    // -1 marks a dimension that no header has given yet; the sinogram readers fill these in.
    EXPECT_EQ(object->m_Span, -1);
    EXPECT_EQ(object->m_NbSinos, -1);
    EXPECT_EQ(object->m_NbViews, -1);
    EXPECT_EQ(object->m_NbElements, -1);
    EXPECT_EQ(object->m_MaxRingDiff, -1);
    EXPECT_EQ(object->m_ECF, 1.0);
    EXPECT_EQ(object->m_DeadTimeCorrection, 1.0f);
    EXPECT_EQ(object->m_Isotope, "INF");
    EXPECT_EQ(object->m_Frame, 0);
    EXPECT_TRUE(object->m_HalfVoxelShift);
    EXPECT_EQ(object->m_AttenuationMode, -1);
    EXPECT_EQ(object->m_HalfVoxelShiftSignX, 0.0);
    EXPECT_EQ(object->m_HalfVoxelShiftSignY, 0.0);
    EXPECT_EQ(object->m_PatientOrientation, "UNKNOWN");
    EXPECT_EQ(object->m_TotalPrompts, 0);
    EXPECT_EQ(object->m_TotalDelays, 0);
    EXPECT_EQ(object->m_TotalNetTrues, 0);
    EXPECT_EQ(object->m_TotalScatter, 0.0);
    // A negative fraction means none was asked for, and ApplyScatterFraction() then leaves the
    // scatter as it is.
    EXPECT_EQ(object->m_ScatterFraction, -1.0);
    EXPECT_EQ(object->m_TotalRandoms, 0.0);
    EXPECT_EQ(object->m_StartTime, 0u);
    EXPECT_EQ(object->m_Duration, 0u);
    EXPECT_EQ(object->m_Verbose, 0);
    // Left for later steps to set; they start at 0 rather than at whatever
    // the memory held.
    EXPECT_EQ(object->m_NbBinsPerSino, 0);
    EXPECT_EQ(object->m_ECFMultiplier, 0);
    EXPECT_EQ(object->m_TimeOffset, 0);
    EXPECT_EQ(object->m_StartTimeMs, 0u);
    EXPECT_EQ(object->m_StopTimeMs, 0u);
    EXPECT_EQ(object->m_MuMapDimX, 0);
    EXPECT_EQ(object->m_MuMapDimXYZ, 0);
    EXPECT_EQ(object->m_MuMapVoxelSizeZ, 0.0);
    delete object;
}

TEST(oSinoModeCreation, SeedsTheGeneratorAndTraces)
{
    testing::internal::CaptureStdout();
    oSinoModeCreation* object = new oSinoModeCreation("biograph", 1, true, 1, -1);
    const std::string constructed = testing::internal::GetCapturedStdout();
    // The process's generator is seeded with the seed given: seed 1 draws the
    // reference sequence's first value.
    EXPECT_EQ(Misc_Random(), 1804289383);
    // Only the start is compared, so further lines printed during construction do not matter.
    EXPECT_TRUE(StartsWith(constructed, "oSinoModeCreation::Constructor() -> Construct\n")) << constructed;
    testing::internal::CaptureStdout();
    delete object; // verbosity -1: no destructor trace
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // A negative seed is not kept: the constructor stores another one, of which only the sign can
    // be checked.
    object = new oSinoModeCreation("biograph", 1, true, -1, 0);
    EXPECT_GE(object->m_Seed, 0);
    object->m_Verbose = 1;
    testing::internal::CaptureStdout();
    delete object;
    const std::string destroyed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(StartsWith(destroyed, "oSinoModeCreation::Destructor() -> Destroy\n")) << destroyed;
}

TEST(oSinoModeCreation, ConversionTable)
{
    // Before the counts, whatever their kind, the table is refused.
    for (bool prompts : {false, true})
    {
        oSinoModeCreation object("biograph", 1, true, 5, 0);
        // m_PromptsLoaded alone does not open the way to the table; m_CountsLoaded, still false
        // here, is the flag that does.
        object.m_PromptsLoaded = prompts;
        object.m_Verbose = 1;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(object.InitConversionTable(), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "oSinoModeCreation::InitConversionTable() -> Initialize tables\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "***** oSinoModeCreation::InitConversionTable() -> Cannot initialize conversion table before net "
                  "trues !\n");
        EXPECT_EQ(object.mp_Table, nullptr);
        object.m_Verbose = 0;
    }
    {
        oSinoModeCreation object("biograph", 1, true, 5, 0);
        object.m_CountsLoaded = true;
        // The constructor chose model 1 for "biograph". Overwriting it reaches the second refusal,
        // which comes after the check of the counts.
        object.mp_Scanner->m_ScannerModel = 2;
        testing::internal::CaptureStderr();
        EXPECT_EQ(object.InitConversionTable(), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "***** oSinoModeCreation::InitConversionTable() -> Unknown scanner model !\n");
    }
    oSinoModeCreation object("biograph", 1, true, 5, 0);
    object.m_CountsLoaded = true;
    ASSERT_EQ(object.InitConversionTable(), 0);
    ASSERT_NE(object.mp_Table, nullptr);
    // Segment 0 has 109 sinograms, and the pairs of oblique segments have 97, 75 and 53 per side:
    // 109 + 2 x (97 + 75 + 53) = 559.
    EXPECT_EQ(object.mp_Table->m_NbSinos, 559);
    // The table points to the object's own scanner, not to a second one.
    EXPECT_EQ(object.mp_Table->mp_Scanner, object.mp_Scanner);
    // Called again, the table is built anew; the sanitizer build's leak
    // check tells whether the first one was released.
    ASSERT_EQ(object.InitConversionTable(), 0);
    ASSERT_NE(object.mp_Table, nullptr);
    EXPECT_EQ(object.mp_Table->GetScatterPlane(0), 0);
    EXPECT_EQ(object.mp_Table->GetScatterPlane(108), 108);
}

TEST(oSinoModeCreation, CrystalMap)
{
    oSinoModeCreation object("biograph", 1, true, 5, 0);
    ASSERT_EQ(object.InitCrystalMap(""), 0);
    ASSERT_NE(object.mp_Scanner->mp_Corner1X, nullptr);

    testsupport::TempDir dir;
    testing::internal::CaptureStderr();
    // The object already holds a usable map from the first call; a path that cannot be read must
    // still return 1.
    EXPECT_EQ(object.InitCrystalMap(dir.File("absent.qcm")), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string last = "***** oSinoModeCreation::InitCrystalMap() -> An error occured when reading the crystal map !\n";
    // The sizes are unsigned: with a shorter text the subtraction below would wrap around and
    // substr() would throw.
    ASSERT_GE(err.size(), last.size());
    EXPECT_EQ(err.substr(err.size() - last.size()), last);
}
} // namespace
