// What a client's checks stand on: the console's screen read back as text
// against the built-in font, and the recording splitter in front of the
// console.
#include "host/client/console_recorder.h"
#include "host/client/text_grid.h"
#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

// Fixture that adds a glyph table built from the built-in font package, which TextGrid uses to
// turn cells of pixels back into characters.
class MenuOnTheConsole : public TextConsoleScenario {
 protected:
  host::GlyphTable Glyphs{BuiltInFontPackage};
};

TEST_F(MenuOnTheConsole, EveryGlyphOfTheBuiltInFontReadsBackAsItself) {
  StartTextConsole();
  // Glyphs that share a bitmap cannot be told apart on a screen: the no-break space reads as a space.
  EXPECT_EQ(Glyphs.Size(), 241u);
  EXPECT_EQ(Glyphs.Find({}), u' ');

  std::u16string Every;
  // Walks the package past its header one narrow glyph record at a time, taking each record's
  // first two bytes as a little-endian character code.
  for (size_t Offset = sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR); Offset < BuiltInFontPackageSize;
       Offset += sizeof(EFI_NARROW_GLYPH))
    Every += CHAR16(BuiltInFontPackage[Offset] | (BuiltInFontPackage[Offset + 1] << 8));
  // With the cursor hidden no bar is drawn into a cell to spoil its read-back.
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Output(Every), EFI_SUCCESS);

  host::TextGrid Grid(*Gop, Glyphs, Device()->OriginX, Device()->OriginY, Device()->Columns, Device()->Rows);
  for (UINT32 K = 0; K < Every.size(); ++K) {
    // Output wraps at 80 columns, so character K lands at column K % 80 of row K / 80.
    const host::TextCell& Cell = Grid.At(K % 80, K / 80);
    // A cell of one colour is a space on that colour: the full block is a space on white.
    const bool Block = Every[K] == u'\x2588';
    const bool Blank = Block || Every[K] == u' ' || Every[K] == u'\x00A0';
    EXPECT_EQ(int(Cell.Char), Blank ? int(u' ') : int(Every[K])) << "cell " << K;
    EXPECT_TRUE(Cell.Background == (Block ? White : Black)) << "cell " << K;
    EXPECT_TRUE(Cell.Foreground == (Blank ? Cell.Background : White)) << "cell " << K;
  }
}

TEST_F(MenuOnTheConsole, RecordedCallsDrawAMenuThatReadsBack) {
  StartTextConsole();
  // The recorder sits in front of the console's protocol and shares its Mode, so every call
  // through Out is logged and then passed on.
  host::ConsoleOutRecorder Splitter(TextOut());
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = Splitter.Protocol();
  EXPECT_EQ(Out->Mode, TextOut()->Mode);

  ASSERT_EQ(Out->EnableCursor(Out, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Out->SetAttribute(Out, EFI_LIGHTGRAY), EFI_SUCCESS);
  ASSERT_EQ(Out->ClearScreen(Out), EFI_SUCCESS);
  const std::u16string Lines[] = {u"\x250C\x2500\x2500\x2500\x2500\x2510", u"\x2502 A  \x2502", u"\x2502 B  \x2502",
                                  u"\x2514\x2500\x2500\x2500\x2500\x2518"};
  for (UINTN Row = 0; Row < 4; ++Row) {
    ASSERT_EQ(Out->SetCursorPosition(Out, 37, 10 + Row), EFI_SUCCESS);
    // Row 2 gets 0x70, black on light grey, so only grid row 12 reads as highlighted against
    // black.
    ASSERT_EQ(Out->SetAttribute(Out, Row == 2 ? 0x70u : EFI_LIGHTGRAY), EFI_SUCCESS);
    ASSERT_EQ(Out->OutputString(Out, Module->String(Lines[Row])), EFI_SUCCESS);
  }
  // Column 80 is past the last of 80 columns; this is the one failure the recorder is expected to
  // log.
  EXPECT_EQ(Out->SetCursorPosition(Out, 80, 0), EFI_UNSUPPORTED);

  host::TextGrid Grid(*Gop, Glyphs, Device()->OriginX, Device()->OriginY, 80, 25);
  // Each row reads 37 spaces, the six box characters and 37 more spaces, 80 cells in all.
  EXPECT_EQ(Grid.Row(10), std::string(37, ' ') + host::Utf8(Lines[0]) + std::string(37, ' '));
  EXPECT_EQ(Grid.Row(11), std::string(37, ' ') + host::Utf8(Lines[1]) + std::string(37, ' '));
  EXPECT_EQ(Grid.RowsHighlightedAgainst(Black), (std::vector<UINT32>{12}));
  EXPECT_EQ(host::PixelsOutside(*Gop, Device()->OriginX, Device()->OriginY, 640, 475, Black), 0u);

  for (const host::ConsoleCall& Call : Splitter.Calls()) EXPECT_EQ(Call.PoolBlocksLeft, 0) << Call.Text();
  ASSERT_EQ(Splitter.Failures().size(), 1u);
  EXPECT_EQ(Splitter.Failures()[0].Text(), "SetCursorPosition(80, 0) = EFI_UNSUPPORTED");
  // Index 1 is the first SetAttribute after EnableCursor, and index 5 is the first OutputString,
  // following EnableCursor, SetAttribute, ClearScreen, SetCursorPosition and SetAttribute.
  EXPECT_EQ(Splitter.Calls()[1].Text(), "SetAttribute(0x7) = EFI_SUCCESS");
  EXPECT_EQ(Splitter.Calls()[5].Text(), "OutputString(\"\\u250C\\u2500\\u2500\\u2500\\u2500\\u2510\") = EFI_SUCCESS");
  EXPECT_EQ(Splitter.Sequence(),
            (std::vector<std::string>{"EnableCursor", "SetAttribute", "ClearScreen", "SetCursorPosition",
                                      "SetAttribute", "OutputString", "SetCursorPosition", "SetAttribute",
                                      "OutputString", "SetCursorPosition", "SetAttribute", "OutputString",
                                      "SetCursorPosition", "SetAttribute", "OutputString", "SetCursorPosition"}));
}

}  // namespace
}  // namespace console_test
