#pragma once

#include "RenderOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Setting up a VST3 or LV2 instrument the way a host does, through the plug-in's own interfaces only:
// loading and bus layout, then program, then parameter values. Message thread only.

// Loads the bundle in options.plugin with options' channel count; on failure returns nothing and
// sets error to one sentence naming the problem.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const RenderOptions& options, juce::String& error);

// By index from 0, or by name ignoring case, spaces, dashes and underscores.
juce::Result choosePreset (juce::AudioPluginInstance& instance, const juce::String& wanted);

// Sets a parameter by its ID text to a plain value in its own unit; a value outside the range is
// clamped and a notice goes to standard error.
juce::Result applySetting (juce::AudioPluginInstance& instance, const RenderOptions::Setting& setting);
