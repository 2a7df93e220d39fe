# Install rules: the three programs, and for the window its desktop entry, icons, AppStream
# metainfo; manual pages made from each program's --help; shell completion; the package's own
# documents. See docs/packaging.md.
include(GNUInstallDirs)

# The desktop id is the maker's web address turned round (www.example.com -> com.example.tmx27k):
# desktop entry, metainfo and icon all carry it, as desktops and software centres expect.
string(REGEX REPLACE "^[A-Za-z]+://" "" _tmx_host "${TMX_MAKER_URL}")
string(REGEX REPLACE "[/:?#].*$" "" _tmx_host "${_tmx_host}")
string(REGEX REPLACE "^www\\." "" _tmx_host "${_tmx_host}")
string(TOLOWER "${_tmx_host}" _tmx_host)
string(REPLACE "-" "_" _tmx_rdns "${_tmx_host}")
string(REPLACE "." ";" _tmx_rdns "${_tmx_rdns}")
list(REVERSE _tmx_rdns)
list(JOIN _tmx_rdns "." _tmx_rdns)

if(TMX_MAKER_URL MATCHES "^[A-Za-z]+://")
  set(TMX_HOMEPAGE "${TMX_MAKER_URL}")
else()
  set(TMX_HOMEPAGE "https://${TMX_MAKER_URL}")
endif()
# Empty cache entries follow the maker's address, also when it changes in an existing build.
set(TMX_APP_ID "" CACHE STRING "Desktop id of the window, reverse DNS (empty: from TMX_MAKER_URL)")
set(TMX_SCREENSHOT_URL "" CACHE STRING
    "Where software centres fetch the screenshot, docs/main-window.png (empty: under TMX_MAKER_URL)")
set(TMX_PACKAGE_MAINTAINER "" CACHE STRING
    "Maintainer of the Debian package, \"Name <address>\" (empty: TMX_MAKER_NAME <support@domain>)")
if(NOT TMX_APP_ID)
  set(TMX_APP_ID "${_tmx_rdns}.tmx27k")
endif()
if(NOT TMX_SCREENSHOT_URL)
  set(TMX_SCREENSHOT_URL "${TMX_HOMEPAGE}/tmx27k/main-window.png")
endif()
if(NOT TMX_PACKAGE_MAINTAINER)
  set(TMX_PACKAGE_MAINTAINER "${TMX_MAKER_NAME} <support@${_tmx_host}>")
endif()
# The date of the release that project(VERSION) names (AppStream metainfo); moves with it.
set(TMX_RELEASE_DATE "2026-12-13")

set(_tmx_pkg ${CMAKE_CURRENT_LIST_DIR}/../packaging)
set(_tmx_out ${CMAKE_BINARY_DIR}/packaging)
set(_tmx_programs tmx27k-cli tmx27k-sim)
if(TMX_BUILD_UI)
  list(APPEND _tmx_programs tmx27k)
endif()
install(TARGETS ${_tmx_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TMX_BUILD_UI)
  # The window names its desktop entry, so that Wayland desktops show the entry's icon and name.
  target_compile_definitions(tmx27k PRIVATE TMX_APP_ID="${TMX_APP_ID}")
endif()

# Builds with sanitizers or fuzzing instrumentation are never installed: they skip the files
# that are made by running programs at build time.
if(TMX_SANITIZE OR TMX_FUZZ)
  return()
endif()

# Manual pages, section 1, from --help and --version of the built programs, so that they say
# exactly what the programs say.
find_program(TMX_HELP2MAN help2man)
if(TMX_HELP2MAN)
  set(_tmx_man_names
    "tmx27k=configuration and test tool for the TMX27K temperature transmitter"
    "tmx27k-cli=command-line configuration and test tool for the TMX27K temperature transmitter"
    "tmx27k-sim=virtual TMX27K temperature transmitter on a pseudo-terminal")
  set(_tmx_pages)
  foreach(entry IN LISTS _tmx_man_names)
    string(REGEX MATCH "^[^=]+" program "${entry}")
    string(REGEX REPLACE "^[^=]+=" "" name "${entry}")
    if(NOT program IN_LIST _tmx_programs)
      continue()
    endif()
    set(page ${_tmx_out}/man/${program}.1)
    set(includes --include=${_tmx_pkg}/man/${program}.h2m)
    set(make_includes)
    if(program STREQUAL "tmx27k-cli")
      # Every command's own --help as a section of its own.
      list(APPEND includes --include=${_tmx_out}/man/tmx27k-cli-commands.h2m)
      set(make_includes COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:tmx27k-cli>
          -DOUT=${_tmx_out}/man/tmx27k-cli-commands.h2m -P ${CMAKE_CURRENT_LIST_DIR}/CliCommandsPage.cmake)
    endif()
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_tmx_out}/man
      ${make_includes}
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
              ${TMX_HELP2MAN} --no-info --section=1 --name=${name} ${includes}
              --output=${page} $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${page}
      DEPENDS ${program} ${_tmx_pkg}/man/${program}.h2m ${CMAKE_CURRENT_LIST_DIR}/CliCommandsPage.cmake
      COMMENT "Manual page ${program}(1)" VERBATIM)
    list(APPEND _tmx_pages ${page}.gz)
  endforeach()
  add_custom_target(tmx_man_pages ALL DEPENDS ${_tmx_pages})
  install(FILES ${_tmx_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: no manual pages (scripts/deps.sh test installs it)")
endif()

# One completion script serves the three programs; bash-completion loads it by the program's name.
foreach(program IN LISTS _tmx_programs)
  install(FILES ${_tmx_pkg}/completion/tmx27k.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()

if(TMX_BUILD_UI)
  configure_file(${_tmx_pkg}/tmx27k.desktop.in ${_tmx_out}/${TMX_APP_ID}.desktop @ONLY)
  configure_file(${_tmx_pkg}/tmx27k.metainfo.xml.in ${_tmx_out}/${TMX_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${_tmx_out}/${TMX_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${_tmx_out}/${TMX_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # The icon rendered from packaging/tmx27k.svg at build time (src/ui/CMakeLists.txt), the same
  # files the window shows.
  foreach(size IN LISTS TMX_ICON_SIZES)
    install(FILES ${CMAKE_BINARY_DIR}/src/ui/icons/${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${TMX_APP_ID}.png)
  endforeach()
  install(FILES ${TMX_QM_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/tmx27k/translations)
  install(FILES ${_tmx_pkg}/tmx27k.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${TMX_APP_ID}.svg)
endif()

# The bus logger as a system service, one instance a line (docs/production.md, "Logging a line
# for months"), and an example of its configuration. Debian keeps units under /lib.
install(FILES ${_tmx_pkg}/tmx27k-monitor@.service DESTINATION /lib/systemd/system)
install(FILES ${_tmx_pkg}/monitor-example.conf DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        RENAME monitor-line1.conf)

# Debian's copyright file and changelog (compressed, as policy asks) under /usr/share/doc.
configure_file(${_tmx_pkg}/changelog.in ${_tmx_out}/changelog @ONLY)
add_custom_command(OUTPUT ${_tmx_out}/changelog.gz
  COMMAND gzip -9nc ${_tmx_out}/changelog > ${_tmx_out}/changelog.gz
  DEPENDS ${_tmx_out}/changelog VERBATIM)
add_custom_target(tmx_changelog ALL DEPENDS ${_tmx_out}/changelog.gz)
install(FILES ${_tmx_pkg}/copyright ${_tmx_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
