// EFI_FIRMWARE_VOLUME2_PROTOCOL: reading files and sections from a firmware volume.
#pragma once
#include "firmware/base_types.h"

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

using EFI_FV_ATTRIBUTES = UINT64;
using EFI_FV_FILE_ATTRIBUTES = UINT32;
using EFI_FV_FILETYPE = UINT8;
using EFI_SECTION_TYPE = UINT8;
using EFI_FV_WRITE_POLICY = UINT32;
struct EFI_FV_WRITE_FILE_DATA;

inline constexpr EFI_SECTION_TYPE EFI_SECTION_PE32 = 0x10;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_FREEFORM_SUBTYPE_GUID = 0x18;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_RAW = 0x19;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FREEFORM = 0x02;

using EFI_FV_GET_ATTRIBUTES = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                  EFI_FV_ATTRIBUTES* FvAttributes);
using EFI_FV_SET_ATTRIBUTES = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                  EFI_FV_ATTRIBUTES* FvAttributes);
using EFI_FV_READ_FILE = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                             VOID** Buffer, UINTN* BufferSize, EFI_FV_FILETYPE* FoundType,
                                             EFI_FV_FILE_ATTRIBUTES* FileAttributes, UINT32* AuthenticationStatus);
using EFI_FV_READ_SECTION = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                                EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer,
                                                UINTN* BufferSize, UINT32* AuthenticationStatus);
using EFI_FV_WRITE_FILE = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, UINT32 NumberOfFiles,
                                              EFI_FV_WRITE_POLICY WritePolicy, EFI_FV_WRITE_FILE_DATA* FileData);
using EFI_FV_GET_NEXT_FILE = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, VOID* Key,
                                                 EFI_FV_FILETYPE* FileType, EFI_GUID* NameGuid,
                                                 EFI_FV_FILE_ATTRIBUTES* Attributes, UINTN* Size);
using EFI_FV_GET_INFO = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* InformationType,
                                            UINTN* BufferSize, VOID* Buffer);
using EFI_FV_SET_INFO = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* InformationType,
                                            UINTN BufferSize, const VOID* Buffer);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES SetVolumeAttributes;
  EFI_FV_READ_FILE ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  EFI_FV_WRITE_FILE WriteFile;
  EFI_FV_GET_NEXT_FILE GetNextFile;
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_FV_GET_INFO GetInfo;
  EFI_FV_SET_INFO SetInfo;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == EfiArch(80, 40));
static_assert(EFI_OFFSET_OF(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == EfiSlot(0, 3));
static_assert(EFI_OFFSET_OF(EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize) == EfiSlot(0, 6));
static_assert(EFI_OFFSET_OF(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == EfiSlot(0, 7));

inline constexpr EFI_GUID EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID = {
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};
