# GoogleTest, built from the sources that Debian's googletest package ships, with whichever
# compiler this build uses (the cross compiler, or clang with sanitizers).
include(GoogleTest)
set(QUILLMOTE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT EXISTS ${QUILLMOTE_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found at ${QUILLMOTE_GTEST_SOURCE} (apt-get install googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
if(WIN32)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
endif()
# GoogleTest's own sources are not ours to hold to our warning flags.
set(QUILLMOTE_SAVED_OPTIONS ${CMAKE_CXX_FLAGS})
add_subdirectory(${QUILLMOTE_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
target_compile_options(gtest PRIVATE -Wno-error)
target_compile_options(gtest_main PRIVATE -Wno-error)
