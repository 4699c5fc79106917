#include "MeterComponent.h"

#include "Theme.h"

#include <cmath>

namespace ondrel::ui
{
MeterComponent::MeterComponent (const std::atomic<float>* levelsToRead, int meterMode, const juce::String& meterCaption)
    : levels (levelsToRead), mode (meterMode), caption (meterCaption)
{
    startTimer (tickMilliseconds);
}

MeterComponent::~MeterComponent() { stopTimer(); }

float MeterComponent::targetFor (float value) const noexcept
{
    float target = 0.0f;

    if (mode == linearMode)
        target = value / modeTwoFullScale;
    else if (value > 0.0f) // also false for NaN
        target = (juce::jmax (20.0f * std::log10 (value), floorDecibels) - floorDecibels) / -floorDecibels;

    // Written as a negated comparison so that a NaN in mode 2 reads as silence.
    if (! (target >= 0.0f))
        return 0.0f;

    return juce::jmin (target, 1.0f);
}

void MeterComponent::timerCallback()
{
    const int slot = juce::jlimit (0, numSlots - 1, mode);
    const float target = targetFor (levels[slot].load (std::memory_order_relaxed));

    const float shown = displayLevel;

    if (displayLevel < target)
        displayLevel = target;
    else
        displayLevel += (target - displayLevel) * fallPerTick;

    // A fall ends on its target once the gap is far below any pixel, so that a steady level stops
    // costing repaints within a couple of seconds.
    if (std::abs (displayLevel - target) < settledGap)
        displayLevel = target;

    // The picture depends on the level alone (the colour follows it).
    if (displayLevel != shown)
        repaint();
}

juce::Colour MeterComponent::getFillColour() const
{
    const auto& theme = mutableTheme();

    if (mode == linearMode)
        return theme.amberDim;

    if (displayLevel > hotThreshold)
        return theme.hot;

    return mode == 0 ? theme.teal : theme.amber;
}

void MeterComponent::paint (juce::Graphics& g)
{
    const auto& theme = mutableTheme();
    const auto width = static_cast<float> (getWidth());
    const auto height = static_cast<float> (getHeight());
    const float captionHeight = juce::jmin (15.0f, height);

    g.setColour (theme.textDim);
    g.setFont (monoFont (theme.smallSize, true));
    g.drawText (caption, juce::Rectangle<float> (0.0f, height - captionHeight, width, captionHeight),
                juce::Justification::centred, true);

    const juce::Rectangle<float> bar (2.0f, 2.0f, juce::jmax (0.0f, width - 4.0f),
                                      juce::jmax (0.0f, height - captionHeight - 4.0f));
    g.setColour (theme.track);
    g.fillRoundedRectangle (bar, 3.0f);

    const float fillTop = bar.getBottom() - displayLevel * bar.getHeight();
    const juce::Rectangle<float> fill (bar.getX(), fillTop, bar.getWidth(), juce::jmax (0.0f, bar.getBottom() - fillTop));
    g.setColour (getFillColour());
    g.fillRoundedRectangle (fill, 3.0f);
}
} // namespace ondrel::ui
