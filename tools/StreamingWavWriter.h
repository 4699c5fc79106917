#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// A WAV writer for a stream that cannot seek back, such as a pipe: the header goes out first and
// gives the RIFF and data sizes as 0xFFFFFFFF, the value programs that read WAV from a pipe (sox,
// aplay) take as "until the end of the stream". 24-bit integer or 32-bit float samples, little
// endian, interleaved, as juce::WavAudioFormat writes them into a file. Owns the stream.
class StreamingWavWriter : public juce::AudioFormatWriter
{
public:
    StreamingWavWriter (juce::OutputStream* destination, double sampleRate, unsigned int numChannels, unsigned int bitsPerSample);

    bool write (const int** samplesToWrite, int numSamples) override;

private:
    juce::HeapBlock<char> interleaved;
    size_t interleavedBytes = 0;
};
