// The built-in font: the package's header, coverage, order and attributes;
// box-drawing lines and the full block reaching the cell's edges; letters
// standing where the console's cursor and rows expect them; and a box of
// double lines drawn on the console joining without gaps.
#include <cstdlib>
#include <map>

#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

// The package's glyphs by code point, and the code points in package order.
struct PackedFont {
  std::vector<CHAR16> Order;
  std::map<CHAR16, const UINT8*> Rows;
  std::map<CHAR16, UINT8> Attributes;
};

PackedFont ReadBuiltInFont() {
  PackedFont Font;
  for (size_t Offset = sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR); Offset < BuiltInFontPackageSize;
       Offset += sizeof(EFI_NARROW_GLYPH)) {
    const UINT8* Glyph = &BuiltInFontPackage[Offset];
    const CHAR16 Code = CHAR16(Glyph[0] | (Glyph[1] << 8));
    Font.Order.push_back(Code);
    Font.Rows[Code] = Glyph + EFI_OFFSET_OF(EFI_NARROW_GLYPH, GlyphCol1);
    Font.Attributes[Code] = Glyph[EFI_OFFSET_OF(EFI_NARROW_GLYPH, Attributes)];
  }
  return Font;
}

bool Lit(const UINT8* Rows, unsigned X, unsigned Y) { return (Rows[Y] >> (7 - X)) & 1; }

TEST(BuiltInFontPackage, HeaderCoverageOrderAndAttributes) {
  const std::vector<UINT8> Header(BuiltInFontPackage, BuiltInFontPackage + 8);
  EXPECT_EQ(Header, (std::vector<UINT8>{0xD4, 0x14, 0x00, 0x07, 0xF2, 0x00, 0x00, 0x00}));

  std::vector<CHAR16> Expected;
  for (CHAR16 C = 0x20; C <= 0x7E; ++C) Expected.push_back(C);
  for (CHAR16 C = 0xA0; C <= 0xFF; ++C) Expected.push_back(C);
  for (CHAR16 C : {0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524, 0x252C, 0x2534, 0x253C})
    Expected.push_back(C);
  for (CHAR16 C = 0x2550; C <= 0x256C; ++C) Expected.push_back(C);
  for (CHAR16 C : {0x2588, 0x2591, 0x25BA, 0x25C4, 0x25B2, 0x25BC, 0x2191, 0x2193, 0x2190, 0x2192, 0xFFFD})
    Expected.push_back(C);
  ASSERT_EQ(Expected.size(), 242u);

  const PackedFont Font = ReadBuiltInFont();
  EXPECT_EQ(Font.Order, Expected);
  for (const auto& [Code, Attributes] : Font.Attributes)
    EXPECT_EQ(Attributes, Code == 0xFFFD ? 0x08 : 0x00) << "U+" << std::hex << unsigned(Code);
}

// ---- Lines that join ------------------------------------------------------------------
// Each box-drawing character's arms, from its name: up, down, left, right;
// 0 none, 1 single, 2 double.
const std::map<CHAR16, std::string> BoxArms = {
    {0x2500, "0011"}, {0x2502, "1100"}, {0x250C, "0101"}, {0x2510, "0110"}, {0x2514, "1001"}, {0x2518, "1010"},
    {0x251C, "1101"}, {0x2524, "1110"}, {0x252C, "0111"}, {0x2534, "1011"}, {0x253C, "1111"}, {0x2550, "0022"},
    {0x2551, "2200"}, {0x2552, "0102"}, {0x2553, "0201"}, {0x2554, "0202"}, {0x2555, "0120"}, {0x2556, "0210"},
    {0x2557, "0220"}, {0x2558, "1002"}, {0x2559, "2001"}, {0x255A, "2002"}, {0x255B, "1020"}, {0x255C, "2010"},
    {0x255D, "2020"}, {0x255E, "1102"}, {0x255F, "2201"}, {0x2560, "2202"}, {0x2561, "1120"}, {0x2562, "2210"},
    {0x2563, "2220"}, {0x2564, "0122"}, {0x2565, "0211"}, {0x2566, "0222"}, {0x2567, "1022"}, {0x2568, "2011"},
    {0x2569, "2022"}, {0x256A, "1122"}, {0x256B, "2211"}, {0x256C, "2222"},
};

// Where a line of each kind crosses a cell edge: a single line on column 3
// (row 9), a double line on columns 2 and 4 (rows 8 and 10).
std::vector<unsigned> Crossing(char Kind, bool Vertical) {
  if (Kind == '1') return {Vertical ? 3u : 9u};
  if (Kind == '2') return Vertical ? std::vector<unsigned>{2, 4} : std::vector<unsigned>{8, 10};
  return {};
}

TEST(BuiltInFontPackage, BoxDrawingLinesReachTheEdgesTheyCross) {
  const PackedFont Font = ReadBuiltInFont();
  for (const auto& [Code, Arms] : BoxArms) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << unsigned(Code) << " arms " << Arms);
    const UINT8* Rows = Font.Rows.at(Code);
    std::vector<unsigned> Top, Bottom, Left, Right;
    for (unsigned X = 0; X < 8; ++X) {
      if (Lit(Rows, X, 0)) Top.push_back(X);
      if (Lit(Rows, X, 18)) Bottom.push_back(X);
    }
    for (unsigned Y = 0; Y < 19; ++Y) {
      if (Lit(Rows, 0, Y)) Left.push_back(Y);
      if (Lit(Rows, 7, Y)) Right.push_back(Y);
    }
    EXPECT_EQ(Top, Crossing(Arms[0], true));
    EXPECT_EQ(Bottom, Crossing(Arms[1], true));
    EXPECT_EQ(Left, Crossing(Arms[2], false));
    EXPECT_EQ(Right, Crossing(Arms[3], false));
  }
  for (unsigned Y = 0; Y < 19; ++Y) EXPECT_EQ(Font.Rows.at(0x2588)[Y], 0xFF) << "full block, row " << Y;
}

// ---- Letters where the console expects them -----------------------------------------------
// First and last lit rows of a glyph.
std::pair<int, int> RowsUsed(const UINT8* Rows) {
  int First = -1, Last = -1;
  for (int Y = 0; Y < 19; ++Y) {
    if (Rows[Y] == 0) continue;
    if (First < 0) First = Y;
    Last = Y;
  }
  return {First, Last};
}

TEST(BuiltInFontPackage, CapitalsStandOnRows3To14AndDescendersReachRow17) {
  const PackedFont Font = ReadBuiltInFont();
  for (CHAR16 C = u'A'; C <= u'Z'; ++C)
    EXPECT_EQ(RowsUsed(Font.Rows.at(C)), std::make_pair(3, C == u'Q' ? 16 : 14)) << char(C);
  for (CHAR16 C : {u'g', u'j', u'p', u'q', u'y'}) EXPECT_EQ(RowsUsed(Font.Rows.at(C)).second, 17) << char(C);
  for (CHAR16 C : {u'a', u'c', u'e', u'm', u'n', u'o', u'r', u's', u'u', u'v', u'w', u'x', u'z'})
    EXPECT_EQ(RowsUsed(Font.Rows.at(C)), std::make_pair(7, 14)) << char(C);
  EXPECT_EQ(RowsUsed(Font.Rows.at(u' ')), std::make_pair(-1, -1));
  EXPECT_EQ(RowsUsed(Font.Rows.at(0x00A0)), std::make_pair(-1, -1));
}

// ---- On the screen ----------------------------------------------------------------------------
using BuiltInFontOnTheConsole = TextConsoleScenario;

TEST_F(BuiltInFontOnTheConsole, ABoxOfDoubleLinesJoinsWithoutGaps) {
  StartTextConsole();
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition, 10, 5), EFI_SUCCESS);
  // Nine cells wide, five rows high, crossed in the middle.
  std::u16string Box =
      u"╔═══╦═══╗\r\n          ║   ║   ║\r\n          ╠═══╬═══╣\r\n          ║   ║   ║\r\n          ╚═══╩═══╝";

  ASSERT_EQ(Output(Box), EFI_SUCCESS);

  if (const char* Dir = std::getenv("CONSOLE_SCREENSHOT_DIR")) Gop->SavePng(std::string(Dir) + "/double_box.png");
  // 80x25 on 800x600: cell (column, row) starts at (80 + column * 8, 62 + row * 19).
  const UINT32 Left = 80 + 10 * 8, Middle = 80 + 14 * 8, Right = 80 + 18 * 8;
  const UINT32 Top = 62 + 5 * 19, Centre = 62 + 7 * 19, Bottom = 62 + 9 * 19;
  // The outer strokes run unbroken round the box.
  EXPECT_EQ(RectangleDiffers(Left + 2, Top + 8, Right + 4 - (Left + 2) + 1, 1, White), "");
  EXPECT_EQ(RectangleDiffers(Left + 2, Bottom + 10, Right + 4 - (Left + 2) + 1, 1, White), "");
  EXPECT_EQ(RectangleDiffers(Left + 2, Top + 8, 1, Bottom + 10 - (Top + 8) + 1, White), "");
  EXPECT_EQ(RectangleDiffers(Right + 4, Top + 8, 1, Bottom + 10 - (Top + 8) + 1, White), "");
  // The inner strokes of each of the four panes, unbroken too.
  for (UINT32 PaneX : {Left, Middle})
    for (UINT32 PaneY : {Top, Centre}) {
      const UINT32 X0 = PaneX + 4, X1 = PaneX + 32 + 2, Y0 = PaneY + 10, Y1 = PaneY + 38 + 8;
      EXPECT_EQ(RectangleDiffers(X0, Y0, X1 - X0 + 1, 1, White), "") << PaneX << ", " << PaneY;
      EXPECT_EQ(RectangleDiffers(X0, Y1, X1 - X0 + 1, 1, White), "") << PaneX << ", " << PaneY;
      EXPECT_EQ(RectangleDiffers(X0, Y0, 1, Y1 - Y0 + 1, White), "") << PaneX << ", " << PaneY;
      EXPECT_EQ(RectangleDiffers(X1, Y0, 1, Y1 - Y0 + 1, White), "") << PaneX << ", " << PaneY;
      EXPECT_EQ(RectangleDiffers(X0 + 1, Y0 + 1, X1 - X0 - 1, Y1 - Y0 - 1, Black), "") << PaneX << ", " << PaneY;
    }
  // Between the two strokes of a double line there is background all along.
  EXPECT_EQ(RectangleDiffers(Left + 3, Top + 9, Right + 3 - (Left + 3) + 1, 1, Black), "");
  EXPECT_EQ(RectangleDiffers(Left + 3, Top + 9, 1, Bottom + 9 - (Top + 9) + 1, Black), "");
}

}  // namespace
}  // namespace console_test
