/*
 * Evaluates log(cosh(u)) over arrays through one vector path, chosen at static initialisation from
 * what the build and the CPU support. compute() passes whole groups of eight to computeGroups(),
 * which dispatches on the active path, and sends any leftover through a zero-padded copy. The path
 * lives in one relaxed atomic that usePath() may replace.
 */
#include "engine/LogCosh.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#if defined(__x86_64__)
#include <emmintrin.h>
#include <sleef.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#include <sleef.h>
#endif

namespace log_cosh
{
namespace
{
// Every path takes whole groups of this many arguments; a last, partial group goes through a padded
// copy. Eight is the widest vector here, and a multiple of the narrower ones.
constexpr int groupSize = 8;

#if defined(__x86_64__)
void computeSse2 (const double* arguments, double* results, int count) noexcept
{
    // -0.0 has only the sign bit set, so andnot clears it and leaves |u|.
    const __m128d signBit = _mm_set1_pd (-0.0);
    const __m128d minusTwo = _mm_set1_pd (-2.0);
    const __m128d log2 = _mm_set1_pd (logOfTwo);

    for (int i = 0; i < count; i += 2)
    {
        const __m128d magnitude = _mm_andnot_pd (signBit, _mm_loadu_pd (arguments + i));
        // exp(-2|u|) lies in [0, 1], so nothing overflows and log1p gets a small non-negative
        // value.
        const __m128d decay = Sleef_expd2_u10sse2 (_mm_mul_pd (magnitude, minusTwo));
        const __m128d correction = Sleef_log1pd2_u10sse2 (decay);
        // Example: u = 0 gives 0 - log(2) + log1p(1) = 0.
        _mm_storeu_pd (results + i, _mm_add_pd (_mm_sub_pd (magnitude, log2), correction));
    }
}
#endif

#if defined(__aarch64__)
void computeAdvSimd (const double* arguments, double* results, int count) noexcept
{
    const float64x2_t minusTwo = vdupq_n_f64 (-2.0);
    const float64x2_t log2 = vdupq_n_f64 (logOfTwo);

    for (int i = 0; i < count; i += 2)
    {
        const float64x2_t magnitude = vabsq_f64 (vld1q_f64 (arguments + i));
        const float64x2_t decay = Sleef_expd2_u10advsimdnofma (vmulq_f64 (magnitude, minusTwo));
        const float64x2_t correction = Sleef_log1pd2_u10advsimdnofma (decay);
        vst1q_f64 (results + i, vaddq_f64 (vsubq_f64 (magnitude, log2), correction));
    }
}
#endif

#if ! defined(__x86_64__) && ! defined(__aarch64__)
// Only where no vector path is built, so that one build never mixes SLEEF's bits with the C library's.
void computeWithLibrary (const double* arguments, double* results, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const double magnitude = std::abs (arguments[i]);
        results[i] = (magnitude - logOfTwo) + std::log1p (std::exp (-2.0 * magnitude));
    }
}
#endif

bool builtFor (Path path) noexcept
{
#if defined(__x86_64__)
    // All three x86-64 paths count as built; cpuHas() then decides which of them this CPU can run.
    return path == Path::sse2 || path == Path::avx || path == Path::avx512;
#elif defined(__aarch64__)
    return path == Path::advsimd;
#else
    return path == Path::library;
#endif
}

bool cpuHas ([[maybe_unused]] Path path) noexcept
{
#if defined(__x86_64__)
    // Also checks that the operating system saves the wide registers.
    __builtin_cpu_init();

    if (path == Path::avx)
        return __builtin_cpu_supports ("avx") != 0;

    if (path == Path::avx512)
        return __builtin_cpu_supports ("avx512f") != 0;
#endif
    // SSE2 is part of every x86-64 CPU, and the AdvSIMD and library paths need no CPU check.
    return true;
}

// Chosen before main() runs, so the audio thread only ever reads it.
std::atomic<Path> active { bestSupported() };

// count is a multiple of groupSize.
void computeGroups ([[maybe_unused]] Path path, const double* arguments, double* results, int count) noexcept
{
#if defined(__x86_64__)
    if (path == Path::avx512)
        return avx512::computeLogCosh (arguments, results, count);

    if (path == Path::avx)
        return avx::computeLogCosh (arguments, results, count);

    // SSE2 handles every remaining path value on x86-64.
    computeSse2 (arguments, results, count);
#elif defined(__aarch64__)
    computeAdvSimd (arguments, results, count);
#else
    computeWithLibrary (arguments, results, count);
#endif
}
} // namespace

void compute (const double* arguments, double* results, int count) noexcept
{
    const Path path = active.load (std::memory_order_relaxed);
    // Example: count 13 gives whole 8, and the last 5 go through the padded copy.
    const int whole = count - count % groupSize;
    computeGroups (path, arguments, results, whole);

    if (whole == count)
        return;

    // Zero-initialised, so the three unused lanes compute log(cosh(0)) = 0 instead of reading
    // stale values.
    double padded[groupSize] {};
    std::copy (arguments + whole, arguments + count, padded);
    // In place: each lane is loaded before it is stored, so the arguments and results may alias.
    computeGroups (path, padded, padded, groupSize);
    std::copy (padded, padded + (count - whole), results + whole);
}

double compute (double argument) noexcept
{
    double result = 0.0;
    // This goes through the padded path, so one argument gets the same bits it would get in a
    // batch.
    compute (&argument, &result, 1);
    return result;
}

bool isSupported (Path path) noexcept { return builtFor (path) && cpuHas (path); }

Path bestSupported() noexcept
{
    // Widest first. Only paths that builtFor() accepts can pass, and library is the last resort.
    for (auto path : { Path::avx512, Path::avx, Path::sse2, Path::advsimd })
        if (isSupported (path))
            return path;

    return Path::library;
}

Path activePath() noexcept { return active.load (std::memory_order_relaxed); }

const char* nameOf (Path path) noexcept
{
    switch (path)
    {
        case Path::sse2:
            return "SSE2";
        case Path::avx:
            return "AVX";
        case Path::avx512:
            return "AVX-512";
        case Path::advsimd:
            return "AdvSIMD";
        case Path::library:
            return "C library";
    }

    return "unknown";
}

bool usePath (Path path) noexcept
{
    if (! isSupported (path))
        return false;

    // Relaxed is enough, because the atomic is a lone enum and no other data is published with it.
    active.store (path, std::memory_order_relaxed);
    return true;
}
} // namespace log_cosh
