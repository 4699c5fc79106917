#pragma once

#include "RenderOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Setting up a VST3 or LV2 instrument the way a host does, through the plug-in's own interfaces only:
// loading and bus layout, then program, then parameter values. Message thread only.

struct LoadedPlugin
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    int maxEventsPerBlock = 0; // what the format's host side passes to the plug-in in one call
};

// Loads the plug-in that options.plugin names with options' channel count; on failure the instance is empty
// and error is one sentence naming the problem.
LoadedPlugin loadPlugin (const RenderOptions& options, juce::String& error);

// Index from 0, or -1 with error set. By index, or by name ignoring case, spaces, dashes and underscores.
int findPreset (juce::AudioPluginInstance& instance, const juce::String& wanted, juce::String& error);

void selectPreset (juce::AudioPluginInstance& instance, int index);

// Where this instance lists the preset found at `planned` in another instance, by its name. LV2 hosts
// list presets in an order of their own that can change from one instance to the next.
int presetIndexIn (juce::AudioPluginInstance& instance, const juce::String& name, int planned);

// A preset's name as it appears in file names: "Cloud Pad" becomes "cloud-pad".
juce::String presetFileName (const juce::String& presetName);

// Sets a parameter by its ID text to a plain value in its own unit; a value outside the range is
// clamped and, when `notify`, a notice goes to standard error.
juce::Result applySetting (juce::AudioPluginInstance& instance, const RenderOptions::Setting& setting, bool notify);

// The parameters and presets of the loaded instance, for the help text.
juce::String describePlugin (juce::AudioPluginInstance& instance);
