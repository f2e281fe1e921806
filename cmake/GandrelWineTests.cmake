# The Windows-side tests run in both shapes of Windows the DLLs meet: a 32-bit prefix, and a 64-bit
# prefix where the 32-bit programs run under WoW64 (the registry's 32-bit view, SysWOW64). Each
# kind has a prefix of the build's own, made on first use by cmake/wine-run.sh, and a lock of its
# own, so the two kinds' tests run side by side while each prefix has one test at a time.
#
#   gandrel_wine_test(NAME COMMAND <command...> [PROPERTIES <test properties...>])
#
# registers NAME in the 32-bit prefix (label wine32) and NAME_wow64 in the 64-bit one (label
# wow64). "@prefix_kind@" in the command becomes win32 or win64, for a test that checks which
# shape it met.
#
#   gandrel_wine_test_append(NAME <property> <values...>)
#
# appends to a property of every registration of NAME. Tests that write files into the build's
# own folders (not the prefix's) append RESOURCE_LOCK build_bin_files, so that the two kinds'
# runs of them never overlap.
include_guard(GLOBAL)

option(GANDREL_WOW64_TESTS "Run the Windows-side tests in a 64-bit Wine prefix (WoW64) too; needs wine64" ON)
if(GANDREL_WOW64_TESTS)
  find_program(GANDREL_WINE64 wine64 PATHS /usr/lib/wine /usr/lib64/wine /opt/wine-stable/bin NO_CACHE)
  if(NOT GANDREL_WINE64)
    message(WARNING "wine64 not found: the WoW64 tests (label wow64) will fail; scripts/install-deps.sh "
                    "installs it, or configure with -DGANDREL_WOW64_TESTS=OFF")
  endif()
endif()

function(gandrel_wine_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "COMMAND;PROPERTIES")
  set(kinds win32)
  if(GANDREL_WOW64_TESTS)
    list(APPEND kinds win64)
  endif()
  foreach(kind IN LISTS kinds)
    if(kind STREQUAL "win32")
      set(test ${name})
      set(prefix ${CMAKE_BINARY_DIR}/wineprefix)
      set(lock wine_prefix)
      set(label wine32)
    else()
      set(test ${name}_wow64)
      set(prefix ${CMAKE_BINARY_DIR}/wineprefix64)
      set(lock wine_prefix64)
      set(label wow64)
    endif()
    set(command ${arg_COMMAND})
    list(TRANSFORM command REPLACE "@prefix_kind@" ${kind})
    add_test(NAME ${test} COMMAND ${command})
    # The prefix is named here, never taken from the caller's environment: the tests write its
    # registry.
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "WINEPREFIX=${prefix};WINEARCH=${kind}")
    if(arg_PROPERTIES)
      set_tests_properties(${test} PROPERTIES ${arg_PROPERTIES})
    endif()
    set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK ${lock})
    set_property(TEST ${test} APPEND PROPERTY LABELS ${label})
  endforeach()
endfunction()

function(gandrel_wine_test_append name property)
  foreach(test ${name} ${name}_wow64)
    if(TEST ${test})
      set_property(TEST ${test} APPEND PROPERTY ${property} ${ARGN})
    endif()
  endforeach()
endfunction()
