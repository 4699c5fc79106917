// The release package as a musician's machine receives it: unpacked into a root of its own (no
// system install), its plug-ins play the demo through its own ondrel-render with the very samples
// this build tree gives.
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>
#include <vector>

namespace
{
const juce::File package { ZEVEV_PACKAGE_DEB };
// CTest runs each test of this file as a process of its own, side by side: each unpacks into its own root.
const juce::File root = juce::File (ZEVEV_TEST_OUTPUT_DIR).getChildFile ("package-root-" + juce::String (::getpid()));

juce::String run (const juce::StringArray& arguments, juce::uint32& exitCode)
{
    juce::ChildProcess process;
    if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return "could not start " + arguments[0];
    const auto output = process.readAllProcessOutput();
    // Its status is read once it has ended, not when its output does (see support/ProgramRun.h).
    process.waitForProcessToFinish (-1);
    exitCode = process.getExitCode();
    return output;
}

class Package : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE (package.existsAsFile()) << package.getFullPathName() << " was not built (cpack)";
        root.deleteRecursively();
        ASSERT_TRUE (root.createDirectory());
        juce::uint32 exitCode = 1;
        const auto output = run ({ "dpkg-deb", "-x", package.getFullPathName(), root.getFullPathName() }, exitCode);
        ASSERT_EQ (exitCode, 0u) << output;
    }

    static void TearDownTestSuite() { root.deleteRecursively(); }

    // Renders the demo phrase in 32-bit float through the given tool and plug-in; the samples.
    static juce::AudioBuffer<float> renderDemo (const juce::File& tool, const juce::String& plugin, const juce::String& name)
    {
        const auto wav = juce::File (ZEVEV_TEST_OUTPUT_DIR).getChildFile ("package-" + name + ".wav");
        juce::uint32 exitCode = 1;
        const auto output = run ({ tool.getFullPathName(), "--force", "--bits", "32", "--preset", "Shimmer", "--plugin", plugin,
                                   "--output", wav.getFullPathName() },
                                 exitCode);
        EXPECT_EQ (exitCode, 0u) << output;
        EXPECT_FALSE (output.contains ("another installed bundle")) << output;

        juce::AudioBuffer<float> samples;
        juce::WavAudioFormat format;
        if (std::unique_ptr<juce::AudioFormatReader> reader { format.createReaderFor (wav.createInputStream().release(), true) })
        {
            samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&samples, 0, (int) reader->lengthInSamples, 0, true, true);
        }
        return samples;
    }

    static bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;
        for (int channel = 0; channel < a.getNumChannels(); ++channel)
            if (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel), sizeof (float) * (size_t) a.getNumSamples())
                != 0)
                return false;
        return true;
    }
};

TEST_F (Package, InstallsWhereHostsAndDesktopsLook)
{
    for (const auto* path : { "usr/lib/vst3/ONDREL ZEVEV.vst3/Contents/" ZEVEV_VST3_BINARY_FOLDER "/ONDREL ZEVEV.so",
                              "usr/lib/lv2/ONDREL ZEVEV.lv2/libONDREL ZEVEV.so", "usr/lib/lv2/ONDREL ZEVEV.lv2/manifest.ttl",
                              "usr/bin/ondrel-zevev", "usr/bin/ondrel-render", "usr/share/applications/ondrel-zevev.desktop",
                              "usr/share/mime/packages/ondrel-zevev.xml",
                              "usr/share/icons/hicolor/scalable/apps/ondrel-zevev.svg", "usr/share/doc/ondrel-zevev/copyright",
                              "usr/share/doc/ondrel-zevev/changelog.gz", "usr/share/man/man1/ondrel-render.1.gz",
                              "usr/share/man/man1/ondrel-zevev.1.gz" })
        EXPECT_TRUE (root.getChildFile (path).existsAsFile()) << path;

    // The menu entry opens the sounds' file type, which the package defines.
    const auto desktop = root.getChildFile ("usr/share/applications/ondrel-zevev.desktop").loadFileAsString();
    EXPECT_TRUE (desktop.contains ("\nExec=ondrel-zevev %f\n")) << desktop;
    EXPECT_TRUE (desktop.contains ("\nMimeType=application/x-ondrel-zevev;\n")) << desktop;
    const auto mime = root.getChildFile ("usr/share/mime/packages/ondrel-zevev.xml").loadFileAsString();
    EXPECT_TRUE (mime.contains ("<mime-type type=\"application/x-ondrel-zevev\">")) << mime;
    EXPECT_TRUE (mime.contains ("<glob pattern=\"*.zevev\"/>")) << mime;

    juce::uint32 exitCode = 1;
    const auto depends = run ({ "dpkg-deb", "--field", package.getFullPathName(), "Depends" }, exitCode);
    EXPECT_TRUE (depends.contains ("libc6")) << "library dependencies were not computed: " << depends;
}

TEST_F (Package, PassesLintianWithoutErrors)
{
    juce::uint32 exitCode = 1;
    const auto report = run ({ "lintian", "--fail-on", "error", package.getFullPathName() }, exitCode);
    EXPECT_EQ (exitCode, 0u) << report;
    for (const auto& line : juce::StringArray::fromLines (report))
    {
        EXPECT_FALSE (line.startsWith ("E:")) << line;
        // Each command has a manual page that man reads without complaint.
        EXPECT_FALSE (line.contains ("no-manual-page") || line.contains ("manpage-has")) << line;
    }
}

TEST_F (Package, UnpackedPluginsRenderTheDemoLikeTheBuildTree)
{
    const auto reference = renderDemo (juce::File (ZEVEV_RENDER_TOOL), ZEVEV_VST3_BUNDLE, "build-tree");
    ASSERT_GT (reference.getNumSamples(), 48000);
    EXPECT_GT (reference.getMagnitude (0, reference.getNumSamples()), 0.01f);

    const auto tool = root.getChildFile ("usr/bin/ondrel-render");
    const auto fromVst3 = renderDemo (tool, root.getChildFile ("usr/lib/vst3/ONDREL ZEVEV.vst3").getFullPathName(), "vst3");
    const auto fromLv2 = renderDemo (tool, root.getChildFile ("usr/lib/lv2/ONDREL ZEVEV.lv2").getFullPathName(), "lv2");

    EXPECT_TRUE (identical (fromVst3, reference));
    EXPECT_TRUE (identical (fromLv2, reference));
}

// Without --plugin, the unpacked tool plays the VST3 bundle unpacked beside it.
TEST_F (Package, ToolPlaysTheBundleInstalledBesideIt)
{
    juce::uint32 exitCode = 1;
    const auto help = run ({ root.getChildFile ("usr/bin/ondrel-render").getFullPathName(), "--help" }, exitCode);
    EXPECT_EQ (exitCode, 0u) << help;
    EXPECT_TRUE (
        help.contains ("Plug-in played: " + root.getChildFile ("usr/lib/vst3/ONDREL ZEVEV.vst3").getFullPathName() + "\n"))
        << help;
}

// Every file a package holds, its control files included, as paths under `folder`; each is searched
// for the paths of the tree it was built in, which must appear in none.
std::vector<juce::String> filesHoldingBuildPaths (const juce::File& deb, const juce::File& folder, const juce::StringArray& paths)
{
    folder.deleteRecursively();
    juce::uint32 exitCode = 1;
    run ({ "dpkg-deb", "-x", deb.getFullPathName(), folder.getFullPathName() }, exitCode);
    run ({ "dpkg-deb", "-e", deb.getFullPathName(), folder.getChildFile ("DEBIAN").getFullPathName() }, exitCode);

    std::vector<juce::String> found;
    const auto files = folder.findChildFiles (juce::File::findFiles, true);
    EXPECT_GT (files.size(), 10);
    for (const auto& file : files)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        const auto* begin = static_cast<const char*> (bytes.getData());
        const auto* end = begin + bytes.getSize();
        for (const auto& path : paths)
            if (std::search (begin, end, path.toRawUTF8(), path.toRawUTF8() + path.getNumBytesAsUTF8()) != end)
                found.push_back (file.getRelativePathFrom (folder) + " holds " + path);
    }
    folder.deleteRecursively();
    return found;
}

// What we ship names no place on the machine that built it: an installed tool that looked there
// would play a build tree's bundle instead of the one installed beside it.
TEST_F (Package, HoldsNoBuildPath)
{
    const auto found = filesHoldingBuildPaths (package, root.getSiblingFile (root.getFileName() + "-scan"),
                                               { ZEVEV_BUILD_DIR, ZEVEV_SOURCE_DIR });
    EXPECT_TRUE (found.empty()) << juce::StringArray (found.data(), (int) found.size()).joinIntoString ("\n");
}

// The same for the arm64 package, when scripts/package.sh --arch arm64 has built it from this checkout.
TEST_F (Package, Arm64PackageHoldsNoBuildPath)
{
    const juce::File arm64 { ZEVEV_ARM64_PACKAGE_DEB };
    if (! arm64.existsAsFile())
        GTEST_SKIP() << arm64.getFullPathName() << " was not built (scripts/package.sh --arch arm64)";

    const auto found = filesHoldingBuildPaths (arm64, root.getSiblingFile (root.getFileName() + "-arm64-scan"),
                                               { juce::String (ZEVEV_SOURCE_DIR) + "/build/arm64", ZEVEV_SOURCE_DIR });
    EXPECT_TRUE (found.empty()) << juce::StringArray (found.data(), (int) found.size()).joinIntoString ("\n");
}

// Packaging the same tree again gives the same bytes.
TEST_F (Package, BuildsReproducibly)
{
    const auto again = root.getSiblingFile (root.getFileName() + "-again");
    again.deleteRecursively();
    juce::uint32 exitCode = 1;
    const auto output = run ({ ZEVEV_CPACK, "-G", "DEB", "--config", ZEVEV_CPACK_CONFIG, "-B", again.getFullPathName(), "-D",
                               "CPACK_OUTPUT_FILE_PREFIX=" + again.getChildFile ("out").getFullPathName() },
                             exitCode);
    ASSERT_EQ (exitCode, 0u) << output;

    juce::MemoryBlock first, second;
    ASSERT_TRUE (package.loadFileAsData (first));
    ASSERT_TRUE (again.getChildFile ("out").getChildFile (package.getFileName()).loadFileAsData (second));
    EXPECT_TRUE (first == second) << "two packages of the same tree differ";
    again.deleteRecursively();
}
} // namespace
