# dll_test_probe hands gandrel-probe a module of its own (probe_module.dll in bin/, beside it)
# whose exports write known debugger output, and compares the file version the probe prints
# with the project version of the generated header.
add_library(probe_module SHARED ${CMAKE_CURRENT_SOURCE_DIR}/probe_module.c)
set_target_properties(probe_module PROPERTIES PREFIX "" OUTPUT_NAME probe_module
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
if(MINGW)
  target_link_options(probe_module PRIVATE -static -static-libgcc)
endif()
add_dependencies(dll_test_probe probe_module)
target_link_libraries(dll_test_probe PRIVATE gandrel_version)
# It writes its capture beside itself, where both prefix kinds' runs would meet.
gandrel_wine_test_append(dll_test_probe RESOURCE_LOCK build_bin_files)
