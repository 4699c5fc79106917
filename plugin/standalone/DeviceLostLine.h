#pragma once

#include "AudioDeviceKeeper.h"

#include <juce_gui_basics/juce_gui_basics.h>

// One line in the theme's colours saying why the app plays into no audio device: none is chosen (or
// none opens), the chosen one is not there yet, or it has gone; in the last two cases the app joins it
// by itself. The window also shows other notices in it (setText). Message thread only.
class DeviceLostLine : public juce::Component
{
public:
    DeviceLostLine();

    // The words for a state of the keeper (nothing while playing); deviceName and reason as the keeper
    // gives them, such as "JACK: system" and "no JACK server is running".
    static juce::String textFor (AudioDeviceKeeper::State state, const juce::String& deviceName, const juce::String& reason = {});

    // The lost device's words, as before a reason was known.
    static juce::String textFor (const juce::String& deviceName) { return textFor (AudioDeviceKeeper::State::lost, deviceName); }

    void setText (const juce::String& newText);
    void setDeviceName (const juce::String& deviceName) { setText (textFor (deviceName)); }
    const juce::String& getText() const noexcept { return text; }

    void paint (juce::Graphics& g) override;

private:
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceLostLine)
};
