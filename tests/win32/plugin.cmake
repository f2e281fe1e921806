# Real plug-in modules for unit_test_plugin_tsp, built from plugin_module.c into bin/ beside the
# test programs. Gandrel.dll loads every TSP_*.dll beside its host program when it is loaded and
# never lists them, so the Gandrel DLL tests that run from bin/ load these as well: the modules
# do nothing when loaded and only count their own calls, so their presence there is harmless.
#
#   TSP_PluginTestA.dll         type 3
#   TSP_PluginTestB.dll         type 5
#   TSP_PluginTestC.dll         type 3: whichever of A and C the search returns later gets 0
#   TSP_PluginTestNoType.dll    no TSP_GetDeviceType
#   TSP_PluginTestEnumFails.dll type 7, TSP_EnumDevices returns -1
function(gandrel_plugin_module name tag type)
  add_library(${name} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/plugin_module.c)
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  target_compile_definitions(${name} PRIVATE PLUGIN_TAG=${tag} PLUGIN_TYPE=${type} ${ARGN})
  if(MINGW)
    target_link_options(${name} PRIVATE -static -static-libgcc)
  endif()
  add_dependencies(unit_test_plugin_tsp ${name})
endfunction()

gandrel_plugin_module(TSP_PluginTestA A 3)
gandrel_plugin_module(TSP_PluginTestB B 5)
gandrel_plugin_module(TSP_PluginTestC C 3)
gandrel_plugin_module(TSP_PluginTestNoType N 9 PLUGIN_NO_TYPE)
gandrel_plugin_module(TSP_PluginTestEnumFails E 7 PLUGIN_ENUM_FAILS)

# The same test program alone in a directory without modules, as its own test.
set(plugin_empty_dir ${CMAKE_BINARY_DIR}/bin/plugin_no_modules)
add_custom_command(TARGET unit_test_plugin_tsp POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${plugin_empty_dir}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:unit_test_plugin_tsp> ${plugin_empty_dir}/)
gandrel_wine_test(unit_test_plugin_tsp_no_modules
                  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${plugin_empty_dir}/unit_test_plugin_tsp.exe no-modules
                  PROPERTIES TIMEOUT 300 FAIL_REGULAR_EXPRESSION "FAILED:")
