// The standalone app as a JACK user runs it: against a running JACK server (its dummy driver, no
// sound card), the app joins it and offers its outputs to the graph.
#include "support/JackServer.h"

#include <gtest/gtest.h>

namespace
{
using test_support::jackPortsOf;
using test_support::OwnedProcess;
using test_support::waitForJackPorts;

const juce::File standaloneApp { ZEVEV_STANDALONE_APP };

TEST (Jack, StandaloneAppRegistersItsOutputsWithARunningServer)
{
    ASSERT_TRUE (standaloneApp.existsAsFile()) << standaloneApp.getFullPathName();

    test_support::DummyJackServer jack;
    ASSERT_TRUE (jack.start());

    // The app keeps its audio settings in ~/.config; this home makes JACK its audio system.
    const auto home = juce::File (ZEVEV_TEST_OUTPUT_DIR).getChildFile ("jack-home");
    ASSERT_TRUE (home.getChildFile (".config").createDirectory());
    ASSERT_TRUE (
        home.getChildFile (".config/ONDREL ZEVEV.settings")
            .replaceWithText (
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<PROPERTIES>\n"
                "  <VALUE name=\"audioSetup\">\n"
                "    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\"/>\n"
                "  </VALUE>\n"
                "</PROPERTIES>\n"));

    OwnedProcess app;
    ASSERT_TRUE (app.start (juce::StringArray { "env", "HOME=" + home.getFullPathName(), "JACK_DEFAULT_SERVER=" + jack.name,
                                                standaloneApp.getFullPathName() }));

    const auto hasOutputs = [] (const juce::String& ports)
    { return ports.contains ("ONDREL ZEVEV:out_1") && ports.contains ("ONDREL ZEVEV:out_2"); };
    EXPECT_TRUE (waitForJackPorts (jack.name, hasOutputs, app)) << jackPortsOf (jack.name);
}
} // namespace
