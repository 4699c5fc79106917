#include "Performance.h"

#include "Messages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

// Held long enough to hear the envelope, with the reverb tail after the last note-off.
Performance demoPhrase()
{
    struct Note
    {
        double start, length;
        int number;
        float velocity;
    };

    constexpr Note notes[] = {
        { 0.0, 2.2, 60, 0.80f }, { 0.6, 1.8, 67, 0.70f }, { 1.2, 1.4, 76, 0.65f }, { 3.0, 3.0, 45, 0.75f },
        { 3.0, 3.0, 52, 0.70f }, { 3.0, 3.0, 60, 0.70f }, { 3.0, 3.0, 67, 0.65f }, { 3.0, 3.0, 71, 0.60f },
    };

    Performance performance;
    for (const auto& note : notes)
    {
        performance.events.addEvent (juce::MidiMessage::noteOn (1, note.number, note.velocity).withTimeStamp (note.start));
        performance.events.addEvent (juce::MidiMessage::noteOff (1, note.number).withTimeStamp (note.start + note.length));
        performance.endSeconds = juce::jmax (performance.endSeconds, note.start + note.length);
    }
    performance.events.updateMatchedPairs();
    performance.description = "built-in demo";
    return performance;
}

namespace
{
juce::uint32 bigEndian32 (const juce::uint8* bytes)
{
    return (juce::uint32 (bytes[0]) << 24) | (juce::uint32 (bytes[1]) << 16) | (juce::uint32 (bytes[2]) << 8) | bytes[3];
}

int bigEndian16 (const juce::uint8* bytes) { return (bytes[0] << 8) | bytes[1]; }

bool hasTag (const juce::uint8* bytes, const char* tag) { return std::equal (bytes, bytes + 4, tag); }

juce::String secondsText (double seconds)
{
    char text[32];
    std::snprintf (text, sizeof (text), seconds < 1.0e9 ? "%.10g s" : "%.3g s", seconds);
    return text;
}

// How ticks become seconds: ticks per quarter note under a tempo map, or a fixed SMPTE frame rate.
struct TimeDivision
{
    int ticksPerQuarterNote = 0; // 0: SMPTE
    double ticksPerSecond = 0.0;
};

// The checks juce::MidiFile leaves out (it divides by a zero tick count, reads a longer header as
// if it were six bytes long, and takes a division of 0 as "already in seconds"), done on the bytes
// before the framework sees them. Returns an error sentence or nothing.
juce::String checkStructure (const juce::uint8* data, std::size_t size, const juce::String& name, TimeDivision& division,
                             int& format)
{
    const auto damaged = [&] (const juce::String& what) { return name + " is not a usable standard MIDI file: " + what + "."; };

    // An RMID file wraps the same chunks in RIFF; the framework finds the header within its first words.
    std::size_t offset = 0;
    if (size >= 4 && hasTag (data, "RIFF"))
        for (std::size_t word = 1; word <= 8 && offset == 0 && (word + 1) * 4 <= size; ++word)
            if (hasTag (data + word * 4, "MThd"))
                offset = word * 4;

    if (size < offset + 14 || ! hasTag (data + offset, "MThd"))
        return name + " is not a standard MIDI file.";

    const auto* header = data + offset;
    if (bigEndian32 (header + 4) != 6)
        return damaged ("its header is " + juce::String (bigEndian32 (header + 4)) + " bytes long instead of 6");

    format = bigEndian16 (header + 8);
    const int tracks = bigEndian16 (header + 10);
    const int divisionWord = bigEndian16 (header + 12);

    if (format > 2)
        return damaged ("its format number is " + juce::String (format) + " (only 0, 1 and 2 exist)");
    if (tracks == 0 || (format == 0 && tracks != 1))
        return damaged ("it declares " + juce::String (tracks) + " tracks for format " + juce::String (format));

    if ((divisionWord & 0x8000) != 0)
    {
        const int framesPerSecond = 256 - (divisionWord >> 8);
        const int ticksPerFrame = divisionWord & 0xff;
        if (framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 && framesPerSecond != 30)
            return damaged ("its SMPTE timing has " + juce::String (framesPerSecond)
                            + " frames per second (only 24, 25, 29 and 30 exist)");
        if (ticksPerFrame == 0)
            return damaged ("its SMPTE timing has 0 ticks per frame");
        // 29 stands for 30 frames per second drop-frame, which runs at 29.97.
        const double frameRate = framesPerSecond == 29 ? 30000.0 / 1001.0 : framesPerSecond;
        division.ticksPerSecond = frameRate * ticksPerFrame;
    }
    else
    {
        if (divisionWord == 0)
            return damaged ("its time division is 0 ticks per quarter note");
        division.ticksPerQuarterNote = divisionWord;
    }

    // The framework reads exactly the declared number of chunks and wants them to end the file.
    std::size_t position = offset + 14;
    int trackChunks = 0;
    for (int chunk = 1; chunk <= tracks; ++chunk)
    {
        if (size - position < 8)
            return damaged ("it ends before track " + juce::String (chunk) + " of " + juce::String (tracks));

        const auto declared = bigEndian32 (data + position + 4);
        if (declared > size - position - 8)
            return damaged ("track " + juce::String (chunk) + " declares " + juce::String (declared) + " bytes but only "
                            + juce::String (size - position - 8) + " follow");

        trackChunks += hasTag (data + position, "MTrk") ? 1 : 0;
        position += 8 + declared;
    }

    if (position != size)
        return damaged ("it has " + juce::String (size - position) + " bytes after its last track");
    if (trackChunks == 0)
        return damaged ("it has no track");
    return {};
}

// Tick to seconds under the file's tempo changes, in logarithmic time per message.
class TempoMap
{
public:
    explicit TempoMap (const TimeDivision& d) : division (d) {}

    // A tempo change is three bytes of microseconds per quarter note; anything else is damage, and
    // so is 0, under which no time would pass. Returns what is wrong, or nothing.
    juce::String add (const juce::MidiMessage& tempo)
    {
        if (tempo.getMetaEventLength() != 3)
            return "it is not 3 bytes long";
        const auto* bytes = tempo.getMetaEventData();
        const double secondsPerQuarter = ((bytes[0] << 16) | (bytes[1] << 8) | bytes[2]) / 1.0e6;
        if (secondsPerQuarter == 0.0)
            return "a quarter note of 0 microseconds, which stops time";
        changes.push_back ({ tempo.getTimeStamp(), secondsPerQuarter });
        return {};
    }

    // After every add and before the first secondsAt.
    void prepare()
    {
        std::stable_sort (changes.begin(), changes.end(), [] (const auto& a, const auto& b) { return a.tick < b.tick; });

        double tick = 0.0, seconds = 0.0, secondsPerQuarter = 0.5; // 120 bpm until the first change
        for (const auto& change : changes)
        {
            seconds += (change.tick - tick) * secondsPerQuarter / division.ticksPerQuarterNote;
            tick = change.tick;
            secondsPerQuarter = change.secondsPerQuarter;
            segments.push_back ({ tick, seconds, secondsPerQuarter });
        }
    }

    double secondsAt (double tick) const
    {
        if (division.ticksPerQuarterNote == 0)
            return tick / division.ticksPerSecond;

        // The last change at or before the tick; at equal ticks the last one read wins.
        const auto after = std::upper_bound (segments.begin(), segments.end(), tick,
                                             [] (double t, const Segment& segment) { return t < segment.tick; });
        const Segment start = after == segments.begin() ? Segment { 0.0, 0.0, 0.5 } : *std::prev (after);
        return start.seconds + (tick - start.tick) * start.secondsPerQuarter / division.ticksPerQuarterNote;
    }

private:
    struct Change
    {
        double tick, secondsPerQuarter;
    };
    struct Segment
    {
        double tick, seconds, secondsPerQuarter;
    };

    TimeDivision division;
    std::vector<Change> changes;
    std::vector<Segment> segments;
};
} // namespace

namespace
{
// Reads tracks of a file into timed messages, one sequence at a time.
class TrackReader
{
public:
    TrackReader (const juce::MidiFile& f, const TimeDivision& d, const juce::String& n, double limit)
        : midiFile (f), division (d), name (n), maxSeconds (limit)
    {
    }

    // Tracks [first, end) as one sequence under the tempo map of their own tempo changes, starting
    // at `startSeconds`. Returns an error sentence, or nothing; `sequenceEnd` becomes the moment its
    // last event of any kind (the end of its tracks included) falls on.
    juce::String read (int first, int end, double startSeconds, double& sequenceEnd)
    {
        TempoMap tempoMap (division);
        for (int track = first; track < end; ++track)
            for (const auto* event : *midiFile.getTrack (track))
                if (event->message.isTempoMetaEvent())
                    if (const auto damage = tempoMap.add (event->message); damage.isNotEmpty())
                        return name + " is not a usable standard MIDI file: a tempo change in track " + juce::String (track + 1)
                               + " is damaged (" + damage + ").";
        tempoMap.prepare();

        sequenceEnd = startSeconds;
        for (int track = first; track < end; ++track)
            for (const auto* event : *midiFile.getTrack (track))
            {
                const double seconds = startSeconds + tempoMap.secondsAt (event->message.getTimeStamp());
                sequenceEnd = juce::jmax (sequenceEnd, seconds);
                if (event->message.isMetaEvent())
                    continue;

                if (! (seconds <= maxSeconds)) // also refuses a time that is not a number
                    return name + " plays until " + secondsText (seconds) + ", beyond the limit of " + secondsText (maxSeconds)
                           + "; raise it with --max-length SECONDS.";

                messages.push_back (event->message.withTimeStamp (seconds));
                hasNotes = hasNotes || event->message.isNoteOn();
                endSeconds = juce::jmax (endSeconds, seconds);
            }
        return {};
    }

    std::vector<juce::MidiMessage> messages;
    bool hasNotes = false;
    double endSeconds = 0.0; // the last message that is no meta event

private:
    const juce::MidiFile& midiFile;
    TimeDivision division;
    juce::String name;
    double maxSeconds;
};
} // namespace

juce::Result readMidi (const void* data, std::size_t size, const juce::String& name, double maxSeconds, Performance& performance)
{
    if (size > midi_limits::maxFileBytes)
        return juce::Result::fail (name + " is " + juce::String (size / (1024 * 1024))
                                   + " MB, larger than any MIDI file this tool reads ("
                                   + juce::String (midi_limits::maxFileBytes / (1024 * 1024)) + " MB).");

    TimeDivision division;
    int format = 0;
    if (const auto problem = checkStructure (static_cast<const juce::uint8*> (data), size, name, division, format);
        problem.isNotEmpty())
        return juce::Result::fail (problem);

    juce::MemoryInputStream stream (data, size, false);
    juce::MidiFile midiFile;
    // Messages go to the plug-in exactly as the file has them, as a host plays a MIDI clip; pairing
    // note-ons with note-offs would also cost time that grows with the square of their number.
    if (! midiFile.readFrom (stream, false))
        return juce::Result::fail (name + " is not a standard MIDI file.");

    // Formats 0 and 1 are one sequence, all tracks under one tempo map. In format 2 each track is a
    // sequence of its own, with its own tempo map, and each starts where the one before it ends.
    TrackReader reader (midiFile, division, name, maxSeconds);
    const int tracks = midiFile.getNumTracks();
    double sequenceStart = 0.0;
    for (int first = 0; first < tracks; first = format == 2 ? first + 1 : tracks)
        if (const auto problem = reader.read (first, format == 2 ? first + 1 : tracks, sequenceStart, sequenceStart);
            problem.isNotEmpty())
            return juce::Result::fail (problem);

    if (! reader.hasNotes)
        return juce::Result::fail (name + " contains no notes to play.");

    // In time order, tracks in file order at equal times; appending in order keeps this linear.
    auto& messages = reader.messages;
    std::stable_sort (messages.begin(), messages.end(),
                      [] (const auto& a, const auto& b) { return a.getTimeStamp() < b.getTimeStamp(); });
    for (auto& message : messages)
        performance.events.addEvent (std::move (message));
    performance.endSeconds = reader.endSeconds;

    return juce::Result::ok();
}

juce::Result loadMidiFile (const juce::File& file, double maxSeconds, Performance& performance)
{
    if (! file.exists())
        return juce::Result::fail ("the MIDI file " + describe (file) + " does not exist.");

    juce::FileInputStream stream (file);
    if (file.isDirectory() || ! stream.openedOk())
        return juce::Result::fail ("cannot read the MIDI file " + describe (file) + ".");

    // Files over the limit are refused by their size, without reading them.
    juce::MemoryBlock data;
    if (file.getSize() <= static_cast<juce::int64> (midi_limits::maxFileBytes)
        && (static_cast<juce::int64> (
                stream.readIntoMemoryBlock (data, static_cast<juce::pointer_sized_int> (midi_limits::maxFileBytes)))
                != file.getSize()
            || stream.getStatus().failed()))
        return juce::Result::fail ("cannot read the MIDI file " + describe (file) + ".");

    performance.description = file.getFileName();
    const auto size = data.isEmpty() ? static_cast<std::size_t> (file.getSize()) : data.getSize();
    return readMidi (data.getData(), size, describe (file), maxSeconds, performance);
}

//==============================================================================
EventSchedule::EventSchedule (const juce::MidiMessageSequence& sequence, double rate, int size, int maxEvents)
    : events (sequence), sampleRate (rate), blockSize (size), maxEventsPerBlock (maxEvents)
{
}

juce::int64 EventSchedule::secondsToSamples (double seconds, double sampleRate)
{
    return static_cast<juce::int64> (std::llround (seconds * sampleRate));
}

juce::int64 EventSchedule::nextEventSample() const
{
    if (nextEvent >= events.getNumEvents())
        return -1;
    return secondsToSamples (events.getEventPointer (nextEvent)->message.getTimeStamp(), sampleRate);
}

EventSchedule::Block EventSchedule::next (juce::int64 position, juce::int64 end, juce::MidiBuffer& midi)
{
    midi.clear();
    Block block;
    block.length = static_cast<int> (juce::jmin<juce::int64> (blockSize, end - position));

    // Messages on one sample stay together: a block that must end early ends before their sample.
    int sampleGroupStart = nextEvent;
    juce::int64 sampleGroupSample = -1;

    for (int taken = 0; nextEvent < events.getNumEvents(); ++nextEvent, ++taken)
    {
        const auto& message = events.getEventPointer (nextEvent)->message;
        const auto sample = juce::jmax (position, secondsToSamples (message.getTimeStamp(), sampleRate));
        if (sample >= position + block.length)
            break;

        if (sample != sampleGroupSample)
        {
            sampleGroupStart = nextEvent;
            sampleGroupSample = sample;
        }

        if (taken == maxEventsPerBlock)
        {
            if (sampleGroupSample == position)
            {
                midi.clear();
                return { 0, true };
            }
            block.length = static_cast<int> (sampleGroupSample - position);
            midi.clear (block.length, 1); // those of the group already taken
            nextEvent = sampleGroupStart;
            break;
        }

        midi.addEvent (message, static_cast<int> (sample - position));
    }
    return block;
}
