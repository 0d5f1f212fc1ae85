# ctest static_checks: clang-tidy over the modules' and the support
# library's sources (console/, board_dxe/, board_pei/, library/ and the
# headers beside them and in firmware/), every finding an error:
#
# - bugprone-implicit-widening-of-multiplication-result: a product taken in
#   a type narrower than the one it is used as, such as a size or an offset
#   computed in 32 bits and only then widened to UINTN (how the console's
#   line bitmap size of a mode 226,050,912 pixels wide wrapped to 128 bytes);
# - clang-analyzer-core.*: the static analyzer's core checks (null and
#   undefined dereferences, division by zero, undefined or garbage values,
#   stack addresses escaping).
#
#   cmake -DCLANG_TIDY=<clang-tidy> -DSOURCE_DIR=<sources> -DBINARY_DIR=<build>
#         -DWORK_DIR=<scratch> [-DJOBS=2] [-DFILES=<file;...>] -P StaticChecks.cmake
#
# With -DNAMING=ON it checks names instead: clang-tidy's identifier-naming
# check as tools/naming.clang-tidy configures it (the naming convention the
# README gives), over every C++ source and header of the tree (the modules,
# the support library, firmware/, include/, and the host side: text/, host/,
# tools/, tests/, pe_image/, packaging/, bench/).
#
# Each file is checked once, with one command of the build's
# compile_commands.json: the host build's (the firmware images' commands
# are merged into the same file, and the fuzz targets compile the sources
# again), or the first firmware command for a file only the images compile
# (layout_check.cpp). JOBS files at a time; FILES checks only those.
cmake_minimum_required(VERSION 3.20)
if(NOT CLANG_TIDY)
  message(FATAL_ERROR "clang-tidy not found (tools/setup.sh installs it)")
endif()
if(NOT DEFINED JOBS)
  set(JOBS 2)
endif()
if(NAMING)
  set(checks "-*,readability-identifier-naming")
  set(what "naming check")
  set(config --config-file=${SOURCE_DIR}/tools/naming.clang-tidy)
  set(dirs console board_dxe board_pei library firmware include text host tools tests pe_image packaging bench)
  list(JOIN dirs "|" alternatives)
  set(headers "${SOURCE_DIR}/(${alternatives})/")
  set(globs "")
  foreach(dir ${dirs})
    list(APPEND globs ${SOURCE_DIR}/${dir}/*.cpp)
  endforeach()
  set(glob GLOB_RECURSE)
else()
  set(checks "-*,bugprone-implicit-widening-of-multiplication-result,clang-analyzer-core.*")
  set(what "static checks")
  set(config "")
  set(headers "${SOURCE_DIR}/(console|board_dxe|board_pei|library|firmware)/")
  set(globs ${SOURCE_DIR}/console/*.cpp ${SOURCE_DIR}/board_dxe/*.cpp ${SOURCE_DIR}/board_pei/*.cpp
      ${SOURCE_DIR}/library/*.cpp)
  set(glob GLOB)
endif()

if(FILES)
  set(sources ${FILES})
else()
  file(${glob} sources ${globs})
endif()

file(READ ${BINARY_DIR}/compile_commands.json db)
string(JSON count LENGTH "${db}")
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON file GET "${db}" ${index} file)
  string(JSON entry GET "${db}" ${index})
  # A batch of the host build's unity build stands for each file it
  # includes: that file's command is the batch's, naming the file instead.
  set(members "${file}")
  if(file MATCHES "/Unity/unity_[^/]*\\.cxx$")
    file(STRINGS "${file}" lines REGEX "^#include \"")
    set(members "")
    foreach(line ${lines})
      string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" member "${line}")
      list(APPEND members "${member}")
    endforeach()
  endif()
  foreach(member ${members})
    if(NOT member IN_LIST sources)
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${member}" key)
    if(host_${key})
      continue()
    endif()
    string(REPLACE "${file}" "${member}" member_entry "${entry}")
    string(JSON command ERROR_VARIABLE no_command GET "${member_entry}" command)
    if(no_command)
      string(JSON command GET "${member_entry}" arguments)
    endif()
    set(host FALSE)
    if(command MATCHES "-DFIRMWARE_HOST_BUILD" AND NOT command MATCHES "-fsanitize=fuzzer")
      set(host TRUE)
    endif()
    if(host OR NOT DEFINED entry_${key})
      set(entry_${key} "${member_entry}")
      set(host_${key} ${host})
    endif()
  endforeach()
endforeach()

set(entries "")
set(list "")
foreach(file ${sources})
  string(MAKE_C_IDENTIFIER "${file}" key)
  if(NOT DEFINED entry_${key})
    if(NAMING)
      continue()  # compiled by no program of this build (a source the tree keeps for a tool's output)
    endif()
    message(FATAL_ERROR "no compile command for ${file} in ${BINARY_DIR}/compile_commands.json: build first")
  endif()
  list(APPEND entries "${entry_${key}}")
  string(APPEND list "${file}\n")
endforeach()
list(JOIN entries ",\n" joined)
file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${WORK_DIR}/compile_commands.json "[\n${joined}\n]\n")
file(WRITE ${WORK_DIR}/files.txt "${list}")

execute_process(COMMAND xargs -P ${JOBS} -n 1 ${CLANG_TIDY} -p ${WORK_DIR} --quiet ${config} --checks=${checks}
                        --warnings-as-errors=* --header-filter=${headers}
  INPUT_FILE ${WORK_DIR}/files.txt
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(NOTICE "${out}")
  message(FATAL_ERROR "${what} failed (${checks}); the findings are above")
endif()
list(LENGTH entries checked)
message(STATUS "${what}: ${checks}: nothing found in ${checked} files")
