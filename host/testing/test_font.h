// Test fonts: simple font packages and package lists built from glyph
// bitmaps, byte for byte as a module or a firmware volume hands them to the
// HII database, and a ready-made test font whose every glyph is distinct.
//
// A console scenario typically does:
//   HiiDatabase Database;  HiiFont Font{Database};
//   Database.AddPackageList(TestFontPackageList());        // ' '..'~' narrow
//   Database.AddPackageList(TestFontPackageList(0, 0, {u'\x4E00'}));  // one wide glyph
//   Database.AddGlyph(u'\x2502', Glyph::FromPicture({...}));  // an odd size
//   EFI_HANDLE Hii = nullptr;  Database.Install(&Hii);  Font.Install(&Hii);
// and compares pixels against TestGlyphPixel.
#pragma once

#include <array>
#include <vector>

#include "firmware/hii_database.h"

namespace host {

struct NarrowGlyphBits {
  CHAR16 Char;
  std::array<UINT8, EFI_GLYPH_HEIGHT> Rows;  // bit 7 is the leftmost pixel
  UINT8 Attributes = 0;
};

struct WideGlyphBits {
  CHAR16 Char;
  std::array<UINT8, EFI_GLYPH_HEIGHT> Left;   // pixels 0-7 of each row
  std::array<UINT8, EFI_GLYPH_HEIGHT> Right;  // pixels 8-15
  UINT8 Attributes = 0;
};

// EFI_HII_SIMPLE_FONT_PACKAGE_HDR with its narrow glyphs, then its wide glyphs.
std::vector<UINT8> SimpleFontPackage(const std::vector<NarrowGlyphBits>& Narrow,
                                     const std::vector<WideGlyphBits>& Wide = {});
// A package list: the header (PackageLength counting everything), the
// packages as given, and the end package.
std::vector<UINT8> PackageList(const EFI_GUID& Guid, const std::vector<std::vector<UINT8>>& Packages);

inline constexpr EFI_GUID TEST_FONT_GUID = {
    0x6F3C1D02, 0x58A4, 0x4C1E, {0x9B, 0x27, 0x31, 0xE0, 0x4D, 0x8A, 0x16, 0x5C}};

// The test font's pattern: every character and every row different, each
// row with pixels of both colours, so a test tells glyphs, rows and bit
// order apart.
std::array<UINT8, EFI_GLYPH_HEIGHT> TestGlyphRows(CHAR16 Char);
NarrowGlyphBits TestNarrowGlyph(CHAR16 Char);
// Left half TestGlyphRows(Char), right half TestGlyphRows(Char ^ 0x5555).
WideGlyphBits TestWideGlyph(CHAR16 Char);
// Whether pixel (X, Y) of the test font's glyph is foreground; Wide picks
// the 16-pixel glyph.
bool TestGlyphPixel(CHAR16 Char, unsigned X, unsigned Y, bool Wide = false);

// One simple font package: narrow test glyphs First..Last (none when First
// is 0) and a wide test glyph for each of Wide.
std::vector<UINT8> TestFontPackageList(CHAR16 First = u' ', CHAR16 Last = u'~', const std::vector<CHAR16>& Wide = {},
                                       const EFI_GUID& Guid = TEST_FONT_GUID);

}  // namespace host
