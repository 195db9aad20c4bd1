/*
 * Allocates a small sinogram, checks its null end markers, writes every element and frees it, then
 * checks that dimensions below one yield nullptr.
 */
#include "oE7Sinogram.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
TEST(oE7Sinogram, SinogramStorage)
{
    float*** sinogram = oE7Sinogram::AllocateSinogram<float>(3, 2, 5);
    ASSERT_NE(sinogram, nullptr);
    // Both pointer levels end in a null entry: index 3 follows planes 0 to 2.
    EXPECT_EQ(sinogram[3], nullptr);
    EXPECT_EQ(sinogram[2][2], nullptr);
    for (int plane = 0; plane < 3; plane++)
        for (int view = 0; view < 2; view++)
            for (int element = 0; element < 5; element++) sinogram[plane][view][element] = 1.0f;
    oE7Sinogram::FreeSinogram(sinogram);
    oE7Sinogram::FreeSinogram<int16_t>(nullptr);
    EXPECT_EQ(oE7Sinogram::AllocateSinogram<int16_t>(0, 2, 5), nullptr);
    EXPECT_EQ(oE7Sinogram::AllocateSinogram<int16_t>(2, -1, 5), nullptr);
    EXPECT_EQ(oE7Sinogram::AllocateSinogram<int16_t>(2, 2, 0), nullptr);
}
} // namespace
