# dll_test_check_key needs the plug-in test modules beside it.
add_dependencies(dll_test_check_key TSP_PluginTestA TSP_PluginTestB TSP_PluginTestC TSP_PluginTestNoType
                 TSP_PluginTestEnumFails)
