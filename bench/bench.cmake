# What serving the page's files from the embedded table costs at start-up, against plain copies.
add_executable(page_assets_bench ${CMAKE_CURRENT_SOURCE_DIR}/startup/page_assets_bench.cpp)
target_link_libraries(page_assets_bench PRIVATE tambolin_backend benchmark::benchmark
  benchmark::benchmark_main tambolin_warnings)
tambolin_add_bench_test(page_assets_bench)

# The start-up benchmark of the real program: `cmake --build build --target bench_startup`.
# A measurement, not a test: it prints its figures and checks nothing. It times the test build
# against bare_window, a bare WebKitGTK window that shows the same page files (the floor).
if(NOT TARGET tambolin-test)
  return()
endif()
find_package(Python3 COMPONENTS Interpreter)
find_program(TAMBOLIN_XVFB_RUN xvfb-run)
if(NOT Python3_Interpreter_FOUND OR NOT TAMBOLIN_XVFB_RUN)
  return()
endif()

# Bench code may link WebKitGTK; nothing of the program's is in it.
pkg_check_modules(BARE_WINDOW_WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
add_executable(bare_window ${CMAKE_CURRENT_SOURCE_DIR}/startup/bare_window.cpp)
target_link_libraries(bare_window PRIVATE PkgConfig::BARE_WINDOW_WEBKITGTK tambolin_warnings)

add_custom_target(bench_startup
  COMMAND ${TAMBOLIN_XVFB_RUN} -a -s "-screen 0 1440x900x24"
          ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/startup/startup_bench.py
          --binary $<TARGET_FILE:tambolin-test> --floor $<TARGET_FILE:bare_window>
          --floor-sources ${TAMBOLIN_EMBEDDED_ASSET_SOURCES} --runs 20
  DEPENDS tambolin-test bare_window
  USES_TERMINAL
  COMMENT "Measuring the start-up time and memory of the program against a bare window")

# The window benchmarks once at their smallest, as tests labelled `bench` (see
# tambolin_add_bench_test): a script ends with an error when its measured run fails. Their logs
# go to build/bench-logs/smoke.
set(TAMBOLIN_BENCH_SMOKE_LOGS ${CMAKE_BINARY_DIR}/bench-logs/smoke)
file(MAKE_DIRECTORY ${TAMBOLIN_BENCH_SMOKE_LOGS})
function(tambolin_add_window_bench_test name script)
  add_test(NAME ${name}
    COMMAND ${TAMBOLIN_XVFB_RUN} -a -s "-screen 0 1440x900x24 -noreset" -e ${TAMBOLIN_BENCH_SMOKE_LOGS}/${name}-xvfb.log
            ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS bench TIMEOUT 600)
endfunction()
tambolin_add_window_bench_test(bench_window_startup startup/startup_bench.py
  --binary $<TARGET_FILE:tambolin-test> --floor $<TARGET_FILE:bare_window>
  --floor-sources ${TAMBOLIN_EMBEDDED_ASSET_SOURCES} --runs 1 --idle 0.5)

# Whether the program's web process gets the ALSA sink ranked first where ALSA plays through the
# sound server, the reader of ALSA's configuration's time to answer, and the program's start to its
# web process against the bare window's: `cmake --build build --target bench_sound_choice`.
set(TAMBOLIN_SOUND_CHOICE_ARGS --reader $<TARGET_FILE:tambolin-alsa-default-pcm> --binary $<TARGET_FILE:tambolin>
    --floor $<TARGET_FILE:bare_window> --floor-sources ${TAMBOLIN_EMBEDDED_ASSET_SOURCES})
add_custom_target(bench_sound_choice
  COMMAND ${TAMBOLIN_XVFB_RUN} -a -s "-screen 0 1440x900x24"
          ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/startup/sound_choice_bench.py
          ${TAMBOLIN_SOUND_CHOICE_ARGS} --rounds 40
  DEPENDS tambolin tambolin-alsa-default-pcm bare_window
  USES_TERMINAL
  COMMENT "Measuring the choice of the web process's sound output at start-up")
tambolin_add_window_bench_test(bench_window_sound_choice startup/sound_choice_bench.py
  ${TAMBOLIN_SOUND_CHOICE_ARGS} --rounds 1)

# Time from a press of play to sound in the real window, with the program's sound output and
# with PulseAudio's own sink, into a private PulseAudio daemon's null sink:
# `cmake --build build --target bench_time_to_sound`.
find_program(TAMBOLIN_PULSEAUDIO pulseaudio)
find_program(TAMBOLIN_PAREC parec)
if(TARGET fake_service AND TAMBOLIN_PULSEAUDIO AND TAMBOLIN_PAREC)
  add_custom_target(bench_time_to_sound
    COMMAND ${TAMBOLIN_XVFB_RUN} -a -s "-screen 0 1440x900x24"
            ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/time_to_sound/time_to_sound_bench.py
            --binary $<TARGET_FILE:tambolin-test> --fake-service $<TARGET_FILE:fake_service>
            --service-port ${TAMBOLIN_TEST_SERVICE_PORT} --presses 50 --rounds 2
            --work ${CMAKE_BINARY_DIR}/bench-time-to-sound --json ${CMAKE_BINARY_DIR}/bench-time-to-sound/presses.json
    DEPENDS tambolin-test fake_service
    USES_TERMINAL
    COMMENT "Measuring the time from a press of play to sound")
  # The fake service on the test build's port: the lock keeps the end-to-end tests off it.
  tambolin_add_window_bench_test(bench_window_time_to_sound time_to_sound/time_to_sound_bench.py
    --binary $<TARGET_FILE:tambolin-test> --fake-service $<TARGET_FILE:fake_service>
    --service-port ${TAMBOLIN_TEST_SERVICE_PORT} --presses 1 --rounds 1 --output alsasink --pattern "fresh play"
    --work ${TAMBOLIN_BENCH_SMOKE_LOGS}/time-to-sound)
  # A press that never moved or sounded is printed as an endless wait ("median inf"), not raised.
  set_tests_properties(bench_window_time_to_sound PROPERTIES RESOURCE_LOCK tambolin_test_service_port
    FAIL_REGULAR_EXPRESSION "median inf")
endif()

# The end-to-end edit and memory benchmarks of the real window on big libraries, against the
# standalone fake service on the test build's port (so no end-to-end test may run meanwhile):
#   cmake --build build --target bench_edit_road      (press to screen for each edit)
#   cmake --build build --target bench_window_memory  (the program's memory after load and rounds)
# Measurements, not tests: they print their figures and check nothing. Their logs go to
# build/bench-logs.
if(TARGET fake_service)
  set(TAMBOLIN_WINDOW_BENCH_ARGS --binary $<TARGET_FILE:tambolin-test> --fake-service $<TARGET_FILE:fake_service>
      --service-port ${TAMBOLIN_TEST_SERVICE_PORT} --log-folder ${CMAKE_BINARY_DIR}/bench-logs)
  # The X server's reports of changed pixels, for the edit benchmark's "on screen" (X11 and its
  # DAMAGE extension; bench code, nothing of the program's).
  pkg_check_modules(DAMAGE_WATCH_X11 REQUIRED IMPORTED_TARGET x11 xdamage)
  add_executable(damage_watch ${CMAKE_CURRENT_SOURCE_DIR}/edit_road/damage_watch.c)
  target_link_libraries(damage_watch PRIVATE PkgConfig::DAMAGE_WATCH_X11)
  target_compile_options(damage_watch PRIVATE -Wall -Wextra -Wpedantic $<$<BOOL:${TAMBOLIN_WARNINGS_AS_ERRORS}>:-Werror>)
  add_custom_target(bench_edit_road
    COMMAND ${TAMBOLIN_XVFB_RUN} -a -s "-screen 0 1440x900x24 -noreset"
            ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/edit_road/edit_bench.py ${TAMBOLIN_WINDOW_BENCH_ARGS}
            --damage-watch $<TARGET_FILE:damage_watch>
    DEPENDS tambolin-test fake_service damage_watch
    USES_TERMINAL
    COMMENT "Measuring edits in the real window, press to screen")
  add_custom_target(bench_window_memory
    COMMAND ${TAMBOLIN_XVFB_RUN} -a -s "-screen 0 1440x900x24 -noreset"
            ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/edit_road/memory_bench.py ${TAMBOLIN_WINDOW_BENCH_ARGS}
    DEPENDS tambolin-test fake_service
    USES_TERMINAL
    COMMENT "Measuring the memory of the real window")
  set(smoke_args --binary $<TARGET_FILE:tambolin-test> --fake-service $<TARGET_FILE:fake_service>
      --service-port ${TAMBOLIN_TEST_SERVICE_PORT} --log-folder ${TAMBOLIN_BENCH_SMOKE_LOGS})
  tambolin_add_window_bench_test(bench_window_edit_road edit_road/edit_bench.py ${smoke_args}
    --sizes 1000 --presses 1 --damage-watch $<TARGET_FILE:damage_watch>)
  tambolin_add_window_bench_test(bench_window_memory edit_road/memory_bench.py ${smoke_args}
    --sizes 1000 --rounds 1 --idle 0.5)
  tambolin_add_window_bench_test(bench_window_idle edit_road/idle_bench.py ${smoke_args}
    --floor $<TARGET_FILE:bare_window> --floor-sources ${TAMBOLIN_EMBEDDED_ASSET_SOURCES}
    --tracks 1000 --seconds 2 --settle 0.5)
  tambolin_add_window_bench_test(bench_window_sync_press edit_road/sync_press_bench.py ${smoke_args}
    --tracks 1000 --presses 1)
  set_tests_properties(bench_window_edit_road bench_window_memory bench_window_idle bench_window_sync_press
    PROPERTIES RESOURCE_LOCK tambolin_test_service_port)
  # The web process's processor time while one track plays at 5,000 tracks, against the same
  # element playing with the indicator updates off (`--smoke` for the smallest run).
  if(TAMBOLIN_PULSEAUDIO)
    add_custom_target(bench_playback_cpu
      COMMAND ${TAMBOLIN_XVFB_RUN} -a -s "-screen 0 1440x900x24 -noreset"
              ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/playback/playback_cpu_bench.py ${TAMBOLIN_WINDOW_BENCH_ARGS}
      DEPENDS tambolin-test fake_service
      USES_TERMINAL
      COMMENT "Measuring the page's processor time while a track plays")
    tambolin_add_window_bench_test(bench_window_playback_cpu playback/playback_cpu_bench.py ${smoke_args}
      --smoke)
    set_tests_properties(bench_window_playback_cpu PROPERTIES RESOURCE_LOCK tambolin_test_service_port)
  endif()
endif()
