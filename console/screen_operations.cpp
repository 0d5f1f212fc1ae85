// Colours and the operations that change the screen without drawing text:
// Reset, SetAttribute, ClearScreen with its built-in clear worker, the
// built-in BltHook, and the scroll of the text area by one row.
#include "console/graphics_console.h"
#include "library/module_state.h"

// Indexed by a 4-bit text colour; pixels are Blue, Green, Red, Reserved.
const EFI_GRAPHICS_OUTPUT_BLT_PIXEL ColorTable[16] = {
    {0x00, 0x00, 0x00, 0},  // EFI_BLACK
    {0x98, 0x00, 0x00, 0},  // EFI_BLUE
    {0x00, 0x98, 0x00, 0},  // EFI_GREEN
    {0x98, 0x98, 0x00, 0},  // EFI_CYAN
    {0x00, 0x00, 0x98, 0},  // EFI_RED
    {0x98, 0x00, 0x98, 0},  // EFI_MAGENTA
    {0x00, 0x40, 0x80, 0},  // EFI_BROWN
    {0x98, 0x98, 0x98, 0},  // EFI_LIGHTGRAY
    {0x10, 0x10, 0x10, 0},  // EFI_DARKGRAY: almost black
    {0xFF, 0x10, 0x10, 0},  // EFI_LIGHTBLUE
    {0x10, 0xFF, 0x10, 0},  // EFI_LIGHTGREEN
    {0xFF, 0xFF, 0xE0, 0},  // EFI_LIGHTCYAN
    {0x10, 0x10, 0xFF, 0},  // EFI_LIGHTRED
    {0xF0, 0x10, 0xFF, 0},  // EFI_LIGHTMAGENTA
    {0x10, 0xFF, 0xFF, 0},  // EFI_YELLOW
    {0xFF, 0xFF, 0xFF, 0},  // EFI_WHITE
};

// Blts the graphics output has refused since the driver was loaded.
MODULE_STATE UINT32 RefusedBlts = 0;

EFI_STATUS ConsoleBlt(GC_DEVICE* Device, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                      EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY, UINTN DestinationX,
                      UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* GraphicsOutput = Device->GraphicsOutput;
  const EFI_STATUS Status = GraphicsOutput->Blt(GraphicsOutput, BltBuffer, Operation, SourceX, SourceY, DestinationX,
                                                DestinationY, Width, Height, Delta);
  if (EFI_ERROR(Status)) RefusedBlts += 1;
  return Status;
}

namespace {

constexpr UINTN WhiteOnBlack = 0x0F;
// Bit 7 and above are never stored.
constexpr UINTN AttributeMask = 0x7F;

// The map entry of the current text mode, or null with no current mode.
const GC_MODE_MAP_ENTRY* CurrentModeEntry(const GC_DEVICE* Device) {
  const INT32 Mode = Device->TextOut.Mode->Mode;
  for (UINTN Index = 0; Index < GC_TEXT_MODE_COUNT; ++Index) {
    if (Device->ModeMap[Index].ModeNumber == Mode) return &Device->ModeMap[Index];
  }
  return nullptr;
}

EFI_STATUS FillBackground(GC_DEVICE* Device, UINTN X, UINTN Y, UINTN Width, UINTN Height) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background = BackgroundOf(Device);
  return ConsoleBlt(Device, &Background, EfiBltVideoFill, 0, 0, X, Y, Width, Height, 0);
}

}  // namespace

EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN ExtendedVerification) {
  This->SetAttribute(This, WhiteOnBlack);
  This->ClearScreen(This);
  This->SetCursorPosition(This, 0, 0);
  This->EnableCursor(This, TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) {
  This->Mode->Attribute = static_cast<INT32>(Attribute & AttributeMask);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  GC_DEVICE* Device = DeviceFromTextOut(This);
  // The console takes its graphics mode back from whoever changed it.
  const GC_MODE_MAP_ENTRY* Entry = CurrentModeEntry(Device);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* GraphicsOutput = Device->GraphicsOutput;
  if (Entry != nullptr && Entry->GraphicsModeNumber != GraphicsOutput->Mode->Mode) {
    GraphicsOutput->SetMode(GraphicsOutput, Entry->GraphicsModeNumber);
  }
  Device->ClearWorker(Device);
  return EFI_SUCCESS;
}

VOID EFIAPI DefaultClearWorker(GC_DEVICE* Device) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextOut = TextOutOf(Device);
  // The bar comes off before the fill: put back afterwards, the pixels it
  // covered would reappear as a stale patch on the cleared screen.
  const BOOLEAN CursorWasVisible = TextOut->Mode->CursorVisible;
  if (CursorWasVisible) TextOut->EnableCursor(TextOut, FALSE);
  if (Device->Columns != 0 && Device->Rows != 0) {
    FillBackground(Device, Device->OriginX, Device->OriginY, ColumnPixels(Device->Columns), RowPixels(Device->Rows));
  } else {
    // No text mode yet: the whole screen.
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = Device->GraphicsOutput->Mode->Info;
    FillBackground(Device, 0, 0, Info->HorizontalResolution, Info->VerticalResolution);
  }
  if (EFI_ERROR(TextOut->SetCursorPosition(TextOut, 0, 0))) {
    TextOut->Mode->CursorColumn = 0;
    TextOut->Mode->CursorRow = 0;
  }
  if (CursorWasVisible) TextOut->EnableCursor(TextOut, TRUE);
}

VOID EFIAPI DefaultBltHook(GC_DEVICE* Device, UINT32 Width, UINT32 Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Bitmap) {}

EFI_STATUS ScrollUp(GC_DEVICE* Device) {
  const UINTN Width = ColumnPixels(Device->Columns);
  // Called with a text mode only: Rows is at least 1.
  const UINTN Moved = RowPixels(Device->Rows - 1);
  const UINTN LastRowY = Device->OriginY + Moved;
  ConsoleBlt(Device, nullptr, EfiBltVideoToVideo, Device->OriginX, Device->OriginY + UINTN{GC_CELL_HEIGHT},
             Device->OriginX, Device->OriginY, Width, Moved, 0);
  return FillBackground(Device, Device->OriginX, LastRowY, Width, GC_CELL_HEIGHT);
}
