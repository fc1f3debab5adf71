# What `cmake --install` puts under the prefix so the desktop knows the program: the release
# program and the small program it starts, its desktop entry, its icon in the hicolor theme and its AppStream metainfo. The
# entry, the icon and the metainfo are all named after the application identifier, which is also
# the window's class, so the launcher and the task switcher find the program's name and icon.
include(GNUInstallDirs)

set(TAMBOLIN_DESKTOP_SOURCE_DIR ${PROJECT_SOURCE_DIR}/config/desktop)
set(TAMBOLIN_DESKTOP_OUT ${CMAKE_BINARY_DIR}/desktop)
set(TAMBOLIN_DESKTOP_FILE ${TAMBOLIN_DESKTOP_OUT}/${TAMBOLIN_APP_IDENTIFIER}.desktop)
set(TAMBOLIN_METAINFO_FILE ${TAMBOLIN_DESKTOP_OUT}/${TAMBOLIN_APP_IDENTIFIER}.metainfo.xml)

# AppStream wants a date with each release. It is the day of the build (CMake takes
# SOURCE_DATE_EPOCH when it is set, so a packaged build is reproducible).
string(TIMESTAMP TAMBOLIN_RELEASE_DATE "%Y-%m-%d" UTC)

configure_file(${TAMBOLIN_DESKTOP_SOURCE_DIR}/app.desktop.in ${TAMBOLIN_DESKTOP_FILE} @ONLY)
configure_file(${TAMBOLIN_DESKTOP_SOURCE_DIR}/app.metainfo.xml.in ${TAMBOLIN_METAINFO_FILE} @ONLY)

if(TARGET tambolin)
  install(TARGETS tambolin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Where the program looks for it (src/shell/shell.cmake); built from src/platform/alsa_reader/.
  install(TARGETS tambolin-alsa-default-pcm RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tambolin)
endif()
install(FILES ${TAMBOLIN_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TAMBOLIN_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The same square images the window carries (config/icons/icon-<size>.png), each in the theme's
# folder for its size, and the drawing they come from for every other size.
set(TAMBOLIN_ICON_THEME_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
file(GLOB TAMBOLIN_ICON_IMAGES ${PROJECT_SOURCE_DIR}/config/icons/icon-*.png)
foreach(image IN LISTS TAMBOLIN_ICON_IMAGES)
  get_filename_component(image_name ${image} NAME)
  if(NOT image_name MATCHES "^icon-([0-9]+)\\.png$")
    message(FATAL_ERROR "config/icons/${image_name}: icon images are named icon-<size>.png")
  endif()
  set(size ${CMAKE_MATCH_1})
  install(FILES ${image} DESTINATION ${TAMBOLIN_ICON_THEME_DIR}/${size}x${size}/apps
          RENAME ${TAMBOLIN_APP_IDENTIFIER}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/web/assets-src/icon.svg DESTINATION ${TAMBOLIN_ICON_THEME_DIR}/scalable/apps
        RENAME ${TAMBOLIN_APP_IDENTIFIER}.svg)
