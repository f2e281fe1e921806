# lock_contention: many processes on one key's lock through the real named mutex. A quick run
# is a test; the full run (8 x 200 or more) is `cmake/wine-run.sh <build>/bin/lock_contention.exe 8 200`.
add_executable(lock_contention ${CMAKE_CURRENT_SOURCE_DIR}/lock_contention.cpp)
target_include_directories(lock_contention PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(lock_contention PRIVATE gandrel_objs)
if(MINGW)
  target_link_options(lock_contention PRIVATE -static -static-libgcc -static-libstdc++)
endif()
gandrel_wine_test(lock_contention_quick COMMAND lock_contention 8 50
                  PROPERTIES TIMEOUT 300 FAIL_REGULAR_EXPRESSION "FAILED:")
