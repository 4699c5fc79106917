/*
 * Builds the editor's look: the constructor copies theme colours into the stock widgets' colour
 * identifiers, while drawRotarySlider reads the theme again on every paint. A knob is drawn from
 * the outside in: track arc, value arc, body, then pointer. Every size derives from the knob's
 * radius, so knobs of any size keep the same proportions.
 */
#include "OndrelLookAndFeel.h"

#include "Theme.h"

namespace ondrel::ui
{
OndrelLookAndFeel::OndrelLookAndFeel()
{
    const auto& theme = mutableTheme();

    setColour (juce::ResizableWindow::backgroundColourId, theme.background);
    setColour (juce::Slider::textBoxTextColourId, theme.textBright);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, theme.textBright);
    setColour (juce::ComboBox::backgroundColourId, theme.background);
    setColour (juce::ComboBox::textColourId, theme.textBright);
    setColour (juce::ComboBox::outlineColourId, theme.outline);
    setColour (juce::ComboBox::arrowColourId, theme.amber);
    setColour (juce::PopupMenu::backgroundColourId, theme.surface);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, theme.amber.withAlpha (static_cast<juce::uint8> (0x40)));
    setColour (juce::TextButton::buttonColourId, theme.surface);
    setColour (juce::TextButton::buttonOnColourId, theme.amber);
    setColour (juce::TextButton::textColourOffId, theme.textCaption);
    setColour (juce::TextButton::textColourOnId, theme.background);
}

OndrelLookAndFeel::~OndrelLookAndFeel() = default;

void OndrelLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    const auto& theme = mutableTheme();

    // A 6-pixel inset on each side; the clamps make a box narrower than 12 pixels yield an empty
    // rectangle and radius zero instead of negative sizes.
    const juce::Rectangle<float> bounds (static_cast<float> (x) + 6.0f, static_cast<float> (y) + 6.0f,
                                         juce::jmax (0.0f, static_cast<float> (width) - 12.0f),
                                         juce::jmax (0.0f, static_cast<float> (height) - 12.0f));
    const float radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) * 0.5f;
    const float cx = bounds.getCentreX();
    const float cy = bounds.getCentreY();
    const float lineWidth = radius * theme.knobLineRatio;
    // The arc runs half a line inside the radius so the stroke's outer edge meets it: radius 50
    // and ratio 0.16 give lineWidth 8 and arcRadius 46, so the stroke spans 42 to 50.
    const float arcRadius = radius - lineWidth * 0.5f;
    const juce::PathStrokeType stroke (lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const juce::PathStrokeType glowStroke (2.0f * lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (theme.track);
    g.strokePath (track, stroke);

    // sliderPos is a 0..1 proportion: start -2.5, end 2.5 and pos 0.5 give angle 0.
    const float valueAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    juce::Path valueArc;
    valueArc.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, valueAngle, true);
    g.setColour (theme.amber.withAlpha (static_cast<juce::uint8> (0x40)));
    // The doubled translucent stroke goes first, so the solid arc covers its middle and only a
    // fringe shows as glow.
    g.strokePath (valueArc, glowStroke);
    g.setColour (theme.amber);
    g.strokePath (valueArc, stroke);

    // With the example above, 50 - 13.6 = 36.4, leaving a gap inside the arc's inner edge at 42.
    const float bodyRadius = radius - 1.7f * lineWidth;
    const juce::Rectangle<float> body (cx - bodyRadius, cy - bodyRadius, 2.0f * bodyRadius, 2.0f * bodyRadius);
    g.setColour (theme.knobBody.brighter (0.1f));
    g.fillEllipse (body);
    g.setColour (theme.outline);
    g.drawEllipse (body, 1.0f);

    // A capsule pointing up from the origin, then turned to the value angle about the knob's centre.
    juce::Path pointer;
    pointer.addRoundedRectangle (-0.32f * lineWidth, -0.88f * bodyRadius, 0.64f * lineWidth, 0.55f * (0.88f * bodyRadius),
                                 0.32f * lineWidth, 0.32f * lineWidth, true, true, true, true);
    // Rotating before translating turns the capsule about the origin, its own base point, and only
    // then moves it to the knob's centre.
    pointer.applyTransform (juce::AffineTransform::rotation (valueAngle).translated (cx, cy));
    g.setColour (theme.amberBright);
    g.fillPath (pointer);
}
} // namespace ondrel::ui
