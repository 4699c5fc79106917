// A new instance's first notes find every page they touch already in place: the built VST3 module,
// hosted as a host loads it, prepared on the message thread and played on a thread of its own, takes
// no page fault on that thread from the first chord on. Page faults are counted, not timed; each
// test runs in a process of its own under CTest, so the module and the playing thread start cold.
#include "support/HostedModule.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;
constexpr int silentBlocks = int (1.0 * sampleRate / blockSize);
constexpr int playedBlocks = int (1.0 * sampleRate / blockSize);

long threadPageFaults() noexcept
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// JUCE's host grows its list of note events on the playing thread when the first notes come, from
// that thread's heap: a fault there would be the host's, not the plug-in's. A host's audio thread
// that has run before has its heap in place; this puts the new thread's there too.
void putThreadHeapInPlace()
{
    constexpr std::size_t bytes = 64 * 1024;
    const auto memory = std::make_unique<unsigned char[]> (bytes);
    asm volatile("" : : "r"(memory.get()) : "memory"); // the written memory counts as read
}

struct Case
{
    const char* name;
    std::vector<std::pair<const char*, float>> settings; // parameter name, normalised value
    std::initializer_list<int> notes;
};

void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

// A second of silence, then the notes, held for a second, on a thread started for it: the page
// faults the playing thread takes in each block from the notes on.
std::vector<long> faultsFromTheNotesOn (juce::AudioPluginInstance& instance, std::initializer_list<int> notes)
{
    std::vector<long> faults (size_t (playedBlocks), -1);

    std::thread audioThread (
        [&]
        {
            putThreadHeapInPlace();

            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            juce::MidiBuffer chord;

            for (int note : notes)
                chord.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);

            for (int block = 0; block < silentBlocks + playedBlocks; ++block)
            {
                if (block == silentBlocks)
                    midi = chord; // copied before the count: a host fills its own buffer
                else
                    midi.clear();

                const long before = threadPageFaults();
                instance.processBlock (buffer, midi);
                const long after = threadPageFaults();

                if (block >= silentBlocks)
                    faults[size_t (block - silentBlocks)] = after - before;
            }
        });

    audioThread.join();
    return faults;
}
} // namespace

class ColdStart : public ::testing::TestWithParam<Case>
{
};

TEST_P (ColdStart, NotesAfterSilenceTakeNoPageFaultOnTheAudioThread)
{
#ifdef ZEVEV_INSTRUMENTED
    GTEST_SKIP() << "a sanitizer's shadow memory takes page faults of its own on first use";
#endif
    auto instance = test_support::HostedModule::create (sampleRate, blockSize, false);
    ASSERT_NE (instance, nullptr);

    for (const auto& [name, value] : GetParam().settings)
    {
        auto* parameter = [&]() -> juce::AudioProcessorParameter*
        {
            for (auto* candidate : instance->getParameters())
                if (candidate->getName (100) == name)
                    return candidate;

            return nullptr;
        }();

        ASSERT_NE (parameter, nullptr) << name;
        parameter->setValueNotifyingHost (value);
    }

    instance->prepareToPlay (sampleRate, blockSize);

    const auto faults = faultsFromTheNotesOn (*instance, GetParam().notes);

    EXPECT_EQ (faults.front(), 0) << "in the block that starts the notes";

    for (size_t block = 1; block < faults.size(); ++block)
        ASSERT_EQ (faults[block], 0) << "in block " << block << " after the one that starts the notes";
}

INSTANTIATE_TEST_SUITE_P (
    FirstNotes, ColdStart,
    ::testing::Values (Case { "DefaultChord", {}, { 48, 55, 60, 64 } },
                       // Every grain slot busy, the widest kernel paths, the reverb and the drive at full.
                       Case { "EightNotesEverySlotBusy",
                              { { "Density", 1.0f }, { "Size", 1.0f }, { "Spray", 1.0f }, { "Space", 1.0f }, { "Drive", 1.0f } },
                              { 36, 43, 48, 55, 60, 64, 67, 72 } }),
    [] (const ::testing::TestParamInfo<Case>& test) { return std::string (test.param.name); });
