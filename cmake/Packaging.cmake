# What a Debian user gets: man pages made from the programs' own --help, shell completion, desktop
# integration, and a .deb by CPack (scripts/package.sh).
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Dates in generated files come from the last commit, so rebuilding the same tree gives the same bytes.
find_package(Git QUIET)
set(KESTREL_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(KESTREL_SOURCE_DATE_EPOCH STREQUAL "" AND GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE KESTREL_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(KESTREL_SOURCE_DATE_EPOCH STREQUAL "")
  string(TIMESTAMP KESTREL_SOURCE_DATE_EPOCH "%s" UTC)
endif()
execute_process(COMMAND date -u -R -d @${KESTREL_SOURCE_DATE_EPOCH}
                OUTPUT_VARIABLE KESTREL_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

execute_process(COMMAND date -u +%F -d @${KESTREL_SOURCE_DATE_EPOCH}
                OUTPUT_VARIABLE KESTREL_RELEASE_DAY OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

# The project has no home of its own yet: these defaults use the reserved .invalid domain, so they
# name nobody else. Whoever hands packages on sets them.
set(KESTREL_MAINTAINER "kestrel maintainers <kestrel@kestrel.invalid>" CACHE STRING
    "Maintainer field of the package")
set(KESTREL_APPSTREAM_ID "invalid.kestrel.kestrel" CACHE STRING "AppStream component id (reverse domain)")
set(KESTREL_SCREENSHOT_URL "https://kestrel.invalid/docs/kestrel-window.png" CACHE STRING
    "Where software centres fetch docs/kestrel-window.png from")

# Man pages: help2man runs each program's --help and --version, so the page cannot drift from them.
# Sanitized builds are for the tests only and make none.
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
set(KESTREL_MAN_PAGES "")
if(HELP2MAN AND GZIP AND KESTREL_SANITIZE STREQUAL "" AND NOT KESTREL_FUZZ)
  set(man_programs kestrel-convert kestrel-thumbnail)
  set(kestrel-convert_summary "convert security-camera recordings (.h264) into MP4 files")
  set(kestrel-thumbnail_summary "thumbnail of a security-camera recording (.h264) for file managers")
  if(KESTREL_BUILD_GUI)
    list(APPEND man_programs kestrel)
    set(kestrel_summary "window that converts security-camera recordings (.h264) into MP4 files")
  endif()
  foreach(prog IN LISTS man_programs)
    set(page ${CMAKE_BINARY_DIR}/man/${prog}.1)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${KESTREL_SOURCE_DATE_EPOCH} QT_QPA_PLATFORM=offscreen
              ${HELP2MAN} --no-info --locale=C.UTF-8 --name=${${prog}_summary}
              --include=${CMAKE_SOURCE_DIR}/res/man/${prog}.h2m --output=${page} $<TARGET_FILE:${prog}>
      COMMAND ${GZIP} -9nf ${page}
      DEPENDS ${prog} ${CMAKE_SOURCE_DIR}/res/man/${prog}.h2m
      COMMENT "Man page ${prog}(1) from its --help"
      VERBATIM)
    list(APPEND KESTREL_MAN_PAGES ${page}.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${KESTREL_MAN_PAGES})
  install(FILES ${KESTREL_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "No man pages in this build (help2man and gzip are needed, and no sanitizer)")
endif()

# File managers find the thumbnailer through its entry.
install(FILES res/kestrel.thumbnailer DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)

# The watched folder as a service: a unit template (the instance names the folder) and the options
# of all instances in /etc/default, a conffile so that a user's options survive an upgrade.
find_package(PkgConfig QUIET)
pkg_get_variable(KESTREL_SYSTEMD_UNIT_DIR systemd systemdsystemunitdir)
if(NOT KESTREL_SYSTEMD_UNIT_DIR)
  set(KESTREL_SYSTEMD_UNIT_DIR /lib/systemd/system)
endif()
install(FILES res/kestrel-watch@.service DESTINATION ${KESTREL_SYSTEMD_UNIT_DIR})
install(FILES res/kestrel-watch.default DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default RENAME kestrel-watch)
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/kestrel-watch\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)

install(FILES res/kestrel-convert.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME kestrel-convert)

# The package's own documents: the licence and a changelog, compressed as Debian wants them.
configure_file(res/copyright.in ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)
configure_file(res/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND ${GZIP} -9nkf ${CMAKE_BINARY_DIR}/doc/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
  VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrel)

if(KESTREL_BUILD_GUI)
  install(FILES res/kestrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  configure_file(res/kestrel.metainfo.xml.in ${CMAKE_BINARY_DIR}/metainfo/${KESTREL_APPSTREAM_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/metainfo/${KESTREL_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES res/kestrel-recording.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME kestrel.xml)
  foreach(size 16 24 32 48 256)
    install(FILES res/icons/kestrel-${size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME kestrel.png)
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KESTREL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTREL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converter of security-camera recordings (.h264) to MP4")
# The long description only: CPack puts the summary above it and indents it (no line may begin
# with a dot).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Recorders store their video in a container of their own, in files
named .h264 that ordinary players cannot open. kestrel copies the video
(H.264 or H.265) unchanged into an MP4 file and re-encodes the camera's sound
(G.711 A-law or IMA ADPCM) as AAC-LC.

It has a desktop window in Simplified Chinese (kestrel) and a command
line for batches and servers (kestrel-convert), both over one
conversion core. File managers show each recording's first picture as
its thumbnail (kestrel-thumbnail).")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's texts need a CJK font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SOURCE_GENERATOR "")

# The command line's documents: its manual in Simplified Chinese too (man -L zh_CN), the README
# and the JSON Schemas of its output under the package's doc folder, and Qt's own Chinese texts
# for the window recommended.
if(HELP2MAN AND GZIP AND KESTREL_SANITIZE STREQUAL "" AND NOT KESTREL_FUZZ)
  set(zh_page ${CMAKE_BINARY_DIR}/man/zh_CN/kestrel-convert.1)
  add_custom_command(
    OUTPUT ${zh_page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man/zh_CN
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${KESTREL_SOURCE_DATE_EPOCH}
            ${HELP2MAN} --no-info --locale=zh_CN.UTF-8 --include=${CMAKE_SOURCE_DIR}/res/man/kestrel-convert.zh_CN.h2m
            --output=${zh_page} $<TARGET_FILE:kestrel-convert>
    COMMAND ${GZIP} -9nf ${zh_page}
    DEPENDS kestrel-convert kestrel_messages ${CMAKE_SOURCE_DIR}/res/man/kestrel-convert.zh_CN.h2m
    COMMENT "Man page kestrel-convert(1) in Simplified Chinese from its --help"
    VERBATIM)
  add_custom_target(man_pages_zh_CN ALL DEPENDS ${zh_page}.gz)
  install(FILES ${zh_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/zh_CN/man1)
endif()
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrel)
install(DIRECTORY cli/schemas/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrel/schemas FILES_MATCHING PATTERN "*.schema.json")
string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", qt6-translations-l10n")

include(CPack)
