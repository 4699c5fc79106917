// Where the fixed cost of a block goes: the time per block at 48 kHz for blocks of 16 to 1024
// samples, through the built VST3 module in the framework's VST3 host (the wrapper, the module's
// guard and the processor, as ondrel-render and a DAW play it) and through the processor directly,
// for silence, one note and the worst load. A straight line through the times per block over the
// block sizes gives the fixed cost of a block (where it meets zero samples) and the cost per sample.
// Each point is the least of several takes, each on a fresh instance, in thread CPU time.
//
// Usage: zevev_blocksizes [--takes=N] [--seconds=S] [--module=PATH.vst3]
//        zevev_blocksizes --only=hosted|direct:silence|one_note|worst:BLOCK [--seconds=S] [--module=PATH.vst3]
// The second form plays one point once, for a profiler: under valgrind --tool=callgrind
// --instr-atstart=no only the timed blocks are counted, and the program prints how many there were.
#include "Loads.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace
{
using bench_support::Player;

constexpr double sampleRate = 48000.0;
constexpr double preRollSeconds = 0.5;
constexpr std::array<int, 6> blockSizes { 16, 32, 64, 128, 256, 1024 };

const bench_support::Load* loadNamed (const std::string& name)
{
    for (const auto* load : { &bench_support::silence, &bench_support::oneNote, &bench_support::worst })
        if (name == load->name)
            return load;

    return nullptr;
}

// Microseconds per block on a fresh instance; negative when the module cannot be loaded.
double take (Player::Path path, const bench_support::Load& load, int blockSize, double seconds, bool underCallgrind = false)
{
    auto instance = Player::create (path, sampleRate, blockSize);

    if (instance == nullptr)
        return -1.0;

    bench_support::setUp (*instance, load, sampleRate, blockSize);
    return bench_support::playInstances ({ instance.get() }, load, sampleRate, blockSize, preRollSeconds, seconds,
                                         underCallgrind);
}

struct Fit
{
    double fixedMicroseconds;
    double nanosecondsPerSample;
};

// Least squares of time per block against block size.
Fit fitLine (const std::array<double, blockSizes.size()>& times)
{
    double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
    const double n = double (blockSizes.size());

    for (size_t i = 0; i < blockSizes.size(); ++i)
    {
        const double x = blockSizes[i];
        sumX += x;
        sumY += times[i];
        sumXX += x * x;
        sumXY += x * times[i];
    }

    const double slope = (n * sumXY - sumX * sumY) / (n * sumXX - sumX * sumX);
    return { (sumY - slope * sumX) / n, slope * 1000.0 };
}

int playOne (const std::string& caseText, double seconds)
{
    const auto first = caseText.find (':');
    const auto second = caseText.find (':', first + 1);

    if (first == std::string::npos || second == std::string::npos)
        return 2;

    const auto pathName = caseText.substr (0, first);
    const auto* load = loadNamed (caseText.substr (first + 1, second - first - 1));
    const int blockSize = std::stoi (caseText.substr (second + 1));

    if (load == nullptr || (pathName != "hosted" && pathName != "direct") || blockSize <= 0)
        return 2;

    const auto path = pathName == "hosted" ? Player::Path::hosted : Player::Path::direct;
    const double microseconds = take (path, *load, blockSize, seconds, true);
    std::printf ("%s %s, %d-sample blocks: %d timed blocks, %.3f us per block\n", pathName.c_str(), load->name, blockSize,
                 std::max (1, int (seconds * sampleRate / blockSize)), microseconds);
    return microseconds < 0.0 ? 1 : 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    int takes = 3;
    double seconds = 2.0;
    std::string only;

    for (int i = 1; i < argc; ++i)
    {
        const std::string argument (argv[i]);

        if (argument.rfind ("--takes=", 0) == 0)
            takes = std::max (1, std::stoi (argument.substr (8)));
        else if (argument.rfind ("--seconds=", 0) == 0)
            seconds = std::max (0.01, std::stod (argument.substr (10)));
        else if (argument.rfind ("--only=", 0) == 0)
            only = argument.substr (7);
        else if (argument.rfind ("--module=", 0) == 0)
            Player::modulePath() = argument.substr (9);
        else
        {
            std::fprintf (stderr, "usage: %s [--takes=N] [--seconds=S] [--only=PATH:LOAD:BLOCK] [--module=PATH.vst3]\n", argv[0]);
            return 2;
        }
    }

    if (! only.empty())
    {
        const int result = playOne (only, seconds);
        if (result == 2)
            std::fprintf (stderr, "--only takes hosted|direct:silence|one_note|worst:BLOCK\n");
        return result;
    }

    std::printf ("Time per block at 48 kHz, thread CPU time, least of %d takes of %.1f s on fresh instances\n", takes, seconds);
    std::printf ("%-8s %-9s", "path", "load");
    for (int size : blockSizes)
        std::printf (" %8d", size);
    std::printf (" %9s %9s %10s\n", "fixed us", "ns/sample", "64 / 1024");

    for (auto path : { Player::Path::hosted, Player::Path::direct })
    {
        for (const auto* load : { &bench_support::silence, &bench_support::oneNote, &bench_support::worst })
        {
            std::array<double, blockSizes.size()> least {};

            for (size_t i = 0; i < blockSizes.size(); ++i)
            {
                least[i] = -1.0;

                for (int t = 0; t < takes; ++t)
                {
                    const double microseconds = take (path, *load, blockSizes[i], seconds);
                    if (microseconds < 0.0)
                        return 1;
                    least[i] = least[i] < 0.0 ? microseconds : std::min (least[i], microseconds);
                }
            }

            const auto fit = fitLine (least);
            // Speed at 64 samples as a share of the speed at 1024: time per sample at 1024 over that at 64.
            const double ratio = (least[5] / 1024.0) / (least[2] / 64.0);

            std::printf ("%-8s %-9s", Player::nameOf (path), load->name);
            for (double t : least)
                std::printf (" %8.2f", t);
            std::printf (" %9.2f %9.2f %9.0f%%\n", fit.fixedMicroseconds, fit.nanosecondsPerSample, 100.0 * ratio);
            std::fflush (stdout);
        }
    }

    std::printf ("\nColumns: microseconds per block at each block size; the fit's fixed cost per block and cost per "
                 "sample; the speed (samples per CPU second) at 64-sample blocks as a share of that at 1024.\n");
    return 0;
}
