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

set(TAMBOLIN_TEST_ARTIFACTS ${CMAKE_BINARY_DIR}/test-artifacts)

function(tambolin_add_e2e_test name script)
  add_test(NAME ${name}
    COMMAND ${TAMBOLIN_XVFB_RUN} -a -s "-screen 0 1440x900x24"
            ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${script}
            --binary $<TARGET_FILE:tambolin-test> --artifacts ${TAMBOLIN_TEST_ARTIFACTS})
  set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT 120 RUN_SERIAL TRUE)
endfunction()

tambolin_add_e2e_test(e2e_shell test_shell.py)

# The release program itself: no Xvfb for this one (it checks the start without a display).
add_test(NAME e2e_release_build
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_release_build.py
          --binary $<TARGET_FILE:tambolin> --test-binary $<TARGET_FILE:tambolin-test>
          --test-port ${TAMBOLIN_TEST_SERVICE_PORT})
set_tests_properties(e2e_release_build PROPERTIES LABELS e2e TIMEOUT 60 RUN_SERIAL TRUE)

# `cmake --install` into a temporary prefix: the files where the desktop looks for them, both
# checked by the desktop's validators, and the installed program's window class.
add_test(NAME e2e_install
  COMMAND ${TAMBOLIN_XVFB_RUN} -a -s "-screen 0 1440x900x24"
          ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_install.py
          --cmake ${CMAKE_COMMAND} --build-dir ${CMAKE_BINARY_DIR} --release-binary $<TARGET_FILE:tambolin>
          --icons ${PROJECT_SOURCE_DIR}/config/icons --identifier ${TAMBOLIN_APP_IDENTIFIER}
          --product-name "${TAMBOLIN_PRODUCT_NAME}" --version ${PROJECT_VERSION})
set_tests_properties(e2e_install PROPERTIES LABELS e2e TIMEOUT 120 RUN_SERIAL TRUE)

# The account screens against the standalone fake service on the test build's fixed port; the
# lock keeps every test that uses that port from running at the same time.
if(TARGET fake_service)
  add_test(NAME e2e_account
    COMMAND ${TAMBOLIN_XVFB_RUN} -a -s "-screen 0 1440x900x24"
            ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/account_e2e.py
            --binary $<TARGET_FILE:tambolin-test> --fake-service $<TARGET_FILE:fake_service>
            --service-port ${TAMBOLIN_TEST_SERVICE_PORT} --artifacts ${TAMBOLIN_TEST_ARTIFACTS})
  set_tests_properties(e2e_account PROPERTIES LABELS e2e TIMEOUT 120 RUN_SERIAL TRUE
                       RESOURCE_LOCK tambolin_test_service_port)

  # Playlist editing pushed to the same fake service and back after a restart.
  add_test(NAME e2e_library
    COMMAND ${TAMBOLIN_XVFB_RUN} -a -s "-screen 0 1440x900x24"
            ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/library_e2e.py
            --binary $<TARGET_FILE:tambolin-test> --fake-service $<TARGET_FILE:fake_service>
            --service-port ${TAMBOLIN_TEST_SERVICE_PORT} --artifacts ${TAMBOLIN_TEST_ARTIFACTS})
  set_tests_properties(e2e_library PROPERTIES LABELS e2e TIMEOUT 120 RUN_SERIAL TRUE
                       RESOURCE_LOCK tambolin_test_service_port)
endif()

# The page alone in WebKitGTK's MiniBrowser (from libwebkit2gtk-4.1-0): outside the shell, and
# with a stand-in bridge whose calls the test answers.
find_program(TAMBOLIN_MINIBROWSER MiniBrowser
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/webkit2gtk-4.1 NO_DEFAULT_PATH)
if(TAMBOLIN_MINIBROWSER)
  add_test(NAME e2e_page
    COMMAND ${TAMBOLIN_XVFB_RUN} -a -s "-screen 0 1440x900x24"
            ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/page_e2e.py
            --browser ${TAMBOLIN_MINIBROWSER} --web ${PROJECT_SOURCE_DIR}/web
            --artifacts ${TAMBOLIN_TEST_ARTIFACTS})
  set_tests_properties(e2e_page PROPERTIES LABELS e2e TIMEOUT 120 RUN_SERIAL TRUE)
else()
  message(WARNING "WebKitGTK's MiniBrowser not found: the page-only end-to-end test is not registered")
endif()
