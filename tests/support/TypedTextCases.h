#pragma once

#include "Params.h"

namespace test_support
{
// Text typed into a parameter's value box (or given to ondrel-render's --set), the plain value the
// plug-in reads from it, and the text the box shows for that value afterwards. Shared by the
// parameter tests and the render tool's tests, so the tool is held to the same reading. The tool
// also says how it read a bare number typed for a time, and where it clamped a value: its notice
// (after "ondrel-render: "), or none where it stays silent.
struct TypedTextCase
{
    const char* id;
    const char* text;
    float plain;
    const char* shown;
    const char* notice = nullptr;
};

using ids = Params::ids;

inline constexpr TypedTextCase typedTextCases[] = {
    // clang-format off
    { ids::size, "90 ms", 0.09f, "90 ms" },
    { ids::size, "90ms", 0.09f, "90 ms" },
    { ids::size, "0.09 s", 0.09f, "90 ms" },
    { ids::size, "90", 0.09f, "90 ms", "size: \"90\" read as 90 ms; write \"90s\" for seconds." },
    { ids::size, " +90 MS ", 0.09f, "90 ms" },
    { ids::size, "1.5 s", 0.3f, "300 ms", "size=1.5 s is outside the parameter's range; clamped to 300 ms." },
    { ids::size, "5", 0.02f, "20 ms",
      "size: \"5\" read as 5 ms, outside the parameter's range; clamped to 20 ms (write \"5s\" for seconds)." },
    { ids::size, "0.5", 0.02f, "20 ms",
      "size: \"0.5\" read as 0.5 ms, outside the parameter's range; clamped to 20 ms (write \"0.5s\" for seconds)." },
    { ids::size, "0.2", 0.02f, "20 ms",
      "size: \"0.2\" read as 0.2 ms, outside the parameter's range; clamped to 20 ms (write \"0.2s\" for seconds)." },
    { ids::attack, "1.5 s", 1.5f, "1.50 s" },
    { ids::attack, "1.5", 1.5f, "1.50 s", "attack: \"1.5\" read as 1.5 s; write \"1.5ms\" for milliseconds." },
    { ids::attack, "1500 ms", 1.5f, "1.50 s" },
    { ids::attack, ".5S", 0.5f, "500 ms" },
    { ids::attack, "300", 0.3f, "300 ms", "attack: \"300\" read as 300 ms; write \"300s\" for seconds." },
    { ids::attack, "0.3", 0.3f, "300 ms", "attack: \"0.3\" read as 0.3 s; write \"0.3ms\" for milliseconds." },
    { ids::release, "999", 0.999f, "999 ms", "release: \"999\" read as 999 ms; write \"999s\" for seconds." },
    { ids::release, "1.00", 1.0f, "1.00 s", "release: \"1.00\" read as 1.00 s; write \"1.00ms\" for milliseconds." },
    { ids::release, "9.99", 8.0f, "8.00 s",
      "release: \"9.99\" read as 9.99 s, outside the parameter's range; clamped to 8.00 s (write \"9.99ms\" for milliseconds)." },
    { ids::release, "10", 0.01f, "10 ms", "release: \"10\" read as 10 ms; write \"10s\" for seconds." },
    { ids::release, "12", 0.012f, "12 ms", "release: \"12\" read as 12 ms; write \"12s\" for seconds." },
    { ids::release, "2.47 s", 2.47f, "2.47 s" },
    { ids::release, "12 s", 8.0f, "8.00 s", "release=12 s is outside the parameter's range; clamped to 8.00 s." },
    { ids::spray, "30 %", 0.3f, "30 %" },
    { ids::spray, "30%", 0.3f, "30 %" },
    { ids::spray, "30", 0.3f, "30 %" },
    { ids::spray, "50 %", 0.5f, "50 %" },
    { ids::spray, "0.5", 0.005f, "0 %" },
    { ids::drive, "150", 1.0f, "100 %", "drive=150 is outside the parameter's range; clamped to 100 %." },
    { ids::space, "-5 %", 0.0f, "0 %", "space=-5 % is outside the parameter's range; clamped to 0 %." },
    { ids::volume, "-9 dB", -9.0f, "-9.0 dB" },
    { ids::volume, "-9", -9.0f, "-9.0 dB" },
    { ids::volume, "-9DB", -9.0f, "-9.0 dB" },
    { ids::volume, "-12.4 db", -12.4f, "-12.4 dB" },
    { ids::volume, "-100", -60.0f, "-60.0 dB", "volume=-100 is outside the parameter's range; clamped to -60.0 dB." },
    { ids::volume, "1e300", 6.0f, "6.0 dB", "volume=1e300 is outside the parameter's range; clamped to 6.0 dB." },
    { ids::density, "25 /s", 25.0f, "25 /s" },
    { ids::density, "25", 25.0f, "25 /s" },
    { ids::density, "25/S", 25.0f, "25 /s" },
    { ids::density, "40.5 /s", 40.5f, "40 /s" },
    // clang-format on
};
} // namespace test_support
