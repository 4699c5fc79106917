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
}

bool interruptRequested() { return interrupted; }

void reachStage (const char* stage)
{
    static const auto wanted = juce::SystemStats::getEnvironmentVariable ("ONDREL_RENDER_PAUSE_AT", {});
    if (wanted == stage)
        std::raise (SIGSTOP);
}
