#pragma once

#include "JackDevice.h"

// "JACK" in the framework's list of audio systems, in place of the framework's own: its devices are
// JackDevices, so the app's client has a MIDI input port, and a server that starts after the app is
// found by the next scan (the framework's scans once). A device name is the client the app plays into
// ("system"). The default is the client that owns the server's physical playback ports, whatever it is
// called ("system" under jackd; under PipeWire the sink's node, such as "Built-in Audio Analog Stereo").
// "system" and every client a device was made for stay listed while no server runs, so that a chosen
// device can be made again (and says why it cannot open). The connections of the app's ports are
// remembered here, across the devices it makes. Message thread only.
//
// libjack prints its errors and notices on stderr unless a program takes them; from the first JACK
// device type (or keepJackMessages()) on, this process keeps them instead, the last one for
// lastJackMessage().
class JackDeviceType : public juce::AudioIODeviceType
{
public:
    explicit JackDeviceType (JackMidiBlock& midiBlock);

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    // Why the last scan found no server, or empty.
    const juce::String& getScanError() const noexcept { return scanError; }

    // From here on libjack's errors and notices go to lastJackMessage() instead of stderr.
    static void keepJackMessages();
    static juce::String lastJackMessage();

private:
    JackMidiBlock& midi;
    JackConnections connections;
    juce::StringArray inputNames, outputNames;
    juce::String physicalOutputClient, physicalInputClient;
    juce::StringArray knownInputNames { "system" }, knownOutputNames { "system" };
    juce::String scanError;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackDeviceType)
};
