// The instrument in a real DAW: Ardour 7, headless on its dummy backend, with this tree's VST3 and
// LV2 in a private home. For each format a session gets the instrument on a MIDI track, every
// factory program chosen from Ardour's preset list, one parameter moved and a chord recorded; it is
// saved, reloaded and rendered with Ardour's own export. Every Ardour run is bounded: one that hangs
// fails the test, with the backtraces of all its threads in its log in the build tree, except for the
// one hang of Ardour's own that its backtraces name (support/ArdourExportDeadlock.h): that export is
// run once more. Every run keeps Ardour off its faulty AVX-512 mixing (support/ArdourFpuFlags.h).
#include "Params.h"
#include "PluginProcessor.h"
#include "support/ArdourExportDeadlock.h"
#include "support/ArdourFpuFlags.h"
#include "support/OwnedProcess.h"
#include "support/TestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>

#include <sys/wait.h>

namespace
{
const juce::File outputs { ZEVEV_TEST_OUTPUT_DIR };
const juce::File scripts = juce::File (__FILE__).getSiblingFile ("ardour");
constexpr int ardourSeconds = 120;

// The programs in the order a musician chooses them (Cloud Pad is not first: a new instance already
// has it as its program), and the edit made after the last.
const juce::StringArray programsChosen { "Shimmer", "Rough Swarm", "Slow Dust", "Cloud Pad", "Rough Swarm" };
constexpr const char* editedId = Params::ids::space;
constexpr float editedValue = 0.8f; // the same number plain and normalised: space runs from 0 to 1

struct Format
{
    const char* name;
    const char* plugin;     // as Ardour's plug-in list names it
    const char* pluginType; // Ardour's Lua name for the format
    bool controlsFollowPresets;
};

const Format vst3 { "VST3", "ONDREL ZEVEV", "ARDOUR.PluginType.VST3", true };
const Format lv2 { "LV2", "https://ondrel.audio/plugins/zevev", "ARDOUR.PluginType.LV2", false };

struct Outcome
{
    int status = -1; // the command's exit status; 124 when it was still running at the bound
    juce::String output;
};

// Runs a command with the private home and Ardour's FPU flags, bounded, its output kept in `log`.
Outcome runBounded (const juce::File& home, const juce::StringArray& command, const juce::File& log)
{
    juce::StringArray words { "env", "HOME=" + home.getFullPathName() };
    if (const auto fpuFlags = test_support::ardourFpuFlagsWithoutAvx512(); ! fpuFlags.empty())
        words.add ("ARDOUR_FPU_FLAGS=" + juce::String (fpuFlags));
    words.addArray ({ scripts.getChildFile ("bounded.sh").getFullPathName(), juce::String (ardourSeconds) });
    words.addArray (command);

    test_support::OwnedProcess process;
    if (! process.start (words, log))
        return {};

    int status = 0;
    waitpid (process.pid, &status, 0);
    process.pid = -1;
    return { WIFEXITED (status) ? WEXITSTATUS (status) : -1, log.loadFileAsString() };
}

// Runs an export bounded; when it hangs in Ardour's export-start deadlock, runs it once more and says
// so. Any other hang or crash is the outcome as it is.
Outcome exportBounded (const juce::File& home, const juce::StringArray& command, const juce::File& log)
{
    auto outcome = runBounded (home, command, log);
    const juce::StringArray pluginMarkers { juce::File (ZEVEV_VST3_BUNDLE).getFileNameWithoutExtension() + ".so",
                                            juce::File (ZEVEV_LV2_BUNDLE).getFileNameWithoutExtension() + ".so", "juce::" };
    if (outcome.status != 124 || ! test_support::isArdourExportStartDeadlock (outcome.output, pluginMarkers))
        return outcome;

    const auto firstLog = log.getSiblingFile (log.getFileNameWithoutExtension() + "-deadlocked.log");
    log.moveFileTo (firstLog);
    std::cout << "[ NOTE     ] Ardour's export-start deadlock (main thread in Butler::wait_until_finished, no plug-in "
                 "thread busy; backtraces in "
              << firstLog.getFullPathName() << "): exporting once more" << std::endl;
    return runBounded (home, command, log);
}

// A Lua script: the settings, then the script's file.
juce::File writeScript (const juce::File& folder, const juce::String& name, const juce::String& settings)
{
    const auto script = folder.getChildFile (name);
    script.replaceWithText (settings + "\n" + scripts.getChildFile (name).loadFileAsString());
    return script;
}

juce::String luaString (const juce::String& text) { return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\""; }

// "value STEP NAME NUMBER" lines of a script's output: the values Ardour showed after the step.
std::map<juce::String, double> valuesShown (const juce::String& output, const juce::String& step)
{
    std::map<juce::String, double> values;
    for (const auto& line : juce::StringArray::fromLines (output))
    {
        if (! line.startsWith ("value " + step + " "))
            continue;
        const auto rest = line.fromFirstOccurrenceOf ("value " + step + " ", false, false);
        values[rest.upToLastOccurrenceOf (" ", false, false)] = rest.fromLastOccurrenceOf (" ", false, false).getDoubleValue();
    }
    return values;
}

// What the plug-in holds after the musician's steps, worked out on a processor of the test's own.
GrainProcessor& expectedProcessor()
{
    static GrainProcessor processor;
    static const bool chosen = []
    {
        for (const auto& name : programsChosen)
            for (int program = 0; program < processor.getNumPrograms(); ++program)
                if (processor.getProgramName (program) == name)
                    processor.setCurrentProgram (program);
        test_support::setPlain (processor.apvts, editedId, editedValue);
        return true;
    }();
    juce::ignoreUnused (chosen);
    return processor;
}

class Ardour : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! juce::File ("/usr/bin/ardour7-lua").existsAsFile())
            GTEST_SKIP() << "Ardour is not installed";
#if ZEVEV_INSTRUMENTED
        GTEST_SKIP() << "Ardour cannot load a module built with a sanitizer: its runtime is not in Ardour";
#endif
    }

    // Builds, reloads and renders a session with the format's instrument; the three runs' outputs.
    struct Session
    {
        Outcome built, reloaded, rendered;
        juce::File directory, render;
    };

    // A home of the format's own (the two tests may run at once), holding this tree's bundles. For
    // the VST3, Ardour's scanner has taken the module into its cache: Ardour takes a VST3 only from
    // there, and trusts a cache entry only when it is newer than the module.
    static void prepareHome (const Format& format)
    {
        folder = outputs.getChildFile (juce::String ("ardour-") + format.name);
        folder.deleteRecursively();
        home = folder.getChildFile ("home");
        const auto vst3Folder = home.getChildFile (".vst3");
        const auto lv2Folder = home.getChildFile (".lv2");
        vst3Folder.createDirectory();
        lv2Folder.createDirectory();

        const juce::File vst3Bundle { ZEVEV_VST3_BUNDLE };
        const juce::File lv2Bundle { ZEVEV_LV2_BUNDLE };
        const auto vst3Copy = vst3Folder.getChildFile (vst3Bundle.getFileName());
        vst3Bundle.copyDirectoryTo (vst3Copy);
        lv2Bundle.copyDirectoryTo (lv2Folder.getChildFile (lv2Bundle.getFileName()));

        scanned = true;
        if (&format != &vst3)
            return;

        const auto module = vst3Copy.getChildFile ("Contents/" ZEVEV_VST3_BINARY_FOLDER)
                                .getChildFile (vst3Bundle.getFileNameWithoutExtension() + ".so");
        module.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));
        const auto scan = runBounded (home,
                                      { "env", "LD_LIBRARY_PATH=/usr/lib/ardour7", "/usr/lib/ardour7/ardour-vst3-scanner", "-f",
                                        vst3Copy.getFullPathName() },
                                      folder.getChildFile ("vst3-scan.log"));
        scanned = scan.status == 0;
    }

    static Session playThrough (const Format& format)
    {
        prepareHome (format);
        Session session;
        const auto name = juce::String ("zevev-") + format.name;
        session.directory = folder.getChildFile (name);
        session.render = folder.getChildFile (name + ".wav");

        juce::StringArray presets;
        for (const auto& program : programsChosen)
            presets.add (luaString (program));

        const auto editedControl =
            juce::String (format.controlsFollowPresets ? "Space" : juce::String ("property-") + lv2.plugin + ":space");
        const auto settings = "SESSION_DIR = " + luaString (session.directory.getFullPathName())
                              + "\nSESSION_NAME = " + luaString (name) + "\nPLUGIN = " + luaString (format.plugin)
                              + "\nPLUGIN_TYPE = " + format.pluginType + "\nPRESETS = { " + presets.joinIntoString (", ")
                              + " }\nEDITED = " + luaString (editedControl) + "\nEDITED_VALUE = " + juce::String (editedValue)
                              + "\nFOLLOWS_PRESETS = " + (format.controlsFollowPresets ? "true" : "false");

        const auto build = writeScript (folder, "build_session.lua", settings);
        session.built = runBounded (home, { "ardour7-lua", build.getFullPathName() }, folder.getChildFile (name + "-build.log"));
        if (session.built.status != 0)
            return session;

        const auto show = writeScript (folder, "show_session.lua", settings);
        session.reloaded =
            runBounded (home, { "ardour7-lua", show.getFullPathName() }, folder.getChildFile (name + "-reload.log"));
        const auto exportSettings = "SESSION_DIR = " + luaString (session.directory.getFullPathName()) + "\nSESSION_NAME = "
                                    + luaString (name) + "\nRENDER_FOLDER = " + luaString (folder.getFullPathName())
                                    + "\nRENDER_NAME = " + luaString (session.render.getFileNameWithoutExtension());
        const auto render = writeScript (folder, "export_session.lua", exportSettings);
        session.rendered =
            exportBounded (home, { "ardour7-lua", render.getFullPathName() }, folder.getChildFile (name + "-export.log"));
        return session;
    }

    static void expectTheRenderSounds (const Session& session)
    {
        ASSERT_EQ (session.rendered.status, 0) << session.rendered.output;
        ASSERT_TRUE (session.rendered.output.contains ("exported true")) << session.rendered.output;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (session.render.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr) << "no render at " << session.render.getFullPathName();
        ASSERT_GT (reader->lengthInSamples, 48000) << "the render is shorter than the chord";

        juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.01f) << "the render is silent";
    }

    static inline juce::File folder, home;
    static inline bool scanned = false;
};
} // namespace

// The preset call used to hang Ardour for ever: the controller asked Ardour to re-read its values
// from inside the call, while Ardour held the lock that request takes.
TEST_F (Ardour, Vst3ProgramsChosenFromThePresetListAnEditOnTopSaveReloadAndRender)
{
    const auto session = playThrough (vst3);
    ASSERT_TRUE (scanned) << "Ardour's VST3 scanner did not take the module: see "
                          << folder.getChildFile ("vst3-scan.log").getFullPathName();
    ASSERT_EQ (session.built.status, 0) << (session.built.status == 124 ? "Ardour hung:\n" : "") << session.built.output;

    for (const auto& program : programsChosen)
        EXPECT_TRUE (session.built.output.contains ("preset " + program + " true")) << program << " was not loaded";

    // Ardour shows each program's values once the plug-in has asked it to re-read them.
    auto& expected = expectedProcessor();
    const auto afterLast = valuesShown (session.built.output, programsChosen[programsChosen.size() - 1]);
    EXPECT_NEAR (afterLast.at ("Density"), expected.apvts.getParameter (Params::ids::density)->getValue(), 1.0e-5);

    ASSERT_EQ (session.reloaded.status, 0) << session.reloaded.output;
    const auto reloaded = valuesShown (session.reloaded.output, "reloaded");
    for (const auto* id : Params::allIds)
    {
        auto* parameter = expected.apvts.getParameter (id);
        const auto name = parameter->getName (100);
        ASSERT_EQ (reloaded.count (name), 1u) << name << " is not among Ardour's controls";
        EXPECT_NEAR (reloaded.at (name), parameter->getValue(), 1.0e-5) << name << " after reloading the session";
    }

    expectTheRenderSounds (session);
}

// Ardour 7.3 keeps an LV2 property control at the value Ardour itself last set, whatever the plug-in
// reports, and saves no value for it; what the plug-in holds is read from the state Ardour saved
// for it, which the reloaded session restores.
TEST_F (Ardour, Lv2ProgramsChosenFromThePresetListAnEditOnTopSaveReloadAndRender)
{
    const auto session = playThrough (lv2);
    ASSERT_EQ (session.built.status, 0) << (session.built.status == 124 ? "Ardour hung:\n" : "") << session.built.output;

    for (const auto& program : programsChosen)
        EXPECT_TRUE (session.built.output.contains ("preset " + program + " true")) << program << " was not loaded";

    ASSERT_EQ (session.reloaded.status, 0) << session.reloaded.output;

    // The plug-in's state as Ardour saved it: the framework's base64 of the plug-in's own bytes.
    const auto states = session.directory.getChildFile ("plugins").findChildFiles (juce::File::findFiles, true, "state.ttl");
    ASSERT_FALSE (states.isEmpty()) << "Ardour saved no state for the plug-in";
    // Should the session have been saved more than once, the last state written is the session's.
    const auto newest = *std::max_element (states.begin(), states.end(),
                                           [] (const auto& a, const auto& b)
                                           { return a.getLastModificationTime() < b.getLastModificationTime(); });
    const auto turtle = newest.loadFileAsString();
    const auto encoded =
        turtle.fromFirstOccurrenceOf ("StateString> \"", false, false).upToFirstOccurrenceOf ("\"", false, false);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (bytes.fromBase64Encoding (encoded)) << turtle;

    GrainProcessor restored;
    restored.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
    EXPECT_EQ (test_support::plainValues (restored), test_support::plainValues (expectedProcessor()));

    expectTheRenderSounds (session);
}

// The backtraces of a hung export tell Ardour's own deadlock from anything the plug-in may cause.
TEST (ArdourHang, OnlyTheExportStartDeadlockWithThePluginIdleIsArdours)
{
    const juce::String header = "== still running after 120 s; its threads: ==\n";
    const juce::String pluginIdle =
        "Thread 5 (Thread 0x7f01 (LWP 105) \"juce_message\"):\n"
        "#0  0x00007f in __futex_abstimed_wait_common64 (private=0) at futex-internal.c:57\n"
        "#1  0x00007f in juce::WaitableEvent::wait(double) const () from /h/.vst3/ONDREL ZEVEV.so\n\n";
    const juce::String pluginBusy = "Thread 5 (Thread 0x7f01 (LWP 105) \"juce_message\"):\n"
                                    "#0  0x00007f in juce::Thread::threadEntryPoint() () from /h/.vst3/ONDREL ZEVEV.so\n\n";
    const juce::String butler = "Thread 3 (Thread 0x7f03 (LWP 103) \"butler\"):\n"
                                "#0  __lll_lock_wait (futex=0x55, private=0) at lowlevellock.c:49\n"
                                "#1  0x00007f in ARDOUR::Session::butler_transport_work(bool) () from libardour.so\n\n";
    const juce::String mainInExport =
        "Thread 1 (Thread 0x7f00 (LWP 100) \"ardour-export\"):\n"
        "#0  0x00007f in __futex_abstimed_wait_common64 (private=0) at futex-internal.c:57\n"
        "#1  0x00007f in ARDOUR::Butler::wait_until_finished() () from libardour.so\n"
        "#2  0x00007f in ARDOUR::Session::start_audio_export(long, bool, bool) () from libardour.so\n";
    const juce::String mainElsewhere = "Thread 1 (Thread 0x7f00 (LWP 100) \"ardour-export\"):\n"
                                       "#0  0x00007f in __GI___clock_nanosleep () at clock_nanosleep.c:48\n"
                                       "#1  0x00007f in Glib::usleep(unsigned long) () from libglibmm.so\n";

    const juce::StringArray markers { "ONDREL ZEVEV.so", "juce::" };
    const struct
    {
        const char* what;
        juce::String backtraces;
        bool ardours;
    } cases[] {
        { "deadlock, plug-in idle", header + pluginIdle + butler + mainInExport, true },
        { "deadlock, no plug-in thread", header + butler + mainInExport, true },
        { "deadlock shape, plug-in thread running", header + pluginBusy + butler + mainInExport, false },
        { "main thread elsewhere", header + pluginIdle + butler + mainElsewhere, false },
        { "no backtraces", header, false },
    };
    for (const auto& hang : cases)
        EXPECT_EQ (test_support::isArdourExportStartDeadlock (hang.backtraces, markers), hang.ardours) << hang.what;
}

// The flags Ardour is given keep everything it would find on this CPU except AVX-512F.
TEST (ArdourHang, FpuFlagsLeaveOutOnlyAvx512)
{
    const auto flags = test_support::ardourFpuFlagsWithoutAvx512();
#if defined(__x86_64__)
    ASSERT_FALSE (flags.empty());
    const auto value = static_cast<unsigned> (std::stoul (flags));
    EXPECT_EQ (value & test_support::ardourAvx512f, 0u);
    EXPECT_EQ (value & (test_support::ardourSse | test_support::ardourSse2), test_support::ardourSse | test_support::ardourSse2);
    EXPECT_EQ ((value & test_support::ardourAvx) != 0, __builtin_cpu_supports ("avx") != 0);
    EXPECT_EQ ((value & test_support::ardourFma) != 0, __builtin_cpu_supports ("fma") != 0);
#else
    EXPECT_TRUE (flags.empty());
#endif
}
