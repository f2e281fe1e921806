# Recorded keys replayed by gandrel-sim on the host build alone (the round trip through a capture
# under Wine is in tests/windows_side).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME recorded_keys_replay
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/recorded_replay.py --sim $<TARGET_FILE:gandrel-sim>
                 --fingerprint ${CMAKE_BINARY_DIR}/generated/channel_fingerprint.txt)
set_tests_properties(recorded_keys_replay PROPERTIES TIMEOUT 300 FAIL_REGULAR_EXPRESSION "FAILED")
