// EFI_DRIVER_BINDING_PROTOCOL of the UEFI driver model.
#pragma once
#include "firmware/device_path.h"

struct EFI_DRIVER_BINDING_PROTOCOL;

using EFI_DRIVER_BINDING_SUPPORTED = EFI_STATUS(EFIAPI*)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                                         EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
using EFI_DRIVER_BINDING_START = EFI_STATUS(EFIAPI*)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                                     EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
using EFI_DRIVER_BINDING_STOP = EFI_STATUS(EFIAPI*)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                                    UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);

struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START Start;
  EFI_DRIVER_BINDING_STOP Stop;
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == EfiArch(48, 24));
static_assert(EFI_OFFSET_OF(EFI_DRIVER_BINDING_PROTOCOL, Version) == EfiSlot(0, 3));
static_assert(EFI_OFFSET_OF(EFI_DRIVER_BINDING_PROTOCOL, ImageHandle) == EfiArch(32, 16));
static_assert(EFI_OFFSET_OF(EFI_DRIVER_BINDING_PROTOCOL, DriverBindingHandle) == EfiArch(40, 20));

inline constexpr EFI_GUID EFI_DRIVER_BINDING_PROTOCOL_GUID = {
    0x18A031AB, 0xB443, 0x4D1A, {0xA5, 0xC0, 0x0C, 0x09, 0x26, 0x1E, 0x9F, 0x71}};
