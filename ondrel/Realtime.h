#pragma once

// ONDREL_NONBLOCKING marks a function that must never block: no allocation, no free, no lock, no
// system call, for as long as it runs, including everything it calls. In a RealtimeSanitizer build
// (clang -fsanitize=realtime) it becomes [[clang::nonblocking]] and every such call made inside it
// is reported at run time; in every other build it is empty. It goes after the parameter list and
// any noexcept, before override, on the declaration and on the definition alike.
#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
#define ONDREL_NONBLOCKING [[clang::nonblocking]]
#endif
#endif

#ifndef ONDREL_NONBLOCKING
#define ONDREL_NONBLOCKING
#endif
