#pragma once

#include <cstddef>

namespace ondrel
{

// Puts the calling thread's stack in place down to about `bytes` below the caller's frame, one
// write per page. The kernel maps a thread's stack page by page on first touch, and such a fault
// costs more than a quiet block's whole work: a block that goes deeper than any before it pays for
// every new page. Called at the top of a block, it moves that cost to wherever the thread first
// calls it, usually a silent block; once the pages are there it costs one store per page. Any
// thread; no allocation, no lock, no system call.
template <std::size_t bytes>
[[gnu::noinline]] void touchStackPages() noexcept
{
    // The smallest page size there is; with larger pages some stores land on the same page.
    constexpr std::size_t pageBytes = 4096;

    // Volatile, so that the compiler keeps every store to memory nobody reads.
    [[maybe_unused]] volatile unsigned char region[bytes];

    for (std::size_t offset = 0; offset < bytes; offset += pageBytes)
        region[offset] = 0;
}

} // namespace ondrel
