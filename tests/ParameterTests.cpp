// The nine parameters: identity, ranges, knob curves, defaults and the texts hosts show.
#include "Params.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <iterator>

namespace
{
using ids = Params::ids;

struct ParameterFixture : ::testing::Test
{
    GrainProcessor processor;

    juce::RangedAudioParameter& parameter (const juce::String& id) { return *processor.apvts.getParameter (id); }

    // How a host asks for a text: the normalised value through the parameter's getText.
    juce::String hostText (const juce::String& id, float plainValue)
    {
        auto& p = parameter (id);
        return p.getText (p.convertTo0to1 (plainValue), 1024);
    }

    static juce::String exactText (const juce::String& id, float plainValue)
    {
        if (id == ids::density)
            return Params::rateText (plainValue, 0);
        if (id == ids::size || id == ids::attack || id == ids::release)
            return Params::timeText (plainValue, 0);
        if (id == ids::volume)
            return Params::decibelText (plainValue, 0);
        return Params::percentText (plainValue, 0);
    }
};

TEST_F (ParameterFixture, LayoutHasTheNineParametersInOrderWithTheirRanges)
{
    // The IDs as text on purpose: hosts store exactly these strings in their sessions.
    struct Expected
    {
        const char* id;
        const char* name;
        float min, max, def, skew;
    };
    const Expected expected[] = {
        { "density", "Density", 2.0f, 80.0f, 25.0f, 0.4f }, { "size", "Size", 0.02f, 0.3f, 0.09f, 0.5f },
        { "spray", "Spray", 0.0f, 1.0f, 0.3f, 1.0f },       { "texture", "Texture", 0.0f, 1.0f, 0.5f, 1.0f },
        { "attack", "Attack", 0.01f, 5.0f, 0.3f, 0.3f },    { "release", "Release", 0.01f, 8.0f, 1.0f, 0.3f },
        { "space", "Space", 0.0f, 1.0f, 0.35f, 1.0f },      { "drive", "Drive", 0.0f, 1.0f, 0.1f, 1.0f },
        { "volume", "Volume", -60.0f, 6.0f, -9.0f, 2.5f },
    };

    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), static_cast<int> (std::size (expected)));

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (parameters[i]);
        ASSERT_NE (p, nullptr);
        SCOPED_TRACE (expected[i].id);
        EXPECT_EQ (p->paramID, expected[i].id);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getName (100), expected[i].name);
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_EQ (p->range.start, expected[i].min);
        EXPECT_EQ (p->range.end, expected[i].max);
        EXPECT_EQ (p->range.skew, expected[i].skew);
        EXPECT_EQ (p->range.interval, 0.0001f);
        EXPECT_FALSE (p->range.symmetricSkew);
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (p)->getDefaultValue()),
                         expected[i].def);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
    }
}

TEST_F (ParameterFixture, DefaultsSitAtTheirKnobPositions)
{
    EXPECT_NEAR (parameter (ids::size).getDefaultValue(), 0.5f, 1.0e-5f);

    for (auto [id, position] :
         { std::pair { ids::spray, 0.3f }, { ids::texture, 0.5f }, { ids::space, 0.35f }, { ids::drive, 0.1f } })
        EXPECT_NEAR (parameter (id).getDefaultValue(), position, 1.0e-5f) << id;

    EXPECT_NEAR (parameter (ids::density).convertFrom0to1 (0.5f), 2.0f + 78.0f * std::pow (0.5f, 2.5f), 1.0e-3f);
}

TEST_F (ParameterFixture, DefaultTextsAsHostsShowThem)
{
    const std::pair<const char*, const char*> expected[] = {
        { ids::density, "25 /s" }, { ids::size, "90 ms" },    { ids::spray, "30 %" },
        { ids::texture, "50 %" },  { ids::attack, "300 ms" }, { ids::release, "1.00 s" },
        { ids::space, "35 %" },    { ids::drive, "10 %" },    { ids::volume, "-9.0 dB" },
    };

    for (auto [id, text] : expected)
    {
        auto& p = parameter (id);
        EXPECT_EQ (p.getText (p.getDefaultValue(), 1024), text) << id;
        EXPECT_EQ (p.getCurrentValueAsText(), text) << id;
    }
}

TEST_F (ParameterFixture, ValueTextsAtEdgesSurviveSnappingToTheGrid)
{
    struct Case
    {
        const char* id;
        float plain;
        const char* text;
    };
    const Case cases[] = {
        { ids::release, 0.9999f, "999 ms" }, { ids::release, 1.0f, "1.00 s" },     { ids::attack, 0.5f, "500 ms" },
        { ids::size, 0.02f, "20 ms" },       { ids::size, 0.3f, "300 ms" },        { ids::attack, 5.0f, "5.00 s" },
        { ids::attack, 0.3f, "300 ms" },     { ids::release, 8.0f, "8.00 s" },     { ids::release, 2.5f, "2.50 s" },
        { ids::spray, 1.0f, "100 %" },       { ids::spray, 0.9999f, "99 %" },      { ids::drive, 0.1f, "10 %" },
        { ids::drive, 0.0f, "0 %" },         { ids::space, 0.35f, "35 %" },        { ids::texture, 0.29f, "29 %" },
        { ids::density, 2.9f, "2 /s" },      { ids::density, 80.0f, "80 /s" },     { ids::density, 2.9999f, "2 /s" },
        { ids::density, 3.0f, "3 /s" },      { ids::volume, -60.0f, "-60.0 dB" },  { ids::volume, 6.0f, "6.0 dB" },
        { ids::volume, -9.0f, "-9.0 dB" },   { ids::volume, -12.36f, "-12.4 dB" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (hostText (c.id, c.plain), c.text) << c.id << " " << c.plain;

        // The unsnapped constant must read the same.
        EXPECT_EQ (exactText (c.id, c.plain), c.text) << c.id << " " << c.plain;
    }
}

TEST_F (ParameterFixture, HostAtHalfDensityShowsFifteen) { EXPECT_EQ (parameter (ids::density).getText (0.5f, 1024), "15 /s"); }

TEST_F (ParameterFixture, TypedTextIsAPlainNumberInTheParametersUnit)
{
    struct Case
    {
        const char* id;
        const char* text;
        float plain;
    };
    const Case cases[] = {
        { ids::spray, "0.5", 0.5f },     { ids::spray, "50", 1.0f },       { ids::spray, "50 %", 1.0f },
        { ids::attack, "300", 5.0f },    { ids::attack, "0.3", 0.3f },     { ids::volume, "-12 dB", -12.0f },
        { ids::volume, "-100", -60.0f }, { ids::density, "40 /s", 40.0f },
    };

    for (const auto& c : cases)
    {
        auto& p = parameter (c.id);
        EXPECT_NEAR (p.convertFrom0to1 (p.getValueForText (c.text)), c.plain, 1.0e-4f) << c.id << " '" << c.text << "'";
    }
}
} // namespace
