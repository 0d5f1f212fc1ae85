// Compiled for IA-32 and x86-64 by the build, beside the image's own
// x86-64 objects and never linked into it: the static_asserts on
// BOARD_DXE_HOOKS_PROTOCOL and the register table records hold for both
// architectures.
#include "board_dxe/board_dxe_hooks.h"
