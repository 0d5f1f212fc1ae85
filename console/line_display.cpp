// The line display service installed beside the text output protocol. Not
// drawn yet: every line is refused.
#include "console/graphics_console.h"

EFI_STATUS EFIAPI DisplayLine(GC_LINE_DISPLAY_PROTOCOL* This, CHAR16* String, UINT32 Attribute, UINT32 Row,
                              UINT32 Alignment, BOOLEAN CallBltHook) {
  return EFI_UNSUPPORTED;
}
