// EFI_HII_DATABASE_PROTOCOL and the HII package records the modules build:
// package list header, package header and the simple font package.
#pragma once
#include "firmware/base_types.h"

struct EFI_HII_DATABASE_PROTOCOL;

struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;
};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20);

// Length in bits 0-23, Type in bits 24-31, as one little-endian 32-bit word.
struct EFI_HII_PACKAGE_HEADER {
  UINT32 Length : 24;
  UINT32 Type : 8;
};
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4);

inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_ALL = 0x00;
inline constexpr UINT8 EFI_HII_PACKAGE_TYPE_GUID = 0x01;
inline constexpr UINT8 EFI_HII_PACKAGE_FORMS = 0x02;
inline constexpr UINT8 EFI_HII_PACKAGE_STRINGS = 0x04;
inline constexpr UINT8 EFI_HII_PACKAGE_FONTS = 0x05;
inline constexpr UINT8 EFI_HII_PACKAGE_IMAGES = 0x06;
inline constexpr UINT8 EFI_HII_PACKAGE_SIMPLE_FONTS = 0x07;
inline constexpr UINT8 EFI_HII_PACKAGE_DEVICE_PATH = 0x08;
inline constexpr UINT8 EFI_HII_PACKAGE_END = 0xDF;

inline constexpr UINTN EFI_GLYPH_HEIGHT = 19;
inline constexpr UINTN EFI_GLYPH_WIDTH = 8;
inline constexpr UINT8 EFI_GLYPH_NON_SPACING = 0x01;
inline constexpr UINT8 EFI_GLYPH_WIDE = 0x02;

struct EFI_NARROW_GLYPH {
  CHAR16 UnicodeWeight;
  UINT8 Attributes;
  UINT8 GlyphCol1[EFI_GLYPH_HEIGHT];
};
static_assert(sizeof(EFI_NARROW_GLYPH) == 22);

struct EFI_WIDE_GLYPH {
  CHAR16 UnicodeWeight;
  UINT8 Attributes;
  UINT8 GlyphCol1[EFI_GLYPH_HEIGHT];
  UINT8 GlyphCol2[EFI_GLYPH_HEIGHT];
  UINT8 Pad[3];
};
static_assert(sizeof(EFI_WIDE_GLYPH) == 44);

// Followed by NumberOfNarrowGlyphs EFI_NARROW_GLYPH, then NumberOfWideGlyphs EFI_WIDE_GLYPH.
struct EFI_HII_SIMPLE_FONT_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT16 NumberOfNarrowGlyphs;
  UINT16 NumberOfWideGlyphs;
};
static_assert(sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR) == 8);
static_assert(EFI_OFFSET_OF(EFI_HII_SIMPLE_FONT_PACKAGE_HDR, NumberOfWideGlyphs) == 6);

using EFI_HII_DATABASE_NOTIFY_TYPE = UINTN;
using EFI_HII_DATABASE_NOTIFY = EFI_STATUS(EFIAPI*)(UINT8 PackageType, const EFI_GUID* PackageGuid,
                                                    const EFI_HII_PACKAGE_HEADER* Package, EFI_HII_HANDLE Handle,
                                                    EFI_HII_DATABASE_NOTIFY_TYPE NotifyType);
struct EFI_HII_KEYBOARD_LAYOUT;

using EFI_HII_DATABASE_NEW_PACK = EFI_STATUS(EFIAPI*)(const EFI_HII_DATABASE_PROTOCOL* This,
                                                      const EFI_HII_PACKAGE_LIST_HEADER* PackageList,
                                                      EFI_HANDLE DriverHandle, EFI_HII_HANDLE* Handle);
using EFI_HII_DATABASE_REMOVE_PACK = EFI_STATUS(EFIAPI*)(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle);
using EFI_HII_DATABASE_UPDATE_PACK = EFI_STATUS(EFIAPI*)(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                                         const EFI_HII_PACKAGE_LIST_HEADER* PackageList);
using EFI_HII_DATABASE_LIST_PACKS = EFI_STATUS(EFIAPI*)(const EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType,
                                                        const EFI_GUID* PackageGuid, UINTN* HandleBufferLength,
                                                        EFI_HII_HANDLE* Handle);
using EFI_HII_DATABASE_EXPORT_PACKS = EFI_STATUS(EFIAPI*)(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                                          UINTN* BufferSize, EFI_HII_PACKAGE_LIST_HEADER* Buffer);
using EFI_HII_DATABASE_REGISTER_NOTIFY = EFI_STATUS(EFIAPI*)(const EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType,
                                                             const EFI_GUID* PackageGuid,
                                                             EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                                             EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
                                                             EFI_HANDLE* NotifyHandle);
using EFI_HII_DATABASE_UNREGISTER_NOTIFY = EFI_STATUS(EFIAPI*)(const EFI_HII_DATABASE_PROTOCOL* This,
                                                               EFI_HANDLE NotificationHandle);
using EFI_HII_FIND_KEYBOARD_LAYOUTS = EFI_STATUS(EFIAPI*)(const EFI_HII_DATABASE_PROTOCOL* This,
                                                          UINT16* KeyGuidBufferLength, EFI_GUID* KeyGuidBuffer);
using EFI_HII_GET_KEYBOARD_LAYOUT = EFI_STATUS(EFIAPI*)(const EFI_HII_DATABASE_PROTOCOL* This, const EFI_GUID* KeyGuid,
                                                        UINT16* KeyboardLayoutLength,
                                                        EFI_HII_KEYBOARD_LAYOUT* KeyboardLayout);
using EFI_HII_SET_KEYBOARD_LAYOUT = EFI_STATUS(EFIAPI*)(const EFI_HII_DATABASE_PROTOCOL* This, const EFI_GUID* KeyGuid);
using EFI_HII_DATABASE_GET_PACK_HANDLE = EFI_STATUS(EFIAPI*)(const EFI_HII_DATABASE_PROTOCOL* This,
                                                             EFI_HII_HANDLE PackageListHandle,
                                                             EFI_HANDLE* DriverHandle);

struct EFI_HII_DATABASE_PROTOCOL {
  EFI_HII_DATABASE_NEW_PACK NewPackageList;
  EFI_HII_DATABASE_REMOVE_PACK RemovePackageList;
  EFI_HII_DATABASE_UPDATE_PACK UpdatePackageList;
  EFI_HII_DATABASE_LIST_PACKS ListPackageLists;
  EFI_HII_DATABASE_EXPORT_PACKS ExportPackageLists;
  EFI_HII_DATABASE_REGISTER_NOTIFY RegisterPackageNotify;
  EFI_HII_DATABASE_UNREGISTER_NOTIFY UnregisterPackageNotify;
  EFI_HII_FIND_KEYBOARD_LAYOUTS FindKeyboardLayouts;
  EFI_HII_GET_KEYBOARD_LAYOUT GetKeyboardLayout;
  EFI_HII_SET_KEYBOARD_LAYOUT SetKeyboardLayout;
  EFI_HII_DATABASE_GET_PACK_HANDLE GetPackageListHandle;
};
static_assert(sizeof(EFI_HII_DATABASE_PROTOCOL) == EfiSlot(0, 11));
static_assert(EFI_OFFSET_OF(EFI_HII_DATABASE_PROTOCOL, NewPackageList) == 0);

inline constexpr EFI_GUID EFI_HII_DATABASE_PROTOCOL_GUID = {
    0xEF9FC172, 0xA1B2, 0x4693, {0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42}};
