# Cross-compiling the firmware images with clang++ and lld-link.
#
# add_firmware_image(<name> ARCH x64|ia32 ENTRY <symbol> SOURCES <files...>)
#   builds <name>.efi in the build tree's top folder, an EFI boot-service
#   driver whose entry point is <symbol>, with its symbol file <name>.pdb and
#   its link map <name>.map beside it.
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

# The C++ sources are compiled from the source folder by relative paths,
# with "." as the compilation folder: the debug information records the
# compiler's command line, so nothing in it may name the folder the sources
# or the build sit in (the dependency file, whose path would, is written by a
# run of its own). Paths in the debug information are then relative to the
# source folder ("console/text_modes.cpp").
set(FIRMWARE_COMMON_FLAGS
  -std=c++20 -ffreestanding -fno-builtin -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fshort-wchar -fno-stack-protector -mno-stack-arg-probe -fno-asynchronous-unwind-tables
  -fno-unwind-tables -Os -Wall -Wextra -Werror -Wglobal-constructors -Wno-unused-parameter
  -ffunction-sections -fdata-sections -g -ffile-compilation-dir=. -ffile-prefix-map=./= -I.)
set(FIRMWARE_C_FLAGS -std=c99 -pedantic-errors -ffreestanding -Wall -Wextra -Werror -I${CMAKE_SOURCE_DIR})
set(FIRMWARE_X64_FLAGS --target=x86_64-unknown-windows -mno-red-zone)
set(FIRMWARE_IA32_FLAGS --target=i686-unknown-windows -mno-sse -mno-sse2 -mno-mmx -mno-3dnow)

# Every function and every datum sits in a section of its own, so /opt:ref
# drops whatever nothing references (an out-of-line copy of a function the
# compiler inlined everywhere, memory routines no struct copy calls).
# Safe folding only: functions whose address is taken (a hook table's slots)
# keep addresses of their own even when their code is the same. Both are
# named because /debug would otherwise turn them off.
# /Brepro writes a hash of the image where the link time would go and makes
# the symbol file's GUID a hash of its contents; the linker runs in the build
# folder on relative paths with /pdbsourcepath:. so the symbol file names no
# folder either: the same sources give the same bytes in any folder on any
# day. /pdbaltpath:%_PDB% puts the symbol file's bare name in the image's
# debug directory, where a debugger looks for it beside the image.
set(FIRMWARE_LINK_FLAGS
  /subsystem:efi_boot_service_driver /driver /nodefaultlib /dll /opt:ref /opt:safeicf /Brepro
  /debug /pdbaltpath:%_PDB% /pdbsourcepath:. /merge:.xdata=.rdata /merge:.pdata=.rdata)
# x86-64 (DXE) images are loaded into memory that the DXE core may map by
# 4 KiB pages with each section's rights: every section starts a page, so no
# page holds parts of two sections, and the images may claim NX_COMPAT.
# DYNAMIC_BASE: they carry base relocations and are loaded wherever the core
# allocates pages. HIGH_ENTROPY_VA: every absolute address is a 64-bit
# relocation, so any base above 4 GiB works.
set(FIRMWARE_X64_LINK_FLAGS /machine:x64 /align:4096 /filealign:512 /nxcompat /dynamicbase /highentropyva)
# The IA-32 (PEI) module executes in place from flash with paging off: its
# file is its loaded image, so its section alignment equals its file
# alignment (32 bytes, which the TE conversion and execution in place keep).
# /driver says the image is not for an operating system's page-mapping
# loader, which is what makes an alignment below a page legitimate. No page
# protection applies to it and its sections share pages, so it makes no
# NX_COMPAT claim. It keeps DYNAMIC_BASE: its relocations stay in it, the
# volume tools rebase it for its flash address and a PEI core that shadows it
# into memory rebases it again.
set(FIRMWARE_IA32_LINK_FLAGS /machine:x86 /align:32 /filealign:32 /nxcompat:no /dynamicbase)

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
      set(depends_compiler ${compiler})
    else()
      set(compiler ${FIRMWARE_CLANGXX} ${FIRMWARE_COMMON_FLAGS})
      # The dependency run sees the sources by absolute paths, so the
      # dependency file names them as the build tool reads them.
      set(depends_compiler ${compiler})
      list(REMOVE_ITEM depends_compiler -I.)
      list(APPEND depends_compiler -I${CMAKE_SOURCE_DIR})
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${depends_compiler} ${arch_flags} -M -MF ${obj}.d -MT ${obj} ${abs_src}
      COMMAND ${compiler} ${arch_flags} -c ${rel} -o ${obj}
      DEPENDS ${abs_src}
      DEPFILE ${obj}.d
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      COMMENT "Compiling ${rel} for ${NAME} (${ARCH})"
      VERBATIM)
    list(APPEND objects ${obj})
    # Recorded for compile_commands.json (see cmake/MergeCompileCommands.cmake).
    string(JOIN "\", \"" args ${compiler} ${arch_flags} -c ${rel} -o ${obj})
    set_property(GLOBAL APPEND PROPERTY FIRMWARE_COMPILE_COMMANDS
      "{\"directory\": \"${CMAKE_SOURCE_DIR}\", \"file\": \"${abs_src}\", \"output\": \"${obj}\", \"arguments\": [\"${args}\"]}")
  endforeach()
  set(${OUT_OBJECTS} ${objects} PARENT_SCOPE)
endfunction()

function(add_firmware_image NAME)
  cmake_parse_arguments(FW "" "ARCH;ENTRY" "SOURCES" ${ARGN})
  _firmware_compile(objects ${NAME} ${FW_ARCH} ${FW_SOURCES})
  if(FW_ARCH STREQUAL "x64")
    set(arch_link_flags ${FIRMWARE_X64_LINK_FLAGS})
  else()
    set(arch_link_flags ${FIRMWARE_IA32_LINK_FLAGS})
  endif()
  set(image ${CMAKE_BINARY_DIR}/${NAME}.efi)
  set(symbols ${CMAKE_BINARY_DIR}/${NAME}.pdb)
  set(relative_objects)
  foreach(obj ${objects})
    file(RELATIVE_PATH rel_obj ${CMAKE_BINARY_DIR} ${obj})
    list(APPEND relative_objects ${rel_obj})
  endforeach()
  # The symbol file is CodeView in a PDB: the format lld-link writes for a
  # PE image and the one the debuggers of UEFI images read. The map lists
  # every public symbol's section and offset: the packaging finds the
  # patchable PCD values' places in the image by it. The checksum is written
  # last, over the bytes that ship.
  set(map ${CMAKE_BINARY_DIR}/${NAME}.map)
  add_custom_command(
    OUTPUT ${image} ${symbols} ${map}
    COMMAND ${FIRMWARE_LLD_LINK} ${FIRMWARE_LINK_FLAGS} ${arch_link_flags} /entry:${FW_ENTRY} /out:${NAME}.efi
      /pdb:${NAME}.pdb /map:${NAME}.map ${relative_objects}
    COMMAND pe_checksum ${image}
    DEPENDS ${objects} pe_checksum
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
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
