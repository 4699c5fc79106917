#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>

// juce::Synthesiser with the framework's voice stealing, done without the heap. In JUCE 7.0.5 the
// base class empties its list of steal candidates with Array::clear(), which frees the list's
// memory, and then grows it again: a free and a malloc on the audio thread for every stolen voice,
// under a lock of its own. Here the candidates live in a fixed array on the stack, so no lock is
// needed either; which voice is chosen follows the base class rule for rule. Audio thread, like the
// rest of the synthesiser's note handling.
class GrainSynthesiser : public juce::Synthesiser
{
public:
    // More voices than this fall back to the base class's stealing.
    static constexpr int maximumVoicesToSteal = 32;

protected:
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int midiChannel,
                                              int midiNoteNumber) const override
    {
        if (voices.size() > maximumVoicesToSteal)
            return juce::Synthesiser::findVoiceToSteal (soundToPlay, midiChannel, midiNoteNumber);

        // Protected unless unavoidable: the lowest and highest sounding notes not yet released.
        juce::SynthesiserVoice* low = nullptr;
        juce::SynthesiserVoice* top = nullptr;

        // The candidates, oldest first; sorted after every addition, as the base class does.
        std::array<juce::SynthesiserVoice*, maximumVoicesToSteal> usable {};
        int numUsable = 0;

        struct OlderFirst
        {
            bool operator() (const juce::SynthesiserVoice* a, const juce::SynthesiserVoice* b) const noexcept
            {
                return a->wasStartedBefore (*b);
            }
        };

        for (auto* voice : voices)
        {
            if (! voice->canPlaySound (soundToPlay))
                continue;

            usable[static_cast<size_t> (numUsable++)] = voice;
            std::sort (usable.begin(), usable.begin() + numUsable, OlderFirst());

            if (! voice->isPlayingButReleased())
            {
                const auto note = voice->getCurrentlyPlayingNote();

                if (low == nullptr || note < low->getCurrentlyPlayingNote())
                    low = voice;

                if (top == nullptr || note > top->getCurrentlyPlayingNote())
                    top = voice;
            }
        }

        // With a single protected note, only the lowest is protected.
        if (top == low)
            top = nullptr;

        const auto firstWhere = [&usable, numUsable] (auto&& condition) -> juce::SynthesiserVoice*
        {
            for (auto it = usable.begin(); it != usable.begin() + numUsable; ++it)
                if (condition (*it))
                    return *it;

            return nullptr;
        };

        const auto unprotected = [low, top] (const juce::SynthesiserVoice* voice) { return voice != low && voice != top; };

        // The oldest voice already playing this note, then the oldest released one, then the oldest
        // without a key down, then the oldest unprotected one.
        if (auto* voice = firstWhere ([midiNoteNumber] (auto* v) { return v->getCurrentlyPlayingNote() == midiNoteNumber; }))
            return voice;

        if (auto* voice = firstWhere ([&] (auto* v) { return unprotected (v) && v->isPlayingButReleased(); }))
            return voice;

        if (auto* voice = firstWhere ([&] (auto* v) { return unprotected (v) && ! v->isKeyDown(); }))
            return voice;

        if (auto* voice = firstWhere (unprotected))
            return voice;

        // Only protected voices are left: the top note goes before the bass note.
        return top != nullptr ? top : low;
    }
};
