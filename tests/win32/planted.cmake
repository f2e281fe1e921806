# planted_host: a folder of its own (bin/planted) with the host program, copies of Gandrel.dll
# and Tessary.dll (an update tool loads them from its folder), and planted_module.c built as a
# hid.dll and a TSP_Review.dll that leave a marker when loaded.
set(planted_dir ${CMAKE_BINARY_DIR}/bin/planted)
foreach(planted hid TSP_Review)
  add_library(planted_${planted} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/planted_module.c)
  set_target_properties(planted_${planted} PROPERTIES PREFIX "" OUTPUT_NAME ${planted}
                        RUNTIME_OUTPUT_DIRECTORY ${planted_dir})
  if(MINGW)
    target_link_options(planted_${planted} PRIVATE -static -static-libgcc)
  endif()
endforeach()
add_executable(planted_host ${CMAKE_CURRENT_SOURCE_DIR}/planted_host.cpp)
target_include_directories(planted_host PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
set_target_properties(planted_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${planted_dir})
if(MINGW)
  target_link_options(planted_host PRIVATE -static -static-libgcc -static-libstdc++)
endif()
# The copies follow every build of the DLLs.
add_custom_target(planted_copies ALL
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Gandrel> $<TARGET_FILE:Tessary> ${planted_dir}/
  DEPENDS Gandrel Tessary)
add_dependencies(planted_host planted_hid planted_TSP_Review planted_copies)
gandrel_win32_test_run(planted_dlls planted_host)
# Its markers are files beside it, which both prefix kinds' runs would see.
gandrel_wine_test_append(planted_dlls RESOURCE_LOCK build_bin_files)
