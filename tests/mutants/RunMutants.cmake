# The image_mutants target's driver: mutant_runner on each image in turn
# (all of them, even after one fails), then failure if any had a survivor
# no run kills and no line explains. Each image's runs come from the image
# coverage's site map, build/coverage/<image>.efi.sites; when one is missing,
# was made from another build of the image or is older than a program the
# coverage runs, the coverage run runs first.
# In the environment, MUTANT_IMAGES=<image>[,<image>...] runs only those
# images and MUTANT_SITES=<rva>[,<rva>...] only those sites;
# MUTANT_CHECK_EQUIVALENTS=1 runs the explained mutants too.
include(${COVERAGE_COMMAND_FILE})
set(MUTANT_SITES "$ENV{MUTANT_SITES}")
# The mutants the equivalent-mutant files explain are not run unless
# MUTANT_CHECK_EQUIVALENTS=1: each runs every test that executes its site.
set(trust 1)
if("$ENV{MUTANT_CHECK_EQUIVALENTS}" STREQUAL "1")
  set(trust 0)
endif()
if(DEFINED ENV{MUTANT_IMAGES})
  string(REPLACE "," ";" IMAGES "$ENV{MUTANT_IMAGES}")
endif()

# A map is current when it is of the image as built and no program the
# coverage runs (a test program with new rows) was built after it.
function(map_is_current file result)
  file(SHA256 ${BUILD_DIR}/${file} hash)
  set(map ${BUILD_DIR}/coverage/${file}.sites)
  set(${result} FALSE PARENT_SCOPE)
  if(NOT EXISTS ${map})
    return()
  endif()
  file(STRINGS ${map} header LIMIT_COUNT 1)
  if(NOT header STREQUAL "# ${file} sha256 ${hash}")
    return()
  endif()
  foreach(argument ${COVERAGE_COMMAND})
    string(REGEX MATCH "^[a-z_]+=(/.*)$" program "${argument}")
    if(program AND EXISTS ${CMAKE_MATCH_1} AND ${CMAKE_MATCH_1} IS_NEWER_THAN ${map})
      return()
    endif()
  endforeach()
  set(${result} TRUE PARENT_SCOPE)
endfunction()

set(failed "")
file(MAKE_DIRECTORY ${BUILD_DIR}/mutants)
foreach(image ${IMAGES})
  set(file ${image}.efi)
  map_is_current(${file} current)
  if(NOT current)
    message(STATUS "${file}: no site map of this build and these tests; running the image coverage first")
    execute_process(COMMAND ${COVERAGE_COMMAND} WORKING_DIRECTORY ${BUILD_DIR})
    map_is_current(${file} current)
    if(NOT current)
      message(FATAL_ERROR "${file}: the image coverage wrote no site map of this build")
    endif()
  endif()
  set(only "")
  if(MUTANT_SITES)
    string(REPLACE "," ";" sites "${MUTANT_SITES}")
    foreach(site ${sites})
      list(APPEND only --site ${site})
    endforeach()
  endif()
  execute_process(COMMAND ${RUNNER} --image ${BUILD_DIR}/${file} --build ${BUILD_DIR} --source ${SOURCE_DIR}
    --sites ${BUILD_DIR}/coverage/${file}.sites --equivalents ${EQUIVALENTS_DIR}/${file}.equivalent
    --out ${BUILD_DIR}/mutants --jobs 2 --trust-equivalents ${trust} ${only}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(APPEND failed ${file})
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "Mutants not killed and not explained (or not run) in: ${failed}; see build/mutants/")
endif()
