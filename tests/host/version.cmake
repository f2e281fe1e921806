# gandrel-sim --version prints the project version, the one of the DLLs and the packages.
string(REPLACE "." "\\." version_re "${PROJECT_VERSION}")
add_test(NAME gandrel_sim_version COMMAND gandrel-sim --version)
set_tests_properties(gandrel_sim_version PROPERTIES PASS_REGULAR_EXPRESSION "^gandrel-sim ${version_re}\n$" TIMEOUT 60)
