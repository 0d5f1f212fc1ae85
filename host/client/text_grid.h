// The text a person sees on a console's screen: the framebuffer cut into
// 8x19 cells and each cell matched, pixel for pixel, against the glyphs of a
// simple font package (the console's built-in font, for the shipped image).
//
// A cell of two colours is read with the colour of its top-left pixel as the
// background first, then the other way round; a cell whose pixels match no
// glyph is read again without its pixel rows 15-17, where the cursor bar is
// drawn. A cell of one colour reads as a space on that colour (a full block
// in that colour looks the same). A cell that matches nothing reads as
// U+FFFD and is not Known.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "firmware/graphics_output.h"
#include "firmware/hii_database.h"
#include "host/devices/graphics_output_model.h"

namespace host {

struct TextCell {
  char16_t Char = u' ';
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground{};
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background{};
  bool Known = true;
  bool Cursor = false;  // read with the cursor bar over it
};

// The glyphs of a simple font package, by bitmap; of two glyphs with one
// bitmap the first in the package wins.
class GlyphTable {
 public:
  explicit GlyphTable(const UINT8* SimpleFontPackage);
  // The character of a bitmap (row bytes, bit 7 the leftmost pixel), or 0.
  char16_t Find(const std::array<UINT8, EFI_GLYPH_HEIGHT>& Rows) const;
  // As Find, comparing only the rows before FirstIgnored; of several
  // matches, the only one blank from FirstIgnored on; 0 when there is none.
  char16_t FindPartial(const std::array<UINT8, EFI_GLYPH_HEIGHT>& Rows, unsigned FirstIgnored) const;
  size_t Size() const { return ByBitmap_.size(); }

 private:
  std::map<std::array<UINT8, EFI_GLYPH_HEIGHT>, char16_t> ByBitmap_;
};

class TextGrid {
 public:
  static constexpr UINT32 CELL_WIDTH = 8;
  static constexpr UINT32 CELL_HEIGHT = EFI_GLYPH_HEIGHT;

  TextGrid(const GraphicsOutput& Screen, const GlyphTable& Glyphs, UINT32 OriginX, UINT32 OriginY, UINT32 Columns,
           UINT32 Rows);

  UINT32 Columns() const { return Columns_; }
  UINT32 Rows() const { return Rows_; }
  const TextCell& At(UINT32 Column, UINT32 Row) const { return Cells_[Row * Columns_ + Column]; }
  // A row's characters in UTF-8.
  std::string Row(UINT32 Row) const;
  // Every row, each ended by a newline.
  std::string Text() const;
  // The rows with a cell whose background is not Background (a highlighted entry, a bar).
  std::vector<UINT32> RowsHighlightedAgainst(EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background) const;

 private:
  TextCell Decode(const GraphicsOutput& Screen, const GlyphTable& Glyphs, UINT32 X, UINT32 Y) const;

  UINT32 Columns_;
  UINT32 Rows_;
  std::vector<TextCell> Cells_;
};

// Pixels of the screen outside the rectangle (X, Y, Width, Height) that are not Colour.
size_t PixelsOutside(const GraphicsOutput& Screen, UINT32 X, UINT32 Y, UINT32 Width, UINT32 Height,
                     EFI_GRAPHICS_OUTPUT_BLT_PIXEL Colour);

std::string Utf8(const std::u16string& Text);

}  // namespace host
