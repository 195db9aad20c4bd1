/*
 * Turns a command line into one conversion run, from a list-mode file and correction sinograms to
 * Zelkor data files. The options are gathered into local variables and checked before any output
 * is opened. A single conversion object then carries the state from step to step: tables and
 * corrections are loaded first, the normalization file is built next, and the events are processed
 * last. A nonzero result from a conversion step ends the run with status 1, so later steps can
 * count on the earlier ones.
 */
#include "oCommandLine.h"
#include "oListModeCreation.h"
#include "oOutputManager.h"

#include <omp.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace
{
// Also handed to the command-line helpers as their usage callback, so its signature has to suit
// them. The status is passed on unchanged to Misc_EndUsage.
void showHelp(int status)
{
    // The usage line spends 26 characters before its first dash; 25 blanks plus the opening
    // bracket put the dashes of the following lines in that same column.
    const std::string indent(25, ' ');
    std::cout << std::endl;
    std::cout << "Usage:  zelkor_converter  -l listModeFile.l.hdr  -o output_root  -n sinograms_list.txt" << std::endl;
    std::cout << indent << "[-s sinograms_list.txt] [-r sinograms_list.txt] [-a mumap.v.hdr]" << std::endl;
    std::cout << indent << "[-c calib_factor]" << std::endl;
    std::cout << indent << "[-v verbose]" << std::endl;
    std::cout << indent << "[-T nbThreads]" << std::endl;
    std::cout << std::endl;
    std::cout << "   [Mandatory options]:" << std::endl;
    std::cout << "   -o  value: give the output root file name (no path allowed, it will be created in working directory)" << std::endl;
    std::cout << "   -l  value: give the scanner listmode header file name" << std::endl;
    std::cout << "   -n  value: give the file name containing the normalisation sinogram interfile headers file names" << std::endl;
    std::cout << std::endl;
    std::cout << "   [Options]:" << std::endl;
    std::cout << "   -s  value: give the file name containing the scatter sinogram interfile headers file names" << std::endl;
    std::cout << "   -r  value: give the file name containing the random sinogram interfile headers file names (also requires -s)" << std::endl;
    std::cout << "   -a  value: give the file name of the u-map interfile header" << std::endl;
    // The bracket notation leaves 0 out and takes 1 in, which is the range main checks.
    std::cout << "   -f  value: give a fraction ]0:1] of the events to keep (randomly chosen) (default: 1.)" << std::endl;
    std::cout << "   -c  value: give the calibration factor associated to the acquisition (default: 1)" << std::endl;
    std::cout << "   -v  value: give the verbose level" << std::endl;
    std::cout << "   -T  value: give the number of threads (default: 1)" << std::endl;
    std::cout << "   -h       : print this help page and quit" << std::endl;
    std::cout << std::endl;
    // For three sinograms the file has four lines: the number 3, then one header name per line.
    std::cout << "  For options -n, -s and -r, the provided file must be a text file containing on the first line the number of" << std::endl;
    std::cout << "  sinograms and then on each line the header name of each sinogram." << std::endl;
    std::cout << std::endl;
    std::cout << "  This program is used to create generic Zelkor data-files from Siemens Biograph TruePoint w/ TrueV list-mode and sinograms resulting from the use of the e7 tools." << std::endl;
    Misc_EndUsage(status);
}

// A failed step ends the run at once, its line on standard error only.
void Fail(const char* message)
{
    std::cerr << message << std::endl;
    // std::exit does not unwind main, so the two deletes at its end are skipped on this path.
    std::exit(1);
}
} // namespace

int main(int argc, char** argv)
{
    // No argument at all is a request for help, not an error, hence status 0.
    if (argc == 1) showHelp(0);
    std::cout << std::endl;

    // The empty() tests further down tell an option that was given from one left out.
    std::string listMode = "";
    std::string rootName = "";
    std::string scatter = "";
    std::string randoms = "";
    std::string normalization = "";
    std::string attenuation = "";
    double doseFraction = 1.0;
    int seed = -1;
    float calibration = 1.0f;
    int verbose = 0;
    int nbThreads = 1;

    // Each name here needs its own branch in the callback below, and a new option must be added in
    // both places. -h takes no value and so is not listed.
    const std::vector<std::string> valueOptions = {"-l", "-o", "-s", "-r", "-n", "-a",
                                                   "-f", "-S", "-c", "-v", "-T"};
    // The callback captures the variables above by reference and writes straight into them; if it
    // is called twice for one option, the later value replaces the earlier.
    Misc_ReadOptionPairs(argc, argv, valueOptions, [&](const std::string& option, const char* value) {
        // For -f, text that holds no number, such as "abc", makes strtod return 0, which the range
        // check below then refuses.
        if (option == "-l") listMode = value;
        else if (option == "-o") rootName = value;
        else if (option == "-s") scatter = value;
        else if (option == "-r") randoms = value;
        else if (option == "-n") normalization = value;
        else if (option == "-a") attenuation = value;
        else if (option == "-f") doseFraction = std::strtod(value, nullptr);
        else if (option == "-S") seed = Misc_ReadInteger(value);
        else if (option == "-c") calibration = Misc_ReadCalibration(value, showHelp);
        else if (option == "-v") verbose = Misc_ReadInteger(value);
        else if (option == "-T") nbThreads = Misc_ReadInteger(value);
    }, showHelp);

    Misc_RefuseCommandLine(listMode.empty(), "***** Please provide an input list-mode file name !", showHelp);
    Misc_RefuseCommandLine(rootName.empty(), "***** Please provide an output root file name !", showHelp);
    Misc_RefuseCommandLine(normalization.empty(), "***** Please provide a normalization sinogram list !", showHelp);
    // Written as a negation so that a fraction that is not a number, which
    // would keep no event, is refused as well.
    Misc_RefuseCommandLine(!(doseFraction > 0.0 && doseFraction <= 1.0),
                           "***** Please provide an accurate dose fraction !", showHelp);
    Misc_RefuseCommandLine(scatter.empty(), "***** Please provide a scatter sinogram list !", showHelp);
    // Has to come before omp_set_num_threads, which accepts only a positive count.
    Misc_CheckThreadCount(nbThreads, showHelp);
    // Every parallel step, the clearing of the input blocks included, runs
    // on the threads asked for.
    omp_set_num_threads(nbThreads);
    // A level of 7 becomes 3, while lower values pass unchanged. Both objects built below receive
    // the limited level.
    if (verbose > 3) verbose = 3;

    // Before the log empties anything: an input that is an output of this
    // run would be lost.
    if (oOutputManager::RefuseRunOutputs(rootName, {listMode, scatter, randoms, normalization, attenuation}))
        std::exit(1);
    // Created before the conversion and deleted after it, so that it exists throughout the
    // conversion's lifetime, destructor included.
    oOutputManager* outputManager = new oOutputManager(rootName, verbose);
    outputManager->LogCommandLine(argc, argv);

    oListModeCreation* conversion = new oListModeCreation("biograph", seed, nbThreads, verbose);
    if (conversion->InitConversionTable()) Fail("***** Error while initializing conversion table !");
    if (!scatter.empty() && conversion->InitScatter(scatter, ""))
        Fail("***** Error while initializing scatter sinograms !");
    // Without -r this step is skipped and the run goes on.
    if (!randoms.empty() && conversion->InitRandom(randoms)) Fail("***** Error while initializing random sinograms !");
    // The calibration factor enters the run only here, together with the normalization.
    if (!normalization.empty() && conversion->InitNormalization(normalization, calibration))
        Fail("***** Error while initializing normalization sinogram !");
    // The || runs SaveAttenuation only once InitAttenuation has returned 0; a failure of either
    // gives the same message.
    if (!attenuation.empty() && (conversion->InitAttenuation(attenuation, true) || conversion->SaveAttenuation()))
        Fail("***** Error while initializing u-map !");
    if (conversion->InitCrystalMap("", true)) Fail("***** Error while initializing crystal map !");

    // Kept after the corrections and the crystal map, so that all of them are set up on the object
    // by then.
    if (conversion->BuildZelkorNormalizationFile()) Fail("***** Error while building the Zelkor normalization file !");
    // No vendor-word copy, Zelkor records, one replicate switched every
    // second, delayed events dropped, the generic list-mode output written.
    if (conversion->ProcessListMode(listMode, rootName, false, true, doseFraction, 1, 1000, false, true))
        Fail("***** Error while processing the whole list-mode file !");

    delete conversion;
    delete outputManager;
    std::cout << std::endl;
    // Reached only when every conversion step that ran returned 0.
    return 0;
}
