// String output members of the text output protocol. Not drawn yet: both
// members refuse every string.
#include "console/graphics_console.h"

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String) { return EFI_UNSUPPORTED; }
