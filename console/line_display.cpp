// The line display service installed beside the text output protocol:
// DisplayLine draws one whole text row, the string at the left, in the
// centre or at the right and the rest in the background colour, with one
// Blt from a line bitmap built in memory. It leaves the cursor and the
// line buffer alone.
#include "console/graphics_console.h"

namespace {

enum : UINT32 {
  AlignLeft = 0,
  AlignCentre = 1,
  AlignRight = 2,
};

// The protocol instance is the device's LineDisplay member.
GC_DEVICE* DeviceFromLineDisplay(GC_LINE_DISPLAY_PROTOCOL* This) {
  return reinterpret_cast<GC_DEVICE*>(reinterpret_cast<UINT8*>(This) - EFI_OFFSET_OF(GC_DEVICE, LineDisplay));
}

// Pixels of background before the text, or false for an unknown alignment.
bool LeadingFill(UINT32 Alignment, UINTN LineWidth, UINTN TextWidth, UINTN* Fill) {
  switch (Alignment) {
    case AlignLeft:
      *Fill = 0;
      return true;
    case AlignCentre:
      *Fill = (LineWidth - TextWidth) / 2;
      return true;
    case AlignRight:
      *Fill = LineWidth - TextWidth;
      return true;
    default:
      return false;
  }
}

// Builds the 19 pixel rows of the line: background, the text from Fill on,
// background to the end.
VOID ComposeLine(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Line, UINTN LineWidth, const EFI_IMAGE_OUTPUT* Text, UINTN Fill,
                 EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background) {
  const UINTN TextWidth = Text->Width;
  for (UINTN Y = 0; Y < GC_CELL_HEIGHT; ++Y) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Row = Line + Y * LineWidth;
    const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* TextRow = Text->Image.Bitmap + Y * TextWidth;
    for (UINTN X = 0; X < Fill; ++X) Row[X] = Background;
    for (UINTN X = 0; X < TextWidth; ++X) Row[Fill + X] = TextRow[X];
    for (UINTN X = Fill + TextWidth; X < LineWidth; ++X) Row[X] = Background;
  }
}

}  // namespace

EFI_STATUS EFIAPI DisplayLine(GC_LINE_DISPLAY_PROTOCOL* This, CHAR16* String, UINT32 Attribute, UINT32 Row,
                              UINT32 Alignment, BOOLEAN CallBltHook) {
  GC_DEVICE* Device = DeviceFromLineDisplay(This);
  // No text mode, no row to draw on.
  if (Device->Columns == 0 || Device->Rows == 0) return EFI_UNSUPPORTED;

  if (Attribute == 0) Attribute = static_cast<UINT32>(Device->TextOut.Mode->Attribute);
  const EFI_FONT_DISPLAY_INFO Info = FontDisplayInfo(Attribute);
  EFI_HII_FONT_PROTOCOL* HiiFont = Device->HiiFont;
  EFI_IMAGE_OUTPUT* Text = nullptr;
  const EFI_STATUS Status = HiiFont->StringToImage(HiiFont, 0, String, &Info, &Text, 0, 0, nullptr, nullptr, nullptr);
  // A service that reports success without an image, or with an image
  // record but no pixels, has failed all the same. An image that came with
  // a failure is the caller's to free as well.
  if (EFI_ERROR(Status) || Text == nullptr || Text->Image.Bitmap == nullptr) {
    ReleaseFontImage(Text);
    return EFI_INVALID_PARAMETER;
  }

  const UINTN LineWidth = ColumnPixels(Device->Columns);
  UINTN Fill = 0;
  if (Text->Width > LineWidth || Text->Height != GC_CELL_HEIGHT ||
      !LeadingFill(Alignment, LineWidth, Text->Width, &Fill)) {
    ReleaseFontImage(Text);
    return EFI_INVALID_PARAMETER;
  }

  // A line too long for the pool (a mode some hundred million pixels wide)
  // is refused as any failed allocation is.
  auto* Line = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(
      AllocateBootPool(LineWidth * GC_CELL_HEIGHT * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)));
  if (Line == nullptr) {
    ReleaseFontImage(Text);
    return EFI_OUT_OF_RESOURCES;
  }
  ComposeLine(Line, LineWidth, Text, Fill, Info.BackgroundColor);
  ReleaseFontImage(Text);

  // Columns is at most the mode's width / 8, or a table's count: the line's
  // width fits the hook's 32 bits.
  if (CallBltHook) Device->BltHook(Device, static_cast<UINT32>(LineWidth), GC_CELL_HEIGHT, Line);
  // Rows past the end draw on the last row.
  const UINT32 DrawRow = Row < Device->Rows ? Row : Device->Rows - 1;
  ConsoleBlt(Device, Line, EfiBltBufferToVideo, 0, 0, Device->OriginX, Device->OriginY + RowPixels(DrawRow), LineWidth,
             GC_CELL_HEIGHT, LineWidth * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
  BootServices->FreePool(Line);
  return EFI_SUCCESS;
}
