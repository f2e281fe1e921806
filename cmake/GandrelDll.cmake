# gandrel_use_version_resource(TARGET RC): TARGET's VERSIONINFO script takes its numbers from the
# generated version header. windres reports no dependencies, so the dependency is stated.
function(gandrel_use_version_resource target rc)
  target_link_libraries(${target} PRIVATE gandrel_version)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/generated/gandrel_version.h)
endfunction()

# gandrel_split_debug(TARGET): after linking, moves TARGET's debug information into
# <file>.debug beside it, strips the file and links it to the debug file by .gnu_debuglink
# (file name and CRC), as debuggers look it up. Everything that runs or ships the file then
# sees the stripped one. objcopy stamps the image with SOURCE_DATE_EPOCH or else the current
# time; 0 keeps it as the linker left it.
function(gandrel_split_debug target)
  if(NOT MINGW)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "objcopy of the toolchain not found (CMAKE_OBJCOPY)")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
            ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
            ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    VERBATIM)
  gandrel_shipped_image(${target})
endfunction()

# gandrel_lean_code(TARGET): TARGET's own sources are built without C++ exceptions (the library
# and the probe report every failure by a result). For Windows also without run-time type
# information, unwind tables and guarded statics: nothing in the shipped images may need the
# compiler's runtime library, which brings exception handling, a threading runtime and its
# load-time work with it.
function(gandrel_lean_code target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /EHs-c- /GR-)
  else()
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
  endif()
  if(MINGW)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti -fno-threadsafe-statics>
                           -fno-asynchronous-unwind-tables -fno-unwind-tables)
  endif()
endfunction()

# gandrel_layer(TARGET): a layer of the library: an object library of its folder's *.cpp, built
# lean, with the fuzzer's coverage in a fuzz build. The layers above see its include/; what the
# layer itself links and sees besides is the caller's to add.
function(gandrel_layer target)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} OBJECT ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(${target} PRIVATE ${GANDREL_FUZZ_COVERAGE})
  gandrel_lean_code(${target})
endfunction()

# gandrel_load_config(TARGET): TARGET carries a load configuration directory that names its stack
# guard as the security cookie (common/dll/load_config.cpp), entered into the optional header
# after the link, from the symbols, before they are stripped.
function(gandrel_load_config target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/implement/code/common/dll/load_config.cpp)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/pe_load_config.sh ${CMAKE_NM} $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# gandrel_lean_image(TARGET): a MinGW DLL that holds its own code, the C runtime (msvcrt) calls it
# makes and the Win32 functions it calls, and nothing else. No start files: the entry point is
# ours (common/dll/dll_startup.cpp), so no runtime code runs at load or unload, and there is no
# frame registration, TLS directory or atexit table. No default libraries: libstdc++, libsupc++
# and winpthreads cannot come in; the few runtime pieces the code needs are in
# common/dll/runtime_support.cpp. Of the compiler's support only libgcc's arithmetic and stack
# probe helpers remain. Auto-import and runtime
# pseudo-relocations are refused, since no start code would apply them.
function(gandrel_lean_image target)
  set(dll ${CMAKE_SOURCE_DIR}/implement/code/common/dll)
  target_sources(${target} PRIVATE ${dll}/dll_startup.cpp ${dll}/stack_guard.cpp ${dll}/runtime_support.cpp)
  gandrel_lean_code(${target})
  gandrel_load_config(${target})
  target_link_options(${target} PRIVATE -nostdlib -Wl,-e,_GandrelDllStartup@12 -Wl,--disable-auto-import
                      -Wl,--disable-runtime-pseudo-reloc)
  # The platform's libraries first: kernel32 of later Windows exports some advapi32 functions
  # too (OpenThreadToken), which XP's does not.
  target_link_libraries(${target} PRIVATE ${GANDREL_PLATFORM_LIB} msvcrt kernel32 gcc)
endfunction()

# gandrel_lean_tool_code(TARGET): gandrel_lean_code for a tool's code, which uses the C++
# library: its basic_string is instantiated in the program, without exceptions, instead of taken
# from libstdc++'s copy (built with them); the assertions that this brings end the process.
function(gandrel_lean_tool_code target)
  gandrel_lean_code(${target})
  if(MINGW)
    target_compile_definitions(${target} PRIVATE _GLIBCXX_ASSERTIONS)
  endif()
endfunction()

# gandrel_lean_executable(TARGET): a MinGW program (gandrel-probe) of the same kind: the C
# runtime's own process start (crt2.o), without crtbegin.o/crtend.o and their frame
# registration, which load and free libgcc's DLL; the stack guard ours, not libssp's (whose
# constructor calls CryptGenRandom); what the C++ library's templates would throw
# ends the process instead (common/dll/cxx_support.cpp), so that no exception machinery, unwinder
# or threading runtime is linked.
function(gandrel_lean_executable target)
  set(dll ${CMAKE_SOURCE_DIR}/implement/code/common/dll)
  target_sources(${target} PRIVATE ${dll}/program_guard.cpp ${dll}/stack_guard.cpp ${dll}/runtime_support.cpp
                                   ${dll}/cxx_support.cpp)
  gandrel_load_config(${target})
  gandrel_lean_tool_code(${target})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=crt2.o OUTPUT_VARIABLE crt2 OUTPUT_STRIP_TRAILING_WHITESPACE)
  target_link_options(${target} PRIVATE -static -nostartfiles ${crt2})
endfunction()

# --- The shipped images (the ones split above): hardening and a signable layout ---------------
# gandrel_shipped_image(TARGET): TARGET is marked as holding no structured exception handlers
# (IMAGE_DLLCHARACTERISTICS_NO_SEH). A 32-bit image must have either that mark or a SafeSEH
# table, which GNU ld cannot make, or the loader, application control and scanners treat every
# handler in it as unsafe. The mark is true of these images: the compiler unwinds with DWARF
# tables (.eh_frame), no object in them has an .sxdata section or a SafeSEH @feat.00 symbol, and
# no code in them touches the handler chain at %fs:0, which the test no_seh_frames checks on
# every build. After stripping, the image is padded and checksummed as a signer leaves it, so
# that removing a signature gives back exactly these bytes (cmake/pe_signable.sh).
function(gandrel_shipped_image target)
  target_link_options(${target} PRIVATE -Wl,--no-seh)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/pe_signable.sh $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# gandrel_add_dll(NAME OBJECTS DEF RC): a DLL with plain cdecl exports listed in DEF, made of
# OBJECTS (an object library, or an interface library that carries objects as its sources) and
# of the object libraries OBJECTS links, each linked directly so that all their objects go in.
# On Windows: the .def file, a VERSIONINFO resource, and the compiler runtime linked statically.
# Elsewhere: a shared object named NAME.so that exports the same names and nothing else.
function(gandrel_add_dll name objects def rc)
  if(WIN32)
    add_library(${name} SHARED ${def} ${rc})
    set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
    if(MINGW)
      gandrel_lean_image(${name})
    endif()
    gandrel_use_version_resource(${name} ${rc})
    gandrel_split_debug(${name})
    # Last of the steps that write the file: its hash is what the build made. Beside it, the
    # fingerprint of the channel settings it was linked with (written with each link, so it names
    # the settings of this file, not of the last configure), which gandrel-sim checks a capture's
    # against before replaying it with these DLLs.
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${name}> -P ${CMAKE_SOURCE_DIR}/cmake/write_sha256.cmake
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/generated/channel_fingerprint.txt
              $<TARGET_FILE:${name}>.channel-fingerprint)
  else()
    add_library(${name} SHARED)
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
  target_link_libraries(${name} PRIVATE ${objects} $<TARGET_PROPERTY:${objects},INTERFACE_LINK_LIBRARIES>)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
                                           LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()
