# Checks of the shipped files, labelled "deliverable": scripts/release.sh runs exactly these on
# the files it packages (they load or read Gandrel.dll, Tessary.dll and gandrel-probe.exe from
# bin/ and take no channel settings). The DLL tests load the shipped files as well.
set_property(TEST ${dll_tests} APPEND PROPERTY LABELS deliverable)

# Linked without the loader's mitigations and relocations, with a link time, without the no-SEH
# mark and without stack protection: what pe_check must catch.
add_executable(pe_fixture_unhardened ${CMAKE_CURRENT_SOURCE_DIR}/pe_fixture_unhardened.c)
if(MINGW)
  target_compile_options(pe_fixture_unhardened PRIVATE -fno-stack-protector)
  target_link_options(pe_fixture_unhardened PRIVATE -fno-stack-protector -static-libgcc -Wl,--disable-dynamicbase
                      -Wl,--disable-nxcompat -Wl,--disable-reloc-section -Wl,--insert-timestamp)
endif()

gandrel_win32_program(pe_check ${CMAKE_CURRENT_SOURCE_DIR}/pe_check.cpp)
add_dependencies(pe_check Gandrel Tessary gandrel-probe pe_fixture_unhardened)
add_test(NAME pe_hardening COMMAND pe_check Gandrel.dll Tessary.dll gandrel-probe.exe)
add_test(NAME pe_check_self_test COMMAND pe_check --self-test Gandrel.dll pe_fixture_unhardened.exe)
set_tests_properties(pe_hardening pe_check_self_test PROPERTIES TIMEOUT 300 FAIL_REGULAR_EXPRESSION "FAILED:")
set_tests_properties(pe_hardening PROPERTIES LABELS deliverable)

# What the NO_SEH mark claims, from the code: nothing in the shipped images links a handler into
# the chain at %fs:0 or imports a frame handler. The fixture does, and must be seen.
set(no_seh ${CMAKE_SOURCE_DIR}/tests/release/no_seh_frames.sh)
add_test(NAME no_seh_frames COMMAND bash ${no_seh} ${CMAKE_OBJDUMP} Gandrel.dll Tessary.dll gandrel-probe.exe
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_test(NAME no_seh_frames_self_test COMMAND bash ${no_seh} --expect-frames ${CMAKE_OBJDUMP} pe_fixture_unhardened.exe
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(no_seh_frames no_seh_frames_self_test PROPERTIES TIMEOUT 300 FAIL_REGULAR_EXPRESSION "FAILED:")
set_tests_properties(no_seh_frames PROPERTIES LABELS deliverable)

# The version numbers come from the project here, not from the generated header the files use.
gandrel_win32_program(version_info_check ${CMAKE_CURRENT_SOURCE_DIR}/version_info_check.cpp)
target_link_libraries(version_info_check PRIVATE version)
target_compile_definitions(version_info_check PRIVATE EXPECTED_VERSION="${PROJECT_VERSION}"
  EXPECTED_MAJOR=${PROJECT_VERSION_MAJOR}u EXPECTED_MINOR=${PROJECT_VERSION_MINOR}u
  EXPECTED_PATCH=${PROJECT_VERSION_PATCH}u EXPECTED_TWEAK=${PROJECT_VERSION_TWEAK}u)
add_dependencies(version_info_check Gandrel Tessary gandrel-probe)
add_test(NAME version_info COMMAND version_info_check)
string(REPLACE "." "\\." version_re "${PROJECT_VERSION}")
add_test(NAME probe_version COMMAND gandrel-probe --version)
set_tests_properties(version_info PROPERTIES TIMEOUT 300 FAIL_REGULAR_EXPRESSION "FAILED:" LABELS deliverable)
set_tests_properties(probe_version PROPERTIES TIMEOUT 300 LABELS deliverable
                     PASS_REGULAR_EXPRESSION "^gandrel-probe ${version_re}\r?\n$")

# The release itself (label "release"; never run by release.sh, which they run): a second build
# of the deliverables elsewhere gives the same bytes, and scripts/release.sh refuses, accepts
# and packages as it should.
set(release_tests ${CMAKE_SOURCE_DIR}/tests/release)
add_test(NAME reproducible_build
         COMMAND bash ${release_tests}/reproduce.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/reproduce)
set(release_parts signers refusals own-settings test-settings passwordless-signing)
foreach(part IN LISTS release_parts)
  add_test(NAME release_script_${part}
           COMMAND bash ${release_tests}/release_script_test.sh ${part} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
                   ${CMAKE_BINARY_DIR}/release-script-test/${part} ${PROJECT_VERSION}
                   ${CMAKE_BINARY_DIR}/release-script-test/ca)
  set_tests_properties(release_script_${part} PROPERTIES TIMEOUT 900 LABELS release FAIL_REGULAR_EXPRESSION "FAILED:")
endforeach()
set_tests_properties(reproducible_build PROPERTIES TIMEOUT 900 LABELS release FAIL_REGULAR_EXPRESSION "FAILED:")
# The throwaway CA and its PKCS#12 files are made once, for every part that signs or refuses.
set_tests_properties(release_script_signers PROPERTIES FIXTURES_SETUP release_signers)
set_tests_properties(release_script_refusals release_script_own-settings release_script_passwordless-signing
                     PROPERTIES FIXTURES_REQUIRED release_signers)
# A release spends a few seconds building and most of its time testing its own files under Wine,
# in a prefix of its own: the two whole releases run side by side. The two other builds (a
# second build of the deliverables, a release stopped after signing) take turns beside them, to
# keep the machine's load bounded.
set_tests_properties(reproducible_build release_script_passwordless-signing PROPERTIES RESOURCE_LOCK second_build)

# The import tables: only KnownDLLs in the DLLs; the probe loads hid.dll and VERSION.dll from
# the system folder, never imports them.
add_executable(pe_fixture_imports_hid ${CMAKE_CURRENT_SOURCE_DIR}/pe_fixture_imports_hid.c)
target_link_libraries(pe_fixture_imports_hid PRIVATE hid)
if(MINGW)
  # The stack protector's runtime linked in, so that hid.dll is the one import outside the list.
  target_link_options(pe_fixture_imports_hid PRIVATE -static)
endif()
add_dependencies(pe_check pe_fixture_imports_hid)
set(known_dlls ADVAPI32.dll KERNEL32.dll msvcrt.dll SETUPAPI.dll)
add_test(NAME pe_imports_gandrel COMMAND pe_check --imports Gandrel.dll only ${known_dlls})
add_test(NAME pe_imports_tessary COMMAND pe_check --imports Tessary.dll only ${known_dlls})
add_test(NAME pe_imports_probe COMMAND pe_check --imports gandrel-probe.exe none hid.dll VERSION.dll)
add_test(NAME pe_imports_self_test COMMAND pe_check --imports-self-test pe_fixture_imports_hid.exe)
set_tests_properties(pe_imports_gandrel pe_imports_tessary pe_imports_probe pe_imports_self_test
                     PROPERTIES TIMEOUT 300 FAIL_REGULAR_EXPRESSION "FAILED:")
set_tests_properties(pe_imports_gandrel pe_imports_tessary pe_imports_probe PROPERTIES LABELS deliverable)

# Every function each shipped image imports is listed for it with the first Windows that has it,
# none later than XP; the images hold none of the compiler's runtime (threads, unwinder, frame
# registration, exceptions) and carry a load configuration with their cookie. The fixtures show
# that each check refuses what it must.
add_executable(pe_fixture_imports_vista ${CMAKE_CURRENT_SOURCE_DIR}/pe_fixture_imports_vista.c)
set(check_images python3 ${CMAKE_SOURCE_DIR}/tests/release/check_images.py)
add_test(NAME allowed_imports
         COMMAND ${check_images} imports ${CMAKE_OBJDUMP} ${CMAKE_SOURCE_DIR}/tests/release/allowed_imports.txt
                 Gandrel.dll Tessary.dll gandrel-probe.exe
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_test(NAME allowed_imports_self_test
         COMMAND ${check_images} --expect-failure "which Windows has only from Vista"
                 imports ${CMAKE_OBJDUMP} ${CMAKE_SOURCE_DIR}/tests/release/fixture_imports.txt
                 pe_fixture_imports_vista.exe
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_test(NAME lean_images
         COMMAND ${check_images} lean ${CMAKE_NM} ${CMAKE_OBJDUMP} Gandrel.dll Tessary.dll gandrel-probe.exe
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_test(NAME lean_images_self_test
         COMMAND ${check_images} --expect-failure "holds compiler runtime parts"
                 lean ${CMAKE_NM} ${CMAKE_OBJDUMP} pe_fixture_imports_vista.exe
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(allowed_imports allowed_imports_self_test lean_images lean_images_self_test
                     PROPERTIES TIMEOUT 120 FAIL_REGULAR_EXPRESSION "FAILED:")
set_tests_properties(allowed_imports lean_images PROPERTIES LABELS deliverable)
