#pragma once

// Four floats in one vector register: SSE2 on x86-64, Advanced SIMD (NEON) on aarch64. Only the
// operations the reverb's four-at-a-time loops need, each lane rounding exactly as the same scalar
// float operation does (no fused multiply-adds), so that vector and plain loops give the same bits
// on either architecture. ONDREL_HAS_FLOAT4 is 1 where one of the two exists; elsewhere the
// callers keep their plain loops. Any thread; header only.
#if defined(__SSE2__)
#include <emmintrin.h>
#define ONDREL_HAS_FLOAT4 1
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define ONDREL_HAS_FLOAT4 1
#else
#define ONDREL_HAS_FLOAT4 0
#endif

namespace ondrel::float4
{
#if defined(__SSE2__)
using Vec = __m128;

inline Vec load (const float* p) noexcept { return _mm_loadu_ps (p); }
inline void store (float* p, Vec v) noexcept { _mm_storeu_ps (p, v); }
inline Vec broadcast (float x) noexcept { return _mm_set1_ps (x); }
inline Vec add (Vec a, Vec b) noexcept { return _mm_add_ps (a, b); }
inline Vec sub (Vec a, Vec b) noexcept { return _mm_sub_ps (a, b); }
inline Vec mul (Vec a, Vec b) noexcept { return _mm_mul_ps (a, b); }

// Rows a, b, c, d become columns: afterwards a holds the first lane of each, and so on.
inline void transpose (Vec& a, Vec& b, Vec& c, Vec& d) noexcept { _MM_TRANSPOSE4_PS (a, b, c, d); }
#elif defined(__ARM_NEON)
using Vec = float32x4_t;

inline Vec load (const float* p) noexcept { return vld1q_f32 (p); }
inline void store (float* p, Vec v) noexcept { vst1q_f32 (p, v); }
inline Vec broadcast (float x) noexcept { return vdupq_n_f32 (x); }
inline Vec add (Vec a, Vec b) noexcept { return vaddq_f32 (a, b); }
inline Vec sub (Vec a, Vec b) noexcept { return vsubq_f32 (a, b); }
inline Vec mul (Vec a, Vec b) noexcept { return vmulq_f32 (a, b); }

// Rows a, b, c, d become columns: afterwards a holds the first lane of each, and so on.
inline void transpose (Vec& a, Vec& b, Vec& c, Vec& d) noexcept
{
    const float32x4x2_t ab = vtrnq_f32 (a, b); // a0 b0 a2 b2 | a1 b1 a3 b3
    const float32x4x2_t cd = vtrnq_f32 (c, d); // c0 d0 c2 d2 | c1 d1 c3 d3
    a = vcombine_f32 (vget_low_f32 (ab.val[0]), vget_low_f32 (cd.val[0]));
    b = vcombine_f32 (vget_low_f32 (ab.val[1]), vget_low_f32 (cd.val[1]));
    c = vcombine_f32 (vget_high_f32 (ab.val[0]), vget_high_f32 (cd.val[0]));
    d = vcombine_f32 (vget_high_f32 (ab.val[1]), vget_high_f32 (cd.val[1]));
}
#endif
} // namespace ondrel::float4
