// Compiled for IA-32 and x86-64 by the build, beside the image's own IA-32
// objects and never linked into it: the static_asserts on
// BOARD_PEI_HOOKS_PPI and LINK_PARAM_RECORD hold for both architectures.
#include "board_pei/board_pei_hooks.h"
