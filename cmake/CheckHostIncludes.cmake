# Nothing in the host platform or its test harness (host/) includes a header
# of tools/: the programs there depend on the host platform, never the other
# way round (the test harness reads the packed volume through packaging/).
# Run when configuring (included from host/CMakeLists.txt) and as the
# host_includes test:
#   cmake -DHOST_DIR=<source>/host -P cmake/CheckHostIncludes.cmake
file(GLOB_RECURSE host_files ${HOST_DIR}/*.h ${HOST_DIR}/*.cpp)
set(offenders "")
foreach(file ${host_files})
  file(STRINGS ${file} tools_includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]tools/")
  foreach(line ${tools_includes})
    list(APPEND offenders "${file}: ${line}")
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " listing)
  message(FATAL_ERROR "host/ includes headers of tools/:\n  ${listing}")
endif()
