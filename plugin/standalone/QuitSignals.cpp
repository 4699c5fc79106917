/*
 * Turns SIGINT, SIGTERM and SIGHUP into a call of quit on the message thread. The handler only
 * writes one byte into a pipe, and the event loop's callback on the read end drains the pipe, then
 * calls quit.
 */
#include "QuitSignals.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
int pipeEnds[2] { -1, -1 };

void writeToPipe (int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (pipeEnds[1], &byte, 1);
}
} // namespace

void QuitSignals::install (std::function<void()> quit)
{
    // A second install, or a failed pipe, leaves everything as it was.
    if (pipeEnds[0] >= 0 || ::pipe2 (pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    juce::LinuxEventLoop::registerFdCallback (pipeEnds[0],
                                              [quit = std::move (quit)] (int fd)
                                              {
                                                  char bytes[16];
                                                  // Nonblocking ends stop this drain from waiting and
                                                  // the handler from blocking on a full pipe.
                                                  while (::read (fd, bytes, sizeof (bytes)) > 0)
                                                  {
                                                  }
                                                  quit();
                                              });

    struct sigaction action {};
    action.sa_handler = writeToPipe;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        sigaction (signal, &action, nullptr);
}
