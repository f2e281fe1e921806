# lock_contention: many processes on one key's lock through the real named mutex. A quick run
# is a test; the full run (8 x 200 or more) is `cmake/wine-run.sh <build>/bin/lock_contention.exe 8 200`.
gandrel_win32_program(lock_contention ${CMAKE_CURRENT_SOURCE_DIR}/lock_contention.cpp)
target_link_libraries(lock_contention PRIVATE gandrel_objs)
gandrel_wine_test(lock_contention_quick COMMAND lock_contention 8 50
                  PROPERTIES TIMEOUT 300 FAIL_REGULAR_EXPRESSION "FAILED:")
