// The AVX path of log(cosh(u)) (the formula is in LogCosh.h): four arguments per vector through
// SLEEF's AVX variants, which use no fused multiply-adds. Compiled with -mavx and -ffp-contract=off
// (see CMakeLists.txt) and run only where the CPU has AVX.
#include "engine/LogCosh.h"

#if defined(__AVX__)
#include <immintrin.h>
#include <sleef.h>

namespace log_cosh::avx
{
void computeLogCosh (const double* arguments, double* results, int count) noexcept
{
    const __m256d signBit = _mm256_set1_pd (-0.0);
    const __m256d minusTwo = _mm256_set1_pd (-2.0);
    const __m256d log2 = _mm256_set1_pd (logOfTwo);

    for (int i = 0; i < count; i += 4)
    {
        const __m256d magnitude = _mm256_andnot_pd (signBit, _mm256_loadu_pd (arguments + i));
        const __m256d decay = Sleef_expd4_u10avx (_mm256_mul_pd (magnitude, minusTwo));
        const __m256d correction = Sleef_log1pd4_u10avx (decay);
        _mm256_storeu_pd (results + i, _mm256_add_pd (_mm256_sub_pd (magnitude, log2), correction));
    }
}
} // namespace log_cosh::avx
#endif
