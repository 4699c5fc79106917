#include "Interruption.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <pthread.h>

namespace
{
std::atomic<int> stopSignal { 0 };
pthread_t workingThread;

constexpr int stoppingSignals[] = { SIGINT, SIGTERM, SIGHUP };

extern "C" void requestInterrupt (int signalNumber)
{
    const int savedErrno = errno;
    stopSignal = signalNumber;
    // The kernel may hand the signal to any thread of the process (the framework and the plug-in
    // start some). Only an interrupted call on the working thread ends a blocked write, so the
    // signal is passed on to it; there the handler runs once more and sets the same flag.
    if (! pthread_equal (pthread_self(), workingThread))
        pthread_kill (workingThread, signalNumber);
    errno = savedErrno;
}
} // namespace

void catchInterrupts()
{
    workingThread = pthread_self();

    struct sigaction action {};
    action.sa_handler = requestInterrupt;
    sigemptyset (&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked read or write returns with EINTR
    for (const int stopping : stoppingSignals)
    {
        // A signal ignored from the start stays ignored, as `nohup` and a shell's background jobs
        // expect of every program.
        struct sigaction inherited {};
        if (sigaction (stopping, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        sigaction (stopping, &action, nullptr);
    }

    // A reader that closes the pipe under -o - (a player stopped early) makes the next write fail
    // with EPIPE, which ends the render with that reason and removes the temporary files, instead
    // of a signal that would end the tool on the spot and leave them behind.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    sigaction (SIGPIPE, &ignore, nullptr);
}

bool interruptRequested() { return stopSignal != 0; }

int interruptSignal() { return stopSignal; }

const char* interruptSignalName()
{
    switch (stopSignal.load())
    {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

void reachStage (const char* stage)
{
    static const auto wanted = juce::SystemStats::getEnvironmentVariable ("ONDREL_RENDER_PAUSE_AT", {});
    if (wanted == stage)
        std::raise (SIGSTOP);
}
