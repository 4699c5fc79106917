#pragma once

// Tells Ardour 7.3's export-start deadlock from a hang of the plug-in, by the backtraces that
// tests/ardour/bounded.sh writes for a run that did not end in time.
//
// Session::start_audio_export (libs/ardour/session_export.cc) takes the engine's process lock and
// then waits in Butler::wait_until_finished for the butler to pause. When the butler has just been
// handed the buffer adjustments a freshly loaded session queues (Butler::start_thread), it is in
// Session::butler_transport_work waiting for that same process lock, and neither ever moves. The
// plug-in takes no part: it is idle in every thread of its own. Upstream still takes the lock
// before waiting.
#include <juce_core/juce_core.h>

namespace test_support
{
// The backtraces' thread blocks ("Thread N (...):" and its frames), by gdb's thread number.
inline juce::StringArray threadBlocks (const juce::String& backtraces)
{
    juce::StringArray blocks;
    for (const auto& line : juce::StringArray::fromLines (backtraces))
    {
        if (line.startsWith ("Thread "))
            blocks.add (line);
        else if (! blocks.isEmpty())
            blocks.getReference (blocks.size() - 1) << "\n" << line;
    }
    return blocks;
}

// A thread that is blocked in the kernel or a lock, not running code: its innermost frame is a
// wait ("#0  0x... in __futex_abstimed_wait_common64 (...)" or "#0  __GI___poll (...)").
inline bool isWaiting (const juce::String& block)
{
    auto top = juce::StringArray::fromLines (block.fromFirstOccurrenceOf ("\n#0 ", false, false))[0].trim();
    if (top.contains (" in "))
        top = top.fromFirstOccurrenceOf (" in ", false, false);
    const auto function = top.upToFirstOccurrenceOf (" ", false, false);
    for (const auto* wait : { "wait", "poll", "select", "sleep", "syscall", "pause" })
        if (function.contains (wait))
            return true;
    return function.endsWith ("read") || function.endsWith ("recv");
}

// True when the backtraces show Ardour's main thread starting an export and waiting for the butler,
// and no thread that runs the plug-in's code doing anything. `pluginMarkers` are strings found only
// in frames of the plug-in (its module's file name, its framework's namespace).
inline bool isArdourExportStartDeadlock (const juce::String& backtraces, const juce::StringArray& pluginMarkers)
{
    bool mainWaitsForButler = false;
    for (const auto& block : threadBlocks (backtraces))
    {
        if (block.startsWith ("Thread 1 ("))
            mainWaitsForButler = block.contains ("Butler::wait_until_finished") && block.contains ("Session::start_audio_export");

        const bool runsPlugin = [&]
        {
            for (const auto& marker : pluginMarkers)
                if (block.contains (marker))
                    return true;
            return false;
        }();
        if (runsPlugin && ! isWaiting (block))
            return false;
    }
    return mainWaitsForButler;
}
} // namespace test_support
