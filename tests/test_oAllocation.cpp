#include "oAllocation.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// An allocator that grants at most `budget` elements per allocation, so that
// a failed allocation can be had without exhausting the test's memory.
template <typename T>
struct BudgetAllocator
{
    using value_type = T;
    size_t budget = 0;

    explicit BudgetAllocator(size_t elements) : budget(elements) {}
    template <typename U>
    BudgetAllocator(const BudgetAllocator<U>& other) : budget(other.budget)
    {
    }
    T* allocate(size_t count)
    {
        if (count > budget) throw std::bad_alloc();
        return std::allocator<T>().allocate(count);
    }
    void deallocate(T* pointer, size_t count) { std::allocator<T>().deallocate(pointer, count); }
    template <typename U>
    bool operator==(const BudgetAllocator<U>& other) const
    {
        return budget == other.budget;
    }
    template <typename U>
    bool operator!=(const BudgetAllocator<U>& other) const
    {
        return budget != other.budget;
    }
};

using BudgetVector = std::vector<float, BudgetAllocator<float>>;

using testsupport::Capture;
using testsupport::Captured;

const char* const kOrigin = "oTest::Operation()";

// A failed resize reports what it was for and leaves the vector as it was;
// a granted one zeroes what it adds. Beyond what the vector can count it
// fails before asking for any memory (std::length_error).
TEST(oAllocation, ResizeReportsAndKeepsTheVector)
{
    struct Case
    {
        const char* name;
        size_t count;
        int status;
    };
    const size_t beyondCounting = BudgetVector(BudgetAllocator<float>(1)).max_size() + 1;
    const Case cases[] = {
        {"within the budget", 16, 0},
        {"beyond the budget", 17, 1},
        {"beyond what a vector counts", beyondCounting, 1},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        BudgetVector values({1.5f, 2.5f, 3.5f}, BudgetAllocator<float>(16));
        const Captured outcome =
            Capture([&]() { return Misc_ResizeVector(values, test.count, kOrigin, "the values (", test.count, ")"); });
        EXPECT_EQ(outcome.status, test.status);
        if (test.status == 0)
        {
            EXPECT_EQ(outcome.err, "");
            EXPECT_EQ(values, BudgetVector({1.5f, 2.5f, 3.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                           BudgetAllocator<float>(16)));
        }
        else
        {
            EXPECT_EQ(outcome.err, "***** oTest::Operation() -> Failed to allocate the values (" +
                                       std::to_string(test.count) + ") !\n");
            EXPECT_EQ(values, BudgetVector({1.5f, 2.5f, 3.5f}, BudgetAllocator<float>(16)));
        }
    }
}

TEST(oAllocation, AppendReportsAndKeepsTheVector)
{
    // Full: the next value needs a larger block than the budget grants.
    std::vector<std::string, BudgetAllocator<std::string>> names(BudgetAllocator<std::string>(2));
    names.reserve(2);
    for (const char* name : {"first", "second", "third"})
    {
        SCOPED_TRACE(name);
        const bool fits = names.size() < 2;
        const Captured outcome = Capture([&]() { return Misc_AppendToVector(names, name, kOrigin, "the name ", name); });
        EXPECT_EQ(outcome.status, fits ? 0 : 1);
        EXPECT_EQ(outcome.err, fits ? "" : std::string("***** oTest::Operation() -> Failed to allocate the name ") +
                                               name + " !\n");
    }
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "first");
    EXPECT_EQ(names[1], "second");
}

// Only the failures of an allocation become a status: any other exception
// is a fault of the caller's and goes on.
TEST(oAllocation, OnlyAllocationFailuresBecomeAStatus)
{
    const Captured outcome =
        Capture([]() { return Misc_Allocate([]() { throw std::bad_array_new_length(); }, kOrigin, "the table"); });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "***** oTest::Operation() -> Failed to allocate the table !\n");
    EXPECT_THROW(Misc_Allocate([]() { throw std::runtime_error("not memory"); }, kOrigin, "the table"),
                 std::runtime_error);
}
} // namespace
