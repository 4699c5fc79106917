#pragma once

#include <array>
#include <cstddef>
#include <vector>

// Hann windows for the grain lengths in use, shared by all voices of one processor. Entries are
// filled on demand with the same formula a grain would evaluate per sample, so a grain reads the
// same value from the table as it would compute. Memory is sized in prepare(); the audio thread
// only fills and reads. A grain whose length has no table computes its window directly.
class GrainWindowCache
{
public:
    static constexpr int numTables = 3;

    // 2π cut off after eleven decimals, on purpose: every grain window, and with it every output
    // sample, depends on this exact double; a full-precision 2π would round some windows differently.
    static constexpr double windowTwoPi = 6.28318530718;

    // Sizes every table for grains of up to longestGrainLength samples and forgets what they held.
    void prepare (int longestGrainLength);

    // Returns the table index for a grain of this length, or -1 when every table is in use.
    int acquire (int length) noexcept;
    void release (int index) noexcept;

    // The window of table index, filled at least up to (not including) age end. Inline: every
    // sounding grain asks once per chunk, and mostly finds its window filled already.
    const float* windowUpTo (int index, int end) noexcept
    {
        auto& table = tables[static_cast<std::size_t> (index)];

        if (table.filled < end)
            fill (table, end);

        return table.values.data();
    }

    static float windowAt (int age, int length) noexcept;

private:
    struct Table
    {
        std::vector<float> values;
        int length = 0;
        int filled = 0;
        int users = 0;
    };

    static void fill (Table& table, int end) noexcept;

    std::array<Table, numTables> tables;
    int capacity = 0;
};
