#ifndef ZELKOR_OCOMMANDLINE_H
#define ZELKOR_OCOMMANDLINE_H

#include <functional>
#include <string>
#include <vector>

// Base-10 integer read without error check, as atoi, but clamped to the int
// range instead of overflowing.
int Misc_ReadInteger(const char* text);

// Reads the options of a command line in pairs (option, then value). "-h" and
// "--help" call showHelp(0) at once; an option outside `valueOptions`, or one
// without a following value, is reported on standard error and calls
// showHelp(1). Each value is handed to `store` with its option, unchanged,
// also when it begins with "-". `showHelp` never returns.
void Misc_ReadOptionPairs(int argc, char** argv, const std::vector<std::string>& valueOptions,
                          const std::function<void(const std::string& option, const char* value)>& store,
                          void (*showHelp)(int status));

// A failed check of the command line: the message on standard error, then
// showHelp(1).
void Misc_RefuseCommandLine(bool refused, const char* message, void (*showHelp)(int status));

// The calibration factor of -c, read as a float: a value that is not a
// finite number (nan, inf, or out of the float range) would reach every
// header and record; it is refused with the value as given, then
// showHelp(1).
float Misc_ReadCalibration(const char* text, void (*showHelp)(int status));

// The lines that end both usage pages (the build stamp among them), then the
// end of the process with `status`.
[[noreturn]] void Misc_EndUsage(int status);

// The thread count of -T: at least 1, since the heavy loops deal their work
// to the threads, and at most 1024, since far more threads than any machine
// has cores only exhaust the runtime. Otherwise the message on standard
// error, then showHelp(1).
void Misc_CheckThreadCount(int nbThreads, void (*showHelp)(int status));

#endif
