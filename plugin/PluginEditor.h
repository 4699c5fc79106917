#pragma once

#include "PluginProcessor.h"

class GrainEditor : public juce::GenericAudioProcessorEditor
{
public:
    explicit GrainEditor (GrainProcessor& p) : juce::GenericAudioProcessorEditor (p) {}
};
