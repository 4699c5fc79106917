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
