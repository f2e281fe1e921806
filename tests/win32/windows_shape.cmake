# windows_shape: what the 32-bit DLLs meet in each prefix kind, the 64-bit one above all (WoW64):
# the registry's 32-bit view and hid.dll from SysWOW64. Told which kind its prefix must be.
gandrel_win32_program(windows_shape ${CMAKE_CURRENT_SOURCE_DIR}/windows_shape.cpp)
target_link_libraries(windows_shape PRIVATE advapi32)
add_dependencies(windows_shape Gandrel Tessary)
gandrel_win32_test_run(windows_shape_registry_view_and_system_folder windows_shape @prefix_kind@)
