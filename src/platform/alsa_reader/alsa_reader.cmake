# The reader of ALSA's configuration, `tambolin-alsa-default-pcm`: a small program of its own
# that the programs start (and kill when it takes too long), linked with ALSA alone so that it
# starts in a few milliseconds. Its reading is an object library of its own, compiled once, for
# the program and for the unit tests that read configurations directly; the platform library
# itself neither holds it nor links ALSA. Beside the programs in the build, in libexec when
# installed (cmake/Install.cmake). Built also without the shell: the unit tests start it.
add_library(tambolin_alsa_default_pcm OBJECT ${CMAKE_CURRENT_LIST_DIR}/alsa_default_pcm.cpp)
target_include_directories(tambolin_alsa_default_pcm PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)
target_link_libraries(tambolin_alsa_default_pcm PUBLIC PkgConfig::ALSA PRIVATE tambolin_warnings)

add_executable(tambolin-alsa-default-pcm ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(tambolin-alsa-default-pcm PRIVATE tambolin_alsa_default_pcm tambolin_warnings)
set_target_properties(tambolin-alsa-default-pcm PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/src/app)
