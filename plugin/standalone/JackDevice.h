#pragma once

#include "JackConnections.h"
#include "JackMidiBlock.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <jack/jack.h>

#include <atomic>
#include <mutex>
#include <functional>
#include <vector>

// The app's JACK client as a device of the framework's AudioDeviceManager: one audio output port per
// channel of the client it plays into ("out_1", "out_2" for "system"), one audio input port per
// channel of the client it records from, and the MIDI input port "midi_in", whose events reach the
// player at their frames through the JackMidiBlock.
//
// Construction joins a running server (it never starts one) and registers the ports; getLastError()
// says why it could not, also when the client it plays into has no ports (not there yet). The
// server going away (libjack's shutdown notice: the server ended or dropped the client) is reported
// at once, before or after open(): the device then counts as neither open nor playing, and onChange
// runs on the message thread. Nothing else closes it: a server that pauses (stopped, suspended,
// overloaded) keeps the client, its ports and their connections. A new buffer size or sample
// rate restarts the callback (so the player is prepared for it) and runs onChange.
//
// The ports' connections are remembered in the JackConnections given (it outlives the device): the
// first device of a choice wires its outputs to the chosen client's inputs; a device made again after
// a loss restores the connections the lost one had, also to their ports that appear later.
// The audio thread (JACK's process callback) plays every cycle, connected or not, writes silence into
// ports it is not asked to fill, and neither allocates nor waits for a lock: while the message thread
// swaps the callback, that cycle is silent.
class JackDevice : public juce::AudioIODevice, private juce::AsyncUpdater
{
public:
    static constexpr const char* clientName = "ONDREL ZEVEV";
    static constexpr const char* midiPortName = "midi_in";

    JackDevice (const juce::String& outputClient, const juce::String& inputClient, JackMidiBlock& midiBlock,
                JackConnections& connections, std::function<void()> onChange);
    ~JackDevice() override;

    const juce::String outputClient, inputClient;

    // Why a client of this server could not be made, from libjack's status bits.
    static juce::String describeStatus (jack_status_t status);

    juce::StringArray getOutputChannelNames() override { return outputChannelNames; }
    juce::StringArray getInputChannelNames() override { return inputChannelNames; }
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override { return bufferSize.load(); }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                       int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return deviceIsOpen && ! serverGone.load(); }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override { return isOpen() && callback != nullptr; }

    juce::String getLastError() override { return lastError; }
    int getCurrentBufferSizeSamples() override { return bufferSize.load(); }
    double getCurrentSampleRate() override { return sampleRate.load(); }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override;
    int getInputLatencyInSamples() override;
    int getXRunCount() const noexcept override { return xruns.load(); }

    bool hasLostServer() const noexcept { return serverGone.load(); }

    // The client's name as the server gave it: "ONDREL ZEVEV", or "ONDREL ZEVEV-01" for a second copy.
    juce::String getClientName() const;

private:
    static int processCallback (jack_nframes_t numFrames, void* device);
    static int xrunCallback (void* device);
    static void shutdownCallback (jack_status_t, const char* reason, void* device);
    static void plainShutdownCallback (void* device);
    static int bufferSizeCallback (jack_nframes_t numFrames, void* device);
    static int sampleRateCallback (jack_nframes_t rate, void* device);
    static void portConnectCallback (jack_port_id_t, jack_port_id_t, int, void* device);
    static void portRegistrationCallback (jack_port_id_t, int registered, void* device);
    void notify (int what);
    juce::Array<jack_port_t*> allPorts() const;

    void process (int numFrames) noexcept;
    void handleAsyncUpdate() override;

    juce::StringArray portsOf (const juce::String& otherClient, unsigned long flags) const;
    void registerPorts (const juce::StringArray& channelNames, const char* prefix, unsigned long flags,
                        std::vector<jack_port_t*>& ports);
    void connect (const juce::String& otherClient, const juce::StringArray& channelNames, const std::vector<jack_port_t*>& ports,
                  const juce::BigInteger& channels, bool portsAreOutputs);
    static int latencyOf (const std::vector<jack_port_t*>& ports, jack_latency_callback_mode_t mode);

    JackMidiBlock& midi;
    JackConnections& connections;
    std::function<void()> onChange;

    jack_client_t* client = nullptr;
    juce::StringArray outputChannelNames, inputChannelNames;
    std::vector<jack_port_t*> outputPorts, inputPorts;
    jack_port_t* midiPort = nullptr;
    std::vector<float*> outputBuffers;
    std::vector<const float*> inputBuffers;

    std::atomic<double> sampleRate { 0.0 };
    std::atomic<int> bufferSize { 0 };
    juce::BigInteger activeOutputs, activeInputs;
    bool deviceIsOpen = false;
    juce::String lastError;

    juce::SpinLock callbackLock;
    juce::AudioIODeviceCallback* callback = nullptr;
    std::atomic<bool> serverGone { false };
    std::atomic<int> xruns { 0 };

    // What libjack's threads have told the message thread, as bits of the notices below.
    enum Notice
    {
        serverGoneNotice = 1,
        formatNotice = 2,
        connectionsNotice = 4,
        newPortNotice = 8,
    };
    std::atomic<int> notices { 0 };

    // Connections made, as libjack's notification thread reports them, for the message thread.
    struct Connection
    {
        juce::String ours, other;
    };
    std::mutex connectionsMadeLock;
    std::vector<Connection> connectionsMade;
    void learnConnectionsMade();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackDevice)
};
