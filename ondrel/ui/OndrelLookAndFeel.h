#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ondrel::ui
{
// Maps the theme onto the stock widgets' colour identifiers (taken once, at construction) and draws
// every rotary knob: track arc, amber value arc with a glow, body and pointer. Message thread only.
class OndrelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    OndrelLookAndFeel();
    ~OndrelLookAndFeel() override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider& slider) override;
};
} // namespace ondrel::ui
