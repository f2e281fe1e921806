# cmake -DSOURCE=<source> -DHOST_BUILD=<host build> -P build_host_tools.cmake: makes sure the host
# build has gandrel-sim, the libraries it loads and the contention program, up to date.
if(NOT EXISTS ${HOST_BUILD}/CMakeCache.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} --preset host WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE r)
  if(NOT r EQUAL 0)
    message(FATAL_ERROR "configuring the host build failed")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${HOST_BUILD} --target gandrel-sim Gandrel Tessary windows_contention
                RESULT_VARIABLE r)
if(NOT r EQUAL 0)
  message(FATAL_ERROR "building the host tools failed")
endif()
