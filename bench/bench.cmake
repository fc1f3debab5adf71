# The start-up benchmark of the real program: `cmake --build build --target bench_startup`.
# A measurement, not a test: it prints its figures and checks nothing.
if(NOT TARGET tambolin-test)
  return()
endif()
find_package(Python3 COMPONENTS Interpreter)
find_program(TAMBOLIN_XVFB_RUN xvfb-run)
if(NOT Python3_Interpreter_FOUND OR NOT TAMBOLIN_XVFB_RUN)
  return()
endif()

add_custom_target(bench_startup
  COMMAND ${TAMBOLIN_XVFB_RUN} -a -s "-screen 0 1440x900x24"
          ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/startup/startup_bench.py
          --binary $<TARGET_FILE:tambolin-test> --runs 5
  DEPENDS tambolin-test
  USES_TERMINAL
  COMMENT "Measuring start-up time and memory of the program")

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
endif()
