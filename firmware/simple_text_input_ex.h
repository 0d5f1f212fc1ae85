// EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL: key input with the shift and toggle state of each key.
#pragma once
#include "firmware/base_types.h"
#include "firmware/simple_text_input.h"

struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL;

using EFI_KEY_TOGGLE_STATE = UINT8;

struct EFI_KEY_STATE {
  UINT32 KeyShiftState;
  EFI_KEY_TOGGLE_STATE KeyToggleState;
};
static_assert(sizeof(EFI_KEY_STATE) == 8);

struct EFI_KEY_DATA {
  EFI_INPUT_KEY Key;
  EFI_KEY_STATE KeyState;
};
static_assert(sizeof(EFI_KEY_DATA) == 12);
static_assert(EFI_OFFSET_OF(EFI_KEY_DATA, KeyState) == 4);

using EFI_KEY_NOTIFY_FUNCTION = EFI_STATUS(EFIAPI*)(EFI_KEY_DATA* KeyData);
using EFI_INPUT_RESET_EX = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, BOOLEAN ExtendedVerification);
using EFI_INPUT_READ_KEY_EX = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, EFI_KEY_DATA* KeyData);
using EFI_SET_STATE = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This,
                                          EFI_KEY_TOGGLE_STATE* KeyToggleState);
using EFI_REGISTER_KEYSTROKE_NOTIFY = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This,
                                                          EFI_KEY_DATA* KeyData,
                                                          EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction,
                                                          VOID** NotifyHandle);
using EFI_UNREGISTER_KEYSTROKE_NOTIFY = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This,
                                                            VOID* NotificationHandle);

struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL {
  EFI_INPUT_RESET_EX Reset;
  EFI_INPUT_READ_KEY_EX ReadKeyStrokeEx;
  EFI_EVENT WaitForKeyEx;
  EFI_SET_STATE SetState;
  EFI_REGISTER_KEYSTROKE_NOTIFY RegisterKeyNotify;
  EFI_UNREGISTER_KEYSTROKE_NOTIFY UnregisterKeyNotify;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL) == EfiSlot(0, 6));
static_assert(EFI_OFFSET_OF(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, WaitForKeyEx) == EfiSlot(0, 2));
static_assert(EFI_OFFSET_OF(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, UnregisterKeyNotify) == EfiSlot(0, 5));

inline constexpr EFI_GUID EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID = {
    0xDD9E7534, 0x7762, 0x4698, {0x8C, 0x14, 0xF5, 0x85, 0x17, 0xA6, 0x25, 0xAA}};

// KeyShiftState
inline constexpr UINT32 EFI_SHIFT_STATE_VALID = 0x80000000;
inline constexpr UINT32 EFI_RIGHT_SHIFT_PRESSED = 0x00000001;
inline constexpr UINT32 EFI_LEFT_SHIFT_PRESSED = 0x00000002;
inline constexpr UINT32 EFI_RIGHT_CONTROL_PRESSED = 0x00000004;
inline constexpr UINT32 EFI_LEFT_CONTROL_PRESSED = 0x00000008;
inline constexpr UINT32 EFI_RIGHT_ALT_PRESSED = 0x00000010;
inline constexpr UINT32 EFI_LEFT_ALT_PRESSED = 0x00000020;
// KeyToggleState
inline constexpr EFI_KEY_TOGGLE_STATE EFI_TOGGLE_STATE_VALID = 0x80;
inline constexpr EFI_KEY_TOGGLE_STATE EFI_KEY_STATE_EXPOSED = 0x40;
