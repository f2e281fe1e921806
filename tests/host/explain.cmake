# The key check explained device by device, on machines laid out from scenarios.
target_link_libraries(test_key_explain PRIVATE key_explain gandrel_objs gandrel_scenario)
