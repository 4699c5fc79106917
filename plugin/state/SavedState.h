#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

// The processor's saved state: its parameter tree (type "PARAMETERS", one "PARAM" child with "id"
// and "value" per parameter) in the framework's binary value-tree format, with the chosen program
// as the integer property "program" on the root. Reading applies the restore rules: only bytes that
// form exactly one complete, canonically written tree are taken; a parameter whose entry is missing
// or not a finite number keeps its live value; numbers outside a range are clamped; a program that
// is not the index of a factory program reads as 0. Message thread or the host's state thread; may
// allocate.
struct SavedState
{
    struct Contents
    {
        juce::ValueTree parameters; // one entry per parameter, ready for replaceState
        int program = 0;
    };

    static void write (juce::AudioProcessorValueTreeState& parameters, int program, juce::MemoryBlock& destination);

    // Nothing when the bytes must change nothing.
    static std::optional<Contents> read (const void* data, int sizeInBytes, juce::AudioProcessorValueTreeState& parameters,
                                         int numPrograms);
};
