// BoardHooksPei entry point.
#include "firmware/base_types.h"

extern "C" EFI_STATUS EFIAPI BoardHooksPeiEntry(VOID* FileHandle, const VOID* PeiServices) {
  return EFI_UNSUPPORTED;
}
