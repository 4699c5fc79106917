// The drive stage's log(cosh): every path this machine has gives the same bits for any run of
// arguments, close to the C library's and exactly linear from 20 on, and the whole instrument
// renders the same samples on every path.
#include "Params.h"
#include "PluginProcessor.h"
#include "engine/LogCosh.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using log_cosh::Path;

// Zero and tiny values, the shaper's bias, the span of full drive, the start of the linear tail and
// the overflow of cosh, then random arguments over sixteen octaves of magnitude.
std::vector<double> testArguments()
{
    std::vector<double> arguments { 0.0,   -0.0,  1.0e-300, 1.0e-8, 0.30000001192092896, -0.5, 1.0, 20.0, -24.3, 354.0,
                                    std::nextafter (log_cosh::linearFrom, 0.0), log_cosh::linearFrom, -log_cosh::linearFrom,
                                    709.7, 710.0, -711.0, 1.0e6, -1.0e300 };
    juce::Random random (3);

    for (int i = 0; i < 100000; ++i)
        arguments.push_back ((2.0 * random.nextDouble() - 1.0) * std::exp2 (22.0 * random.nextDouble() - 12.0));

    return arguments;
}

std::vector<Path> pathsOnThisMachine()
{
    std::vector<Path> paths;

    for (auto path : { Path::sse2, Path::avx, Path::avx512, Path::advsimd, Path::library })
        if (log_cosh::isSupported (path))
            paths.push_back (path);

    return paths;
}

// Puts the path chosen at start-up back however a test ends.
struct BestPathAfterwards
{
    ~BestPathAfterwards() { log_cosh::usePath (log_cosh::bestSupported()); }
};

bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; }
} // namespace

TEST (LogCosh, EveryPathGivesTheSameBitsForAnyRunOfArguments)
{
    BestPathAfterwards restore;
    const auto paths = pathsOnThisMachine();
    ASSERT_FALSE (paths.empty());
#if defined(__x86_64__)
    EXPECT_TRUE (log_cosh::isSupported (Path::sse2));
    EXPECT_FALSE (log_cosh::isSupported (Path::library));
#endif

    const auto arguments = testArguments();
    const int count = static_cast<int> (arguments.size());
    std::vector<double> expected (arguments.size());
    ASSERT_TRUE (log_cosh::usePath (paths.front()));
    log_cosh::compute (arguments.data(), expected.data(), count);

    for (auto path : paths)
    {
        SCOPED_TRACE (log_cosh::nameOf (path));
        ASSERT_TRUE (log_cosh::usePath (path));
        EXPECT_EQ (log_cosh::activePath(), path);

        std::vector<double> results (arguments.size());
        log_cosh::compute (arguments.data(), results.data(), count);
        EXPECT_EQ (std::memcmp (results.data(), expected.data(), sizeof (double) * results.size()), 0);

        // In place, in runs of one to nine arguments: every way a run can end inside a vector.
        const int checked = 2000;
        std::vector<double> inPlace (arguments.begin(), arguments.begin() + checked);
        for (int start = 0, length = 1; start < checked; start += length, length = length % 9 + 1)
            log_cosh::compute (inPlace.data() + start, inPlace.data() + start, std::min (length, checked - start));

        for (int i = 0; i < checked; ++i)
        {
            ASSERT_TRUE (sameBits (inPlace[(size_t) i], expected[(size_t) i])) << "argument " << arguments[(size_t) i];
            ASSERT_TRUE (sameBits (log_cosh::compute (arguments[(size_t) i]), expected[(size_t) i]))
                << "argument " << arguments[(size_t) i];
        }
    }
}

TEST (LogCosh, CloseToTheCLibraryAndLinearFromTwenty)
{
    for (double u : testArguments())
    {
        const double result = log_cosh::compute (u);
        const double magnitude = std::abs (u);

        if (magnitude >= log_cosh::linearFrom)
        {
            ASSERT_TRUE (sameBits (result, magnitude - log_cosh::logOfTwo)) << u;
            continue;
        }

        // Both are within about an ulp of the truth; near zero, where the result is tiny, an ulp of
        // cosh (about 1) is what either can miss by.
        const double library = std::log (std::cosh (u));
        ASSERT_LE (std::abs (result - library), 2.0 * std::numeric_limits<double>::epsilon() * std::max (library, 1.0))
            << u;
    }

    // No step where the tail begins.
    EXPECT_NEAR (log_cosh::compute (std::nextafter (log_cosh::linearFrom, 0.0)), log_cosh::linearFrom - log_cosh::logOfTwo,
                 1.0e-12);
}

TEST (LogCosh, TheInstrumentRendersTheSameSamplesOnEveryPath)
{
    BestPathAfterwards restore;
    std::vector<test_support::NoteEvent> notes;
    for (int i = 0; i < 8; ++i)
        notes.push_back ({ i * 3, 36 + 5 * i, 0.9f });

    juce::AudioBuffer<float> first;

    for (auto path : pathsOnThisMachine())
    {
        SCOPED_TRACE (log_cosh::nameOf (path));
        ASSERT_TRUE (log_cosh::usePath (path));

        // Every grain slot busy at full drive, then the drive ramping down and back up.
        GrainProcessor processor;
        for (auto [id, value] : { std::pair { Params::ids::density, 80.0f },
                                  { Params::ids::size, 0.3f },
                                  { Params::ids::spray, 1.0f },
                                  { Params::ids::drive, 1.0f } })
            test_support::setPlain (processor.apvts, id, value);

        processor.prepareToPlay (48000.0, 480);
        const auto output = test_support::render (processor, 48000, 480, notes, 2,
                                                  [&] (int blockStart)
                                                  {
                                                      if (blockStart == 19200 || blockStart == 33600)
                                                          test_support::setPlain (processor.apvts, Params::ids::drive,
                                                                                  blockStart == 19200 ? 0.2f : 0.9f);
                                                  });
        ASSERT_GT (output.getRMSLevel (0, 0, 48000), 0.01f);

        if (first.getNumSamples() == 0)
            first = output;
        else
            EXPECT_TRUE (test_support::buffersIdentical (output, first));
    }
}
