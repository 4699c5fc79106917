# Where each product goes on a Linux system, and the release packages built from it with CPack:
# a .deb that installs where hosts scan system-wide (/usr/lib/vst3, /usr/lib/lv2) and a .tar.gz
# of the same tree. scripts/package.sh runs it.

set(ZEVEV_PACKAGE_NAME ondrel-zevev)
set(ZEVEV_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)

# The binaries go through install(TARGETS), which strips them for the packages.
install(TARGETS OndrelZevev_VST3 LIBRARY DESTINATION "lib/vst3/ONDREL ZEVEV.vst3/Contents/${JUCE_TARGET_ARCHITECTURE}-linux")
install(TARGETS OndrelZevev_LV2 LIBRARY DESTINATION "lib/lv2/ONDREL ZEVEV.lv2")
install(DIRECTORY "$<TARGET_FILE_DIR:OndrelZevev_LV2>/" DESTINATION "lib/lv2/ONDREL ZEVEV.lv2"
        FILES_MATCHING PATTERN "*.ttl")

# The standalone app is a program like any other: a command without spaces, a menu entry, an icon.
# The build tree keeps the product's name for it, so it is renamed (and stripped) on the way in.
install(PROGRAMS $<TARGET_FILE:OndrelZevev_Standalone> DESTINATION bin RENAME ${ZEVEV_PACKAGE_NAME})
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${ZEVEV_PACKAGE_NAME}\"
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
install(FILES ${ZEVEV_PACKAGING_DIR}/ondrel-zevev.desktop DESTINATION share/applications)
# Sounds saved from the app (.zevev) are a file type of their own, which the menu entry opens; the
# system's mime database picks the definition up through dpkg's trigger.
install(FILES ${ZEVEV_PACKAGING_DIR}/ondrel-zevev.xml DESTINATION share/mime/packages)
install(FILES ${ZEVEV_PACKAGING_DIR}/ondrel-zevev.svg DESTINATION share/icons/hicolor/scalable/apps)

# Debian keeps a package's changelog compressed, byte for byte reproducible (gzip -n).
set(ZEVEV_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging)
execute_process(COMMAND gzip -9 -n -c ${ZEVEV_PACKAGING_DIR}/changelog OUTPUT_FILE ${ZEVEV_CHANGELOG_GZ}
                COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZEVEV_PACKAGING_DIR}/changelog)
install(FILES ${ZEVEV_PACKAGING_DIR}/copyright ${ZEVEV_CHANGELOG_GZ} DESTINATION share/doc/${ZEVEV_PACKAGE_NAME})

# A manual page for each command, compressed the same way.
foreach(command ondrel-render ondrel-zevev)
    set(page ${CMAKE_CURRENT_BINARY_DIR}/packaging/${command}.1.gz)
    execute_process(COMMAND gzip -9 -n -c ${ZEVEV_PACKAGING_DIR}/${command}.1 OUTPUT_FILE ${page} COMMAND_ERROR_IS_FATAL ANY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZEVEV_PACKAGING_DIR}/${command}.1)
    install(FILES ${page} DESTINATION share/man/man1)
endforeach()

# The package is for the architecture the build targets, which a cross build tells apart from the
# machine's own.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(ZEVEV_DEB_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(ZEVEV_DEB_ARCH amd64)
else()
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ZEVEV_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
endif()
set(ZEVEV_PACKAGE_BASENAME ${ZEVEV_PACKAGE_NAME}_${PROJECT_VERSION}_${ZEVEV_DEB_ARCH})

set(CPACK_PACKAGE_NAME ${ZEVEV_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "ONDREL Audio")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ONDREL Audio <packages@ondrel.audio>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "granular cloud synthesizer plug-in (VST3, LV2, standalone)")
set(CPACK_PACKAGE_DESCRIPTION
    "ONDREL ZEVEV plays MIDI notes as clouds of short, overlapping grains of\n"
    "band-limited waveforms, with a reverb space, a drive stage and four factory\n"
    "presets. This package holds the VST3 and LV2 plug-ins for Linux hosts, a\n"
    "standalone app that plays through JACK or ALSA (ondrel-zevev), and\n"
    "ondrel-render, which renders MIDI through either plug-in into a WAV file.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME ${ZEVEV_PACKAGE_BASENAME})

set(CPACK_DEBIAN_FILE_NAME ${ZEVEV_PACKAGE_BASENAME}.deb)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZEVEV_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://ondrel.audio")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The standalone app opens the JACK library only when it finds one, so JACK is a suggestion.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2 | pipewire-jack")

# Two packages of the same commit are the same bytes: every time stamp in them (the archives' members
# and file times) is the date of the changelog's latest entry, as Debian's package builds take it
# (SOURCE_DATE_EPOCH), unless the environment gives one; scripts/common.sh sets the same date for the
# compiler's __DATE__ and __TIME__. PackagingPrefix.cmake hands it to CPack.
file(STRINGS ${ZEVEV_PACKAGING_DIR}/changelog ZEVEV_CHANGELOG_TRAILER REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*>  " "" ZEVEV_RELEASE_DATE "${ZEVEV_CHANGELOG_TRAILER}")
execute_process(COMMAND date -u -d "${ZEVEV_RELEASE_DATE}" +%s OUTPUT_VARIABLE CPACK_ZEVEV_SOURCE_DATE_EPOCH
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# The .deb installs under /usr; the archive keeps the same tree relative to where it is unpacked.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackagingPrefix.cmake)

include(CPack)
