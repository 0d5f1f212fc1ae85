// EFI_LOADED_IMAGE_PROTOCOL: what the firmware tells a started image about itself.
#pragma once
#include "firmware/base_types.h"
#include "firmware/device_path.h"
#include "firmware/system_table.h"

using EFI_IMAGE_UNLOAD = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle);

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;             // the device the image was loaded from
  EFI_DEVICE_PATH_PROTOCOL* FilePath;  // the image's file path on that device
  VOID* Reserved;
  UINT32 LoadOptionsSize;  // bytes
  VOID* LoadOptions;
  VOID* ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_IMAGE_UNLOAD Unload;
};
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == EfiArch(96, 64));
static_assert(EFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == EfiArch(24, 12));
static_assert(EFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == EfiArch(48, 24));
static_assert(EFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == EfiArch(64, 32));
static_assert(EFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == EfiArch(72, 40));
static_assert(EFI_OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, Unload) == EfiArch(88, 56));

inline constexpr UINT32 EFI_LOADED_IMAGE_PROTOCOL_REVISION = 0x1000;

inline constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// The same image's full device path, on the image handle beside the protocol.
inline constexpr EFI_GUID EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID = {
    0xBC62157E, 0x3E33, 0x4FEC, {0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF}};
