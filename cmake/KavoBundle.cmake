# Stages the client's application bundle in the build tree, the layout every
# updater step works with:
#   Kavo.app/Contents/Info.plist
#   Kavo.app/Contents/MacOS/Kavo              the stand-in host (the client)
#   Kavo.app/Contents/MacOS/libpluvet.so      loaded by the client at run time
#   Kavo.app/Contents/MacOS/libQuorvane.so, libSelvidor.so   the modules
#   Kavo.app/Contents/MacOS/Tarrowin.app/Contents/Info.plist
#   Kavo.app/Contents/MacOS/Tarrowin.app/Contents/MacOS/Tarrowin   the upgrader (its CFBundleExecutable)
#   Kavo.app/Contents/MacOS/Tarrowin.app/Contents/MacOS/libpluvet.so
#   Kavo.app/Contents/MacOS/Tarrowin.app/Contents/Resources/InfoPlist.strings
# The files are copies (a program finds its bundle from its own executable's
# path, which a symbolic link would hide); each is copied again only when it
# changed.

# The bundle identifier in the Info.plist files is the updater's compiled
# default, read from its one definition.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/update/UpdaterConfig.h _bundle_id_line REGEX "kDefaultBundleId\\[\\] = ")
string(REGEX REPLACE ".*= \"([^\"]*)\".*" "\\1" KAVO_BUNDLE_ID "${_bundle_id_line}")
set(KAVO_CLIENT_VERSION "1.0.0" CACHE STRING "The client bundle's version (CFBundleShortVersionString)")

set(KAVO_BUNDLE_DIR ${CMAKE_BINARY_DIR}/Kavo.app)
set(_macos ${KAVO_BUNDLE_DIR}/Contents/MacOS)
set(_upgrader ${_macos}/Tarrowin.app/Contents)
configure_file(${PROJECT_SOURCE_DIR}/tools/host/Info.plist.in ${KAVO_BUNDLE_DIR}/Contents/Info.plist @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/src/upgrader/Info.plist.in ${_upgrader}/Info.plist @ONLY)

add_custom_target(kavo_bundle ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_macos} ${_upgrader}/MacOS ${_upgrader}/Resources
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:brantel-host> ${_macos}/Kavo
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:pluvet> ${_macos}/libpluvet.so
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Quorvane> $<TARGET_FILE:Selvidor> ${_macos}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:pluvet> ${_upgrader}/MacOS/libpluvet.so
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Tarrowin> ${_upgrader}/MacOS/Tarrowin
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/src/upgrader/Resources/InfoPlist.strings
          ${_upgrader}/Resources/InfoPlist.strings
  COMMENT "Staging Kavo.app"
  VERBATIM)
add_dependencies(kavo_bundle brantel-host pluvet Quorvane Selvidor Tarrowin)
