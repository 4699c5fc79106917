// The first chord of a new instance in a new process. A session that opens with twenty instances
// striking their first notes together pays whatever each instance does on first use twenty times in
// one period; zevev_blocktimes keeps the least of several takes in one process and so never sees it.
// This loads the built VST3 module through the framework's VST3 host, as a host does, prepares one
// instance at 48 kHz in 64-sample blocks, plays a second of silence, then strikes a four-note chord
// ("Cloud Pad") and holds it. As in a host, the message thread prepares the instance and a thread of
// its own plays the blocks. It prints one line: the first chord's block (thread CPU time less the
// clock's own cost, and the page faults taken on the thread inside it), the mean block of the whole
// run and their ratio. Run it several times, each a fresh process.
//
// Usage: zevev_coldchord
#include "ThreadClock.h"
#include "support/HostedPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace
{
using bench_support::emptyIntervalMicroseconds;
using bench_support::threadMicroseconds;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;
constexpr double budgetMicroseconds = 1.0e6 * blockSize / sampleRate;
constexpr int silentBlocks = int (1.0 * sampleRate / blockSize);
constexpr int heldBlocks = int (2.0 * sampleRate / blockSize);

struct Faults
{
    long minor = 0;
    long major = 0;
};

Faults threadFaults() noexcept
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return { usage.ru_minflt, usage.ru_majflt };
}

struct Block
{
    double microseconds = 0.0;
    Faults faults;
};

// A second of silence, then the chord, held: every block timed on the thread that plays it.
std::vector<Block> play (juce::AudioPluginInstance& instance)
{
    const double clockCost = emptyIntervalMicroseconds();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<Block> blocks (size_t (silentBlocks + heldBlocks));

    for (int index = 0; index < int (blocks.size()); ++index)
    {
        midi.clear();

        if (index == silentBlocks)
            for (int note : { 48, 55, 60, 64 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);

        const auto faultsBefore = threadFaults();
        const double start = threadMicroseconds();
        instance.processBlock (buffer, midi);
        const double elapsed = threadMicroseconds() - start;
        const auto faultsAfter = threadFaults();

        blocks[size_t (index)] = { std::max (0.0, elapsed - clockCost),
                                   { faultsAfter.minor - faultsBefore.minor, faultsAfter.major - faultsBefore.major } };
    }

    return blocks;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::VST3PluginFormat format;

    const auto description = test_support::onlyPluginAt (format, ZEVEV_VST3_BUNDLE);
    auto instance = test_support::instantiate (format, description.get(), sampleRate, blockSize, false);

    if (instance == nullptr)
    {
        std::fprintf (stderr, "cannot load %s\n", ZEVEV_VST3_BUNDLE);
        return 1;
    }

    instance->setCurrentProgram (0);
    instance->prepareToPlay (sampleRate, blockSize);

    std::vector<Block> blocks;
    std::thread audioThread ([&] { blocks = play (*instance); });
    audioThread.join();

    double sum = 0.0;
    for (const auto& block : blocks)
        sum += block.microseconds;

    const double mean = sum / double (blocks.size());
    const auto& chord = blocks[size_t (silentBlocks)];

    long laterFaults = 0;
    for (size_t i = size_t (silentBlocks) + 1; i < blocks.size(); ++i)
        laterFaults += blocks[i].faults.minor + blocks[i].faults.major;

    std::printf ("first chord %7.1f us = %5.2f%% of the budget, page faults %ld minor, %ld major; "
                 "mean block %5.2f us, first chord / mean %5.1f; faults in the %d blocks after it %ld\n",
                 chord.microseconds, 100.0 * chord.microseconds / budgetMicroseconds, chord.faults.minor, chord.faults.major,
                 mean, chord.microseconds / mean, heldBlocks - 1, laterFaults);
    return 0;
}
