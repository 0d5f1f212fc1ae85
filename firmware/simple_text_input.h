// EFI_SIMPLE_TEXT_INPUT_PROTOCOL: the console's key input, and the scan codes of the keys without a character.
#pragma once
#include "firmware/base_types.h"

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;

struct EFI_INPUT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};
static_assert(sizeof(EFI_INPUT_KEY) == 4);

using EFI_INPUT_RESET = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);
using EFI_INPUT_READ_KEY = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* Key);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_INPUT_RESET Reset;
  EFI_INPUT_READ_KEY ReadKeyStroke;
  EFI_EVENT WaitForKey;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == EfiSlot(0, 3));
static_assert(EFI_OFFSET_OF(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ReadKeyStroke) == EfiSlot(0, 1));
static_assert(EFI_OFFSET_OF(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == EfiSlot(0, 2));

inline constexpr EFI_GUID EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID = {
    0x387477C1, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Scan codes (UnicodeChar 0).
inline constexpr UINT16 SCAN_NULL = 0x00;
inline constexpr UINT16 SCAN_UP = 0x01;
inline constexpr UINT16 SCAN_DOWN = 0x02;
inline constexpr UINT16 SCAN_RIGHT = 0x03;
inline constexpr UINT16 SCAN_LEFT = 0x04;
inline constexpr UINT16 SCAN_HOME = 0x05;
inline constexpr UINT16 SCAN_END = 0x06;
inline constexpr UINT16 SCAN_INSERT = 0x07;
inline constexpr UINT16 SCAN_DELETE = 0x08;
inline constexpr UINT16 SCAN_PAGE_UP = 0x09;
inline constexpr UINT16 SCAN_PAGE_DOWN = 0x0A;
inline constexpr UINT16 SCAN_F1 = 0x0B;
inline constexpr UINT16 SCAN_F10 = 0x14;
inline constexpr UINT16 SCAN_ESC = 0x17;

// Characters with a meaning of their own in key input.
inline constexpr CHAR16 CHAR_BACKSPACE = 0x0008;
inline constexpr CHAR16 CHAR_TAB = 0x0009;
inline constexpr CHAR16 CHAR_LINEFEED = 0x000A;
inline constexpr CHAR16 CHAR_CARRIAGE_RETURN = 0x000D;
