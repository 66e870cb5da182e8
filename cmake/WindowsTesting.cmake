# Windows test programs run under Wine when cross-compiling from Linux.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  find_program(QUILLMOTE_WINE wine)
  if(QUILLMOTE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
  elseif(QUILLMOTE_REQUIRE_WINE)
    message(FATAL_ERROR "wine was not found: the Windows tests cannot run (apt-get install wine wine32)")
  else()
    message(WARNING "wine was not found: the Windows tests are built but not run")
  endif()
endif()

# Windows paths for files of the build tree, as a program under Wine sees them (drive Z: is /).
function(quillmote_target_path out target)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(${out} "Z:$<TARGET_FILE:${target}>" PARENT_SCOPE)
  else()
    set(${out} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
  endif()
endfunction()

# Registers a test program with CTest: every test case natively; under Wine the whole program
# as one test, since each start of Wine costs most of a second.
function(quillmote_add_gtest target)
  cmake_parse_arguments(arg "" "" "ARGS" ${ARGN})
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      add_test(NAME ${target} COMMAND ${target} ${arg_ARGS})
    endif()
  else()
    gtest_discover_tests(${target} EXTRA_ARGS ${arg_ARGS} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
