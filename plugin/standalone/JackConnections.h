#pragma once

#include <juce_core/juce_core.h>

#include <jack/jack.h>

#include <map>

// What the app's JACK ports are connected to, by name ("out_1" -> "system:playback_1"), kept across
// the devices made for one choice of device, so that a device made again after its server went (and
// came back) restores the wiring the user had: at once to every port that exists again, and to the
// others when they appear. What is known is the client's view of the graph, read at each notice,
// with the connections the notices report added (the view lags behind them until the server's next
// cycle); disconnections are learnt from the view alone, as a server shutting down reports every
// port disconnected just before it goes. While the server runs, a program that quits takes its
// connections with it, and its ports are not wired again when it (or another program of the same
// name) comes back by itself. Message thread only.
class JackConnections
{
public:
    // Forgets what it knew when the device is made for another pair of clients than before.
    void useFor (const juce::String& outputClient, const juce::String& inputClient);

    // Whether anything was learnt for this choice yet (else the device wires itself as it is made to).
    bool isKnown() const noexcept { return known; }

    // Learns the connections the client's ports have in its view of the graph.
    void learn (jack_client_t* client, const juce::Array<jack_port_t*>& ours);

    // Learns that our port (by short name) was connected to the other (by full name).
    void learnConnection (const juce::String& ours, const juce::String& other);

    // After a loss: connects each of the client's ports as it was connected before, to the ports
    // that exist; the others wait for their ports (connectWaiting).
    void restore (jack_client_t* client, const juce::Array<jack_port_t*>& ours);

    // A port appeared: connects what waits for it.
    void connectWaiting (jack_client_t* client, const juce::Array<jack_port_t*>& ours);

private:
    using Connections = std::map<juce::String, juce::StringArray>; // short name of ours -> full names of theirs

    juce::String clients;
    bool known = false;
    Connections connections, waiting;
};
