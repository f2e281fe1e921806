# The second process of unit_test_lock, built into bin/ beside it: it contends for the same
# lock, and ends while owning it.
add_executable(lock_child ${CMAKE_CURRENT_SOURCE_DIR}/lock_child.cpp)
target_link_libraries(lock_child PRIVATE gandrel_objs)
if(MINGW)
  target_link_options(lock_child PRIVATE -static -static-libgcc -static-libstdc++)
endif()
add_dependencies(unit_test_lock lock_child)
