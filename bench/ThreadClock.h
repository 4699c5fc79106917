#pragma once

// The calling thread's CPU clock, for timing single blocks: what the thread itself spent, whatever
// else the machine ran meanwhile.
#include <algorithm>
#include <time.h>
#include <vector>

namespace bench_support
{
// The reading type (seconds and nanoseconds) comes from the clock function's own signature.
template <typename Reading>
inline double threadMicroseconds (int (*readClock) (clockid_t, Reading*)) noexcept
{
    Reading now {};
    readClock (CLOCK_THREAD_CPUTIME_ID, &now);
    return double (now.tv_sec) * 1.0e6 + double (now.tv_nsec) * 1.0e-3;
}

inline double threadMicroseconds() noexcept { return threadMicroseconds (&clock_gettime); }

// Reading the thread's CPU clock is a system call, several microseconds on a virtual machine, and
// part of it lands inside the interval it measures: the typical cost of an empty interval is taken
// off every block.
inline double emptyIntervalMicroseconds()
{
    std::vector<double> intervals;

    for (int i = 0; i < 2001; ++i)
    {
        const double start = threadMicroseconds();
        intervals.push_back (threadMicroseconds() - start);
    }

    std::nth_element (intervals.begin(), intervals.begin() + 1000, intervals.end());
    return intervals[1000];
}
} // namespace bench_support
