#ifndef ZELKOR_OPROGRESSDISPLAY_H
#define ZELKOR_OPROGRESSDISPLAY_H

#include <iostream>
#include <string>

// A progress display on standard output only (never in the log): every
// update begins with backspaces that erase the previous one (57 in most
// displays, 60 in the list-mode attenuation pass, 56 in the quenvar reader's
// whole-file load) and is flushed without an end of line; the last update
// ends the line.
class oProgressDisplay
{
  public:
    template <typename... Args>
    static void Update(int nbBackspaces, const Args&... args)
    {
        std::cout << std::string(static_cast<size_t>(nbBackspaces), '\b');
        (std::cout << ... << args);
        std::cout << std::flush;
    }

    template <typename... Args>
    static void Finish(int nbBackspaces, const Args&... args)
    {
        std::cout << std::string(static_cast<size_t>(nbBackspaces), '\b');
        (std::cout << ... << args);
        std::cout << std::endl;
    }
};

#endif
