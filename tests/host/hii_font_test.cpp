// The HII font model renders the database's system font pixel for pixel in
// the colours asked for, marks and replaces missing glyphs, lays strings out
// in rows, hands back pool images the caller must free, and fails on demand.
#include "host/devices/hii_font_model.h"

#include <gmock/gmock.h>

#include <functional>

#include "host/testing/platform_test.h"
#include "host/testing/test_font.h"

namespace host {
namespace {

constexpr CHAR16 WIDE_FONT_CHAR = 0x4E00;
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL YELLOW = {0x00, 0xFF, 0xFF, 0x00};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL BLUE = {0xA8, 0x00, 0x00, 0x00};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL MARKER = {0x11, 0x22, 0x33, 0x44};
constexpr UINTN NOT_DRAWN = ~static_cast<UINTN>(0);

// Test font ' '..'~' and one wide glyph, installed as the platform had them.
class HiiFontTest : public PlatformTest {
 protected:
  HiiFontTest() {
    EXPECT_EQ(Database.AddPackageList(TestFontPackageList(u' ', u'~', {WIDE_FONT_CHAR})), EFI_SUCCESS);
    Info.ForegroundColor = YELLOW;
    Info.BackgroundColor = BLUE;
    Info.FontInfoMask = EFI_FONT_INFO_SYS_FONT | EFI_FONT_INFO_SYS_SIZE | EFI_FONT_INFO_SYS_STYLE;
  }

  EFI_HII_FONT_PROTOCOL* Hii() { return Font.Protocol(); }

  EFI_STATUS Render(const std::u16string& Text, EFI_IMAGE_OUTPUT** Image, EFI_HII_OUT_FLAGS Flags = 0,
                    const EFI_FONT_DISPLAY_INFO* Display = nullptr, UINTN X = 0, UINTN Y = 0) {
    return Hii()->StringToImage(Hii(), Flags, const_cast<CHAR16*>(Text.c_str()), Display ? Display : &Info, Image, X, Y,
                                nullptr, nullptr, nullptr);
  }

  // The glyph's pixels at (Left, Top) of the image, in the given colours.
  static void ExpectGlyphAt(const EFI_IMAGE_OUTPUT& Image, const Glyph& Shape, UINTN Left, UINTN Top,
                            EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fore, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Back) {
    for (unsigned Y = 0; Y < Shape.Height; ++Y)
      for (unsigned X = 0; X < Shape.Width; ++X)
        ASSERT_EQ(PixelValue(ImagePixel(Image, Left + X, Top + Y)), PixelValue(Shape.At(X, Y) ? Fore : Back))
            << "glyph pixel " << X << "," << Y << " at image " << Left + X << "," << Top + Y;
  }
  void ExpectCharAt(const EFI_IMAGE_OUTPUT& Image, CHAR16 Char, UINTN Left, UINTN Top = 0) {
    ExpectGlyphAt(Image, *Database.FindGlyph(Char), Left, Top, YELLOW, BLUE);
  }

  HiiDatabase Database;
  HiiFont Font{Database};
  EFI_FONT_DISPLAY_INFO Info{};
};

struct GlyphCase {
  CHAR16 Char;
  bool Wide;
};

class GlyphPixels : public HiiFontTest, public ::testing::WithParamInterface<GlyphCase> {};

TEST_P(GlyphPixels, GetGlyphDrawsTheRegisteredBitmapInTheGivenColours) {
  const GlyphCase Case = GetParam();
  EFI_IMAGE_OUTPUT* Image = nullptr;
  UINTN Baseline = 0;

  ASSERT_EQ(Hii()->GetGlyph(Hii(), Case.Char, &Info, &Image, &Baseline), EFI_SUCCESS);

  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(Image->Width, Case.Wide ? 16 : 8);
  EXPECT_EQ(Image->Height, 19);
  EXPECT_EQ(Baseline, HiiFont::BASELINE);
  // Against the package's own bits (bit 7 leftmost), not the model's decoding.
  for (unsigned Y = 0; Y < 19; ++Y)
    for (unsigned X = 0; X < Image->Width; ++X)
      ASSERT_EQ(PixelValue(ImagePixel(*Image, X, Y)),
                PixelValue(TestGlyphPixel(Case.Char, X, Y, Case.Wide) ? YELLOW : BLUE))
          << X << "," << Y;
  FreeFontImage(Image);
}

INSTANTIATE_TEST_SUITE_P(NarrowAndWide, GlyphPixels,
                         ::testing::Values(GlyphCase{u'A', false}, GlyphCase{u'~', false}, GlyphCase{WIDE_FONT_CHAR, true}));

TEST_F(HiiFontTest, SystemColoursWhereTheDisplayInformationAsksForThem) {
  EFI_FONT_DISPLAY_INFO SysColours = Info;
  SysColours.FontInfoMask |= EFI_FONT_INFO_SYS_FORE_COLOR | EFI_FONT_INFO_SYS_BACK_COLOR;
  EFI_FONT_DISPLAY_INFO SysBack = Info;
  SysBack.FontInfoMask |= EFI_FONT_INFO_SYS_BACK_COLOR;
  const struct {
    const EFI_FONT_DISPLAY_INFO* Display;
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fore, Back;
  } Cases[] = {
      {nullptr, HiiFont::DEFAULT_FOREGROUND, HiiFont::DEFAULT_BACKGROUND},
      {&SysColours, HiiFont::DEFAULT_FOREGROUND, HiiFont::DEFAULT_BACKGROUND},
      {&SysBack, YELLOW, HiiFont::DEFAULT_BACKGROUND},
  };
  for (const auto& Case : Cases) {
    EFI_IMAGE_OUTPUT* Image = nullptr;
    ASSERT_EQ(Hii()->GetGlyph(Hii(), u'Q', Case.Display, &Image, nullptr), EFI_SUCCESS);
    ExpectGlyphAt(*Image, *Database.FindGlyph(u'Q'), 0, 0, Case.Fore, Case.Back);
    EXPECT_EQ(PixelValue(Font.Calls().back().Foreground), PixelValue(Case.Fore));
    FreeFontImage(Image);
  }
}

TEST_F(HiiFontTest, StringToImageDrawsOneRowAsWideAsItsGlyphs) {
  EFI_IMAGE_OUTPUT* Image = nullptr;
  const std::u16string Text = u"A\x4E00z";

  ASSERT_EQ(Render(Text, &Image), EFI_SUCCESS);

  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(Image->Width, 8 + 16 + 8);
  EXPECT_EQ(Image->Height, 19);
  ExpectCharAt(*Image, u'A', 0);
  ExpectCharAt(*Image, WIDE_FONT_CHAR, 8);
  ExpectCharAt(*Image, u'z', 24);

  ASSERT_EQ(Font.CallsTo("StringToImage").size(), 1u);
  const FontCall Call = Font.CallsTo("StringToImage")[0];
  EXPECT_EQ(Call.String, Text);
  EXPECT_EQ(Call.Flags, 0u);
  EXPECT_EQ(Call.FontInfoMask, 7u);
  EXPECT_EQ(PixelValue(Call.Foreground), PixelValue(YELLOW));
  EXPECT_EQ(PixelValue(Call.Background), PixelValue(BLUE));
  EXPECT_EQ(Call.Image, Image);
  EXPECT_EQ(Call.Width, 32);
  FreeFontImage(Image);
}

TEST_F(HiiFontTest, EmptyStringGivesAnEmptyRowOfFontHeight) {
  EFI_IMAGE_OUTPUT* Image = nullptr;
  ASSERT_EQ(Render(u"", &Image), EFI_SUCCESS);
  EXPECT_EQ(Image->Width, 0);
  EXPECT_EQ(Image->Height, 19);
  EXPECT_TRUE(platform.pool.Owns(Image->Image.Bitmap));
  FreeFontImage(Image);
}

TEST_F(HiiFontTest, MissingGlyphIsReportedAndDrawnAsTheReplacement) {
  EFI_IMAGE_OUTPUT* Image = nullptr;
  ASSERT_EQ(Hii()->GetGlyph(Hii(), 0x0001, &Info, &Image, nullptr), EFI_WARN_UNKNOWN_GLYPH);
  ExpectGlyphAt(*Image, HiiFont::BuiltInReplacement(), 0, 0, YELLOW, BLUE);
  FreeFontImage(Image);

  // Inside a string the replacement takes its own cell; the string still renders.
  Image = nullptr;
  ASSERT_EQ(Render(u"A\x0001"
                   u"B",
                   &Image),
            EFI_SUCCESS);
  EXPECT_EQ(Image->Width, 24);
  ExpectGlyphAt(*Image, HiiFont::BuiltInReplacement(), 8, 0, YELLOW, BLUE);
  ExpectCharAt(*Image, u'B', 16);
  FreeFontImage(Image);

  // A font with its own U+FFFD supplies the replacement.
  ASSERT_EQ(Database.AddPackageList(TestFontPackageList(0xFFFD, 0xFFFD)), EFI_SUCCESS);
  Image = nullptr;
  ASSERT_EQ(Hii()->GetGlyph(Hii(), 0x0001, &Info, &Image, nullptr), EFI_WARN_UNKNOWN_GLYPH);
  ExpectCharAt(*Image, 0xFFFD, 0);
  FreeFontImage(Image);

  // Unless the caller asks for such characters to be left out.
  Image = nullptr;
  ASSERT_EQ(Render(u"A\x0001"
                   u"B",
                   &Image, EFI_HII_IGNORE_IF_NO_GLYPH),
            EFI_SUCCESS);
  EXPECT_EQ(Image->Width, 16);
  ExpectCharAt(*Image, u'B', 8);
  FreeFontImage(Image);
}

TEST_F(HiiFontTest, GlyphsOfOtherSizesSetTheImageSize) {
  Database.AddGlyph(0x2581, Glyph::FromPicture({"######", "......"}));                          // 6 wide, 2 high
  Database.AddGlyph(0x2582, Glyph::FromPicture(std::vector<std::string>(16, "#..........#")));  // 12 wide, 16 high
  EFI_IMAGE_OUTPUT* Image = nullptr;

  ASSERT_EQ(Hii()->GetGlyph(Hii(), 0x2581, &Info, &Image, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Image->Width, 6);
  EXPECT_EQ(Image->Height, 2);
  FreeFontImage(Image);

  Image = nullptr;
  ASSERT_EQ(Render(u"\x2582", &Image), EFI_SUCCESS);
  EXPECT_EQ(Image->Width, 12);
  EXPECT_EQ(Image->Height, 16);
  FreeFontImage(Image);

  // In a row with 19-pixel glyphs the short one stands on the bottom edge.
  Image = nullptr;
  ASSERT_EQ(Render(u"\x2581"
                   u"A",
                   &Image),
            EFI_SUCCESS);
  EXPECT_EQ(Image->Width, 14);
  EXPECT_EQ(Image->Height, 19);
  EXPECT_EQ(PixelValue(ImagePixel(*Image, 0, 16)), PixelValue(BLUE));
  EXPECT_EQ(PixelValue(ImagePixel(*Image, 0, 17)), PixelValue(YELLOW));
  EXPECT_EQ(PixelValue(ImagePixel(*Image, 5, 17)), PixelValue(YELLOW));
  EXPECT_EQ(PixelValue(ImagePixel(*Image, 0, 18)), PixelValue(BLUE));
  ExpectCharAt(*Image, u'A', 6);
  FreeFontImage(Image);
}

TEST_F(HiiFontTest, ExplicitLineBreaksStartRows) {
  EFI_IMAGE_OUTPUT* Image = nullptr;
  EFI_HII_ROW_INFO* Rows = nullptr;
  UINTN RowCount = 0;
  UINTN Columns[5] = {};
  const std::u16string Text = u"AB\r\nC";

  ASSERT_EQ(
      Hii()->StringToImage(Hii(), 0, const_cast<CHAR16*>(Text.c_str()), &Info, &Image, 0, 0, &Rows, &RowCount, Columns),
      EFI_SUCCESS);

  EXPECT_EQ(Image->Width, 16);
  EXPECT_EQ(Image->Height, 38);
  ExpectCharAt(*Image, u'B', 8, 0);
  ExpectCharAt(*Image, u'C', 0, 19);
  ExpectGlyphAt(*Image, Glyph::FromPicture(std::vector<std::string>(19, "........")), 8, 19, YELLOW, BLUE);
  ASSERT_EQ(RowCount, 2u);
  EXPECT_EQ(Rows[0].StartIndex, 0u);
  EXPECT_EQ(Rows[0].EndIndex, 3u);
  EXPECT_EQ(Rows[0].LineWidth, 16u);
  EXPECT_EQ(Rows[1].StartIndex, 4u);
  EXPECT_EQ(Rows[1].LineHeight, 19u);
  EXPECT_THAT(Columns, ::testing::ElementsAre(0u, 8u, NOT_DRAWN, NOT_DRAWN, 0u));
  platform.pool.Free(Rows);
  FreeFontImage(Image);

  Image = nullptr;
  ASSERT_EQ(Render(Text, &Image, EFI_HII_IGNORE_LINE_BREAK), EFI_SUCCESS);
  EXPECT_EQ(Image->Width, 24);
  EXPECT_EQ(Image->Height, 19);
  ExpectCharAt(*Image, u'C', 16);
  FreeFontImage(Image);
}

TEST_F(HiiFontTest, DrawsOntoTheCallersImageAtTheOffsetClipped) {
  const struct {
    EFI_HII_OUT_FLAGS Flags;
    bool BackgroundPainted;
    bool CutGlyphDrawn;
  } Cases[] = {
      {0, true, true},
      {EFI_HII_OUT_FLAG_TRANSPARENT, false, true},
      {EFI_HII_OUT_FLAG_CLIP_CLEAN_X, true, false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Flags);
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Pixels(20 * 25, MARKER);
    EFI_IMAGE_OUTPUT Canvas{20, 25, {Pixels.data()}};
    EFI_IMAGE_OUTPUT* Image = &Canvas;

    ASSERT_EQ(Render(u"AB", &Image, Case.Flags, nullptr, 5, 3), EFI_SUCCESS);

    EXPECT_EQ(Image, &Canvas);
    const Glyph& A = *Database.FindGlyph(u'A');
    const Glyph& B = *Database.FindGlyph(u'B');
    for (unsigned Y = 0; Y < 25; ++Y)
      for (unsigned X = 0; X < 20; ++X) {
        EFI_GRAPHICS_OUTPUT_BLT_PIXEL Expected = MARKER;
        const bool InA = X >= 5 && X < 13 && Y >= 3 && Y < 22;
        const bool InB = X >= 13 && Y >= 3 && Y < 22 && Case.CutGlyphDrawn;
        const bool On = (InA && A.At(X - 5, Y - 3)) || (InB && B.At(X - 13, Y - 3));
        if (On)
          Expected = YELLOW;
        else if ((InA || InB) && Case.BackgroundPainted)
          Expected = BLUE;
        ASSERT_EQ(PixelValue(ImagePixel(Canvas, X, Y)), PixelValue(Expected)) << X << "," << Y;
      }
  }
}

TEST_F(HiiFontTest, RefusesBadCallsWithoutMakingAnImage) {
  const std::u16string Text = u"AB";
  CHAR16* String = const_cast<CHAR16*>(Text.c_str());
  EFI_FONT_DISPLAY_INFO NamedFont = Info;
  NamedFont.FontInfoMask = 0;
  EFI_IMAGE_OUTPUT Existing{};
  const struct {
    const char* Name;
    std::function<EFI_STATUS(EFI_IMAGE_OUTPUT**)> Call;
    EFI_STATUS Status;
    bool Misuse;
  } Cases[] = {
      {"null String", [&](auto** I) { return Hii()->StringToImage(Hii(), 0, nullptr, &Info, I, 0, 0, 0, 0, 0); },
       EFI_INVALID_PARAMETER, false},
      {"null Blt", [&](auto**) { return Hii()->StringToImage(Hii(), 0, String, &Info, nullptr, 0, 0, 0, 0, 0); },
       EFI_INVALID_PARAMETER, false},
      {"unknown flag", [&](auto** I) { return Hii()->StringToImage(Hii(), 0x100, String, &Info, I, 0, 0, 0, 0, 0); },
       EFI_INVALID_PARAMETER, false},
      {"direct to screen",
       [&](auto** I) { return Hii()->StringToImage(Hii(), EFI_HII_DIRECT_TO_SCREEN, String, &Info, I, 0, 0, 0, 0, 0); },
       EFI_UNSUPPORTED, true},
      {"wrap",
       [&](auto** I) { return Hii()->StringToImage(Hii(), EFI_HII_OUT_FLAG_WRAP, String, &Info, I, 0, 0, 0, 0, 0); },
       EFI_UNSUPPORTED, true},
      {"named font", [&](auto** I) { return Hii()->StringToImage(Hii(), 0, String, &NamedFont, I, 0, 0, 0, 0, 0); },
       EFI_UNSUPPORTED, true},
      {"GetGlyph null Blt", [&](auto**) { return Hii()->GetGlyph(Hii(), u'A', &Info, nullptr, nullptr); },
       EFI_INVALID_PARAMETER, false},
      {"GetGlyph *Blt not null",
       [&](auto**) {
         EFI_IMAGE_OUTPUT* Image = &Existing;
         return Hii()->GetGlyph(Hii(), u'A', &Info, &Image, nullptr);
       },
       EFI_INVALID_PARAMETER, false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EFI_IMAGE_OUTPUT* Image = nullptr;
    const size_t Blocks = platform.pool.LiveCount();

    EXPECT_EQ(Case.Call(&Image), Case.Status);

    EXPECT_EQ(Image, nullptr);
    EXPECT_EQ(platform.pool.LiveCount(), Blocks);
    EXPECT_EQ(Font.Calls().back().Status, Case.Status);
    EXPECT_EQ(platform.Misuses().size(), Case.Misuse ? 1u : 0u);
    platform.Misuses().clear();
  }
}

TEST_F(HiiFontTest, PoolCheckCatchesAnImageNotFreedWhole) {
  EFI_IMAGE_OUTPUT* Image = nullptr;
  ASSERT_EQ(Render(u"AB", &Image), EFI_SUCCESS);
  VOID* Bitmap = Image->Image.Bitmap;
  EXPECT_THAT(platform.pool.Leaks(), ::testing::UnorderedElementsAre(Image, Bitmap));

  platform.pool.Free(Bitmap);  // the record is still owed
  EXPECT_THAT(platform.pool.Leaks(), ::testing::ElementsAre(Image));

  platform.pool.Free(Image);
  EXPECT_TRUE(platform.pool.Leaks().empty());
}

TEST_F(HiiFontTest, InjectedFailuresReturnNoImage) {
  platform.faults.Fail("StringToImage", 2, EFI_DEVICE_ERROR);
  platform.faults.Fail("GetGlyph", 0, EFI_OUT_OF_RESOURCES);
  EFI_IMAGE_OUTPUT* Images[3] = {};

  EXPECT_EQ(Render(u"A", &Images[0]), EFI_SUCCESS);
  EXPECT_EQ(Render(u"A", &Images[1]), EFI_DEVICE_ERROR);
  EXPECT_EQ(Render(u"A", &Images[2]), EFI_SUCCESS);
  EFI_IMAGE_OUTPUT* GlyphImage = nullptr;
  EXPECT_EQ(Hii()->GetGlyph(Hii(), u'A', &Info, &GlyphImage, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Hii()->GetGlyph(Hii(), u'A', &Info, &GlyphImage, nullptr), EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(Images[1], nullptr);
  EXPECT_EQ(GlyphImage, nullptr);
  EXPECT_EQ(Font.CallsTo("StringToImage")[1].Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(Font.CallsTo("GetGlyph").size(), 2u);
  FreeFontImage(Images[0]);
  FreeFontImage(Images[2]);
}

TEST_F(HiiFontTest, AnInjectedRenderingFailureCanComeWithTheImage) {
  Font.HandOutImagesWithFailures(true);
  platform.faults.Fail("StringToImage", 1, EFI_DEVICE_ERROR);
  EFI_IMAGE_OUTPUT* Image = nullptr;

  EXPECT_EQ(Render(u"AB", &Image), EFI_DEVICE_ERROR);

  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(Image->Width, 16u);
  ExpectCharAt(*Image, u'A', 0);
  EXPECT_EQ(Font.CallsTo("StringToImage")[0].Image, Image);
  FreeFontImage(Image);
}

}  // namespace
}  // namespace host
