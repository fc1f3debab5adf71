# The fake service as a standalone program for end-to-end tests.
add_executable(fake_service
  ${CMAKE_CURRENT_SOURCE_DIR}/support/standalone/fake_service_main.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/standalone/route_modules.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/standalone/request_log_route.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/standalone/media_control_route.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/standalone/generated_library.cpp)
target_link_libraries(fake_service PRIVATE tambolin_test_support tambolin_warnings Threads::Threads)
# The fake service's own unit tests check the generated library too.
if(TARGET unit_fake_service)
  target_sources(unit_fake_service PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support/standalone/generated_library.cpp)
endif()
