// The AVX-512 path of log(cosh(u)): eight arguments per vector through SLEEF's "nofma" AVX-512
// variants, which give the bits of its SSE2 and AVX variants. Compiled with -mavx512f and
// -ffp-contract=off (see CMakeLists.txt) and run only where the CPU has AVX-512F.
#include "engine/LogCosh.h"

#if defined(__AVX512F__)
#include <immintrin.h>
#include <sleef.h>

namespace log_cosh::avx512
{
void computeLogCosh (const double* arguments, double* results, int count) noexcept
{
    const __m512d threshold = _mm512_set1_pd (linearFrom);
    const __m512d log2 = _mm512_set1_pd (logOfTwo);

    for (int i = 0; i < count; i += 8)
    {
        const __m512d u = _mm512_loadu_pd (arguments + i);
        const __m512d curved = Sleef_logd8_u10avx512fnofma (Sleef_coshd8_u10avx512fnofma (u));
        const __m512d magnitude = _mm512_abs_pd (u);
        const __mmask8 isLinear = _mm512_cmp_pd_mask (magnitude, threshold, _CMP_GE_OQ);
        _mm512_storeu_pd (results + i, _mm512_mask_sub_pd (curved, isLinear, magnitude, log2));
    }
}
} // namespace log_cosh::avx512
#endif
