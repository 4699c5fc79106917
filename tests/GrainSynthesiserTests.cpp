// The synthesiser's voice stealing without the heap: for long random playing with chords past the
// voice count, repeated notes, releases and the sustain pedal, it takes exactly the voices the
// framework's own stealing takes.
#include "engine/GrainSynthesiser.h"

#include <gtest/gtest.h>

namespace
{
// Keeps only its note and key state; after a note-off with tail-off it sounds two more blocks.
struct RecordingVoice : juce::SynthesiserVoice
{
    // -1 means no tail is counting down. stopNote sets it to 2, and renderNextBlock counts it down
    // from there.
    int tailBlocks = -1;

    bool canPlaySound (juce::SynthesiserSound*) override { return true; }
    // Resets the countdown so a stolen voice cannot end its new note on the previous note's tail.
    void startNote (int, float, juce::SynthesiserSound*, int) override { tailBlocks = -1; }
    void pitchWheelMoved (int) override {}
    void controllerMoved (int, int) override {}

    // With tail-off the voice stays active and keeps its note until the countdown ends, so
    // stealing can pick voices that are still tailing. Without tail-off it frees the voice at
    // once.
    void stopNote (float, bool allowTailOff) override
    {
        if (allowTailOff)
            tailBlocks = 2;
        else
            clearCurrentNote();
    }

    void renderNextBlock (juce::AudioBuffer<float>&, int, int) override
    {
        // Counts down only while positive, so -1 stays put. For example, 2 becomes 1 after the
        // first block, then 0 after the second, which clears the note.
        if (tailBlocks > 0 && --tailBlocks == 0)
            clearCurrentNote();
    }
};

struct AnySound : juce::SynthesiserSound
{
    bool appliesToNote (int) override { return true; }
    bool appliesToChannel (int) override { return true; }
};

void build (juce::Synthesiser& synth, int numVoices)
{
    synth.addSound (new AnySound());

    for (int i = 0; i < numVoices; ++i)
        synth.addVoice (new RecordingVoice());

    // With stealing on, a note-on that finds every voice busy takes a voice instead of being
    // dropped.
    synth.setNoteStealingEnabled (true);
    synth.setCurrentPlaybackSampleRate (48000.0);
}

// With zero voices this returns true.
bool allVoicesBusy (juce::Synthesiser& synth)
{
    for (int i = 0; i < synth.getNumVoices(); ++i)
        if (! synth.getVoice (i)->isVoiceActive())
            return false;

    return true;
}
} // namespace

TEST (GrainSynthesiser, StealsExactlyTheVoicesTheFrameworkSynthesiserSteals)
{
    for (int numVoices : { 1, 2, 8 })
    {
        SCOPED_TRACE (numVoices);
        juce::Synthesiser reference;
        GrainSynthesiser synth;
        build (reference, numVoices);
        build (synth, numVoices);

        // Each voice count gets its own seed, so each run is reproducible but different.
        juce::Random random (17 + numVoices);
        juce::AudioBuffer<float> buffer (2, 32);
        juce::MidiBuffer midi;
        int steals = 0;

        for (int block = 0; block < 4000; ++block)
        {
            midi.clear();

            // Between 0 and 3 events per block. The counter doubles as the sample position, going
            // 2, 1, 0.
            for (int event = random.nextInt (4); --event >= 0;)
            {
                // 60% note-ons, 32% note-offs, and 8% sustain pedal (CC 64) on or off.
                const int kind = random.nextInt (100);
                const int note = 40 + random.nextInt (24);

                if (kind < 60)
                {
                    // Counted before rendering, so this estimates steals from the reference's
                    // state at the end of the previous block.
                    steals += allVoicesBusy (reference) ? 1 : 0;
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), event);
                }
                else if (kind < 92)
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), event);
                else
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, random.nextBool() ? 127 : 0), event);
            }

            reference.renderNextBlock (buffer, midi, 0, buffer.getNumSamples());
            synth.renderNextBlock (buffer, midi, 0, buffer.getNumSamples());

            // Compared voice by voice, so both synthesisers must steal the same voice index, not
            // just the same number of voices.
            for (int i = 0; i < numVoices; ++i)
            {
                const auto* expected = reference.getVoice (i);
                const auto* actual = synth.getVoice (i);
                ASSERT_EQ (actual->getCurrentlyPlayingNote(), expected->getCurrentlyPlayingNote())
                    << "block " << block << ", voice " << i;
                ASSERT_EQ (actual->isKeyDown(), expected->isKeyDown()) << "block " << block << ", voice " << i;
            }
        }

        // Makes sure the random playing forced stealing often enough for the comparison to mean
        // something.
        EXPECT_GT (steals, 200);
    }
}
