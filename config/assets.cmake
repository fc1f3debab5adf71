# The web page and the window icons, stored in the program Brotli-compressed. Every file is
# compressed at build time with Debian's brotli tool and written into a generated C++ source
# (config/embed_assets.cmake), compiled into the library tambolin_assets, which provides
# embedded_assets() and window_icons().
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

set(TAMBOLIN_WINDOW_ICONS icon-16.png icon-32.png icon-48.png icon-64.png)

# Adds one compression step per file and a generated table source over them.
function(tambolin_asset_table function source_dir out_dir)
  set(files ${ARGN})
  set(manifest_text "")
  set(compressed_files "")
  foreach(file IN LISTS files)
    set(input ${source_dir}/${file})
    set(output ${out_dir}/${file}.br)
    get_filename_component(output_dir ${output} DIRECTORY)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
      COMMAND ${TAMBOLIN_BROTLI} -q 11 -f -o ${output} ${input}
      DEPENDS ${input}
      COMMENT "Compressing ${file}"
      VERBATIM)
    list(APPEND compressed_files ${output})
    string(APPEND manifest_text "/${file}|${output}\n")
  endforeach()
  set(manifest ${out_dir}/${function}.manifest)
  file(CONFIGURE OUTPUT ${manifest} CONTENT "${manifest_text}" @ONLY)
  set(generated ${out_dir}/${function}.cpp)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DFUNCTION=${function}
            -DOUTPUT=${generated} -P ${CMAKE_CURRENT_SOURCE_DIR}/embed_assets.cmake
    DEPENDS ${compressed_files} ${manifest} ${CMAKE_CURRENT_SOURCE_DIR}/embed_assets.cmake
    COMMENT "Generating the asset table ${function}"
    VERBATIM)
  set(TAMBOLIN_GENERATED_ASSET_SOURCES ${TAMBOLIN_GENERATED_ASSET_SOURCES} ${generated}
    PARENT_SCOPE)
endfunction()

set(TAMBOLIN_GENERATED_ASSET_SOURCES "")
tambolin_asset_table(embedded_assets ${TAMBOLIN_WEB_DIR} ${TAMBOLIN_ASSETS_OUT}/web
  ${TAMBOLIN_WEB_ASSETS})
tambolin_asset_table(window_icons ${CMAKE_CURRENT_SOURCE_DIR}/icons
  ${TAMBOLIN_ASSETS_OUT}/icons ${TAMBOLIN_WINDOW_ICONS})

add_library(tambolin_assets STATIC ${TAMBOLIN_GENERATED_ASSET_SOURCES})
target_include_directories(tambolin_assets PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tambolin_assets PRIVATE tambolin_warnings)
