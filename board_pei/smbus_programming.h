// SMBus device programming: the notification BoardHooksPei registers on
// EFI_PEI_SMBUS2_PPI, and how it finds the PCD database.
#pragma once
#include "firmware/pcd_ppi.h"
#include "firmware/pei_services.h"

// Programs the board's SMBus devices chosen by the strap GPIOs and records
// the board variant's value in PCD token 15.
EFI_STATUS EFIAPI SmbusDeviceProgramNotify(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                           VOID* Ppi);

// The PCD PPI, located afresh through the PEI services pointer kept below
// the IDT base; null when the PCD database has not installed it.
PCD_PPI* GetPcdPpi();
