# ctest: each shipped image takes an Authenticode signature from an outside
# signing tool and verifies with it.
#
#   cmake -DSBSIGN=... -DSBVERIFY=... -DOPENSSL=... -DIMAGE_DIR=... -DPACKAGE_DIR=... -DWORK_DIR=...
#         -P CheckSigning.cmake
#
# The images are IMAGE_DIR/<module>.efi of every module PACKAGE_DIR/modules.txt
# lists (the packaging writes it from its module table). A throwaway key and certificate are made in WORK_DIR; sbsign signs a copy
# of each image, and sbverify must accept the copy with that certificate
# and refuse it with another one and refuse the unsigned image, so a
# verification that passes anything fails here. The DXE images are signed
# for secure boot as they are shipped; the PEI image runs in place as a TE
# image, which carries no signature: for it the check shows that its PE
# image hashes and signs as a well-formed image, as a platform that signs
# or measures its modules' PE files needs.
foreach(tool SBSIGN SBVERIFY OPENSSL)
  if(NOT ${tool})
    message(FATAL_ERROR "${tool} not found: install the sbsigntool and openssl packages")
  endif()
endforeach()
file(STRINGS ${PACKAGE_DIR}/modules.txt modules)
set(IMAGES)
foreach(entry ${modules})
  string(REGEX REPLACE " .*" "" module "${entry}")
  list(APPEND IMAGES ${IMAGE_DIR}/${module}.efi)
endforeach()
if(NOT IMAGES)
  message(FATAL_ERROR "no images to sign: ${PACKAGE_DIR}/modules.txt lists no module")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} OUTPUT_VARIABLE out ERROR_VARIABLE out
    RESULT_VARIABLE result)
  set(out "${out}" PARENT_SCOPE)
  set(result "${result}" PARENT_SCOPE)
endfunction()

foreach(who signer other)
  run(${OPENSSL} req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 1 -subj /CN=throwaway-${who}
    -keyout ${WORK_DIR}/${who}.key -out ${WORK_DIR}/${who}.crt)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "openssl could not make the ${who}'s key and certificate (exit ${result}):\n${out}")
  endif()
endforeach()

foreach(image ${IMAGES})
  get_filename_component(name ${image} NAME)
  if(NOT EXISTS ${image})
    message(FATAL_ERROR "${image} does not exist")
  endif()
  set(signed ${WORK_DIR}/${name}.signed)
  run(${SBSIGN} --key ${WORK_DIR}/signer.key --cert ${WORK_DIR}/signer.crt --output ${signed} ${image})
  if(NOT result EQUAL 0 OR NOT EXISTS ${signed})
    message(FATAL_ERROR "sbsign could not sign ${name} (exit ${result}):\n${out}")
  endif()
  run(${SBVERIFY} --cert ${WORK_DIR}/signer.crt ${signed})
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "sbverify refused the signed ${name} (exit ${result}):\n${out}")
  endif()
  run(${SBVERIFY} --cert ${WORK_DIR}/other.crt ${signed})
  if(result EQUAL 0)
    message(FATAL_ERROR "sbverify accepted the signed ${name} with a certificate that did not sign it:\n${out}")
  endif()
  run(${SBVERIFY} --cert ${WORK_DIR}/signer.crt ${image})
  if(result EQUAL 0)
    message(FATAL_ERROR "sbverify accepted the unsigned ${name}:\n${out}")
  endif()
  message(STATUS "${name}: signed and verified")
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
