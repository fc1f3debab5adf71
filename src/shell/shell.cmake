# The desktop shell (GTK 3 and WebKitGTK 4.1) and the two programs built on it: `tambolin`,
# with the build settings' addresses, and `tambolin-test`, the test build that talks to the
# fake service on 127.0.0.1 and lets WebKitWebDriver drive its window.

if(NOT TAMBOLIN_BUILD_SHELL)
  return()
endif()

pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

file(GLOB TAMBOLIN_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(FILTER TAMBOLIN_SHELL_SOURCES EXCLUDE REGEX ".*/main(_test_[a-z_]+)?\\.cpp$")
add_library(tambolin_shell STATIC ${TAMBOLIN_SHELL_SOURCES})
target_link_libraries(tambolin_shell PUBLIC tambolin_app PkgConfig::WEBKITGTK PRIVATE tambolin_warnings)

set(TAMBOLIN_PROGRAM_DIR ${CMAKE_BINARY_DIR}/src/app)
# Where the programs find the reader of ALSA's configuration once installed
# (src/platform/alsa_reader/): its folder, relative to the programs' own.
include(GNUInstallDirs)
file(RELATIVE_PATH TAMBOLIN_HELPERS_FROM_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBEXECDIR}/tambolin)

# The test build's fixed port of the fake service on 127.0.0.1.
set(TAMBOLIN_TEST_SERVICE_PORT 38917 CACHE STRING "Port of the fake service that tambolin-test talks to")

add_executable(tambolin ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(tambolin PRIVATE tambolin_shell tambolin_warnings Threads::Threads)
set_target_properties(tambolin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TAMBOLIN_PROGRAM_DIR})
target_compile_definitions(tambolin PRIVATE TAMBOLIN_HELPERS_FROM_PROGRAM="${TAMBOLIN_HELPERS_FROM_PROGRAM}")
add_dependencies(tambolin tambolin-alsa-default-pcm)
if(TAMBOLIN_DEV_PAGE)
  # Only this program: the test build keeps showing the embedded page.
  target_compile_definitions(tambolin PRIVATE TAMBOLIN_DEV_PAGE)
  message(WARNING "TAMBOLIN_DEV_PAGE is on: the program tambolin of this build shows the page of a local "
                  "development server instead of its embedded page; never install or ship it")
endif()

if(TAMBOLIN_BUILD_TESTS)
  # Only this program has the test hooks and the WebDriver automation.
  add_executable(tambolin-test ${CMAKE_CURRENT_LIST_DIR}/main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/main_test_build.cpp
    ${CMAKE_CURRENT_LIST_DIR}/main_test_file_chooser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_build/webdriver_automation.cpp)
  target_compile_definitions(tambolin-test PRIVATE TAMBOLIN_TEST_BUILD
    TAMBOLIN_TEST_SERVICE_PORT=${TAMBOLIN_TEST_SERVICE_PORT}
    TAMBOLIN_HELPERS_FROM_PROGRAM="${TAMBOLIN_HELPERS_FROM_PROGRAM}")
  add_dependencies(tambolin-test tambolin-alsa-default-pcm)
  target_link_libraries(tambolin-test PRIVATE tambolin_shell tambolin_warnings Threads::Threads)
  set_target_properties(tambolin-test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TAMBOLIN_PROGRAM_DIR})
endif()
