#pragma once

#include "PluginProcessor.h"
#include "ondrel/ui/LabeledKnob.h"
#include "ondrel/ui/MeterComponent.h"
#include "ondrel/ui/OndrelLookAndFeel.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>
#include <vector>

// A combo box with a caption above it, for choice parameters. The owner fills the box and binds it by
// setting `attachment`, which is declared last so it lets go of the box first. Message thread only.
class LabeledCombo : public juce::Component
{
public:
    explicit LabeledCombo (const juce::String& caption);
    ~LabeledCombo() override;

    void resized() override;

    juce::Label label { {}, {} };
    juce::ComboBox box { {} };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledCombo)
};

// The fixed 720 x 400 window: painted header, one labelled control per parameter, factory preset
// selector, output meter and on-screen keyboard. Lives on the message thread and never outlives the
// processor; it keeps no state of its own that a new editor would need. Each part repaints itself
// when what it shows changes; the timer only brings the preset box and the meter up to date, and
// while the window cannot be seen it does nothing at all.
class GrainEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    struct Cell
    {
        juce::String paramId;
        juce::String caption;
        bool isChoice;
    };

    static constexpr int refreshMilliseconds = 66;

    explicit GrainEditor (GrainProcessor& processorToEdit);
    ~GrainEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

private:
    // The program the processor held at the last tick, and the program the box last showed or
    // applied. The box holding another means a pick whose notification is still on its way.
    int programSeen = -1;
    int programShown = -1;

    std::vector<Cell> cells;
    std::vector<std::unique_ptr<juce::Component>> controls;
    GrainProcessor& processorRef;
    ondrel::ui::OndrelLookAndFeel lnf;
    juce::ComboBox presetBox { {} };
    ondrel::ui::MeterComponent meter;
    juce::MidiKeyboardComponent keyboard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrainEditor)
};
