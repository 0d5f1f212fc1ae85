// The HII font service model: an EFI_HII_FONT_PROTOCOL that renders from
// the system font of an HiiDatabase model (every glyph registered there, the
// latest registration of a character winning).
//
// What the model draws:
//   - Colours: the display information's ForegroundColor and
//     BackgroundColor. With no display information, or where FontInfoMask
//     has EFI_FONT_INFO_SYS_FORE_COLOR / EFI_FONT_INFO_SYS_BACK_COLOR, the
//     system default colours: light grey {0x98, 0x98, 0x98} (the console's
//     EFI_LIGHTGRAY) on black. The model knows one font, the system font:
//     display information that names a font (FontInfoMask without
//     EFI_FONT_INFO_SYS_FONT or EFI_FONT_INFO_ANY_FONT) is a misuse and gets
//     EFI_UNSUPPORTED. Size and style requests are served by the system font.
//   - A character with no glyph is drawn as the replacement glyph: the
//     system font's U+FFFD when it has one, else an 8x19 box
//     (BuiltInReplacement()). GetGlyph then returns EFI_WARN_UNKNOWN_GLYPH;
//     StringToImage returns EFI_SUCCESS, which is all its definition lists,
//     unless EFI_HII_IGNORE_IF_NO_GLYPH asks for such characters to be left out.
//   - Glyphs of any width and height (see HiiDatabase::AddGlyph). A row of
//     text is as high as its tallest glyph; shorter glyphs stand on the
//     row's bottom edge (one baseline, kBaseline pixels above the bottom),
//     with background above them.
//
// StringToImage:
//   - *Blt null: a new image, Width the sum of the glyph widths of the
//     widest row, Height the sum of the row heights (the font height, 19,
//     for a string with no glyph), pool memory the caller frees (Bitmap
//     first, then the record). BltX and BltY must then be 0.
//   - *Blt an image: the string is drawn on it from (BltX, BltY), clipped to
//     it; EFI_HII_OUT_FLAG_CLIP_CLEAN_X / _Y leave out glyphs or rows that
//     would be cut.
//   - Explicit line breaks (CR, LF, CR LF taken as one, VT, FF, U+0085,
//     U+2028, U+2029) start a new row and draw nothing;
//     EFI_HII_IGNORE_LINE_BREAK makes them draw nothing and break nothing.
//     Every other character, control codes included, is drawn as a glyph.
//   - EFI_HII_OUT_FLAG_TRANSPARENT draws foreground pixels only (a new image
//     starts all zero then).
//   - RowInfoArray (a new pool array the caller frees) and ColumnInfoArray
//     (the pixel offset of each character in its row, ~0 for characters not
//     drawn) are filled when asked for.
//   - EFI_HII_OUT_FLAG_WRAP and EFI_HII_DIRECT_TO_SCREEN are not modelled:
//     a misuse, EFI_UNSUPPORTED. Unknown flag bits: EFI_INVALID_PARAMETER.
// Parameter checks as the UEFI definitions give them: a null String or Blt
// (StringToImage), a null Blt or a non-null *Blt (GetGlyph):
// EFI_INVALID_PARAMETER. StringIdToImage and GetFontInfo are not modelled
// (misuse, EFI_UNSUPPORTED).
//
// Every call is recorded (Calls()). Fault injection: platform.faults under
// "GetGlyph" and "StringToImage", checked before anything else; the call
// then returns the injected status and produces no image, unless
// HandOutImagesWithFailures(true) asks StringToImage to render and hand out
// its image all the same, as a service that fails late might.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "firmware/hii_font.h"
#include "host/devices/hii_database_model.h"

namespace host {

// One call into the font service.
struct FontCall {
  std::string Service;          // "GetGlyph" or "StringToImage"
  std::u16string String;        // the character, or the string up to its terminating 0
  EFI_HII_OUT_FLAGS Flags = 0;  // StringToImage's Flags
  bool HasStringInfo = false;   // display information was given
  EFI_FONT_INFO_MASK FontInfoMask = 0;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground{};  // colours drawn in, defaults applied
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background{};
  bool OntoCallersImage = false;  // StringToImage drew on an image the caller passed in
  UINTN BltX = 0;
  UINTN BltY = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  UINT16 Width = 0;  // of the image rendered (0 when none)
  UINT16 Height = 0;
  const EFI_IMAGE_OUTPUT* Image = nullptr;  // the image returned or drawn on
  // "font StringToImage [65 66] flags 0x4 info 1 mask 0x0 fg 989898 bg 000000
  // onto 0 at 0,0 16x19 EFI_SUCCESS": everything but the image's address.
  std::string Text() const;
};

class HiiFont {
 public:
  static constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL DEFAULT_FOREGROUND = {0x98, 0x98, 0x98, 0x00};
  static constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL DEFAULT_BACKGROUND = {0x00, 0x00, 0x00, 0x00};
  // Pixels from the bottom of a glyph to the baseline, as GetGlyph and the
  // row information report it (the console font's capitals end on row 14 of 19).
  static constexpr UINTN BASELINE = 4;

  explicit HiiFont(const HiiDatabase& Database);
  ~HiiFont();
  HiiFont(const HiiFont&) = delete;
  HiiFont& operator=(const HiiFont&) = delete;

  EFI_HII_FONT_PROTOCOL* Protocol();
  // Installs the protocol on *Handle (a new handle when it is null) through the current platform.
  EFI_STATUS Install(EFI_HANDLE* Handle);

  const std::vector<FontCall>& Calls() const { return Calls_; }
  void HandOutImagesWithFailures(bool On) { ImagesWithFailures_ = On; }
  // A service that breaks its contract: every image it makes (StringToImage
  // with no image of the caller's, GetGlyph) is handed out as a record whose
  // Bitmap is null.
  void HandOutImagesWithoutBitmaps(bool On) { ImagesWithoutBitmaps_ = On; }
  std::vector<FontCall> CallsTo(const std::string& Service) const;
  void ClearCalls() { Calls_.clear(); }

  // The glyph drawn for a character the system font lacks.
  const Glyph& Replacement() const;
  static const Glyph& BuiltInReplacement();

  // ---- the services, as the protocol's functions call them ----
  EFI_STATUS StringToImage(EFI_HII_OUT_FLAGS Flags, const CHAR16* String, const EFI_FONT_DISPLAY_INFO* StringInfo,
                           EFI_IMAGE_OUTPUT** Blt, UINTN BltX, UINTN BltY, EFI_HII_ROW_INFO** RowInfoArray,
                           UINTN* RowInfoArraySize, UINTN* ColumnInfoArray);
  EFI_STATUS GetGlyph(CHAR16 Char, const EFI_FONT_DISPLAY_INFO* StringInfo, EFI_IMAGE_OUTPUT** Blt, UINTN* Baseline);

  struct Interface;

 private:
  struct Row;
  bool Colours(const char* Service, const EFI_FONT_DISPLAY_INFO* StringInfo, FontCall& Call) const;
  std::vector<Row> Layout(const std::u16string& Text, EFI_HII_OUT_FLAGS Flags, std::vector<UINTN>& Columns) const;

  const HiiDatabase& Database_;
  std::unique_ptr<Interface> Interface_;
  std::vector<FontCall> Calls_;
  bool ImagesWithFailures_ = false;
  bool ImagesWithoutBitmaps_ = false;
};

// Helpers for tests that hold an image the font service returned.
// Pixel (X, Y) of the image's bitmap.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL ImagePixel(const EFI_IMAGE_OUTPUT& Image, UINTN X, UINTN Y);
// Frees the image as its owner must: Bitmap first, then the record.
void FreeFontImage(EFI_IMAGE_OUTPUT* Image);
// The pixel as one number (Blue in bits 0-7 ... Reserved in bits 24-31), for comparisons.
inline UINT32 PixelValue(EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel) {
  return Pixel.Blue | (Pixel.Green << 8) | (Pixel.Red << 16) | (static_cast<UINT32>(Pixel.Reserved) << 24);
}

}  // namespace host
