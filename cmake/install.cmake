# Installing the application. `cmake --install build --prefix <dir>` lays out
#   <dir>/bin/orvel                    a relative link to the program below
#   <dir>/lib/orvel/orvel, kesto       the program and its engine, side by side
#   <dir>/lib/orvel/resources/vad/     the Silero voice-activity models
#   <dir>/share/applications/com.orvel.app.desktop
#   <dir>/share/icons/hicolor/…/apps/com.orvel.app.{png,svg}
# The program finds the engine and the models beside its real path (the link
# is resolved), and carries the front end inside itself. `cpack` in the build
# folder packs the same tree, under /usr, as a Debian package.

# The icons: PNG files drawn by the code that draws the tray's and the
# windows' icon, and the front end's page icon as the scalable one.
add_executable(orvel-icons "${CMAKE_SOURCE_DIR}/tools/make_icons.cpp")
target_compile_options(orvel-icons PRIVATE ${ORVEL_WARNINGS})
target_link_libraries(orvel-icons PRIVATE orvel_platform_tray)
set(ORVEL_ICONS_DIR "${CMAKE_BINARY_DIR}/icons")
set(ORVEL_PNG_ICONS 32x32 128x128 128x128@2x)
list(TRANSFORM ORVEL_PNG_ICONS PREPEND "${ORVEL_ICONS_DIR}/" OUTPUT_VARIABLE ORVEL_PNG_ICON_FILES)
list(TRANSFORM ORVEL_PNG_ICON_FILES APPEND ".png")
add_custom_command(
  OUTPUT ${ORVEL_PNG_ICON_FILES}
  COMMAND orvel-icons "${ORVEL_ICONS_DIR}"
  DEPENDS orvel-icons
  COMMENT "Drawing the application's icons"
  VERBATIM)
configure_file("${CMAKE_SOURCE_DIR}/frontend/public/icon.svg" "${ORVEL_ICONS_DIR}/icon.svg" COPYONLY)
add_custom_target(orvel_icons ALL DEPENDS ${ORVEL_PNG_ICON_FILES})

install(TARGETS orvel kesto RUNTIME DESTINATION lib/orvel)
install(FILES ${ORVEL_VAD_MODELS} DESTINATION lib/orvel/resources/vad)
install(TARGETS orvel_page_memory LIBRARY DESTINATION lib/orvel/resources/web-extensions)
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/packaging")
file(CREATE_LINK ../lib/orvel/orvel "${CMAKE_BINARY_DIR}/packaging/orvel" SYMBOLIC)
install(PROGRAMS "${CMAKE_BINARY_DIR}/packaging/orvel" DESTINATION bin)

set(ORVEL_HICOLOR share/icons/hicolor)
install(FILES "${ORVEL_ICONS_DIR}/32x32.png" DESTINATION ${ORVEL_HICOLOR}/32x32/apps
  RENAME com.orvel.app.png)
install(FILES "${ORVEL_ICONS_DIR}/128x128.png" DESTINATION ${ORVEL_HICOLOR}/128x128/apps
  RENAME com.orvel.app.png)
install(FILES "${ORVEL_ICONS_DIR}/128x128@2x.png" DESTINATION ${ORVEL_HICOLOR}/128x128@2/apps
  RENAME com.orvel.app.png)
install(FILES "${ORVEL_ICONS_DIR}/icon.svg" DESTINATION ${ORVEL_HICOLOR}/scalable/apps
  RENAME com.orvel.app.svg)

# The desktop entry names the program by its installed path, which is known
# only when installing (`--prefix` may differ from the configured prefix).
install(CODE "
  set(ORVEL_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/bin/orvel\")
  string(MD5 entry_key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(entry_dir \"${CMAKE_BINARY_DIR}/packaging/entry-\${entry_key}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/com.orvel.app.desktop.in\"
    \"\${entry_dir}/com.orvel.app.desktop\" @ONLY)
  file(INSTALL \"\${entry_dir}/com.orvel.app.desktop\"
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/applications\")
  file(REMOVE_RECURSE \"\${entry_dir}\")
")

# The Debian package: the install tree under /usr, its library dependencies
# found by dpkg-shlibdeps, plus the programs it runs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvel)
set(CPACK_PACKAGE_VERSION "${ORVEL_APP_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Private, on-device speech to text")
set(CPACK_PACKAGE_DESCRIPTION
  "Voice typing, meeting transcripts and file transcription, recognised on this computer by a local engine; transcripts are kept in a local library and exported as text and Markdown.")
# Staged through DESTDIR, so that the install prefix seen while installing
# (the desktop entry's program path) is /usr itself.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvel developers <developers@orvel.app>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ffmpeg decodes and converts audio; a PulseAudio sound server (or PipeWire's
# stand-in) provides the microphone and the system sound.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
include(CPack)
