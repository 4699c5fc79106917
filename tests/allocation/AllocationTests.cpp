// No heap allocation on the audio thread. The global allocation functions are replaced here to
// count calls, which is why this test is an executable of its own (ThreadSanitizer's runtime
// defines them too, so the thread-sanitized tree leaves this executable out).
#include "Params.h"
#include "PluginProcessor.h"
#include "support/ProgramFromTheAudioThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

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

// A host writes the VST3 controller's "Program" from its audio thread (Ardour does, for a MIDI
// program change): the preset is applied and the host's re-read is deferred, with no allocation on
// that thread. The restart still reaches the host.
TEST (HostProgramWrite, FromTheAudioThreadAllocatesNothingThere)
{
    test_support::ProgramWriter writer;
    ASSERT_TRUE (writer.instance.ready());
    ASSERT_NE (writer.program, Steinberg::Vst::kNoParamId);

    // The first write may warm up anything lazily created.
    writer.writeOnAudioThread (1, [] (auto&& write) { write(); });
    ASSERT_TRUE (writer.handler.waitForRestarts (1));

    for (const int program : { 2, 3, 0 })
    {
        SCOPED_TRACE ("program " + std::to_string (program));
        const auto restartsBefore = writer.handler.restarts.load();
        long allocations = -1;
        writer.writeOnAudioThread (program,
                                   [&] (auto&& write)
                                   {
                                       allocation_counter::count = 0;
                                       {
                                           allocation_counter::Scope counting;
                                           write();
                                       }
                                       allocations = allocation_counter::count.load();
                                   });
        EXPECT_EQ (allocations, 0);
        EXPECT_TRUE (writer.handler.waitForRestarts (restartsBefore + 1)) << "the host was never asked to re-read";
    }
}
