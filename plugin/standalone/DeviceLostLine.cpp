#include "DeviceLostLine.h"

#include "ondrel/ui/Theme.h"

DeviceLostLine::DeviceLostLine()
{
    setOpaque (true);
    setInterceptsMouseClicks (false, false);
}

juce::String DeviceLostLine::textFor (const juce::String& deviceName)
{
    return "Audio device gone (" + deviceName + "), reconnecting when it is back";
}

void DeviceLostLine::setDeviceName (const juce::String& deviceName)
{
    text = textFor (deviceName);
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
    area.removeFromLeft (static_cast<int> (markerSize) + 8);

    g.setColour (theme.amberBright);
    g.setFont (ondrel::ui::monoFont (theme.captionSize, true));
    g.drawFittedText (text, area, juce::Justification::centredLeft, 1);
}
