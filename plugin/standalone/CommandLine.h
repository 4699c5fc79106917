#pragma once

#include <optional>

// The app's own command line, before the framework starts: "--help" and "--version" print and end
// the app with 0, an unknown option prints one line and ends it with 2, and with no display to open
// it prints "no display: ..." and ends it with 1. Nothing is returned when the app should start.
struct CommandLine
{
    static std::optional<int> answer (int argc, char* argv[], const char* version);
};
