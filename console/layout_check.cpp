// Compiled for IA-32 and x86-64 by the build, beside the image's own
// x86-64 objects and never linked into it: the static_asserts on the
// console's records other modules reach (GC_DEVICE, GC_MODE_MAP_ENTRY,
// GC_LINE_DISPLAY_PROTOCOL) hold for both architectures.
#include "console/gc_device.h"
