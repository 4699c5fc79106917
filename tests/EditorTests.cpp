// The editor: where every child lands, how the knobs, combos and meter are drawn and behave, presets
// chosen from the window, and that opening and closing the window leaves the processor untouched.
#include "Params.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "Presets.h"
#include "support/RepaintRecorder.h"
#include "support/SavePng.h"
#include "support/TestHelpers.h"
#include "support/XScreen.h"
#include "ondrel/ui/LabeledKnob.h"
#include "ondrel/ui/MeterComponent.h"
#include "ondrel/ui/OndrelLookAndFeel.h"
#include "ondrel/ui/Theme.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <thread>
#include <ostream>

// Readable failure messages for the JUCE values compared below (found by argument-dependent lookup).
namespace juce
{
static void PrintTo (const Rectangle<int>& r, std::ostream* os) { *os << r.toString(); }
static void PrintTo (const Colour& c, std::ostream* os) { *os << "0x" << c.toDisplayString (true); }
} // namespace juce

using test_support::getPlain;
using test_support::savePng;
using test_support::saveState;
using test_support::setPlain;

namespace
{
const auto& paramIds = Params::allIds;
const char* const captions[] = { "DENSITY", "SIZE", "SPRAY", "TEXTURE", "ATK", "REL", "SPACE", "DRIVE", "VOLUME" };

// Child order of the editor: nine controls, then these three.
constexpr int presetBoxIndex = 9;
constexpr int meterIndex = 10;
constexpr int keyboardIndex = 11;

using Rect = juce::Rectangle<int>;

::testing::AssertionResult coloursMatch (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    const auto close = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };

    if (close (actual.getAlpha(), expected.getAlpha()) && close (actual.getRed(), expected.getRed())
        && close (actual.getGreen(), expected.getGreen()) && close (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "got 0x" << actual.toDisplayString (true) << ", expected 0x"
                                         << expected.toDisplayString (true);
}

// Runs everything already posted to the message queue (an asynchronous change notification, say):
// the marker posted last is delivered only after all of them.
void deliverPendingMessages()
{
    bool delivered = false;
    juce::MessageManager::callAsync ([&delivered] { delivered = true; });

    while (! delivered)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

// The pixel under the point at angleFromNoon (radians, clockwise from twelve o'clock) and
// distance from the centre of a knob drawn into `area`.
juce::Point<int> knobPoint (juce::Rectangle<int> area, float angleFromNoon, float distanceInRadii)
{
    const auto reduced = area.toFloat().reduced (6.0f);
    const float radius = juce::jmin (reduced.getWidth(), reduced.getHeight()) * 0.5f;
    const auto centre = reduced.getCentre();
    const float distance = distanceInRadii * radius;
    return { static_cast<int> (std::floor (centre.x + distance * std::sin (angleFromNoon))),
             static_cast<int> (std::floor (centre.y - distance * std::cos (angleFromNoon))) };
}

// Distance of the arcs' centre line from the knob centre, in radii (line width 0.16 r).
constexpr float arcLine = 0.92f;

struct EditorTest : ::testing::Test
{
    GrainProcessor processor;
    std::unique_ptr<GrainEditor> editor = std::make_unique<GrainEditor> (processor);

    juce::Component& child (int index) { return *editor->getChildComponent (index); }
    ondrel::ui::LabeledKnob& knob (int index) { return dynamic_cast<ondrel::ui::LabeledKnob&> (child (index)); }
    juce::ComboBox& presetBox() { return dynamic_cast<juce::ComboBox&> (child (presetBoxIndex)); }
    ondrel::ui::MeterComponent& meter() { return dynamic_cast<ondrel::ui::MeterComponent&> (child (meterIndex)); }

    // The area the look and feel hands to drawRotarySlider, in editor coordinates.
    Rect knobDialArea (int index)
    {
        auto& slider = knob (index).slider;
        return slider.getLookAndFeel().getSliderLayout (slider).sliderBounds + slider.getPosition() + knob (index).getPosition();
    }
};
} // namespace

//==============================================================================
TEST_F (EditorTest, FixedSizeChildrenInOrderAndLaidOutAt720By400)
{
    EXPECT_EQ (editor->getWidth(), 720);
    EXPECT_EQ (editor->getHeight(), 400);
    EXPECT_FALSE (editor->isResizable());
    ASSERT_EQ (editor->getNumChildComponents(), 12);

    const Rect controlBounds[] = { { 18, 80, 86, 90 },  { 104, 80, 86, 90 }, { 190, 80, 86, 90 },
                                   { 276, 80, 86, 90 }, { 362, 80, 86, 90 }, { 448, 80, 86, 90 },
                                   { 534, 80, 86, 90 }, { 18, 170, 86, 90 }, { 104, 170, 86, 90 } };

    for (int i = 0; i < Params::numParameters; ++i)
    {
        SCOPED_TRACE (captions[i]);
        auto& control = knob (i);
        EXPECT_EQ (control.label.getText(), captions[i]);
        EXPECT_EQ (control.getBounds(), controlBounds[i]);
        EXPECT_TRUE (control.isVisible());
    }

    EXPECT_EQ (presetBox().getBounds(), Rect (546, 32, 152, 28));
    EXPECT_EQ (meter().getBounds(), Rect (486, 24, 52, 44));
    ASSERT_NE (dynamic_cast<juce::MidiKeyboardComponent*> (&child (keyboardIndex)), nullptr);
    EXPECT_EQ (child (keyboardIndex).getBounds(), Rect (18, 314, 684, 62));

    // The second knob row ends above the keyboard.
    EXPECT_LT (knob (8).getBottom(), child (keyboardIndex).getY());
}

TEST_F (EditorTest, LayoutFormulasHoldAtOtherSizes)
{
    struct Case
    {
        int width, height;
        Rect preset, meter, keyboard, control3, control8;
    };

    const Case cases[] = {
        // 440 px of content: both zones fit, the meter zone only partly (30 px).
        { 476, 400, { 302, 32, 152, 28 }, { 272, 24, 22, 44 }, { 18, 314, 440, 62 }, { 276, 80, 86, 90 }, { 276, 170, 86, 90 } },
        // 300 px: the preset zone takes all 50 px beside the title, the meter zone gets none.
        { 336, 400, { 272, 32, 42, 28 }, { 272, 24, 0, 44 }, { 18, 314, 300, 62 }, { 18, 170, 86, 90 }, { 190, 260, 86, 90 } },
        // 250 px: both zones empty.
        { 286, 400, { 272, 32, 0, 28 }, { 272, 24, 0, 44 }, { 18, 314, 250, 62 }, { 104, 170, 86, 90 }, { 18, 440, 86, 90 } },
        // 172 px still gives two columns; 171 px gives one, and the knobs stack over the keyboard.
        { 208, 400, { 194, 32, 0, 28 }, { 194, 24, 0, 44 }, { 18, 314, 172, 62 }, { 104, 170, 86, 90 }, { 18, 440, 86, 90 } },
        { 207, 400, { 193, 32, 0, 28 }, { 193, 24, 0, 44 }, { 18, 314, 171, 62 }, { 18, 350, 86, 90 }, { 18, 800, 86, 90 } },
        // Short windows: the keyboard and the gap above the grid shrink to nothing.
        { 720, 100, { 546, 32, 152, 28 }, { 486, 24, 52, 44 }, { 18, 80, 684, 0 }, { 276, 74, 86, 90 }, { 104, 164, 86, 90 } },
        { 720, 50, { 546, 32, 152, 0 }, { 486, 24, 52, 2 }, { 18, 38, 684, 0 }, { 276, 32, 86, 90 }, { 104, 122, 86, 90 } },
        // Smaller than the margins: every size is clamped at zero.
        { 30, 20, { 22, 32, 0, 0 }, { 22, 24, 0, 0 }, { 18, 24, 0, 0 }, { 18, 288, 86, 90 }, { 18, 738, 86, 90 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        editor->setSize (c.width, c.height);
        editor->resized();

        EXPECT_EQ (presetBox().getBounds(), c.preset);
        EXPECT_EQ (meter().getBounds(), c.meter);
        EXPECT_EQ (child (keyboardIndex).getBounds(), c.keyboard);
        EXPECT_EQ (knob (3).getBounds(), c.control3);
        EXPECT_EQ (knob (8).getBounds(), c.control8);
    }
}

// A host on a HiDPI screen asks for a content scale (VST3's IPlugViewContentScaleSupport reaches
// the editor as setScaleFactor): the window is 1440 x 800 physical pixels at 2x, every control sits
// where it sits at 1x, twice as far from the corner, and is drawn at the full resolution.
TEST_F (EditorTest, AtTwiceTheContentScaleTheLayoutDoublesAndIsDrawnSharp)
{
    std::vector<Rect> unscaled;
    for (int i = 0; i < editor->getNumChildComponents(); ++i)
        unscaled.push_back (child (i).getBounds());
    const auto plain = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    juce::Component host;
    host.addAndMakeVisible (*editor);
    editor->setScaleFactor (2.0f);
    host.setSize (1440, 800);

    EXPECT_EQ (host.getLocalArea (editor.get(), editor->getLocalBounds()), Rect (0, 0, 1440, 800));
    EXPECT_EQ (editor->getBounds(), Rect (0, 0, 720, 400)) << "the layout itself stays at 720 x 400";

    for (int i = 0; i < editor->getNumChildComponents(); ++i)
    {
        const auto& one = unscaled[(size_t) i];
        EXPECT_EQ (host.getLocalArea (&child (i), child (i).getLocalBounds()),
                   Rect (one.getX() * 2, one.getY() * 2, one.getWidth() * 2, one.getHeight() * 2))
            << "child " << i;
    }

    const auto sharp = host.createComponentSnapshot (host.getLocalBounds(), true, 1.0f);
    ASSERT_EQ (sharp.getWidth(), 1440);
    ASSERT_EQ (sharp.getHeight(), 800);
    savePng (sharp, "editor-2x.png");

    // The same picture as at 1x where it is flat, and not an enlargement of it: an enlargement has
    // every pixel of a 2 x 2 block alike, while drawing at 2x gives edges half a 1x pixel wide.
    EXPECT_TRUE (coloursMatch (sharp.getPixelAt (20, 780), plain.getPixelAt (10, 390)));
    int blocksWithDetail = 0;
    const auto knobArea = unscaled[1] * 2;

    for (int y = knobArea.getY(); y < knobArea.getBottom(); y += 2)
        for (int x = knobArea.getX(); x < knobArea.getRight(); x += 2)
            if (sharp.getPixelAt (x, y) != sharp.getPixelAt (x + 1, y + 1))
                ++blocksWithDetail;

    EXPECT_GT (blocksWithDetail, 50) << "the 2x picture looks like an enlarged 1x picture";
    host.removeChildComponent (editor.get());
}

//==============================================================================
TEST (LabeledControls, ChildGeometry)
{
    struct Case
    {
        int width, height;
        Rect caption, control;
    };

    const Case knobCases[] = {
        { 86, 90, { 0, 0, 86, 16 }, { 0, 16, 86, 74 } },
        { 86, 10, { 0, 0, 86, 10 }, { 0, 10, 86, 0 } },
    };

    for (const auto& c : knobCases)
    {
        SCOPED_TRACE ("knob " + juce::String (c.width) + " x " + juce::String (c.height));
        ondrel::ui::LabeledKnob control ("SIZE");
        control.setSize (c.width, c.height);
        EXPECT_EQ (control.label.getBounds(), c.caption);
        EXPECT_EQ (control.slider.getBounds(), c.control);
    }

    const Case comboCases[] = {
        { 86, 90, { 0, 0, 86, 16 }, { 2, 34, 82, 48 } },
        { 86, 42, { 0, 0, 86, 16 }, { 2, 34, 82, 0 } },
        { 4, 90, { 0, 0, 4, 16 }, { 2, 34, 0, 48 } },
        { 86, 10, { 0, 0, 86, 10 }, { 2, 28, 82, 0 } },
    };

    for (const auto& c : comboCases)
    {
        SCOPED_TRACE ("combo " + juce::String (c.width) + " x " + juce::String (c.height));
        LabeledCombo control ("MODE");
        control.setSize (c.width, c.height);
        EXPECT_EQ (control.label.getBounds(), c.caption);
        EXPECT_EQ (control.box.getBounds(), c.control);
    }
}

TEST (LabeledControls, KnobStyleAndCaptionFollowTheLookAndFeel)
{
    const auto& theme = ondrel::ui::mutableTheme();
    ondrel::ui::LabeledKnob knob ("DRIVE");
    LabeledCombo combo ("MODE");

    EXPECT_EQ (knob.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_EQ (knob.slider.getTextBoxWidth(), 72);
    EXPECT_EQ (knob.slider.getTextBoxHeight(), 16);
    EXPECT_TRUE (knob.slider.isTextBoxEditable());
    EXPECT_EQ (knob.getIndexOfChildComponent (&knob.label), 1); // caption above the slider

    for (auto* label : { &knob.label, &combo.label })
    {
        EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);
        EXPECT_FLOAT_EQ (label->getFont().getHeight(), theme.captionSize);
        EXPECT_TRUE (label->getFont().isBold());
        EXPECT_EQ (label->findColour (juce::Label::textColourId), theme.textCaption);
    }

    // A new look and feel restores the knob caption's style; the combo caption keeps what it has.
    const auto foreign = juce::Font (30.0f);
    knob.label.setFont (foreign);
    combo.label.setFont (foreign);
    ondrel::ui::OndrelLookAndFeel lookAndFeel;
    knob.setLookAndFeel (&lookAndFeel);
    combo.setLookAndFeel (&lookAndFeel);
    EXPECT_FLOAT_EQ (knob.label.getFont().getHeight(), theme.captionSize);
    EXPECT_FLOAT_EQ (combo.label.getFont().getHeight(), 30.0f);
    knob.setLookAndFeel (nullptr);
    combo.setLookAndFeel (nullptr);
}

TEST_F (EditorTest, KnobsAreBoundToTheirParameters)
{
    for (int i = 0; i < Params::numParameters; ++i)
    {
        SCOPED_TRACE (paramIds[i]);
        auto& slider = knob (i).slider;
        auto* parameter = processor.apvts.getParameter (paramIds[i]);
        const auto range = parameter->getNormalisableRange();

        EXPECT_DOUBLE_EQ (slider.getMinimum(), range.start);
        EXPECT_DOUBLE_EQ (slider.getMaximum(), range.end);
        EXPECT_NEAR (slider.getValue(), getPlain (processor.apvts, paramIds[i]), 1.0e-4);
        EXPECT_EQ (slider.getTextFromValue (slider.getValue()), parameter->getCurrentValueAsText());
    }

    // Both directions: the knob moves the parameter, the parameter moves the knob.
    knob (2).slider.setValue (0.75, juce::sendNotificationSync);
    EXPECT_NEAR (getPlain (processor.apvts, Params::ids::spray), 0.75f, 1.0e-4f);

    setPlain (processor.apvts, Params::ids::volume, -20.0f);
    EXPECT_NEAR (knob (8).slider.getValue(), -20.0, 1.0e-3);
}

// Typing into a knob's value box, as a musician does: open the box's editor, replace the text, press return.
TEST_F (EditorTest, TypedValueBoxTextMeansWhatTheBoxShows)
{
    const auto valueBox = [] (juce::Slider& slider) -> juce::Label*
    {
        for (auto* childComponent : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (childComponent))
                return label;
        return nullptr;
    };
    const auto typeInto = [] (juce::Label& box, const juce::String& text)
    {
        box.showEditor();
        auto* textEditor = box.getCurrentTextEditor();
        ASSERT_NE (textEditor, nullptr);
        textEditor->setText (text, false);
        box.hideEditor (false);
    };

    struct Case
    {
        int knobIndex;
        const char* text;
        float plain;
        const char* shown;
    };
    const Case cases[] = {
        { 1, "90 ms", 0.09f, "90 ms" }, { 1, "120", 0.12f, "120 ms" },    { 4, "1.5", 1.5f, "1.50 s" },
        { 4, "20ms", 0.02f, "20 ms" },  { 5, "0.5 s", 0.5f, "500 ms" },   { 2, "30 %", 0.3f, "30 %" },
        { 2, "75", 0.75f, "75 %" },     { 8, "-9 dB", -9.0f, "-9.0 dB" }, { 8, "-20", -20.0f, "-20.0 dB" },
        { 0, "25 /s", 25.0f, "25 /s" }, { 0, "40", 40.0f, "40 /s" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (captions[c.knobIndex]) + " '" + c.text + "'");
        const auto* id = paramIds[static_cast<size_t> (c.knobIndex)];
        auto* box = valueBox (knob (c.knobIndex).slider);
        ASSERT_NE (box, nullptr);
        setPlain (processor.apvts, id, c.knobIndex == 8 ? 0.0f : 0.2f);
        typeInto (*box, c.text);
        EXPECT_NEAR (getPlain (processor.apvts, id), c.plain, 1.0e-4f);
        EXPECT_EQ (box->getText(), c.shown);
    }

    // Text that gives no value leaves every parameter where it was and the box showing its value.
    for (int i = 0; i < Params::numParameters; ++i)
    {
        auto* box = valueBox (knob (i).slider);
        ASSERT_NE (box, nullptr);
        auto* parameter = processor.apvts.getParameter (paramIds[static_cast<size_t> (i)]);
        parameter->setValueNotifyingHost (0.37f);
        const float before = parameter->getValue();
        const auto shown = box->getText();
        EXPECT_EQ (shown, parameter->getCurrentValueAsText());

        for (const auto* text : { "abc", "", "nan", "1e999" })
        {
            SCOPED_TRACE (juce::String (captions[i]) + " '" + text + "'");
            typeInto (*box, text);
            EXPECT_EQ (parameter->getValue(), before);
            EXPECT_EQ (box->getText(), shown);
        }
    }
}

//==============================================================================
TEST (KnobDrawing, ArcsAndPointerFollowThePosition)
{
    const auto& theme = ondrel::ui::mutableTheme();
    ondrel::ui::OndrelLookAndFeel lookAndFeel;
    juce::Slider slider;
    const Rect area (0, 0, 112, 112); // radius 50
    const float start = juce::MathConstants<float>::pi * 1.2f;
    const float end = juce::MathConstants<float>::pi * 2.8f;
    const auto degrees = [] (float d) { return juce::degreesToRadians (d); };

    struct Probe
    {
        float angleDegrees, distanceInRadii;
        juce::Colour expected;
    };

    struct Case
    {
        float position;
        std::vector<Probe> probes;
    };

    const auto body = theme.knobBody.brighter (0.1f);
    const Case cases[] = {
        // At the minimum the pointer points down-left (216 degrees) and the arc past the start is unlit.
        { 0.0f,
          { { 236.0f, arcLine, theme.track },
            { 0.0f, arcLine, theme.track },
            { 216.0f, 0.47f, theme.amberBright },
            { 144.0f, 0.47f, body } } },
        { 0.05f, { { 223.0f, arcLine, theme.amber }, { 255.0f, arcLine, theme.track } } },
        { 0.5f, { { 300.0f, arcLine, theme.amber }, { 60.0f, arcLine, theme.track }, { 0.0f, 0.47f, theme.amberBright } } },
        { 1.0f,
          { { 60.0f, arcLine, theme.amber },
            { 144.0f, arcLine, theme.amber },
            { 144.0f, 0.47f, theme.amberBright },
            { 216.0f, 0.47f, body } } },
    };

    for (const auto& c : cases)
    {
        juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        {
            juce::Graphics g (image);
            lookAndFeel.drawRotarySlider (g, 0, 0, area.getWidth(), area.getHeight(), c.position, start, end, slider);
        }

        EXPECT_EQ (image.getPixelAt (56, 56), body);
        EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0); // nothing drawn outside the knob

        for (const auto& probe : c.probes)
        {
            SCOPED_TRACE ("position " + juce::String (c.position) + ", angle " + juce::String (probe.angleDegrees));
            const auto p = knobPoint (area, degrees (probe.angleDegrees), probe.distanceInRadii);
            EXPECT_TRUE (coloursMatch (image.getPixelAt (p.x, p.y), probe.expected));
        }
    }
}

//==============================================================================
TEST (Meter, MappingBallisticsAndColour)
{
    const auto& theme = ondrel::ui::mutableTheme();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float decayed = std::pow (0.8f, 10.0f);
    const float halfScale = (20.0f * std::log10 (0.5f) + 60.0f) / 60.0f; // about 0.8997

    struct Step
    {
        float value;
        int ticks;
    };

    struct Case
    {
        int mode;
        std::vector<Step> steps;
        float expectedLevel;
        juce::Colour expectedColour;
    };

    const Case cases[] = {
        { 1, { { 1.0f, 1 } }, 1.0f, theme.hot },
        { 1, { { 4.0f, 1 } }, 1.0f, theme.hot }, // above full scale: clamped
        { 1, { { 0.5f, 1 } }, halfScale, theme.amber },
        { 1, { { 0.001f, 1 } }, 0.0f, theme.amber },
        { 1, { { 1.0e-5f, 1 } }, 0.0f, theme.amber },
        { 1, { { 0.0f, 3 } }, 0.0f, theme.amber },
        { 1, { { -1.0f, 1 } }, 0.0f, theme.amber },
        { 1, { { nan, 1 } }, 0.0f, theme.amber },
        // Falls by a fifth of the gap per tick, with no final jump.
        { 1, { { 1.0f, 1 }, { 0.0f, 1 } }, 0.8f, theme.amber },
        { 1, { { 1.0f, 1 }, { 0.0f, 10 } }, decayed, theme.amber },
        // The colour follows the shown level: still hot while decaying from the top.
        { 1, { { 1.0f, 1 }, { 0.5f, 1 } }, 1.0f + (halfScale - 1.0f) * 0.2f, theme.hot },
        // Rises at once, even in the middle of a fall.
        { 1, { { 1.0f, 1 }, { 0.0f, 2 }, { 0.5f, 1 } }, halfScale, theme.amber },
        { 0, { { 0.1f, 1 } }, 40.0f / 60.0f, theme.teal },
        { 0, { { 1.0f, 1 } }, 1.0f, theme.hot },
        { 2, { { 9.0f, 1 } }, 0.5f, theme.amberDim },
        { 2, { { 18.0f, 1 } }, 1.0f, theme.amberDim },
        { 2, { { 40.0f, 1 } }, 1.0f, theme.amberDim },
        { 2, { { -3.0f, 1 } }, 0.0f, theme.amberDim },
    };

    for (const auto& c : cases)
    {
        std::array<std::atomic<float>, 3> levels {};
        ondrel::ui::MeterComponent meter (levels.data(), c.mode, "OUT");
        meter.stopTimer(); // ticks are driven by hand

        // The slots the mode does not read carry a mid-scale decoy.
        for (size_t slot = 0; slot < levels.size(); ++slot)
            levels[slot] = 0.25f;

        juce::String trace = "mode " + juce::String (c.mode) + ":";

        for (const auto& step : c.steps)
        {
            trace << " " << step.value << " x" << step.ticks;
            levels[static_cast<size_t> (c.mode)] = step.value;

            for (int tick = 0; tick < step.ticks; ++tick)
                meter.timerCallback();
        }

        SCOPED_TRACE (trace);
        EXPECT_NEAR (meter.getDisplayLevel(), c.expectedLevel, 1.0e-5f);
        EXPECT_EQ (meter.getFillColour(), c.expectedColour);
    }
}

TEST (Meter, PaintsCaptionBarAndFillInPlace)
{
    const auto& theme = ondrel::ui::mutableTheme();
    std::array<std::atomic<float>, 3> levels {};
    ondrel::ui::MeterComponent meter (levels.data(), 1, "OUT");
    meter.stopTimer();
    meter.setSize (52, 44); // its size in the editor: bar (2, 2, 48, 25), caption strip from y 29

    levels[1] = std::pow (10.0f, -1.5f); // -30 dBFS: half scale, fill from y 14.5 down
    meter.timerCallback();
    ASSERT_NEAR (meter.getDisplayLevel(), 0.5f, 1.0e-5f);

    const auto image = meter.createComponentSnapshot (meter.getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (coloursMatch (image.getPixelAt (26, 20), theme.amber));
    EXPECT_TRUE (coloursMatch (image.getPixelAt (26, 8), theme.track));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);   // no background of its own
    EXPECT_EQ (image.getPixelAt (26, 28).getAlpha(), 0); // gap between bar and caption

    int captionPixels = 0;
    for (int y = 29; y < 44; ++y)
        for (int x = 0; x < 52; ++x)
            captionPixels += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    EXPECT_GT (captionPixels, 10);
}

//==============================================================================
TEST_F (EditorTest, RendersBackgroundKnobArcsAndMeter)
{
    const auto& theme = ondrel::ui::mutableTheme();
    const auto quiet = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    // Corners lie outside the glow's 270 px radius.
    EXPECT_EQ (quiet.getPixelAt (1, 1), theme.background);
    EXPECT_EQ (quiet.getPixelAt (718, 398), theme.background);

    // The teal glow lifts green and blue around its centre, in a spot no child covers.
    const auto glow = quiet.getPixelAt (360, 110);
    EXPECT_GT (glow.getGreen(), theme.background.getGreen() + 10);
    EXPECT_GT (glow.getBlue(), theme.background.getBlue() + 10);

    // Title text: bright pixels inside its box.
    int brightPixels = 0;
    for (int y = 28; y < 58; ++y)
        for (int x = 20; x < 200; ++x)
            brightPixels += quiet.getPixelAt (x, y).getBrightness() > 0.8f ? 1 : 0;
    EXPECT_GT (brightPixels, 40);

    // At their defaults DENSITY sits past half its range (amber at twelve o'clock) and SPRAY at 30 %
    // (track there, amber at the start).
    const float noon = 0.0f;
    const float startAngle = juce::degreesToRadians (216.0f);
    auto p = knobPoint (knobDialArea (0), noon, arcLine);
    EXPECT_TRUE (coloursMatch (quiet.getPixelAt (p.x, p.y), theme.amber));
    p = knobPoint (knobDialArea (2), noon, arcLine);
    EXPECT_TRUE (coloursMatch (quiet.getPixelAt (p.x, p.y), theme.track));
    p = knobPoint (knobDialArea (2), startAngle + juce::degreesToRadians (20.0f), arcLine);
    EXPECT_TRUE (coloursMatch (quiet.getPixelAt (p.x, p.y), theme.amber));

    // Meter bar centre: empty until a loud block is published and the meter ticks.
    const juce::Point<int> barCentre = meter().getPosition() + juce::Point<int> (26, 14);
    EXPECT_TRUE (coloursMatch (quiet.getPixelAt (barCentre.x, barCentre.y), theme.track));

    processor.meterLevels[1].store (1.0f);
    meter().timerCallback();
    const auto loud = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (coloursMatch (loud.getPixelAt (barCentre.x, barCentre.y), theme.hot));

    savePng (loud, "editor.png");
}

//==============================================================================
TEST_F (EditorTest, PresetBoxShowsFirstProgramOfAFreshProcessor)
{
    EXPECT_EQ (presetBox().getNumItems(), 4);
    EXPECT_EQ (presetBox().getSelectedId(), 1);
    EXPECT_EQ (presetBox().getText(), "Cloud Pad");
}

TEST (EditorPresets, OpeningShowsTheCurrentProgramWithoutApplyingIt)
{
    GrainProcessor processor;
    processor.setCurrentProgram (2);
    setPlain (processor.apvts, Params::ids::density, 70.0f); // differs from the program's 15 /s

    GrainEditor editor (processor);
    deliverPendingMessages();
    auto& box = dynamic_cast<juce::ComboBox&> (*editor.getChildComponent (presetBoxIndex));
    EXPECT_EQ (box.getSelectedId(), 3);
    EXPECT_EQ (box.getText(), "Rough Swarm");
    EXPECT_NEAR (getPlain (processor.apvts, Params::ids::density), 70.0f, 1.0e-3f);
}

TEST (EditorPresets, OpeningAfterARestoreShowsTheRestoredProgram)
{
    GrainProcessor saved;
    saved.setCurrentProgram (3);
    juce::MemoryBlock state;
    saved.getStateInformation (state);

    GrainProcessor processor;
    processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    GrainEditor editor (processor);
    deliverPendingMessages();
    auto& box = dynamic_cast<juce::ComboBox&> (*editor.getChildComponent (presetBoxIndex));
    EXPECT_EQ (box.getText(), "Slow Dust");
}

// While the editor is open, a host chooses programs from a thread of its own and restores states:
// the box shows each program the processor then holds, without applying it again.
TEST_F (EditorTest, PresetBoxFollowsProgramsChosenByTheHostAndRestoredStates)
{
    const auto boxShows = [this] (const juce::String& name)
    {
        for (int slice = 0; slice < 200 && presetBox().getText() != name; ++slice)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        return presetBox().getText() == name;
    };

    std::thread ([this] { processor.setCurrentProgram (1); }).join();
    EXPECT_TRUE (boxShows ("Shimmer")) << presetBox().getText();

    GrainProcessor saved;
    saved.setCurrentProgram (3);
    setPlain (saved.apvts, Params::ids::density, 70.0f);
    const auto state = saveState (saved);
    processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    EXPECT_TRUE (boxShows ("Slow Dust")) << presetBox().getText();
    EXPECT_NEAR (getPlain (processor.apvts, Params::ids::density), 70.0f, 1.0e-3f);

    processor.setCurrentProgram (0);
    EXPECT_TRUE (boxShows ("Cloud Pad")) << presetBox().getText();
}

// A preset chosen in the editor is announced to the host as a program change, which is what makes
// a host's program display follow.
TEST_F (EditorTest, ChoosingAPresetTellsTheHostTheProgramChanged)
{
    struct HostDisplay : juce::AudioProcessorListener
    {
        int programChanges = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            programChanges += details.programChanged ? 1 : 0;
        }
    } host;

    processor.addListener (&host);
    presetBox().setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (host.programChanges, 1);
    EXPECT_EQ (processor.getCurrentProgram(), 2);

    // What the host does itself is never announced back to it: a program it chooses, a state it
    // restores.
    const auto state = saveState (processor);
    processor.setCurrentProgram (1);
    processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    processor.removeListener (&host);

    EXPECT_EQ (host.programChanges, 1) << "a change the host made was announced to it as the plug-in's own";
    EXPECT_EQ (processor.getCurrentProgram(), 2);
}

// The box's menu changes the box at once and applies the pick through an asynchronous notification;
// the editor's tick may come in between. No pick is ever put back, and nothing the musician changed
// after a pick is applied over again.
TEST_F (EditorTest, PicksOnTheirWayAreNeverPutBackByTheTickAndNoPresetIsAppliedTwice)
{
    editor->stopTimer(); // ticks are driven by hand, one between each pick and its notification

    for (int pick = 0; pick < 60; ++pick)
    {
        const int id = (processor.getCurrentProgram() + 1 + pick % 3) % 4 + 1; // never the one showing
        SCOPED_TRACE ("pick " + std::to_string (pick) + ": id " + std::to_string (id));

        presetBox().setSelectedId (id); // as the box's menu does it
        editor->timerCallback();
        deliverPendingMessages();
        ASSERT_EQ (processor.getCurrentProgram(), id - 1);
        ASSERT_EQ (presetBox().getSelectedId(), id);

        const float tweak = 10.0f + static_cast<float> (pick);
        setPlain (processor.apvts, Params::ids::density, tweak);
        editor->timerCallback();
        deliverPendingMessages();
        ASSERT_EQ (presetBox().getSelectedId(), id);
        ASSERT_NEAR (getPlain (processor.apvts, Params::ids::density), tweak, 1.0e-3f);
    }
}

TEST_F (EditorTest, ChoosingAPresetMovesParametersAndKnobs)
{
    const auto& presets = Presets::getFactoryPresets();

    for (int id : { 4, 2, 3 })
    {
        const auto& preset = presets[static_cast<size_t> (id - 1)];
        SCOPED_TRACE (preset.name);

        presetBox().setSelectedId (id, juce::sendNotificationSync);
        EXPECT_EQ (processor.getCurrentProgram(), id - 1);

        for (const auto& [paramId, value] : preset.values)
            EXPECT_NEAR (getPlain (processor.apvts, paramId), value, 1.0e-3f) << paramId;

        for (int i = 0; i < Params::numParameters; ++i)
            EXPECT_NEAR (knob (i).slider.getValue(), getPlain (processor.apvts, paramIds[i]), 1.0e-4) << paramIds[i];
    }
}

TEST (EditorLifecycle, OpeningAndClosingManyTimesLeavesTheProcessorUntouched)
{
    GrainProcessor processor;
    processor.setCurrentProgram (1);
    setPlain (processor.apvts, Params::ids::volume, -14.0f);
    setPlain (processor.apvts, Params::ids::attack, 2.5f);
    setPlain (processor.apvts, Params::ids::density, 44.0f); // away from the program's 50 /s

    const auto before = saveState (processor);
    std::map<juce::String, float> values;
    for (auto* id : paramIds)
        values[id] = getPlain (processor.apvts, id);

    for (int round = 0; round < 25; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<GrainEditor*> (editor.get()), nullptr);
        EXPECT_EQ (processor.getActiveEditor(), editor.get());

        // Each editor is bound afresh: its VOLUME knob shows the live value.
        auto& volumeKnob = dynamic_cast<ondrel::ui::LabeledKnob&> (*editor->getChildComponent (8));
        EXPECT_NEAR (volumeKnob.slider.getValue(), -14.0, 1.0e-3);

        deliverPendingMessages();
        dynamic_cast<juce::Timer&> (*editor).timerCallback();
        dynamic_cast<ondrel::ui::MeterComponent&> (*editor->getChildComponent (meterIndex)).timerCallback();
        editor->resized();
    }

    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    EXPECT_EQ (processor.getCurrentProgram(), 1);
    EXPECT_TRUE (saveState (processor) == before);

    for (auto* id : paramIds)
        EXPECT_EQ (getPlain (processor.apvts, id), values[id]) << id;
}

//==============================================================================
namespace
{
::testing::AssertionResult samePixels (const juce::Image& shown, const juce::Image& full)
{
    if (shown.getBounds() != full.getBounds())
        return ::testing::AssertionFailure() << "sizes differ";

    int differing = 0;
    juce::Point<int> first;
    for (int y = 0; y < full.getHeight(); ++y)
        for (int x = 0; x < full.getWidth(); ++x)
            if (shown.getPixelAt (x, y) != full.getPixelAt (x, y) && differing++ == 0)
                first = { x, y };

    if (differing == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " pixels differ, the first at " << first.toString();
}
} // namespace

// The editor repaints only what changed: what a window keeps of it is always what a whole repaint
// draws, and while nothing changes nothing is repainted at all.
TEST_F (EditorTest, AnIdleEditorRepaintsNothingAndWhatItShowsIsAlwaysAWholeRepaint)
{
    juce::Component window;
    window.setSize (editor->getWidth(), editor->getHeight());
    window.addAndMakeVisible (*editor);
    editor->stopTimer();
    auto* recorder = new test_support::RepaintRecorder (*editor);
    editor->setCachedComponentImage (recorder); // the editor owns it

    const auto shown = [&] { return window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f); };
    const auto wholeRepaint = [&] { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); };
    const auto tick = [&]
    {
        deliverPendingMessages();
        editor->timerCallback();
        meter().timerCallback();
        deliverPendingMessages();
    };
    shown();

    const struct
    {
        const char* what;
        std::function<void()> change;
    } changes[] {
        { "a host edit from its own thread",
          [&] { std::thread ([&] { setPlain (processor.apvts, Params::ids::density, 70.0f); }).join(); } },
        { "a program chosen by the host", [&] { std::thread ([&] { processor.setCurrentProgram (2); }).join(); } },
        { "a loud block", [&] { processor.meterLevels[1].store (1.0f); } },
        { "a quieter block", [&] { processor.meterLevels[1].store (0.05f); } },
        { "silence", [&] { processor.meterLevels[1].store (0.0f); } },
        { "a preset picked in the box", [&] { presetBox().setSelectedId (4); } },
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        change.change();
        for (int ticks = 0; ticks < 4; ++ticks)
        {
            tick();
            EXPECT_TRUE (samePixels (shown(), wholeRepaint())) << "after " << ticks + 1 << " ticks";
        }
    }

    // The meter falls to its floor and settles; from then on nothing asks for a repaint.
    for (int ticks = 0; ticks < 200 && meter().getDisplayLevel() > 0.0f; ++ticks)
        tick();
    ASSERT_EQ (meter().getDisplayLevel(), 0.0f);
    tick();
    shown();
    const auto requests = recorder->requests;
    const auto redraws = recorder->redraws;
    for (int ticks = 0; ticks < 30; ++ticks)
        tick();
    shown();
    EXPECT_EQ (recorder->requests, requests) << "an idle editor asked for repaints";
    EXPECT_EQ (recorder->redraws, redraws);
    EXPECT_TRUE (samePixels (shown(), wholeRepaint()));
}

// A host hides the window it gave the editor and keeps the editor: nothing is repainted, the meter
// stops, and both come back when the window is shown again.
TEST (EditorInAHostWindow, NothingIsRepaintedWhileTheHostsWindowIsHidden)
{
    test_support::XScreen screen;
    ASSERT_TRUE (screen.isOpen()) << "no X display: run under xvfb-run";
    const auto parent = screen.createWindow ({ 40, 40, 720, 400 });
    ASSERT_NE (parent.id, 0u);

    GrainProcessor processor;
    GrainEditor editor (processor);
    editor.stopTimer();
    auto& meter = dynamic_cast<ondrel::ui::MeterComponent&> (*editor.getChildComponent (meterIndex));
    editor.addToDesktop (0, reinterpret_cast<void*> (parent.id));
    editor.setVisible (true);
    deliverPendingMessages();
    editor.timerCallback();
    EXPECT_TRUE (meter.isTimerRunning());

    auto* recorder = new test_support::RepaintRecorder (editor);
    editor.setCachedComponentImage (recorder);
    screen.setMapped (parent, false);
    const auto requestsShown = recorder->requests; // installing it asked for one

    editor.timerCallback();
    EXPECT_FALSE (meter.isTimerRunning()) << "the meter keeps ticking in a hidden window";
    processor.meterLevels[1].store (1.0f);
    for (int ticks = 0; ticks < 10; ++ticks)
    {
        editor.timerCallback();
        deliverPendingMessages();
    }
    EXPECT_EQ (recorder->requests, requestsShown) << "the hidden editor asked for repaints";

    screen.setMapped (parent, true);
    editor.timerCallback();
    EXPECT_TRUE (meter.isTimerRunning());
    meter.timerCallback();
    EXPECT_GT (recorder->requests, requestsShown) << "the meter did not come back";

    editor.removeFromDesktop();
    screen.destroyWindow (parent);
}
