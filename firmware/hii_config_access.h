// EFI_HII_CONFIG_ACCESS_PROTOCOL: a driver's handlers for extracting and
// routing its configuration, and the forms browser's callback.
#pragma once
#include "firmware/base_types.h"

struct EFI_HII_CONFIG_ACCESS_PROTOCOL;

using EFI_BROWSER_ACTION = UINTN;
using EFI_BROWSER_ACTION_REQUEST = UINTN;
using EFI_QUESTION_ID = UINT16;
union EFI_IFR_TYPE_VALUE;

using EFI_HII_ACCESS_EXTRACT_CONFIG = EFI_STATUS(EFIAPI*)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                                          const EFI_STRING Request, EFI_STRING* Progress,
                                                          EFI_STRING* Results);
using EFI_HII_ACCESS_ROUTE_CONFIG = EFI_STATUS(EFIAPI*)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                                        const EFI_STRING Configuration, EFI_STRING* Progress);
using EFI_HII_ACCESS_FORM_CALLBACK = EFI_STATUS(EFIAPI*)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                                         EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                                         UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                                         EFI_BROWSER_ACTION_REQUEST* ActionRequest);

struct EFI_HII_CONFIG_ACCESS_PROTOCOL {
  EFI_HII_ACCESS_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_ACCESS_ROUTE_CONFIG RouteConfig;
  EFI_HII_ACCESS_FORM_CALLBACK Callback;
};
static_assert(sizeof(EFI_HII_CONFIG_ACCESS_PROTOCOL) == EfiSlot(0, 3));
static_assert(EFI_OFFSET_OF(EFI_HII_CONFIG_ACCESS_PROTOCOL, RouteConfig) == EfiSlot(0, 1));
static_assert(EFI_OFFSET_OF(EFI_HII_CONFIG_ACCESS_PROTOCOL, Callback) == EfiSlot(0, 2));

inline constexpr EFI_GUID EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID = {
    0x330D4706, 0xF2A0, 0x4E4F, {0xA3, 0x69, 0xB6, 0x6F, 0xA8, 0xD5, 0x43, 0x85}};
