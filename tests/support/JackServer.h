#pragma once

// A JACK server of the test's own on the dummy driver (no sound card), under a name of this run's
// own so parallel runs and a user's own server never meet. Clients started with
// JACK_DEFAULT_SERVER=<name> in their environment join it.
#include "support/OwnedProcess.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

#include <functional>

namespace test_support
{
// The server's ports as jack_lsp lists them, each followed by the ports it is connected to
// (indented) when withConnections; empty when the server cannot be reached.
inline juce::String jackPortsOf (const juce::String& server, bool withConnections = false)
{
    juce::StringArray command { "jack_lsp", "-s", server };
    if (withConnections)
        command.add ("-c");

    const auto listing = runToEnd (command);
    return listing.succeeded() ? listing.output : juce::String();
}

// Polls the server's port list until it satisfies the condition, the process stops or a minute passes.
inline bool waitForJackPorts (const juce::String& server, const std::function<bool (const juce::String&)>& condition,
                              OwnedProcess& mustStayUp)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (juce::Time::getMillisecondCounter() < deadline && mustStayUp.isRunning())
    {
        if (condition (jackPortsOf (server)))
            return true;
        juce::Thread::sleep (50);
    }
    return condition (jackPortsOf (server));
}

struct DummyJackServer
{
    const juce::String name = "zevev-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt() & 0x7fffffff);
    OwnedProcess process;

    // Starts the server and waits until its own ports are listed.
    ::testing::AssertionResult start()
    {
        if (! process.start (
                juce::StringArray { "jackd", "--no-realtime", "--name", name, "-d", "dummy", "-r", "48000", "-p", "512" }))
            return ::testing::AssertionFailure() << "jackd (package jackd2) did not start";

        if (! waitForJackPorts (
                name, [] (const juce::String& ports) { return ports.contains ("system:playback_1"); }, process))
            return ::testing::AssertionFailure() << "the JACK server " << name << " did not come up";

        return ::testing::AssertionSuccess();
    }
};
} // namespace test_support
