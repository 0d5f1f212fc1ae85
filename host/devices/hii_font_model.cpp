// The HII font service model: glyph look-up in the database's system font,
// layout of a string into rows, and painting into pool images.
#include "host/devices/hii_font_model.h"

#include <algorithm>
#include <cstdio>

#include "host/devices/model_of.h"
#include "host/platform/platform.h"

namespace host {

namespace {

constexpr EFI_FONT_INFO_MASK ANY_FONT = 0x00010000;  // EFI_FONT_INFO_ANY_FONT
constexpr EFI_HII_OUT_FLAGS KNOWN_FLAGS =
    EFI_HII_OUT_FLAG_CLIP | EFI_HII_OUT_FLAG_WRAP | EFI_HII_OUT_FLAG_CLIP_CLEAN_Y | EFI_HII_OUT_FLAG_CLIP_CLEAN_X |
    EFI_HII_OUT_FLAG_TRANSPARENT | EFI_HII_IGNORE_IF_NO_GLYPH | EFI_HII_IGNORE_LINE_BREAK | EFI_HII_DIRECT_TO_SCREEN;
constexpr UINTN NOT_DRAWN = ~static_cast<UINTN>(0);

// Mandatory line breaks: CR, LF, VT, FF, NEL, line and paragraph separators.
bool IsLineBreak(CHAR16 Char) {
  return Char == 0x000A || Char == 0x000B || Char == 0x000C || Char == 0x000D || Char == 0x0085 || Char == 0x2028 ||
         Char == 0x2029;
}

void Misuse(const char* Service, const std::string& What) {
  ReportMisuse(std::string("HII font ") + Service + ": " + What);
}

}  // namespace

struct HiiFont::Interface {
  EFI_HII_FONT_PROTOCOL Protocol;
  InterfaceRegistration Registered;
};

// One row of laid-out text: its glyphs at their pixel offsets.
struct HiiFont::Row {
  struct Placed {
    const Glyph* Shape;
    UINTN X;
  };
  std::vector<Placed> Glyphs;
  UINTN Width = 0;
  UINTN Height = 0;
  UINTN Start = 0;  // index of the row's first character
  UINTN End = 0;    // index of its last character (its line break included)
};

namespace {

HiiFont* FontModel(const EFI_HII_FONT_PROTOCOL* This, const char* Service) {
  return ModelOf<HiiFont>(This, "EFI_HII_FONT_PROTOCOL", Service);
}

EFI_STATUS EFIAPI ServiceStringToImage(const EFI_HII_FONT_PROTOCOL* This, EFI_HII_OUT_FLAGS Flags,
                                       const EFI_STRING String, const EFI_FONT_DISPLAY_INFO* StringInfo,
                                       EFI_IMAGE_OUTPUT** Blt, UINTN BltX, UINTN BltY, EFI_HII_ROW_INFO** RowInfoArray,
                                       UINTN* RowInfoArraySize, UINTN* ColumnInfoArray) {
  HiiFont* Self = FontModel(This, "StringToImage");
  return Self == nullptr ? EFI_INVALID_PARAMETER
                         : Self->StringToImage(Flags, String, StringInfo, Blt, BltX, BltY, RowInfoArray,
                                               RowInfoArraySize, ColumnInfoArray);
}

EFI_STATUS EFIAPI ServiceStringIdToImage(const EFI_HII_FONT_PROTOCOL*, EFI_HII_OUT_FLAGS, EFI_HII_HANDLE, EFI_STRING_ID,
                                         const CHAR8*, const EFI_FONT_DISPLAY_INFO*, EFI_IMAGE_OUTPUT**, UINTN, UINTN,
                                         EFI_HII_ROW_INFO**, UINTN*, UINTN*) {
  Platform::Current().faults.Check("StringIdToImage");
  Misuse("StringIdToImage", "not modelled by the host platform (it has no string packages)");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ServiceGetGlyph(const EFI_HII_FONT_PROTOCOL* This, CHAR16 Char,
                                  const EFI_FONT_DISPLAY_INFO* StringInfo, EFI_IMAGE_OUTPUT** Blt, UINTN* Baseline) {
  HiiFont* Self = FontModel(This, "GetGlyph");
  return Self == nullptr ? EFI_INVALID_PARAMETER : Self->GetGlyph(Char, StringInfo, Blt, Baseline);
}

EFI_STATUS EFIAPI ServiceGetFontInfo(const EFI_HII_FONT_PROTOCOL*, EFI_FONT_HANDLE*, const EFI_FONT_DISPLAY_INFO*,
                                     EFI_FONT_DISPLAY_INFO**, const EFI_STRING) {
  Platform::Current().faults.Check("GetFontInfo");
  Misuse("GetFontInfo", "not modelled by the host platform");
  return EFI_UNSUPPORTED;
}

// The record without its pixels, as a service that breaks its contract
// hands it out.
void DropBitmap(EFI_IMAGE_OUTPUT* Image) {
  Platform::Current().pool.Free(Image->Image.Bitmap);
  Image->Image.Bitmap = nullptr;
}

// A new image of Width x Height pixels in pool memory, every pixel Fill;
// null when the pool cannot hold it.

EFI_IMAGE_OUTPUT* NewImage(UINT16 Width, UINT16 Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fill) {
  Pool& Pool = Platform::Current().pool;
  auto* Image = static_cast<EFI_IMAGE_OUTPUT*>(Pool.Allocate(sizeof(EFI_IMAGE_OUTPUT), EfiBootServicesData));
  if (Image == nullptr) return nullptr;
  const UINTN Pixels = static_cast<UINTN>(Width) * Height;
  Image->Width = Width;
  Image->Height = Height;
  Image->Image.Bitmap = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(
      Pool.Allocate(Pixels * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL), EfiBootServicesData));
  if (Image->Image.Bitmap == nullptr) {
    Pool.Free(Image);
    return nullptr;
  }
  std::fill(Image->Image.Bitmap, Image->Image.Bitmap + Pixels, Fill);
  return Image;
}

// Paints one glyph in a cell CellHeight pixels high whose top left corner
// is (X, Y) of the image, standing on the cell's bottom edge; pixels outside
// the image are left out.
void PaintGlyph(EFI_IMAGE_OUTPUT& Image, const Glyph& Shape, UINTN X, UINTN Y, UINTN CellHeight,
                EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background, bool Transparent) {
  const UINTN Top = CellHeight - Shape.Height;
  for (UINTN CellY = 0; CellY < CellHeight; ++CellY) {
    const UINTN ImageY = Y + CellY;
    if (ImageY >= Image.Height) break;
    for (UINTN GlyphX = 0; GlyphX < Shape.Width; ++GlyphX) {
      const UINTN ImageX = X + GlyphX;
      if (ImageX >= Image.Width) break;
      const bool On = CellY >= Top && Shape.At(GlyphX, CellY - Top);
      if (!On && Transparent) continue;
      Image.Image.Bitmap[ImageY * Image.Width + ImageX] = On ? Foreground : Background;
    }
  }
}

}  // namespace

std::string FontCall::Text() const {
  auto Colour = [](const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& P) {
    char Rgb[8];
    std::snprintf(Rgb, sizeof Rgb, "%02X%02X%02X", P.Red, P.Green, P.Blue);
    return std::string(Rgb);
  };
  std::string Chars;
  for (CHAR16 Char : String) Chars += (Chars.empty() ? "" : " ") + std::to_string(Char);
  return "font " + Service + " [" + Chars + "] flags " + Hex(Flags) + " info " + std::to_string(HasStringInfo) +
         " mask " + Hex(FontInfoMask) + " fg " + Colour(Foreground) + " bg " + Colour(Background) + " onto " +
         std::to_string(OntoCallersImage) + " at " + std::to_string(BltX) + "," + std::to_string(BltY) + " " +
         std::to_string(Width) + "x" + std::to_string(Height) + " " + StatusText(Status);
}

HiiFont::HiiFont(const HiiDatabase& Database) : Database_(Database), Interface_(std::make_unique<Interface>()) {
  Interface_->Registered.Add(&Interface_->Protocol, "EFI_HII_FONT_PROTOCOL", this);
  Interface_->Protocol.StringToImage = ServiceStringToImage;
  Interface_->Protocol.StringIdToImage = ServiceStringIdToImage;
  Interface_->Protocol.GetGlyph = ServiceGetGlyph;
  Interface_->Protocol.GetFontInfo = ServiceGetFontInfo;
}

HiiFont::~HiiFont() = default;

EFI_HII_FONT_PROTOCOL* HiiFont::Protocol() { return &Interface_->Protocol; }

EFI_STATUS HiiFont::Install(EFI_HANDLE* Handle) {
  return Platform::Current().Install(Handle, EFI_HII_FONT_PROTOCOL_GUID, Protocol());
}

std::vector<FontCall> HiiFont::CallsTo(const std::string& Service) const {
  std::vector<FontCall> Result;
  for (const auto& Call : Calls_)
    if (Call.Service == Service) Result.push_back(Call);
  return Result;
}

const Glyph& HiiFont::BuiltInReplacement() {
  // An empty box, the usual mark of a character the font cannot show.
  static const Glyph Box = Glyph::FromPicture({
      "........", "........", ".######.", ".#....#.", ".#....#.", ".#....#.", ".#....#.",
      ".#....#.", ".#....#.", ".#....#.", ".#....#.", ".#....#.", ".#....#.", ".#....#.",
      ".#....#.", ".#....#.", ".######.", "........", "........",
  });
  return Box;
}

const Glyph& HiiFont::Replacement() const {
  const Glyph* Font = Database_.FindGlyph(0xFFFD);
  return Font != nullptr ? *Font : BuiltInReplacement();
}

// Resolves the colours into Call; false (after a misuse report) when the
// display information asks for a font other than the system font.
bool HiiFont::Colours(const char* Service, const EFI_FONT_DISPLAY_INFO* StringInfo, FontCall& Call) const {
  Call.HasStringInfo = StringInfo != nullptr;
  Call.Foreground = DEFAULT_FOREGROUND;
  Call.Background = DEFAULT_BACKGROUND;
  if (StringInfo == nullptr) return true;
  Call.FontInfoMask = StringInfo->FontInfoMask;
  if ((StringInfo->FontInfoMask & (EFI_FONT_INFO_SYS_FONT | ANY_FONT)) == 0) {
    Misuse(Service, "display information names a font (FontInfoMask " + Hex(StringInfo->FontInfoMask) +
                        "); the host platform has only the system font");
    return false;
  }
  if ((StringInfo->FontInfoMask & EFI_FONT_INFO_SYS_FORE_COLOR) == 0) Call.Foreground = StringInfo->ForegroundColor;
  if ((StringInfo->FontInfoMask & EFI_FONT_INFO_SYS_BACK_COLOR) == 0) Call.Background = StringInfo->BackgroundColor;
  return true;
}

// Splits the text into rows at explicit line breaks and places each glyph;
// Columns gets each character's offset in its row, or ~0 when not drawn.
std::vector<HiiFont::Row> HiiFont::Layout(const std::u16string& Text, EFI_HII_OUT_FLAGS Flags,
                                          std::vector<UINTN>& Columns) const {
  std::vector<Row> Rows;
  Columns.assign(Text.size(), NOT_DRAWN);
  Row Current;
  auto EndRow = [&](UINTN End, UINTN NextStart) {
    Current.End = End;
    if (Current.Height == 0) Current.Height = Database_.FontHeight();
    Rows.push_back(std::move(Current));
    Current = Row{};
    Current.Start = NextStart;
  };
  for (UINTN I = 0; I < Text.size(); ++I) {
    const CHAR16 Char = Text[I];
    if (IsLineBreak(Char)) {
      if (Flags & EFI_HII_IGNORE_LINE_BREAK) continue;
      if (Char == 0x000D && I + 1 < Text.size() && Text[I + 1] == 0x000A) ++I;
      EndRow(I, I + 1);
      continue;
    }
    const Glyph* Shape = Database_.FindGlyph(Char);
    if (Shape == nullptr) {
      if (Flags & EFI_HII_IGNORE_IF_NO_GLYPH) continue;
      Shape = &Replacement();
    }
    Columns[I] = Current.Width;
    Current.Glyphs.push_back({Shape, Current.Width});
    Current.Width += Shape->Width;
    Current.Height = std::max<UINTN>(Current.Height, Shape->Height);
  }
  EndRow(Text.empty() ? 0 : std::max<UINTN>(Current.Start, Text.size() - 1), 0);
  return Rows;
}

EFI_STATUS HiiFont::StringToImage(EFI_HII_OUT_FLAGS Flags, const CHAR16* String,
                                  const EFI_FONT_DISPLAY_INFO* StringInfo, EFI_IMAGE_OUTPUT** Blt, UINTN BltX,
                                  UINTN BltY, EFI_HII_ROW_INFO** RowInfoArray, UINTN* RowInfoArraySize,
                                  UINTN* ColumnInfoArray) {
  FontCall Call;
  Call.Service = "StringToImage";
  if (String != nullptr) Call.String = String;
  Call.Flags = Flags;
  Call.BltX = BltX;
  Call.BltY = BltY;
  auto Finish = [&](EFI_STATUS Status) {
    Call.Status = Status;
    Calls_.push_back(Call);
    return Status;
  };

  const auto Injected = Platform::Current().faults.Check("StringToImage");
  if (Injected && !ImagesWithFailures_) return Finish(*Injected);
  if (String == nullptr || Blt == nullptr || (Flags & ~KNOWN_FLAGS) != 0) return Finish(EFI_INVALID_PARAMETER);
  if (RowInfoArray != nullptr && RowInfoArraySize == nullptr) return Finish(EFI_INVALID_PARAMETER);
  if (Flags & (EFI_HII_DIRECT_TO_SCREEN | EFI_HII_OUT_FLAG_WRAP)) {
    Misuse("StringToImage",
           "Flags " + Hex(Flags) + ": drawing to the screen and wrapping are not modelled by the host platform");
    return Finish(EFI_UNSUPPORTED);
  }
  if (!Colours("StringToImage", StringInfo, Call)) return Finish(EFI_UNSUPPORTED);
  Call.OntoCallersImage = *Blt != nullptr;
  if (*Blt == nullptr && (BltX != 0 || BltY != 0)) {
    Misuse("StringToImage", "an offset into a new image is not modelled by the host platform");
    return Finish(EFI_UNSUPPORTED);
  }
  if (*Blt != nullptr && (*Blt)->Image.Bitmap == nullptr) return Finish(EFI_INVALID_PARAMETER);

  std::vector<UINTN> Columns;
  const std::vector<Row> Rows = Layout(Call.String, Flags, Columns);
  const bool Transparent = (Flags & EFI_HII_OUT_FLAG_TRANSPARENT) != 0;

  EFI_IMAGE_OUTPUT* Image = *Blt;
  if (Image == nullptr) {
    UINTN Width = 0, Height = 0;
    for (const auto& R : Rows) {
      Width = std::max(Width, R.Width);
      Height += R.Height;
    }
    if (Width > 0xFFFF || Height > 0xFFFF) return Finish(EFI_OUT_OF_RESOURCES);
    Image = NewImage(static_cast<UINT16>(Width), static_cast<UINT16>(Height),
                     Transparent ? EFI_GRAPHICS_OUTPUT_BLT_PIXEL{} : Call.Background);
    if (Image == nullptr) return Finish(EFI_OUT_OF_RESOURCES);
  }

  // Clean clipping leaves out whatever would be cut at the image's edges.
  const bool CleanX = (Flags & EFI_HII_OUT_FLAG_CLIP_CLEAN_X) != 0;
  const bool CleanY = (Flags & EFI_HII_OUT_FLAG_CLIP_CLEAN_Y) != 0;
  UINTN Y = BltY;
  for (const auto& R : Rows) {
    if (CleanY && Y + R.Height > Image->Height) break;
    for (const auto& G : R.Glyphs) {
      const UINTN X = BltX + G.X;
      if (CleanX && X + G.Shape->Width > Image->Width) continue;
      PaintGlyph(*Image, *G.Shape, X, Y, R.Height, Call.Foreground, Call.Background, Transparent);
    }
    Y += R.Height;
  }

  if (RowInfoArray != nullptr) {
    auto* Info = static_cast<EFI_HII_ROW_INFO*>(
        Platform::Current().pool.Allocate(Rows.size() * sizeof(EFI_HII_ROW_INFO), EfiBootServicesData));
    if (Info == nullptr) {
      if (Image != *Blt) {
        Platform::Current().pool.Free(Image->Image.Bitmap);
        Platform::Current().pool.Free(Image);
      }
      return Finish(EFI_OUT_OF_RESOURCES);
    }
    for (size_t I = 0; I < Rows.size(); ++I)
      Info[I] = {Rows[I].Start, Rows[I].End, Rows[I].Height, Rows[I].Width, std::min(BASELINE, Rows[I].Height)};
    *RowInfoArray = Info;
  }
  if (RowInfoArraySize != nullptr) *RowInfoArraySize = Rows.size();
  if (ColumnInfoArray != nullptr) std::copy(Columns.begin(), Columns.end(), ColumnInfoArray);

  if (ImagesWithoutBitmaps_ && Image != *Blt) DropBitmap(Image);
  *Blt = Image;
  Call.Image = Image;
  Call.Width = Image->Width;
  Call.Height = Image->Height;
  return Finish(Injected ? *Injected : EFI_SUCCESS);
}

EFI_STATUS HiiFont::GetGlyph(CHAR16 Char, const EFI_FONT_DISPLAY_INFO* StringInfo, EFI_IMAGE_OUTPUT** Blt,
                             UINTN* Baseline) {
  FontCall Call;
  Call.Service = "GetGlyph";
  Call.String = std::u16string(1, Char);
  auto Finish = [&](EFI_STATUS Status) {
    Call.Status = Status;
    Calls_.push_back(Call);
    return Status;
  };

  if (auto Injected = Platform::Current().faults.Check("GetGlyph")) return Finish(*Injected);
  if (Blt == nullptr || *Blt != nullptr) return Finish(EFI_INVALID_PARAMETER);
  if (!Colours("GetGlyph", StringInfo, Call)) return Finish(EFI_UNSUPPORTED);

  const Glyph* Shape = Database_.FindGlyph(Char);
  const EFI_STATUS Status = Shape != nullptr ? EFI_SUCCESS : EFI_WARN_UNKNOWN_GLYPH;
  if (Shape == nullptr) Shape = &Replacement();

  EFI_IMAGE_OUTPUT* Image = NewImage(Shape->Width, Shape->Height, Call.Background);
  if (Image == nullptr) return Finish(EFI_OUT_OF_RESOURCES);
  PaintGlyph(*Image, *Shape, 0, 0, Shape->Height, Call.Foreground, Call.Background, false);
  if (Baseline != nullptr) *Baseline = std::min<UINTN>(BASELINE, Shape->Height);
  if (ImagesWithoutBitmaps_) DropBitmap(Image);

  *Blt = Image;
  Call.Image = Image;
  Call.Width = Image->Width;
  Call.Height = Image->Height;
  return Finish(Status);
}

// ---- helpers for tests ------------------------------------------------------------
EFI_GRAPHICS_OUTPUT_BLT_PIXEL ImagePixel(const EFI_IMAGE_OUTPUT& Image, UINTN X, UINTN Y) {
  return Image.Image.Bitmap[Y * Image.Width + X];
}

void FreeFontImage(EFI_IMAGE_OUTPUT* Image) {
  Pool& Pool = Platform::Current().pool;
  Pool.Free(Image->Image.Bitmap);
  Pool.Free(Image);
}

}  // namespace host
