#pragma once

#include "JobPlan.h"
#include "Performance.h"

// Draws the job's spectrogram, titled with the plug-in, the preset and the performance, into its own
// temporary file beside the target. Returns an error sentence, or nothing.
juce::String drawPicture (Job& job, const juce::String& pluginName, const Performance& performance);
