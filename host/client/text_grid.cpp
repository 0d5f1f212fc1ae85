// Reading a console's screen back as text (see text_grid.h).
#include "host/client/text_grid.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

// Compares only blue, green and red, so two pixels that differ in the reserved byte alone count as
// one colour.
bool Same(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& A, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& B) {
  return A.Blue == B.Blue && A.Green == B.Green && A.Red == B.Red;
}

// Encodes one UTF-16 unit as one, two or three UTF-8 bytes. For example, U+00E9 is at least 0x80
// and below 0x800, so it becomes 0xC0|0x03 and 0x80|0x29, the bytes C3 A9.
void AppendUtf8(std::string& Out, char16_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | C >> 6);
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xE0 | C >> 12);
    Out += static_cast<char>(0x80 | (C >> 6 & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

}  // namespace

std::string Utf8(const std::u16string& Text) {
  std::string Out;
  for (char16_t C : Text) AppendUtf8(Out, C);
  return Out;
}

// Reads the package header, then the narrow glyphs that follow it back to back. Only narrow glyphs
// are indexed. The copies through memcpy let the package bytes sit at any alignment.
GlyphTable::GlyphTable(const UINT8* SimpleFontPackage) {
  EFI_HII_SIMPLE_FONT_PACKAGE_HDR Header;
  std::memcpy(&Header, SimpleFontPackage, sizeof Header);
  const UINT8* Glyph = SimpleFontPackage + sizeof Header;
  for (UINT16 K = 0; K < Header.NumberOfNarrowGlyphs; ++K, Glyph += sizeof(EFI_NARROW_GLYPH)) {
    EFI_NARROW_GLYPH Narrow;
    std::memcpy(&Narrow, Glyph, sizeof Narrow);
    std::array<UINT8, EFI_GLYPH_HEIGHT> Rows;
    std::memcpy(Rows.data(), Narrow.GlyphCol1, EFI_GLYPH_HEIGHT);
    // emplace leaves an existing key untouched, so when two glyphs share a bitmap, the one read
    // first keeps it.
    ByBitmap_.emplace(Rows, Narrow.UnicodeWeight);
  }
}

char16_t GlyphTable::Find(const std::array<UINT8, EFI_GLYPH_HEIGHT>& Rows) const {
  auto It = ByBitmap_.find(Rows);
  return It == ByBitmap_.end() ? 0 : It->second;
}

char16_t GlyphTable::FindPartial(const std::array<UINT8, EFI_GLYPH_HEIGHT>& Rows, unsigned FirstIgnored) const {
  // Of several matches, the one glyph with nothing under the ignored rows
  // (the space, where a cursor bar hides an underscore's line).
  char16_t Found = 0;
  char16_t FoundClear = 0;
  int Matches = 0;
  int ClearMatches = 0;
  // Every glyph is scanned because a prefix match cannot use the map's ordered lookup.
  for (auto& [Bitmap, Char] : ByBitmap_) {
    if (std::memcmp(Bitmap.data(), Rows.data(), FirstIgnored) != 0) continue;
    ++Matches;
    Found = Char;
    if (std::all_of(Bitmap.begin() + FirstIgnored, Bitmap.end(), [](UINT8 B) { return B == 0; })) {
      ++ClearMatches;
      FoundClear = Char;
    }
  }
  // A single prefix match wins outright; otherwise only a single match that is also blank from
  // FirstIgnored on is returned. Two or more blank candidates give 0.
  if (Matches == 1) return Found;
  return ClearMatches == 1 ? FoundClear : 0;
}

TextGrid::TextGrid(const GraphicsOutput& Screen, const GlyphTable& Glyphs, UINT32 OriginX, UINT32 OriginY,
                   UINT32 Columns, UINT32 Rows)
    : Columns_(Columns), Rows_(Rows) {
  // Cells are stored row by row, the order At indexes with Row * Columns_ + Column.
  for (UINT32 R = 0; R < Rows; ++R)
    for (UINT32 C = 0; C < Columns; ++C)
      Cells_.push_back(Decode(Screen, Glyphs, OriginX + C * CELL_WIDTH, OriginY + R * CELL_HEIGHT));
}

TextCell TextGrid::Decode(const GraphicsOutput& Screen, const GlyphTable& Glyphs, UINT32 X, UINT32 Y) const {
  TextCell Cell;
  // A cell that runs past the screen's right or bottom edge is not read and comes back unknown.
  if (X + CELL_WIDTH > Screen.Width() || Y + CELL_HEIGHT > Screen.Height()) {
    Cell.Char = u'\xFFFD';
    Cell.Known = false;
    return Cell;
  }
  // The first pass finds the cell's colours: the top-left pixel is one, and the first pixel that
  // differs from it becomes the other.
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL First = Screen.Pixel(X, Y);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Other = First;
  for (UINT32 Row = 0; Row < CELL_HEIGHT; ++Row)
    for (UINT32 Col = 0; Col < CELL_WIDTH; ++Col) {
      const EFI_GRAPHICS_OUTPUT_BLT_PIXEL P = Screen.Pixel(X + Col, Y + Row);
      if (Same(P, First)) continue;
      if (Same(Other, First)) {
        Other = P;
      } else if (!Same(P, Other)) {
        Cell.Char = u'\xFFFD';  // a third colour: not a glyph of two colours
        Cell.Known = false;
        return Cell;
      }
    }
  Cell.Background = First;
  Cell.Foreground = Other;
  // A cell of one colour keeps its default space, with foreground equal to background.
  if (Same(Other, First)) return Cell;

  // Builds a bitmap with a set bit for each pixel in Ink, bit 7 for column 0, matching the row
  // bytes of the font's glyphs.
  auto Bits = [&](const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& Ink) {
    std::array<UINT8, EFI_GLYPH_HEIGHT> Rows{};
    for (UINT32 Row = 0; Row < CELL_HEIGHT; ++Row)
      for (UINT32 Col = 0; Col < CELL_WIDTH; ++Col)
        if (Same(Screen.Pixel(X + Col, Y + Row), Ink)) Rows[Row] |= static_cast<UINT8>(0x80 >> Col);
    return Rows;
  };
  // Other is tried as the ink first. With Swapped, the top-left colour is treated as the ink, and
  // the two recorded colours are exchanged so Foreground stays the glyph's colour.
  for (bool Swapped : {false, true}) {
    const EFI_GRAPHICS_OUTPUT_BLT_PIXEL Ink = Swapped ? First : Other;
    if (const char16_t C = Glyphs.Find(Bits(Ink))) {
      Cell.Char = C;
      if (Swapped) std::swap(Cell.Foreground, Cell.Background);
      return Cell;
    }
  }
  // The cursor bar: drawn in the foreground over pixel rows 15 to 17.
  for (bool Swapped : {false, true}) {
    const EFI_GRAPHICS_OUTPUT_BLT_PIXEL Ink = Swapped ? First : Other;
    const std::array<UINT8, EFI_GLYPH_HEIGHT> Rows = Bits(Ink);
    // The bar fills all eight pixels of rows 15 to 17, so each of those row bytes must be 0xFF
    // before the upper rows are matched alone.
    if (Rows[15] != 0xFF || Rows[16] != 0xFF || Rows[17] != 0xFF) continue;
    if (const char16_t C = Glyphs.FindPartial(Rows, 15)) {
      Cell.Char = C;
      Cell.Cursor = true;
      if (Swapped) std::swap(Cell.Foreground, Cell.Background);
      return Cell;
    }
  }
  Cell.Char = u'\xFFFD';
  Cell.Known = false;
  return Cell;
}

std::string TextGrid::Row(UINT32 Row) const {
  std::string Out;
  for (UINT32 C = 0; C < Columns_; ++C) AppendUtf8(Out, At(C, Row).Char);
  return Out;
}

std::string TextGrid::Text() const {
  std::string Out;
  for (UINT32 R = 0; R < Rows_; ++R) Out += Row(R) + "\n";
  return Out;
}

// A cell read as unknown because of a third colour keeps a zeroed Background. Against any
// non-black Background, such a cell marks its row as highlighted.
std::vector<UINT32> TextGrid::RowsHighlightedAgainst(EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background) const {
  std::vector<UINT32> Rows;
  for (UINT32 R = 0; R < Rows_; ++R) {
    bool Highlighted = false;
    for (UINT32 C = 0; C < Columns_; ++C) {
      if (!Same(At(C, R).Background, Background)) {
        Highlighted = true;
        break;
      }
    }
    if (Highlighted) Rows.push_back(R);
  }
  return Rows;
}

// Every pixel of the whole screen is visited. Writing the test as Col - X < Width, only after Col
// >= X, keeps X + Width from overflowing.
size_t PixelsOutside(const GraphicsOutput& Screen, UINT32 X, UINT32 Y, UINT32 Width, UINT32 Height,
                     EFI_GRAPHICS_OUTPUT_BLT_PIXEL Colour) {
  size_t Count = 0;
  for (UINT32 Row = 0; Row < Screen.Height(); ++Row)
    for (UINT32 Col = 0; Col < Screen.Width(); ++Col) {
      const bool Inside = Col >= X && Col - X < Width && Row >= Y && Row - Y < Height;
      if (!Inside && !Same(Screen.Pixel(Col, Row), Colour)) ++Count;
    }
  return Count;
}

}  // namespace host
