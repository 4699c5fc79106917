#pragma once

#include "JobPlan.h"
#include "Performance.h"
#include "PluginSetup.h"
#include "RenderOptions.h"
#include "SavedSound.h"

// Starts the instrument for one job (the saved sound, its preset, then the settings, in that
// order), renders the performance into the job's temporary file (or standard output) block by
// block, with the picture's data on the side, and closes that file. Returns an error sentence, or nothing (also when
// interrupted). `withNotices`: whether clamped settings are reported, once per run.
juce::String runJob (LoadedPlugin& plugin, const Performance& performance, const RenderOptions& options, const SavedSound& sound,
                     Job& job, bool withNotices);
