// The AVX-512 path of log(cosh(u)) (the formula is in LogCosh.h): eight arguments per vector
// through SLEEF's "nofma" AVX-512 variants, which give the bits of its SSE2 and AVX variants.
// Compiled with -mavx512f and -ffp-contract=off (see CMakeLists.txt) and run only where the CPU has
// AVX-512F.
#include "engine/LogCosh.h"

#if defined(__AVX512F__)
#include <immintrin.h>
#include <sleef.h>

namespace log_cosh::avx512
{
void computeLogCosh (const double* arguments, double* results, int count) noexcept
{
    const __m512d minusTwo = _mm512_set1_pd (-2.0);
    const __m512d log2 = _mm512_set1_pd (logOfTwo);

    for (int i = 0; i < count; i += 8)
    {
        const __m512d magnitude = _mm512_abs_pd (_mm512_loadu_pd (arguments + i));
        const __m512d decay = Sleef_expd8_u10avx512fnofma (_mm512_mul_pd (magnitude, minusTwo));
        const __m512d correction = Sleef_log1pd8_u10avx512fnofma (decay);
        _mm512_storeu_pd (results + i, _mm512_add_pd (_mm512_sub_pd (magnitude, log2), correction));
    }
}
} // namespace log_cosh::avx512
#endif
