#include "JackDevice.h"

#include <jack/midiport.h>

namespace
{
struct PortList
{
    const char** names = nullptr;
    ~PortList()
    {
        if (names != nullptr)
            jack_free (names);
    }
};
} // namespace

JackDevice::JackDevice (const juce::String& outputClientName, const juce::String& inputClientName, JackMidiBlock& midiBlock,
                        JackConnections& connectionMemory, std::function<void()> onChangeToCall)
    : juce::AudioIODevice (outputClientName.isNotEmpty() ? outputClientName : inputClientName, "JACK"),
      outputClient (outputClientName), inputClient (inputClientName), midi (midiBlock), connections (connectionMemory),
      onChange (std::move (onChangeToCall))
{
    jack_status_t status {};
    client = jack_client_open (clientName, JackNoStartServer, &status);
    if (client == nullptr)
    {
        lastError = describeStatus (status);
        return;
    }

    sampleRate = jack_get_sample_rate (client);
    bufferSize = static_cast<int> (jack_get_buffer_size (client));

    // Registered before anything else can happen, so that a server lost at any moment from here on is
    // known; the framework's own JACK device registers it only when opening.
    jack_on_info_shutdown (client, shutdownCallback, this);
    // PipeWire's JACK library before 0.3.71 (Debian 12 has 0.3.65) never calls the callback above: it
    // calls only the plain one when its server goes (fixed upstream by commit 045cb95a2, "jack: only
    // emit callbacks when active"). libjack calls only the one above when both are set; later
    // PipeWire too.
    jack_on_shutdown (client, plainShutdownCallback, this);
    jack_set_process_callback (client, processCallback, this);
    jack_set_xrun_callback (client, xrunCallback, this);
    jack_set_buffer_size_callback (client, bufferSizeCallback, this);
    jack_set_sample_rate_callback (client, sampleRateCallback, this);
    jack_set_port_connect_callback (client, portConnectCallback, this);
    jack_set_port_registration_callback (client, portRegistrationCallback, this);
    connections.useFor (outputClient, inputClient);

    // Our outputs play into the other client's inputs, and the other way round.
    outputChannelNames = portsOf (outputClient, JackPortIsInput);
    inputChannelNames = portsOf (inputClient, JackPortIsOutput);
    // The client played into, named but without playback ports, is not there (yet): PipeWire makes
    // its sinks' nodes a moment after it starts, and a device made before would have no outputs for
    // good. One recorded from may lack its ports (a card that only plays): an instrument needs none.
    if (outputClient.isNotEmpty() && outputChannelNames.isEmpty())
    {
        lastError = outputClient + " has no audio ports on the JACK server";
        return;
    }
    // Input ports come when a channel is asked for: an instrument needs none.
    registerPorts (outputChannelNames, "out_", JackPortIsOutput, outputPorts);
    midiPort = jack_port_register (client, midiPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);

    outputBuffers.resize (outputPorts.size());

    if (midiPort == nullptr || std::find (outputPorts.begin(), outputPorts.end(), nullptr) != outputPorts.end())
        lastError = "JACK refused to register the app's ports";
}

JackDevice::~JackDevice()
{
    close();
    cancelPendingUpdate();

    // Also after the server has gone: libjack leaves a shut-down client for its owner to free.
    if (client != nullptr)
        jack_client_close (client);

    // Connections reported but not yet taken in are learnt all the same: the next device restores them.
    learnConnectionsMade();
}

juce::String JackDevice::describeStatus (jack_status_t status)
{
    if ((status & (JackServerFailed | JackServerError)) != 0)
        return "no JACK server is running";
    if ((status & JackVersionError) != 0)
        return "the JACK server speaks another protocol version";
    if ((status & JackShmFailure) != 0)
        return "JACK's shared memory cannot be reached";
    if ((status & JackInitFailure) != 0)
        return "the JACK server could not set up a client";
    return "the JACK server refused a client";
}

juce::StringArray JackDevice::portsOf (const juce::String& otherClient, unsigned long flags) const
{
    juce::StringArray names;
    if (client == nullptr || otherClient.isEmpty())
        return names;

    PortList ports { jack_get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags) };
    for (auto** port = ports.names; port != nullptr && *port != nullptr; ++port)
    {
        const auto portName = juce::String::fromUTF8 (*port);
        if (portName.upToFirstOccurrenceOf (":", false, false) == otherClient)
            names.add (portName.fromFirstOccurrenceOf (":", false, false));
    }
    return names;
}

void JackDevice::registerPorts (const juce::StringArray& channelNames, const char* prefix, unsigned long flags,
                                std::vector<jack_port_t*>& ports)
{
    for (int channel = 0; channel < channelNames.size(); ++channel)
    {
        const auto portName = juce::String (prefix) + juce::String (channel + 1);
        ports.push_back (jack_port_register (client, portName.toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, flags, 0));
    }
}

juce::Array<double> JackDevice::getAvailableSampleRates()
{
    if (client == nullptr)
        return {};
    return { sampleRate.load() };
}

juce::Array<int> JackDevice::getAvailableBufferSizes()
{
    if (client == nullptr)
        return {};
    return { bufferSize.load() };
}

juce::String JackDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double, int)
{
    close();
    if (client == nullptr || lastError.isNotEmpty())
        return lastError.isNotEmpty() ? lastError : juce::String ("no JACK client");
    if (serverGone)
        return lastError = "the JACK server has gone";

    activeOutputs.clear();
    activeInputs.clear();
    for (int channel = 0; channel < static_cast<int> (outputPorts.size()); ++channel)
        activeOutputs.setBit (channel, outputChannels[channel]);
    for (int channel = 0; channel < inputChannelNames.size(); ++channel)
        activeInputs.setBit (channel, inputChannels[channel]);

    if (! activeInputs.isZero() && inputPorts.empty())
    {
        registerPorts (inputChannelNames, "in_", JackPortIsInput, inputPorts);
        inputBuffers.resize (inputPorts.size());
        if (std::find (inputPorts.begin(), inputPorts.end(), nullptr) != inputPorts.end())
            return lastError = "JACK refused to register the app's ports";
    }

    // Unlike the framework's own JACK device, a client that did not activate is not open.
    if (jack_activate (client) != 0)
        return lastError = "the JACK server did not start the app's client";

    deviceIsOpen = true;
    if (connections.isKnown())
    {
        connections.restore (client, allPorts());
    }
    else
    {
        connect (outputClient, outputChannelNames, outputPorts, activeOutputs, true);
        connect (inputClient, inputChannelNames, inputPorts, activeInputs, false);
    }
    return {};
}

void JackDevice::connect (const juce::String& otherClient, const juce::StringArray& channelNames,
                          const std::vector<jack_port_t*>& ports, const juce::BigInteger& channels, bool portsAreOutputs)
{
    for (int channel = 0; channel < static_cast<int> (ports.size()); ++channel)
    {
        if (! channels[channel])
            continue;

        const auto other = otherClient + ":" + channelNames[channel];
        const auto* ours = jack_port_name (ports[static_cast<size_t> (channel)]);
        // An existing connection (EEXIST) is fine; a port that has just gone is the user's business.
        if (portsAreOutputs)
            jack_connect (client, ours, other.toRawUTF8());
        else
            jack_connect (client, other.toRawUTF8(), ours);
    }
}

void JackDevice::close()
{
    stop();
    if (deviceIsOpen && client != nullptr && ! serverGone)
        jack_deactivate (client);
    deviceIsOpen = false;
}

void JackDevice::start (juce::AudioIODeviceCallback* newCallback)
{
    if (! deviceIsOpen || newCallback == callback)
        return;

    if (newCallback != nullptr)
        newCallback->audioDeviceAboutToStart (this);

    juce::AudioIODeviceCallback* old = nullptr;
    {
        const juce::SpinLock::ScopedLockType lock (callbackLock);
        old = std::exchange (callback, newCallback);
    }

    if (old != nullptr)
        old->audioDeviceStopped();
}

void JackDevice::stop()
{
    juce::AudioIODeviceCallback* old = nullptr;
    {
        const juce::SpinLock::ScopedLockType lock (callbackLock);
        old = std::exchange (callback, nullptr);
    }

    if (old != nullptr)
        old->audioDeviceStopped();
}

int JackDevice::latencyOf (const std::vector<jack_port_t*>& ports, jack_latency_callback_mode_t mode)
{
    jack_nframes_t latency = 0;
    for (auto* port : ports)
    {
        jack_latency_range_t range {};
        jack_port_get_latency_range (port, mode, &range);
        latency = std::max (latency, range.max);
    }
    return static_cast<int> (latency);
}

int JackDevice::getOutputLatencyInSamples() { return client != nullptr ? latencyOf (outputPorts, JackPlaybackLatency) : 0; }

int JackDevice::getInputLatencyInSamples() { return client != nullptr ? latencyOf (inputPorts, JackCaptureLatency) : 0; }

int JackDevice::processCallback (jack_nframes_t numFrames, void* device)
{
    static_cast<JackDevice*> (device)->process (static_cast<int> (numFrames));
    return 0;
}

int JackDevice::xrunCallback (void* device)
{
    static_cast<JackDevice*> (device)->xruns.fetch_add (1);
    return 0;
}

juce::String JackDevice::getClientName() const
{
    return client != nullptr ? juce::String::fromUTF8 (jack_get_client_name (client)) : juce::String (clientName);
}

juce::Array<jack_port_t*> JackDevice::allPorts() const
{
    juce::Array<jack_port_t*> ports;
    for (auto* port : outputPorts)
        ports.add (port);
    for (auto* port : inputPorts)
        ports.add (port);
    if (midiPort != nullptr)
        ports.add (midiPort);
    ports.removeAllInstancesOf (nullptr);
    return ports;
}

// libjack calls these on threads of its own: they only note what happened for the message thread.
void JackDevice::shutdownCallback (jack_status_t, const char*, void* device)
{
    auto& self = *static_cast<JackDevice*> (device);
    self.serverGone = true;
    self.notify (serverGoneNotice);
}

void JackDevice::plainShutdownCallback (void* device) { shutdownCallback (JackFailure, nullptr, device); }

int JackDevice::bufferSizeCallback (jack_nframes_t numFrames, void* device)
{
    auto& self = *static_cast<JackDevice*> (device);
    if (self.bufferSize.exchange (static_cast<int> (numFrames)) != static_cast<int> (numFrames))
        self.notify (formatNotice);
    return 0;
}

int JackDevice::sampleRateCallback (jack_nframes_t rate, void* device)
{
    auto& self = *static_cast<JackDevice*> (device);
    if (self.sampleRate.exchange (static_cast<double> (rate)) != static_cast<double> (rate))
        self.notify (formatNotice);
    return 0;
}

void JackDevice::portConnectCallback (jack_port_id_t a, jack_port_id_t b, int connected, void* device)
{
    // On libjack's notification thread (not the process thread): the names are looked up in the
    // client's own copy of the port table and handed over as they are.
    auto& self = *static_cast<JackDevice*> (device);
    auto* portA = jack_port_by_id (self.client, a);
    auto* portB = jack_port_by_id (self.client, b);
    if (portA == nullptr || portB == nullptr)
        return;
    const auto aIsOurs = jack_port_is_mine (self.client, portA) != 0;
    if (aIsOurs == (jack_port_is_mine (self.client, portB) != 0))
        return;

    auto* ours = aIsOurs ? portA : portB;
    auto* other = aIsOurs ? portB : portA;
    if (connected != 0)
    {
        const std::lock_guard<std::mutex> lock (self.connectionsMadeLock);
        self.connectionsMade.push_back ({ juce::String::fromUTF8 (jack_port_short_name (ours)),
                                          juce::String::fromUTF8 (jack_port_name (other)) });
    }
    self.notify (connectionsNotice);
}

void JackDevice::portRegistrationCallback (jack_port_id_t, int registered, void* device)
{
    if (registered != 0)
        static_cast<JackDevice*> (device)->notify (newPortNotice);
}

void JackDevice::notify (int what)
{
    notices.fetch_or (what);
    triggerAsyncUpdate();
}

void JackDevice::learnConnectionsMade()
{
    std::vector<Connection> made;
    {
        const std::lock_guard<std::mutex> lock (connectionsMadeLock);
        made.swap (connectionsMade);
    }
    for (const auto& connection : made)
        connections.learnConnection (connection.ours, connection.other);
}

void JackDevice::handleAsyncUpdate()
{
    const auto what = notices.exchange (0);

    // The view of the graph first (it may lag), then what the notices said was connected; after the
    // server has gone only the latter, which happened before.
    if ((what & serverGoneNotice) == 0 && ! serverGone && deviceIsOpen && (what & (connectionsNotice | newPortNotice)) != 0)
        connections.learn (client, allPorts());
    learnConnectionsMade();

    if ((what & serverGoneNotice) == 0 && ! serverGone && deviceIsOpen)
    {
        if ((what & newPortNotice) != 0)
            connections.connectWaiting (client, allPorts());

        // The player is prepared again for the new block size or rate.
        if ((what & formatNotice) != 0)
        {
            if (auto* current = callback)
            {
                stop();
                start (current);
            }
            juce::Logger::writeToLog ("JACK block size " + juce::String (bufferSize.load()) + " frames at "
                                      + juce::String (juce::roundToInt (sampleRate.load())) + " Hz");
        }
    }

    if ((what & (serverGoneNotice | formatNotice)) != 0 && onChange != nullptr)
        onChange();
}

void JackDevice::process (int numFrames) noexcept
{
    const auto frames = static_cast<jack_nframes_t> (numFrames);

    int numOutputs = 0;
    for (size_t channel = 0; channel < outputPorts.size(); ++channel)
    {
        auto* buffer = static_cast<float*> (jack_port_get_buffer (outputPorts[channel], frames));
        if (activeOutputs[static_cast<int> (channel)])
            outputBuffers[static_cast<size_t> (numOutputs++)] = buffer;
        else
            juce::FloatVectorOperations::clear (buffer, numFrames);
    }

    int numInputs = 0;
    for (size_t channel = 0; channel < inputPorts.size(); ++channel)
        if (activeInputs[static_cast<int> (channel)])
            inputBuffers[static_cast<size_t> (numInputs++)] =
                static_cast<const float*> (jack_port_get_buffer (inputPorts[channel], frames));

    midi.begin();
    if (auto* events = jack_port_get_buffer (midiPort, frames))
    {
        const auto count = jack_midi_get_event_count (events);
        for (jack_nframes_t index = 0; index < count; ++index)
        {
            jack_midi_event_t event {};
            if (jack_midi_event_get (&event, events, index) == 0)
                midi.add (event.buffer, static_cast<int> (event.size), static_cast<int> (event.time));
        }
    }

    const juce::SpinLock::ScopedTryLockType lock (callbackLock);
    if (lock.isLocked() && callback != nullptr)
    {
        callback->audioDeviceIOCallbackWithContext (inputBuffers.data(), numInputs, outputBuffers.data(), numOutputs, numFrames,
                                                    {});
        return;
    }

    for (int channel = 0; channel < numOutputs; ++channel)
        juce::FloatVectorOperations::clear (outputBuffers[static_cast<size_t> (channel)], numFrames);
}
