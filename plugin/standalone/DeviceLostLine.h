#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// One line in the theme's colours saying which audio device the app has lost and that it will
// reconnect by itself. Message thread only.
class DeviceLostLine : public juce::Component
{
public:
    DeviceLostLine();

    // deviceName as the keeper gives it, such as "JACK: system".
    static juce::String textFor (const juce::String& deviceName);

    void setDeviceName (const juce::String& deviceName);
    const juce::String& getText() const noexcept { return text; }

    void paint (juce::Graphics& g) override;

private:
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceLostLine)
};
