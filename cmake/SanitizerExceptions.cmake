# Framework units that one sanitizer check cannot be applied to, each with the reason.
get_target_property(ZEVEV_JUCE_MODULES juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)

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
