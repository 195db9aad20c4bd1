/*
 * Checks that exactly one counts input was given, loads it, and then loads the requested
 * corrections. The order matters: settings come before the readers that use them, counts before
 * the corrections sized from them, and the scatter scaling after everything it sums. The first
 * failing step ends the sequence with 1, and what was loaded before it stays in place.
 */
#include "oSinoModeCreation.h"

#include "oOutputManager.h"

// An empty string means that the file was not given.
int oSinoModeCreation::InitInputFiles(const std::string& floatSino, const std::string& netTrues,
                                      const std::string& prompts, const std::string& listMode,
                                      const std::string& randoms, const std::string& scatter,
                                      const std::string& normalization, const std::string& attenuation,
                                      int attenuationMode, float timeOffset, bool float2D, float calibration)
{
    if (m_Verbose > 0) LogInfo("oSinoModeCreation::InitInputFile() -> Initialize input file(s)");

    const int nbCountsInputs = (floatSino.empty() ? 0 : 1) + (netTrues.empty() ? 0 : 1) + (prompts.empty() ? 0 : 1) +
                               (listMode.empty() ? 0 : 1);
    if (nbCountsInputs > 1)
    {
        LogError("***** oSinoModeCreation::InitInputFiles() -> Please provide only one sort of input file !");
        return 1;
    }
    if (nbCountsInputs == 0)
    {
        LogError("***** oSinoModeCreation::InitInputFiles() -> Please provide an input file !");
        return 1;
    }

    // These settings must precede the readers: InitFloat tests m_Float2D, and the frame times are
    // computed from m_TimeOffset.
    m_Float2D = float2D;
    m_ECFMultiplier = 1;
    // Seconds become whole milliseconds, cut toward zero: 2.5 gives 2500, of which the frame times
    // later use 2 s.
    m_TimeOffset = static_cast<int>(static_cast<double>(timeOffset) * 1000.0);

    if (!netTrues.empty())
    {
        if (InitNetTrue(netTrues))
        {
            LogError("***** oSinoModeCreation::InitInputFiles() -> An error occured while initalizing net-trues !");
            return 1;
        }
    }
    else if (!prompts.empty())
    {
        if (InitPrompt(prompts))
        {
            LogError("***** oSinoModeCreation::InitInputFiles() -> An error occured while initalizing prompts !");
            return 1;
        }
    }
    else if (!listMode.empty())
    {
        // List mode takes part in the count above, so it is refused with a message of its own.
        LogError("***** oSinoModeCreation::InitInputFiles() -> Cannot use list-mode file !");
        return 1;
    }
    else
    {
        // Only a warning: withCorrections below is what leaves the two files unread.
        if (!scatter.empty() || !randoms.empty())
            LogError("!!!!! oSinoModeCreation::InitInputFiles() -> Scatter and random corrections are ignored when providing a float sinogram !");
        if (InitFloat(floatSino))
        {
            LogError("***** oSinoModeCreation::InitInputFiles() -> An error occured while initalizing float sinogram !");
            return 1;
        }
    }
    // InitRandom, InitScatter and InitNormalization refuse to run until this is set.
    m_CountsLoaded = true;

    // Normalization and attenuation do not depend on this, so they are still loaded for a float
    // sinogram.
    const bool withCorrections = floatSino.empty();
    if (!randoms.empty() && withCorrections && InitRandom(randoms))
    {
        LogError("***** oSinoModeCreation::InitInputFiles() -> An error occured while initalizing randoms !");
        return 1;
    }
    if (!scatter.empty() && withCorrections && InitScatter(scatter))
    {
        LogError("***** oSinoModeCreation::InitInputFiles() -> An error occured while initalizing scatters !");
        return 1;
    }
    if (!normalization.empty() && InitNormalization(normalization, calibration))
    {
        LogError("***** oSinoModeCreation::InitInputFiles() -> An error occured while initalizing normalization !");
        return 1;
    }
    if (!attenuation.empty())
    {
        // Stored first, so that the mode is in place when InitAttenuation runs.
        m_AttenuationMode = attenuationMode;
        if (InitAttenuation(attenuation))
        {
            LogError("***** oSinoModeCreation::InitInputFiles() -> An error occured while initalizing attenuation !");
            return 1;
        }
    }
    // Has to follow the randoms and the normalization: with prompts, the net trues need the
    // randoms, and the scatter sum is divided by the factors once they are loaded. Run earlier, it
    // would arrive at another scale or skip the scaling.
    if (!scatter.empty() && withCorrections && ApplyScatterFraction())
    {
        LogError("***** oSinoModeCreation::InitInputFiles() -> An error occured while applying scatter fraction !");
        return 1;
    }

    if (m_Verbose > 0) LogInfo("oSinoModeCreation::InitInputFile() -> Finish initializing input file(s)");
    return 0;
}
