#pragma once

#include "RenderOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Setting up a VST3 or LV2 instrument the way a host does, through the plug-in's own interfaces only:
// loading and bus layout, then program, then parameter values. Message thread only.

struct LoadedPlugin
{
    std::shared_ptr<void> keptForInstance; // what the instance needs while it lives (declared first: goes last)
    std::unique_ptr<juce::AudioPluginInstance> instance;
    int maxEventsPerBlock = 0; // what the format's host side passes to the plug-in in one call
};

// Loads the plug-in that options.plugin names with options' channel count; on failure the instance is empty
// and error is one sentence naming the problem.
LoadedPlugin loadPlugin (const RenderOptions& options, juce::String& error);

void selectPreset (juce::AudioPluginInstance& instance, int index);

// Where this instance lists the plug-in's program number `planned`, whose name is `name`: found by
// its name, since LV2 hosts list presets in an order of their own that can change from one instance
// to the next (the VST3 lists them in program order). `planned` when no preset has that name.
int presetIndexIn (juce::AudioPluginInstance& instance, const juce::String& name, int planned);

// A preset's name as it appears in file names: "Cloud Pad" becomes "cloud-pad".
juce::String presetFileName (const juce::String& presetName);

// Restores the plug-in's state from its own bytes (as getStateInformation writes them), the way a
// host restores a session: the VST3 gets them as its component state, the LV2 as the state string
// its framework keeps. Every parameter then holds the saved value at once, before any program or
// setting.
juce::Result restoreState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& state);

// Applies one --set: the value, in the parameter's own unit and inside its range, goes through the
// text the plug-in's format reads back as that value. With `notify`, the setting's notice (how a bare
// number was read, where a value beyond the range was clamped) goes to standard error.
juce::Result applySetting (juce::AudioPluginInstance& instance, const RenderOptions::Setting& setting, bool notify);
