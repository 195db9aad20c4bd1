#ifndef ZELKOR_OALLOCATION_H
#define ZELKOR_OALLOCATION_H

#include "oOutputManager.h"

#include <cstddef>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

// Storage sized from the inputs (a header's sizes, the threads or replicates
// asked for, the lines of a list) may not be had, and the standard
// containers then throw: out of a class, or out of an OpenMP region, that
// ends the process with no word of what was missing. These helpers take such
// an allocation and, when the memory cannot be had, write "***** " + origin +
// " -> Failed to allocate " + what + " !" and return 1 (0 on success). The
// container is then left as it was, as resize, assign and push_back promise
// when they throw.

// Runs `allocation`, a callable that allocates and may throw for want of
// memory (or for a size beyond what the container can count).
template <typename Allocation, typename... What>
int Misc_Allocate(Allocation&& allocation, const char* origin, const What&... what)
{
    bool allocated = false;
    try
    {
        allocation();
        allocated = true;
    }
    catch (const std::bad_alloc&)
    {
    }
    catch (const std::length_error&)
    {
    }
    if (allocated) return 0;
    // Reported once the exception, and whatever it held, is gone.
    LogError("***** ", origin, " -> Failed to allocate ", what..., " !");
    return 1;
}

// `vector` resized to `count` elements, the new ones value-initialised (zero
// for numbers, null for pointers).
template <typename T, typename Allocator, typename... What>
int Misc_ResizeVector(std::vector<T, Allocator>& vector, size_t count, const char* origin, const What&... what)
{
    return Misc_Allocate([&vector, count]() { vector.resize(count); }, origin, what...);
}

// `value` appended to `vector`.
template <typename T, typename Allocator, typename... What>
int Misc_AppendToVector(std::vector<T, Allocator>& vector, typename std::vector<T, Allocator>::value_type value,
                        const char* origin, const What&... what)
{
    return Misc_Allocate([&vector, &value]() { vector.push_back(std::move(value)); }, origin, what...);
}

#endif
