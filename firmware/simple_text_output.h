// EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL and its mode record.
#pragma once
#include "firmware/base_types.h"

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

using EFI_TEXT_RESET = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);
using EFI_TEXT_STRING = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String);
using EFI_TEXT_TEST_STRING = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String);
using EFI_TEXT_QUERY_MODE = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber, UINTN* Columns,
                                                UINTN* Rows);
using EFI_TEXT_SET_MODE = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber);
using EFI_TEXT_SET_ATTRIBUTE = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute);
using EFI_TEXT_CLEAR_SCREEN = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This);
using EFI_TEXT_SET_CURSOR_POSITION = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column,
                                                         UINTN Row);
using EFI_TEXT_ENABLE_CURSOR = EFI_STATUS(EFIAPI*)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible);

struct EFI_SIMPLE_TEXT_OUTPUT_MODE {
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_MODE) == 24);
static_assert(EFI_OFFSET_OF(EFI_SIMPLE_TEXT_OUTPUT_MODE, Attribute) == 8);
static_assert(EFI_OFFSET_OF(EFI_SIMPLE_TEXT_OUTPUT_MODE, CursorVisible) == 20);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_TEXT_RESET Reset;
  EFI_TEXT_STRING OutputString;
  EFI_TEXT_TEST_STRING TestString;
  EFI_TEXT_QUERY_MODE QueryMode;
  EFI_TEXT_SET_MODE SetMode;
  EFI_TEXT_SET_ATTRIBUTE SetAttribute;
  EFI_TEXT_CLEAR_SCREEN ClearScreen;
  EFI_TEXT_SET_CURSOR_POSITION SetCursorPosition;
  EFI_TEXT_ENABLE_CURSOR EnableCursor;
  EFI_SIMPLE_TEXT_OUTPUT_MODE* Mode;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == EfiSlot(0, 10));
static_assert(EFI_OFFSET_OF(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == EfiSlot(0, 1));
static_assert(EFI_OFFSET_OF(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetCursorPosition) == EfiSlot(0, 7));
static_assert(EFI_OFFSET_OF(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, EnableCursor) == EfiSlot(0, 8));
static_assert(EFI_OFFSET_OF(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == EfiSlot(0, 9));

// Text attributes: foreground in bits 0-3, background in bits 4-6.
inline constexpr UINTN EFI_BLACK = 0x00;
inline constexpr UINTN EFI_BLUE = 0x01;
inline constexpr UINTN EFI_GREEN = 0x02;
inline constexpr UINTN EFI_CYAN = 0x03;
inline constexpr UINTN EFI_RED = 0x04;
inline constexpr UINTN EFI_MAGENTA = 0x05;
inline constexpr UINTN EFI_BROWN = 0x06;
inline constexpr UINTN EFI_LIGHTGRAY = 0x07;
inline constexpr UINTN EFI_DARKGRAY = 0x08;
inline constexpr UINTN EFI_LIGHTBLUE = 0x09;
inline constexpr UINTN EFI_LIGHTGREEN = 0x0A;
inline constexpr UINTN EFI_LIGHTCYAN = 0x0B;
inline constexpr UINTN EFI_LIGHTRED = 0x0C;
inline constexpr UINTN EFI_LIGHTMAGENTA = 0x0D;
inline constexpr UINTN EFI_YELLOW = 0x0E;
inline constexpr UINTN EFI_WHITE = 0x0F;

inline constexpr EFI_GUID EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID = {
    0x387477C2, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
