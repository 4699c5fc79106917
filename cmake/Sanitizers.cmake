# Instrumented build trees for the sanitizer runs of the test command (clang). ZEVEV_SANITIZER
# instruments every target, the framework's code included:
#   address   AddressSanitizer with UndefinedBehaviorSanitizer; any report ends the program
#   thread    ThreadSanitizer
#   realtime  RealtimeSanitizer (clang 20 or later): ONDREL_NONBLOCKING functions must not block
# ZEVEV_BUILD_FUZZERS adds coverage instrumentation and the libFuzzer state fuzzers, so that one
# address tree serves both the suite and the fuzzers.
set(ZEVEV_SANITIZER "" CACHE STRING "Sanitizer for every target: address, thread, realtime, or empty for none")
set_property(CACHE ZEVEV_SANITIZER PROPERTY STRINGS "" address thread realtime)
option(ZEVEV_BUILD_FUZZERS "Build the libFuzzer state fuzzers (clang only)" OFF)

set(zevev_instrumentation "")

if(ZEVEV_SANITIZER STREQUAL "address")
    list(APPEND zevev_instrumentation -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(ZEVEV_SANITIZER STREQUAL "thread")
    list(APPEND zevev_instrumentation -fsanitize=thread)
elseif(ZEVEV_SANITIZER STREQUAL "realtime")
    list(APPEND zevev_instrumentation -fsanitize=realtime)
elseif(NOT ZEVEV_SANITIZER STREQUAL "")
    message(FATAL_ERROR "ZEVEV_SANITIZER is '${ZEVEV_SANITIZER}'; use address, thread, realtime or leave it empty")
endif()

if(ZEVEV_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "ZEVEV_BUILD_FUZZERS needs clang (libFuzzer)")
    endif()
    list(APPEND zevev_instrumentation -fsanitize=fuzzer-no-link)
endif()

if(zevev_instrumentation)
    # Whole stacks in reports: no frame is dropped for a tail call (the realtime suppressions match
    # the framework's lock functions, which end in one).
    list(APPEND zevev_instrumentation -fno-omit-frame-pointer -fno-optimize-sibling-calls)
    add_compile_options(${zevev_instrumentation})
    add_link_options(${zevev_instrumentation})

    # The framework links the VST3 module with --no-undefined. An instrumented module leaves the
    # sanitizer's functions to the runtime in the executable that loads it, so that check is lifted;
    # the standard libraries come last on every link line, after the framework's option.
    string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " -Wl,-z,undefs")
endif()
