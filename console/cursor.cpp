// The text cursor: an 8x3 bar in the foreground colour over pixel rows 15-17
// of its cell, with the pixels it covers kept in CursorBackup so hiding it
// puts them back; and the cursor's advance after drawn characters.
#include "console/graphics_console.h"

namespace {

// CursorBackup is 8 pixels a row.
constexpr UINTN CursorBackupDelta = GC_CURSOR_WIDTH * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);

UINTN CursorX(const GC_DEVICE* Device) {
  return Device->OriginX + ColumnPixels(static_cast<UINT32>(Device->TextOut.Mode->CursorColumn));
}

UINTN CursorY(const GC_DEVICE* Device) {
  return Device->OriginY + RowPixels(static_cast<UINT32>(Device->TextOut.Mode->CursorRow)) + GC_CURSOR_TOP;
}

}  // namespace

EFI_STATUS DrawCursor(GC_DEVICE* Device, BOOLEAN Visible) {
  if (Visible) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL Bar = ForegroundOf(Device);
    return ConsoleBlt(Device, &Bar, EfiBltVideoFill, 0, 0, CursorX(Device), CursorY(Device), GC_CURSOR_WIDTH,
                      GC_CURSOR_HEIGHT, 0);
  }
  return ConsoleBlt(Device, Device->CursorBackup, EfiBltBufferToVideo, 0, 0, CursorX(Device), CursorY(Device),
                    GC_CURSOR_WIDTH, GC_CURSOR_HEIGHT, CursorBackupDelta);
}

EFI_STATUS SaveCursorBackground(GC_DEVICE* Device) {
  return ConsoleBlt(Device, Device->CursorBackup, EfiBltVideoToBltBuffer, CursorX(Device), CursorY(Device), 0, 0,
                    GC_CURSOR_WIDTH, GC_CURSOR_HEIGHT, CursorBackupDelta);
}

EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
  // Any non-zero value is TRUE; storing it as given would let a later TRUE
  // look like a change and save the bar over its own background.
  const BOOLEAN Show = Visible != FALSE ? TRUE : FALSE;
  if (Show == This->Mode->CursorVisible) return EFI_SUCCESS;
  This->Mode->CursorVisible = Show;
  GC_DEVICE* Device = DeviceFromTextOut(This);
  if (Show) SaveCursorBackground(Device);
  DrawCursor(Device, Show);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row) {
  const GC_DEVICE* Device = DeviceFromTextOut(This);
  // With no current mode, Columns and Rows are 0 and every place is refused.
  if (Column >= Device->Columns || Row >= Device->Rows) return EFI_UNSUPPORTED;
  const BOOLEAN WasVisible = This->Mode->CursorVisible;
  if (WasVisible) This->EnableCursor(This, FALSE);
  This->Mode->CursorColumn = static_cast<INT32>(Column);
  This->Mode->CursorRow = static_cast<INT32>(Row);
  if (WasVisible) This->EnableCursor(This, TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS AdvanceCursor(GC_DEVICE* Device, UINT16 Cells) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextOut = TextOutOf(Device);
  const UINT32 Row = static_cast<UINT32>(TextOut->Mode->CursorRow);
  const UINT32 Column = static_cast<UINT32>(TextOut->Mode->CursorColumn) + Cells;
  if (Column < Device->Columns) return TextOut->SetCursorPosition(TextOut, Column, Row);
  // Past the right edge, however far: column 0 of the next row.
  if (Row == Device->Rows - 1) {
    ScrollUp(Device);
    return TextOut->SetCursorPosition(TextOut, 0, Row);
  }
  return TextOut->SetCursorPosition(TextOut, 0, Row + 1);
}
