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

juce::Result checkWritable (const juce::File& target, bool force);

std::vector<Job> planJobs (juce::AudioPluginInstance& instance, const RenderOptions& options, juce::String& error);
