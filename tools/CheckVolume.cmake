# ctest: the firmware volume as an independent parser reads it.
#
#   cmake -DUEFIEXTRACT=... -DPACKAGE_DIR=... -DWORK_DIR=... -P CheckVolume.cmake
#
# The modules and their file GUIDs come from PACKAGE_DIR/modules.txt, which
# the packaging writes from its module table.
# The parser must report nothing about the volume (it always notes that a
# lone volume has no volume top file: that file belongs to a whole flash
# image's boot volume, not to ours), list every module's file under its
# GUID with its name, and give back each file, byte for byte, by its GUID.
# Each module's descriptor must name the same file GUID and list only files
# the package holds. The flash layout's two volumes (BoardFirmwarePei.fv,
# BoardFirmwareDxe.fv) must parse as cleanly, the PEI one holding only PEI
# modules and the DXE one only DXE drivers, every module in one of them.
if(NOT UEFIEXTRACT)
  message(FATAL_ERROR "UEFIExtract not found: install the uefitool-cli package")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(COPY ${PACKAGE_DIR}/BoardFirmware.fv DESTINATION ${WORK_DIR})
set(volume ${WORK_DIR}/BoardFirmware.fv)

execute_process(COMMAND ${UEFIEXTRACT} ${volume} report WORKING_DIRECTORY ${WORK_DIR}
  OUTPUT_VARIABLE messages ERROR_VARIABLE messages RESULT_VARIABLE result)
string(REPLACE "parse: not a single Volume Top File is found, the image may be corrupted" "" unexpected "${messages}")
string(STRIP "${unexpected}" unexpected)
if(NOT result EQUAL 0 OR NOT unexpected STREQUAL "")
  message(FATAL_ERROR "UEFIExtract reported on the volume (exit ${result}):\n${messages}")
endif()
file(READ ${volume}.report.txt report)
file(STRINGS ${PACKAGE_DIR}/modules.txt MODULES)
if(NOT MODULES)
  message(FATAL_ERROR "no modules listed in ${PACKAGE_DIR}/modules.txt")
endif()

foreach(entry ${MODULES})
  string(REPLACE " " ";" pair ${entry})
  list(GET pair 0 name)
  list(GET pair 1 guid)
  if(NOT report MATCHES "${guid} \\| ${name}\n")
    message(FATAL_ERROR "${name} (${guid}) is not in the volume's report:\n${report}")
  endif()
  execute_process(COMMAND ${UEFIEXTRACT} ${volume} ${guid} -o ${WORK_DIR}/${name} -m file -t FF
    WORKING_DIRECTORY ${WORK_DIR} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "UEFIExtract did not find ${name} by ${guid} (exit ${result}):\n${out}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/${name}/file.ffs ${PACKAGE_DIR}/${name}.ffs
    RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "the file found for ${name} differs from ${name}.ffs")
  endif()
  file(STRINGS ${PACKAGE_DIR}/${name}.inf descriptor)
  if(NOT descriptor MATCHES "FILE_GUID += ${guid}")
    message(FATAL_ERROR "${name}.inf does not name ${guid}")
  endif()
  string(REGEX MATCHALL "[A-Z_0-9]+\\|[^|;]+\\|\\*" binaries "${descriptor}")
  list(LENGTH binaries count)
  if(count LESS 2)
    message(FATAL_ERROR "${name}.inf lists no image and dependency expression: ${binaries}")
  endif()
  foreach(binary ${binaries})
    string(REPLACE "|" ";" parts ${binary})
    list(GET parts 1 listed)
    if(NOT EXISTS ${PACKAGE_DIR}/${listed})
      message(FATAL_ERROR "${name}.inf lists ${listed}, which the package does not hold")
    endif()
  endforeach()
endforeach()
foreach(part Pei Dxe)
  file(COPY ${PACKAGE_DIR}/BoardFirmware${part}.fv DESTINATION ${WORK_DIR})
  execute_process(COMMAND ${UEFIEXTRACT} ${WORK_DIR}/BoardFirmware${part}.fv report WORKING_DIRECTORY ${WORK_DIR}
    OUTPUT_VARIABLE messages ERROR_VARIABLE messages RESULT_VARIABLE result)
  string(REPLACE "parse: not a single Volume Top File is found, the image may be corrupted" "" unexpected "${messages}")
  string(STRIP "${unexpected}" unexpected)
  if(NOT result EQUAL 0 OR NOT unexpected STREQUAL "")
    message(FATAL_ERROR "UEFIExtract reported on BoardFirmware${part}.fv (exit ${result}):\n${messages}")
  endif()
  file(READ ${WORK_DIR}/BoardFirmware${part}.fv.report.txt report_${part})
endforeach()
if(report_Pei MATCHES "\\| DXE driver" OR report_Dxe MATCHES "\\| PEI module")
  message(FATAL_ERROR "a module is in the volume of the other phase:\n${report_Pei}\n${report_Dxe}")
endif()
foreach(entry ${MODULES})
  string(REPLACE " " ";" pair ${entry})
  list(GET pair 0 name)
  list(GET pair 1 guid)
  set(found 0)
  foreach(part Pei Dxe)
    if(report_${part} MATCHES "${guid} \\| ${name}\n")
      math(EXPR found "${found} + 1")
    endif()
  endforeach()
  if(NOT found EQUAL 1)
    message(FATAL_ERROR "${name} (${guid}) is in ${found} of the PEI and DXE volumes, not in one:\n${report_Pei}\n${report_Dxe}")
  endif()
endforeach()
message(STATUS "volumes parsed cleanly: ${MODULES}")
