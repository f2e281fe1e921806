# windows_shape: what the 32-bit DLLs meet in each prefix kind, the 64-bit one above all (WoW64):
# the registry's 32-bit view and hid.dll from SysWOW64. Told which kind its prefix must be.
add_executable(windows_shape ${CMAKE_CURRENT_SOURCE_DIR}/windows_shape.cpp)
target_include_directories(windows_shape PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(windows_shape PRIVATE advapi32)
if(MINGW)
  target_link_options(windows_shape PRIVATE -static -static-libgcc -static-libstdc++)
endif()
add_dependencies(windows_shape Gandrel Tessary)
gandrel_win32_test_run(windows_shape_registry_view_and_system_folder windows_shape @prefix_kind@)
