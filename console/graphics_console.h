// GraphicConsoleDxe's module globals and the functions its files call in one
// another: driver instances, text modes, cursor and screen operations, and
// the members that the string output, line display and font registration
// files provide.
#pragma once
#include "console/gc_device.h"
#include "firmware/component_name2.h"
#include "firmware/driver_binding.h"
#include "firmware/system_table.h"
#include "library/uefi_library.h"

// ---- Driver instances and globals -------------------------------------------------
extern EFI_DRIVER_BINDING_PROTOCOL GraphicsConsoleDriverBinding;
extern const EFI_COMPONENT_NAME2_PROTOCOL GraphicsConsoleComponentName2;
extern EFI_EVENT FontRegistrationEvent;
extern const EFI_GRAPHICS_OUTPUT_BLT_PIXEL ColorTable[16];

// What the image entry point was handed, recorded before the driver entry
// runs the library initialiser.
extern EFI_HANDLE DriverImageHandle;
extern EFI_SYSTEM_TABLE* DriverSystemTable;
extern EFI_BOOT_SERVICES* DriverBootServices;
extern EFI_RUNTIME_SERVICES* DriverRuntimeServices;

inline constexpr EFI_GUID SetupVariableGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};

// The text output protocol is the device's first member.
inline GC_DEVICE* DeviceFromTextOut(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  return reinterpret_cast<GC_DEVICE*>(This);
}
inline EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextOutOf(GC_DEVICE* Device) {
  return reinterpret_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(Device);
}

// Colours of the current attribute: foreground in bits 0-3, background in bits 4-7.
inline EFI_GRAPHICS_OUTPUT_BLT_PIXEL ForegroundOf(const GC_DEVICE* Device) {
  return ColorTable[Device->TextOut.Mode->Attribute & 0x0F];
}
inline EFI_GRAPHICS_OUTPUT_BLT_PIXEL BackgroundOf(const GC_DEVICE* Device) {
  return ColorTable[(Device->TextOut.Mode->Attribute >> 4) & 0x0F];
}

// Display information for the font service: the colours of Attribute
// (foreground bits 0-3, background bits 4-7) in the system font, size and
// style. FontInfo is not read under this mask.
inline EFI_FONT_DISPLAY_INFO FontDisplayInfo(UINTN Attribute) {
  EFI_FONT_DISPLAY_INFO Info = {};
  Info.ForegroundColor = ColorTable[Attribute & 0x0F];
  Info.BackgroundColor = ColorTable[(Attribute >> 4) & 0x0F];
  Info.FontInfoMask = EFI_FONT_INFO_SYS_FONT | EFI_FONT_INFO_SYS_SIZE | EFI_FONT_INFO_SYS_STYLE;
  return Info;
}

// Frees an image the font service handed out: its bitmap, then the record.
inline VOID ReleaseFontImage(EFI_IMAGE_OUTPUT* Image) {
  if (Image == nullptr) return;
  if (Image->Image.Bitmap != nullptr) BootServices->FreePool(Image->Image.Bitmap);
  BootServices->FreePool(Image);
}

// ---- Pixel sizes ----------------------------------------------------------------------
// Every size the console derives from the mode information is computed in
// UINTN: a 32-bit count of cells times a cell's pixels both ways and a
// pixel's bytes is below 2^32 x 8 x 19 x 4 < 2^42, which cannot wrap in the
// 64-bit UINTN of this x86-64 driver (in 32 bits the line bitmap of a mode
// 226,050,912 pixels wide would wrap to 128 bytes).
static_assert(sizeof(UINTN) == sizeof(UINT64), "GraphicConsoleDxe is an x86-64 driver");

// Pixels across Columns cells, and down Rows cells.
inline UINTN ColumnPixels(UINT32 Columns) { return UINTN{Columns} * GC_CELL_WIDTH; }
inline UINTN RowPixels(UINT32 Rows) { return UINTN{Rows} * GC_CELL_HEIGHT; }

// ---- Text modes -----------------------------------------------------------------------
EFI_STATUS FindGraphicsMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* GraphicsOutput, UINT32 Width, UINT32 Height,
                            UINT32* ModeNumber, BOOLEAN Exact, UINT32* FoundWidth, UINT32* FoundHeight);
EFI_STATUS BuildModeMap(GC_DEVICE* Device);
VOID ApplySetupResolution(GC_DEVICE* Device);
EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber, UINTN* Columns, UINTN* Rows);
EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber);

// ---- Cursor, colours and screen -----------------------------------------------------
EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);
EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute);
EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This);
EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row);
EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible);
EFI_STATUS DrawCursor(GC_DEVICE* Device, BOOLEAN Visible);
// Every Blt the console makes, on the device's graphics output. A refusal
// is counted in RefusedBlts: OutputString tells its caller when the
// controller refused to show part of the text (a graphics mode switched
// underneath, smaller than the text area).
EFI_STATUS ConsoleBlt(GC_DEVICE* Device, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                      EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY, UINTN DestinationX,
                      UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);
extern UINT32 RefusedBlts;
EFI_STATUS SaveCursorBackground(GC_DEVICE* Device);
EFI_STATUS ScrollUp(GC_DEVICE* Device);
EFI_STATUS AdvanceCursor(GC_DEVICE* Device, UINT16 Cells);
VOID EFIAPI DefaultBltHook(GC_DEVICE* Device, UINT32 Width, UINT32 Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Bitmap);
VOID EFIAPI DefaultClearWorker(GC_DEVICE* Device);

// ---- String output, line display, font registration ------------------------------------
EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String);
EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String);
EFI_STATUS FlushLineBuffer(GC_DEVICE* Device);
EFI_STATUS EFIAPI DisplayLine(GC_LINE_DISPLAY_PROTOCOL* This, CHAR16* String, UINT32 Attribute, UINT32 Row,
                              UINT32 Alignment, BOOLEAN CallBltHook);
VOID EFIAPI FontRegistrationNotify(EFI_EVENT Event, VOID* Context);

// The font registered when no firmware volume supplies one: a simple font
// package of 242 narrow glyphs (builtin_font_package.cpp, packed from the
// pictures in builtin_font.glyphs).
inline constexpr UINTN BuiltInFontPackageSize = 5332;
extern const UINT8 BuiltInFontPackage[BuiltInFontPackageSize];
