// PCD_PPI: the PEI interface of the platform's PCD database.
//
// The record below is the head of the platform's PCD PPI, members in the
// platform's order: SetSku, the eight getters by token number, the seven
// getters by token space and number, then the setters (Set8, Set16, Set32,
// ...). Only the members up to Set32 are declared; the platform's record
// goes on after it with members this project never calls, so the record is
// only ever used through a pointer the PCD database hands out.
#pragma once
#include "firmware/base_types.h"

using PCD_PPI_SET_SKU = VOID(EFIAPI*)(UINTN SkuId);
using PCD_PPI_GET8 = UINT8(EFIAPI*)(UINTN TokenNumber);
using PCD_PPI_GET16 = UINT16(EFIAPI*)(UINTN TokenNumber);
using PCD_PPI_GET32 = UINT32(EFIAPI*)(UINTN TokenNumber);
using PCD_PPI_GET64 = UINT64(EFIAPI*)(UINTN TokenNumber);
using PCD_PPI_GET_POINTER = VOID*(EFIAPI*)(UINTN TokenNumber);
using PCD_PPI_GET_BOOLEAN = BOOLEAN(EFIAPI*)(UINTN TokenNumber);
using PCD_PPI_GET_SIZE = UINTN(EFIAPI*)(UINTN TokenNumber);
using PCD_PPI_GET_EX_8 = UINT8(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber);
using PCD_PPI_GET_EX_16 = UINT16(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber);
using PCD_PPI_GET_EX_32 = UINT32(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber);
using PCD_PPI_GET_EX_64 = UINT64(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber);
using PCD_PPI_GET_EX_POINTER = VOID*(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber);
using PCD_PPI_GET_EX_BOOLEAN = BOOLEAN(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber);
using PCD_PPI_GET_EX_SIZE = UINTN(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber);
using PCD_PPI_SET8 = EFI_STATUS(EFIAPI*)(UINTN TokenNumber, UINT8 Value);
using PCD_PPI_SET16 = EFI_STATUS(EFIAPI*)(UINTN TokenNumber, UINT16 Value);
using PCD_PPI_SET32 = EFI_STATUS(EFIAPI*)(UINTN TokenNumber, UINT32 Value);

struct PCD_PPI {
  PCD_PPI_SET_SKU SetSku;
  PCD_PPI_GET8 Get8;
  PCD_PPI_GET16 Get16;
  PCD_PPI_GET32 Get32;
  PCD_PPI_GET64 Get64;
  PCD_PPI_GET_POINTER GetPtr;
  PCD_PPI_GET_BOOLEAN GetBool;
  PCD_PPI_GET_SIZE GetSize;
  PCD_PPI_GET_EX_8 Get8Ex;
  PCD_PPI_GET_EX_16 Get16Ex;
  PCD_PPI_GET_EX_32 Get32Ex;
  PCD_PPI_GET_EX_64 Get64Ex;
  PCD_PPI_GET_EX_POINTER GetPtrEx;
  PCD_PPI_GET_EX_BOOLEAN GetBoolEx;
  PCD_PPI_GET_EX_SIZE GetSizeEx;
  PCD_PPI_SET8 Set8;
  PCD_PPI_SET16 Set16;
  PCD_PPI_SET32 Set32;
};
static_assert(sizeof(PCD_PPI) == EfiSlot(0, 18));
static_assert(EFI_OFFSET_OF(PCD_PPI, Get32) == EfiSlot(0, 3));
static_assert(EFI_OFFSET_OF(PCD_PPI, Get8Ex) == EfiSlot(0, 8));
static_assert(EFI_OFFSET_OF(PCD_PPI, Set8) == EfiSlot(0, 15));
static_assert(EFI_OFFSET_OF(PCD_PPI, Set32) == EfiSlot(0, 17));

inline constexpr EFI_GUID PCD_PPI_GUID = {0x06E81C58, 0x4AD7, 0x44BC, {0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80}};
