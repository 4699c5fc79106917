#pragma once

// log(cosh(u)) in double precision, many arguments per call: the antiderivative of tanh that the
// drive stage's anti-aliasing divides differences of. It is computed as
//
//   log(cosh(u)) = (|u| - log(2)) + log1p(exp(-2|u|))
//
// with one exponential and one log1p (SLEEF's 1-ulp ones) per argument, faster than cosh followed
// by log. (SLEEF's 3.5-ulp log of 1 + exp(-2|u|) would be faster still on paper, but its AVX-512
// variant runs more than ten times slower on some processors depending on the floating-point
// status flags already raised.) log1p's result lies in [0, log(2)], so its ulp and the rounding
// of |u| - log(2) are about 1e-16 in absolute terms, within about two ulps of the C library's
// log(cosh(u)) relative to max(1, result). Nothing overflows: exp's argument is never positive.
// Every path runs SLEEF's variants without fused multiply-adds, so that every path gives the same
// bits:
//
//   - x86-64: AVX-512 (eight arguments per vector) or AVX (four) where the CPU has them, else SSE2
//     (two); SLEEF's SSE2, AVX and AVX-512 "nofma" variants compute the same operations and agree
//     bit for bit, while its AVX2 and plain AVX-512 variants fuse and would not. SLEEF's dispatching
//     entry points are never used for the same reason.
//   - aarch64: AdvSIMD (two), its "nofma" variants too, so an arm64 build gives the x86-64 bits.
//   - anything else: the C library's log1p and exp, one argument at a time.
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
// exactly that: log1p(exp(-2|u|)) is then below half an ulp of |u| - log(2). (The drive's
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
