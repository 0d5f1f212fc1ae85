// Forced into every source of a module's host build (cmake/HostBuild.cmake):
// the module's code, constants and data go to sections of their own, so the
// host platform knows which addresses are the module's (InHostModule), as
// the image runner knows an image's range. A driver whose entry point fails
// is unloaded, and anything still registered that leads into it is then a
// misuse (Platform::ImageUnloaded).
#pragma once
#pragma clang section text = "module_code" rodata = "module_constants" relro = "module_relro" data = \
    "module_data" bss = "module_bss"
