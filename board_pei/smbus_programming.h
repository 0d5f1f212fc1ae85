// SMBus device programming: the notification BoardHooksPei registers on
// EFI_PEI_SMBUS2_PPI, and how it finds the PCD database.
#pragma once
#include "firmware/pcd_ppi.h"
#include "firmware/pei_services.h"

// Programs the board's SMBus devices chosen by the strap GPIOs and records
// the board variant's value in the variant PCD (token 15 by default).
EFI_STATUS EFIAPI SmbusDeviceProgramNotify(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                           VOID* Ppi);

// The PCD PPI, located afresh through the PEI services pointer kept below
// the IDT base; null when the PCD database has not installed it.
PCD_PPI* GetPcdPpi();

// The variant PCD's token number: a constant of the image (in flash: the
// module runs in place) that the platform build may patch to the number its
// PCD database gave the PCD; the descriptor's [PatchPcd] gives its file
// offset, the symbol's name is the PCD's. Read through volatile, so the
// store takes the image's value.
extern "C" const volatile UINT32 PcdBoardVariantTokenNumber;
