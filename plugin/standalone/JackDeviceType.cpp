/*
 * Implements the JACK device type. scanForDevices opens a short-lived client without starting a
 * server and sorts every other client's audio ports into playback and capture device names. It
 * also notes the first client of each direction that owns physical ports, then closes the client.
 * getDeviceNames merges the scan with every name createDevice was given, and the default and index
 * lookups search that merged list. libjack's errors and notices land in one shared buffer behind a
 * spin lock.
 */
#include "JackDeviceType.h"

#include <array>
#include <cstring>

namespace
{
// libjack calls these from whichever thread hit the message; they copy it and nothing else.
juce::SpinLock messageLock;
// Holds at most 255 characters: keepJackMessage copies one less than the size, so the last byte
// keeps its initial zero terminator.
std::array<char, 256> lastMessage {};

void keepJackMessage (const char* message)
{
    const juce::SpinLock::ScopedLockType lock (messageLock);
    // A null message is stored as empty; strncpy pads the rest with zeros, so a shorter message
    // leaves no tail of the previous one.
    std::strncpy (lastMessage.data(), message != nullptr ? message : "", lastMessage.size() - 1);
}

bool isOurClient (const juce::String& client)
{
    const juce::String ours (JackDevice::clientName);
    // Matches the app's own client name and any name of the form clientName-suffix, so this or
    // another running copy is never offered as a device.
    return client == ours || client.startsWith (ours + "-");
}
} // namespace

JackDeviceType::JackDeviceType (JackMidiBlock& midiBlock) : juce::AudioIODeviceType ("JACK"), midi (midiBlock)
{
    keepJackMessages();
}

void JackDeviceType::keepJackMessages()
{
    jack_set_error_function (keepJackMessage);
    jack_set_info_function (keepJackMessage);
}

juce::String JackDeviceType::lastJackMessage()
{
    const juce::SpinLock::ScopedLockType lock (messageLock);
    return juce::String::fromUTF8 (lastMessage.data());
}

void JackDeviceType::scanForDevices()
{
    inputNames.clear();
    outputNames.clear();
    physicalOutputClient.clear();
    physicalInputClient.clear();
    scanError.clear();

    jack_status_t status {};
    // JackNoStartServer means no server is launched; without one the lists stay empty and
    // scanError holds the reason.
    auto* client = jack_client_open ((juce::String (JackDevice::clientName) + " scan").toRawUTF8(), JackNoStartServer, &status);
    if (client == nullptr)
    {
        scanError = JackDevice::describeStatus (status);
        return;
    }

    // A client with audio inputs is somewhere to play into; one with audio outputs, something to record.
    if (auto** ports = jack_get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0))
    {
        for (auto** port = ports; *port != nullptr; ++port)
        {
            // Port names are client:port, so "system:playback_1" yields the device name "system".
            const auto owner = juce::String::fromUTF8 (*port).upToFirstOccurrenceOf (":", false, false);
            if (isOurClient (owner))
                continue;
            const auto flags = jack_port_flags (jack_port_by_name (client, *port));
            const auto isInput = (flags & JackPortIsInput) != 0;
            (isInput ? outputNames : inputNames).addIfNotAlreadyThere (owner);
            if ((flags & JackPortIsPhysical) != 0)
            {
                // Only the first physical client met in port order is kept for each direction.
                auto& physical = isInput ? physicalOutputClient : physicalInputClient;
                if (physical.isEmpty())
                    physical = owner;
            }
        }
        jack_free (ports);
    }

    jack_client_close (client);
}

juce::StringArray JackDeviceType::getDeviceNames (bool wantInputNames) const
{
    // Scanned names come first, then remembered ones, so a device chosen earlier stays listed
    // while no server runs.
    auto names = wantInputNames ? inputNames : outputNames;
    for (const auto& known : wantInputNames ? knownInputNames : knownOutputNames)
        names.addIfNotAlreadyThere (known);
    return names;
}

int JackDeviceType::getDefaultDeviceIndex (bool forInput) const
{
    const auto& physical = forInput ? physicalInputClient : physicalOutputClient;
    const auto names = getDeviceNames (forInput);
    // Prefers the physical client, else "system"; when neither is listed indexOf gives -1 and jmax
    // turns it into 0, the first name.
    return juce::jmax (0, names.indexOf (physical.isNotEmpty() ? physical : juce::String ("system")));
}

int JackDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    if (auto* jack = dynamic_cast<JackDevice*> (device))
        return getDeviceNames (asInput).indexOf (asInput ? jack->inputClient : jack->outputClient);
    // Devices of any other type are not found in this type's lists.
    return -1;
}

juce::AudioIODevice* JackDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
{
    if (outputDeviceName.isEmpty() && inputDeviceName.isEmpty())
        return nullptr;
    if (outputDeviceName.isNotEmpty())
        knownOutputNames.addIfNotAlreadyThere (outputDeviceName);
    if (inputDeviceName.isNotEmpty())
        knownInputNames.addIfNotAlreadyThere (inputDeviceName);
    // Every device shares this type's midi block and connections member, and reports its changes
    // to the device manager's listeners.
    return new JackDevice (outputDeviceName, inputDeviceName, midi, connections, [this] { callDeviceChangeListeners(); });
}
