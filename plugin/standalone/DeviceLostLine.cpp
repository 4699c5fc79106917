/*
 * Draws a one-line notice strip in the theme's colours and builds the words for each state of the
 * device keeper. Text set from outside is kept, given as the component's title and repainted.
 */
#include "DeviceLostLine.h"

#include "ondrel/ui/Theme.h"

DeviceLostLine::DeviceLostLine()
{
    setOpaque (true);
    // Clicks pass through to whatever lies beneath.
    setInterceptsMouseClicks (false, false);
}

juce::String DeviceLostLine::textFor (AudioDeviceKeeper::State state, const juce::String& deviceName, const juce::String& reason)
{
    // The reason follows a colon only when there is one: "JACK: system" with "no JACK server is
    // running" while waiting gives "Audio device not there (JACK: system: no JACK server is
    // running), joining it when it is".
    const auto because = reason.isNotEmpty() ? ": " + reason : juce::String();
    switch (state)
    {
        case AudioDeviceKeeper::State::none:
            return "No audio device open" + because + "; choose one in Options > Audio/MIDI Settings...";
        case AudioDeviceKeeper::State::waiting:
            return "Audio device not there (" + deviceName + because + "), joining it when it is";
        // The lost state never shows the reason, even when one is given.
        case AudioDeviceKeeper::State::lost:
            return "Audio device gone (" + deviceName + "), reconnecting when it is back";
        case AudioDeviceKeeper::State::playing:
            break;
    }
    // Playing, and any value outside the switch, give an empty string.
    return {};
}

void DeviceLostLine::setText (const juce::String& newText)
{
    text = newText;
    setTitle (text);
    repaint();
}

void DeviceLostLine::paint (juce::Graphics& g)
{
    const auto& theme = ondrel::ui::mutableTheme();
    auto area = getLocalBounds();

    g.fillAll (theme.surface);
    g.setColour (theme.outline);
    g.drawRect (area);

    // A small marker in the alarm colour, then the message in the accent colour.
    area.reduce (8, 0);
    const auto markerSize = 6.0f;
    g.setColour (theme.hot);
    g.fillEllipse (juce::Rectangle<float> (markerSize, markerSize)
                       .withCentre ({ area.getX() + markerSize / 2.0f, area.toFloat().getCentreY() }));
    // The text starts 14 pixels past the 8-pixel inset: the 6-pixel marker plus an 8-pixel gap.
    area.removeFromLeft (static_cast<int> (markerSize) + 8);

    g.setColour (theme.amberBright);
    g.setFont (ondrel::ui::monoFont (theme.captionSize, true));
    // Kept to one line; drawFittedText squeezes or cuts text that is too long.
    g.drawFittedText (text, area, juce::Justification::centredLeft, 1);
}
