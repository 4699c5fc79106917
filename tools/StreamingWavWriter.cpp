#include "StreamingWavWriter.h"

#include <cstring>

namespace
{
constexpr juce::uint32 unknownLength = 0xffffffffu;
constexpr juce::uint16 extensibleFormat = 0xfffe;
constexpr juce::uint16 pcmFormat = 1, floatFormat = 3;

// KSDATAFORMAT_SUBTYPE_PCM: the format code, then these 14 bytes.
constexpr juce::uint8 subformatTail[] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
} // namespace

StreamingWavWriter::StreamingWavWriter (juce::OutputStream* destination, double rate, unsigned int channels, unsigned int bits)
    : juce::AudioFormatWriter (destination, "WAV file", rate, channels, bits)
{
    usesFloatingPointData = bits == 32;

    // 24-bit samples in the extensible format, as juce::WavAudioFormat writes them; floats in the
    // plain float format with its (empty) extension and a sample count, as sox writes them. Readers
    // take either without a warning.
    const auto bytesPerFrame = static_cast<short> (channels * bits / 8);
    output->write ("RIFF", 4);
    output->writeInt (static_cast<int> (unknownLength));
    output->write ("WAVEfmt ", 8);
    output->writeInt (usesFloatingPointData ? 18 : 40);
    output->writeShort (static_cast<short> (usesFloatingPointData ? floatFormat : extensibleFormat));
    output->writeShort (static_cast<short> (channels));
    output->writeInt (static_cast<int> (rate));
    output->writeInt (static_cast<int> (rate) * bytesPerFrame);
    output->writeShort (bytesPerFrame);
    output->writeShort (static_cast<short> (bits));
    if (usesFloatingPointData)
    {
        output->writeShort (0); // no extension
        output->write ("fact", 4);
        output->writeInt (4);
        output->writeInt (static_cast<int> (unknownLength)); // frames: unknown
    }
    else
    {
        output->writeShort (22);                        // the extension's size
        output->writeShort (static_cast<short> (bits)); // valid bits per sample
        output->writeInt (channels == 1 ? 0x4 : 0x3);   // front centre, or front left and right
        output->writeShort (static_cast<short> (pcmFormat));
        output->write (subformatTail, sizeof (subformatTail));
    }
    output->write ("data", 4);
    output->writeInt (static_cast<int> (unknownLength));
}

bool StreamingWavWriter::write (const int** samplesToWrite, int numSamples)
{
    const auto channels = static_cast<int> (numChannels);
    const auto bytes = static_cast<size_t> (numSamples) * static_cast<size_t> (channels) * (bitsPerSample / 8);
    if (bytes > interleavedBytes)
    {
        interleaved.allocate (bytes, false);
        interleavedBytes = bytes;
    }

    // The same conversions as juce::WavAudioFormat's writer: 32-bit integers to 24-bit little endian,
    // or floats passed through as little-endian floats.
    using namespace juce;
    for (int channel = 0; channel < channels; ++channel)
    {
        if (samplesToWrite[channel] == nullptr)
            return false;
        char* first = interleaved.get() + static_cast<size_t> (channel) * (bitsPerSample / 8);
        if (usesFloatingPointData)
        {
            AudioData::Pointer<AudioData::Float32, AudioData::LittleEndian, AudioData::Interleaved, AudioData::NonConst> to (
                first, channels);
            to.convertSamples (
                AudioData::Pointer<AudioData::Float32, AudioData::NativeEndian, AudioData::NonInterleaved, AudioData::Const> (
                    reinterpret_cast<const float*> (samplesToWrite[channel])),
                numSamples);
        }
        else
        {
            AudioData::Pointer<AudioData::Int24, AudioData::LittleEndian, AudioData::Interleaved, AudioData::NonConst> to (
                first, channels);
            to.convertSamples (
                AudioData::Pointer<AudioData::Int32, AudioData::NativeEndian, AudioData::NonInterleaved, AudioData::Const> (
                    samplesToWrite[channel]),
                numSamples);
        }
    }
    return output->write (interleaved.get(), bytes);
}
