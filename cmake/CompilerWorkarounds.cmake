# Options that let a compiler build the framework as it is; each says which compiler and why.

# JUCE 7.0.5's AudioPluginInstance has a constructor template whose body clang 19 and later reject
# before it is ever used; parsing template bodies on first use (as MSVC does) lets the framework build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 19)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fdelayed-template-parsing>)
endif()
