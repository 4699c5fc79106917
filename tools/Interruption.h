#pragma once

#include <atomic>

// How a run of ondrel-render learns that it is to stop: SIGINT and SIGTERM only raise a flag, which
// the run reads between blocks and between stages.
extern std::atomic<bool> interruptRequested;

extern "C" void requestInterrupt (int);

void reachStage (const char* stage);
