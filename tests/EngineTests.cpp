// The whole engine inside the processor: reverb send, block-size independence, and no heap
// allocation on the audio thread.
#include "Params.h"
#include "PluginProcessor.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace allocation_counter
{
thread_local bool counting = false;
std::atomic<long> count { 0 };

struct Scope
{
    Scope() { counting = true; }
    ~Scope() { counting = false; }
};
} // namespace allocation_counter

// Counting replacements for the global allocation functions; they count only on a thread inside
// an allocation_counter::Scope and otherwise behave like the standard ones.
namespace allocation_counter
{
void* allocate (std::size_t size)
{
    if (counting)
        ++count;
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    if (p != nullptr && counting)
        ++count;
    std::free (p);
}
} // namespace allocation_counter

void* operator new (std::size_t size) { return allocation_counter::allocate (size); }
void* operator new[] (std::size_t size) { return allocation_counter::allocate (size); }
void operator delete (void* p) noexcept { allocation_counter::release (p); }
void operator delete[] (void* p) noexcept { allocation_counter::release (p); }
void operator delete (void* p, std::size_t) noexcept { allocation_counter::release (p); }
void operator delete[] (void* p, std::size_t) noexcept { allocation_counter::release (p); }

using testing_helpers::NoteEvent;
using testing_helpers::render;
using testing_helpers::setPlain;

namespace
{
juce::AudioBuffer<float> renderChord (int blockSize, double sampleRate = 48000.0, float space = 0.5f, int channels = 2)
{
    GrainProcessor processor;
    if (channels == 1)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (juce::AudioChannelSet::mono());
        processor.setBusesLayout (layout);
    }
    setPlain (processor.apvts, Params::ids::space, space);
    processor.prepareToPlay (sampleRate, blockSize);
    const std::vector<NoteEvent> notes { { 0, 60, 1.0f }, { 0, 64, 0.7f }, { 0, 67, 0.5f } };
    return render (processor, 24000, blockSize, notes, channels);
}
} // namespace

TEST (Engine, OutputDoesNotDependOnTheHostBlockSize)
{
    // Notes start at sample 0 and parameters stay put, so any block size must give the same
    // samples, including blocks longer than the reverb's scratch memory.
    const auto reference = renderChord (512);
    EXPECT_GT (reference.getRMSLevel (0, 0, 24000), 0.001f);

    for (int blockSize : { 1, 333, 4096, 5000, 8192 })
        EXPECT_TRUE (testing_helpers::buffersIdentical (renderChord (blockSize), reference)) << blockSize;
}

TEST (Engine, SpaceAddsATailAndMonoNeverRunsTheReverb)
{
    const auto dry = renderChord (512, 48000.0, 0.0f);
    const auto barelyWet = renderChord (512, 48000.0, 0.001f);
    const auto wet = renderChord (512, 48000.0, 0.8f);

    EXPECT_TRUE (testing_helpers::buffersIdentical (dry, barelyWet));
    EXPECT_FALSE (testing_helpers::buffersIdentical (dry, wet));

    // The reverb's first echo arrives after pre-delay plus the shortest line (1845 samples).
    EXPECT_EQ (std::memcmp (dry.getReadPointer (0), wet.getReadPointer (0), sizeof (float) * 1845), 0);

    const auto monoDry = renderChord (512, 48000.0, 0.0f, 1);
    const auto monoWet = renderChord (512, 48000.0, 1.0f, 1);
    EXPECT_TRUE (testing_helpers::buffersIdentical (monoDry, monoWet));
}

TEST (Engine, ReverbTailFreezesWhileSpaceIsOffAndResumesAfter)
{
    GrainProcessor processor;
    setPlain (processor.apvts, Params::ids::space, 1.0f);
    setPlain (processor.apvts, Params::ids::release, 0.01f);
    processor.prepareToPlay (48000.0, 480);
    render (processor, 9600, 480, { { 0, 60, 1.0f }, { 4800, 60, 0.0f } });

    setPlain (processor.apvts, Params::ids::space, 0.0f);
    const auto frozen = render (processor, 9600, 480);
    EXPECT_EQ (frozen.getMagnitude (0, 4800, 4800), 0.0f);

    setPlain (processor.apvts, Params::ids::space, 1.0f);
    const auto resumed = render (processor, 4800, 480);
    EXPECT_GT (resumed.getMagnitude (0, 0, 4800), 1.0e-4f);
}

TEST (Engine, BusyPlayingAllocatesNothingOnTheAudioThread)
{
    GrainProcessor processor;
    processor.prepareToPlay (44100.0, 512);

    juce::AudioBuffer<float> buffer (2, 6000);
    juce::MidiBuffer midi;
    juce::Random random (7);
    const auto& ids = Params::allIds;

    // The counter sees an allocation made inside its scope.
    {
        allocation_counter::Scope counting;
        std::vector<float> probe (static_cast<size_t> (1 + random.nextInt (8)));
        probe[0] = 1.0f;
    }
    EXPECT_EQ (allocation_counter::count.load(), 2);

    // The first block may warm up anything lazily created; from then on nothing may allocate.
    processor.processBlock (buffer, midi);
    allocation_counter::count = 0;

    for (int block = 0; block < 300; ++block)
    {
        midi.clear();
        for (int n = 0; n < 3; ++n)
            midi.addEvent (random.nextBool() ? juce::MidiMessage::noteOn (1, 36 + random.nextInt (60), random.nextFloat())
                                             : juce::MidiMessage::noteOff (1, 36 + random.nextInt (60)),
                           random.nextInt (256));
        midi.ensureSize (4096);
        processor.apvts.getParameter (ids[block % Params::numParameters])->setValueNotifyingHost (random.nextFloat());

        const int numSamples = block % 50 == 0 ? 5000 : 1 + random.nextInt (1024);
        buffer.setSize (2, numSamples, false, false, true);

        allocation_counter::Scope counting;
        processor.processBlock (buffer, midi);
    }

    EXPECT_EQ (allocation_counter::count.load(), 0);
}
