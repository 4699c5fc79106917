#pragma once

#include "JobPlan.h"
#include "RenderOptions.h"

// What a finished job tells on standard output:
// "take.wav: 7.41 s, peak -6.8 dBFS, rendered 95.2x real time (48000 Hz, stereo, 24-bit)"
juce::String summaryLine (const Job& job, const RenderOptions& options);
