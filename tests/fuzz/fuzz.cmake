# Fuzz targets for the readers of outside input. Each target is one LLVMFuzzerTestOneInput.
#  - Always: replay_<target>, a plain program that replays the committed corpus in
#    fuzz/corpus/<target>/ and big generated inputs; registered as a test (labels unit, fuzz).
#  - With -DTAMBOLIN_FUZZ=ON (clang): fuzz_<target>, linked with libFuzzer, run by hand.
set(TAMBOLIN_FUZZ_TARGETS
  json_records saved_session identity_records home_operations command_arguments offline_files
  loopback_request_head range_header media_bytes)

set(fuzz_dir ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
add_library(tambolin_fuzz_readers STATIC ${fuzz_dir}/loopback_readers.cpp)
target_link_libraries(tambolin_fuzz_readers PUBLIC tambolin_backend PRIVATE tambolin_warnings)

foreach(target ${TAMBOLIN_FUZZ_TARGETS})
  set(source ${fuzz_dir}/${target}_fuzz.cpp)
  add_executable(replay_${target} ${source} ${fuzz_dir}/replay_main.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/big_json.cpp)
  target_include_directories(replay_${target} PRIVATE ${fuzz_dir} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(replay_${target} PRIVATE tambolin_fuzz_readers tambolin_warnings)
  add_test(NAME fuzz_replay_${target}
    COMMAND replay_${target} --generated ${fuzz_dir}/corpus/${target})
  set_tests_properties(fuzz_replay_${target} PROPERTIES LABELS "unit;fuzz" TIMEOUT 300)

  if(TAMBOLIN_FUZZ)
    add_executable(fuzz_${target} ${source})
    target_include_directories(fuzz_${target} PRIVATE ${fuzz_dir})
    target_link_libraries(fuzz_${target} PRIVATE tambolin_fuzz_readers)
    target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
  endif()
endforeach()
