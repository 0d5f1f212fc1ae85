# Cross-compiling the firmware images with clang++ and lld-link.
#
# add_firmware_image(<name> ARCH x64|ia32 ENTRY <symbol> SOURCES <files...>)
#   builds <name>.efi in the build tree's top folder, an EFI boot-service
#   driver whose entry point is <symbol>.
# add_firmware_objects(<name> ARCH x64|ia32 SOURCES <files...>)
#   compiles only (used to hold the declarations' static_asserts for IA-32).
#   A .c file is compiled as C99, as platform code that includes our
#   published headers would be.

# clang 14 and its lld by name where they are installed beside another
# clang (the fuzzing engine's build image has its own): the images' bytes
# are those of this compiler and linker.
find_program(FIRMWARE_CLANGXX NAMES clang++-14 clang++ REQUIRED)
find_program(FIRMWARE_CC NAMES clang-14 clang REQUIRED)
find_program(FIRMWARE_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)

set(FIRMWARE_COMMON_FLAGS
  -std=c++20 -ffreestanding -fno-builtin -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fshort-wchar -fno-stack-protector -mno-stack-arg-probe -fno-asynchronous-unwind-tables
  -fno-unwind-tables -Os -Wall -Wextra -Werror -Wglobal-constructors -Wno-unused-parameter
  -ffunction-sections -fdata-sections -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
  -I${CMAKE_SOURCE_DIR})
set(FIRMWARE_C_FLAGS -std=c99 -pedantic-errors -ffreestanding -Wall -Wextra -Werror -I${CMAKE_SOURCE_DIR})
set(FIRMWARE_X64_FLAGS --target=x86_64-unknown-windows -mno-red-zone)
set(FIRMWARE_IA32_FLAGS --target=i686-unknown-windows -mno-sse -mno-sse2 -mno-mmx -mno-3dnow)

# Section alignment equal to file alignment keeps the images small and lets
# the IA-32 module run in place: its file is its loaded image. /driver says
# the image is not for an operating system's page-mapping loader, which is
# what makes an alignment below a page legitimate (it sets no header field
# of its own for an EFI subsystem image).
# Every function and every datum sits in a section of its own, so /opt:ref
# drops whatever nothing references (an out-of-line copy of a function the
# compiler inlined everywhere, memory routines no struct copy calls).
# Safe folding only: functions whose address is taken (a hook table's slots)
# keep addresses of their own even when their code is the same.
# /Brepro writes a hash of the image where the link time would go, and the
# file prefix map keeps the source folder out of anything the compiler
# records: the same sources give the same bytes in any folder on any day.
set(FIRMWARE_LINK_FLAGS
  /subsystem:efi_boot_service_driver /driver /nodefaultlib /dll /opt:ref /opt:safeicf /debug:none /Brepro
  /align:32 /filealign:32 /merge:.xdata=.rdata /merge:.pdata=.rdata)

function(_firmware_compile OUT_OBJECTS NAME ARCH)
  if(ARCH STREQUAL "x64")
    set(arch_flags ${FIRMWARE_X64_FLAGS})
  elseif(ARCH STREQUAL "ia32")
    set(arch_flags ${FIRMWARE_IA32_FLAGS})
  else()
    message(FATAL_ERROR "unknown firmware architecture ${ARCH}")
  endif()
  set(objects)
  foreach(src ${ARGN})
    get_filename_component(abs_src ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs_src})
    string(REPLACE "/" "_" flat ${rel})
    set(obj ${CMAKE_BINARY_DIR}/firmware_objects/${NAME}/${flat}.obj)
    if(abs_src MATCHES "\\.c$")
      set(compiler ${FIRMWARE_CC} ${FIRMWARE_C_FLAGS})
    else()
      set(compiler ${FIRMWARE_CLANGXX} ${FIRMWARE_COMMON_FLAGS})
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${compiler} ${arch_flags} -MD -MF ${obj}.d -c ${abs_src} -o ${obj}
      DEPENDS ${abs_src}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${rel} for ${NAME} (${ARCH})"
      VERBATIM)
    list(APPEND objects ${obj})
    # Recorded for compile_commands.json (see cmake/MergeCompileCommands.cmake).
    string(JOIN "\", \"" args ${compiler} ${arch_flags} -c ${abs_src} -o ${obj})
    set_property(GLOBAL APPEND PROPERTY FIRMWARE_COMPILE_COMMANDS
      "{\"directory\": \"${CMAKE_BINARY_DIR}\", \"file\": \"${abs_src}\", \"output\": \"${obj}\", \"arguments\": [\"${args}\"]}")
  endforeach()
  set(${OUT_OBJECTS} ${objects} PARENT_SCOPE)
endfunction()

function(add_firmware_image NAME)
  cmake_parse_arguments(FW "" "ARCH;ENTRY" "SOURCES" ${ARGN})
  _firmware_compile(objects ${NAME} ${FW_ARCH} ${FW_SOURCES})
  if(FW_ARCH STREQUAL "x64")
    set(machine /machine:x64)
  else()
    set(machine /machine:x86)
  endif()
  set(image ${CMAKE_BINARY_DIR}/${NAME}.efi)
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${FIRMWARE_LLD_LINK} ${FIRMWARE_LINK_FLAGS} ${machine} /entry:${FW_ENTRY} /out:${image} ${objects}
    DEPENDS ${objects}
    COMMENT "Linking ${NAME}.efi"
    VERBATIM)
  add_custom_target(${NAME} ALL DEPENDS ${image})
  # For the check that everything the image keeps is reached from its entry.
  set_property(GLOBAL APPEND PROPERTY FIRMWARE_IMAGES ${NAME})
  set_property(GLOBAL PROPERTY FIRMWARE_IMAGE_${NAME}_ENTRY ${FW_ENTRY})
  set_property(GLOBAL PROPERTY FIRMWARE_IMAGE_${NAME}_OBJECTS ${objects})
endfunction()

function(add_firmware_objects NAME)
  cmake_parse_arguments(FW "" "ARCH" "SOURCES" ${ARGN})
  _firmware_compile(objects ${NAME} ${FW_ARCH} ${FW_SOURCES})
  add_custom_target(${NAME} ALL DEPENDS ${objects})
endfunction()

# compile_commands.json covers both builds: CMake writes the host build's
# commands; the firmware compile commands are custom commands, so they are
# written here and merged in by a step of every build.
function(write_firmware_compile_commands)
  get_property(entries GLOBAL PROPERTY FIRMWARE_COMPILE_COMMANDS)
  list(REMOVE_DUPLICATES entries)
  string(JOIN ",\n" body ${entries})
  file(WRITE ${CMAKE_BINARY_DIR}/firmware_compile_commands.json "${body}\n")
  add_custom_target(firmware_compile_commands ALL
    COMMAND ${CMAKE_COMMAND} -DBINARY_DIR=${CMAKE_BINARY_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/MergeCompileCommands.cmake
    VERBATIM)
endfunction()
