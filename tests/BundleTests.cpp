// The built binaries as the outside world reads them: what each module exports, and the LV2
// bundle's description checked by the LV2 project's own tools.
#include "support/ProgramRun.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace
{
// Bundle directory from the ZEVEV_LV2_BUNDLE macro; every LV2 path below is resolved inside it.
const juce::File lv2Bundle { ZEVEV_LV2_BUNDLE };
const juce::String lv2Uri = "https://ondrel.audio/plugins/zevev";

using test_support::runToEnd;

juce::File lv2Library() { return lv2Bundle.getChildFile ("libONDREL ZEVEV.so"); }

// The adjacent string literals join into one path under Contents, so ZEVEV_VST3_BINARY_FOLDER must
// expand to a string literal.
juce::File vst3Library() { return juce::File (ZEVEV_VST3_BUNDLE).getChildFile ("Contents/" ZEVEV_VST3_BINARY_FOLDER "/ONDREL ZEVEV.so"); }

std::set<juce::String> definedDynamicSymbols (const juce::File& library)
{
    // nm lists only the dynamic symbols the library defines, not the ones it imports, and the
    // posix format puts each symbol's name before the first space.
    const auto listing = runToEnd ({ "nm", "-D", "--defined-only", "--format=posix", library.getFullPathName() });
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void; whatever names were parsed are still returned.
    EXPECT_EQ (listing.exitCode, 0) << listing.output;

    // A set drops duplicates and keeps the names ordered, so comparing it with the expected set
    // fails on any extra or missing export.
    std::set<juce::String> names;
    for (const auto& line : juce::StringArray::fromLines (listing.output))
        if (line.isNotEmpty())
            names.insert (line.upToFirstOccurrenceOf (" ", false, false));
    return names;
}

struct ExportCase
{
    const char* format;
    juce::File (*library)();
    std::set<juce::String> expected;
};

// gtest finds this by argument-dependent lookup and prints only the format name for a failing
// case.
void PrintTo (const ExportCase& exportCase, std::ostream* stream) { *stream << exportCase.format; }

class ModuleExports : public ::testing::TestWithParam<ExportCase>
{
};

TEST_P (ModuleExports, AreExactlyTheFormatsEntryPoints)
{
    const auto& exportCase = GetParam();
    ASSERT_TRUE (exportCase.library().existsAsFile()) << exportCase.library().getFullPathName();
    EXPECT_EQ (definedDynamicSymbols (exportCase.library()), exportCase.expected);
}

// The name generator gives the two cases the suffixes VST3 and LV2, which must be unique and valid
// test-name identifiers.
INSTANTIATE_TEST_SUITE_P (
    Binaries, ModuleExports,
    ::testing::Values (ExportCase { "VST3", vst3Library, { "GetPluginFactory", "ModuleEntry", "ModuleExit" } },
                       ExportCase { "LV2", lv2Library, { "lv2_descriptor", "lv2ui_descriptor" } }),
    [] (const auto& testCase) { return std::string (testCase.param.format); });

// LV2's own vocabularies (its schemas), as the lv2-dev package installs them.
juce::StringArray lv2Schemas()
{
    juce::StringArray schemas;
    // dpkg-query -L prints one installed path per line; only Turtle files under /usr/lib/lv2/ are
    // kept, so a missing package yields an empty list.
    for (const auto& path : juce::StringArray::fromLines (runToEnd ({ "dpkg-query", "-L", "lv2-dev" }).output))
        if (path.endsWith (".ttl") && path.startsWith ("/usr/lib/lv2/"))
            schemas.add (path);
    return schemas;
}

TEST (Lv2Bundle, TurtleFilesPassTheSchemaValidator)
{
    const auto schemas = lv2Schemas();
    // An absent or partial schema install fails here, before the validator runs.
    ASSERT_GT (schemas.size(), 20) << "the LV2 schemas (package lv2-dev) are missing";

    juce::StringArray arguments { "sord_validate", "-l" };
    arguments.addArray (schemas);
    for (const auto& file : lv2Bundle.findChildFiles (juce::File::findFiles, false, "*.ttl"))
        arguments.add (file.getFullPathName());
    // Two fixed arguments, the schemas, then exactly three bundle files: with 40 schemas that is
    // 45 arguments, and a stray or missing .ttl fails.
    ASSERT_EQ (arguments.size(), 2 + schemas.size() + 3) << "expected manifest.ttl, dsp.ttl and ui.ttl";

    const auto validation = runToEnd (arguments);
    EXPECT_EQ (validation.exitCode, 0) << validation.output;
    EXPECT_TRUE (validation.output.contains ("Found 0 errors")) << validation.output;
    // A zero exit code and the summary are not enough: any warning line also fails.
    for (const auto& line : juce::StringArray::fromLines (validation.output))
        EXPECT_FALSE (line.startsWith ("error:") || line.startsWith ("warning:")) << line;
}

TEST (Lv2Bundle, Lv2infoListsThePluginItsPortsAndPresets)
{
    // The bundle's folder first, then LV2's own vocabularies, which name the plug-in's class.
    const auto searchPath = lv2Bundle.getParentDirectory().getFullPathName() + ":/usr/lib/lv2";
    // env sets LV2_PATH only for the lv2info process, which then finds the plug-in by its URI.
    const auto info = runToEnd ({ "env", "LV2_PATH=" + searchPath, "lv2info", lv2Uri });
    ASSERT_EQ (info.exitCode, 0) << info.output;

    const auto lines = juce::StringArray::fromLines (info.output);
    // A line matches when, trimmed, it starts with label and the trimmed rest after the label
    // equals value exactly: "\tName:  X" matches ("Name:", "X"), "Name: X 2" does not.
    const auto has = [&] (const juce::String& label, const juce::String& value)
    {
        for (const auto& line : lines)
            if (line.trim().startsWith (label) && line.fromFirstOccurrenceOf (label, false, false).trim() == value)
                return true;
        return false;
    };

    EXPECT_TRUE (has ("Name:", "ONDREL ZEVEV")) << info.output;
    EXPECT_TRUE (has ("Class:", "Instrument Plugin")) << info.output;
    EXPECT_TRUE (has ("Author:", "ONDREL Audio")) << info.output;
    EXPECT_FALSE (info.output.contains ("Author Email")) << "no e-mail address is published";
    // Each factory preset must appear as a whole line of its own once trimmed.
    for (const auto* preset : { "Cloud Pad", "Shimmer", "Rough Swarm", "Slow Dust" })
        EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [&] (const juce::String& line) { return line.trim() == preset; }))
            << preset;

    // Two audio outputs, and the atom input that carries MIDI and the parameters' patch messages.
    int audioOutputs = 0;
    juce::StringArray ports;
    // The text before "Port 0:" is dropped, and every later "\tPort " becomes a \x01 separator, so
    // each token holds one port's block.
    ports.addTokens (info.output.fromFirstOccurrenceOf ("Port 0:", true, false).replace ("\tPort ", "\x01"), "\x01", "");
    for (const auto& port : ports)
        audioOutputs += port.contains ("lv2core#AudioPort") && port.contains ("lv2core#OutputPort") ? 1 : 0;
    EXPECT_EQ (audioOutputs, 2) << info.output;
    EXPECT_TRUE (has ("Symbol:", "in")) << info.output;
    // The MIDI event type is checked in dsp.ttl's text, since lv2info's port lines are not
    // searched for it.
    EXPECT_TRUE (lv2Bundle.getChildFile ("dsp.ttl").loadFileAsString().contains ("midi:MidiEvent"));
}
} // namespace
