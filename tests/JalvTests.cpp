// jalv, a real LV2 host, shows the plug-in's own editor in its window: 720 x 400 of the editor's
// colours, the factory preset jalv was started with or loaded from its Presets menu in the preset
// box, and jalv closes cleanly.
#include "Params.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "Presets.h"
#include "ondrel/ui/LabeledKnob.h"
#include "ondrel/ui/Theme.h"
#include "support/JackServer.h"
#include "support/SavePng.h"
#include "support/XScreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace
{
using test_support::OwnedProcess;
using test_support::savePng;
using test_support::XScreen;

const juce::File lv2Bundle { ZEVEV_LV2_BUNDLE };
constexpr auto pluginUri = "https://ondrel.audio/plugins/zevev";
constexpr int editorWidth = 720;
constexpr int editorHeight = 400;
constexpr int shimmer = 1; // the factory preset the tests load, as a program index

// Corners of the editor, inside its 18 px margin and beyond the reach of its teal glow: plain background.
const juce::Point<int> backgroundPoints[] = { { 4, 4 }, { 715, 4 }, { 4, 395 }, { 715, 395 } };
// Where paint() writes the "ZEVEV" title.
const juce::Rectangle<int> titleArea { 20, 28, 90, 30 };

bool coloursClose (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

juce::String describe (juce::Colour c) { return "0x" + c.toDisplayString (false); }

// The pixels of two images of one size that differ by more than the tolerance in any channel.
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight() + b.getWidth() * b.getHeight();

    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (! coloursClose (a.getPixelAt (x, y), b.getPixelAt (x, y)))
                ++count;
    return count;
}

// The URI under which the bundle's manifest declares the factory preset with this name.
juce::String presetUri (const juce::String& name)
{
    const auto manifest = lv2Bundle.getChildFile ("manifest.ttl").loadFileAsString();
    const auto label = manifest.indexOf ("rdfs:label \"" + name + "\"");
    if (label < 0)
        return {};
    const auto statement = manifest.substring (0, label).lastIndexOf ("\n<") + 1;
    if (! manifest.substring (statement, label).contains ("a pset:Preset"))
        return {};
    return manifest.substring (statement + 1, manifest.indexOf (statement, ">"));
}

// Parts of an editor whose processor is at `program`, as this machine draws them: the preset box and
// the area of the knobs (whose values tell which preset the processor holds).
struct EditorLook
{
    juce::Rectangle<int> presetBox, knobs; // in the editor
    juce::Image presetBoxImage, knobsImage;
};

EditorLook editorAt (int program)
{
    GrainProcessor processor;
    processor.setCurrentProgram (program);
    GrainEditor editor (processor);

    EditorLook look;
    for (auto* child : editor.getChildren())
    {
        if (dynamic_cast<juce::ComboBox*> (child) != nullptr)
            look.presetBox = child->getBounds();
        if (dynamic_cast<ondrel::ui::LabeledKnob*> (child) != nullptr)
            look.knobs = look.knobs.isEmpty() ? child->getBounds() : look.knobs.getUnion (child->getBounds());
    }
    if (! look.presetBox.isEmpty())
        look.presetBoxImage = editor.createComponentSnapshot (look.presetBox, true, 1.0f);
    if (! look.knobs.isEmpty())
        look.knobsImage = editor.createComponentSnapshot (look.knobs, true, 1.0f);
    return look;
}

// What jalv's window showed, and where the editor lies in it.
struct Screenshot
{
    XScreen::Window top;
    juce::Image window;
    juce::Rectangle<int> editor; // in the window's coordinates

    juce::Image editorImage() const { return window.getClippedImage (editor); }
};

// Names the first of the editor's corners that is not its background colour.
::testing::AssertionResult showsEditorBackground (const juce::Image& editor)
{
    const auto background = ondrel::ui::mutableTheme().background;
    for (const auto point : backgroundPoints)
    {
        const auto pixel = editor.getPixelAt (point.x, point.y);
        if (! coloursClose (pixel, background))
            return ::testing::AssertionFailure() << "at " << point.toString() << " the screen shows " << describe (pixel)
                                                 << ", the editor's background is " << describe (background);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult showsTitle (const juce::Image& editor)
{
    const auto title = ondrel::ui::mutableTheme().textBright;
    for (int y = titleArea.getY(); y < titleArea.getBottom(); ++y)
        for (int x = titleArea.getX(); x < titleArea.getRight(); ++x)
            if (coloursClose (editor.getPixelAt (x, y), title, 8))
                return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no pixel of the title colour " << describe (title) << " in " << titleArea.toString();
}

// Whether `area` of the editor on screen is drawn as the editor draws it in this process (every pixel
// within two steps per channel).
::testing::AssertionResult showsAsDrawn (const juce::Image& editor, juce::Rectangle<int> area, const juce::Image& drawn)
{
    const auto differing = differingPixels (editor.getClippedImage (area), drawn);
    if (differing == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " of the " << area.getWidth() << " x " << area.getHeight()
                                         << " pixels at " << area.toString() << " differ from the editor's own drawing";
}

::testing::AssertionResult showsPresetBox (const juce::Image& editor, const EditorLook& expected)
{
    return showsAsDrawn (editor, expected.presetBox, expected.presetBoxImage);
}

::testing::AssertionResult showsKnobs (const juce::Image& editor, const EditorLook& expected)
{
    return showsAsDrawn (editor, expected.knobs, expected.knobsImage);
}

class Jalv : public ::testing::Test
{
protected:
    void SetUp() override
    {
#ifdef ZEVEV_INSTRUMENTED
        GTEST_SKIP() << "jalv cannot load a module built with a sanitizer: its runtime is not in jalv";
#endif
        ASSERT_TRUE (lv2Bundle.isDirectory()) << lv2Bundle.getFullPathName();
        ASSERT_TRUE (screen.isOpen()) << "no X display: run under xvfb-run";
        ASSERT_TRUE (jack.start());
    }

    // Starts jalv's GTK host on the test's JACK server with the plug-in from this tree's bundle alone;
    // its output goes to <name>.log among the test outputs, a line at a time.
    void startJalv (const juce::String& name, const juce::StringArray& options)
    {
        const juce::File outputs (ZEVEV_TEST_OUTPUT_DIR);
        ASSERT_TRUE (outputs.createDirectory());
        log = outputs.getChildFile (name + ".log");

        juce::StringArray arguments { "env",
                                      "LV2_PATH=" + lv2Bundle.getParentDirectory().getFullPathName(),
                                      "JACK_DEFAULT_SERVER=" + jack.name,
                                      "stdbuf",
                                      "-oL",
                                      "jalv.gtk3" };
        arguments.addArray (options);
        arguments.add (pluginUri);
        ASSERT_TRUE (jalv.start (arguments, log)) << "jalv.gtk3 (package jalv) did not start";
    }

    // Polls the screen until jalv's window holds a 720 x 400 window and `done` holds for what it
    // shows, jalv ends, or the time (a minute unless given) passes; returns the last screenshot (an
    // invalid image if none).
    Screenshot waitForEditor (const std::function<bool (const juce::Image& editor)>& done, juce::uint32 milliseconds = 60000)
    {
        Screenshot last;
        const auto deadline = juce::Time::getMillisecondCounter() + milliseconds;

        while (juce::Time::getMillisecondCounter() < deadline && jalv.isRunning())
        {
            screen.parkPointer();
            for (const auto& top : screen.windowsOfProcess (jalv.pid))
                for (const auto& inner : screen.windowsInsideOfSize (top, editorWidth, editorHeight))
                {
                    const auto image = screen.grab (top.bounds);
                    if (! image.isValid() || ! top.bounds.contains (inner.bounds))
                        continue;

                    last = { top, image, inner.bounds - top.bounds.getPosition() };
                    if (done (last.editorImage()))
                        return last;
                }
            juce::Thread::sleep (50);
        }
        return last;
    }

    // Presses the key in jalv's window and waits until a menu of jalv's that was not open before
    // is on the screen (each GTK menu pops up in a window of its own); returns that window.
    std::optional<XScreen::Window> openMenu (const XScreen::Window& top, const char* key)
    {
        const auto openBefore = screen.windowsOfProcess (jalv.pid);
        const auto isNew = [&openBefore] (const XScreen::Window& window)
        { return std::none_of (openBefore.begin(), openBefore.end(), [&] (const auto& old) { return old.id == window.id; }); };

        if (! screen.pressKey (top, key))
            return {};

        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        while (juce::Time::getMillisecondCounter() < deadline && jalv.isRunning())
        {
            const auto open = screen.windowsOfProcess (jalv.pid);
            const auto found = std::find_if (open.begin(), open.end(), isNew);
            if (found != open.end())
                return *found;
            juce::Thread::sleep (50);
        }
        return {};
    }

    // Clicks `point` in the open menu until the menu closes (the item was chosen) or half a minute
    // passes: GTK ignores a click that comes too soon after a menu opened, so that the press which
    // opened a menu never chooses an item.
    bool chooseFromMenu (const XScreen::Window& menu, juce::Point<int> point)
    {
        const auto isOpen = [this, &menu]
        {
            const auto open = screen.windowsOfProcess (jalv.pid);
            return std::any_of (open.begin(), open.end(), [&] (const auto& window) { return window.id == menu.id; });
        };

        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        while (juce::Time::getMillisecondCounter() < deadline && jalv.isRunning() && isOpen())
        {
            if (! screen.click (point))
                return false;
            for (int polls = 0; polls < 20 && isOpen(); ++polls)
                juce::Thread::sleep (50);
        }
        return ! isOpen();
    }

    // Asks jalv to quit as a desktop session would (SIGTERM); it must end by itself, without an X error.
    void expectClosesCleanly()
    {
        const auto status = jalv.stop();
        ASSERT_TRUE (status.has_value());
        const auto endedWell =
            (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) || (WIFSIGNALED (*status) && WTERMSIG (*status) == SIGTERM);
        const auto output = log.loadFileAsString();
        EXPECT_TRUE (endedWell) << "jalv: " << test_support::describeWaitStatus (status) << "\n" << output;

        for (const auto* xError : { "X Error", "X Window System error", "BadWindow", "BadDrawable", "BadMatch", "BadAccess" })
            EXPECT_FALSE (output.contains (xError)) << output;
    }

    test_support::DummyJackServer jack;
    XScreen screen;
    OwnedProcess jalv;
    juce::File log;
};

TEST_F (Jalv, ShowsTheEditorInItsWindow)
{
    ASSERT_NO_FATAL_FAILURE (startJalv ("jalv-editor", {}));

    const auto shot =
        waitForEditor ([] (const juce::Image& editor) { return showsEditorBackground (editor) && showsTitle (editor); });
    ASSERT_TRUE (shot.window.isValid()) << "no " << editorWidth << " x " << editorHeight << " window inside jalv's window\n"
                                        << screen.describeAllWindows() << log.loadFileAsString();
    savePng (shot.window, "jalv-editor.png");

    EXPECT_EQ (shot.editor.getWidth(), editorWidth);
    EXPECT_EQ (shot.editor.getHeight(), editorHeight);
    EXPECT_TRUE (showsEditorBackground (shot.editorImage()));
    EXPECT_TRUE (showsTitle (shot.editorImage()));

    expectClosesCleanly();
}

TEST_F (Jalv, StartedWithAFactoryPresetShowsItInThePresetBox)
{
    ASSERT_EQ (Presets::getFactoryPresets()[(size_t) shimmer].name, "Shimmer");
    const auto uri = presetUri ("Shimmer");
    ASSERT_TRUE (uri.startsWith (pluginUri)) << "manifest.ttl declares no preset \"Shimmer\"";

    const auto expected = editorAt (shimmer);
    ASSERT_TRUE (expected.presetBoxImage.isValid()) << "the editor has no preset box";
    // The box's pixels tell the presets apart: another program draws it differently.
    ASSERT_GT (differingPixels (expected.presetBoxImage, editorAt (0).presetBoxImage), 0);

    ASSERT_NO_FATAL_FAILURE (startJalv ("jalv-preset-shimmer", { "--preset", uri }));

    const auto shot = waitForEditor ([&expected] (const juce::Image& editor) { return showsPresetBox (editor, expected); });
    ASSERT_TRUE (shot.window.isValid()) << "no " << editorWidth << " x " << editorHeight << " window inside jalv's window\n"
                                        << screen.describeAllWindows() << log.loadFileAsString();
    savePng (shot.window, "jalv-preset-shimmer.png");

    EXPECT_TRUE (showsEditorBackground (shot.editorImage()));
    EXPECT_TRUE (showsKnobs (shot.editorImage(), expected)) << "jalv was started with " << uri;
    EXPECT_TRUE (showsPresetBox (shot.editorImage(), expected)) << "jalv was started with " << uri;

    expectClosesCleanly();
}

// The preset box follows a preset that the host loads while the editor is open.
TEST_F (Jalv, PresetLoadedFromItsMenuShowsInThePresetBox)
{
    // jalv lists the factory presets after its own items in its Presets menu, in lilv's order, which
    // follows no property of the presets but stays the same from launch to launch in one place. The
    // bottom row is clicked, whichever preset it holds. jalv starts with "Cloud Pad" and, on the next
    // launch, with "Shimmer": the bottom row holds another preset than the one showing on one of the
    // two.
    const auto& presets = Presets::getFactoryPresets();
    std::vector<EditorLook> looks;
    for (size_t i = 0; i < presets.size(); ++i)
        looks.push_back (editorAt (static_cast<int> (i)));

    for (size_t i = 1; i < looks.size(); ++i)
    {
        ASSERT_GT (differingPixels (looks[i].presetBoxImage, looks[0].presetBoxImage), 0) << presets[i].name;
        ASSERT_GT (differingPixels (looks[i].knobsImage, looks[0].knobsImage), 0) << presets[i].name;
    }

    // The program whose knobs the editor shows, other than the one it started with.
    const auto otherProgramShown = [&looks] (const juce::Image& editor, size_t started) -> std::optional<size_t>
    {
        for (size_t i = 0; i < looks.size(); ++i)
            if (i != started && showsKnobs (editor, looks[i]))
                return i;
        return {};
    };

    std::optional<size_t> loaded;

    for (int launch = 0; launch < 4 && ! loaded.has_value(); ++launch)
    {
        if (launch > 0)
        {
            ASSERT_NO_FATAL_FAILURE (expectClosesCleanly());
        }

        // Program 1 is the plug-in's second preset ("Shimmer"); the bundle names its presets in
        // program order, preset1 to preset4.
        const size_t started = launch % 2 == 0 ? 0 : 1;
        const auto options =
            started == 0 ? juce::StringArray {} : juce::StringArray { "-p", juce::String (pluginUri) + ":preset2" };
        ASSERT_NO_FATAL_FAILURE (startJalv ("jalv-menu-preset", options));
        const auto opened = waitForEditor ([&] (const juce::Image& editor) { return showsPresetBox (editor, looks[started]); });
        ASSERT_TRUE (opened.window.isValid()) << "no " << editorWidth << " x " << editorHeight << " window inside jalv's window\n"
                                              << screen.describeAllWindows() << log.loadFileAsString();

        // F10 opens the menu bar's first menu (File), Right moves on to Presets. Which item the
        // keyboard selects first depends on when GTK gets to it, so the bottom row of the menu's
        // window is clicked. Now and then the menu closes without choosing (the click came while GTK
        // was still placing it); the knobs tell, and the menu is opened again, three times at most.
        for (int attempt = 0; attempt < 3 && ! loaded.has_value(); ++attempt)
        {
            ASSERT_TRUE (openMenu (opened.top, "F10")) << screen.describeAllWindows();
            const auto presetsMenu = openMenu (opened.top, "Right");
            ASSERT_TRUE (presetsMenu.has_value()) << screen.describeAllWindows();
            ASSERT_TRUE (
                chooseFromMenu (*presetsMenu, { presetsMenu->bounds.getCentreX(), presetsMenu->bounds.getBottom() - 12 }))
                << screen.describeAllWindows();

            const auto shot = waitForEditor (
                [&] (const juce::Image& editor) { return otherProgramShown (editor, started).has_value(); }, 10000);
            if (shot.window.isValid())
                loaded = otherProgramShown (shot.editorImage(), started);
        }
    }

    ASSERT_TRUE (loaded.has_value()) << "jalv's Presets menu loaded no preset other than the one showing";

    // The knobs show that jalv loaded that preset; then the box must name it.
    const auto& expected = looks[*loaded];
    const auto shot = waitForEditor ([&expected] (const juce::Image& editor)
                                     { return showsKnobs (editor, expected) && showsPresetBox (editor, expected); });
    ASSERT_TRUE (shot.window.isValid());
    savePng (shot.window, "jalv-menu-preset.png");

    EXPECT_TRUE (showsPresetBox (shot.editorImage(), expected))
        << "the preset box does not follow the host's preset \"" << presets[*loaded].name << "\"";

    expectClosesCleanly();
}
// The values the plug-in last told jalv (patch:Set, as jalv -d dumps what the plug-in sends), by
// parameter ID.
std::map<juce::String, float> valuesToldIn (const juce::String& dump)
{
    std::map<juce::String, float> told;
    const auto lines = juce::StringArray::fromLines (dump);
    const juce::String propertyPrefix = juce::String ("patch:property <") + pluginUri + ":";

    for (int i = 0; i + 1 < lines.size(); ++i)
    {
        const auto line = lines[i].trim();
        if (! line.startsWith (propertyPrefix) || ! lines[i + 1].trim().startsWith ("patch:value"))
            continue;
        const auto id = line.fromFirstOccurrenceOf (propertyPrefix, false, false).upToFirstOccurrenceOf (">", false, false);
        told[id] =
            lines[i + 1].fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false).getFloatValue();
    }
    return told;
}

// An LV2 host learns a value only from what the plug-in sends it: all nine once it runs, and all
// nine again after a preset, whether or not the preset changed them (jalv's generic controls).
TEST_F (Jalv, GenericControlsLearnAllNineValuesAtStartAndAfterAPreset)
{
    GrainProcessor expected;
    const auto roughSwarm = juce::String (pluginUri) + ":preset3";

    for (const bool withPreset : { false, true })
    {
        SCOPED_TRACE (withPreset ? "started with \"Rough Swarm\"" : "started plain");
        if (withPreset)
            expected.setCurrentProgram (2);

        juce::StringArray options { "-d", "-g" };
        if (withPreset)
            options.addArray ({ "-p", roughSwarm });
        ASSERT_NO_FATAL_FAILURE (startJalv (withPreset ? "jalv-values-preset" : "jalv-values", options));

        const auto allNineTold = [this]
        { return valuesToldIn (log.loadFileAsString()).size() == static_cast<size_t> (Params::numParameters); };
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        while (! allNineTold() && jalv.isRunning() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (50);

        const auto told = valuesToldIn (log.loadFileAsString());
        for (const auto* id : Params::allIds)
        {
            ASSERT_EQ (told.count (id), 1u) << id << " was never sent to jalv\n" << log.loadFileAsString();
            EXPECT_NEAR (told.at (id), expected.apvts.getRawParameterValue (id)->load(), 1.0e-5f) << id;
        }

        expectClosesCleanly();
    }
}
} // namespace
