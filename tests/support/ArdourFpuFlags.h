#pragma once

// The value of ARDOUR_FPU_FLAGS that every Ardour run of the tests is given: the flags Ardour would
// find on this CPU itself, without AVX-512F.
//
// Ardour 7.3 picks its mixing routines by these flags. Its AVX-512F `x86_avx512f_mix_buffers_no_gain`
// stores 4 or 8 floats in its alignment preamble without checking that that many frames remain, and
// so writes up to 7 floats past the end of a 1024-sample export buffer: the heap is corrupted and
// ardour7-export dies at exit (`free(): invalid next size` in PortExportChannel's destructor) with
// any instrument, Ardour's own included. Upstream fixed it in Ardour 8.5 ("Fix potential memory
// corruption in AVX512f DSP", d023ea0d77). With the variable set, Ardour 7.3 (libs/pbd/fpu.cc)
// takes the number as its flags and probes nothing, so the AVX path stays off and the others stay
// as they would be.
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <cstdint>
#include <cstring>
#endif

namespace test_support
{
// Ardour's own bits (libs/pbd/pbd/fpu.h).
enum ArdourFpuFlag : unsigned
{
    ardourFlushToZero = 0x1,
    ardourDenormalsAreZero = 0x2,
    ardourSse = 0x4,
    ardourSse2 = 0x8,
    ardourAvx = 0x10,
    ardourFma = 0x40,
    ardourAvx512f = 0x80,
};

// The flags Ardour 7.3's probe finds on this CPU, worked out as it does. Empty off x86, where Ardour
// has no AVX-512 path to keep off and is left to probe on its own.
inline std::string ardourFpuFlagsWithoutAvx512()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid (1, &eax, &ebx, &ecx, &edx) == 0)
        return {};

    unsigned flags = 0;
    const bool osSavesAvxState = (ecx & (1u << 27)) != 0 && (ecx & (1u << 28)) != 0 &&
                                 []
    {
        unsigned low = 0, high = 0;
        asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        return (low & 0x6u) == 0x6u;
    }();
    if (osSavesAvxState)
        flags |= ardourAvx;
    if ((ecx & (1u << 12)) != 0)
        flags |= ardourFma;
    if ((edx & (1u << 25)) != 0)
        flags |= ardourSse | ardourFlushToZero;
    if ((edx & (1u << 26)) != 0)
        flags |= ardourSse2;

    // Denormals-are-zero is there when bit 6 of the MXCSR mask that fxsave stores is set (a zero
    // mask means the default, 0xffbf).
    if ((edx & (1u << 24)) != 0)
    {
        alignas (16) unsigned char state[512] {};
        asm volatile("fxsave %0" : "=m"(state));
        std::uint32_t mask = 0;
        std::memcpy (&mask, state + 28, sizeof mask);
        if (mask == 0)
            mask = 0xffbf;
        if ((mask & (1u << 6)) != 0)
            flags |= ardourDenormalsAreZero;
    }

    return std::to_string (flags & ~static_cast<unsigned> (ardourAvx512f));
#else
    return {};
#endif
}
} // namespace test_support
