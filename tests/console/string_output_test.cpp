// String output: runs gathered in the line buffer and drawn with one
// rendering, one BltHook call and one Blt each; backspace, line feed and
// carriage return; wrapping, wide glyphs and scrolling; glyphs the font
// lacks; TestString; failures of the font service.
#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

// 80x25 on 800x600: the text area starts at (80, 62).
constexpr UINT32 OriginX = 80;
constexpr UINT32 OriginY = 62;

// N printable characters of the built-in font, all different where N allows.
std::u16string Letters(size_t N) {
  std::u16string Text;
  for (size_t I = 0; I < N; ++I) Text.push_back(CHAR16(u'!' + I % 94));
  return Text;
}

// One run as drawn: the cell it starts in and its width in pixels.
struct Run {
  UINT32 Column;
  UINT32 Row;
  UINT32 Width;
};

class StringOutput : public TextConsoleScenario {
 protected:
  // Places the cursor with nothing drawn on the way; Shown says whether it
  // is visible afterwards.
  void PlaceCursor(UINT32 Column, UINT32 Row, bool Shown = true) {
    ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor, FALSE), EFI_SUCCESS);
    ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition, Column, Row), EFI_SUCCESS);
    if (Shown) ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor, TRUE), EFI_SUCCESS);
    Gop->ClearCalls();
    FontService.ClearCalls();
  }

  // Indexes in the graphics output record of the Blts that drew runs (the
  // cursor's Blts are 8x3).
  std::vector<size_t> RunBltIndexes() {
    std::vector<size_t> Indexes;
    const auto& Calls = Gop->Calls();
    for (size_t I = 0; I < Calls.size(); ++I) {
      if (Calls[I].Operation == host::GopOperation::Blt && Calls[I].BltOperation == EfiBltBufferToVideo &&
          Calls[I].Height != 3)
        Indexes.push_back(I);
    }
    return Indexes;
  }

  size_t CountBlts(EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation) {
    size_t Count = 0;
    for (const auto& Call : Gop->CallsOf(host::GopOperation::Blt)) Count += Call.BltOperation == Operation;
    return Count;
  }

  // The cursor stands at (Column, Row) and is drawn there.
  void ExpectCursorShownAt(UINT32 Column, UINT32 Row) {
    EXPECT_EQ(UINT32(Mode().CursorColumn), Column);
    EXPECT_EQ(UINT32(Mode().CursorRow), Row);
    EXPECT_TRUE(Mode().CursorVisible);
    EXPECT_EQ(RectangleDiffers(BarX(Column), BarY(Row), 8, 3, White), "");
  }
};

// ---- One run: the recorded calls ------------------------------------------------------------

TEST_F(StringOutput, ARunCostsOneRenderingOneHookAndOneBltInTheCurrentColours) {
  StartTextConsole();
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetAttribute, 0x1E), EFI_SUCCESS);  // yellow on blue
  PlaceCursor(3, 4);
  RecordBltHook();

  EXPECT_EQ(Output(u"Hello"), EFI_SUCCESS);

  EXPECT_EQ(FontService.CallsTo("GetGlyph").size(), 5u);
  const auto Renders = FontService.CallsTo("StringToImage");
  ASSERT_EQ(Renders.size(), 1u);
  EXPECT_EQ(Renders[0].String, u"Hello");
  EXPECT_EQ(Renders[0].Flags, 0u);
  EXPECT_EQ(Renders[0].FontInfoMask, 7u);
  EXPECT_EQ(Renders[0].Foreground, Yellow);
  EXPECT_EQ(Renders[0].Background, Blue);
  EXPECT_FALSE(Renders[0].OntoCallersImage);
  EXPECT_EQ(Renders[0].BltX, 0u);
  EXPECT_EQ(Renders[0].BltY, 0u);
  ASSERT_EQ(HookCalls.size(), 1u);
  EXPECT_EQ(HookCalls[0].Width, 40u);
  EXPECT_EQ(HookCalls[0].Height, 19u);

  // Cursor hidden, the run, cursor saved and drawn at its new place.
  const auto& Calls = Gop->Calls();
  ASSERT_EQ(Calls.size(), 4u);
  EXPECT_EQ(Calls[0].BltOperation, EfiBltBufferToVideo);
  EXPECT_EQ(Calls[0].DestinationX, BarX(3));
  EXPECT_EQ(Calls[0].DestinationY, BarY(4));
  EXPECT_EQ(Calls[1].BltOperation, EfiBltBufferToVideo);
  EXPECT_EQ(Calls[1].SourceX, 0u);
  EXPECT_EQ(Calls[1].SourceY, 0u);
  EXPECT_EQ(Calls[1].DestinationX, OriginX + 3 * 8);
  EXPECT_EQ(Calls[1].DestinationY, OriginY + 4 * 19);
  EXPECT_EQ(Calls[1].Width, 40u);
  EXPECT_EQ(Calls[1].Height, 19u);
  EXPECT_EQ(Calls[1].Delta, 160u);
  EXPECT_EQ(HookCalls[0].GopCallsBefore, 1u);  // the hook ran just before the run's Blt
  EXPECT_EQ(Calls[2].BltOperation, EfiBltVideoToBltBuffer);
  EXPECT_EQ(Calls[3].BltOperation, EfiBltVideoFill);
  for (size_t I : {0u, 2u, 3u}) {
    EXPECT_EQ(Calls[I].Width, 8u);
    EXPECT_EQ(Calls[I].Height, 3u);
  }
  for (const auto& Call : Calls) EXPECT_EQ(Call.Status, EFI_SUCCESS);

  // The bar is yellow now; the text is yellow on blue.
  EXPECT_EQ(RectangleDiffers(BarX(8), BarY(4), 8, 3, Yellow), "");
  EXPECT_EQ(TextDiffers(u"Hello", OriginX + 24, OriginY + 76, Yellow, Blue), "");
  ExpectLineBufferEmpty();
}

TEST_F(StringOutput, TwoLettersThenCrLfAreOneRunAndTheCursorEndsAtTheNextRow) {
  StartTextConsole();
  RecordBltHook();

  EXPECT_EQ(Output(u"AB\r\n"), EFI_SUCCESS);

  const auto Runs = RunBltIndexes();
  ASSERT_EQ(Runs.size(), 1u);
  const auto& Blt = Gop->Calls()[Runs[0]];
  EXPECT_EQ(Blt.DestinationX, OriginX);
  EXPECT_EQ(Blt.DestinationY, OriginY);
  EXPECT_EQ(Blt.Width, 16u);
  EXPECT_EQ(TextDiffers(u"AB", OriginX, OriginY, White, Black), "");
  // The hook saw the very pixels that were drawn.
  ASSERT_EQ(HookCalls.size(), 1u);
  for (UINT32 Y = 0; Y < 19; ++Y)
    for (UINT32 X = 0; X < 16; ++X) ASSERT_EQ(HookCalls[0].Pixels[Y * 16 + X], Gop->Pixel(OriginX + X, OriginY + Y));
  // Moves while hidden draw nothing: three 8x3 Blts for the cursor in all.
  const auto Blts = Gop->CallsOf(host::GopOperation::Blt);
  EXPECT_EQ(Blts.size(), 4u);
  for (size_t I = 0; I < Blts.size(); ++I) {
    if (I == Runs[0]) continue;
    EXPECT_EQ(Blts[I].Width, 8u);
    EXPECT_EQ(Blts[I].Height, 3u);
  }
  ExpectCursorShownAt(0, 1);
  EXPECT_EQ(RectangleDiffers(BarX(2), BarY(0), 8, 3, Black), "");
}

// ---- Where runs end and the cursor goes ---------------------------------------------------
struct OutputCase {
  const char* Name;
  UINT32 Column;
  UINT32 Row;
  std::u16string Text;
  std::vector<Run> Runs;
  UINT32 EndColumn;
  UINT32 EndRow;
  size_t Scrolls;
  friend void PrintTo(const OutputCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class StringLayout : public StringOutput, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(StringLayout, RunsEndAtControlsAndRowEnds) {
  const OutputCase& Case = GetParam();
  StartTextConsole();
  PlaceCursor(Case.Column, Case.Row);
  RecordBltHook();

  EXPECT_EQ(Output(Case.Text), EFI_SUCCESS);

  const auto Runs = RunBltIndexes();
  const auto Renders = FontService.CallsTo("StringToImage");
  ASSERT_EQ(Runs.size(), Case.Runs.size());
  ASSERT_EQ(Renders.size(), Case.Runs.size());
  ASSERT_EQ(HookCalls.size(), Case.Runs.size());
  std::u16string Drawn;
  for (size_t I = 0; I < Runs.size(); ++I) {
    SCOPED_TRACE("run " + std::to_string(I));
    const auto& Blt = Gop->Calls()[Runs[I]];
    EXPECT_EQ(Blt.DestinationX, OriginX + Case.Runs[I].Column * 8);
    EXPECT_EQ(Blt.DestinationY, OriginY + Case.Runs[I].Row * 19);
    EXPECT_EQ(Blt.Width, Case.Runs[I].Width);
    EXPECT_EQ(Blt.Height, 19u);
    EXPECT_EQ(Blt.Delta, Case.Runs[I].Width * 4);
    EXPECT_EQ(Blt.Status, EFI_SUCCESS);
    EXPECT_EQ(Renders[I].Width, Case.Runs[I].Width);
    EXPECT_EQ(HookCalls[I].Width, Case.Runs[I].Width);
    EXPECT_EQ(HookCalls[I].GopCallsBefore, Runs[I]);
    Drawn += Renders[I].String;
  }
  std::u16string Printable;
  for (CHAR16 Char : Case.Text)
    if (Char != u'\b' && Char != u'\n' && Char != u'\r') Printable.push_back(Char);
  EXPECT_EQ(Drawn, Printable);
  EXPECT_EQ(FontService.CallsTo("GetGlyph").size(), Printable.size());
  EXPECT_EQ(CountBlts(EfiBltVideoToVideo), Case.Scrolls);
  ExpectCursorShownAt(Case.EndColumn, Case.EndRow);
  ExpectLineBufferEmpty();
}

const std::u16string Wide(1, u'\x4E00');

INSTANTIATE_TEST_SUITE_P(
    Cases, StringLayout,
    ::testing::Values(
        OutputCase{"EightyNarrowOnAMiddleRow", 0, 5, Letters(80), {{0, 5, 640}}, 0, 6, 0},
        OutputCase{"EightyNarrowOnTheLastRow", 0, 24, Letters(80), {{0, 24, 640}}, 0, 24, 1},
        OutputCase{"EightyOneNarrowOnAMiddleRow", 0, 5, Letters(81), {{0, 5, 640}, {0, 6, 8}}, 1, 6, 0},
        OutputCase{"EightyOneNarrowOnTheLastRow", 0, 24, Letters(81), {{0, 24, 640}, {0, 24, 8}}, 1, 24, 1},
        OutputCase{"WideInTheLastColumn", 79, 5, Wide, {{0, 6, 16}}, 2, 6, 0},
        OutputCase{"WideInTheLastColumnOfTheLastRow", 79, 24, Wide, {{0, 24, 16}}, 2, 24, 1},
        OutputCase{"WideAfterNarrowLeavingOneCell", 70, 5, Letters(9) + Wide, {{70, 5, 72}, {0, 6, 16}}, 2, 6, 0},
        // The run's own flush already wrapped: the wide glyph starts in column 0.
        OutputCase{"WideAfterARunEndingAtTheRowEnd", 70, 5, Letters(10) + Wide, {{70, 5, 80}, {0, 6, 16}}, 2, 6, 0},
        OutputCase{"NarrowAfterARunEndingAtTheRowEnd", 70, 5, Letters(11), {{70, 5, 80}, {0, 6, 8}}, 1, 6, 0},
        OutputCase{"WideThatFits", 78, 5, Wide, {{78, 5, 16}}, 0, 6, 0},
        OutputCase{"LineFeedKeepsTheColumn", 4, 5, u"abc\n", {{4, 5, 24}}, 7, 6, 0},
        OutputCase{"LineFeedOnTheLastRowScrolls", 4, 24, u"abc\n", {{4, 24, 24}}, 7, 24, 1},
        OutputCase{"CarriageReturn", 4, 5, u"ab\r", {{4, 5, 16}}, 0, 5, 0},
        OutputCase{"CarriageReturnLineFeedsAndText", 0, 5, u"ab\r\n\ncd", {{0, 5, 16}, {0, 7, 16}}, 2, 7, 0},
        OutputCase{"BackspaceInColumn0", 0, 5, u"\b", {}, 0, 5, 0},
        OutputCase{"BackspaceAfterTwoLetters", 0, 5, u"AB\b", {{0, 5, 16}}, 1, 5, 0},
        OutputCase{"BackspaceSplitsRuns", 0, 5, u"ab\bc", {{0, 5, 16}, {1, 5, 8}}, 2, 5, 0},
        OutputCase{"EmptyString", 6, 5, u"", {}, 6, 5, 0}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- What the screen shows ---------------------------------------------------------------

struct WideCase {
  const char* Name;
  UINT32 Column;
  size_t NarrowBefore;
  friend void PrintTo(const WideCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class WideGlyph : public StringOutput, public ::testing::WithParamInterface<WideCase> {};

TEST_P(WideGlyph, MovesWholeToTheNextRowAndLeavesTheLastCellAlone) {
  StartTextConsole();
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition, GetParam().Column, 5), EFI_SUCCESS);
  Gop->Paint(OriginX, OriginY + 5 * 19, 640, 19, Marker);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor, TRUE), EFI_SUCCESS);
  const std::u16string Narrow = Letters(GetParam().NarrowBefore);

  EXPECT_EQ(Output(Narrow + Wide), EFI_SUCCESS);

  EXPECT_EQ(TextDiffers(Narrow, OriginX + GetParam().Column * 8, OriginY + 5 * 19, White, Black), "");
  EXPECT_EQ(RectangleDiffers(OriginX + 79 * 8, OriginY + 5 * 19, 8, 19, Marker), "");
  EXPECT_EQ(TextDiffers(Wide, OriginX, OriginY + 6 * 19, White, Black), "");
  ExpectCursorShownAt(2, 6);
}

INSTANTIATE_TEST_SUITE_P(Cases, WideGlyph,
                         ::testing::Values(WideCase{"InTheLastColumn", 79, 0},
                                           WideCase{"AfterNarrowGlyphsLeavingOneCell", 70, 9}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(StringOutput, BackspaceAfterTwoLettersErasesNothing) {
  StartTextConsole();
  PlaceCursor(0, 5, false);

  EXPECT_EQ(Output(u"AB\b"), EFI_SUCCESS);

  EXPECT_EQ(TextDiffers(u"AB", OriginX, OriginY + 5 * 19, White, Black), "");
  EXPECT_EQ(Mode().CursorColumn, 1);
  EXPECT_FALSE(Mode().CursorVisible);
}

TEST_F(StringOutput, LineFeedOnTheLastRowMovesTheTextUpAndKeepsTheColumn) {
  StartTextConsole();
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetAttribute, 0x1F), EFI_SUCCESS);  // white on blue
  PlaceCursor(4, 24);
  Gop->Paint(OriginX, OriginY + 24 * 19, 640, 19, Marker);

  EXPECT_EQ(Output(u"abc\n"), EFI_SUCCESS);

  EXPECT_EQ(TextDiffers(u"abc", OriginX + 32, OriginY + 23 * 19, White, Blue), "");
  // The new last row is blank in the background colour.
  EXPECT_EQ(RectangleDiffers(OriginX, OriginY + 24 * 19, 640, 15, Blue), "");
  EXPECT_EQ(UINT32(Mode().CursorColumn), 7u);
  EXPECT_EQ(UINT32(Mode().CursorRow), 24u);
  EXPECT_EQ(RectangleDiffers(BarX(7), BarY(24), 8, 3, White), "");
}

TEST_F(StringOutput, EmptyStringOnlyHidesAndShowsTheCursor) {
  StartTextConsole();
  PlaceCursor(6, 5);
  const auto Screen = Gop->Framebuffer();

  EXPECT_EQ(Output(u""), EFI_SUCCESS);

  EXPECT_TRUE(FontService.Calls().empty());
  const auto Blts = Gop->CallsOf(host::GopOperation::Blt);
  ASSERT_EQ(Blts.size(), 3u);
  EXPECT_EQ(Blts[0].BltOperation, EfiBltBufferToVideo);
  EXPECT_EQ(Blts[1].BltOperation, EfiBltVideoToBltBuffer);
  EXPECT_EQ(Blts[2].BltOperation, EfiBltVideoFill);
  EXPECT_TRUE(Gop->Framebuffer() == Screen);
  ExpectCursorShownAt(6, 5);
}

// ---- Glyphs the font lacks ------------------------------------------------------------------

TEST_F(StringOutput, UnknownGlyphIsDrawnAsTheReplacementAndReported) {
  StartTextConsole();
  PlaceCursor(0, 5);

  EXPECT_EQ(Output(u"a\x0001"
                   u"b"),
            EFI_WARN_UNKNOWN_GLYPH);

  const auto Renders = FontService.CallsTo("StringToImage");
  ASSERT_EQ(Renders.size(), 1u);
  EXPECT_EQ(Renders[0].String,
            u"a\x0001"
            u"b");
  EXPECT_EQ(TextDiffers(u"a\x0001"
                        u"b",
                        OriginX, OriginY + 5 * 19, White, Black),
            "");
  ExpectCursorShownAt(3, 5);
  ExpectLineBufferEmpty();
}

TEST_F(StringOutput, UnknownGlyphWithAWideReplacementMovesWholeToTheNextRow) {
  StartTextConsole();
  std::vector<std::string> Picture(19, "#..............#");
  Database.AddGlyph(0xFFFD, host::Glyph::FromPicture(Picture));
  PlaceCursor(79, 5);

  EXPECT_EQ(Output(u"\x0001"), EFI_WARN_UNKNOWN_GLYPH);

  const auto Runs = RunBltIndexes();
  ASSERT_EQ(Runs.size(), 1u);
  EXPECT_EQ(Gop->Calls()[Runs[0]].DestinationX, OriginX);
  EXPECT_EQ(Gop->Calls()[Runs[0]].DestinationY, OriginY + 6 * 19);
  EXPECT_EQ(Gop->Calls()[Runs[0]].Width, 16u);
  ExpectCursorShownAt(2, 6);
}

// A replacement glyph of a width other than 8 or 16 counts as one cell
// when the run is gathered; the cursor then moves by the width drawn.
struct OddReplacementCase {
  const char* Name;
  UINT32 Column;  // on row 5
  UINT32 EndColumn;
  UINT32 EndRow;
  friend void PrintTo(const OddReplacementCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class OddReplacement : public StringOutput, public ::testing::WithParamInterface<OddReplacementCase> {};

TEST_P(OddReplacement, CountsAsOneCellAndTheCursorMovesByTheWidthDrawn) {
  StartTextConsole();
  Database.AddGlyph(0xFFFD, host::Glyph::FromPicture(std::vector<std::string>(19, "#......................#")));
  PlaceCursor(GetParam().Column, 5);

  EXPECT_EQ(Output(u"\x0001"), EFI_WARN_UNKNOWN_GLYPH);

  const auto Runs = RunBltIndexes();
  ASSERT_EQ(Runs.size(), 1u);
  EXPECT_EQ(Gop->Calls()[Runs[0]].DestinationX, OriginX + GetParam().Column * 8);
  EXPECT_EQ(Gop->Calls()[Runs[0]].DestinationY, OriginY + 5 * 19);
  // Drawn up to the text area's right edge, no further.
  EXPECT_EQ(Gop->Calls()[Runs[0]].Width, std::min(24u, (80 - GetParam().Column) * 8));
  ExpectCursorShownAt(GetParam().EndColumn, GetParam().EndRow);
}

INSTANTIATE_TEST_SUITE_P(Cases, OddReplacement,
                         ::testing::Values(OddReplacementCase{"MidRow", 10, 13, 5},
                                           // One cell left: it fits as one cell, is cut at the
                                           // row's end, and the three cells it is wide take
                                           // the cursor past the row's end.
                                           OddReplacementCase{"InTheSecondToLastColumn", 78, 0, 6}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Glyphs of other widths -------------------------------------------------------------------
// A glyph narrower than a cell still takes one, and one whose width is not
// a multiple of 8 takes every cell it covers: a run never holds more
// characters than the row has cells, and is never drawn past the row's end.
struct WidthCase {
  const char* Name;
  UINT16 GlyphWidth;
  size_t FirstRunLength;
  friend void PrintTo(const WidthCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class OddGlyphWidth : public StringOutput, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(OddGlyphWidth, RunsStayWithinTheRowAndTheLineBuffer) {
  StartTextConsole();
  std::vector<std::string> Picture(19, std::string(GetParam().GlyphWidth, '.'));
  for (auto& Row : Picture) Row[0] = '#';
  Database.AddGlyph(u'x', host::Glyph::FromPicture(Picture));
  PlaceCursor(0, 5);
  const std::u16string Text(200, u'x');

  EXPECT_EQ(Output(Text), EFI_SUCCESS);

  const auto Renders = FontService.CallsTo("StringToImage");
  ASSERT_FALSE(Renders.empty());
  EXPECT_EQ(Renders[0].String.size(), GetParam().FirstRunLength);
  size_t Drawn = 0;
  for (const auto& Render : Renders) {
    EXPECT_LE(Render.String.size(), 80u);
    Drawn += Render.String.size();
  }
  EXPECT_EQ(Drawn, Text.size());
  for (size_t Index : RunBltIndexes()) {
    const auto& Blt = Gop->Calls()[Index];
    EXPECT_EQ(Blt.Status, EFI_SUCCESS);
    EXPECT_GE(Blt.DestinationX, OriginX);
    EXPECT_LE(Blt.DestinationX + Blt.Width, OriginX + 640) << "a run drawn past the row's end";
  }
  ExpectLineBufferEmpty();
}

INSTANTIATE_TEST_SUITE_P(Widths, OddGlyphWidth,
                         ::testing::Values(WidthCase{"SixPixels", 6, 80}, WidthCase{"TwelvePixels", 12, 40},
                                           WidthCase{"TwentyPixels", 20, 26}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A font whose glyphs are taller than a cell: the run is cut at the bottom
// of its row, so the row below keeps its pixels and the last row of a text
// area that fills the screen still gets drawn (uncut, the graphics output
// refused the whole run as reaching below the screen).
TEST_F(StringOutput, GlyphTallerThanACellIsCutAtTheBottomOfItsRow) {
  StartTextConsole({{640, 480}});  // 80x25 from (0, 2): the last row ends 3 pixels above the screen's edge
  Database.AddGlyph(u'x', host::Glyph::FromPicture(std::vector<std::string>(30, "########")));
  Gop->Paint(0, 2 + 24 * 19, 640, 3, Marker);  // the top of the last row
  Gop->Paint(0, 477, 640, 3, Marker);          // below the text area
  PlaceCursor(0, 23);

  EXPECT_EQ(Output(u"x\nx"), EFI_SUCCESS);

  const auto Runs = RunBltIndexes();
  ASSERT_EQ(Runs.size(), 2u);
  for (size_t Index : Runs) {
    EXPECT_EQ(Gop->Calls()[Index].Status, EFI_SUCCESS);
    EXPECT_EQ(Gop->Calls()[Index].Height, 19u);
  }
  // Each x fills its cell and stops there.
  EXPECT_EQ(RectangleDiffers(0, 2 + 23 * 19, 8, 19, White), "");
  EXPECT_EQ(RectangleDiffers(8, 2 + 24 * 19, 8, 19, White), "");
  EXPECT_EQ(RectangleDiffers(0, 2 + 24 * 19, 8, 3, Marker), "");
  EXPECT_EQ(RectangleDiffers(0, 477, 640, 3, Marker), "");
  ExpectLineBufferEmpty();
}

// A replacement glyph 20 pixels wide counts as one cell; in the last
// column its run is cut at the text area's right edge instead of drawing
// over the border.
TEST_F(StringOutput, OddWidthReplacementInTheLastColumnIsCutAtTheRowsEnd) {
  StartTextConsole();
  Database.AddGlyph(0xFFFD, host::Glyph::FromPicture(std::vector<std::string>(19, "####################")));
  Gop->Paint(OriginX + 640, OriginY, 80, 475, Marker);
  PlaceCursor(79, 5, false);

  EXPECT_EQ(Output(u"\x0001"), EFI_WARN_UNKNOWN_GLYPH);

  const auto Runs = RunBltIndexes();
  ASSERT_EQ(Runs.size(), 1u);
  EXPECT_EQ(Gop->Calls()[Runs[0]].DestinationX, OriginX + 79 * 8);
  EXPECT_EQ(Gop->Calls()[Runs[0]].Width, 8u);
  EXPECT_EQ(RectangleDiffers(OriginX + 79 * 8, OriginY + 5 * 19, 8, 19, White), "");
  EXPECT_EQ(RectangleDiffers(OriginX + 640, OriginY, 80, 475, Marker), "");
  ExpectLineBufferEmpty();
}

// A controller whose one graphics mode is 648x600: mode 0 is 80 columns,
// mode 3 is 81, one wider than the line buffer mode 0 sized. The buffer
// grows for it, and a whole row of 81 glyphs is one run.
TEST_F(StringOutput, AModeOneColumnWiderThanTheLineBufferGrowsItForAWholeRow) {
  StartTextConsole({{648, 600}});
  ASSERT_EQ(Device()->Columns, 80u);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 3), EFI_SUCCESS);
  ASSERT_EQ(Device()->Columns, 81u);
  Gop->ClearCalls();
  const std::u16string Row(81, u'W');

  EXPECT_EQ(Output(Row), EFI_SUCCESS);

  EXPECT_EQ(RunBltIndexes().size(), 1u);
  EXPECT_EQ(TextDiffers(Row, 0, 5, White, Black), "");
  ExpectCursorShownAt(0, 1);
}

// A mode of 256 columns (2048 pixels wide): a column count whose low byte
// is 0 is a text mode like any other.
TEST_F(StringOutput, AModeOf256ColumnsTakesStrings) {
  StartTextConsole({{800, 600}, {2048, 1536}});
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 3), EFI_SUCCESS);
  ASSERT_EQ(Device()->Columns, 256u);
  ASSERT_EQ(Device()->Rows, 80u);
  Gop->ClearCalls();

  EXPECT_EQ(Output(u"Hi"), EFI_SUCCESS);

  EXPECT_EQ(RunBltIndexes().size(), 1u);
  EXPECT_EQ(TextDiffers(u"Hi", Device()->OriginX, Device()->OriginY, White, Black), "");
}

// A replacement glyph wider than a cell, cut at the right edge in the last
// column, whose rows all differ: each row of the cell shows that row's
// first eight pixels (the Blt steps through the image by its own width,
// not the width drawn).
TEST_F(StringOutput, AWideReplacementCutInTheLastColumnKeepsEachRowsOwnPixels) {
  StartTextConsole();
  std::vector<std::string> Picture;
  for (int Row = 0; Row < 19; ++Row) {
    std::string Line(20, '.');
    Line[Row % 8] = '#';
    Line[8 + Row % 12] = '#';
    Picture.push_back(Line);
  }
  Database.AddGlyph(0xFFFD, host::Glyph::FromPicture(Picture));
  PlaceCursor(79, 5, false);

  EXPECT_EQ(Output(u"\x0001"), EFI_WARN_UNKNOWN_GLYPH);

  const UINT32 X = OriginX + 79 * 8, Y = OriginY + 5 * 19;
  for (UINT32 Row = 0; Row < 19; ++Row)
    for (UINT32 Column = 0; Column < 8; ++Column)
      ASSERT_EQ(Gop->Pixel(X + Column, Y + Row), Column == Row % 8 ? White : Black)
          << "row " << Row << ", column " << Column;
}

// ---- TestString ------------------------------------------------------------------------------
struct TestStringCase {
  const char* Name;
  std::u16string Text;
  EFI_STATUS Status;
  size_t LookUps;
  friend void PrintTo(const TestStringCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class TestStringCases : public StringOutput, public ::testing::WithParamInterface<TestStringCase> {};

TEST_P(TestStringCases, AsksTheFontAboutEveryGlyphAndDrawsNothing) {
  StartTextConsole();
  const auto Screen = Gop->Framebuffer();
  std::u16string Text = GetParam().Text;

  EXPECT_EQ(TestText(Text), GetParam().Status);

  EXPECT_EQ(FontService.CallsTo("GetGlyph").size(), GetParam().LookUps);
  EXPECT_TRUE(FontService.CallsTo("StringToImage").empty());
  EXPECT_TRUE(Gop->Calls().empty());
  EXPECT_TRUE(Gop->Framebuffer() == Screen);
  ExpectCursorShownAt(0, 0);
  ExpectLineBufferEmpty();
}

INSTANTIATE_TEST_SUITE_P(Cases, TestStringCases,
                         ::testing::Values(TestStringCase{"Empty", u"", EFI_SUCCESS, 0},
                                           TestStringCase{"OnlyControls", u"\b\n\r", EFI_SUCCESS, 0},
                                           TestStringCase{"NarrowAndWide", u"Hi\r\n" + Wide, EFI_SUCCESS, 3},
                                           TestStringCase{"LastCharacterUnknown", u"ab\x0001", EFI_UNSUPPORTED, 3},
                                           TestStringCase{"StopsAtTheFirstUnknown",
                                                          u"\x0001"
                                                          u"ab",
                                                          EFI_UNSUPPORTED, 1}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(StringOutput, TestStringReturnsTheFontServiceFailure) {
  StartTextConsole();
  platform.faults.Fail("GetGlyph", 2, EFI_DEVICE_ERROR);
  std::u16string Text = u"abc";

  EXPECT_EQ(TestText(Text), EFI_DEVICE_ERROR);

  EXPECT_EQ(FontService.CallsTo("GetGlyph").size(), 2u);
}

// ---- Failures of the font service -----------------------------------------------------------
// The call ends with the failure; what was gathered before a failing look-up
// is drawn, nothing stays in the shared line buffer, and the cursor is shown
// again with no bar left behind anywhere else.
struct Piece {
  UINT32 Column;  // on row 5
  std::u16string Text;
};

struct FailureCase {
  const char* Name;
  std::u16string Text;
  const char* Service;
  int Nth;
  EFI_STATUS Injected;
  EFI_STATUS Status;
  size_t Runs;
  std::vector<Piece> Screen;  // what row 5 shows afterwards
  UINT32 EndColumn;
  size_t LookUps;
  friend void PrintTo(const FailureCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class FontFailure : public StringOutput, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FontFailure, EndsTheCallWithTheBufferEmptyAndTheCursorShown) {
  const FailureCase& Case = GetParam();
  StartTextConsole();
  PlaceCursor(10, 5);
  platform.faults.Fail(Case.Service, Case.Nth, Case.Injected);

  EXPECT_EQ(Output(Case.Text), Case.Status);

  EXPECT_EQ(FontService.CallsTo("GetGlyph").size(), Case.LookUps);
  EXPECT_EQ(RunBltIndexes().size(), Case.Runs);
  ExpectCursorShownAt(Case.EndColumn, 5);
  ExpectLineBufferEmpty();
  // The text drawn, the bar, and black everywhere else: no stray bar.
  for (const Piece& Drawn : Case.Screen)
    EXPECT_EQ(TextDiffers(Drawn.Text, OriginX + Drawn.Column * 8, OriginY + 5 * 19, White, Black), "");
  auto Covered = [&](UINT32 X, UINT32 Y) {
    if (X >= BarX(Case.EndColumn) && X < BarX(Case.EndColumn) + 8 && Y >= BarY(5) && Y < BarY(5) + 3) return true;
    for (const Piece& Drawn : Case.Screen) {
      const UINT32 Left = OriginX + Drawn.Column * 8;
      if (X >= Left && X < Left + Drawn.Text.size() * 8 && Y >= OriginY + 5 * 19 && Y < OriginY + 6 * 19) return true;
    }
    return false;
  };
  const auto& Screen = Gop->Framebuffer();
  std::string Stray;
  for (UINT32 Y = OriginY; Y < OriginY + 25 * 19 && Stray.empty(); ++Y)
    for (UINT32 X = OriginX; X < OriginX + 640 && Stray.empty(); ++X)
      if (!(Screen[Y * 800 + X] == Black) && !Covered(X, Y)) Stray = RectangleDiffers(X, Y, 1, 1, Black);
  EXPECT_EQ(Stray, "");

  // Nothing of the failed call comes out with the next one.
  platform.faults.Clear();
  FontService.ClearCalls();
  EXPECT_EQ(Output(u"z"), EFI_SUCCESS);
  const auto Renders = FontService.CallsTo("StringToImage");
  ASSERT_EQ(Renders.size(), 1u);
  EXPECT_EQ(Renders[0].String, u"z");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FontFailure,
    ::testing::Values(
        FailureCase{
            "LookUpFailsMidRun", u"abcd", "GetGlyph", 3, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, 1, {{10, u"ab"}}, 12, 3},
        FailureCase{
            "LookUpFailsFirst", u"abcd", "GetGlyph", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, 0, {}, 10, 1},
        FailureCase{"LookUpSucceedsWithoutAnImage",
                    u"abcd",
                    "GetGlyph",
                    2,
                    EFI_SUCCESS,
                    EFI_DEVICE_ERROR,
                    1,
                    {{10, u"a"}},
                    11,
                    2},
        FailureCase{"LookUpFailsAfterADrawnRun",
                    u"ab\rcd",
                    "GetGlyph",
                    4,
                    EFI_DEVICE_ERROR,
                    EFI_DEVICE_ERROR,
                    2,
                    {{0, u"c"}, {10, u"ab"}},
                    1,
                    4},
        FailureCase{
            "RenderingFails", u"ab\rcd", "StringToImage", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, 0, {}, 10, 2},
        FailureCase{"RenderingSucceedsWithoutAnImage",
                    u"ab\rcd",
                    "StringToImage",
                    1,
                    EFI_SUCCESS,
                    EFI_DEVICE_ERROR,
                    0,
                    {},
                    10,
                    2},
        FailureCase{"LastRenderingFails",
                    u"ab\rcd",
                    "StringToImage",
                    2,
                    EFI_DEVICE_ERROR,
                    EFI_DEVICE_ERROR,
                    1,
                    {{10, u"ab"}},
                    0,
                    4}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Images a font service hands out beside what its status says: with a
// failure (freed, bitmap and all, or the record alone when it has no
// bitmap), or with success but no bitmap (a service that breaks its
// contract: refused as a failure, nothing drawn, the hook never called).
struct HandedOutImageCase {
  const char* Name;
  bool Failure;          // StringToImage fails (EFI_DEVICE_ERROR) and hands out its image all the same
  bool WithoutBitmaps;   // every image the service makes has a null Bitmap
};

class HandedOutImage : public StringOutput, public ::testing::WithParamInterface<HandedOutImageCase> {};

TEST_P(HandedOutImage, IsFreedAndNothingIsDrawn) {
  StartTextConsole();
  PlaceCursor(10, 5);
  RecordBltHook();
  FontService.HandOutImagesWithFailures(GetParam().Failure);
  FontService.HandOutImagesWithoutBitmaps(GetParam().WithoutBitmaps);
  if (GetParam().Failure) platform.faults.Fail("StringToImage", 1, EFI_DEVICE_ERROR);

  EXPECT_EQ(Output(u"ab"), EFI_DEVICE_ERROR);

  ASSERT_EQ(FontService.CallsTo("StringToImage").size(), 1u);
  EXPECT_NE(FontService.CallsTo("StringToImage")[0].Image, nullptr);
  EXPECT_TRUE(RunBltIndexes().empty());
  EXPECT_TRUE(HookCalls.empty());
  ExpectCursorShownAt(10, 5);
  ExpectLineBufferEmpty();
  // Every block of each image went back to the pool (checked at the end).
}

INSTANTIATE_TEST_SUITE_P(Cases, HandedOutImage,
                         ::testing::Values(HandedOutImageCase{"WithAFailure", true, false},
                                           HandedOutImageCase{"WithAFailureAndNoBitmap", true, true},
                                           HandedOutImageCase{"WithSuccessButNoBitmap", false, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- No current text mode ---------------------------------------------------------------------

TEST_F(StringOutput, ConsoleWithoutATextModeRefusesStringsAndDrawsNothing) {
  TextBoard(MODES640_800_1024);
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  platform.faults.Fail("SetMode", 1, EFI_DEVICE_ERROR);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_EQ(Mode().Mode, -1);
  Gop->ClearCalls();
  const auto Screen = Gop->Framebuffer();

  EXPECT_EQ(Output(u"ab\r\ncd"), EFI_UNSUPPORTED);

  EXPECT_TRUE(FontService.Calls().empty());
  EXPECT_TRUE(Gop->Calls().empty());
  EXPECT_TRUE(Gop->Framebuffer() == Screen);
  // Asking about glyphs needs no text mode.
  std::u16string Text = u"ab";
  EXPECT_EQ(TestText(Text), EFI_SUCCESS);
}

}  // namespace
}  // namespace console_test
