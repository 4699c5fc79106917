// The AVX path of log(cosh(u)): four arguments per vector through SLEEF's AVX variants, which use no
// fused multiply-adds. Compiled with -mavx and -ffp-contract=off (see CMakeLists.txt) and run only
// where the CPU has AVX.
#include "engine/LogCosh.h"

#if defined(__AVX__)
#include <immintrin.h>
#include <sleef.h>

namespace log_cosh::avx
{
void computeLogCosh (const double* arguments, double* results, int count) noexcept
{
    const __m256d signBit = _mm256_set1_pd (-0.0);
    const __m256d threshold = _mm256_set1_pd (linearFrom);
    const __m256d log2 = _mm256_set1_pd (logOfTwo);

    for (int i = 0; i < count; i += 4)
    {
        const __m256d u = _mm256_loadu_pd (arguments + i);
        const __m256d curved = Sleef_logd4_u10avx (Sleef_coshd4_u10avx (u));
        const __m256d magnitude = _mm256_andnot_pd (signBit, u);
        const __m256d isLinear = _mm256_cmp_pd (magnitude, threshold, _CMP_GE_OQ);
        _mm256_storeu_pd (results + i, _mm256_blendv_pd (curved, _mm256_sub_pd (magnitude, log2), isLinear));
    }
}
} // namespace log_cosh::avx
#endif
