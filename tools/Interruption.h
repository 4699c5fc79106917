#pragma once

// How a run of ondrel-render is stopped or held from outside. SIGINT and SIGTERM only raise a flag,
// which the run reads between blocks and between stages, so that an interrupt at any stage ends the
// same way: exit status 130, no file.

// From the first moment of the run.
void catchInterrupts();

bool interruptRequested();

// ONDREL_RENDER_PAUSE_AT=STAGE stops the tool (SIGSTOP) when it reaches that stage, for a test or a
// debugger to act at exactly that moment (send an interrupt, create a file) and then let it go on.
void reachStage (const char* stage);
