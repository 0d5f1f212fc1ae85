# Nothing in the host platform or its test harness (host/) includes a header
# of tools/: the programs there depend on the host platform, never the other
# way round. The one exception is the packaging library's header the test
# harness reads the packed volume with (host/testing/module_under_test.cpp:
# tools/firmware_file.h), which is on its way out of tools/ into a folder of
# its own; the host platform itself (everything but host/testing/) has none.
# Run when configuring (included from host/CMakeLists.txt) and as the
# host_includes test:
#   cmake -DHOST_DIR=<source>/host -P cmake/CheckHostIncludes.cmake
set(packaging_headers tools/firmware_file.h tools/te_image.h tools/module_files.h)
file(GLOB_RECURSE host_files ${HOST_DIR}/*.h ${HOST_DIR}/*.cpp)
set(offenders "")
foreach(file ${host_files})
  file(STRINGS ${file} tools_includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]tools/")
  foreach(line ${tools_includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*" "\\1" header "${line}")
    list(FIND packaging_headers "${header}" packaging)
    if(file MATCHES "/host/testing/" AND packaging GREATER -1)
      continue()
    endif()
    list(APPEND offenders "${file}: ${line}")
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " listing)
  message(FATAL_ERROR "host/ includes headers of tools/:\n  ${listing}")
endif()
