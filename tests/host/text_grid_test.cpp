// Reading the screen back as text: glyphs in both colour orders, the cursor
// bar, cells that match nothing, highlighted rows and pixels outside the text area.
#include "host/client/text_grid.h"

#include "host/testing/platform_test.h"
#include "host/testing/test_font.h"

namespace host {
namespace {

using Pixel = EFI_GRAPHICS_OUTPUT_BLT_PIXEL;
constexpr Pixel BLACK = {0, 0, 0, 0};
constexpr Pixel GREY = {0xAA, 0xAA, 0xAA, 0};
constexpr Pixel BLUE = {0x98, 0, 0, 0};

bool Same(const Pixel& A, const Pixel& B) { return A.Blue == B.Blue && A.Green == B.Green && A.Red == B.Red; }

class ScreenOfTestGlyphs : public PlatformTest {
 protected:
  // Draws the test font's glyph of Char at cell (Column, Row) of a text area at (4, 2).
  void Draw(CHAR16 Char, UINT32 Column, UINT32 Row, Pixel Ink, Pixel Paper) {
    for (unsigned Y = 0; Y < 19; ++Y)
      for (unsigned X = 0; X < 8; ++X)
        Screen.Paint(4 + Column * 8 + X, 2 + Row * 19 + Y, 1, 1, TestGlyphPixel(Char, X, Y) ? Ink : Paper);
  }

  std::vector<UINT8> Package =
      SimpleFontPackage({TestNarrowGlyph(u'A'), TestNarrowGlyph(u'B'), TestNarrowGlyph(u'C'), TestNarrowGlyph(u' ')});
  GlyphTable Glyphs{Package.data()};
  GraphicsOutput Screen{{{40, 60}}};
};

TEST_F(ScreenOfTestGlyphs, ReadsGlyphsColoursCursorAndUnknownCells) {
  Draw(u'A', 0, 0, GREY, BLACK);
  Draw(u'B', 1, 0, BLACK, GREY);  // reversed: a highlighted cell
  Draw(u'C', 2, 0, GREY, BLACK);
  Screen.Paint(4 + 16, 2 + 15, 8, 3, GREY);  // the cursor bar over C
  Draw(u'A', 0, 1, GREY, BLACK);
  Screen.Paint(4 + 3, 2 + 19 + 4, 1, 1, BLUE);  // a third colour
  Draw(u'B', 1, 1, BLUE, BLUE);                // one colour: reads as a space

  TextGrid Grid(Screen, Glyphs, 4, 2, 4, 2);
  EXPECT_EQ(Grid.Text(), "ABC \n\xEF\xBF\xBD   \n");
  EXPECT_TRUE(Same(Grid.At(1, 0).Foreground, BLACK));
  EXPECT_TRUE(Same(Grid.At(1, 0).Background, GREY));
  EXPECT_TRUE(Grid.At(2, 0).Cursor);
  EXPECT_FALSE(Grid.At(0, 1).Known);
  EXPECT_EQ(Grid.RowsHighlightedAgainst(BLACK), (std::vector<UINT32>{0, 1}));

  EXPECT_EQ(PixelsOutside(Screen, 4, 2, 32, 38, BLACK), 0u);
  Screen.Paint(39, 59, 1, 1, GREY);
  EXPECT_EQ(PixelsOutside(Screen, 4, 2, 32, 38, BLACK), 1u);
}

// The cursor bar over a blank cell: the space and an underscore (ink only
// under the bar) look the same there; it reads as a space with the cursor.
TEST(CursorOverBlankCell, ReadsAsASpace) {
  NarrowGlyphBits Space{u' ', {}};
  NarrowGlyphBits Underscore{u'_', {}};
  Underscore.Rows[16] = 0xFF;
  const std::vector<UINT8> Package = SimpleFontPackage({Space, Underscore});
  GlyphTable Glyphs{Package.data()};
  GraphicsOutput Screen{{{8, 19}}};
  Screen.Paint(0, 15, 8, 3, GREY);
  TextGrid Grid(Screen, Glyphs, 0, 0, 1, 1);
  EXPECT_EQ(Grid.Text(), " \n");
  EXPECT_TRUE(Grid.At(0, 0).Known);
  EXPECT_TRUE(Grid.At(0, 0).Cursor);
}

}  // namespace
}  // namespace host
