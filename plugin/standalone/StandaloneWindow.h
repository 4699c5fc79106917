#pragma once

#include "AudioDeviceKeeper.h"
#include "DeviceLostLine.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

// The framework's standalone window (editor, Options menu, saved settings) with an audio device that
// outlives its server: while the device is gone, one line over the title bar says so and the keeper
// reopens it. Message thread only.
class StandaloneWindow : public juce::StandaloneFilterWindow
{
public:
    StandaloneWindow (const juce::String& title, juce::PropertySet* settings);
    ~StandaloneWindow() override;

    void resized() override;

private:
    void deviceLostChanged();

    AudioDeviceKeeper keeper;
    DeviceLostLine lostLine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneWindow)
};
