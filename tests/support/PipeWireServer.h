#pragma once

// A PipeWire of the test's own, as on a desktop but private: a session bus (dbus-daemon), pipewire and
// its session manager wireplumber, with a null sink ("nullsink", stereo) as the sound card, all in
// a runtime folder and home of their own, so that a user's own PipeWire and parallel runs never meet.
// JACK programs join it through PipeWire's JACK library, started with `pw-jack` (jackCommand()).
// What each part prints is kept in the server's folder among the test outputs; the sockets live in a
// runtime folder under /tmp, as a socket's path may not be longer than 107 bytes.
#include "support/OwnedProcess.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace test_support
{
struct PrivatePipeWire
{
    juce::File folder;
    OwnedProcess bus, pipewire, sessionManager;

    explicit PrivatePipeWire (const juce::File& parent, const juce::String& name)
        : folder (parent.getChildFile (name + "-pipewire"))
    {
    }

    juce::File runtime() const { return runtimeFolder; }

    // `env` with what a program needs to find this PipeWire (HOME is the server's own unless given).
    juce::StringArray command (const juce::StringArray& program, const juce::String& home = {}) const
    {
        juce::StringArray words { "env",
                                  "XDG_RUNTIME_DIR=" + runtime().getFullPathName(),
                                  "HOME=" + (home.isNotEmpty() ? home : folder.getChildFile ("home").getFullPathName()),
                                  "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime().getChildFile ("bus").getFullPathName() };
        words.addArray (program);
        return words;
    }

    // The same for a JACK program, which runs on PipeWire's JACK library.
    juce::StringArray jackCommand (const juce::StringArray& program, const juce::String& home = {}) const
    {
        juce::StringArray words { "pw-jack" };
        words.addArray (program);
        return command (words, home);
    }

    // Runs a JACK program to its end; true when it ended with status 0.
    bool runJackTool (const juce::StringArray& program) const { return runToEnd (jackCommand (program)).succeeded(); }

    // The JACK ports with their connections, as `jack_lsp -c` lists them; empty when PipeWire is not up.
    juce::String ports() const
    {
        const auto listing = runToEnd (jackCommand ({ "jack_lsp", "-c" }));
        return listing.succeeded() ? listing.output : juce::String();
    }

    // Makes the folders and the session bus, then starts PipeWire (startSoundServer).
    ::testing::AssertionResult start()
    {
        folder.deleteRecursively();
        char runtimeName[] = "/tmp/zevev-pipewire-XXXXXX"; // made with mode 0700, as a runtime folder must be
        if (::mkdtemp (runtimeName) == nullptr || ! folder.getChildFile ("home").createDirectory())
            return ::testing::AssertionFailure() << "no folders for PipeWire in /tmp and " << folder.getFullPathName();
        runtimeFolder = juce::File (runtimeName);

        const auto busLog = folder.getChildFile ("dbus.log");
        if (! bus.start (command ({ "dbus-daemon", "--session", "--nofork", "--nopidfile",
                                    "--address=unix:path=" + runtime().getChildFile ("bus").getFullPathName(), "--print-address" }),
                         busLog)
            || ! waitForOutput (busLog, "unix:path=", bus))
            return ::testing::AssertionFailure() << "dbus-daemon (package dbus) did not start: " << busLog.loadFileAsString();

        return startSoundServer();
    }

    // Starts pipewire, then wireplumber, then makes the sink, and waits until its playback ports are
    // listed. Each start has logs of its own.
    ::testing::AssertionResult startSoundServer()
    {
        ++starts;
        const auto pipewireLog = folder.getChildFile ("pipewire-" + juce::String (starts) + ".log");
        if (! pipewire.start (command ({ "pipewire" }), pipewireLog))
            return ::testing::AssertionFailure() << "pipewire (package pipewire) did not start";

        // wireplumber ends at once when pipewire does not answer yet: it starts once pipewire answers.
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (! runToEnd (command ({ "pw-cli", "info", "0" })).succeeded())
        {
            if (! pipewire.isRunning() || juce::Time::getMillisecondCounter() > deadline)
                return ::testing::AssertionFailure() << "pipewire did not answer:\n" << pipewireLog.loadFileAsString();
            juce::Thread::sleep (50);
        }

        const auto sessionLog = folder.getChildFile ("wireplumber-" + juce::String (starts) + ".log");
        if (! sessionManager.start (command ({ "wireplumber" }), sessionLog))
            return ::testing::AssertionFailure() << "wireplumber (package wireplumber) did not start";

        // The sink is a node of pipewire's own; wireplumber gives it its ports.
        const auto sink = runToEnd (command ({ "pw-cli", "create-node", "adapter",
                                               "{ factory.name=support.null-audio-sink node.name=nullsink "
                                               "media.class=Audio/Sink object.linger=true audio.position=[FL FR] }" }));
        while (pipewire.isRunning() && sessionManager.isRunning() && juce::Time::getMillisecondCounter() < deadline
               && ! ports().contains ("nullsink:playback_FR"))
            juce::Thread::sleep (50);

        if (! ports().contains ("nullsink:playback_FR"))
            return ::testing::AssertionFailure() << "PipeWire's null sink did not appear (pw-cli said: " << sink.output << "):\n"
                                                 << pipewireLog.loadFileAsString() << sessionLog.loadFileAsString();
        return ::testing::AssertionSuccess();
    }

    // Stops wireplumber and pipewire (the bus stays); PipeWire's JACK clients lose their server.
    void stopSoundServer()
    {
        sessionManager.stop();
        pipewire.stop();
    }

    ~PrivatePipeWire()
    {
        stopSoundServer();
        bus.stop();
        if (runtimeFolder != juce::File())
            runtimeFolder.deleteRecursively();
    }

private:
    juce::File runtimeFolder;
    int starts = 0;
};
} // namespace test_support
