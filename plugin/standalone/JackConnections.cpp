/*
 * Remembers which outside ports each of the app's ports was wired to, and wires them again later.
 * learn and learnConnection fill the connections, either from the graph or from single notices.
 * restore copies all of them into waiting and connects what exists; connectWaiting then drains
 * waiting as more ports appear. useFor clears both maps whenever the pair of clients changes.
 */
#include "JackConnections.h"

namespace
{
juce::StringArray connectionsOf (jack_client_t* client, jack_port_t* port)
{
    juce::StringArray names;
    // A port with no connections gives null and an empty list; the array libjack returns is freed
    // here.
    if (auto** others = jack_port_get_all_connections (client, port))
    {
        for (auto** other = others; *other != nullptr; ++other)
            names.add (juce::String::fromUTF8 (*other));
        jack_free (others);
    }
    return names;
}

juce::String shortNameOf (jack_port_t* port) { return juce::String::fromUTF8 (jack_port_short_name (port)); }
} // namespace

void JackConnections::useFor (const juce::String& outputClient, const juce::String& inputClient)
{
    // The two names joined by a newline make one key: "system" with an empty input client gives
    // "system\n".
    const auto pair = outputClient + "\n" + inputClient;
    if (pair == clients)
        return;
    clients = pair;
    known = false;
    connections.clear();
    waiting.clear();
}

void JackConnections::learn (jack_client_t* client, const juce::Array<jack_port_t*>& ours)
{
    for (auto* port : ours)
        connections[shortNameOf (port)] = connectionsOf (client, port);
    known = true;
}

void JackConnections::learnConnection (const juce::String& ours, const juce::String& other)
{
    // Only adds: a reported connection stays until learn replaces that port's entry or useFor
    // clears everything.
    connections[ours].addIfNotAlreadyThere (other);
    known = true;
}

void JackConnections::restore (jack_client_t* client, const juce::Array<jack_port_t*>& ours)
{
    for (const auto& [port, others] : connections)
        for (const auto& other : others)
            waiting[port].addIfNotAlreadyThere (other);
    connectWaiting (client, ours);
}

void JackConnections::connectWaiting (jack_client_t* client, const juce::Array<jack_port_t*>& ours)
{
    for (auto* port : ours)
    {
        const auto found = waiting.find (shortNameOf (port));
        if (found == waiting.end())
            continue;

        const auto* ourName = jack_port_name (port);
        const auto isOutput = (jack_port_flags (port) & JackPortIsOutput) != 0;
        auto& others = found->second;
        // Walks backwards so that removing the current entry does not shift the ones still to
        // visit.
        for (int index = others.size(); --index >= 0;)
        {
            const auto& other = others[index];
            // A port that is not registered yet stays waiting for a later call.
            if (jack_port_by_name (client, other.toRawUTF8()) == nullptr)
                continue;
            // An existing connection (EEXIST) is fine.
            if (isOutput)
                jack_connect (client, ourName, other.toRawUTF8());
            else
                jack_connect (client, other.toRawUTF8(), ourName);
            // Removed once tried, whatever jack_connect returned.
            others.remove (index);
        }
    }
}
