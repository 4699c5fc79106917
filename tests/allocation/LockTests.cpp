// The audio thread takes no lock but the two framework locks the design relies on: the
// synthesiser's and the keyboard state's. pthread_mutex_lock is replaced in this executable to
// record which mutexes a thread takes, so a lock added anywhere on the audio path fails here even
// though the realtime sanitizer's suppressions let every framework lock through.
#include "Params.h"
#include "PluginProcessor.h"
#include "support/ProgramFromTheAudioThread.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <set>

#include <dlfcn.h>
#include <pthread.h>

namespace lock_recorder
{
constexpr size_t capacity = 16;

thread_local bool recording = false;
// Distinct mutexes taken while recording; more than fit are counted as overflow. Fixed storage:
// the recorder must neither allocate nor lock.
std::array<const void*, capacity> taken {};
std::atomic<size_t> numTaken { 0 };
std::atomic<long> overflow { 0 };

void record (const void* mutex) noexcept
{
    const auto count = numTaken.load();

    for (size_t i = 0; i < count; ++i)
        if (taken[i] == mutex)
            return;

    if (count == capacity)
    {
        ++overflow;
        return;
    }

    taken[count] = mutex;
    numTaken = count + 1;
}

std::set<const void*> takenSoFar()
{
    // Parentheses: braces would take the two iterators, which are pointers too, as the elements.
    return std::set<const void*> (taken.begin(), taken.begin() + static_cast<std::ptrdiff_t> (numTaken.load()));
}

void reset()
{
    numTaken = 0;
    overflow = 0;
}

// Records on this thread for its lifetime.
struct Scope
{
    Scope() { recording = true; }
    ~Scope() { recording = false; }
};

template <typename Function>
Function next (const char* name, std::atomic<Function>& cached) noexcept
{
    auto function = cached.load();

    if (function == nullptr)
    {
        function = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
        cached = function;
    }

    return function;
}
} // namespace lock_recorder

// Lazily bound without a function-local static: a static's initialisation guard may itself lock.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    static std::atomic<int (*) (pthread_mutex_t*)> real { nullptr };

    if (lock_recorder::recording)
        lock_recorder::record (mutex);

    return lock_recorder::next ("pthread_mutex_lock", real) (mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    static std::atomic<int (*) (pthread_mutex_t*)> real { nullptr };

    if (lock_recorder::recording)
        lock_recorder::record (mutex);

    return lock_recorder::next ("pthread_mutex_trylock", real) (mutex);
}

TEST (Engine, TheAudioThreadTakesOnlyTheSynthesiserAndKeyboardLocks)
{
    GrainProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    // The recorder sees a lock taken in its scope, and which one.
    juce::CriticalSection probe;
    {
        lock_recorder::Scope recording;
        const juce::ScopedLock locked (probe);
    }
    ASSERT_EQ (lock_recorder::takenSoFar(), std::set<const void*> { &probe });

    // The locks the design allows, found by taking each on its own.
    lock_recorder::reset();
    {
        lock_recorder::Scope recording;
        processor.getSynthesiser().allNotesOff (0, false);
    }
    const auto synthesiserLocks = lock_recorder::takenSoFar();
    lock_recorder::reset();
    {
        lock_recorder::Scope recording;
        processor.keyboardState.allNotesOff (1);
    }
    const auto keyboardLocks = lock_recorder::takenSoFar();
    ASSERT_EQ (synthesiserLocks.size(), 1u);
    ASSERT_EQ (keyboardLocks.size(), 1u);

    std::set<const void*> allowed = synthesiserLocks;
    allowed.insert (keyboardLocks.begin(), keyboardLocks.end());

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (11);
    processor.processBlock (buffer, midi);

    for (int block = 0; block < 64; ++block)
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 40 + random.nextInt (40), 0.8f), random.nextInt (512));
        midi.addEvent (juce::MidiMessage::noteOff (1, 40 + random.nextInt (40)), random.nextInt (512));
        processor.apvts.getParameter (Params::allIds[static_cast<size_t> (block % Params::numParameters)])
            ->setValueNotifyingHost (random.nextFloat());

        if (block % 16 == 5)
            processor.setCurrentProgram (block % processor.getNumPrograms());

        lock_recorder::reset();
        {
            lock_recorder::Scope recording;
            processor.processBlock (buffer, midi);
        }

        ASSERT_EQ (lock_recorder::takenSoFar(), allowed) << "block " << block;
        ASSERT_EQ (lock_recorder::overflow.load(), 0) << "block " << block;
    }
}

// A host writes the VST3 controller's "Program" from its audio thread: deferring the host's re-read
// takes no lock there. The framework's own parameter listeners take theirs whether or not there is a
// host to tell, so the write takes as many mutexes with a host handler as without one.
TEST (HostProgramWrite, DeferringTheHostsReReadTakesNoLockOnTheAudioThread)
{
    // The first write warms up anything lazily created; when the host is told, its restart is
    // waited for, so the second write's is a restart of its own.
    const auto mutexesTaken = [] (test_support::ProgramWriter& writer, bool hostIsTold)
    {
        writer.writeOnAudioThread (1, [] (auto&& write) { write(); });
        if (hostIsTold)
            EXPECT_TRUE (writer.handler.waitForRestarts (1));
        size_t taken = 0;
        writer.writeOnAudioThread (2,
                                   [&] (auto&& write)
                                   {
                                       lock_recorder::reset();
                                       {
                                           lock_recorder::Scope recording;
                                           write();
                                       }
                                       taken = lock_recorder::takenSoFar().size();
                                       EXPECT_EQ (lock_recorder::overflow.load(), 0);
                                   });
        return taken;
    };

    test_support::ProgramWriter withoutHost (false);
    test_support::ProgramWriter withHost;
    ASSERT_TRUE (withoutHost.instance.ready() && withHost.instance.ready());
    const auto framework = mutexesTaken (withoutHost, false);
    EXPECT_EQ (mutexesTaken (withHost, true), framework) << "the deferral took a lock of its own";
    EXPECT_TRUE (withHost.handler.waitForRestarts (2)) << "the host was never asked to re-read";
}
