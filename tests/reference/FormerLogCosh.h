#pragma once

// The drive stage's former log(cosh(u)): SLEEF's 1-ulp cosh, then its 1-ulp log, and |u| - log(2)
// from |u| = 700 on, where cosh would overflow. In SLEEF's scalar variant without fused
// multiply-adds, which gives the bits its SSE2, AVX and AVX-512 "nofma" variants gave: a plain model
// that takes it renders what the engine rendered with it, so the change of formula can be measured.
#include <cmath>

#if defined(__x86_64__)
#include <sleef.h>

namespace reference
{
constexpr bool formerLogCoshAvailable = true;

inline double formerLogCosh (double u)
{
    const double magnitude = std::abs (u);
    return magnitude < 700.0 ? Sleef_logd1_u10purec (Sleef_coshd1_u10purec (u)) : magnitude - 0.69314718055994530942;
}
} // namespace reference
#else
namespace reference
{
// Elsewhere the former paths were SLEEF's fused variants, whose bits no scalar variant repeats.
constexpr bool formerLogCoshAvailable = false;

inline double formerLogCosh (double u) { return std::log (std::cosh (u)); }
} // namespace reference
#endif
