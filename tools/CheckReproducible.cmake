# ctest: the images, their symbol files and everything packaged from them
# come out byte for byte the same from another copy of the sources in
# another folder.
#
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DWORK_DIR=... [-DBOARD_PEI_VOLUME_BASE=...] -P CheckReproducible.cmake
#
# The sources are copied (without any build folder inside them) to a folder
# of another name and length, configured and built there for the package
# target only (with the same PEI volume address); then every module's image
# and every packaged file is compared with the build under test.
file(REMOVE_RECURSE ${WORK_DIR})
set(copy ${WORK_DIR}/another-clone-of-the-sources)
set(copy_build ${WORK_DIR}/b)
file(MAKE_DIRECTORY ${copy})

file(GLOB entries RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/* ${SOURCE_DIR}/.clang-format)
foreach(entry ${entries})
  get_filename_component(absolute ${SOURCE_DIR}/${entry} ABSOLUTE)
  if(EXISTS ${absolute}/CMakeCache.txt OR absolute STREQUAL BINARY_DIR OR entry STREQUAL ".git")
    continue()
  endif()
  file(COPY ${absolute} DESTINATION ${copy})
endforeach()

set(options)
if(BOARD_PEI_VOLUME_BASE)
  list(APPEND options -DBOARD_PEI_VOLUME_BASE=${BOARD_PEI_VOLUME_BASE})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${copy} -B ${copy_build} -G Ninja ${options}
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the copy failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${copy_build} --target firmware_package_files -j2
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the copy failed:\n${out}")
endif()

# The shipped images (the modules listed in the package) with their symbol
# files, and the package (which holds the symbol files too).
file(GLOB_RECURSE packaged RELATIVE ${BINARY_DIR} ${BINARY_DIR}/package/*)
file(STRINGS ${BINARY_DIR}/package/modules.txt modules)
foreach(entry ${modules})
  string(REGEX REPLACE " .*" "" module "${entry}")
  list(APPEND packaged ${module}.efi ${module}.pdb)
  if(NOT EXISTS ${BINARY_DIR}/package/${module}.pdb)
    message(FATAL_ERROR "the package has no symbol file for ${module}")
  endif()
endforeach()
if(NOT packaged)
  message(FATAL_ERROR "nothing to compare in ${BINARY_DIR}")
endif()
set(differing)
foreach(name ${packaged})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BINARY_DIR}/${name} ${copy_build}/${name}
    RESULT_VARIABLE differs)
  if(differs)
    list(APPEND differing ${name})
  endif()
endforeach()
if(differing)
  message(FATAL_ERROR "not reproducible: ${differing}")
endif()
list(LENGTH packaged count)
message(STATUS "${count} files identical: ${packaged}")
file(REMOVE_RECURSE ${WORK_DIR})
