// The cost of every single block at low latency. A musician at 64-sample buffers hears the slowest
// block, not the average, so this plays scenarios through the processor at 48 kHz in 64-sample
// blocks and records the thread's CPU time of each processBlock call. Each scenario is played
// several times, each time on a fresh processor; a block's time is the least of its takes, so a
// block that another process on the machine disturbed does not count, while work the code itself
// does in that block (first use of something, a scan) recurs in every take and stays.
//
// Usage: zevev_blocktimes [--takes=N] [--kernel=sse2|avx2|avx512]
#include "BenchSupport.h"
#include "ThreadClock.h"
#include "Params.h"
#include "PluginProcessor.h"
#include "Presets.h"
#include "engine/GrainKernel.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <time.h>
#include <vector>

namespace
{
using bench_support::emptyIntervalMicroseconds;
using bench_support::threadMicroseconds;

// Each Scenario from scenarios() is played several times by play(), each time on a fresh
// GrainProcessor: setUp runs before prepareToPlay, then for every block the MIDI buffer is
// cleared, events adds notes or parameter changes, and only processBlock is timed, less the
// clock's own cost measured once in main. main keeps each recorded block's least time over the
// takes, sorts a copy for the percentiles and tracks the slowest block over all scenarios. Every
// figure is also given as a share of the 64-sample budget.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;
// The real-time deadline of one block: 1e6 * 64 / 48000 = 1333.3 microseconds.
constexpr double budgetMicroseconds = 1.0e6 * blockSize / sampleRate;

// Truncates, so periods round down: blocksFor (0.1) = 75, blocksFor (0.25) = int (187.5) = 187.
int blocksFor (double seconds) { return int (seconds * sampleRate / blockSize); }

// What a scenario does before a block is rendered: notes into the MIDI buffer, parameter changes on
// the processor (as the host's other threads would make them between two blocks). Only
// processBlock is timed.
using BlockEvents = std::function<void (GrainProcessor&, juce::MidiBuffer&, int block, juce::Random&)>;

// events is called once per block with the block index counted from 0 and an already cleared MIDI
// buffer.
struct Scenario
{
    const char* name;
    const char* description;
    int blocks;
    int firstRecordedBlock; // blocks before this one are played but not recorded
    std::function<void (GrainProcessor&)> setUp;
    BlockEvents events;
};

void noteOns (juce::MidiBuffer& midi, std::initializer_list<int> notes, float velocity = 0.9f)
{
    for (int note : notes)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, velocity), 0);
}

// Plain values, converted through each parameter's range; shared by "steal", "size_sweep" and
// "worst".
void setWorstCase (GrainProcessor& processor)
{
    bench_support::setPlain (processor, Params::ids::density, 80.0f);
    bench_support::setPlain (processor, Params::ids::size, 0.3f);
    bench_support::setPlain (processor, Params::ids::spray, 1.0f);
    bench_support::setPlain (processor, Params::ids::texture, 0.5f);
    bench_support::setPlain (processor, Params::ids::drive, 1.0f);
}

std::vector<Scenario> scenarios()
{
    const std::initializer_list<int> eightNotes { 36, 43, 48, 55, 60, 64, 67, 72 };

    return {
        { "chord", "a four-note chord struck on a fresh, silent instance, then held ('Cloud Pad')", blocksFor (3.0), 0,
          [] (GrainProcessor& p) { p.setCurrentProgram (0); },
          [] (GrainProcessor&, juce::MidiBuffer& midi, int block, juce::Random&)
          {
              // The chord arrives in block 75, 0.1 s in, so the silent blocks before it are timed
              // apart from the strike.
              if (block == blocksFor (0.1))
                  noteOns (midi, { 48, 55, 60, 64 });
          } },

        { "steal", "eight-note bursts every 0.25 s, each taking over all eight voices from the last", blocksFor (4.0), 0,
          [] (GrainProcessor& p) { setWorstCase (p); },
          [] (GrainProcessor&, juce::MidiBuffer& midi, int block, juce::Random&)
          {
              const int period = blocksFor (0.25);

              if (block % period != 0)
                  return;

              const int burst = block / period;

              for (int i = 0; i < 8; ++i)
              {
                  // Each burst sends note-offs for the other bank and note-ons for its own: even
                  // bursts play 30, 34 … 58, odd bursts 70, 74 … 98. Burst 1 thus releases 30…58
                  // and strikes 70…98; burst 0's note-offs are for notes not yet playing.
                  midi.addEvent (juce::MidiMessage::noteOff (1, 30 + ((burst + 1) % 2) * 40 + i * 4), 0);
                  midi.addEvent (juce::MidiMessage::noteOn (1, 30 + (burst % 2) * 40 + i * 4, 0.9f), 0);
              }
          } },

        { "program", "a program change every 0.5 s while a four-note chord is held", blocksFor (4.0), 0, [] (GrainProcessor&) {},
          [] (GrainProcessor& p, juce::MidiBuffer& midi, int block, juce::Random&)
          {
              if (block == 0)
                  noteOns (midi, { 48, 55, 60, 64 });

              // Every 375 blocks the program steps on, wrapping modulo the number of programs;
              // block 0 sets program 0 in the same block as the chord.
              if (block % blocksFor (0.5) == 0)
                  p.setCurrentProgram ((block / blocksFor (0.5)) % p.getNumPrograms());
          } },

        { "automation", "all nine parameters jump to new values before every block, four notes held", blocksFor (4.0), 0,
          [] (GrainProcessor&) {},
          [] (GrainProcessor& p, juce::MidiBuffer& midi, int block, juce::Random& random)
          {
              if (block == 0)
                  noteOns (midi, { 48, 55, 60, 64 });

              // Only float parameters are moved; setValueNotifyingHost takes a 0..1 value, so
              // nextFloat can land anywhere in each range.
              for (auto* parameter : p.getParameters())
                  if (dynamic_cast<juce::AudioParameterFloat*> (parameter) != nullptr)
                      parameter->setValueNotifyingHost (random.nextFloat());
          } },

        { "size_sweep", "grain size swept over its whole range and back every 2 s, eight notes, density 80", blocksFor (4.0), 0,
          [] (GrainProcessor& p) { setWorstCase (p); },
          [] (GrainProcessor& p, juce::MidiBuffer& midi, int block, juce::Random&)
          {
              if (block == 0)
                  noteOns (midi, { 36, 43, 48, 55, 60, 64, 67, 72 });

              const int period = blocksFor (2.0);
              // A triangle over 1500 blocks: position 0 gives 0, 0.25 gives 0.5, 0.5 gives 1, then
              // back down to 0. The value is normalised, so the sweep spans the whole size range.
              const float position = float (block % period) / float (period);
              auto* size = p.apvts.getParameter (Params::ids::size);
              size->setValueNotifyingHost (position < 0.5f ? 2.0f * position : 2.0f - 2.0f * position);
          } },

        { "reverb_wake", "a note, 26 s of its reverb tail, then a new note: the 4 s from 1 s before it", blocksFor (30.0),
          blocksFor (26.0),
          [] (GrainProcessor& p)
          {
              // Full space with a 0.01 release, so the first note dies almost at once and the
              // blocks that follow carry only the reverb tail.
              bench_support::setPlain (p, Params::ids::space, 1.0f);
              bench_support::setPlain (p, Params::ids::release, 0.01f);
          },
          [] (GrainProcessor&, juce::MidiBuffer& midi, int block, juce::Random&)
          {
              // Note 60 starts in block 0, note 64 in block 20250 (27 s); recording starts at
              // block 19500 (26 s), one second before the second note.
              if (block == 0 || block == blocksFor (27.0))
                  midi.addEvent (juce::MidiMessage::noteOn (1, block == 0 ? 60 : 64, 0.9f), 0);

              // Note-offs in block 37 (0.05 s) for 60 and block 21750 (29 s) for 64; the block
              // index alone tells which note to release.
              if (block == blocksFor (0.05) || block == blocksFor (29.0))
                  midi.addEvent (juce::MidiMessage::noteOff (1, block < blocksFor (1.0) ? 60 : 64), 0);
          } },

        { "worst", "eight notes, all 96 grain slots busy, drive 1, held", blocksFor (4.0), 0,
          [] (GrainProcessor& p) { setWorstCase (p); },
          [eightNotes] (GrainProcessor&, juce::MidiBuffer& midi, int block, juce::Random&)
          {
              if (block == 0)
                  noteOns (midi, eightNotes);
          } },
    };
}

// One take: a fresh processor, prepared, played block by block; returns the recorded block times.
std::vector<double> play (const Scenario& scenario, double clockCost)
{
    GrainProcessor processor;
    scenario.setUp (processor);
    // setUp's parameter values are in place before prepare, so the processor starts from them.
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // A fixed seed gives every take the same random automation, so block i of one take matches
    // block i of another and the per-block minimum compares like with like.
    juce::Random random (7);
    std::vector<double> times;
    times.reserve (size_t (scenario.blocks));

    for (int block = 0; block < scenario.blocks; ++block)
    {
        // Without this, every event of earlier blocks would be sent again.
        midi.clear();
        scenario.events (processor, midi, block, random);

        const double start = threadMicroseconds();
        processor.processBlock (buffer, midi);
        // Subtracting the clock cost can leave a small negative on a very short block; it is
        // clamped to zero.
        const double elapsed = std::max (0.0, threadMicroseconds() - start - clockCost);

        // Entry i of the result belongs to block firstRecordedBlock + i.
        if (block >= scenario.firstRecordedBlock)
            times.push_back (elapsed);
    }

    return times;
}

// Nearest rank on a sorted copy: for 3000 blocks at 0.99 the index is int (0.99 * 2999 + 0.5) =
// 2969. The min keeps a fraction above 1 within the vector.
double percentile (std::vector<double> sorted, double fraction)
{
    const auto index = size_t (fraction * double (sorted.size() - 1) + 0.5);
    return sorted[std::min (index, sorted.size() - 1)];
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    int takes = 5;

    for (int i = 1; i < argc; ++i)
    {
        const std::string argument (argv[i]);

        if (argument.rfind ("--takes=", 0) == 0)
            takes = std::max (1, std::stoi (argument.substr (8)));
        else if (argument.rfind ("--kernel=", 0) == 0)
        {
            if (! bench_support::forceKernel (argument.substr (9)))
                return 1;
        }
        else
        {
            std::fprintf (stderr, "usage: %s [--takes=N] [--kernel=NAME]\n", argv[0]);
            return 1;
        }
    }

    std::printf ("Block times at 48 kHz, %d-sample blocks (budget %.1f us), thread CPU time, least of %d takes per block\n",
                 blockSize, budgetMicroseconds, takes);
    // Measured once and taken off every timed block inside play.
    const double clockCost = emptyIntervalMicroseconds();
    std::printf ("grain kernel: %s; an empty interval reads %.2f us, taken off every block\n\n", bench_support::kernelName(),
                 clockCost);
    std::printf ("%-12s %7s %9s %9s %9s %9s %9s %9s %9s %9s %8s %9s\n", "scenario", "blocks", "mean us", "p99 us", "p99.9 us",
                 "max us", "mean %", "p99 %", "p99.9 %", "max %", "max/mean", "max at s");

    // Starting below zero means the first scenario's maximum always takes the slot.
    const char* slowestScenario = "";
    int slowestBlock = 0;
    double slowestTime = -1.0;

    for (const auto& scenario : scenarios())
    {
        std::vector<double> least;

        for (int take = 0; take < takes; ++take)
        {
            const auto times = play (scenario, clockCost);

            // The first take fills the vector; later ones lower it element by element. Every take
            // of a scenario records the same number of blocks, since blocks and firstRecordedBlock
            // are fixed.
            if (least.empty())
                least = times;
            else
                for (size_t i = 0; i < times.size(); ++i)
                    least[i] = std::min (least[i], times[i]);
        }

        double sum = 0.0;
        for (double t : least)
            sum += t;

        const double mean = sum / double (least.size());
        const auto slowest = std::max_element (least.begin(), least.end());
        auto sorted = least;
        std::sort (sorted.begin(), sorted.end());
        const double p99 = percentile (sorted, 0.99);
        const double p999 = percentile (sorted, 0.999);
        const double maximum = *slowest;

        // Turns the position in least back into the block number of the run: for "reverb_wake"
        // 19500 is added.
        const int slowestHere = scenario.firstRecordedBlock + int (slowest - least.begin());

        // The last column is the slowest block's start time: block * 64 / 48000 seconds.
        std::printf ("%-12s %7zu %9.2f %9.2f %9.2f %9.2f %8.2f%% %8.2f%% %8.2f%% %8.2f%% %8.1f %9.3f\n", scenario.name,
                     least.size(), mean, p99, p999, maximum, 100.0 * mean / budgetMicroseconds, 100.0 * p99 / budgetMicroseconds,
                     100.0 * p999 / budgetMicroseconds, 100.0 * maximum / budgetMicroseconds, maximum / mean,
                     slowestHere * blockSize / sampleRate);

        if (maximum > slowestTime)
        {
            slowestTime = maximum;
            slowestScenario = scenario.name;
            slowestBlock = slowestHere;
        }
    }

    std::printf ("\nslowest block: %s, block %d (at %.3f s), %.2f us = %.2f%% of the budget\n", slowestScenario, slowestBlock,
                 slowestBlock * blockSize / sampleRate, slowestTime, 100.0 * slowestTime / budgetMicroseconds);

    std::printf ("\nscenarios:\n");
    // scenarios() is built again here only to print the descriptions.
    for (const auto& scenario : scenarios())
        std::printf ("  %-12s %s\n", scenario.name, scenario.description);

    return 0;
}
