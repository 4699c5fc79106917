// The cost table a musician plans a session with: the share of one CPU core the instrument takes,
// played through the built VST3 module in the framework's VST3 host (as ondrel-render and a DAW
// load it), for the loads and settings that change it: per 64-sample block at 48 kHz for silence,
// one note, a four-note chord and the worst load; then the chord at other sample rates, block
// sizes and grain densities; then 1, 8 and 32 instances in one process, each playing the chord;
// and the heap each prepared instance takes. A share is thread CPU time over the audio's duration,
// the least of several takes on fresh instances. Prints the CPU's model name first.
//
// Usage: zevev_costtable [--takes=N] [--seconds=S] [--direct]
// --direct plays the processor itself instead of the VST3 module.
#include "Loads.h"

#include <juce_events/juce_events.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace
{
using bench_support::Load;
using bench_support::Player;

constexpr double preRollSeconds = 0.5;

struct Settings
{
    int takes = 3;
    double seconds = 1.0;
    Player::Path path = Player::Path::hosted;
};

std::string cpuModel()
{
    std::ifstream cpuinfo ("/proc/cpuinfo");
    std::string line;

    while (std::getline (cpuinfo, line))
        if (line.rfind ("model name", 0) == 0)
            return line.substr (line.find (':') + 2);

    return "unknown CPU";
}

// The least share of one core over the takes, for `count` instances of a load played together.
double share (const Settings& settings, const Load& load, double sampleRate, int blockSize, int count = 1)
{
    double least = -1.0;

    for (int t = 0; t < settings.takes; ++t)
    {
        std::vector<std::unique_ptr<juce::AudioProcessor>> owned;
        std::vector<juce::AudioProcessor*> instances;

        for (int i = 0; i < count; ++i)
        {
            owned.push_back (Player::create (settings.path, sampleRate, blockSize));
            if (owned.back() == nullptr)
                return -1.0;
            bench_support::setUp (*owned.back(), load, sampleRate, blockSize);
            instances.push_back (owned.back().get());
        }

        const double microseconds =
            bench_support::playInstances (instances, load, sampleRate, blockSize, preRollSeconds, settings.seconds);
        const double fraction = microseconds / (1.0e6 * blockSize / sampleRate);
        least = least < 0.0 ? fraction : std::min (least, fraction);
    }

    return least;
}

void row (const char* what, double fraction)
{
    std::printf ("  %-34s %7.2f %%\n", what, 100.0 * fraction);
    std::fflush (stdout);
}

// Heap taken by each of count prepared instances, beyond what the first one brings for the process.
double heapKiBPerInstance (const Settings& settings, int count)
{
    auto first = Player::create (settings.path, 48000.0, 64);
    bench_support::setUp (*first, bench_support::chord, 48000.0, 64);

    const auto before = mallinfo2().uordblks;
    std::vector<std::unique_ptr<juce::AudioProcessor>> more;

    for (int i = 0; i < count; ++i)
    {
        more.push_back (Player::create (settings.path, 48000.0, 64));
        bench_support::setUp (*more.back(), bench_support::chord, 48000.0, 64);
    }

    return double (mallinfo2().uordblks - before) / 1024.0 / count;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Settings settings;

    for (int i = 1; i < argc; ++i)
    {
        const std::string argument (argv[i]);

        if (argument.rfind ("--takes=", 0) == 0)
            settings.takes = std::max (1, std::stoi (argument.substr (8)));
        else if (argument.rfind ("--seconds=", 0) == 0)
            settings.seconds = std::max (0.05, std::stod (argument.substr (10)));
        else if (argument == "--direct")
            settings.path = Player::Path::direct;
        else
        {
            std::fprintf (stderr, "usage: %s [--takes=N] [--seconds=S] [--direct]\n", argv[0]);
            return 2;
        }
    }

    std::printf ("Share of one core (%s), %s; thread CPU time over audio time, least of %d takes of %.1f s\n", cpuModel().c_str(),
                 settings.path == Player::Path::hosted ? "VST3 module in JUCE's VST3 host" : "processor directly", settings.takes,
                 settings.seconds);

    const auto chord = bench_support::chord;

    std::printf ("\nPer 64-sample block at 48 kHz:\n");
    for (const auto* load : { &bench_support::silence, &bench_support::oneNote, &bench_support::chord, &bench_support::worst })
        row (load->name, share (settings, *load, 48000.0, 64));

    std::printf ("\nFour-note chord ('Cloud Pad'), 64-sample blocks, by sample rate:\n");
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        row ((juce::String (rate / 1000.0, 1) + " kHz").toRawUTF8(), share (settings, chord, rate, 64));

    std::printf ("\nFour-note chord, 48 kHz, by block size:\n");
    for (int size : { 16, 32, 64, 128, 256, 512, 1024 })
        row ((juce::String (size) + " samples").toRawUTF8(), share (settings, chord, 48000.0, size));

    std::printf ("\nFour-note chord, 48 kHz, 64-sample blocks, by grain density:\n");
    for (float density : { 1.0f, 5.0f, 10.0f, 20.0f, 50.0f })
    {
        auto dense = chord;
        dense.plainValues.push_back ({ Params::ids::density, density });
        row ((juce::String (density, 0) + " grains/s").toRawUTF8(), share (settings, dense, 48000.0, 64));
    }

    std::printf ("\nInstances in one process, each playing the chord, 48 kHz, 64-sample blocks (all together):\n");
    for (int count : { 1, 8, 32 })
        row ((juce::String (count) + (count == 1 ? " instance" : " instances")).toRawUTF8(),
             share (settings, chord, 48000.0, 64, count));

    std::printf ("\nHeap per prepared instance at 48 kHz (beyond the first in the process): %.0f KiB\n",
                 heapKiBPerInstance (settings, 8));
    return 0;
}
