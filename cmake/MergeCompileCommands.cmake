# Appends the firmware images' compile commands to the host build's
# compile_commands.json, once per time CMake writes that file.
set(host_file ${BINARY_DIR}/compile_commands.json)
set(firmware_file ${BINARY_DIR}/firmware_compile_commands.json)
if(NOT EXISTS ${host_file} OR NOT EXISTS ${firmware_file})
  return()
endif()
file(READ ${host_file} host)
if(host MATCHES "firmware_objects")
  return()
endif()
file(READ ${firmware_file} firmware)
string(REGEX REPLACE "][ \t\r\n]*$" "" host "${host}")
file(WRITE ${host_file} "${host},\n${firmware}]\n")
