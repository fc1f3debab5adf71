# The fake service as a standalone program for end-to-end tests.
add_executable(fake_service
  ${CMAKE_CURRENT_SOURCE_DIR}/support/standalone/fake_service_main.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/standalone/route_modules.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/standalone/request_log_route.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/standalone/media_control_route.cpp)
target_link_libraries(fake_service PRIVATE tambolin_test_support tambolin_warnings Threads::Threads)
