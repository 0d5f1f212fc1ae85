// glyph_sheet: draws the console's built-in font into a PNG. It reads
// BuiltInFontPackage itself (the bytes the console image carries), shows a
// sample screen at twice the size, then every glyph in package order at
// three times the size on its 8x19 cell, labelled with its code point in
// the font's own digits. It draws on the host's graphics output model and
// saves its screen, so the sheet is a screenshot like any other.
//
//   glyph_sheet <output.png>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "console/graphics_console.h"
#include "firmware/hii_database.h"
#include "host/devices/graphics_output_model.h"

namespace {

constexpr int CELL_WIDTH = 8;
constexpr int CELL_HEIGHT = 19;
constexpr int COLUMNS = 16;  // glyphs per row of the sheet
constexpr int GLYPH_SCALE = 3;
constexpr int SAMPLE_SCALE = 2;
constexpr int SHEET_WIDTH = COLUMNS * 40;
constexpr int TILE_HEIGHT = 6 + CELL_HEIGHT * GLYPH_SCALE + 4 + CELL_HEIGHT + 6;

using Colour = EFI_GRAPHICS_OUTPUT_BLT_PIXEL;  // Blue, Green, Red, Reserved
constexpr Colour PAGE = {0x00, 0x00, 0x00, 0};
constexpr Colour CELL = {0x40, 0x30, 0x30, 0};  // shows where each cell ends
constexpr Colour INK = {0xFF, 0xFF, 0xFF, 0};
constexpr Colour LABEL = {0x98, 0x98, 0x98, 0};
constexpr Colour SAMPLE_BACKGROUND = {0x98, 0x00, 0x00, 0};  // the console's blue
constexpr Colour SAMPLE_INK = {0x10, 0xFF, 0xFF, 0};         // and yellow

// The glyphs of the package, by code point, and the code points in package order.
struct Font {
  std::map<uint16_t, const uint8_t*> Rows;
  std::vector<uint16_t> Order;
};

Font ReadPackage() {
  Font Result;
  const uint8_t* Package = BuiltInFontPackage;
  const unsigned Narrow = Package[4] | (Package[5] << 8);
  for (unsigned I = 0; I < Narrow; ++I) {
    const uint8_t* Glyph = Package + 8 + I * sizeof(EFI_NARROW_GLYPH);
    const uint16_t Code = static_cast<uint16_t>(Glyph[0] | (Glyph[1] << 8));
    Result.Rows[Code] = Glyph + EFI_OFFSET_OF(EFI_NARROW_GLYPH, GlyphCol1);
    Result.Order.push_back(Code);
  }
  return Result;
}

// Draws glyph cells on the screen of a graphics output model.
class Canvas {
 public:
  Canvas(UINT32 Width, UINT32 Height) : Screen_({{Width, Height}}) {}

  // One glyph cell, background included, Scale times the size.
  void Glyph(const Font& F, uint16_t Code, int X, int Y, int Scale, Colour Ink, Colour Background) {
    const auto Found = F.Rows.find(Code);
    for (int Row = 0; Row < CELL_HEIGHT; ++Row) {
      for (int Column = 0; Column < CELL_WIDTH; ++Column) {
        const bool On = Found != F.Rows.end() && ((Found->second[Row] >> (7 - Column)) & 1);
        Screen_.Paint(X + Column * Scale, Y + Row * Scale, Scale, Scale, On ? Ink : Background);
      }
    }
  }

  void Text(const Font& F, const std::u16string& Line, int X, int Y, int Scale, Colour Ink, Colour Background) {
    for (size_t I = 0; I < Line.size(); ++I)
      Glyph(F, Line[I], X + int(I) * CELL_WIDTH * Scale, Y, Scale, Ink, Background);
  }

  bool Save(const std::string& Path) const { return Screen_.SavePng(Path); }

 private:
  host::GraphicsOutput Screen_;
};

// A small screen in the console's colours: double and single box lines,
// letters with and without accents, digits and the drawing characters.
const std::vector<std::u16string> SAMPLE = {
    u"╔══════════════════════════════════════╗", u"║ Setup   Boot   Exit        ▲ ▼ ◄ ►   ║",
    u"╟──────────────────────────────────────╢", u"║ The quick brown fox jumps over the   ║",
    u"║ lazy dog. 0123456789 ← ↑ → ↓  ░░ ██  ║", u"║ ÀÉÎÕÜ àéîõü Çç Ññ Øø ß Þþ ¿¡ «» ½ �  ║",
    u"╠════════════╦═════════════╤═══════════╣", u"║ ┌──┬──┐    ║ gjpqy [{()}]│ @#$%&*    ║",
    u"║ ├──┼──┤    ╠═════════════╪═══════════╣", u"║ └──┴──┘    ║ x² ± y³ ÷ µ │ §¶©®°     ║",
    u"╚════════════╩═════════════╧═══════════╝",
};

std::u16string CodeLabel(uint16_t Code) {
  static const char16_t Digits[] = u"0123456789ABCDEF";
  std::u16string Label;
  for (int Shift = 12; Shift >= 0; Shift -= 4) Label.push_back(Digits[(Code >> Shift) & 0xF]);
  return Label;
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: glyph_sheet <output.png>\n");
    return 2;
  }
  const Font F = ReadPackage();
  const int SampleWidth = int(SAMPLE[0].size()) * CELL_WIDTH * SAMPLE_SCALE;
  const int SampleHeight = int(SAMPLE.size()) * CELL_HEIGHT * SAMPLE_SCALE;
  const int SheetRows = (int(F.Order.size()) + COLUMNS - 1) / COLUMNS;
  const int SheetTop = SampleHeight + 16;
  Canvas Sheet(SHEET_WIDTH, SheetTop + SheetRows * TILE_HEIGHT);

  for (size_t Line = 0; Line < SAMPLE.size(); ++Line)
    Sheet.Text(F, SAMPLE[Line], (SHEET_WIDTH - SampleWidth) / 2, int(Line) * CELL_HEIGHT * SAMPLE_SCALE, SAMPLE_SCALE,
               SAMPLE_INK, SAMPLE_BACKGROUND);

  for (size_t I = 0; I < F.Order.size(); ++I) {
    const int TileX = int(I % COLUMNS) * (SHEET_WIDTH / COLUMNS);
    const int TileY = SheetTop + int(I / COLUMNS) * TILE_HEIGHT;
    const int GlyphX = TileX + (SHEET_WIDTH / COLUMNS - CELL_WIDTH * GLYPH_SCALE) / 2;
    Sheet.Glyph(F, F.Order[I], GlyphX, TileY + 6, GLYPH_SCALE, INK, CELL);
    Sheet.Text(F, CodeLabel(F.Order[I]), TileX + (SHEET_WIDTH / COLUMNS - 4 * CELL_WIDTH) / 2,
               TileY + 6 + CELL_HEIGHT * GLYPH_SCALE + 4, 1, LABEL, PAGE);
  }
  if (!Sheet.Save(Argv[1])) {
    std::fprintf(stderr, "glyph_sheet: cannot write %s\n", Argv[1]);
    return 1;
  }
  return 0;
}
