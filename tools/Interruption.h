#pragma once

// How a run of ondrel-render is stopped or held from outside. SIGINT, SIGTERM and SIGHUP (a closed
// terminal) only raise a flag, which the run reads between blocks and between stages, so that a
// signal at any stage ends the same way: exit status 128 + the signal, one line, no file. The
// handlers do not restart an interrupted system call, so a write blocked on a pipe nobody reads
// returns at once and the flag is read. A signal ignored when the tool starts (under `nohup`, say)
// stays ignored.

// From the first moment of the run, on the thread that does the work (the main thread).
void catchInterrupts();

bool interruptRequested();

// The signal that asked to stop, or 0.
int interruptSignal();

// "SIGINT", "SIGTERM", "SIGHUP".
const char* interruptSignalName();

// ONDREL_RENDER_PAUSE_AT=STAGE stops the tool (SIGSTOP) when it reaches that stage, for a test or a
// debugger to act at exactly that moment (send an interrupt, create a file) and then let it go on.
void reachStage (const char* stage);
