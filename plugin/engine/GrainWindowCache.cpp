/*
 * Keeps a few Hann window tables, each tied to one grain length and shared by the grains using it.
 * acquire() reuses the table already holding that length or claims the first unused one, and
 * release() drops a user. windowUpTo() extends a table lazily through fill() and windowAt().
 * prepare() must run first, since capacity starts at zero.
 */
#include "engine/GrainWindowCache.h"

#include <cmath>

void GrainWindowCache::prepare (int longestGrainLength)
{
    // One slot past the longest grain, so ages 0 through longestGrainLength fit.
    capacity = longestGrainLength + 1;

    for (auto& table : tables)
    {
        table.values.assign (static_cast<size_t> (capacity), 0.0f);
        table.length = 0;
        table.filled = 0;
        table.users = 0;
    }
}

int GrainWindowCache::acquire (int length) noexcept
{
    if (length > capacity)
        return -1;

    int unused = -1;

    for (int i = 0; i < numTables; ++i)
    {
        auto& table = tables[static_cast<size_t> (i)];

        // A matching length keeps its filled values, even when no users are left.
        if (table.length == length)
        {
            ++table.users;
            return i;
        }

        if (table.users == 0 && unused < 0)
            unused = i;
    }

    if (unused >= 0)
    {
        auto& table = tables[static_cast<size_t> (unused)];
        table.length = length;
        table.filled = 0;
        table.users = 1;
    }

    return unused;
}

void GrainWindowCache::release (int index) noexcept
{
    if (index >= 0)
        --tables[static_cast<size_t> (index)].users;
}

void GrainWindowCache::fill (Table& table, int end) noexcept
{
    for (; table.filled < end; ++table.filled)
        table.values[static_cast<size_t> (table.filled)] = windowAt (table.filled, table.length);
}

float GrainWindowCache::windowAt (int age, int length) noexcept
{
    // Example: age 25 of length 100 gives 0.5 * (1 - cos(π/2)), about 0.5.
    return 0.5f * (1.0f - static_cast<float> (std::cos (windowTwoPi * age / length)));
}
