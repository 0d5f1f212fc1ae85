// Start-up globals and memory routines of the support library, compiled into
// each DXE module (one set of globals per module).
#pragma once
#include "firmware/system_table.h"

extern EFI_SYSTEM_TABLE* SystemTable;
extern EFI_HANDLE ImageHandle;
extern EFI_BOOT_SERVICES* BootServices;
extern EFI_RUNTIME_SERVICES* RuntimeServices;

// Records the four globals the first time it is called; later calls do nothing.
VOID InitializeLibrary(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table);

// One boot-services pool allocation (EfiBootServicesData); null on failure.
VOID* AllocateBootPool(UINTN Size);

// 0 when equal; otherwise the first differing byte of A minus that of B,
// each taken as a signed 8-bit value.
INTN CompareMemory(const VOID* A, const VOID* B, UINTN Length);

// Copies Length bytes; overlapping ranges are handled in both directions.
VOID* CopyMemory(VOID* Destination, const VOID* Source, UINTN Length);
