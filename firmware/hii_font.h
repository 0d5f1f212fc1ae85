// EFI_HII_FONT_PROTOCOL and the records it exchanges: display information,
// rendered images and row information.
#pragma once
#include "firmware/graphics_output.h"

struct EFI_HII_FONT_PROTOCOL;

using EFI_HII_OUT_FLAGS = UINT32;
using EFI_FONT_INFO_MASK = UINT32;
using EFI_HII_FONT_STYLE = UINT32;
using EFI_STRING_ID = UINT16;
using EFI_FONT_HANDLE = VOID*;

inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP = 0x00000001;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_WRAP = 0x00000002;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP_CLEAN_Y = 0x00000004;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP_CLEAN_X = 0x00000008;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_TRANSPARENT = 0x00000010;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_IGNORE_IF_NO_GLYPH = 0x00000020;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_IGNORE_LINE_BREAK = 0x00000040;
inline constexpr EFI_HII_OUT_FLAGS EFI_HII_DIRECT_TO_SCREEN = 0x00000080;

inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_FONT = 0x00000001;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_SIZE = 0x00000002;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_STYLE = 0x00000004;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_FORE_COLOR = 0x00000010;
inline constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_BACK_COLOR = 0x00000020;

struct EFI_FONT_INFO {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;
  CHAR16 FontName[1];
};
static_assert(sizeof(EFI_FONT_INFO) == 8);

struct EFI_FONT_DISPLAY_INFO {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL ForegroundColor;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL BackgroundColor;
  EFI_FONT_INFO_MASK FontInfoMask;
  EFI_FONT_INFO FontInfo;
};
static_assert(sizeof(EFI_FONT_DISPLAY_INFO) == 20);
static_assert(EFI_OFFSET_OF(EFI_FONT_DISPLAY_INFO, BackgroundColor) == 4);
static_assert(EFI_OFFSET_OF(EFI_FONT_DISPLAY_INFO, FontInfoMask) == 8);
static_assert(EFI_OFFSET_OF(EFI_FONT_DISPLAY_INFO, FontInfo) == 12);

struct EFI_IMAGE_OUTPUT {
  UINT16 Width;
  UINT16 Height;
  union {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Bitmap;
    EFI_GRAPHICS_OUTPUT_PROTOCOL* Screen;
  } Image;
};
static_assert(sizeof(EFI_IMAGE_OUTPUT) == EfiArch(16, 8));
static_assert(EFI_OFFSET_OF(EFI_IMAGE_OUTPUT, Height) == 2);
static_assert(EFI_OFFSET_OF(EFI_IMAGE_OUTPUT, Image) == EfiArch(8, 4));

struct EFI_HII_ROW_INFO {
  UINTN StartIndex;
  UINTN EndIndex;
  UINTN LineHeight;
  UINTN LineWidth;
  UINTN BaselineOffset;
};
static_assert(sizeof(EFI_HII_ROW_INFO) == EfiSlot(0, 5));

using EFI_HII_STRING_TO_IMAGE = EFI_STATUS(EFIAPI*)(const EFI_HII_FONT_PROTOCOL* This, EFI_HII_OUT_FLAGS Flags,
                                                    const EFI_STRING String, const EFI_FONT_DISPLAY_INFO* StringInfo,
                                                    EFI_IMAGE_OUTPUT** Blt, UINTN BltX, UINTN BltY,
                                                    EFI_HII_ROW_INFO** RowInfoArray, UINTN* RowInfoArraySize,
                                                    UINTN* ColumnInfoArray);
using EFI_HII_STRING_ID_TO_IMAGE = EFI_STATUS(EFIAPI*)(const EFI_HII_FONT_PROTOCOL* This, EFI_HII_OUT_FLAGS Flags,
                                                       EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                                       const CHAR8* Language, const EFI_FONT_DISPLAY_INFO* StringInfo,
                                                       EFI_IMAGE_OUTPUT** Blt, UINTN BltX, UINTN BltY,
                                                       EFI_HII_ROW_INFO** RowInfoArray, UINTN* RowInfoArraySize,
                                                       UINTN* ColumnInfoArray);
using EFI_HII_GET_GLYPH = EFI_STATUS(EFIAPI*)(const EFI_HII_FONT_PROTOCOL* This, CHAR16 Char,
                                              const EFI_FONT_DISPLAY_INFO* StringInfo, EFI_IMAGE_OUTPUT** Blt,
                                              UINTN* Baseline);
using EFI_HII_GET_FONT_INFO = EFI_STATUS(EFIAPI*)(const EFI_HII_FONT_PROTOCOL* This, EFI_FONT_HANDLE* FontHandle,
                                                  const EFI_FONT_DISPLAY_INFO* StringInfoIn,
                                                  EFI_FONT_DISPLAY_INFO** StringInfoOut, const EFI_STRING String);

struct EFI_HII_FONT_PROTOCOL {
  EFI_HII_STRING_TO_IMAGE StringToImage;
  EFI_HII_STRING_ID_TO_IMAGE StringIdToImage;
  EFI_HII_GET_GLYPH GetGlyph;
  EFI_HII_GET_FONT_INFO GetFontInfo;
};
static_assert(sizeof(EFI_HII_FONT_PROTOCOL) == EfiSlot(0, 4));
static_assert(EFI_OFFSET_OF(EFI_HII_FONT_PROTOCOL, GetGlyph) == EfiSlot(0, 2));

inline constexpr EFI_GUID EFI_HII_FONT_PROTOCOL_GUID = {
    0xE9CA4775, 0x8657, 0x47FC, {0x97, 0xE7, 0x7E, 0xD6, 0x5A, 0x08, 0x43, 0x24}};
