// The console's records: the per-controller GC_DEVICE, the text mode table
// entry, the per-device mode map entry, the shared line buffer and the
// vendor line display protocol installed beside the text output protocol.
//
// GC_DEVICE and GC_MODE_MAP_ENTRY are reached by other modules through
// protocol pointers, so they are packed with every member at a fixed place;
// the static_asserts hold those places for x86-64 and IA-32.
#pragma once
#include "firmware/graphics_output.h"
#include "firmware/hii_font.h"
#include "firmware/simple_text_output.h"

struct GC_DEVICE;

// ---- GC_LINE_DISPLAY_PROTOCOL -----------------------------------------------
struct GC_LINE_DISPLAY_PROTOCOL;

// Draws one whole text row: String aligned left (0), centred (1) or right (2);
// Attribute 0 means the console's current attribute.
using GC_DISPLAY_LINE = EFI_STATUS(EFIAPI*)(GC_LINE_DISPLAY_PROTOCOL* This, CHAR16* String, UINT32 Attribute,
                                            UINT32 Row, UINT32 Alignment, BOOLEAN CallBltHook);

// Packed itself: the instance sits at an odd offset inside GC_DEVICE, and a
// pointer to it must be a valid pointer to this type.
#pragma pack(push, 1)
struct GC_LINE_DISPLAY_PROTOCOL {
  GC_DISPLAY_LINE DisplayLine;
};
#pragma pack(pop)
static_assert(sizeof(GC_LINE_DISPLAY_PROTOCOL) == EfiSlot(0, 1) && alignof(GC_LINE_DISPLAY_PROTOCOL) == 1);

inline constexpr EFI_GUID GC_LINE_DISPLAY_PROTOCOL_GUID = {
    0xE1E4A857, 0xC970, 0x4075, {0xA4, 0xDA, 0xE9, 0xC4, 0x1B, 0x69, 0xAD, 0xFC}};

// ---- Text modes ---------------------------------------------------------------
// One entry of TextModeTable. A resolution of -1 asks for at least
// Columns x 8 by Rows x 19 pixels; 0 asks for the largest mode; any other
// value for exactly that resolution. Columns or Rows of 0 or -1 take as many
// cells as the resolution found holds.
struct GC_TEXT_MODE {
  INT32 ModeNumber;
  INT32 Columns;
  INT32 Rows;
  INT32 HorizontalResolution;
  INT32 VerticalResolution;
};
static_assert(sizeof(GC_TEXT_MODE) == 20);

inline constexpr UINTN GC_TEXT_MODE_COUNT = 4;

// The four text modes, module-wide; entry 0's resolution follows the Setup option.
extern GC_TEXT_MODE TextModeTable[GC_TEXT_MODE_COUNT];

#pragma pack(push, 1)
// What one text mode is on one device. Only ModeNumber and Valid are written
// for a text mode whose graphics mode search failed.
struct GC_MODE_MAP_ENTRY {
  INT32 ModeNumber;
  UINT32 Columns;
  UINT32 Rows;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  UINT8 Valid;
  UINT32 GraphicsModeNumber;
};
#pragma pack(pop)
static_assert(sizeof(GC_MODE_MAP_ENTRY) == 25);
static_assert(EFI_OFFSET_OF(GC_MODE_MAP_ENTRY, Columns) == 4);
static_assert(EFI_OFFSET_OF(GC_MODE_MAP_ENTRY, Rows) == 8);
static_assert(EFI_OFFSET_OF(GC_MODE_MAP_ENTRY, HorizontalResolution) == 12);
static_assert(EFI_OFFSET_OF(GC_MODE_MAP_ENTRY, VerticalResolution) == 16);
static_assert(EFI_OFFSET_OF(GC_MODE_MAP_ENTRY, Valid) == 20);
static_assert(EFI_OFFSET_OF(GC_MODE_MAP_ENTRY, GraphicsModeNumber) == 21);

// ---- The line buffer shared by all devices ------------------------------------
struct GC_LINE_BUFFER {
  CHAR16* Buffer;       // characters of the current line not yet drawn (pool)
  UINT32 Capacity;      // in CHAR16: Columns + 1 of the mode it was sized for
  UINT32 Count;         // characters pending in Buffer
  UINT32 PendingCells;  // character cells the pending characters will take
};

// The one instance, shared by every device: sized by SetMode, never freed.
extern GC_LINE_BUFFER LineBuffer;

// ---- GC_DEVICE ------------------------------------------------------------------
// Called with a rendered bitmap just before it is drawn.
using GC_BLT_HOOK = VOID(EFIAPI*)(GC_DEVICE* Device, UINT32 Width, UINT32 Height,
                                  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Bitmap);
// Clears the display for ClearScreen and SetMode.
using GC_CLEAR_WORKER = VOID(EFIAPI*)(GC_DEVICE* Device);

inline constexpr UINT32 GC_DEVICE_SIGNATURE = 0x54445348;  // "HSDT" in memory order

inline constexpr UINT32 GC_CELL_WIDTH = 8;
inline constexpr UINT32 GC_CELL_HEIGHT = 19;
inline constexpr UINT32 GC_CURSOR_WIDTH = 8;
inline constexpr UINT32 GC_CURSOR_HEIGHT = 3;
inline constexpr UINT32 GC_CURSOR_TOP = 15;  // first pixel row of the bar inside its cell

#pragma pack(push, 1)
struct GC_DEVICE {
  // First, so the text output protocol pointer is the device pointer.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL TextOut;
  UINT32 Signature;
  UINT32 Reserved1;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* GraphicsOutput;
  EFI_HII_FONT_PROTOCOL* HiiFont;
  GC_MODE_MAP_ENTRY* ModeMap;
  UINT32 Rows;
  UINT32 Columns;
  UINT32 OriginX;
  UINT32 OriginY;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL CursorBackup[GC_CURSOR_WIDTH * GC_CURSOR_HEIGHT];
  UINT8 Reserved2;
  UINT8 Reserved3[8];
  GC_BLT_HOOK BltHook;
  GC_CLEAR_WORKER ClearWorker;
  UINT64 Reserved4;
  GC_LINE_DISPLAY_PROTOCOL LineDisplay;
};
#pragma pack(pop)
static_assert(sizeof(GC_DEVICE) == EfiArch(265, 201));
static_assert(EFI_OFFSET_OF(GC_DEVICE, TextOut) == 0);
static_assert(EFI_OFFSET_OF(GC_DEVICE, Signature) == EfiArch(80, 40));
static_assert(EFI_OFFSET_OF(GC_DEVICE, Reserved1) == EfiArch(84, 44));
static_assert(EFI_OFFSET_OF(GC_DEVICE, GraphicsOutput) == EfiArch(88, 48));
static_assert(EFI_OFFSET_OF(GC_DEVICE, HiiFont) == EfiArch(96, 52));
static_assert(EFI_OFFSET_OF(GC_DEVICE, ModeMap) == EfiArch(104, 56));
static_assert(EFI_OFFSET_OF(GC_DEVICE, Rows) == EfiArch(112, 60));
static_assert(EFI_OFFSET_OF(GC_DEVICE, Columns) == EfiArch(116, 64));
static_assert(EFI_OFFSET_OF(GC_DEVICE, OriginX) == EfiArch(120, 68));
static_assert(EFI_OFFSET_OF(GC_DEVICE, OriginY) == EfiArch(124, 72));
static_assert(EFI_OFFSET_OF(GC_DEVICE, CursorBackup) == EfiArch(128, 76));
static_assert(EFI_OFFSET_OF(GC_DEVICE, Reserved2) == EfiArch(224, 172));
static_assert(EFI_OFFSET_OF(GC_DEVICE, Reserved3) == EfiArch(225, 173));
static_assert(EFI_OFFSET_OF(GC_DEVICE, BltHook) == EfiArch(233, 181));
static_assert(EFI_OFFSET_OF(GC_DEVICE, ClearWorker) == EfiArch(241, 185));
static_assert(EFI_OFFSET_OF(GC_DEVICE, Reserved4) == EfiArch(249, 189));
static_assert(EFI_OFFSET_OF(GC_DEVICE, LineDisplay) == EfiArch(257, 197));
