// The grain voice: grain timing, random draws, pitch, texture, velocity, envelope and voice handover.
#include "engine/GrainVoice.h"
#include "PluginProcessor.h"
#include "reference/ReferenceEngine.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// A voice on its own, with its parameters in local atomics.
struct VoiceFixture : ::testing::Test
{
    // At 44100 Hz these defaults give the 1764-sample spacing between grain starts (44100 / 25)
    // and the 3969-sample grain length (0.09 × 44100) that the first test checks.
    std::atomic<float> density { 25.0f }, size { 0.09f }, spray { 0.3f }, texture { 0.5f }, attack { 0.3f }, release { 1.0f };
    // A test changes a parameter by assigning to its atomic, even after the voice is built;
    // FullSlotTableSkipsGrainsWithoutDrawing sets density and size that way, and its counts depend
    // on them.
    SynthParams params { &density, &size, &spray, &texture, &attack, &release };
    GrainSound sound;
    // Held by pointer so a test can swap in a fresh voice on the same params, which starts clean
    // while the atomics keep their values.
    std::unique_ptr<GrainVoice> voice = std::make_unique<GrainVoice> (params);

    void prepare (double sampleRate) { voice->prepare (sampleRate); }

    // Every start passes the same sound and last argument, so two renders can differ only through
    // note, velocity, parameters and voice state.
    void start (int note, float velocity = 1.0f) { voice->startNote (note, velocity, &sound, 8192); }

    juce::AudioBuffer<float> render (int numSamples, int numChannels = 2)
    {
        // A JUCE buffer's contents start undefined, so it is cleared first; the exact-zero and
        // bit-for-bit checks below then see only what the voice wrote.
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        buffer.clear();
        voice->renderNextBlock (buffer, 0, numSamples);
        return buffer;
    }

    std::vector<const GrainVoice::Grain*> activeGrains() const
    {
        std::vector<const GrainVoice::Grain*> active;
        // A slot with a negative age is free; a grain's slot drops to age -1 once it has lasted
        // its length, as the first test shows.
        for (const auto& grain : voice->getGrains())
            if (grain.age >= 0)
                active.push_back (&grain);
        return active;
    }

    // Renders numBlocks blocks of blockSize and hands every grain sounding after each block to
    // check; returns how many it handed over (a grain counts once per block it sounds in).
    template <typename Check>
    int forEachGrainAfterBlocks (int numBlocks, int blockSize, Check check)
    {
        int seen = 0;
        for (int block = 0; block < numBlocks; ++block)
        {
            render (blockSize);
            // Grains are inspected only between blocks, so a grain that starts and ends inside one
            // block is never handed to check.
            for (const auto* grain : activeGrains())
            {
                check (*grain);
                ++seen;
            }
        }
        return seen;
    }
};
} // namespace

TEST_F (VoiceFixture, GrainsStartEveryIntervalAndLastTheirLength)
{
    prepare (44100.0);
    start (60);

    // After one sample the first grain has age 1: it starts on the note's first sample, and its
    // age counts the samples rendered since.
    render (1);
    ASSERT_EQ (activeGrains().size(), 1u);
    EXPECT_EQ (voice->getGrains()[0].age, 1);
    EXPECT_EQ (voice->getGrains()[0].length, 3969);

    render (1763); // sample 1764 starts the second grain
    EXPECT_EQ (activeGrains().size(), 1u);
    render (1);
    ASSERT_EQ (activeGrains().size(), 2u);
    EXPECT_EQ (voice->getGrains()[1].age, 1);
    // Grain 0 has now lived 1765 samples, while the new grain, one sample old, sits in slot 1.
    EXPECT_EQ (voice->getGrains()[0].age, 1765);

    // The first grain ends after exactly 3969 samples.
    render (3969 - 1765 - 1);
    EXPECT_EQ (voice->getGrains()[0].age, 3968);
    render (1);
    EXPECT_EQ (voice->getGrains()[0].age, -1);
    // The third grain started at 2 × 1764 = 3528 and 3969 samples have been rendered, so it is 441
    // samples old; it went to slot 2 because slot 0 was still busy when it started.
    EXPECT_EQ (voice->getGrains()[2].age, 3969 - 2 * 1764);
}

TEST_F (VoiceFixture, FullSlotTableSkipsGrainsWithoutDrawing)
{
    // At 44100 Hz there are 44100 / 80 = 551.25 samples between starts, and a 0.3 s grain lasts
    // 13230 samples, so about 24 grains would overlap.
    density = 80.0f;
    size = 0.3f;
    prepare (44100.0);
    start (60);

    render (551 * 12);
    EXPECT_EQ (activeGrains().size(), 12u);
    // No grain ends before 13230 samples, so through 551 × 18 = 9918 samples none has freed a
    // slot; the count holding at 12 means the later starts added nothing.
    render (551 * 6);
    EXPECT_EQ (activeGrains().size(), 12u);

    for (const auto* grain : activeGrains())
        EXPECT_EQ (grain->length, 13230);
}

TEST_F (VoiceFixture, FirstGrainIsSilentAtItsFirstSample)
{
    prepare (48000.0);
    start (60);
    const auto output = render (64);
    // Both channels are exactly zero on the first sample, yet sound appears by sample 63, so the
    // silence is the grain's own start and not a delay.
    EXPECT_EQ (output.getSample (0, 0), 0.0f);
    EXPECT_EQ (output.getSample (1, 0), 0.0f);
    EXPECT_NE (output.getSample (0, 63), 0.0f);
}

TEST_F (VoiceFixture, SameNoteRendersTheSameCloudAndAnotherNoteADifferentOne)
{
    prepare (48000.0);
    auto renderNote = [this] (int note)
    {
        // A fresh voice for each render, so the comparison depends only on the note and not on
        // state left by the previous render.
        voice = std::make_unique<GrainVoice> (params);
        prepare (48000.0);
        start (note, 0.8f);
        return render (24000);
    };

    const auto first = renderNote (64);
    EXPECT_TRUE (test_support::buffersIdentical (first, renderNote (64)));
    EXPECT_FALSE (test_support::buffersIdentical (first, renderNote (65)));
    // The level check keeps the equality above from passing on two silent buffers.
    EXPECT_GT (first.getRMSLevel (0, 0, 24000), 0.01f);
}

TEST_F (VoiceFixture, SprayZeroKeepsEveryGrainAtTheNotesPitch)
{
    spray = 0.0f;
    density = 80.0f;
    prepare (48000.0);
    start (69);
    // MIDI note 69 is 440 Hz, and the exact equality shows that no rounding creeps into the
    // note-to-frequency step.
    EXPECT_EQ (voice->getFrequency(), 440.0);

    const int grainsSeen =
        forEachGrainAfterBlocks (20, 600, [] (const GrainVoice::Grain& grain) { EXPECT_EQ (grain.increment, 440.0 / 48000.0); });
    EXPECT_GT (grainsSeen, 20);
}

TEST_F (VoiceFixture, SprayDetunesWithinSevenHundredCents)
{
    spray = 1.0f;
    density = 80.0f;
    prepare (48000.0);
    start (69);
    const double centre = 440.0 / 48000.0;
    double widest = 0.0;

    const int grainsSeen = forEachGrainAfterBlocks (50, 600,
                                                    [&] (const GrainVoice::Grain& grain)
                                                    {
                                                        // Cents are 1200 × log2 of the ratio to the note's
                                                        // increment; a ratio of 1.5 gives about 702 cents,
                                                        // just past the limit.
                                                        const double cents = 1200.0 * std::log2 (grain.increment / centre);
                                                        EXPECT_LE (std::abs (cents), 700.0 + 1.0e-9);
                                                        widest = std::max (widest, std::abs (cents));
                                                    });

    // Fifty grains drawn evenly from ±700 cents: some land in the outer half.
    EXPECT_GT (grainsSeen, 50);
    EXPECT_GT (widest, 350.0);
}

TEST_F (VoiceFixture, TextureEndsPinHalfTheGrainsToThePureShape)
{
    struct Case
    {
        float texture;
        float low;
        float high;
        float pinned;
    };
    for (const auto& c : { Case { 0.0f, 0.0f, 0.45f, 0.0f }, Case { 1.0f, 2.55f, 3.0f, 3.0f } })
    {
        texture = c.texture;
        density = 80.0f;
        size = 0.02f;
        // Each case gets a fresh voice, so grains left from the texture-0 run cannot enter the
        // texture-1 counts.
        voice = std::make_unique<GrainVoice> (params);
        prepare (48000.0);
        start (60);

        // One grain start per block, each grain shorter than a block.
        int pinned = 0;
        const int total = forEachGrainAfterBlocks (400, 600,
                                                   [&] (const GrainVoice::Grain& grain)
                                                   {
                                                       EXPECT_GE (grain.shapePos, c.low);
                                                       EXPECT_LE (grain.shapePos, c.high);
                                                       // An exact comparison: a pinned grain must sit on
                                                       // the end value itself, not merely near it.
                                                       pinned += grain.shapePos == c.pinned ? 1 : 0;
                                                   });

        ASSERT_GT (total, 300);
        EXPECT_NEAR (double (pinned) / total, 0.5, 0.1) << "texture " << c.texture;
    }
}

TEST_F (VoiceFixture, VelocitySetsTheGain)
{
    prepare (48000.0);
    start (60, 1.0f / 127.0f);
    // At the softest MIDI velocity, 1/127, the gain is 0.3 + 0.7 / 127, about 0.3055.
    EXPECT_FLOAT_EQ (voice->getVelocityGain(), 0.3f + 0.7f / 127.0f);
    start (60, 1.0f);
    // Restarting the same voice at full velocity must give exactly 1, not a value one rounding
    // step away.
    EXPECT_EQ (voice->getVelocityGain(), 1.0f);
}

TEST_F (VoiceFixture, MonoBufferReceivesOnlyTheLeftSum)
{
    prepare (48000.0);
    start (60);
    const auto stereo = render (9600, 2);

    // Rebuilt so the mono render starts from the same state as the stereo one.
    voice = std::make_unique<GrainVoice> (params);
    prepare (48000.0);
    start (60);
    const auto mono = render (9600, 1);

    // memcmp compares bit patterns, so over all 9600 samples the mono channel must equal the
    // stereo left channel exactly.
    EXPECT_EQ (std::memcmp (mono.getReadPointer (0), stereo.getReadPointer (0), sizeof (float) * 9600), 0);
}

TEST_F (VoiceFixture, ReleaseFallsAtAFixedSlopeFromWhereverItStarts)
{
    struct Case
    {
        float attackSeconds;
        double releaseAt;
        double expectedSilence;
    };
    // Released at level 0.5 in the attack: 1 s to silence; from the sustain: the full 2 s.
    for (const auto& c : { Case { 1.0f, 0.5, 1.0 }, Case { 0.01f, 0.5, 2.0 } })
    {
        attack = c.attackSeconds;
        release = 2.0f;
        voice = std::make_unique<GrainVoice> (params);
        const double sampleRate = 48000.0;
        prepare (sampleRate);
        start (60);
        // At 48000 Hz, 0.5 s is 24000 samples.
        render (int (c.releaseAt * sampleRate));
        voice->stopNote (0.0f, true);

        int rendered = 0;
        // The 4 s cap ends the loop if the envelope never finishes; 48-sample steps measure the
        // tail to 1 ms, well inside the 0.01 s tolerance.
        while (voice->isEnvelopeActive() && rendered < int (4.0 * sampleRate))
        {
            render (48);
            rendered += 48;
        }

        EXPECT_NEAR (rendered / sampleRate, c.expectedSilence, 0.01) << "attack " << c.attackSeconds;
    }
}

// That the stolen voice starts its new note from silence is RestartedVoiceDropsItsOldGrains below.
TEST (VoiceHandover, ANinthNoteStealsAVoiceAndEightKeepSounding)
{
    GrainProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    auto& synth = processor.getSynthesiser();

    std::vector<test_support::NoteEvent> notes;
    for (int i = 0; i < 8; ++i)
        notes.push_back ({ 0, 48 + i, 1.0f });
    test_support::render (processor, 4800, 480, notes);

    int active = 0;
    for (int i = 0; i < synth.getNumVoices(); ++i)
        active += synth.getVoice (i)->isVoiceActive() ? 1 : 0;
    EXPECT_EQ (active, 8);

    test_support::render (processor, 480, 480, { { 0, 80, 1.0f } });

    bool ninthSounds = false;
    active = 0;
    for (int i = 0; i < synth.getNumVoices(); ++i)
    {
        active += synth.getVoice (i)->isVoiceActive() ? 1 : 0;
        ninthSounds = ninthSounds || synth.getVoice (i)->getCurrentlyPlayingNote() == 80;
    }
    // The count staying at 8 while note 80 sounds means the ninth note took over a sounding voice
    // instead of adding another.
    EXPECT_EQ (active, 8);
    EXPECT_TRUE (ninthSounds);
}

TEST_F (VoiceFixture, RestartedVoiceDropsItsOldGrains)
{
    prepare (48000.0);
    start (60);
    // 12000 samples is 0.25 s at 48000 Hz; after a release with a tail, grains are still sounding
    // 4800 samples later.
    render (12000);
    voice->stopNote (0.0f, true);
    render (4800);
    ASSERT_GT (activeGrains().size(), 1u);

    voice->stopNote (0.0f, false); // the synthesiser's steal
    // Without the tail the voice stops at once and its grain slots are emptied.
    EXPECT_FALSE (voice->isVoiceActive());
    EXPECT_TRUE (activeGrains().empty());
    start (67);
    // Starting a note adds no grain until a sample is rendered; the first grain then begins at
    // zero, as on a fresh voice.
    EXPECT_TRUE (activeGrains().empty());
    const auto output = render (1);
    EXPECT_EQ (output.getSample (0, 0), 0.0f);
    EXPECT_EQ (activeGrains().size(), 1u);
}

// The voice applies an envelope that holds at 1 once per block and any other envelope sample by
// sample: through the attack, the hold, releases from the hold and from the attack, a restart on a
// sounding voice and knob moves, it renders exactly the samples of the plain per-sample model.
TEST (VoiceEnvelope, MatchesThePlainModelThroughAttackHoldReleaseAndRestart)
{
    struct Case
    {
        const char* name;
        float attackSeconds;
        int blockSize;
        int channels;
        int stopAt;         // released with a tail, -1 for never
        int restartAt;      // a new note on the sounding voice, -1 for none
        int attackChangeAt; // the attack knob moves to newAttack here, -1 for never
        float newAttack;
    };

    // Block sizes 333 and 700 leave events and block ends at uneven offsets, while 1 renders every
    // sample as a block of its own.
    const Case cases[] = {
        { "held, then released", 0.01f, 512, 2, 24000, -1, -1, 0.0f },
        { "released in the attack", 0.3f, 512, 2, 4800, -1, -1, 0.0f },
        { "restarted while held", 0.01f, 333, 2, -1, 12000, -1, 0.0f },
        { "restarted in the release", 0.01f, 700, 2, 9600, 14000, -1, 0.0f },
        { "attack cut short mid-attack", 1.0f, 64, 2, 30000, -1, 4800, 0.01f },
        { "attack lengthened while held", 0.01f, 256, 2, 30000, -1, 9600, 5.0f },
        { "one-sample blocks", 0.002f, 1, 2, 1500, -1, -1, 0.0f },
        { "mono", 0.01f, 512, 1, 20000, 30000, -1, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::atomic<float> density { 60.0f }, size { 0.05f }, spray { 0.5f }, texture { 0.4f }, attack { c.attackSeconds },
            release { 0.1f };
        const SynthParams params { &density, &size, &spray, &texture, &attack, &release };
        GrainSound sound;
        GrainVoice voice (params);
        // The reference voice gets the same params and the same note, so any sample that differs
        // comes from how the voice renders by block.
        reference::Voice plain (params);
        voice.prepare (48000.0);
        plain.prepare (48000.0);
        voice.startNote (60, 0.8f, &sound, 8192);
        plain.startNote (60, 0.8f, &sound, 8192);

        constexpr int total = 48000;
        juce::AudioBuffer<float> fast (c.channels, total), slow (c.channels, total);
        fast.clear();
        slow.clear();
        // An event is applied before the block that contains its sample, so both voices see it at
        // the same block start.
        const auto reached = [] (int eventAt, int start, int end) { return eventAt >= start && eventAt < end; };

        for (int start = 0; start < total; start += c.blockSize)
        {
            // The last block may be short: with 333-sample blocks, 144 full blocks cover 47952
            // samples and the last one renders 48.
            const int count = std::min (c.blockSize, total - start);

            if (reached (c.attackChangeAt, start, start + c.blockSize))
                attack = c.newAttack;

            if (reached (c.stopAt, start, start + c.blockSize))
            {
                voice.stopNote (0.0f, true);
                plain.stopNote (0.0f, true);
            }

            if (reached (c.restartAt, start, start + c.blockSize))
            {
                voice.startNote (67, 0.5f, &sound, 8192);
                plain.startNote (67, 0.5f, &sound, 8192);
            }

            voice.renderNextBlock (fast, start, count);
            plain.renderNextBlock (slow, start, count);
        }

        int differing = 0;
        for (int channel = 0; channel < c.channels; ++channel)
            for (int i = 0; i < total; ++i)
            {
                const float a = fast.getSample (channel, i), b = slow.getSample (channel, i);
                // Comparing bytes counts 0.0 against -0.0 as a difference, which == would call
                // equal.
                differing += std::memcmp (&a, &b, sizeof (float)) != 0 ? 1 : 0;
            }

        EXPECT_EQ (differing, 0);
        // Keeps the match from passing on two silent buffers.
        EXPECT_GT (fast.getMagnitude (0, total), 0.0f);
    }
}
