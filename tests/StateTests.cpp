// Factory presets as programs, and the saved state: what is restored, and what damaged data cannot change.
#include "Params.h"
#include "PluginProcessor.h"
#include "Presets.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <set>

using test_support::getPlain;
using test_support::setPlain;

namespace
{
using test_support::saveState;
using test_support::serialise;

// Plain values by ID, so that a failure names the parameter.
std::map<juce::String, float> snapshot (GrainProcessor& processor)
{
    // Keyed by ID, so a failed comparison prints the names of the parameters that differ.
    std::map<juce::String, float> values;
    for (auto* id : Params::allIds)
        values[id] = getPlain (processor.apvts, id);
    return values;
}

void restore (GrainProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

// A processor whose parameters all differ from their defaults.
void setAllNonDefault (GrainProcessor& processor)
{
    // values[i] goes to allIds[i], so the list must keep allIds' order and its nine entries. Each
    // value differs from its parameter's default.
    const float values[] = { 40.0f, 0.2f, 0.7f, 0.8f, 2.0f, 4.0f, 0.6f, 0.5f, -3.0f };
    for (size_t i = 0; i < Params::allIds.size(); ++i)
        setPlain (processor.apvts, Params::allIds[i], values[i]);
}
} // namespace

TEST (Programs, NamesCountAndOutOfRangeIndices)
{
    GrainProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 4);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    const char* names[] = { "Cloud Pad", "Shimmer", "Rough Swarm", "Slow Dust" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (processor.getProgramName (i), names[i]);

    // An index outside 0 to 3 gives an empty name, not a failure.
    EXPECT_EQ (processor.getProgramName (4), "");
    EXPECT_EQ (processor.getProgramName (-1), "");

    // Renaming is ignored, so a factory program keeps its own name.
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getProgramName (0), "Cloud Pad");

    processor.setCurrentProgram (2);
    const auto before = snapshot (processor);

    // An index outside the range, whether one past the last, negative or far off, keeps both the
    // current program and every value.
    for (int bad : { 4, -1, 100 })
    {
        processor.setCurrentProgram (bad);
        EXPECT_EQ (processor.getCurrentProgram(), 2);
        EXPECT_EQ (snapshot (processor), before);
    }
}

TEST (Programs, EachPresetSetsExactlyItsListedParameters)
{
    for (int index = 0; index < 4; ++index)
    {
        GrainProcessor processor;
        // Starting away from the defaults shows whether a preset resets parameters it does not
        // list.
        setAllNonDefault (processor);
        const auto before = snapshot (processor);
        const auto& preset = Presets::getFactoryPresets()[static_cast<size_t> (index)];

        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), index);

        // The expected values are the starting values with only the preset's own entries
        // overwritten.
        auto expected = before;
        for (const auto& [id, value] : preset.values)
            expected[id] = value;

        for (auto* id : Params::allIds)
            EXPECT_NEAR (getPlain (processor.apvts, id), expected[id], 1.0e-4f) << preset.name << " " << id;
    }
}

TEST (Programs, LaterPresetsKeepWhatTheyDoNotList)
{
    GrainProcessor processor;
    // Program 0 is expected to keep these two values, so it lists neither attack nor volume.
    setPlain (processor.apvts, Params::ids::attack, 2.0f);
    setPlain (processor.apvts, Params::ids::volume, 0.0f);
    processor.setCurrentProgram (0);
    EXPECT_NEAR (getPlain (processor.apvts, Params::ids::attack), 2.0f, 1.0e-4f);
    EXPECT_NEAR (getPlain (processor.apvts, Params::ids::volume), 0.0f, 1.0e-4f);

    // Going through program 3 before program 1 shows that program 1's attack of 1.5 and release of
    // 3.0 are what remain, whatever program 3 set.
    processor.setCurrentProgram (3);
    processor.setCurrentProgram (1);
    EXPECT_NEAR (getPlain (processor.apvts, Params::ids::attack), 1.5f, 1.0e-4f);
    EXPECT_NEAR (getPlain (processor.apvts, Params::ids::release), 3.0f, 1.0e-4f);
}

TEST (State, SavedStateHasTheParameterTreeAndTheProgram)
{
    GrainProcessor processor;
    processor.setCurrentProgram (3);
    const auto block = saveState (processor);
    const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());

    ASSERT_TRUE (tree.hasType ("PARAMETERS"));
    // Exactly one property, the program, and an int, not a double or a string.
    ASSERT_EQ (tree.getNumProperties(), 1);
    EXPECT_TRUE (tree["program"].isInt());
    EXPECT_EQ (static_cast<int> (tree["program"]), 3);
    ASSERT_EQ (tree.getNumChildren(), 9);

    std::set<juce::String> ids;
    for (const auto& child : tree)
    {
        EXPECT_TRUE (child.hasType ("PARAM"));
        EXPECT_EQ (child.getNumProperties(), 2);
        EXPECT_TRUE (child["value"].isDouble());
        ids.insert (child["id"].toString());
    }
    // The set must equal allIds, so no ID is missing and, with nine children, none appears twice.
    EXPECT_EQ (ids, std::set<juce::String> (Params::allIds.begin(), Params::allIds.end()));
}

// States saved before the program travelled with them have no program property; anything but the
// integer index of a factory program counts as none. The nine values come back either way.
TEST (State, AMissingOrInvalidProgramRestoresProgramZero)
{
    struct Case
    {
        const char* name;
        juce::var program; // void: no property at all
        int expected;
    };

    // Only an int from 0 to 3 is taken. A double 1.0, the text "2" and a 64-bit 1 all fall back to
    // 0, even though each converts to a valid index.
    const Case cases[] = {
        { "missing", {}, 0 },
        { "last program", 3, 3 },
        { "one past the last", 4, 0 },
        { "negative", -1, 0 },
        { "a double", 1.0, 0 },
        { "text", "2", 0 },
        { "a 64-bit integer", juce::int64 (1), 0 },
        { "huge", 0x7fffffff, 0 },
    };

    GrainProcessor source;
    setAllNonDefault (source);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto tree = source.apvts.copyState();
        if (! c.program.isVoid())
            tree.setProperty ("program", c.program, nullptr);

        GrainProcessor target;
        // The target starts at program 1, so a restore that left the program alone would show 1
        // instead of the expected value.
        target.setCurrentProgram (1);
        restore (target, serialise (tree));

        EXPECT_EQ (target.getCurrentProgram(), c.expected);
        // The values are restored whatever the program property holds.
        EXPECT_EQ (snapshot (target), snapshot (source));
    }
}

TEST (State, InvalidBytesChangeNothing)
{
    GrainProcessor reference;
    setAllNonDefault (reference);
    const auto valid = saveState (reference);

    juce::Random random (1234);
    juce::MemoryBlock noise (512);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = static_cast<char> (random.nextInt (256));

    // Apart from its type, this is a well-formed tree with a volume entry. If the type were not
    // checked, volume would change.
    juce::ValueTree foreign ("SOMETHING_ELSE");
    foreign.appendChild (juce::ValueTree ("PARAM", { { "id", Params::ids::volume }, { "value", 5.0 } }), nullptr);

    std::vector<std::pair<std::string, juce::MemoryBlock>> cases;
    cases.emplace_back ("empty", juce::MemoryBlock());
    cases.emplace_back ("random bytes", noise);
    cases.emplace_back ("foreign tree type", serialise (foreign));
    // Cuts after the first byte, in the middle, and one byte before the end.
    for (size_t cut : { size_t (1), valid.getSize() / 2, valid.getSize() - 1 })
        cases.emplace_back ("truncated to " + std::to_string (cut), juce::MemoryBlock (valid.getData(), cut));
    auto withTrailingJunk = valid;
    withTrailingJunk.append ("junk", 4);
    cases.emplace_back ("trailing junk", withTrailingJunk);

    // A fresh processor for each case, compared by plain values and by saved bytes, so the program
    // is checked too.
    for (const auto& [name, bytes] : cases)
    {
        GrainProcessor processor;
        const auto before = snapshot (processor);
        const auto beforeBytes = saveState (processor);
        restore (processor, bytes);
        EXPECT_EQ (snapshot (processor), before) << name;
        EXPECT_EQ (saveState (processor), beforeBytes) << name;
    }

    GrainProcessor processor;
    // A null pointer with size 0 must leave a processor that matches a newly built one.
    processor.setStateInformation (nullptr, 0);
    EXPECT_EQ (snapshot (processor), snapshot (*std::make_unique<GrainProcessor>()));
}

TEST (State, MissingOrNonFiniteValuesKeepTheCurrentValueAndOutOfRangeIsClamped)
{
    juce::ValueTree tree ("PARAMETERS");
    tree.appendChild (juce::ValueTree ("PARAM", { { "id", Params::ids::density }, { "value", 70.0 } }), nullptr);
    tree.appendChild (
        juce::ValueTree ("PARAM", { { "id", Params::ids::size }, { "value", std::numeric_limits<double>::quiet_NaN() } }),
        nullptr);
    tree.appendChild (
        juce::ValueTree ("PARAM", { { "id", Params::ids::spray }, { "value", std::numeric_limits<double>::infinity() } }),
        nullptr);
    tree.appendChild (juce::ValueTree ("PARAM", { { "id", Params::ids::texture }, { "value", "not a number" } }), nullptr);
    tree.appendChild (juce::ValueTree ("PARAM", { { "id", Params::ids::volume }, { "value", 40.0 } }), nullptr);
    tree.appendChild (juce::ValueTree ("PARAM", { { "id", Params::ids::attack }, { "value", -3.0 } }), nullptr);
    tree.appendChild (juce::ValueTree ("PARAM", { { "id", Params::ids::release } }), nullptr);

    GrainProcessor processor;
    setAllNonDefault (processor);
    // Starting from non-default values distinguishes keeping the current value from falling back
    // to the default.
    auto expected = snapshot (processor);
    expected[Params::ids::density] = 70.0f;
    // Volume is expected to clamp to 6 and attack to 0.01. Density's 70 is taken as it is, and
    // every other parameter keeps its value.
    expected[Params::ids::volume] = 6.0f;
    expected[Params::ids::attack] = 0.01f;

    // The second restore finds volume and attack already at the values 40 dB and -3 s clamp to.
    for (int round = 0; round < 2; ++round)
    {
        restore (processor, serialise (tree));

        for (auto* id : Params::allIds)
            EXPECT_NEAR (getPlain (processor.apvts, id), expected[id], 1.0e-4f) << id << " " << round;

        // Whatever was restored, the saved state is the clean nine-entry tree of the values held.
        const auto saved = saveState (processor);
        const auto savedTree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
        // Seven entries went in, one of them without a value, yet the saved tree always has nine.
        EXPECT_EQ (savedTree.getNumChildren(), 9);

        for (auto* id : Params::allIds)
            EXPECT_NEAR (static_cast<float> (savedTree.getChildWithProperty ("id", id)["value"]), expected[id], 1.0e-4f)
                << id << " " << round;
    }
}
