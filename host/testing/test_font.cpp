// Test font packages: byte layout of simple font packages and package lists,
// and the test font's glyph pattern.
#include "host/testing/test_font.h"

#include <cstring>

namespace host {

namespace {

template <typename T>
void Append(std::vector<UINT8>& Bytes, const T& Value) {
  const auto* Raw = reinterpret_cast<const UINT8*>(&Value);
  Bytes.insert(Bytes.end(), Raw, Raw + sizeof(T));
}

UINT32 PackageHeaderWord(UINTN Length, UINT8 Type) {
  return static_cast<UINT32>(Length & 0x00FFFFFF) | (static_cast<UINT32>(Type) << 24);
}

}  // namespace

std::vector<UINT8> SimpleFontPackage(const std::vector<NarrowGlyphBits>& Narrow,
                                     const std::vector<WideGlyphBits>& Wide) {
  const UINTN Length = sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR) + Narrow.size() * sizeof(EFI_NARROW_GLYPH) +
                       Wide.size() * sizeof(EFI_WIDE_GLYPH);
  std::vector<UINT8> Bytes;
  Append(Bytes, PackageHeaderWord(Length, EFI_HII_PACKAGE_SIMPLE_FONTS));
  Append(Bytes, static_cast<UINT16>(Narrow.size()));
  Append(Bytes, static_cast<UINT16>(Wide.size()));
  for (const auto& G : Narrow) {
    EFI_NARROW_GLYPH Entry{};
    Entry.UnicodeWeight = G.Char;
    Entry.Attributes = G.Attributes;
    std::memcpy(Entry.GlyphCol1, G.Rows.data(), EFI_GLYPH_HEIGHT);
    Append(Bytes, Entry);
  }
  for (const auto& G : Wide) {
    EFI_WIDE_GLYPH Entry{};
    Entry.UnicodeWeight = G.Char;
    Entry.Attributes = G.Attributes;
    std::memcpy(Entry.GlyphCol1, G.Left.data(), EFI_GLYPH_HEIGHT);
    std::memcpy(Entry.GlyphCol2, G.Right.data(), EFI_GLYPH_HEIGHT);
    Append(Bytes, Entry);
  }
  return Bytes;
}

std::vector<UINT8> PackageList(const EFI_GUID& Guid, const std::vector<std::vector<UINT8>>& Packages) {
  UINTN Length = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof(EFI_HII_PACKAGE_HEADER);
  for (const auto& P : Packages) Length += P.size();
  std::vector<UINT8> Bytes;
  Append(Bytes, Guid);
  Append(Bytes, static_cast<UINT32>(Length));
  for (const auto& P : Packages) Bytes.insert(Bytes.end(), P.begin(), P.end());
  Append(Bytes, PackageHeaderWord(sizeof(EFI_HII_PACKAGE_HEADER), EFI_HII_PACKAGE_END));
  return Bytes;
}

std::array<UINT8, EFI_GLYPH_HEIGHT> TestGlyphRows(CHAR16 Char) {
  std::array<UINT8, EFI_GLYPH_HEIGHT> Rows;
  for (UINTN Y = 0; Y < EFI_GLYPH_HEIGHT; ++Y) {
    // Mixes the character into the row number; never all one colour.
    UINT8 Bits = static_cast<UINT8>((Char * 0x9Du) ^ (Char >> 8) ^ (Y * 0x3Bu) ^ 0x5A);
    if (Bits == 0x00 || Bits == 0xFF) Bits ^= 0x81;
    Rows[Y] = Bits;
  }
  return Rows;
}

NarrowGlyphBits TestNarrowGlyph(CHAR16 Char) { return {Char, TestGlyphRows(Char), 0}; }

WideGlyphBits TestWideGlyph(CHAR16 Char) {
  return {Char, TestGlyphRows(Char), TestGlyphRows(static_cast<CHAR16>(Char ^ 0x5555)), 0};
}

bool TestGlyphPixel(CHAR16 Char, unsigned X, unsigned Y, bool Wide) {
  const auto Rows = TestGlyphRows(X >= 8 && Wide ? static_cast<CHAR16>(Char ^ 0x5555) : Char);
  return (Rows[Y] >> (7 - X % 8)) & 1;
}

std::vector<UINT8> TestFontPackageList(CHAR16 First, CHAR16 Last, const std::vector<CHAR16>& Wide,
                                       const EFI_GUID& Guid) {
  std::vector<NarrowGlyphBits> Narrow;
  if (First != 0)
    for (UINT32 Char = First; Char <= Last; ++Char) Narrow.push_back(TestNarrowGlyph(static_cast<CHAR16>(Char)));
  std::vector<WideGlyphBits> WideGlyphs;
  for (CHAR16 Char : Wide) WideGlyphs.push_back(TestWideGlyph(Char));
  return PackageList(Guid, {SimpleFontPackage(Narrow, WideGlyphs)});
}

}  // namespace host
