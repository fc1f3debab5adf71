# The web page and the window icons, stored in the program Brotli-compressed. Every file is
# compressed at build time with Debian's brotli tool and written into a generated C++ source
# (config/embed_assets.cmake), compiled into the library tambolin_assets, which provides
# embedded_assets().
find_program(TAMBOLIN_BROTLI brotli REQUIRED)

set(TAMBOLIN_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(TAMBOLIN_ASSETS_OUT ${CMAKE_CURRENT_BINARY_DIR}/assets)

# The page's nine files, by the path the page requests them under.
set(TAMBOLIN_WEB_ASSETS
  index.html
  main.js
  audio.js
  icons.js
  styles.css
  assets/tabler-icons.min.css
  assets/fonts/tabler-icons.woff2
  assets/plus-jakarta-sans.ttf
  assets/logo-tambolin.webp)

# The window icons ride in the same table under /icons/; the page never requests them.
set(TAMBOLIN_WINDOW_ICONS icon-16.png icon-32.png icon-48.png icon-64.png)

set(TAMBOLIN_ASSET_REQUEST_PATHS "")
set(TAMBOLIN_ASSET_SOURCES "")
foreach(file IN LISTS TAMBOLIN_WEB_ASSETS)
  list(APPEND TAMBOLIN_ASSET_REQUEST_PATHS /${file})
  list(APPEND TAMBOLIN_ASSET_SOURCES ${TAMBOLIN_WEB_DIR}/${file})
endforeach()
foreach(file IN LISTS TAMBOLIN_WINDOW_ICONS)
  list(APPEND TAMBOLIN_ASSET_REQUEST_PATHS /icons/${file})
  list(APPEND TAMBOLIN_ASSET_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/icons/${file})
endforeach()

# One compression step per file, then the generated table source over them.
set(manifest_text "")
set(compressed_files "")
foreach(request_path source IN ZIP_LISTS TAMBOLIN_ASSET_REQUEST_PATHS TAMBOLIN_ASSET_SOURCES)
  set(output ${TAMBOLIN_ASSETS_OUT}${request_path}.br)
  get_filename_component(output_dir ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND ${TAMBOLIN_BROTLI} -q 11 -f -o ${output} ${source}
    DEPENDS ${source}
    COMMENT "Compressing ${request_path}"
    VERBATIM)
  list(APPEND compressed_files ${output})
  string(APPEND manifest_text "${request_path}|${output}\n")
endforeach()
set(manifest ${TAMBOLIN_ASSETS_OUT}/embedded_assets.manifest)
file(CONFIGURE OUTPUT ${manifest} CONTENT "${manifest_text}" @ONLY)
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
