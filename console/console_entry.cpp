// GraphicConsoleDxe image entry point.
#include "firmware/system_table.h"
#include "library/uefi_library.h"

extern "C" EFI_STATUS EFIAPI GraphicConsoleDxeEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  InitializeLibrary(Image, Table);
  return EFI_UNSUPPORTED;
}
