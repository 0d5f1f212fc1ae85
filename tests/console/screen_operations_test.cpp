// Colours and screen operations: Reset, SetAttribute, ClearScreen and the
// scroll of the text area, with the border left by centring kept intact.
#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

// ---- Colours ------------------------------------------------------------------------------
struct ColourCase {
  UINTN Index;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel;
};

class TextColour : public ConsoleScenario, public ::testing::WithParamInterface<ColourCase> {};

// Toggling the cursor off and on redraws the bar in the foreground colour, because SetAttribute
// alone redraws nothing (the Attribute test below checks this), so the bar's top-left pixel shows
// the colour for Index.
TEST_P(TextColour, DrawsTheBarInTheForegroundAndClearsInTheBackground) {
  const auto [Index, Pixel] = GetParam();
  StartConsole(MODES640_800_1024);

  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetAttribute, Index), EFI_SUCCESS);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Gop->Pixel(BarX(0), BarY(0)), Pixel);

  // Only indexes below 8 are tried as backgrounds, since the attribute keeps seven bits (0xFF is
  // stored as 0x7F below), leaving three for the background; for Index 3 the attribute is 3 << 4 |
  // EFI_WHITE = 0x3F.
  if (Index < 8) {
    ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetAttribute, Index << 4 | EFI_WHITE), EFI_SUCCESS);
    ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::ClearScreen), EFI_SUCCESS);
    // (80 + 639, 62 + 474) is the bottom-right pixel of the 640 x 475 text area that starts at
    // (80, 62), so the clear must reach the area's last pixel.
    EXPECT_EQ(Gop->Pixel(80 + 639, 62 + 474), Pixel);
  }
}

// Sixteen cases, one per value of the four-bit foreground, each pairing the index with the exact
// pixel the console is expected to draw.
INSTANTIATE_TEST_SUITE_P(Colours, TextColour,
                         ::testing::Values(ColourCase{0, {0x00, 0x00, 0x00, 0}}, ColourCase{1, {0x98, 0x00, 0x00, 0}},
                                           ColourCase{2, {0x00, 0x98, 0x00, 0}}, ColourCase{3, {0x98, 0x98, 0x00, 0}},
                                           ColourCase{4, {0x00, 0x00, 0x98, 0}}, ColourCase{5, {0x98, 0x00, 0x98, 0}},
                                           ColourCase{6, {0x00, 0x40, 0x80, 0}}, ColourCase{7, {0x98, 0x98, 0x98, 0}},
                                           ColourCase{8, {0x10, 0x10, 0x10, 0}}, ColourCase{9, {0xFF, 0x10, 0x10, 0}},
                                           ColourCase{10, {0x10, 0xFF, 0x10, 0}}, ColourCase{11, {0xFF, 0xFF, 0xE0, 0}},
                                           ColourCase{12, {0x10, 0x10, 0xFF, 0}}, ColourCase{13, {0xF0, 0x10, 0xFF, 0}},
                                           ColourCase{14, {0x10, 0xFF, 0xFF, 0}},
                                           ColourCase{15, {0xFF, 0xFF, 0xFF, 0}}));

using Attribute = ConsoleScenario;

// The top bit of 0xFF is dropped, and the new attribute shows only once the bar or the area is
// drawn again.
TEST_F(Attribute, KeepsSevenBitsAndAppliesToLaterDrawing) {
  StartConsole(MODES640_800_1024);

  EXPECT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetAttribute, 0xFF), EFI_SUCCESS);
  EXPECT_EQ(Mode().Attribute, 0x7F);
  // Nothing is redrawn until something draws.
  EXPECT_EQ(RectangleDiffers(BarX(0), BarY(0), 8, 3, White), "");

  // 0x1E is background 1 and foreground 0xE, which the checks below expect as Blue and Yellow.
  EXPECT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetAttribute, 0x1E), EFI_SUCCESS);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::ClearScreen), EFI_SUCCESS);
  EXPECT_EQ(RectangleDiffers(BarX(0), BarY(0), 8, 3, Yellow), "");
  // The rectangle starts 8 pixels in so that column 0, where the bar stands, is left out.
  EXPECT_EQ(RectangleDiffers(80 + 8, 62, 640 - 8, 475, Blue), "");
}

// ---- Reset -----------------------------------------------------------------------------------
// Members put in place of the console's own, recording each call and
// passing it on to the console's member.
std::vector<std::string> MemberCalls;
// Copy of the console's protocol taken before its members are replaced, so each recorder forwards
// to the console's own function rather than to itself.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL BuiltIn{};

// The call is recorded before it is forwarded, so an outer call is listed ahead of the member
// calls it makes in turn (ClearScreen before its EnableCursor calls).
EFI_STATUS EFIAPI RecordSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) {
  MemberCalls.push_back("SetAttribute " + std::to_string(Attribute));
  return host::CallModule(BuiltIn.SetAttribute, This, Attribute);
}
EFI_STATUS EFIAPI RecordClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  MemberCalls.push_back("ClearScreen");
  return host::CallModule(BuiltIn.ClearScreen, This);
}
EFI_STATUS EFIAPI RecordSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row) {
  MemberCalls.push_back("SetCursorPosition " + std::to_string(Column) + "," + std::to_string(Row));
  return host::CallModule(BuiltIn.SetCursorPosition, This, Column, Row);
}
EFI_STATUS EFIAPI RecordEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
  MemberCalls.push_back(std::string("EnableCursor ") + (Visible ? "TRUE" : "FALSE"));
  return host::CallModule(BuiltIn.EnableCursor, This, Visible);
}

using ConsoleReset = ConsoleScenario;

// The cursor is first moved away from home so that Reset has to move it back; MemberCalls is
// cleared only after the members are swapped, so the expected list holds Reset's calls alone,
// starting with SetAttribute 15 (white on black).
TEST_F(ConsoleReset, GoesThroughTheDevicesOwnMembers) {
  StartConsole(MODES640_800_1024);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition, 10, 10), EFI_SUCCESS);
  // This copy must be made before the four members below are overwritten.
  BuiltIn = *TextOut();
  TextOut()->SetAttribute = Module->Callable(&RecordSetAttribute, "recording SetAttribute");
  TextOut()->ClearScreen = Module->Callable(&RecordClearScreen, "recording ClearScreen");
  TextOut()->SetCursorPosition = Module->Callable(&RecordSetCursorPosition, "recording SetCursorPosition");
  TextOut()->EnableCursor = Module->Callable(&RecordEnableCursor, "recording EnableCursor");
  MemberCalls.clear();

  EXPECT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Reset, TRUE), EFI_SUCCESS);

  // The clear and the move hide and show the cursor through the members too.
  EXPECT_EQ(MemberCalls,
            (std::vector<std::string>{"SetAttribute 15", "ClearScreen", "EnableCursor FALSE", "SetCursorPosition 0,0",
                                      "EnableCursor TRUE", "SetCursorPosition 0,0", "EnableCursor FALSE",
                                      "EnableCursor TRUE", "EnableCursor TRUE"}));
}

// Yellow on blue, a marker painted over the text area and the cursor at (10, 10) all have to be
// undone by Reset.
TEST_F(ConsoleReset, LeavesWhiteOnBlackABlackTextAreaAndTheCursorHome) {
  StartConsole(MODES640_800_1024);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetAttribute, 0x1E), EFI_SUCCESS);
  Gop->Paint(80, 62, 640, 475, Marker);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition, 10, 10), EFI_SUCCESS);

  EXPECT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Reset, FALSE), EFI_SUCCESS);

  EXPECT_EQ(Mode().Attribute, 0x0F);
  EXPECT_EQ(Mode().CursorColumn, 0);
  EXPECT_EQ(Mode().CursorRow, 0);
  EXPECT_TRUE(Mode().CursorVisible);
  EXPECT_EQ(RectangleDiffers(BarX(0), BarY(0), 8, 3, White), "");
  // This strip is the first 15 pixel rows of row 0; with the two rectangles below it covers the
  // whole area except x 80 to 87 at y 77 to 79, which the bar check above covers.
  EXPECT_EQ(RectangleDiffers(80, 62, 640, 62 + 15 - 62, Black), "");
  EXPECT_EQ(RectangleDiffers(80 + 8, 62 + 15, 640 - 8, 475 - 15, Black), "");
  EXPECT_EQ(RectangleDiffers(80, 62 + 18, 8, 475 - 18, Black), "");
}

// ---- ClearScreen and ScrollUp ----------------------------------------------------------------
using Screen = ConsoleScenario;

// Moving the cursor to (10, 10) draws the bar there in white; after clearing in blue, that spot
// must be blue and the bar redrawn only at home.
TEST_F(Screen, ClearingInANewBackgroundLeavesNoPatchWhereTheCursorWas) {
  StartConsole(MODES640_800_1024);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition, 10, 10), EFI_SUCCESS);

  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetAttribute, 0x1F), EFI_SUCCESS);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::ClearScreen), EFI_SUCCESS);

  EXPECT_EQ(RectangleDiffers(BarX(10), BarY(10), 8, 3, Blue), "");
  EXPECT_EQ(RectangleDiffers(BarX(0), BarY(0), 8, 3, White), "");
}

// 80x25 centred on 1024x768: the text area is (192, 146), 640 x 475.
constexpr UINT32 AreaX = 192, AreaY = 146, AreaWidth = 640, AreaHeight = 475;

// Scans every pixel of the screen outside the text area rectangle and returns a message for the
// first one that is not Marker, or an empty string when all of them are.
std::string BorderDiffers(ConsoleScenario& Scenario, host::GraphicsOutput& Gop) {
  for (UINT32 Y = 0; Y < Gop.Height(); ++Y) {
    for (UINT32 X = 0; X < Gop.Width(); ++X) {
      const bool Inside = X >= AreaX && X < AreaX + AreaWidth && Y >= AreaY && Y < AreaY + AreaHeight;
      if (!Inside && !(Gop.Pixel(X, Y) == Marker)) {
        return "border pixel (" + std::to_string(X) + ", " + std::to_string(Y) + ") changed";
      }
    }
  }
  return "";
}

// The only mode is 1024x768, so the 640 x 475 area is centred with a border on every side; the
// whole screen is painted Marker and the cursor is hidden so no bar is drawn.
TEST_F(Screen, ClearAndScrollLeaveTheBorderOfACentredTextAreaUntouched) {
  StartConsole({{1024, 768}});
  ASSERT_EQ(Device()->OriginX, AreaX);
  ASSERT_EQ(Device()->OriginY, AreaY);
  Gop->Paint(0, 0, 1024, 768, Marker);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::EnableCursor, FALSE), EFI_SUCCESS);

  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::ClearScreen), EFI_SUCCESS);
  EXPECT_EQ(RectangleDiffers(AreaX, AreaY, AreaWidth, AreaHeight, Black), "");
  EXPECT_EQ(BorderDiffers(*this, *Gop), "");

  // A line feed on the last row scrolls.
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition, 0, 24), EFI_SUCCESS);
  // Rows 1 and 24 are marked so the scroll can be traced: with 19-pixel rows, row 1 moves to row
  // 0, row 24 to row 23, rows 2 to 23 (black) fill rows 1 to 22, and the new row 24 is cleared
  // black.
  Gop->Paint(AreaX, AreaY + 19, AreaWidth, 19, OtherMarker);
  Gop->Paint(AreaX, AreaY + 24 * 19, AreaWidth, 19, OtherMarker);
  ASSERT_EQ(Output(u"\n"), EFI_SUCCESS);
  EXPECT_EQ(RectangleDiffers(AreaX, AreaY, AreaWidth, 19, OtherMarker), "");
  EXPECT_EQ(RectangleDiffers(AreaX, AreaY + 19, AreaWidth, 22 * 19, Black), "");
  EXPECT_EQ(RectangleDiffers(AreaX, AreaY + 23 * 19, AreaWidth, 19, OtherMarker), "");
  EXPECT_EQ(RectangleDiffers(AreaX, AreaY + 24 * 19, AreaWidth, 19, Black), "");
  EXPECT_EQ(BorderDiffers(*this, *Gop), "");
}

// Another agent switches the graphics output to mode 0 (640 wide); ClearScreen puts back mode 1,
// the one the console was using, before drawing.
TEST_F(Screen, ClearTakesTheGraphicsModeBackFromAnotherAgent) {
  StartConsole(MODES640_800_1024);
  ASSERT_EQ(Gop->Protocol()->SetMode(Gop->Protocol(), 0), EFI_SUCCESS);
  ASSERT_EQ(Gop->Width(), 640u);

  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::ClearScreen), EFI_SUCCESS);

  EXPECT_EQ(Gop->CurrentMode(), 1u);
  EXPECT_EQ(RectangleDiffers(BarX(0), BarY(0), 8, 3, White), "");
}

// Text mode 2 also runs on graphics mode 1, and that is the mode ClearScreen restores after the
// outside change.
TEST_F(Screen, ClearTakesTheGraphicsModeBackInEveryTextMode) {
  StartConsole(MODES640_800_1024);
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 2), EFI_SUCCESS);  // 100x31 on 800x600
  ASSERT_EQ(Gop->CurrentMode(), 1u);
  ASSERT_EQ(Gop->Protocol()->SetMode(Gop->Protocol(), 0), EFI_SUCCESS);

  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::ClearScreen), EFI_SUCCESS);

  EXPECT_EQ(Gop->CurrentMode(), 1u);
}

// The first SetMode is made to fail, so the console connects with no text mode (Mode -1);
// ClearScreen then paints the whole 640x480 screen in the background colour and still homes the
// cursor, while SetCursorPosition is refused.
TEST_F(Screen, WithNoTextModeClearFillsTheWholeScreenAndPlacesTheCursorHome) {
  Board(MODES640_800_1024);
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  platform.faults.Fail("SetMode", 1, EFI_DEVICE_ERROR);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_EQ(Mode().Mode, -1);
  Gop->Paint(0, 0, 640, 480, Marker);
  // Set directly so the test can see ClearScreen reset it.
  Mode().CursorColumn = 7;

  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetAttribute, 0x1F), EFI_SUCCESS);
  EXPECT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::ClearScreen), EFI_SUCCESS);

  EXPECT_EQ(RectangleDiffers(0, 0, 640, 480, Blue), "");
  EXPECT_EQ(Mode().CursorColumn, 0);
  EXPECT_EQ(Mode().CursorRow, 0);
  EXPECT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition, 0, 0), EFI_UNSUPPORTED);
}

}  // namespace
}  // namespace console_test
