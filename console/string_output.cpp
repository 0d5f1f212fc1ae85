// String output: OutputString gathers the glyphs of one row in the shared
// line buffer and FlushLineBuffer draws them as one run (one StringToImage,
// one BltHook call, one Blt); backspace, line feed and carriage return move
// the cursor. TestString asks the font service about every character.
#include "console/graphics_console.h"

namespace {

constexpr CHAR16 Backspace = 0x0008;
constexpr CHAR16 LineFeed = 0x000A;
constexpr CHAR16 CarriageReturn = 0x000D;

constexpr UINT16 NarrowGlyphWidth = 8;
constexpr UINT16 WideGlyphWidth = 16;

// True when the device has a text mode to draw in and the line buffer holds
// a whole row of it with room for the terminating 0.
bool HasTextMode(const GC_DEVICE* Device) {
  return Device->Columns != 0 && Device->Rows != 0 && LineBuffer.Buffer != nullptr &&
         LineBuffer.Capacity > Device->Columns;
}

// Cells a glyph image covers. Rounded up and never 0, so the pending run
// is never drawn wider than the cells it was given and every character
// takes a cell: Count then stays within the row, and within Capacity.
UINT32 CellsOf(UINT32 Width) {
  const UINT32 Cells = (Width + GC_CELL_WIDTH - 1) / GC_CELL_WIDTH;
  return Cells != 0 ? Cells : 1;
}

// Looks up Char's glyph for its width only; the image is freed at once.
EFI_STATUS GlyphWidth(GC_DEVICE* Device, CHAR16 Char, UINT32* Width) {
  EFI_HII_FONT_PROTOCOL* HiiFont = Device->HiiFont;
  EFI_IMAGE_OUTPUT* Glyph = nullptr;
  const EFI_STATUS Status = HiiFont->GetGlyph(HiiFont, Char, nullptr, &Glyph, nullptr);
  if (EFI_ERROR(Status)) return Status;
  // A service that reports success without an image has failed all the same.
  if (Glyph == nullptr) return EFI_DEVICE_ERROR;
  *Width = Glyph->Width;
  ReleaseFontImage(Glyph);
  return Status;
}

// Moves a glyph that does not fit in what is left of the row to column 0
// of the next row (scrolling on the last row), flushing the pending run
// first. A run that ended exactly at the row's end has already taken the
// cursor there, so nothing more moves then.
EFI_STATUS MakeRoomFor(GC_DEVICE* Device, UINT32 Cells) {
  const EFI_SIMPLE_TEXT_OUTPUT_MODE* Mode = Device->TextOut.Mode;
  if (static_cast<UINT32>(Mode->CursorColumn) + LineBuffer.PendingCells + Cells <= Device->Columns) return EFI_SUCCESS;
  const EFI_STATUS Status = FlushLineBuffer(Device);
  if (EFI_ERROR(Status)) return Status;
  const UINT32 Column = static_cast<UINT32>(Mode->CursorColumn);
  if (Column != 0 && Column + Cells > Device->Columns) {
    AdvanceCursor(Device, static_cast<UINT16>(Device->Columns - Column));
  }
  return EFI_SUCCESS;
}

// Adds one printable character to the pending run.
EFI_STATUS GatherCharacter(GC_DEVICE* Device, CHAR16 Char, BOOLEAN* MissingGlyph) {
  UINT32 Width = 0;
  EFI_STATUS Status = GlyphWidth(Device, Char, &Width);
  if (EFI_ERROR(Status)) return Status;
  if (Status == EFI_WARN_UNKNOWN_GLYPH) {
    *MissingGlyph = TRUE;
    // The replacement drawn for it takes one cell unless it is a wide glyph.
    if (Width != NarrowGlyphWidth && Width != WideGlyphWidth) Width = NarrowGlyphWidth;
  }
  const UINT32 Cells = CellsOf(Width);
  Status = MakeRoomFor(Device, Cells);
  if (EFI_ERROR(Status)) return Status;
  LineBuffer.Buffer[LineBuffer.Count] = Char;
  LineBuffer.Count += 1;
  LineBuffer.PendingCells += Cells;
  return EFI_SUCCESS;
}

// Carries out one control character; the pending run is drawn first.
EFI_STATUS ControlCharacter(GC_DEVICE* Device, CHAR16 Char) {
  const EFI_STATUS Status = FlushLineBuffer(Device);
  if (EFI_ERROR(Status)) return Status;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextOut = TextOutOf(Device);
  const UINT32 Column = static_cast<UINT32>(TextOut->Mode->CursorColumn);
  const UINT32 Row = static_cast<UINT32>(TextOut->Mode->CursorRow);
  switch (Char) {
    case Backspace:
      // Nothing is erased, and column 0 does not step back to the row above.
      if (Column > 0) TextOut->SetCursorPosition(TextOut, Column - 1, Row);
      break;
    case LineFeed:
      // The column stays; on the last row the text moves up instead.
      if (Row == Device->Rows - 1) {
        ScrollUp(Device);
        SaveCursorBackground(Device);
      } else {
        TextOut->SetCursorPosition(TextOut, Column, Row + 1);
      }
      break;
    default:  // CarriageReturn
      TextOut->SetCursorPosition(TextOut, 0, Row);
      break;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS FlushLineBuffer(GC_DEVICE* Device) {
  if (LineBuffer.Count == 0) return EFI_SUCCESS;
  const EFI_FONT_DISPLAY_INFO Info = FontDisplayInfo(static_cast<UINTN>(Device->TextOut.Mode->Attribute));
  LineBuffer.Buffer[LineBuffer.Count] = 0;
  EFI_HII_FONT_PROTOCOL* HiiFont = Device->HiiFont;
  EFI_IMAGE_OUTPUT* Image = nullptr;
  const EFI_STATUS Status =
      HiiFont->StringToImage(HiiFont, 0, LineBuffer.Buffer, &Info, &Image, 0, 0, nullptr, nullptr, nullptr);
  // The run is spent either way: nothing may stay behind for another
  // device's next flush.
  LineBuffer.Count = 0;
  LineBuffer.PendingCells = 0;
  // Nothing to draw: the cursor stays at the run's first cell. An image
  // that came with a failure is freed all the same.
  if (EFI_ERROR(Status)) {
    ReleaseFontImage(Image);
    return Status;
  }
  // A service that reports success without an image, or with an image
  // record but no pixels, has failed all the same: nothing is drawn and
  // the hook sees nothing.
  if (Image == nullptr || Image->Image.Bitmap == nullptr) {
    ReleaseFontImage(Image);
    return EFI_DEVICE_ERROR;
  }

  Device->BltHook(Device, Image->Width, Image->Height, Image->Image.Bitmap);
  const EFI_SIMPLE_TEXT_OUTPUT_MODE* Mode = Device->TextOut.Mode;
  const UINT32 Column = static_cast<UINT32>(Mode->CursorColumn);
  // A font taller than a cell, or a run drawn wider than the cells it was
  // counted for, is cut at the bottom of the cursor's row and at the text
  // area's right edge: nothing is drawn outside the text area.
  const UINTN RoomWidth = ColumnPixels(Device->Columns - Column);
  const UINTN Width = Image->Width < RoomWidth ? Image->Width : RoomWidth;
  const UINTN Height = Image->Height < GC_CELL_HEIGHT ? Image->Height : GC_CELL_HEIGHT;
  ConsoleBlt(Device, Image->Image.Bitmap, EfiBltBufferToVideo, 0, 0, Device->OriginX + ColumnPixels(Column),
             Device->OriginY + RowPixels(static_cast<UINT32>(Mode->CursorRow)), Width, Height,
             Image->Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
  // By the width actually drawn.
  AdvanceCursor(Device, static_cast<UINT16>(Image->Width / GC_CELL_WIDTH));
  ReleaseFontImage(Image);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String) {
  GC_DEVICE* Device = DeviceFromTextOut(This);
  if (!HasTextMode(Device)) return EFI_UNSUPPORTED;

  const UINT32 RefusedBefore = RefusedBlts;
  const BOOLEAN CursorWasVisible = This->Mode->CursorVisible;
  if (CursorWasVisible) This->EnableCursor(This, FALSE);

  BOOLEAN MissingGlyph = FALSE;
  EFI_STATUS Status = EFI_SUCCESS;
  for (const CHAR16* Char = String; *Char != 0 && !EFI_ERROR(Status); ++Char) {
    if (*Char == Backspace || *Char == LineFeed || *Char == CarriageReturn) {
      Status = ControlCharacter(Device, *Char);
    } else {
      Status = GatherCharacter(Device, *Char, &MissingGlyph);
    }
  }
  // Also after a failure: what was gathered before it is drawn rather than
  // left in the shared buffer, and a visible cursor comes back.
  const EFI_STATUS FlushStatus = FlushLineBuffer(Device);
  if (CursorWasVisible) This->EnableCursor(This, TRUE);

  if (EFI_ERROR(Status)) return Status;
  if (EFI_ERROR(FlushStatus)) return FlushStatus;
  // The controller would not show some of it (a graphics mode switched
  // underneath, smaller than the text area): the text is lost, and saying
  // so is the one thing left to do.
  if (RefusedBlts != RefusedBefore) return EFI_DEVICE_ERROR;
  return MissingGlyph ? EFI_WARN_UNKNOWN_GLYPH : EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String) {
  GC_DEVICE* Device = DeviceFromTextOut(This);
  for (const CHAR16* Char = String; *Char != 0; ++Char) {
    if (*Char == Backspace || *Char == LineFeed || *Char == CarriageReturn) continue;
    UINT32 Width = 0;
    const EFI_STATUS Status = GlyphWidth(Device, *Char, &Width);
    if (EFI_ERROR(Status)) return Status;
    if (Status == EFI_WARN_UNKNOWN_GLYPH) return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}
