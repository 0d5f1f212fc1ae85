# The host build: module sources compiled for Linux x86-64 against the
# simulated platform in host/, under AddressSanitizer and
# UndefinedBehaviorSanitizer.

# FUZZING_ENGINE: the link flags of an outside fuzzing engine (the
# ClusterFuzzLite build, .clusterfuzzlite/build.sh, passes its
# $LIB_FUZZING_ENGINE). The engine's CFLAGS/CXXFLAGS then choose the
# sanitizers, and since its compiler may be newer than ours, a new warning
# does not stop its build.
set(FUZZING_ENGINE "" CACHE STRING "link flags of an outside fuzzing engine; empty: libFuzzer under our sanitizers")
# HOST_OPTIMISE: what the code the fuzz targets spend their time in (the
# host platform, the fuzz programs and their copies of the modules) is
# optimised with; an engine's own flags choose that too.
if(FUZZING_ENGINE)
  set(HOST_SANITIZERS -fno-omit-frame-pointer)
  set(HOST_WARNINGS_AS_ERRORS)
  set(HOST_OPTIMISE)
else()
  set(HOST_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  set(HOST_WARNINGS_AS_ERRORS -Werror)
  set(HOST_OPTIMISE -O2)
endif()

add_library(host_flags INTERFACE)
target_compile_options(host_flags INTERFACE ${HOST_SANITIZERS} -Wall -Wextra ${HOST_WARNINGS_AS_ERRORS} -Wno-unused-parameter)
target_compile_definitions(host_flags INTERFACE FIRMWARE_HOST_BUILD)
target_include_directories(host_flags INTERFACE ${CMAKE_SOURCE_DIR})
# lld links the large sanitized test programs in a third of the time.
target_link_options(host_flags INTERFACE ${HOST_SANITIZERS} -fuse-ld=lld)
# Our own programs are not position-independent: a sanitized test program
# carries some 250,000 relative relocations that every start (800 of them
# in the test command) would otherwise apply. An outside engine's build
# keeps its own defaults.
if(NOT FUZZING_ENGINE)
  target_link_options(host_flags INTERFACE -no-pie)
endif()

# add_module_host_library(<name> SOURCES <files...>): one module's sources,
# with its own copy of the support library, for linking into that module's
# test program. Each module gets its own library globals this way: no test
# program links two modules. Its code and data go to sections of their own
# (host/platform/module_sections.h), so the platform knows the module's
# addresses as the image runner knows an image's.
function(add_module_host_library NAME)
  cmake_parse_arguments(MOD "" "" "SOURCES" ${ARGN})
  add_library(${NAME} STATIC ${MOD_SOURCES})
  # One translation unit per source file, as in the images: a module file's
  # internal names are its own.
  set_target_properties(${NAME} PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(${NAME} PUBLIC host_flags)
  target_compile_options(${NAME} PRIVATE -include ${CMAKE_SOURCE_DIR}/host/platform/module_sections.h)
endfunction()
