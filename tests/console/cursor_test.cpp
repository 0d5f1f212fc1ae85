// The text cursor: the bar and the pixels it covers, its visibility, its
// position and its advance after drawn characters.
#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

using Cursor = ConsoleScenario;

// Paints every pixel of a cell in its own colour.
void PaintPattern(host::GraphicsOutput& Gop, UINT32 X, UINT32 Y) {
  // A cell is 8 pixels wide and 19 tall. The colour changes with both column and row, so any pixel
  // that moves or is left unrestored shows up; for example pixel (3, 2) gets red 90 and green 26.
  for (UINT32 Row = 0; Row < 19; ++Row)
    for (UINT32 Column = 0; Column < 8; ++Column)
      Gop.Paint(X + Column, Y + Row, 1, 1, {UINT8(Column * 30), UINT8(Row * 13), 0x77, 0});
}

// Cells are 8 by 19 and the text area starts at (80, 62), so cell (5, 3) starts at (120, 119). The
// bar fills the cell's rows 15 to 17, which are y 134 to 136.
TEST_F(Cursor, BarCoversRows15To17AndHidingPutsTheCellBackExactly) {
  StartConsole(MODES640_800_1024);
  // The cursor is hidden first, so the pattern is painted with no bar over it and the strip saved
  // later is the cell as painted.
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition, 5, 3), EFI_SUCCESS);
  PaintPattern(*Gop, 80 + 5 * 8, 62 + 3 * 19);
  // A snapshot of the whole screen, with rows 800 pixels apart. It is used to check both the bar's
  // neighbours and the restore.
  const auto Screen = Gop->Framebuffer();

  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor, TRUE), EFI_SUCCESS);
  EXPECT_EQ(RectangleDiffers(80 + 40, 62 + 57 + 15, 8, 3, White), "");
  // Row 14 just above the bar and the bottom-right pixel on row 18 keep their pattern, so the bar
  // is exactly three rows tall.
  EXPECT_EQ(Gop->Pixel(80 + 40, 62 + 57 + 14), Screen[(62 + 57 + 14) * 800 + 80 + 40]);
  EXPECT_EQ(Gop->Pixel(80 + 47, 62 + 57 + 18), Screen[(62 + 57 + 18) * 800 + 80 + 47]);

  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor, FALSE), EFI_SUCCESS);
  // Hiding blits the saved strip back, so the screen equals the snapshot bit for bit.
  EXPECT_TRUE(Gop->Framebuffer() == Screen);
}

TEST_F(Cursor, EnablingTheStateItAlreadyHasDrawsNothing) {
  StartConsole(MODES640_800_1024);
  // Only the calls made after start-up are counted.
  Gop->ClearCalls();

  EXPECT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor, 2), EFI_SUCCESS);  // any non-zero value is TRUE
  // The cursor is already shown after start, so neither call may touch the screen.
  EXPECT_TRUE(Gop->Calls().empty());

  EXPECT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor, FALSE), EFI_SUCCESS);
  // The first FALSE puts back the black strip under the bar at (0, 0). The second finds the cursor
  // already hidden and adds no blit, so one blit remains.
  EXPECT_EQ(RectangleDiffers(BarX(0), BarY(0), 8, 3, Black), "");
  const auto Blts = Gop->CallsOf(host::GopOperation::Blt);
  ASSERT_EQ(Blts.size(), 1u);
  EXPECT_EQ(Blts[0].BltOperation, EfiBltBufferToVideo);
  // Delta is the strip's row stride in bytes: 8 pixels of 4 bytes each gives 32.
  EXPECT_EQ(Blts[0].Delta, 32u);
}

TEST_F(Cursor, MovingAVisibleCursorPutsBackSavesAndDraws) {
  StartConsole(MODES640_800_1024);
  Gop->ClearCalls();

  // Moving the visible cursor from (0, 0) happens in this order: put back the old strip, save the
  // strip at the new cell, then fill the bar white.
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition, 3, 2), EFI_SUCCESS);

  const auto Blts = Gop->CallsOf(host::GopOperation::Blt);
  ASSERT_EQ(Blts.size(), 3u);
  EXPECT_EQ(Blts[0].BltOperation, EfiBltBufferToVideo);
  EXPECT_EQ(Blts[0].DestinationX, BarX(0));
  EXPECT_EQ(Blts[1].BltOperation, EfiBltVideoToBltBuffer);
  EXPECT_EQ(Blts[1].SourceX, BarX(3));
  EXPECT_EQ(Blts[1].SourceY, BarY(2));
  EXPECT_EQ(Blts[1].Delta, 32u);
  EXPECT_EQ(Blts[2].BltOperation, EfiBltVideoFill);
  for (const auto& Blt : Blts) {
    EXPECT_EQ(Blt.Width, 8u);
    EXPECT_EQ(Blt.Height, 3u);
    EXPECT_EQ(Blt.Status, EFI_SUCCESS);
  }
  EXPECT_EQ(RectangleDiffers(BarX(0), BarY(0), 8, 3, Black), "");
  EXPECT_EQ(RectangleDiffers(BarX(3), BarY(2), 8, 3, White), "");
  // Shown again as TRUE itself, not merely nonzero.
  EXPECT_EQ(Mode().CursorVisible, TRUE);
}

struct PositionCase {
  UINTN Column;
  UINTN Row;
  EFI_STATUS Status;
};

class CursorPosition : public ConsoleScenario, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(CursorPosition, IsAcceptedOnlyInsideTheTextMode) {
  StartConsole(MODES640_800_1024);
  // Starting from the known place (1, 1) lets a refused move show up as no change.
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition, 1, 1), EFI_SUCCESS);
  Gop->ClearCalls();

  EXPECT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition, GetParam().Column, GetParam().Row), GetParam().Status);

  const bool Moved = GetParam().Status == EFI_SUCCESS;
  EXPECT_EQ(UINTN(Mode().CursorColumn), Moved ? GetParam().Column : 1);
  EXPECT_EQ(UINTN(Mode().CursorRow), Moved ? GetParam().Row : 1);
  // A refused position must draw nothing, not even hide and re-show the bar.
  if (!Moved) EXPECT_TRUE(Gop->Calls().empty());
}

// The mode is 80 by 25, so columns 0 to 79 and rows 0 to 24 are accepted. Values whose low 32 bits
// fall in range are still refused, such as 1 << 32 (low bits 0) and (1 << 32) + 2.
INSTANTIATE_TEST_SUITE_P(Positions, CursorPosition,
                         ::testing::Values(PositionCase{79, 24, EFI_SUCCESS}, PositionCase{0, 0, EFI_SUCCESS},
                                           PositionCase{80, 0, EFI_UNSUPPORTED}, PositionCase{0, 25, EFI_UNSUPPORTED},
                                           PositionCase{~UINTN{0}, 0, EFI_UNSUPPORTED},
                                           PositionCase{UINTN{1} << 32, 0, EFI_UNSUPPORTED},
                                           PositionCase{2, (UINTN{1} << 32) + 2, EFI_UNSUPPORTED}));

// ---- AdvanceCursor ------------------------------------------------------------------------
struct AdvanceCase {
  // Shown in gtest output through PrintTo, and used as the generated test name.
  const char* Name;
  UINT32 Column;
  UINT32 Row;
  // The number of cells the drawn characters took.
  UINT16 Cells;
  UINT32 NewColumn;
  UINT32 NewRow;
  // Whether the advance scrolls the text area up by one row.
  bool Scrolls;
  friend void PrintTo(const AdvanceCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

// AdvanceCursor is the console's own routine, called directly.
class CursorAdvance : public HostBuildOnly<ConsoleScenario>, public ::testing::WithParamInterface<AdvanceCase> {};

TEST_P(CursorAdvance, WrapsToTheNextRowAndScrollsOnTheLast) {
  const AdvanceCase& Case = GetParam();
  StartConsole(MODES640_800_1024);
  // The cursor is hidden so that no bar lands on the marker rows painted below.
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition, Case.Column, Case.Row), EFI_SUCCESS);
  Gop->Paint(80, 62 + 24 * 19, 640, 19, Marker);  // the last row
  Gop->Paint(80, 62, 640, 19, OtherMarker);       // the first row

  // Called directly on the started device record, not through the protocol.
  AdvanceCursor(Device(), Case.Cells);

  EXPECT_EQ(UINT32(Mode().CursorColumn), Case.NewColumn);
  EXPECT_EQ(UINT32(Mode().CursorRow), Case.NewRow);
  // A scroll moves each row up by one. The first row is overwritten by the black row below it, the
  // marked last row lands in row 23, and row 24 is cleared to black.
  if (Case.Scrolls) {
    EXPECT_EQ(RectangleDiffers(80, 62, 640, 19, Black), "");
    EXPECT_EQ(RectangleDiffers(80, 62 + 23 * 19, 640, 19, Marker), "");
    EXPECT_EQ(RectangleDiffers(80, 62 + 24 * 19, 640, 19, Black), "");
  } else {
    EXPECT_EQ(RectangleDiffers(80, 62, 640, 19, OtherMarker), "");
    EXPECT_EQ(RectangleDiffers(80, 62 + 24 * 19, 640, 19, Marker), "");
  }
}

// Traces: 10 + 69 = 79 stays on the row. 79 + 1 and 78 + 2 both reach 80 and wrap to column 0 of
// the next row. 70 + 300 still wraps only one row. On row 24 the wrap scrolls and the row stays
// 24.
INSTANTIATE_TEST_SUITE_P(Steps, CursorAdvance,
                         ::testing::Values(AdvanceCase{"WithinTheRow", 10, 5, 1, 11, 5, false},
                                           AdvanceCase{"ToTheLastColumn", 10, 5, 69, 79, 5, false},
                                           AdvanceCase{"PastTheEdgeOfARow", 79, 5, 1, 0, 6, false},
                                           AdvanceCase{"TwoFromTheSecondToLastColumn", 78, 5, 2, 0, 6, false},
                                           AdvanceCase{"FarPastTheEdge", 70, 5, 300, 0, 6, false},
                                           AdvanceCase{"PastTheEdgeOfTheLastRow", 79, 24, 1, 0, 24, true},
                                           AdvanceCase{"TwoOnTheLastRow", 78, 24, 2, 0, 24, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace console_test
