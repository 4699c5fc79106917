#pragma once

#include "Params.h"

namespace test_support
{
// Text typed into a parameter's value box (or given to ondrel-render's --set), the plain value the
// plug-in reads from it, and the text the box shows for that value afterwards. Shared by the
// parameter tests and the render tool's tests, so the tool is held to the same reading.
struct TypedTextCase
{
    const char* id;
    const char* text;
    float plain;
    const char* shown;
};

using ids = Params::ids;

inline constexpr TypedTextCase typedTextCases[] = {
    { ids::size, "90 ms", 0.09f, "90 ms" },      { ids::size, "90ms", 0.09f, "90 ms" },
    { ids::size, "0.09 s", 0.09f, "90 ms" },     { ids::size, "90", 0.09f, "90 ms" },
    { ids::size, " +90 MS ", 0.09f, "90 ms" },   { ids::size, "1.5 s", 0.3f, "300 ms" },
    { ids::size, "5", 0.02f, "20 ms" },          { ids::size, "0.5", 0.02f, "20 ms" },
    { ids::attack, "1.5 s", 1.5f, "1.50 s" },    { ids::attack, "1.5", 1.5f, "1.50 s" },
    { ids::attack, "1500 ms", 1.5f, "1.50 s" },  { ids::attack, ".5S", 0.5f, "500 ms" },
    { ids::attack, "300", 0.3f, "300 ms" },      { ids::attack, "0.3", 0.3f, "300 ms" },
    { ids::release, "999", 0.999f, "999 ms" },   { ids::release, "1.00", 1.0f, "1.00 s" },
    { ids::release, "9.99", 8.0f, "8.00 s" },    { ids::release, "10", 0.01f, "10 ms" },
    { ids::release, "2.47 s", 2.47f, "2.47 s" }, { ids::spray, "30 %", 0.3f, "30 %" },
    { ids::spray, "30%", 0.3f, "30 %" },         { ids::spray, "30", 0.3f, "30 %" },
    { ids::spray, "50 %", 0.5f, "50 %" },        { ids::spray, "0.5", 0.005f, "0 %" },
    { ids::drive, "150", 1.0f, "100 %" },        { ids::space, "-5 %", 0.0f, "0 %" },
    { ids::volume, "-9 dB", -9.0f, "-9.0 dB" },  { ids::volume, "-9", -9.0f, "-9.0 dB" },
    { ids::volume, "-9DB", -9.0f, "-9.0 dB" },   { ids::volume, "-12.4 db", -12.4f, "-12.4 dB" },
    { ids::volume, "-100", -60.0f, "-60.0 dB" }, { ids::volume, "1e300", 6.0f, "6.0 dB" },
    { ids::density, "25 /s", 25.0f, "25 /s" },   { ids::density, "25", 25.0f, "25 /s" },
    { ids::density, "25/S", 25.0f, "25 /s" },    { ids::density, "40.5 /s", 40.5f, "40 /s" },
};
} // namespace test_support
