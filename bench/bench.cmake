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
