#include "Interruption.h"

#include <juce_core/juce_core.h>

#include <csignal>

std::atomic<bool> interruptRequested { false };

extern "C" void requestInterrupt (int) { interruptRequested = true; }

// ONDREL_RENDER_PAUSE_AT=STAGE stops the tool (SIGSTOP) when it reaches that stage, for a test or a
// debugger to act at exactly that moment (send an interrupt, create a file) and then let it go on.
void reachStage (const char* stage)
{
    static const auto wanted = juce::SystemStats::getEnvironmentVariable ("ONDREL_RENDER_PAUSE_AT", {});
    if (wanted == stage)
        std::raise (SIGSTOP);
}
