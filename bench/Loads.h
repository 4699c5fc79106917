#pragma once

// The loads the block-size and cost-table programs play, on the processor itself or on the built
// VST3 module loaded through the framework's VST3 host (as ondrel-render and a DAW load it), and the
// timing of a run of blocks on the calling thread. Message thread for loading and setting up.
#include "Params.h"
#include "PluginProcessor.h"
#include "ThreadClock.h"
#include "support/HostedPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define ZEVEV_CALLGRIND_TOGGLE(on)                                                                                               \
    do                                                                                                                           \
    {                                                                                                                            \
        if (on)                                                                                                                  \
            CALLGRIND_START_INSTRUMENTATION;                                                                                     \
        else                                                                                                                     \
            CALLGRIND_STOP_INSTRUMENTATION;                                                                                      \
    } while (false)
#else
#define ZEVEV_CALLGRIND_TOGGLE(on) ((void) (on))
#endif

#include <memory>
#include <utility>
#include <vector>

namespace bench_support
{
// What an instance plays: an optional factory program, parameter values (plain units) and the notes
// struck in the first block and held.
struct Load
{
    const char* name;
    int program;
    std::vector<std::pair<const char*, float>> plainValues;
    std::vector<int> notes;
};

inline const Load silence { "silence", -1, {}, {} };
inline const Load oneNote { "one_note", -1, {}, { 60 } };
inline const Load chord { "chord", 0, {}, { 48, 55, 60, 64 } }; // "Cloud Pad"
// Eight notes with all 96 grain slots busy, every grain detuned on its own, drive at 100 %.
inline const Load worst { "worst",
                          -1,
                          { { Params::ids::density, 80.0f },
                            { Params::ids::size, 0.3f },
                            { Params::ids::spray, 1.0f },
                            { Params::ids::texture, 0.5f },
                            { Params::ids::drive, 1.0f } },
                          { 36, 43, 48, 55, 60, 64, 67, 72 } };

// The plug-in's parameter with this ID: the processor's own, or on a hosted module the one whose
// VST3 number JUCE's wrapper derives from the ID (a hash of its text).
inline juce::AudioProcessorParameter* parameterWithId (juce::AudioProcessor& processor, const char* id)
{
    if (auto* own = dynamic_cast<GrainProcessor*> (&processor))
        return own->apvts.getParameter (id);

    const auto vst3Id = juce::String (static_cast<juce::uint32> (juce::String (id).hashCode()) & 0x7fffffffu);

    for (auto* parameter : processor.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
            hosted != nullptr && hosted->getParameterID() == vst3Id)
            return parameter;

    return nullptr;
}

// Sets a parameter to a plain value, normalised by the plug-in's own range.
inline void setPlainValue (juce::AudioProcessor& processor, const char* id, float plain)
{
    static GrainProcessor reference;
    auto* range = reference.apvts.getParameter (id);

    if (auto* parameter = parameterWithId (processor, id); parameter != nullptr && range != nullptr)
        parameter->setValueNotifyingHost (range->convertTo0to1 (plain));
}

// One instance to play: the processor itself, or the built VST3 module through the framework's host.
class Player
{
public:
    enum class Path
    {
        direct,
        hosted
    };

    static const char* nameOf (Path path) { return path == Path::direct ? "direct" : "hosted"; }

    // The hosted path's module: this tree's build unless set (another build's copy, for a comparison).
    static juce::String& modulePath()
    {
        static juce::String path { ZEVEV_VST3_BUNDLE };
        return path;
    }

    // Nothing (and a message on stderr) when the module cannot be loaded.
    static std::unique_ptr<juce::AudioProcessor> create (Path path, double sampleRate, int blockSize)
    {
        if (path == Path::direct)
            return std::make_unique<GrainProcessor>();

        static juce::VST3PluginFormat format;
        static const auto description = test_support::onlyPluginAt (format, modulePath());
        auto instance = test_support::instantiate (format, description.get(), sampleRate, blockSize, false);

        if (instance == nullptr)
            std::fprintf (stderr, "cannot load %s\n", modulePath().toRawUTF8());

        return instance;
    }
};

// Chooses the load's program and values on a new instance, then prepares it.
inline void setUp (juce::AudioProcessor& processor, const Load& load, double sampleRate, int blockSize)
{
    if (load.program >= 0)
        processor.setCurrentProgram (load.program);

    for (const auto& [id, value] : load.plainValues)
        setPlainValue (processor, id, value);

    processor.prepareToPlay (sampleRate, blockSize);
}

// Plays instances block by block, round robin, on the calling thread: the load's notes in the
// first block, preRollSeconds of audio untimed (grains and envelopes settle), then timedSeconds
// timed. Returns the thread's CPU time per block of all instances together, in microseconds.
inline double playInstances (const std::vector<juce::AudioProcessor*>& instances, const Load& load, double sampleRate,
                             int blockSize, double preRollSeconds, double timedSeconds, bool underCallgrind = false)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer notes, none;

    for (int note : load.notes)
        notes.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);

    const int preRollBlocks = std::max (1, int (preRollSeconds * sampleRate / blockSize));
    const int timedBlocks = std::max (1, int (timedSeconds * sampleRate / blockSize));

    for (int block = 0; block < preRollBlocks; ++block)
    {
        for (auto* instance : instances)
        {
            juce::MidiBuffer midi (block == 0 ? notes : none);
            instance->processBlock (buffer, midi);
        }
    }

    const double clockCost = emptyIntervalMicroseconds();
    juce::MidiBuffer midi;
    ZEVEV_CALLGRIND_TOGGLE (underCallgrind);
    const double start = threadMicroseconds();

    for (int block = 0; block < timedBlocks; ++block)
        for (auto* instance : instances)
            instance->processBlock (buffer, midi);

    const double elapsed = threadMicroseconds() - start - clockCost;
    if (underCallgrind)
        ZEVEV_CALLGRIND_TOGGLE (false);
    return elapsed / timedBlocks;
}
} // namespace bench_support
