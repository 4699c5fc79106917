#pragma once

#include <functional>

// SIGINT (Ctrl-C in a terminal), SIGTERM (a logout, a service manager) and SIGHUP (the terminal closed)
// end the app as its window's close button does: the handler only writes a byte into a pipe, and the
// message thread, woken by it, asks the app to quit. Installed once, after the message thread's own
// handlers (the framework's SIGINT handler quits without saving). Message thread.
struct QuitSignals
{
    static void install (std::function<void()> quit);
};
