/*
 * Command-line converter that turns sinograms into data files. It gathers the options into local
 * variables, refuses an incomplete command line, then drives one oSinoModeCreation object through
 * a fixed sequence: input files, conversion table, optional random and scatter totals, crystal map
 * and finally the conversion itself. Each step returns non-zero on failure, which is logged and
 * ends the program with status 1, so a later step runs only on what the earlier ones have set up.
 */
#include "oCommandLine.h"
#include "oOutputManager.h"
#include "oSinoModeCreation.h"

#include <omp.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace
{
// Serves both as the plain help page and as the callback given to the Misc_ functions that read
// and check the command line. The caller chooses the status, which is handed on to Misc_EndUsage
// after the text.
void showHelp(int status)
{
    // The text "Usage:  zelkor_converter  " takes 26 characters, so 25 spaces plus the opening
    // bracket put the options of the next lines right under "-o".
    const std::string indent(25, ' ');
    std::cout << std::endl;
    std::cout << "Usage:  zelkor_converter  -o output_root  -n sino_nm.h33" << std::endl;
    std::cout << indent << "(-t sino_tr.s.hdr) OR (-p sino_pt.s.hdr  -r sino_srm.h33)" << std::endl;
    std::cout << indent << "[-s sino_sct_00.s.hdr]" << std::endl;
    std::cout << indent << "[-a mumap.v.hdr] OR [-A sino_at.s]" << std::endl;
    std::cout << indent << "[-c calib_factor]" << std::endl;
    std::cout << indent << "[-S seed] [-v verbose]" << std::endl;
    std::cout << indent << "[-T nbThread]" << std::endl;
    std::cout << std::endl;
    std::cout << "   [Mandatory options]:" << std::endl;
    std::cout << "   -o  value: give the root output file name (no path allowed, it will be created in working directory)" << std::endl;
    std::cout << "   -n  value: give the normalisation sinogram header file name" << std::endl;
    std::cout << "   THEN" << std::endl;
    std::cout << "   -t  value: give the net trues sinogram header file name (alternative to -p)" << std::endl;
    std::cout << "   OR" << std::endl;
    std::cout << "   -p  value: give the prompts sinogram header file name (alternative to -t)" << std::endl;
    std::cout << "   -r  value: give the randoms sinogram header file name (useful when -p is used)" << std::endl;
    std::cout << std::endl;
    std::cout << "   [Options]:" << std::endl;
    std::cout << "   -s  value: give the scatter sinogram header file name" << std::endl;
    std::cout << "   -a  value: give the file name of the mu-map interfile header (have to provide a crystal map -c) (alternative to -A)" << std::endl;
    std::cout << "   -A  value: give the attenuation sinogram data file (supposed to have same dimensions as other sinograms) (alternative to -a)" << std::endl;
    std::cout << "   -c  value: give the calibration factor associated to the acquisition (default: 1)" << std::endl;
    std::cout << "   -T  value: give the number of threads for computation (default: 1)" << std::endl;
    std::cout << "   -S  value: random generator seed (negative seeds will take time and pid) (used to shuffle the histogram bins order)" << std::endl;
    std::cout << "   -v  value: give the verbose level" << std::endl;
    std::cout << "   -h       : print this help page and quit" << std::endl;
    std::cout << std::endl;
    std::cout << "  This program is used to create generic Zelkor data-files from Siemens Biograph TruePoint w/ TrueV sinograms resulting from the use of the e7 tools." << std::endl;
    Misc_EndUsage(status);
}

} // namespace

int main(int argc, char** argv)
{
    // A call without arguments is taken as a request for help, hence status 0 rather than an
    // error.
    if (argc == 1) showHelp(0);
    std::cout << std::endl;

    std::string rootName = "";
    std::string netTrues = "";
    std::string prompts = "";
    std::string randoms = "";
    std::string scatter = "";
    std::string normalization = "";
    std::string attenuation = "";
    // Stays -1 unless -a sets it to 0 or -A sets it to 1, which tells the conversion how to take
    // the attenuation file.
    int attenuationMode = -1;
    float calibration = 1.0f;
    int verbose = 0;
    int nbThreads = 1;
    // Negative by default, so without -S the shuffle follows the rule for negative seeds given in
    // the help text, and the bin order can differ between runs.
    int seed = -1;

    // A new option that takes a value needs both an entry here and a branch in the lambda below; a
    // listed option without a branch would have no effect.
    const std::vector<std::string> valueOptions = {"-o", "-s", "-t", "-p", "-r", "-n",
                                                   "-a", "-A", "-c", "-v", "-T", "-S"};
    // The lambda captures by reference because it stores its results in the locals above, which
    // the checks after this call then read.
    Misc_ReadOptionPairs(argc, argv, valueOptions, [&](const std::string& option, const char* value) {
        if (option == "-o") rootName = value;
        else if (option == "-s") scatter = value;
        else if (option == "-t") netTrues = value;
        else if (option == "-p") prompts = value;
        else if (option == "-r") randoms = value;
        else if (option == "-n") normalization = value;
        else if (option == "-a")
        {
            // Both attenuation options write the same two variables, so name and mode always
            // match, and if both are given the one handled last wins.
            attenuation = value;
            attenuationMode = 0;
        }
        else if (option == "-A")
        {
            attenuation = value;
            attenuationMode = 1;
        }
        else if (option == "-c") calibration = Misc_ReadCalibration(value, showHelp);
        else if (option == "-v") verbose = Misc_ReadInteger(value);
        else if (option == "-T") nbThreads = Misc_ReadInteger(value);
        else if (option == "-S") seed = Misc_ReadInteger(value);
    }, showHelp);

    Misc_RefuseCommandLine(rootName.empty(), "***** Please provide a root output file name !", showHelp);
    // One of the two is enough to pass; when both are given, both names go on to InitInputFiles.
    Misc_RefuseCommandLine(netTrues.empty() && prompts.empty(),
                           "***** Please provide an input sinogram (net-trues or prompts) !", showHelp);
    Misc_RefuseCommandLine(normalization.empty(), "***** Please provide a normalization sinogram !", showHelp);
    // Has to come before omp_set_num_threads, which requires a positive count.
    Misc_CheckThreadCount(nbThreads, showHelp);
    // Every parallel step, the clearing of the input blocks included, runs
    // on the threads asked for.
    omp_set_num_threads(nbThreads);
    // Caps high levels only: 7 becomes 3, while a negative level goes through unchanged.
    if (verbose > 3) verbose = 3;

    // Before the log empties anything: an input that is an output of this
    // run would be lost.
    if (oOutputManager::RefuseRunOutputs(rootName, {netTrues, prompts, randoms, scatter, normalization, attenuation}))
        std::exit(1);
    oOutputManager* outputManager = new oOutputManager(rootName, verbose);
    outputManager->LogCommandLine(argc, argv);

    oSinoModeCreation* conversion = new oSinoModeCreation("biograph", 1, true, seed, verbose);
    // Nearly all of these arguments are strings, so the compiler can't notice two swapped names;
    // keep them in the order of the declaration. The literal arguments stand for settings that
    // this program offers no option for.
    if (conversion->InitInputFiles("", netTrues, prompts, "", randoms, scatter, normalization, attenuation,
                                   attenuationMode, 0.0f, false, calibration))
    {
        LogError("***** Error while initializing input sinograms !");
        std::exit(1);
    }
    if (conversion->InitConversionTable())
    {
        LogError("***** Error while initializing output sinogram !");
        std::exit(1);
    }
    // The name is tested first, so without a randoms file the total is not computed and its
    // absence is no error. The scatter step below works the same way.
    if (!randoms.empty() && conversion->ComputeTotalRandom())
    {
        LogError("***** Error while computing total random counts !");
        std::exit(1);
    }
    if (!scatter.empty() && conversion->ComputeTotalScatter())
    {
        LogError("***** Error while computing total scatter counts !");
        std::exit(1);
    }
    if (conversion->InitCrystalMap(""))
    {
        LogError("***** Error while initializing u-map !");
        std::exit(1);
    }
    if (conversion->ProcessListMode(true, nbThreads, true))
    {
        LogError("***** Error while processing the list-mode file !");
        std::exit(1);
    }

    // Reached only after success, as the failures above leave through std::exit, which doesn't
    // destroy heap objects. The conversion goes first so that the output manager outlives it.
    delete conversion;
    delete outputManager;
    std::cout << std::endl;
    return 0;
}
