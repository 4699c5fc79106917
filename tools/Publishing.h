#pragma once

#include "JobPlan.h"

#include <vector>

// Moves every finished file into place, or none: when one cannot be, those already moved are
// removed again (unless they replaced a file, with --force, which cannot be undone). SIGINT and
// SIGTERM wait until it is done. Returns an error sentence, or nothing.
juce::String publishAll (std::vector<Job>& jobs, bool force);
