# What each plug-in binary offers the host, and nothing more: a version script per format keeps the
# framework's and the libraries' own public functions out of the dynamic symbol table.

get_target_property(ZEVEV_JUCE_MODULES juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)

# Our GetPluginFactory wraps the framework's, so the framework's compiles under another name.
# On a framework upgrade, check that its VST3 client still defines the entry point in this unit
# under this name (plugin/vst3/CompatibilityFactory.cpp refuses to build with another version).
set_source_files_properties(
    ${ZEVEV_JUCE_MODULES}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp
    PROPERTIES COMPILE_DEFINITIONS GetPluginFactory=juceGetPluginFactory)

foreach(format VST3 LV2)
    string(TOLOWER ${format} map)
    set(script ${CMAKE_CURRENT_LIST_DIR}/exports/${map}.map)
    target_link_options(OndrelZevev_${format} PRIVATE "LINKER:--version-script=${script}")
    set_property(TARGET OndrelZevev_${format} APPEND PROPERTY LINK_DEPENDS ${script})
endforeach()

# LV2 is a C interface: the framework's copy of the host libraries (serd, sord, lilv) calls its
# callbacks through pointers whose handle parameter is void*, and its host calls the plug-in's entry
# points through pointer types that differ from the wrapper's in constness only. The function-type
# check stays off in those two units.
if(ZEVEV_SANITIZER STREQUAL "address")
    set_source_files_properties(
        ${ZEVEV_JUCE_MODULES}/juce_audio_processors/juce_audio_processors_lv2_libs.cpp
        ${ZEVEV_JUCE_MODULES}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp
        PROPERTIES COMPILE_OPTIONS -fno-sanitize=function)
endif()

# The LV2 bundle's turtle files come from the framework's helper, run just before this step. The
# corrections match JUCE 7.0.5's output word for word: on an upgrade, compare the helper's turtle
# with cmake/Lv2Turtle.cmake's expectations and drop the corrections the framework has made itself.
if(NOT JUCE_VERSION VERSION_EQUAL 7.0.5)
    message(FATAL_ERROR "cmake/Lv2Turtle.cmake corrects the turtle of JUCE 7.0.5's LV2 helper, not ${JUCE_VERSION}'s")
endif()
add_custom_command(TARGET OndrelZevev_LV2 POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DBUNDLE=$<TARGET_FILE_DIR:OndrelZevev_LV2>" -P ${CMAKE_CURRENT_LIST_DIR}/Lv2Turtle.cmake
    VERBATIM)
