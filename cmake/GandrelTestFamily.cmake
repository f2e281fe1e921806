# A family of tests is the test sources of a folder whose names share a prefix: each file one test
# program named after it, built alike and linked with the same libraries.
#
#   gandrel_test_family(PREFIX ADD <function> [LINK <library>...] [INCLUDE <folder>...]
#                       [DEFINE <definition>...] [DEPENDS <target>...] [NAMES <variable>])
#
# makes one program of each PREFIX*.cpp in the current source folder by <function>(<source>), the
# folder's own way to build and register a test, then gives each the family's libraries, include
# folders, definitions and dependencies (all PRIVATE). NAMES receives the programs' names. A new
# file of the family is found when the build runs again.
include_guard(GLOBAL)

function(gandrel_test_family prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ADD;NAMES" "LINK;INCLUDE;DEFINE;DEPENDS")
  if(NOT arg_ADD OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "gandrel_test_family(${prefix}): ADD <function> is required, and "
                        "'${arg_UNPARSED_ARGUMENTS}' is no option of it")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${prefix}*.cpp)
  set(names)
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME_WE)
    cmake_language(CALL ${arg_ADD} ${source})
    target_link_libraries(${name} PRIVATE ${arg_LINK})
    target_include_directories(${name} PRIVATE ${arg_INCLUDE})
    target_compile_definitions(${name} PRIVATE ${arg_DEFINE})
    if(arg_DEPENDS)
      add_dependencies(${name} ${arg_DEPENDS})
    endif()
    list(APPEND names ${name})
  endforeach()
  if(arg_NAMES)
    set(${arg_NAMES} ${names} PARENT_SCOPE)
  endif()
endfunction()
