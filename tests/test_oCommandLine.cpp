/*
 * Runs Misc_ReadInteger over a table of texts: digits are read up to the first misfit, no number
 * gives 0, and out-of-range values stop at INT_MAX or INT_MIN.
 */
#include "oCommandLine.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{
TEST(oCommandLine, IntegersAreClampedToTheIntRange)
{
    const struct
    {
        const char* text;
        int expected;
    } cases[] = {
        {"12", 12},          {"-3", -3},          {"abc", 0},           {"7x", 7},
        {"2147483648", INT_MAX}, {"-99999999999", INT_MIN}, {"  42", 42}, {"", 0},
    };
    for (const auto& entry : cases) EXPECT_EQ(Misc_ReadInteger(entry.text), entry.expected) << entry.text;
}
} // namespace
