# The helper every python suite stands on (tests/support/sim_suite.py), with the host build's
# gandrel-sim.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME python_suite_helper
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/support/sim_suite_test.py --sim $<TARGET_FILE:gandrel-sim>)
set_tests_properties(python_suite_helper PROPERTIES TIMEOUT 300 FAIL_REGULAR_EXPRESSION "FAILED")
