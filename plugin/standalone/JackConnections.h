#pragma once

#include <juce_core/juce_core.h>

#include <jack/jack.h>

#include <map>

// What the app's JACK ports were connected to, by name ("out_1" -> "system:playback_1"), kept across
// the devices made for one choice of device, so that a device made again after its server went (and
// came back) restores the wiring the user had, to every port that exists again, and to the others
// when they appear. A connection to a port that is absent stays remembered until the choice of
// device changes. Message thread only.
class JackConnections
{
public:
    // Forgets what it knew when the device is made for another pair of clients than before.
    void useFor (const juce::String& outputClient, const juce::String& inputClient);

    // Whether anything was learnt for this choice yet (else the device wires itself as it is made to).
    bool isKnown() const noexcept { return known; }

    // Learns the connections the client's ports have now; connections to ports that do not exist now
    // stay remembered.
    void learn (jack_client_t* client, const juce::Array<jack_port_t*>& ours);

    // Connects each of the client's ports to every remembered port that exists.
    void restore (jack_client_t* client, const juce::Array<jack_port_t*>& ours) const;

private:
    juce::String clients;
    bool known = false;
    std::map<juce::String, juce::StringArray> connections; // short name of ours -> full names of theirs
};
