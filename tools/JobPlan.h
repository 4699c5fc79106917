#pragma once

#include "PendingFile.h"
#include "RenderOptions.h"
#include "Spectrogram.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

// One file to render: the whole render, or one preset of --preset all.
struct Job
{
    int presetIndex = -1; // -1: the plug-in's defaults
    juce::String presetName;
    juce::File output, spectrogram;

    std::unique_ptr<PendingFile> audioFile, pictureFile;
    std::unique_ptr<spectrogram::Accumulator> picture;

    juce::int64 length = 0;
    float peak = 0.0f;
    double secondsTaken = 0.0;
};

// Planning a run adds its jobs in two steps, and checks each target once, as soon as its name is
// known: the one file of a render named on the command line before anything is loaded, so that a
// target that cannot be written costs no time; those of --preset all once the plug-in has named its
// presets. Each step returns an error sentence, or nothing.

// The render of one file (with --preset all, nothing yet).
juce::String planFromCommandLine (const RenderOptions& options, std::vector<Job>& jobs);

// The one render's preset, or one job per factory preset.
juce::String planPresets (juce::AudioPluginInstance& instance, const RenderOptions& options, std::vector<Job>& jobs);
