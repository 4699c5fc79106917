#include "PluginEditor.h"

#include "Params.h"
#include "Presets.h"
#include "WindowViewable.h"
#include "ondrel/ui/Theme.h"

namespace
{
constexpr int editorWidth = 720;
constexpr int editorHeight = 400;
constexpr int margin = 18;
constexpr int headerHeight = 56;
constexpr int titleZoneWidth = 250;
constexpr int presetZoneWidth = 160;
constexpr int meterZoneWidth = 60;
constexpr int keyboardZoneHeight = 74;
constexpr int gridGap = 6;
constexpr int cellWidth = 86;
constexpr int cellHeight = 90;
constexpr float keyWidth = 20.0f;
constexpr int lowestVisibleKey = 36; // C2

void styleCaption (juce::Label& label)
{
    const auto& theme = ondrel::ui::mutableTheme();
    label.setFont (ondrel::ui::monoFont (theme.captionSize, true));
    label.setColour (juce::Label::textColourId, theme.textCaption);
}
} // namespace

//==============================================================================
LabeledCombo::LabeledCombo (const juce::String& caption)
{
    label.setText (caption, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    styleCaption (label);
    addAndMakeVisible (label);
    addAndMakeVisible (box);
}

LabeledCombo::~LabeledCombo() = default;

void LabeledCombo::resized()
{
    const int captionHeight = juce::jmin (16, getHeight());
    label.setBounds (0, 0, getWidth(), captionHeight);
    box.setBounds (2, captionHeight + 18, juce::jmax (0, getWidth() - 4), juce::jmax (0, getHeight() - captionHeight - 26));
}

//==============================================================================
GrainEditor::GrainEditor (GrainProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit), processorRef (processorToEdit),
      meter (processorToEdit.meterLevels.data(), 1, "OUT"),
      keyboard (processorToEdit.keyboardState, juce::KeyboardComponentBase::horizontalKeyboard)
{
    // Installed before any child exists, so every control inherits it.
    setLookAndFeel (&lnf);

    cells = {
        { Params::ids::density, "DENSITY", false }, { Params::ids::size, "SIZE", false },
        { Params::ids::spray, "SPRAY", false },     { Params::ids::texture, "TEXTURE", false },
        { Params::ids::attack, "ATK", false },      { Params::ids::release, "REL", false },
        { Params::ids::space, "SPACE", false },     { Params::ids::drive, "DRIVE", false },
        { Params::ids::volume, "VOLUME", false },
    };

    auto& apvts = processorRef.apvts;

    for (const auto& cell : cells)
    {
        std::unique_ptr<juce::Component> control;

        if (cell.isChoice)
        {
            auto combo = std::make_unique<LabeledCombo> (cell.caption);

            // Items go in before the attachment, whose first update then selects the current choice.
            if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (cell.paramId)))
                combo->box.addItemList (choice->choices, 1);

            combo->attachment =
                std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (apvts, cell.paramId, combo->box);
            control = std::move (combo);
        }
        else
        {
            auto knob = std::make_unique<ondrel::ui::LabeledKnob> (cell.caption);
            knob->attachment =
                std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, cell.paramId, knob->slider);
            control = std::move (knob);
        }

        addAndMakeVisible (*control);
        controls.push_back (std::move (control));
    }

    addAndMakeVisible (presetBox);
    presetBox.clear (juce::dontSendNotification);

    const auto& presets = Presets::getFactoryPresets();

    for (size_t i = 0; i < presets.size(); ++i)
        presetBox.addItem (presets[i].name, static_cast<int> (i) + 1);

    // Without notification: opening the editor must never apply a preset.
    programSeen = programShown = processorRef.getCurrentProgram();
    presetBox.setSelectedId (programShown + 1, juce::dontSendNotification);
    presetBox.onChange = [this]
    {
        const int id = presetBox.getSelectedId();

        if (id > 0)
        {
            programShown = id - 1;
            processorRef.setCurrentProgram (id - 1);
            programSeen = processorRef.getCurrentProgram();
            // A preset chosen here is the musician's edit: the host learns the program (and records
            // it, when it records automation) only when told.
            processorRef.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
        }
    };

    addAndMakeVisible (meter);

    keyboard.setKeyWidth (keyWidth);
    keyboard.setLowestVisibleKey (lowestVisibleKey);
    addAndMakeVisible (keyboard);

    // The knobs built their value boxes before they had a parent, with the default look; let every
    // child pick up the editor's colours (the value boxes' transparent outline among them).
    sendLookAndFeelChange();

    startTimer (refreshMilliseconds);
    setSize (editorWidth, editorHeight);
}

GrainEditor::~GrainEditor()
{
    // No callback may reach a half-destroyed editor, and no child may keep drawing with lnf once it
    // goes (it is destroyed before the controls).
    stopTimer();
    setLookAndFeel (nullptr);
}

void GrainEditor::paint (juce::Graphics& g)
{
    const auto& theme = ondrel::ui::mutableTheme();
    const auto width = static_cast<float> (getWidth());

    g.fillAll (theme.background);

    const juce::ColourGradient glow (theme.teal.withAlpha (static_cast<juce::uint8> (0x1A)), width * 0.5f, 110.0f,
                                     theme.background.withAlpha (static_cast<juce::uint8> (0)), width * 0.5f, 380.0f, true);
    g.setGradientFill (glow);
    g.fillRect (getLocalBounds());

    g.setColour (theme.amber);
    g.setFont (ondrel::ui::monoFont (theme.smallSize + 1.0f, true));
    g.drawText ("ONDREL", juce::Rectangle<float> (20.0f, 16.0f, 60.0f, 14.0f), juce::Justification::left, true);

    g.setColour (theme.textBright);
    g.setFont (ondrel::ui::sansFont (theme.titleSize, true));
    g.drawText ("ZEVEV", juce::Rectangle<float> (20.0f, 28.0f, 380.0f, 30.0f), juce::Justification::left, true);

    g.setColour (theme.textDim);
    g.setFont (ondrel::ui::sansFont (theme.smallSize + 1.0f, false));
    g.drawText ("Granular cloud synth", juce::Rectangle<float> (20.0f, 58.0f, 380.0f, 16.0f), juce::Justification::left, true);
}

void GrainEditor::resized()
{
    const int contentWidth = juce::jmax (0, getWidth() - 2 * margin);
    const int contentHeight = juce::jmax (0, getHeight() - 2 * margin);
    const int header = juce::jmin (headerHeight, contentHeight);
    const int besideTitle = juce::jmax (0, contentWidth - titleZoneWidth);

    const int presetZone = juce::jmin (presetZoneWidth, besideTitle);
    const int presetZoneX = margin + contentWidth - presetZone;
    presetBox.setBounds (presetZoneX + 4, margin + 14, juce::jmax (0, presetZone - 8), juce::jmax (0, header - 28));

    const int meterZone = juce::jmin (meterZoneWidth, besideTitle - presetZone);
    meter.setBounds (presetZoneX - meterZone + 4, margin + 6, juce::jmax (0, meterZone - 8), juce::jmax (0, header - 12));

    const int keyboardZone = juce::jmin (keyboardZoneHeight, contentHeight - header);
    keyboard.setBounds (margin, margin + contentHeight - keyboardZone + 6, contentWidth, juce::jmax (0, keyboardZone - 12));

    // The grid keeps its fixed cell size even when the window is too small for it.
    const int gap = juce::jmin (gridGap, contentHeight - header - keyboardZone);
    const int columns = juce::jmax (1, contentWidth / cellWidth);
    const int gridTop = margin + header + gap;

    for (size_t i = 0; i < controls.size(); ++i)
    {
        const int index = static_cast<int> (i);
        controls[i]->setBounds (margin + cellWidth * (index % columns), gridTop + cellHeight * (index / columns), cellWidth,
                                cellHeight);
    }
}

void GrainEditor::timerCallback()
{
    // A host may hide the window and keep the editor: then nothing is drawn, the meter included,
    // until the window can be seen again (the window system asks for the whole picture then).
    if (! WindowViewable::isViewable (*this))
    {
        meter.stopTimer();
        return;
    }
    if (! meter.isTimerRunning())
        meter.startTimer (ondrel::ui::MeterComponent::tickMilliseconds);

    // Programs change from the host, from a restored state or from another editor, on any thread;
    // the box follows a program the processor took since the last tick. A pick in the box is
    // delivered asynchronously, so the box may already show another program than the processor:
    // that pick is left to arrive, never put back.
    const int program = processorRef.getCurrentProgram();
    if (program == programSeen)
        return;
    programSeen = program;

    if (presetBox.getSelectedId() == programShown + 1)
    {
        programShown = program;
        presetBox.setSelectedId (program + 1, juce::dontSendNotification);
    }
}
