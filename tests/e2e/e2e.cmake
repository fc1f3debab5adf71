# End-to-end tests: the real test build in its real window under Xvfb, driven through
# WebKitWebDriver by small Python scripts (standard library only).
if(NOT TARGET tambolin-test)
  return()
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(TAMBOLIN_XVFB_RUN xvfb-run)
find_program(TAMBOLIN_WEBKIT_WEBDRIVER WebKitWebDriver)
if(NOT TAMBOLIN_XVFB_RUN OR NOT TAMBOLIN_WEBKIT_WEBDRIVER)
  message(WARNING "xvfb-run or WebKitWebDriver missing: the end-to-end tests are not registered "
                  "(run scripts/install-deps.sh)")
  return()
endif()

find_program(TAMBOLIN_PULSEAUDIO pulseaudio)
if(NOT TAMBOLIN_PULSEAUDIO)
  message(WARNING "pulseaudio missing: the end-to-end tests are not registered (run scripts/install-deps.sh)")
  return()
endif()

# What a run leaves for reading a failure: logs, screenshots, the driver's log with the program's
# and its web process's standard error, and core files in the <name>-work folders.
set(TAMBOLIN_TEST_ARTIFACTS ${CMAKE_BINARY_DIR}/test-artifacts)
# xvfb-run writes the X server's own messages there from the start (<name>-xvfb.log).
file(MAKE_DIRECTORY ${TAMBOLIN_TEST_ARTIFACTS})
# The X server of a run never resets when its last client leaves: a program started again
# within a test must find the display as the one before it left it.
set(TAMBOLIN_XVFB_ARGS -a -s "-screen 0 1440x900x24 -noreset")
# Each script starts its own PulseAudio daemon with a null sink in a folder under here, so the
# window plays through a real sound server.
set(TAMBOLIN_E2E_SOUND ${CMAKE_BINARY_DIR}/e2e-sound)

# A script run under Xvfb with the given arguments, after the artifacts and sound folders.
function(tambolin_add_e2e_test name script)
  add_test(NAME ${name}
    COMMAND ${TAMBOLIN_XVFB_RUN} ${TAMBOLIN_XVFB_ARGS} -e ${TAMBOLIN_TEST_ARTIFACTS}/${name}-xvfb.log
            ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${script}
            --artifacts ${TAMBOLIN_TEST_ARTIFACTS} --sound-folder ${TAMBOLIN_E2E_SOUND} ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT 120 RUN_SERIAL TRUE)
endfunction()

tambolin_add_e2e_test(e2e_shell test_shell.py --binary $<TARGET_FILE:tambolin-test>)

# A server of the test answers on the development address, 127.0.0.1:4173, which the test takes
# itself (run serially like every end-to-end test, it fails saying so when another program
# holds the port): the test build shows its embedded page all the same, and so does the release
# program, whose screen is read from the file where Xvfb keeps it; the program of a development
# build (TAMBOLIN_DEV_PAGE) shows the server's page, whose bridge calls it answers.
tambolin_add_e2e_test(e2e_dev_address_ignored dev_address_e2e.py --binary $<TARGET_FILE:tambolin-test>)
if(TAMBOLIN_DEV_PAGE)
  tambolin_add_e2e_test(e2e_dev_address_shown dev_address_e2e.py --dev-binary $<TARGET_FILE:tambolin>)
else()
  set(framebuffer ${CMAKE_BINARY_DIR}/e2e-framebuffer)
  file(MAKE_DIRECTORY ${framebuffer})
  add_test(NAME e2e_dev_address_release
    COMMAND ${TAMBOLIN_XVFB_RUN} -a -s "-screen 0 1440x900x24 -noreset -fbdir ${framebuffer}"
            -e ${TAMBOLIN_TEST_ARTIFACTS}/e2e_dev_address_release-xvfb.log
            ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/dev_address_e2e.py
            --artifacts ${TAMBOLIN_TEST_ARTIFACTS} --sound-folder ${TAMBOLIN_E2E_SOUND}
            --release-binary $<TARGET_FILE:tambolin> --framebuffer ${framebuffer}/Xvfb_screen0)
  set_tests_properties(e2e_dev_address_release PROPERTIES LABELS e2e TIMEOUT 120 RUN_SERIAL TRUE)
endif()

# The release program itself: no Xvfb for this one (it checks the start without a display).
add_test(NAME e2e_release_build
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_release_build.py
          --binary $<TARGET_FILE:tambolin> --test-binary $<TARGET_FILE:tambolin-test>
          --test-port ${TAMBOLIN_TEST_SERVICE_PORT})
set_tests_properties(e2e_release_build PROPERTIES LABELS e2e TIMEOUT 60 RUN_SERIAL TRUE)

# `cmake --install` into a temporary prefix: the files where the desktop looks for them, both
# checked by the desktop's validators, and the installed program's window class.
add_test(NAME e2e_install
  COMMAND ${TAMBOLIN_XVFB_RUN} ${TAMBOLIN_XVFB_ARGS} -e ${TAMBOLIN_TEST_ARTIFACTS}/e2e_install-xvfb.log
          ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_install.py
          --cmake ${CMAKE_COMMAND} --build-dir ${CMAKE_BINARY_DIR} --release-binary $<TARGET_FILE:tambolin>
          --icons ${PROJECT_SOURCE_DIR}/config/icons --identifier ${TAMBOLIN_APP_IDENTIFIER}
          --product-name "${TAMBOLIN_PRODUCT_NAME}" --version ${PROJECT_VERSION})
set_tests_properties(e2e_install PROPERTIES LABELS e2e TIMEOUT 300 RUN_SERIAL TRUE)

# The account screens against the standalone fake service on the test build's fixed port; the
# lock keeps every test that uses that port from running at the same time.
if(TARGET fake_service)
  function(tambolin_add_service_e2e_test name script)
    tambolin_add_e2e_test(${name} ${script}
      --binary $<TARGET_FILE:tambolin-test> --fake-service $<TARGET_FILE:fake_service>
      --service-port ${TAMBOLIN_TEST_SERVICE_PORT} ${ARGN})
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK tambolin_test_service_port)
  endfunction()

  tambolin_add_service_e2e_test(e2e_account account_e2e.py)
  # Playlist editing pushed to the same fake service and back after a restart.
  tambolin_add_service_e2e_test(e2e_library library_e2e.py)
  # Tracks, pads and the mixer played through the program's own proxy and bridge.
  tambolin_add_service_e2e_test(e2e_playback playback_e2e.py --fixtures ${PROJECT_SOURCE_DIR}/tests/fixtures)
  set_tests_properties(e2e_playback PROPERTIES TIMEOUT 600)
  # MP3 import through the test build's file dialog, and a playlist downloaded and played
  # with the service stopped.
  tambolin_add_service_e2e_test(e2e_import_offline import_offline_e2e.py --fixtures ${PROJECT_SOURCE_DIR}/tests/fixtures)
  set_tests_properties(e2e_import_offline PROPERTIES TIMEOUT 600)
endif()

# The page alone in WebKitGTK's MiniBrowser (from libwebkit2gtk-4.1-0): outside the shell, and
# with a stand-in bridge whose calls the test answers.
find_program(TAMBOLIN_MINIBROWSER MiniBrowser
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/webkit2gtk-4.1 NO_DEFAULT_PATH)
if(TAMBOLIN_MINIBROWSER)
  tambolin_add_e2e_test(e2e_page page_e2e.py --browser ${TAMBOLIN_MINIBROWSER} --web ${PROJECT_SOURCE_DIR}/web)
  set_tests_properties(e2e_page PROPERTIES TIMEOUT 600)
else()
  message(WARNING "WebKitGTK's MiniBrowser not found: the page-only end-to-end test is not registered")
endif()
