# The LV2 bundle's turtle files come from the framework's helper as the LV2 target is built, and
# cmake/Lv2Turtle.cmake corrects them right after. The corrections match JUCE 7.0.5's output word for word: on an upgrade, compare the helper's turtle
# with cmake/Lv2Turtle.cmake's expectations and drop the corrections the framework has made itself.
if(NOT JUCE_VERSION VERSION_EQUAL 7.0.5)
    message(FATAL_ERROR "cmake/Lv2Turtle.cmake corrects the turtle of JUCE 7.0.5's LV2 helper, not ${JUCE_VERSION}'s")
endif()
add_custom_command(TARGET OndrelZevev_LV2 POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DBUNDLE=$<TARGET_FILE_DIR:OndrelZevev_LV2>" -P ${CMAKE_CURRENT_LIST_DIR}/Lv2Turtle.cmake
    VERBATIM)
