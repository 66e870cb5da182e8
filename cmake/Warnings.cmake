# Compiler warnings on every target of the project's own, and the engine's and plug-in's
# conventions (no exceptions, no run-time type information) enforced by the compiler. Set per
# target, so that third-party sources built alongside (GoogleTest) keep their own flags.
set(QUILLMOTE_WARNING_FLAGS -Wall -Wextra)
if(QUILLMOTE_WARNINGS_AS_ERRORS)
  list(APPEND QUILLMOTE_WARNING_FLAGS -Werror)
endif()

# The engine and the plug-in: plain records and free functions, nothing thrown.
function(quillmote_strict_target target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()

# Gives every compiled target defined in DIRS (and their subdirectories) the warning flags.
function(quillmote_apply_warnings)
  foreach(dir IN LISTS ARGN)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${dir}" NORMALIZE ours)
    if(NOT ours)
      continue()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        target_compile_options(${target} PRIVATE ${QUILLMOTE_WARNING_FLAGS})
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    if(subdirs)
      quillmote_apply_warnings(${subdirs})
    endif()
  endforeach()
endfunction()
