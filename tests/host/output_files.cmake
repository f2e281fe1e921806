# The files gandrel-sim writes (its transcript) against what the run reads, links and files
# that are there already, on the host build alone (the probe's capture is in tests/windows_side).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME gandrel_sim_output_files
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/output_files.py --sim $<TARGET_FILE:gandrel-sim>
                 --fingerprint ${CMAKE_BINARY_DIR}/generated/channel_fingerprint.txt)
set_tests_properties(gandrel_sim_output_files PROPERTIES TIMEOUT 300 FAIL_REGULAR_EXPRESSION "FAILED")
