// MODULE_STATE marks a module's writable globals. In the host build they are
// gathered in one section so the test platform can put a module back into
// its just-loaded state between scenarios; in the images the mark is empty.
#pragma once

#if defined(FIRMWARE_HOST_BUILD)
#define MODULE_STATE __attribute__((section("module_state"), used))
#else
#define MODULE_STATE
#endif
