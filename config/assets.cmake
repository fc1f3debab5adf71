# The web page and the window icons, stored in the program Brotli-compressed. Every file is
# compressed at build time with Debian's brotli tool and written into a generated C++ source
# (config/embed_assets.cmake), compiled into the library tambolin_assets, which provides
# embedded_assets(). The icon style sheet and font are first cut down to the icons the page
# draws (scripts/subset_icons.py); the full files stay in web/assets.
find_program(TAMBOLIN_BROTLI brotli REQUIRED)

# The icon subset needs fontTools and its WOFF2 support (Debian's python3-fonttools and
# python3-brotli), which only Debian's own Python may have when another python3 comes first.
if(NOT TAMBOLIN_FONT_PYTHON)
  find_program(TAMBOLIN_PYTHON3_ON_PATH python3)
  foreach(candidate IN ITEMS /usr/bin/python3 ${TAMBOLIN_PYTHON3_ON_PATH})
    execute_process(COMMAND ${candidate} -c "import fontTools.subset, brotli"
                    RESULT_VARIABLE no_fonttools OUTPUT_QUIET ERROR_QUIET)
    if(no_fonttools EQUAL 0)
      set(TAMBOLIN_FONT_PYTHON ${candidate} CACHE FILEPATH "Python 3 with fontTools and Brotli, for the icon subset")
      break()
    endif()
  endforeach()
  if(NOT TAMBOLIN_FONT_PYTHON)
    message(FATAL_ERROR "Cutting the icon font down needs Python 3 with fontTools and Brotli: install "
                        "Debian's python3-fonttools and python3-brotli (scripts/install-deps.sh)")
  endif()
endif()

set(TAMBOLIN_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(TAMBOLIN_ASSETS_OUT ${CMAKE_CURRENT_BINARY_DIR}/assets)

# The page's files, by the path the page requests them under: the document, its modules (the
# main module imports the others), the style sheets, the fonts and the logo.
set(TAMBOLIN_WEB_ASSETS
  index.html
  main.js
  audio.js
  icons.js
  bridge.js
  text.js
  page_state.js
  in_place.js
  playback_indicators.js
  workspace.js
  track_picker.js
  virtual_list.js
  styles.css
  assets/tabler-icons.min.css
  assets/fonts/tabler-icons.woff2
  assets/plus-jakarta-sans.ttf
  assets/logo-tambolin.webp)

# The window icons ride in the same table under /icons/; the page never requests them.
set(TAMBOLIN_WINDOW_ICONS icon-16.png icon-32.png icon-48.png icon-64.png)

# The icon style sheet and font as the build cuts them, from the icon names of the page's
# scripts and markup; the build stops, naming the icon, when one is missing from the full files.
set(TAMBOLIN_ICON_STYLESHEET assets/tabler-icons.min.css)
set(TAMBOLIN_ICON_FONT assets/fonts/tabler-icons.woff2)
set(TAMBOLIN_ICON_SUBSET_DIR ${TAMBOLIN_ASSETS_OUT}/icon-subset)
set(TAMBOLIN_ICON_SUBSET_DIR ${TAMBOLIN_ICON_SUBSET_DIR} PARENT_SCOPE)  # for the subset's test
set(TAMBOLIN_ICON_PAGE_FILES "")
foreach(file IN LISTS TAMBOLIN_WEB_ASSETS)
  if(file MATCHES "\\.(js|html)$")
    list(APPEND TAMBOLIN_ICON_PAGE_FILES ${TAMBOLIN_WEB_DIR}/${file})
  endif()
endforeach()
add_custom_command(
  OUTPUT ${TAMBOLIN_ICON_SUBSET_DIR}/${TAMBOLIN_ICON_STYLESHEET} ${TAMBOLIN_ICON_SUBSET_DIR}/${TAMBOLIN_ICON_FONT}
  COMMAND ${TAMBOLIN_FONT_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/subset_icons.py
          --stylesheet ${TAMBOLIN_WEB_DIR}/${TAMBOLIN_ICON_STYLESHEET} --font ${TAMBOLIN_WEB_DIR}/${TAMBOLIN_ICON_FONT}
          --out-stylesheet ${TAMBOLIN_ICON_SUBSET_DIR}/${TAMBOLIN_ICON_STYLESHEET}
          --out-font ${TAMBOLIN_ICON_SUBSET_DIR}/${TAMBOLIN_ICON_FONT} ${TAMBOLIN_ICON_PAGE_FILES}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/subset_icons.py ${TAMBOLIN_ICON_PAGE_FILES}
          ${TAMBOLIN_WEB_DIR}/${TAMBOLIN_ICON_STYLESHEET} ${TAMBOLIN_WEB_DIR}/${TAMBOLIN_ICON_FONT}
  COMMENT "Cutting the icon style sheet and font down to the page's icons"
  VERBATIM)

set(TAMBOLIN_ASSET_REQUEST_PATHS "")
set(TAMBOLIN_ASSET_SOURCES "")
foreach(file IN LISTS TAMBOLIN_WEB_ASSETS)
  list(APPEND TAMBOLIN_ASSET_REQUEST_PATHS /${file})
  if(file STREQUAL TAMBOLIN_ICON_STYLESHEET OR file STREQUAL TAMBOLIN_ICON_FONT)
    list(APPEND TAMBOLIN_ASSET_SOURCES ${TAMBOLIN_ICON_SUBSET_DIR}/${file})
  else()
    list(APPEND TAMBOLIN_ASSET_SOURCES ${TAMBOLIN_WEB_DIR}/${file})
  endif()
endforeach()
foreach(file IN LISTS TAMBOLIN_WINDOW_ICONS)
  list(APPEND TAMBOLIN_ASSET_REQUEST_PATHS /icons/${file})
  list(APPEND TAMBOLIN_ASSET_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/icons/${file})
endforeach()

# One compression step per file, then the generated table source over them.
set(manifest_text "")
set(sources_text "")
set(source_rows "")
set(compressed_files "")
foreach(request_path source IN ZIP_LISTS TAMBOLIN_ASSET_REQUEST_PATHS TAMBOLIN_ASSET_SOURCES)
  string(APPEND sources_text "${request_path}|${source}\n")
  string(APPEND source_rows "    {\"${request_path}\", \"${source}\"},\n")
  set(output ${TAMBOLIN_ASSETS_OUT}${request_path}.br)
  get_filename_component(output_dir ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    # Stamped now, not with the source's time (which brotli would copy, rounded down to the
    # second, leaving the output older than its source and so compressed again on every build).
    COMMAND ${TAMBOLIN_BROTLI} -q 11 -f --no-copy-stat -o ${output} ${source}
    DEPENDS ${source}
    COMMENT "Compressing ${request_path}"
    VERBATIM)
  list(APPEND compressed_files ${output})
  string(APPEND manifest_text "${request_path}|${output}\n")
endforeach()
set(manifest ${TAMBOLIN_ASSETS_OUT}/embedded_assets.manifest)
file(CONFIGURE OUTPUT ${manifest} CONTENT "${manifest_text}" @ONLY)
# Which file each entry holds, for the start-up benchmark's bare window (the same page from
# plain files) and for the tests that compare what is served with what was stored.
set(TAMBOLIN_EMBEDDED_ASSET_SOURCES ${TAMBOLIN_ASSETS_OUT}/embedded_assets.sources PARENT_SCOPE)
file(CONFIGURE OUTPUT ${TAMBOLIN_ASSETS_OUT}/embedded_assets.sources CONTENT "${sources_text}" @ONLY)
file(CONFIGURE OUTPUT ${TAMBOLIN_GENERATED_DIR}/tambolin/embedded_asset_sources.h CONTENT
"// Generated by config/assets.cmake: the file the build stored under each path of the asset table.
#pragma once
#include <string_view>

namespace tambolin::build {

struct EmbeddedAssetSource {
  std::string_view path;  // as looked up in the table
  std::string_view file;  // what the build compressed into it
};

inline constexpr EmbeddedAssetSource kEmbeddedAssetSources[] = {
${source_rows}};

}  // namespace tambolin::build
" @ONLY)
set(generated ${TAMBOLIN_ASSETS_OUT}/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${generated}
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DFUNCTION=embedded_assets
          -DOUTPUT=${generated} -P ${CMAKE_CURRENT_SOURCE_DIR}/embed_assets.cmake
  DEPENDS ${compressed_files} ${manifest} ${CMAKE_CURRENT_SOURCE_DIR}/embed_assets.cmake
  COMMENT "Generating the embedded asset table"
  VERBATIM)

add_library(tambolin_assets STATIC ${generated})
target_include_directories(tambolin_assets PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tambolin_assets PRIVATE tambolin_warnings)
