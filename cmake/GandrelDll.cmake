# gandrel_add_dll(NAME OBJECTS DEF RC): a DLL with plain cdecl exports listed in DEF.
# On Windows: the .def file, a VERSIONINFO resource, and the compiler runtime linked statically.
# Elsewhere: a shared object named NAME.so that exports the same names and nothing else.
function(gandrel_add_dll name objects def rc)
  if(WIN32)
    add_library(${name} SHARED $<TARGET_OBJECTS:${objects}> ${def} ${rc})
    set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
    if(MINGW)
      target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
    endif()
    # Last of the steps that write the file: its hash is what the build made.
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${name}> -P ${CMAKE_SOURCE_DIR}/cmake/write_sha256.cmake)
  else()
    add_library(${name} SHARED $<TARGET_OBJECTS:${objects}>)
    set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
    # The same export list as the .def file, as a linker version script.
    file(STRINGS ${def} def_lines)
    set(exports "")
    foreach(line IN LISTS def_lines)
      string(STRIP "${line}" line)
      if(line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$" AND NOT line MATCHES "^(EXPORTS|LIBRARY)$")
        string(APPEND exports "${line}; ")
      endif()
    endforeach()
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    file(WRITE ${map} "{ global: ${exports} local: *; };\n")
    target_link_options(${name} PRIVATE -Wl,--version-script=${map})
    # Sanitizer runtimes are resolved by the loading program, not inside the library.
    if(NOT GANDREL_SANITIZE AND NOT GANDREL_FUZZ)
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${map})
  endif()
  target_link_libraries(${name} PRIVATE $<TARGET_PROPERTY:${objects},INTERFACE_LINK_LIBRARIES>)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
                                           LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()
