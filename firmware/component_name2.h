// EFI_COMPONENT_NAME2_PROTOCOL: driver and controller names by RFC 4646 language.
#pragma once
#include "firmware/base_types.h"

struct EFI_COMPONENT_NAME2_PROTOCOL;

using EFI_COMPONENT_NAME2_GET_DRIVER_NAME = EFI_STATUS(EFIAPI*)(EFI_COMPONENT_NAME2_PROTOCOL* This, CHAR8* Language,
                                                                CHAR16** DriverName);
using EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME = EFI_STATUS(EFIAPI*)(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                                                    EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                                                    CHAR8* Language, CHAR16** ControllerName);

struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_COMPONENT_NAME2_GET_DRIVER_NAME GetDriverName;
  EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME GetControllerName;
  const CHAR8* SupportedLanguages;
};
static_assert(sizeof(EFI_COMPONENT_NAME2_PROTOCOL) == EfiSlot(0, 3));
static_assert(EFI_OFFSET_OF(EFI_COMPONENT_NAME2_PROTOCOL, SupportedLanguages) == EfiSlot(0, 2));

inline constexpr EFI_GUID EFI_COMPONENT_NAME2_PROTOCOL_GUID = {
    0x6A7A5CFF, 0xE8D9, 0x4F70, {0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14}};
