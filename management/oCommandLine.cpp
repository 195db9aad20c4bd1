/*
 * Turns command-line arguments into option values and ends the program when they are not
 * acceptable. The checks report the error and call showHelp, and the code after such a call counts
 * on it not returning. Misc_EndUsage, which leaves through std::exit, can give a help function
 * that ending.
 */
#include "oCommandLine.h"

#include "oMiscellaneous.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>

// Values beyond the int range are clamped rather than wrapped: 3000000000 gives 2147483647. Text
// without a leading number gives 0.
int Misc_ReadInteger(const char* text)
{
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

void Misc_ReadOptionPairs(int argc, char** argv, const std::vector<std::string>& valueOptions,
                          const std::function<void(const std::string& option, const char* value)>& store,
                          void (*showHelp)(int status))
{
    for (int index = 1; index < argc; index++)
    {
        const std::string option = argv[index];
        if (option == "-h" || option == "--help") showHelp(0);
        if (std::find(valueOptions.begin(), valueOptions.end(), option) == valueOptions.end())
        {
            std::cerr << "***** Unknown option " << option << " !" << std::endl;
            showHelp(1);
        }
        if (index == argc - 1)
        {
            std::cerr << "***** Not enaugh arguments after option " << option << " !" << std::endl;
            showHelp(1);
        }
        // The value is consumed with its option, so one that starts with a dash is still taken as
        // a value. The check above keeps this step from going past the last argument.
        store(option, argv[++index]);
    }
}

void Misc_RefuseCommandLine(bool refused, const char* message, void (*showHelp)(int status))
{
    if (!refused) return;
    std::cerr << message << std::endl;
    showHelp(1);
}

float Misc_ReadCalibration(const char* text, void (*showHelp)(int status))
{
    const float calibration = Misc_ToSingle(std::strtod(text, nullptr));
    // Tested after the conversion to single precision, the form that is returned.
    if (!std::isfinite(calibration))
    {
        std::cerr << "***** Please provide a finite calibration factor ('" << text << "' given) !" << std::endl;
        showHelp(1);
    }
    return calibration;
}

void Misc_EndUsage(int status)
{
    std::cout << std::endl;
    std::cout << "  Compiled with OpenMP" << std::endl;
    std::cout << std::endl;
    std::cout << "  Build date: " << __DATE__ << " " << __TIME__ << std::endl;
    std::cout << std::endl;
    std::exit(status);
}

// The accepted range is 1 to 1024, both included.
void Misc_CheckThreadCount(int nbThreads, void (*showHelp)(int status))
{
    Misc_RefuseCommandLine(nbThreads < 1, "***** Please provide a number of threads of at least 1 !", showHelp);
    Misc_RefuseCommandLine(nbThreads > 1024, "***** Please provide a number of threads of at most 1024 !", showHelp);
}
