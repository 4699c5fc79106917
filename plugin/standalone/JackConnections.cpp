#include "JackConnections.h"

namespace
{
juce::StringArray connectionsOf (jack_client_t* client, jack_port_t* port)
{
    juce::StringArray names;
    if (auto** others = jack_port_get_all_connections (client, port))
    {
        for (auto** other = others; *other != nullptr; ++other)
            names.add (juce::String::fromUTF8 (*other));
        jack_free (others);
    }
    return names;
}
} // namespace

void JackConnections::useFor (const juce::String& outputClient, const juce::String& inputClient)
{
    const auto pair = outputClient + "\n" + inputClient;
    if (pair == clients)
        return;
    clients = pair;
    known = false;
    connections.clear();
}

void JackConnections::learn (jack_client_t* client, const juce::Array<jack_port_t*>& ours)
{
    for (auto* port : ours)
    {
        auto& remembered = connections[juce::String::fromUTF8 (jack_port_short_name (port))];
        juce::StringArray absent;
        for (const auto& other : remembered)
            if (jack_port_by_name (client, other.toRawUTF8()) == nullptr)
                absent.add (other);

        remembered = connectionsOf (client, port);
        for (const auto& other : absent)
            remembered.addIfNotAlreadyThere (other);
    }
    known = true;
}

void JackConnections::restore (jack_client_t* client, const juce::Array<jack_port_t*>& ours) const
{
    for (auto* port : ours)
    {
        const auto found = connections.find (juce::String::fromUTF8 (jack_port_short_name (port)));
        if (found == connections.end())
            continue;

        const auto* ourName = jack_port_name (port);
        const auto isOutput = (jack_port_flags (port) & JackPortIsOutput) != 0;
        for (const auto& other : found->second)
        {
            if (jack_port_by_name (client, other.toRawUTF8()) == nullptr)
                continue;
            // An existing connection (EEXIST) is fine.
            if (isOutput)
                jack_connect (client, ourName, other.toRawUTF8());
            else
                jack_connect (client, other.toRawUTF8(), ourName);
        }
    }
}
