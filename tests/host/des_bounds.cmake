# The DES tests once more over DES built with array bounds checks, in every host build: a round
# key computed past the sixteen lands in the decryption schedule, which is written afterwards,
# so nothing but a bounds check sees it.
add_executable(test_des_bounds_checked ${CMAKE_CURRENT_SOURCE_DIR}/test_des.cpp
                                       ${CMAKE_SOURCE_DIR}/implement/code/middleware/DTM/des.cpp)
target_include_directories(test_des_bounds_checked PRIVATE ${CMAKE_SOURCE_DIR}/implement/code/middleware/DTM)
target_compile_options(test_des_bounds_checked PRIVATE -fsanitize=bounds -fno-sanitize-recover=bounds)
target_link_options(test_des_bounds_checked PRIVATE -fsanitize=bounds)
target_link_libraries(test_des_bounds_checked PRIVATE GTest::gtest GTest::gtest_main)
gtest_discover_tests(test_des_bounds_checked TEST_PREFIX "bounds_checked." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
