// The nine parameters: identity, ranges, knob curves, defaults and the texts hosts show.
#include "Params.h"
#include "PluginProcessor.h"
#include "support/TypedTextCases.h"

#include <gtest/gtest.h>

#include <iterator>
#include <utility>
#include <vector>

namespace
{
using ids = Params::ids;

struct ParameterFixture : ::testing::Test
{
    GrainProcessor processor;

    // Looks the parameter up by its ID in the processor's state tree, so every test reads the same
    // objects the host sees.
    juce::RangedAudioParameter& parameter (const juce::String& id) { return *processor.apvts.getParameter (id); }

    // How a host asks for a text: the normalised value through the parameter's getText.
    juce::String hostText (const juce::String& id, float plainValue)
    {
        auto& p = parameter (id);
        // The plain value goes to 0..1 and back inside getText, so the text comes from the
        // round-tripped value rather than from plainValue itself.
        return p.getText (p.convertTo0to1 (plainValue), 1024);
    }

    // Formats a plain value directly with the matching formatter, never touching the normalised
    // range. IDs not named here (spray, texture, space, drive) all fall through to the percent
    // text.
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
    // Checked first and fatally, so indexing expected by the parameter's position below stays in
    // bounds.
    ASSERT_EQ (parameters.size(), static_cast<int> (std::size (expected)));

    for (int i = 0; i < parameters.size(); ++i)
    {
        // Every one of the nine must be a float parameter. The fatal check stops the loop before a
        // null pointer would be dereferenced.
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
        // An interval of 0.0001 is the grid that values snap to.
        EXPECT_EQ (p->range.interval, 0.0001f);
        EXPECT_FALSE (p->range.symmetricSkew);
        // The default is stored normalised, so converting it back must give the plain default
        // listed above.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (p)->getDefaultValue()),
                         expected[i].def);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
    }
}

TEST_F (ParameterFixture, DefaultsSitAtTheirKnobPositions)
{
    // Size's range is 0.02 to 0.3 with skew 0.5. The default 0.09 lies at (0.09 - 0.02) / 0.28 =
    // 0.25 of the range, and 0.25^0.5 puts it at 0.5 on the knob.
    EXPECT_NEAR (parameter (ids::size).getDefaultValue(), 0.5f, 1.0e-5f);

    // These four span 0 to 1 with skew 1, so each knob position equals its plain default.
    for (auto [id, position] :
         { std::pair { ids::spray, 0.3f }, { ids::texture, 0.5f }, { ids::space, 0.35f }, { ids::drive, 0.1f } })
        EXPECT_NEAR (parameter (id).getDefaultValue(), position, 1.0e-5f) << id;

    // With skew 0.4, half the knob travel maps to 0.5^(1 / 0.4) = 0.5^2.5 of the 78-wide range
    // above 2, about 15.79 per second.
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
        // The default is read twice: once through getText on the normalised default, and once
        // through the current value, which a fresh processor has not yet moved off its default.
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
        { ids::release, 0.9999f, "999 ms" },
        { ids::release, 1.0f, "1.00 s" },
        { ids::attack, 0.5f, "500 ms" },
        { ids::size, 0.02f, "20 ms" },
        { ids::size, 0.3f, "300 ms" },
        { ids::attack, 5.0f, "5.00 s" },
        { ids::attack, 0.3f, "300 ms" },
        { ids::release, 8.0f, "8.00 s" },
        { ids::release, 2.5f, "2.50 s" },
        { ids::spray, 1.0f, "100 %" },
        { ids::spray, 0.9999f, "99 %" },
        { ids::drive, 0.1f, "10 %" },
        { ids::drive, 0.0f, "0 %" },
        { ids::space, 0.35f, "35 %" },
        { ids::texture, 0.29f, "29 %" },
        { ids::density, 2.9f, "2 /s" },
        { ids::density, 80.0f, "80 /s" },
        { ids::density, 2.9999f, "2 /s" },
        { ids::density, 3.0f, "3 /s" },
        { ids::volume, -60.0f, "-60.0 dB" },
        { ids::volume, 6.0f, "6.0 dB" },
        { ids::volume, -9.0f, "-9.0 dB" },
        { ids::volume, -12.36f, "-12.4 dB" },
        // Density at half the knob's travel: 2 + 78 * 0.5^2.5 grains per second.
        { ids::density, 15.788582f, "15 /s" },
    };

    for (const auto& c : cases)
    {
        // The host path can leave the value a hair off the constant. Texts that cut digits near a
        // boundary, such as 0.9999 s reading 999 ms or 2.9999 reading 2 /s, must still come out as
        // listed.
        EXPECT_EQ (hostText (c.id, c.plain), c.text) << c.id << " " << c.plain;

        // The unsnapped constant must read the same.
        EXPECT_EQ (exactText (c.id, c.plain), c.text) << c.id << " " << c.plain;
    }
}

// The examples each value text suggests, with and without their unit, and the text they show back
// (the rows are shared with ondrel-render's --set test).
TEST_F (ParameterFixture, TypedTextIsReadInTheUnitItsBoxShows)
{
    for (const auto& c : test_support::typedTextCases)
    {
        SCOPED_TRACE (juce::String (c.id) + " '" + c.text + "'");
        // The text is parsed by ID alone, without a parameter object. It must yield exactly the
        // plain value of the row.
        const auto plain = Params::plainValueFromText (c.id, c.text);
        ASSERT_TRUE (plain.has_value());
        EXPECT_FLOAT_EQ (*plain, c.plain);

        auto& p = parameter (c.id);
        // The same text is then read through the parameter's own parser, so both paths are checked
        // against one row.
        const float normalised = p.getValueForText (c.text);
        EXPECT_NEAR (p.convertFrom0to1 (normalised), c.plain, 1.0e-4f);
        p.setValueNotifyingHost (normalised);
        // The shown text can differ from the typed one, for example when a bare number is typed
        // and the unit is then added back.
        EXPECT_EQ (p.getCurrentValueAsText(), c.shown);
    }
}

// Whatever a host or a value box shows, typed back as it stands or as its bare number, shows the same.
TEST_F (ParameterFixture, EveryShownTextTypedBackShowsItself)
{
    // The loop below samples 200 evenly spaced knob positions i / 199, so both ends, 0 and 1, are
    // included.
    constexpr int numValues = 200;

    for (const auto* id : Params::allIds)
    {
        auto& p = parameter (id);

        for (int i = 0; i < numValues; ++i)
        {
            const auto text = p.getText (static_cast<float> (i) / (numValues - 1), 1024);
            // Takes everything before the first space, which is the number without its unit.
            const auto number = text.upToFirstOccurrenceOf (" ", false, false);

            // Reading a shown text back must land on a value that shows the identical text, even
            // when the value itself moves within the grid.
            EXPECT_EQ (p.getText (p.getValueForText (text), 1024), text) << id << " '" << text << "'";
            EXPECT_EQ (p.getText (p.getValueForText (number), 1024), text) << id << " '" << number << "'";
        }
    }
}

// A value box's text that is no number, or a number in another parameter's unit, leaves the value alone.
TEST_F (ParameterFixture, TextThatGivesNoValueChangesNothing)
{
    // None of these parse for any parameter: empty or blank text, non-numbers, infinities,
    // overflowing exponents, broken numbers and a doubled unit.
    const char* anyParameter[] = { "abc", "",  "   ", "nan", "NaN %", "1e999", "-1e999 dB", "inf", "-inf",
                                   "-",   ".", "e5",  "1e",  "ms",    "12 34", "5 %%",      "0x10" };
    // Each text carries a unit that belongs to another parameter, or one no parameter shows.
    const std::pair<const char*, const char*> otherUnits[] = {
        { ids::spray, "30 ms" }, { ids::size, "5 %" },    { ids::volume, "-9 s" },   { ids::density, "25 Hz" },
        { ids::attack, "1 dB" }, { ids::drive, "10 /s" }, { ids::release, "2 sec" },
    };

    // The wrong-unit pairs come first, followed by every junk text paired with each of the nine
    // IDs.
    std::vector<std::pair<const char*, const char*>> cases (std::begin (otherUnits), std::end (otherUnits));
    for (const auto* id : Params::allIds)
        for (const auto* text : anyParameter)
            cases.emplace_back (id, text);

    for (const auto& [id, text] : cases)
    {
        SCOPED_TRACE (juce::String (id) + " '" + text + "'");
        EXPECT_FALSE (Params::plainValueFromText (id, text).has_value());

        auto& p = parameter (id);
        // Fixes a known position away from any default, so a change caused by the text cannot go
        // unnoticed.
        p.setValueNotifyingHost (0.37f);
        const float before = p.getValue();
        // When parsing fails, getValueForText returns the current value, so writing its result
        // back is a no-op.
        EXPECT_EQ (p.getValueForText (text), before);
        p.setValueNotifyingHost (p.getValueForText (text));
        EXPECT_EQ (p.getValue(), before);
    }

    // An unknown ID gives no value even when the text itself is well formed.
    EXPECT_FALSE (Params::plainValueFromText ("wobble", "30 %").has_value());
}
} // namespace
