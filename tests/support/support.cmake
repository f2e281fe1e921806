# What host tests, fuzz targets and benchmarks share (tests/support/): the scripted provider, and
# for GoogleTest the machine fixture with its leak check and the expecting keys. Each folder that
# uses it includes this file; the first one makes the target.
if(NOT TARGET gandrel_test_support)
  add_library(gandrel_test_support INTERFACE)
  target_include_directories(gandrel_test_support INTERFACE ${CMAKE_CURRENT_LIST_DIR})
endif()
