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

# The end-to-end edit and memory benchmarks of the real window on big libraries, against the
# standalone fake service on the test build's port (so no end-to-end test may run meanwhile):
#   cmake --build build --target bench_edit_road      (press to screen for each edit)
#   cmake --build build --target bench_window_memory  (the program's memory after load and rounds)
# Measurements, not tests: they print their figures and check nothing. Their logs go to
# build/bench-logs.
if(TARGET fake_service)
  set(TAMBOLIN_WINDOW_BENCH_ARGS --binary $<TARGET_FILE:tambolin-test> --fake-service $<TARGET_FILE:fake_service>
      --service-port ${TAMBOLIN_TEST_SERVICE_PORT} --log-folder ${CMAKE_BINARY_DIR}/bench-logs)
  add_custom_target(bench_edit_road
    COMMAND ${TAMBOLIN_XVFB_RUN} -a -s "-screen 0 1440x900x24 -noreset"
            ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/edit_road/edit_bench.py ${TAMBOLIN_WINDOW_BENCH_ARGS}
    DEPENDS tambolin-test fake_service
    USES_TERMINAL
    COMMENT "Measuring edits in the real window, press to screen")
  add_custom_target(bench_window_memory
    COMMAND ${TAMBOLIN_XVFB_RUN} -a -s "-screen 0 1440x900x24 -noreset"
            ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/edit_road/memory_bench.py ${TAMBOLIN_WINDOW_BENCH_ARGS}
    DEPENDS tambolin-test fake_service
    USES_TERMINAL
    COMMENT "Measuring the memory of the real window")
endif()
