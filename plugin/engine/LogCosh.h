#pragma once

// log(cosh(u)) in double precision, many arguments per call: the antiderivative of tanh that the
// drive stage's anti-aliasing divides differences of. It is computed as
//
//   log(cosh(u)) = (|u| - log(2)) + log(1 + exp(-2|u|))
//
// with one exponential (SLEEF's 1-ulp one) and one logarithm (its 3.5-ulp one) per argument, about
// a third of the time that cosh followed by log takes. The argument of the logarithm lies in
// [1, 2], so its 3.5 ulps and the rounding of 1 + exp(-2|u|) are a few 1e-16 in absolute terms,
// within about two ulps of the C library's log(cosh(u)) relative to max(1, result). Nothing
// overflows: exp's argument is never positive. Every path runs SLEEF's variants without fused
// multiply-adds, so that every path gives the same bits:
//
//   - x86-64: AVX-512 (eight arguments per vector) or AVX (four) where the CPU has them, else SSE2
//     (two); SLEEF's SSE2, AVX and AVX-512 "nofma" variants compute the same operations and agree
//     bit for bit, while its AVX2 and plain AVX-512 variants fuse and would not. SLEEF's dispatching
//     entry points are never used for the same reason.
//   - aarch64: AdvSIMD (two).
//   - anything else: the C library's log and exp, one argument at a time.
//
// Pure functions of their arguments; no allocation, no lock. The path is chosen before main()
// runs; usePath() is for tests and benchmarks that compare paths, not while audio runs.
namespace log_cosh
{
enum class Path
{
    sse2,
    avx,
    avx512,
    advsimd,
    library
};

// From |u| = linearFrom on, log(cosh(u)) is |u| - log(2) to the last bit, and the formula gives
// exactly that: exp(-2|u|) is then below half an ulp of 1, whose logarithm is 0. (The drive's
// arguments pass this at an input of about 0.8 at full drive.)
constexpr double linearFrom = 20.0;
constexpr double logOfTwo = 0.69314718055994530942;

// results[i] = log(cosh(arguments[i])) for i in [0, count); the two arrays may be the same.
void compute (const double* arguments, double* results, int count) noexcept;

// The same function for one argument, with the same bits as compute() gives for it.
double compute (double argument) noexcept;

bool isSupported (Path path) noexcept;
Path bestSupported() noexcept;
Path activePath() noexcept;
const char* nameOf (Path path) noexcept;

// Makes every later call take this path; false (and nothing changes) where it is not available.
bool usePath (Path path) noexcept;

namespace avx
{
// The AVX path (LogCoshAvx.cpp, compiled for AVX); count is a multiple of four.
void computeLogCosh (const double* arguments, double* results, int count) noexcept;
} // namespace avx

namespace avx512
{
// The AVX-512 path (LogCoshAvx512.cpp, compiled for AVX-512F); count is a multiple of eight.
void computeLogCosh (const double* arguments, double* results, int count) noexcept;
} // namespace avx512
} // namespace log_cosh
