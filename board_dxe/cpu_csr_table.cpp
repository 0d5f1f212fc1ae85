// ProgramCpuCsrTable, slot 9 of the hook table: per-socket CPU register
// programming. Not provided yet.
#include "board_dxe/board_dxe_hooks.h"

EFI_STATUS EFIAPI ProgramCpuCsrTable(UINT64 Ignored0, UINT8 Socket, UINT8 Ignored2) { return EFI_UNSUPPORTED; }
