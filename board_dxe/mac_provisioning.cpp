// GetMacAddresses, slot 4 of the hook table: the network adapter's MAC
// addresses. Not provided yet: the hook answers EFI_UNSUPPORTED and leaves
// the caller's areas as they are.
#include "board_dxe/board_dxe_hooks.h"

EFI_STATUS EFIAPI GetMacAddresses(UINT8* FirstArea, UINT8* SecondArea) { return EFI_UNSUPPORTED; }
