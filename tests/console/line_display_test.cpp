// The line display service: one whole text row drawn with one Blt, the
// string at the left, in the centre or at the right in the background
// colour; refusals, the row clamp, the attribute, the hook, and the cursor
// left alone.
#include <tuple>

#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

// 80x25 on 800x600: the text area starts at (80, 62) and a line is 640 pixels wide.
constexpr UINT32 OriginX = 80;
constexpr UINT32 OriginY = 62;
constexpr UINT32 LineWidth = 640;

inline constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL Red = {0x00, 0x00, 0x98, 0};

std::u16string Letters(size_t N) {
  std::u16string Text;
  for (size_t I = 0; I < N; ++I) Text.push_back(CHAR16(u'A' + I % 58));
  return Text;
}

const std::u16string Wide(1, u'\x4E00');

class LineDisplay : public TextConsoleScenario {
 protected:
  EFI_STATUS Display(std::u16string Text, UINT32 Attribute, UINT32 Row, UINT32 Alignment, BOOLEAN CallBltHook) {
    auto* Protocol = static_cast<GC_LINE_DISPLAY_PROTOCOL*>(platform.Find(Controller, GC_LINE_DISPLAY_PROTOCOL_GUID));
    return host::CallModule(Protocol->DisplayLine, Protocol, Module->String(Text), Attribute, Row, Alignment,
                            CallBltHook);
  }

  // The one Blt of a whole line on Row.
  void ExpectOneLineBltOn(UINT32 Row) {
    const auto& Calls = Gop->Calls();
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Operation, host::GopOperation::Blt);
    EXPECT_EQ(Calls[0].BltOperation, EfiBltBufferToVideo);
    EXPECT_EQ(Calls[0].SourceX, 0u);
    EXPECT_EQ(Calls[0].SourceY, 0u);
    EXPECT_EQ(Calls[0].DestinationX, OriginX);
    EXPECT_EQ(Calls[0].DestinationY, OriginY + Row * 19);
    EXPECT_EQ(Calls[0].Width, LineWidth);
    EXPECT_EQ(Calls[0].Height, 19u);
    EXPECT_EQ(Calls[0].Delta, LineWidth * 4);
    EXPECT_EQ(Calls[0].Status, EFI_SUCCESS);
  }
};

// ---- Alignment ------------------------------------------------------------------------------
struct AlignmentCase {
  const char* Name;
  std::u16string Text;
  UINT32 Alignment;
  UINT32 Fill;  // pixels of background before the text
  UINT32 Width;
  friend void PrintTo(const AlignmentCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class LineAlignment : public LineDisplay, public ::testing::WithParamInterface<AlignmentCase> {};

TEST_P(LineAlignment, PutsTheTextAfterTheLeadingFillAndBackgroundAround) {
  const AlignmentCase& Case = GetParam();
  StartTextConsole();
  Gop->Paint(OriginX, OriginY + 7 * 19, LineWidth, 19, Marker);
  const UINT32 Y = OriginY + 7 * 19;

  EXPECT_EQ(Display(Case.Text, 0x1E, 7, Case.Alignment, FALSE), EFI_SUCCESS);  // yellow on blue

  ExpectOneLineBltOn(7);
  const auto Renders = FontService.CallsTo("StringToImage");
  ASSERT_EQ(Renders.size(), 1u);
  EXPECT_EQ(Renders[0].String, Case.Text);
  EXPECT_EQ(Renders[0].Flags, 0u);
  EXPECT_EQ(Renders[0].FontInfoMask, 7u);
  EXPECT_EQ(Renders[0].Foreground, Yellow);
  EXPECT_EQ(Renders[0].Background, Blue);
  EXPECT_EQ(Renders[0].Width, Case.Width);
  EXPECT_EQ(RectangleDiffers(OriginX, Y, Case.Fill, 19, Blue), "");
  EXPECT_EQ(TextDiffers(Case.Text, OriginX + Case.Fill, Y, Yellow, Blue), "");
  EXPECT_EQ(RectangleDiffers(OriginX + Case.Fill + Case.Width, Y, LineWidth - Case.Fill - Case.Width, 19, Blue), "");
  EXPECT_EQ(RectangleDiffers(OriginX, Y - 19, LineWidth, 19, Black), "");
  EXPECT_EQ(RectangleDiffers(OriginX, Y + 19, LineWidth, 19, Black), "");
  EXPECT_EQ(Mode().Attribute, 0x0F);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineAlignment,
                         ::testing::Values(AlignmentCase{"TenLeft", Letters(10), 0, 0, 80},
                                           AlignmentCase{"TenCentred", Letters(10), 1, 280, 80},
                                           AlignmentCase{"TenRight", Letters(10), 2, 560, 80},
                                           // Half way through column 38.
                                           AlignmentCase{"ThreeCentred", Letters(3), 1, 308, 24},
                                           AlignmentCase{"WideCentred", u"ab" + Wide, 1, 304, 32},
                                           AlignmentCase{"WholeLineLeft", Letters(80), 0, 0, 640},
                                           AlignmentCase{"WholeLineCentred", Letters(80), 1, 0, 640},
                                           AlignmentCase{"WholeLineRight", Letters(80), 2, 0, 640},
                                           AlignmentCase{"EmptyCentred", u"", 1, 320, 0},
                                           AlignmentCase{"EmptyRight", u"", 2, 640, 0}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Refusals -------------------------------------------------------------------------------
struct RefusalCase {
  const char* Name;
  std::u16string Text;
  UINT32 Alignment;
  std::vector<std::string> XGlyph;  // a shape for 'x' to register first, if any
  const char* Service;              // a service to fail, if any
  EFI_STATUS Injected;
  EFI_STATUS Status;
  std::vector<host::GraphicsMode> Modes = {{800, 600}};
  UINTN TextMode = 0;  // set before the line is drawn
  friend void PrintTo(const RefusalCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class LineRefusal : public LineDisplay, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LineRefusal, DrawsNothingAndFreesTheImage) {
  const RefusalCase& Case = GetParam();
  StartTextConsole(Case.Modes);
  if (Case.TextMode != 0) {
    // Whether its line buffer could be had is the mode map's concern.
    Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, Case.TextMode);
    ASSERT_EQ(Mode().Mode, INT32(Case.TextMode));
    Gop->ClearCalls();
  }
  if (!Case.XGlyph.empty()) Database.AddGlyph(u'x', host::Glyph::FromPicture(Case.XGlyph));
  if (Case.Service != nullptr) platform.faults.Fail(Case.Service, 1, Case.Injected);
  RecordBltHook();
  const auto Screen = Gop->Framebuffer();

  EXPECT_EQ(Display(Case.Text, 0x1E, 7, Case.Alignment, TRUE), Case.Status);

  EXPECT_TRUE(Gop->Calls().empty());
  EXPECT_TRUE(Gop->Framebuffer() == Screen);
  EXPECT_TRUE(HookCalls.empty());
  EXPECT_EQ(FontService.CallsTo("StringToImage").size(), 1u);
}

const std::vector<std::string> TallGlyph(24, "#......#");
const std::vector<std::string> ShortGlyph(16, "#......#");

INSTANTIATE_TEST_SUITE_P(
    Cases, LineRefusal,
    ::testing::Values(
        RefusalCase{"WiderThanTheLine", Letters(81), 0, {}, nullptr, EFI_SUCCESS, EFI_INVALID_PARAMETER},
        RefusalCase{"TallerThanACell", u"axb", 1, TallGlyph, nullptr, EFI_SUCCESS, EFI_INVALID_PARAMETER},
        RefusalCase{"LowerThanACell", u"x", 1, ShortGlyph, nullptr, EFI_SUCCESS, EFI_INVALID_PARAMETER},
        RefusalCase{"TwoRows", u"ab\ncd", 0, {}, nullptr, EFI_SUCCESS, EFI_INVALID_PARAMETER},
        RefusalCase{"AlignmentThree", u"abc", 3, {}, nullptr, EFI_SUCCESS, EFI_INVALID_PARAMETER},
        RefusalCase{"RenderingFails", u"abc", 0, {}, "StringToImage", EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER},
        RefusalCase{
            "RenderingSucceedsWithoutAnImage", u"abc", 0, {}, "StringToImage", EFI_SUCCESS, EFI_INVALID_PARAMETER},
        RefusalCase{
            "LineBitmapNotAllocated", u"abc", 0, {}, "AllocatePool", EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
        // Text mode 3 on a mode 226,050,912 pixels wide: a line bitmap of
        // 17,179,869,312 bytes (128 if its size were taken in 32 bits),
        // more than the pool holds.
        RefusalCase{"LineBitmapOfA226050912PixelWideMode",
                    u"abc",
                    0,
                    {},
                    nullptr,
                    EFI_SUCCESS,
                    EFI_OUT_OF_RESOURCES,
                    {{800, 600}, {226050912, 600}},
                    3}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Images the font service hands out beside what its status says: with a
// failure (freed, with or without a bitmap), or with success but no bitmap
// (a service that breaks its contract: refused as a failure, nothing
// drawn, the hook never called).
class HandedOutLineImage : public LineDisplay,
                           public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(HandedOutLineImage, IsFreedAndNothingIsDrawn) {
  const auto [Failure, WithoutBitmaps] = GetParam();
  StartTextConsole();
  RecordBltHook();
  FontService.HandOutImagesWithFailures(Failure);
  FontService.HandOutImagesWithoutBitmaps(WithoutBitmaps);
  if (Failure) platform.faults.Fail("StringToImage", 1, EFI_DEVICE_ERROR);

  EXPECT_EQ(Display(u"abc", 0x1E, 7, 0, TRUE), EFI_INVALID_PARAMETER);

  ASSERT_EQ(FontService.CallsTo("StringToImage").size(), 1u);
  EXPECT_NE(FontService.CallsTo("StringToImage")[0].Image, nullptr);
  EXPECT_TRUE(Gop->Calls().empty());
  EXPECT_TRUE(HookCalls.empty());
  // Every block of the image went back to the pool (checked at the end).
}

INSTANTIATE_TEST_SUITE_P(Cases, HandedOutLineImage,
                         ::testing::Values(std::make_tuple(true, false), std::make_tuple(true, true),
                                           std::make_tuple(false, true)),
                         [](const auto& Info) {
                           return std::string(std::get<0>(Info.param) ? "WithAFailure" : "WithSuccess") +
                                  (std::get<1>(Info.param) ? "ButNoBitmap" : "");
                         });

// An odd difference between the line and the text puts the extra pixel
// after the text: the leading fill is rounded down.
TEST_F(LineDisplay, CentringRoundsDown) {
  StartTextConsole();
  Database.AddGlyph(u'x', host::Glyph::FromPicture(std::vector<std::string>(19, "#######")));

  EXPECT_EQ(Display(u"x", 0x1E, 7, 1, FALSE), EFI_SUCCESS);

  const UINT32 Y = OriginY + 7 * 19;
  EXPECT_EQ(RectangleDiffers(OriginX, Y, 316, 19, Blue), "");  // (640 - 7) / 2
  EXPECT_EQ(RectangleDiffers(OriginX + 316, Y, 7, 19, Yellow), "");
  EXPECT_EQ(RectangleDiffers(OriginX + 323, Y, 317, 19, Blue), "");
}

// A mode of 256 columns (2048 pixels wide): a column count whose low byte
// is 0 is a text mode like any other, and its whole row is drawn.
TEST_F(LineDisplay, AModeOf256ColumnsTakesLines) {
  StartTextConsole({{800, 600}, {2048, 1536}});
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 3), EFI_SUCCESS);
  ASSERT_EQ(Device()->Columns, 256u);
  Database.AddGlyph(u'x', host::Glyph::FromPicture(std::vector<std::string>(19, "########")));

  EXPECT_EQ(Display(u"x", 0x1E, 7, 0, FALSE), EFI_SUCCESS);

  const UINT32 Y = Device()->OriginY + 7 * 19;
  EXPECT_EQ(RectangleDiffers(Device()->OriginX, Y, 8, 19, Yellow), "");
  EXPECT_EQ(RectangleDiffers(Device()->OriginX + 8, Y, 2040, 19, Blue), "");
}

// ---- Row, attribute, hook, cursor -----------------------------------------------------------------
struct RowCase {
  const char* Name;
  UINT32 Row;
  UINT32 Drawn;
  friend void PrintTo(const RowCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class LineRow : public LineDisplay, public ::testing::WithParamInterface<RowCase> {};

TEST_P(LineRow, PastTheLastRowIsDrawnOnTheLastRow) {
  StartTextConsole();

  EXPECT_EQ(Display(u"abc", 0x1E, GetParam().Row, 0, FALSE), EFI_SUCCESS);

  ExpectOneLineBltOn(GetParam().Drawn);
  EXPECT_EQ(TextDiffers(u"abc", OriginX, OriginY + GetParam().Drawn * 19, Yellow, Blue), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, LineRow,
                         ::testing::Values(RowCase{"First", 0, 0}, RowCase{"Last", 24, 24},
                                           RowCase{"JustPastTheEnd", 25, 24}, RowCase{"FivePastTheEnd", 30, 24},
                                           RowCase{"Largest", 0xFFFFFFFF, 24}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(LineDisplay, AttributeZeroUsesTheConsolesCurrentColours) {
  StartTextConsole();
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetAttribute, 0x4E), EFI_SUCCESS);  // yellow on red
  FontService.ClearCalls();

  EXPECT_EQ(Display(u"abc", 0, 3, 0, FALSE), EFI_SUCCESS);

  const auto Renders = FontService.CallsTo("StringToImage");
  ASSERT_EQ(Renders.size(), 1u);
  EXPECT_EQ(Renders[0].Foreground, Yellow);
  EXPECT_EQ(Renders[0].Background, Red);
  EXPECT_EQ(TextDiffers(u"abc", OriginX, OriginY + 3 * 19, Yellow, Red), "");
  EXPECT_EQ(RectangleDiffers(OriginX + 24, OriginY + 3 * 19, LineWidth - 24, 19, Red), "");
  EXPECT_EQ(Mode().Attribute, 0x4E);
}

TEST_F(LineDisplay, HookSeesTheWholeLineBeforeItIsDrawnOnlyWhenAskedFor) {
  StartTextConsole();
  RecordBltHook();

  EXPECT_EQ(Display(u"abc", 0x1E, 3, 1, FALSE), EFI_SUCCESS);
  EXPECT_TRUE(HookCalls.empty());

  Gop->ClearCalls();
  EXPECT_EQ(Display(u"xyz", 0x1E, 4, 2, TRUE), EFI_SUCCESS);

  ASSERT_EQ(HookCalls.size(), 1u);
  EXPECT_EQ(HookCalls[0].Width, LineWidth);
  EXPECT_EQ(HookCalls[0].Height, 19u);
  EXPECT_EQ(HookCalls[0].GopCallsBefore, 0u);
  ExpectOneLineBltOn(4);
  for (UINT32 Y = 0; Y < 19; ++Y)
    for (UINT32 X = 0; X < LineWidth; ++X)
      ASSERT_EQ(HookCalls[0].Pixels[Y * LineWidth + X], Gop->Pixel(OriginX + X, OriginY + 4 * 19 + Y));
}

TEST_F(LineDisplay, DrawsOverTheCursorAndLeavesItWhereItWas) {
  StartTextConsole();
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetCursorPosition, 5, 3), EFI_SUCCESS);
  Gop->ClearCalls();

  EXPECT_EQ(Display(Letters(8), 0x1E, 3, 0, FALSE), EFI_SUCCESS);

  ExpectOneLineBltOn(3);
  EXPECT_EQ(TextDiffers(Letters(8), OriginX, OriginY + 3 * 19, Yellow, Blue), "");
  EXPECT_EQ(Mode().CursorColumn, 5);
  EXPECT_EQ(Mode().CursorRow, 3);
  EXPECT_TRUE(Mode().CursorVisible);
  ExpectLineBufferEmpty();
}

TEST_F(LineDisplay, ConsoleWithoutATextModeRefusesAndDrawsNothing) {
  TextBoard(MODES640_800_1024);
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  platform.faults.Fail("SetMode", 1, EFI_DEVICE_ERROR);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  ASSERT_EQ(Mode().Mode, -1);
  Gop->ClearCalls();

  EXPECT_EQ(Display(u"abc", 0x1E, 0, 0, TRUE), EFI_UNSUPPORTED);

  EXPECT_TRUE(FontService.Calls().empty());
  EXPECT_TRUE(Gop->Calls().empty());
}

// Text mode 3 takes as many cells as the largest graphics mode holds; a
// largest mode one cell high or one cell wide still makes a text mode, and
// both the line and text output draw in it.
class OneCellTextMode : public LineDisplay, public ::testing::WithParamInterface<host::GraphicsMode> {};

TEST_P(OneCellTextMode, DrawsTheLineAndText) {
  // The thin mode first: the 800x600 one after it is not larger both ways.
  StartTextConsole({GetParam(), {800, 600}});
  ASSERT_EQ(Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetMode, 3), EFI_SUCCESS);
  ASSERT_EQ(Gop->CurrentMode(), 0u);
  Gop->ClearCalls();

  EXPECT_EQ(Display(u"a", 0x1E, 0, 0, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Gop->Calls().size(), 1u) << "the line in one Blt";
  EXPECT_EQ(Output(u"a"), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Modes, OneCellTextMode,
                         ::testing::Values(host::GraphicsMode{4000, 19}, host::GraphicsMode{8, 4000}),
                         [](const auto& Info) { return Info.param.Width == 8 ? "OneColumn" : "OneRow"; });

}  // namespace
}  // namespace console_test
