// OverridePolicy, slot 8 of the hook table: board defaults and strap-chosen
// values in the platform's chipset policy record. Not provided yet.
#include "board_dxe/board_dxe_hooks.h"

EFI_STATUS EFIAPI OverridePolicy(POLICY_RECORD* Record) { return EFI_UNSUPPORTED; }
