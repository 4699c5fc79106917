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
    juce::File output, spectrogram; // output: none when the audio goes to standard output
    bool toStandardOutput = false;
    int standardOutputError = 0; // errno of a failed write to standard output

    std::unique_ptr<PendingFile> audioFile, pictureFile;
    std::unique_ptr<spectrogram::Accumulator> picture;

    juce::int64 length = 0;
    float peak = 0.0f;
    double secondsTaken = 0.0;
};

// Planning a run adds its jobs and checks each target once, before anything is loaded, so that a
// target that cannot be written (or is a file the run reads) costs no time. Each step returns an
// error sentence, or nothing. Presets are the plug-in's programs by their number in its program
// order; the render finds each in the loaded instance by its name.

// The render of one file (with --preset all, nothing).
juce::String planFromCommandLine (const RenderOptions& options, std::vector<Job>& jobs);

// With --preset all, one job per factory preset.
juce::String planPresets (const RenderOptions& options, std::vector<Job>& jobs);
