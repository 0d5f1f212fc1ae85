# ctest: the images and everything packaged from them come out byte for
# byte the same from another copy of the sources in another folder.
#
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DWORK_DIR=... -P CheckReproducible.cmake
#
# The sources are copied (without any build folder inside them) to a folder
# of another name and length, configured and built there for the package
# target only; then every module's image and every packaged file is
# compared with the build under test.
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

execute_process(COMMAND ${CMAKE_COMMAND} -S ${copy} -B ${copy_build} -G Ninja
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the copy failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${copy_build} --target firmware_package_files -j2
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the copy failed:\n${out}")
endif()

# The shipped images (the modules listed in the package) and the package.
file(GLOB packaged RELATIVE ${BINARY_DIR} ${BINARY_DIR}/package/*)
file(STRINGS ${BINARY_DIR}/package/modules.txt modules)
foreach(entry ${modules})
  string(REGEX REPLACE " .*" "" module "${entry}")
  list(APPEND packaged ${module}.efi)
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
