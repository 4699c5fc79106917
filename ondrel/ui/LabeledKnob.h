#pragma once

#include "Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace ondrel::ui
{
// A rotary slider with an editable value box below it and a caption above. The owner binds it by
// setting `attachment`; declared last, the attachment is released before the slider it listens to.
// Message thread only.
class LabeledKnob : public juce::Component
{
public:
    explicit LabeledKnob (const juce::String& caption)
    {
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 16);
        addAndMakeVisible (slider);

        label.setText (caption, juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        applyCaptionStyle();
        addAndMakeVisible (label);
    }

    ~LabeledKnob() override = default;

    void lookAndFeelChanged() override { applyCaptionStyle(); }

    void resized() override
    {
        const int captionHeight = juce::jmin (16, getHeight());
        label.setBounds (0, 0, getWidth(), captionHeight);
        slider.setBounds (0, captionHeight, getWidth(), getHeight() - captionHeight);
    }

    juce::Slider slider;
    juce::Label label { {}, {} };
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

private:
    void applyCaptionStyle()
    {
        const auto& theme = mutableTheme();
        label.setFont (monoFont (theme.captionSize, true));
        label.setColour (juce::Label::textColourId, theme.textCaption);
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledKnob)
};
} // namespace ondrel::ui
