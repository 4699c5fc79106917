// libFuzzer target: arbitrary bytes as the MIDI file ondrel-render is given, through the tool's own
// reading and block scheduling (no plug-in). Every input must end in a refusal, or in a schedule
// that hands each message out once, in order, inside its block and never more than a block may carry.
#include "Performance.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The entry point libFuzzer calls for every input.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
// Names the broken promise's line before stopping, for the crash report.
void requireAt (bool condition, int line)
{
    if (condition)
        return;
    std::fprintf (stderr, "MidiFileFuzzer.cpp:%d: requirement failed\n", line);
    std::abort();
}
#define require(condition) requireAt ((condition), __LINE__)

// Skips the stretches without messages, which the tool renders as silence; the schedule's work is
// at the messages.
void playThrough (const Performance& performance, int blockSize, int maxEventsPerBlock)
{
    constexpr double sampleRate = 48000.0;
    EventSchedule schedule (performance.events, sampleRate, blockSize, maxEventsPerBlock);
    const auto end = EventSchedule::secondsToSamples (performance.endSeconds, sampleRate) + 1;

    juce::MidiBuffer midi;
    int delivered = 0;
    juce::int64 position = 0;
    double lastTime = 0.0;

    while (schedule.nextEventSample() >= 0)
    {
        position = juce::jmax (position, schedule.nextEventSample());
        require (position < end);

        const auto block = schedule.next (position, end, midi);
        if (block.tooManyAtOneSample)
        {
            require (block.length == 0 && maxEventsPerBlock < performance.events.getNumEvents());
            return;
        }

        require (block.length > 0 && block.length <= blockSize);
        int inBlock = 0;
        for (const auto metadata : midi)
        {
            require (metadata.samplePosition >= 0 && metadata.samplePosition < block.length);
            ++inBlock;
        }
        require (inBlock <= maxEventsPerBlock);

        delivered += inBlock;
        position += block.length;
    }

    for (const auto* event : performance.events)
    {
        require (event->message.getTimeStamp() >= lastTime && event->message.getTimeStamp() <= performance.endSeconds);
        lastTime = event->message.getTimeStamp();
    }
    require (delivered == performance.events.getNumEvents());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    Performance performance;
    if (readMidi (data, size, "input", 3600.0, performance).failed())
        return 0;

    require (performance.events.getNumEvents() > 0 && performance.endSeconds <= 3600.0);
    playThrough (performance, 512, 2048);
    playThrough (performance, 16, 3); // small enough that most inputs split blocks
    return 0;
}
