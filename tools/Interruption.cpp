#include "Interruption.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <csignal>

namespace
{
std::atomic<bool> interrupted { false };

extern "C" void requestInterrupt (int) { interrupted = true; }
} // namespace

void catchInterrupts()
{
    std::signal (SIGINT, requestInterrupt);
    std::signal (SIGTERM, requestInterrupt);
    // A reader that closes the pipe under -o - (a player stopped early) makes the next write fail
    // with EPIPE, which ends the render with that reason and removes the temporary files, instead
    // of a signal that would end the tool on the spot and leave them behind.
    std::signal (SIGPIPE, SIG_IGN);
}

bool interruptRequested() { return interrupted; }

void reachStage (const char* stage)
{
    static const auto wanted = juce::SystemStats::getEnvironmentVariable ("ONDREL_RENDER_PAUSE_AT", {});
    if (wanted == stage)
        std::raise (SIGSTOP);
}
