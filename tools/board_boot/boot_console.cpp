// GraphicConsoleDxe on the board: the graphics controller, a firmware volume
// and the HII database and font service are there before the DXE
// dispatcher loads the driver; its entry registers the console font, the
// firmware connects the controller to it, and the boot draws its screen
// through the console's own protocols: the board's text scrolled in from
// the bottom row (long lines wrap), a banner with OutputString, the title
// centred with DisplayLine and the boot summary in a box.
#include <algorithm>
#include <cstring>
#include <memory>

#include "console/gc_device.h"
#include "firmware/component_name2.h"
#include "firmware/driver_binding.h"
#include "firmware/graphics_output.h"
#include "tools/board_boot/boot_run.h"

namespace board_boot {

namespace {

constexpr EFI_GUID DRIVER_BINDING_GUID = EFI_DRIVER_BINDING_PROTOCOL_GUID;
constexpr EFI_GUID COMPONENT_NAME2_GUID = EFI_COMPONENT_NAME2_PROTOCOL_GUID;

// Colours of the screen's parts (foreground | background << 4).
constexpr UINTN TEXT_COLOURS = EFI_LIGHTGRAY;
constexpr UINTN BANNER_COLOURS = EFI_WHITE | EFI_BLUE << 4;
constexpr UINT32 TITLE_COLOURS = EFI_YELLOW | EFI_BLUE << 4;
constexpr UINTN FRAME_COLOURS = EFI_CYAN;
constexpr UINTN SUMMARY_COLOURS = EFI_WHITE;
constexpr UINT32 TITLE_ROW = 1;
constexpr UINT32 BOX_ROW = 3;
constexpr UINT32 CENTRED = 1;

// UTF-8 to UCS-2; what UCS-2 cannot hold (or a broken sequence) becomes U+FFFD.
std::u16string Ucs2(const std::string& Text) {
  std::u16string Out;
  for (size_t K = 0; K < Text.size();) {
    const auto Lead = static_cast<unsigned char>(Text[K]);
    const size_t Length = Lead < 0x80 ? 1 : (Lead >> 5) == 6 ? 2 : (Lead >> 4) == 14 ? 3 : (Lead >> 3) == 30 ? 4 : 0;
    char32_t Code = Length == 1 ? Lead : Length == 2 ? Lead & 0x1F : Length == 3 ? Lead & 0x0F : Lead & 0x07;
    bool Ok = Length != 0 && K + Length <= Text.size();
    for (size_t J = 1; Ok && J < Length; ++J) {
      const auto Next = static_cast<unsigned char>(Text[K + J]);
      Ok = (Next >> 6) == 2;
      Code = Code << 6 | (Next & 0x3F);
    }
    Out.push_back(Ok && Code <= 0xFFFF && (Code < 0xD800 || Code > 0xDFFF) ? static_cast<char16_t>(Code) : u'\uFFFD');
    K += Ok ? Length : 1;
  }
  return Out;
}

std::u16string Ucs2Padded(const std::string& Text, size_t Width) {
  std::u16string Out = Ucs2(Text);
  if (Out.size() > Width) Out.resize(Width);
  Out.resize(Width, u' ');
  return Out;
}

}  // namespace

void BootRun::RunConsole() {
  InstallConsoleBoard();
  std::unique_ptr<host::ImageRunner> Console = LoadDxeDriver("GraphicConsoleDxe.efi");
  if (!Console) return;
  host::ImageRunner& R = *Console;
  const ReportUseAtEnd Use{*this, R};

  Mark M = MarkNow();
  const EFI_STATUS Entry = RunDxeEntry(R);
  const auto Bindings = Platform_.HandlesWith(DRIVER_BINDING_GUID);
  std::string Installed = "; no driver binding installed";
  if (Bindings.size() == 1) {
    const auto* Binding =
        static_cast<const EFI_DRIVER_BINDING_PROTOCOL*>(Platform_.Find(Bindings[0], DRIVER_BINDING_GUID));
    Installed = "; driver binding version " + Hex(Binding->Version) + DriverName(R, Bindings[0]);
  }
  Line("DXE", "console entry: " + StatusText(Entry) + Installed);
  Line("Font", FontRegistration());
  Trace(M);
  if (!Clean("DXE")) return;
  if (Entry != EFI_SUCCESS) Fail("DXE", "GraphicConsoleDxe entry returned " + StatusText(Entry));
  if (Graphics_.database.NewPackageListCalls().empty()) Fail("Font", "the console registered no font");

  if (Graphics_.gop == nullptr) {
    Line("DXE", "no graphics controller on this board: nothing to connect");
    return;
  }
  M = MarkNow();
  const bool Started = ConnectConsole();
  Count(R);
  Trace(M);
  if (!Clean("Console") || !Started) return;
  ConsoleStarted_ = true;
  M = MarkNow();
  DrawScreen(R);
  Count(R);
  Trace(M);
  Clean("Console");
  // The console's records go with its image; the screen stays.
  TextOut_ = nullptr;
}

// The graphics controller, a firmware volume (without a font file: the
// console registers its built-in font), the HII database and font service,
// and the Setup variable when the board has one.
void BootRun::InstallConsoleBoard() {
  std::string Failed;
  const EFI_STATUS Status = Graphics_.Install(&Failed);
  if (Status != EFI_SUCCESS) Fail("DXE", "cannot install the " + Failed + ": " + StatusText(Status));
  Line("DXE", "firmware volume, HII database and HII font service installed by the platform");
}

// The name the console's component name protocol gives, called in the image.
std::string BootRun::DriverName(host::ImageRunner& R, EFI_HANDLE Handle) {
  auto* Name = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(Platform_.Find(Handle, COMPONENT_NAME2_GUID));
  if (Name == nullptr) return "; no component name";
  auto* Language = static_cast<CHAR8*>(R.Scratch(6));
  std::memcpy(Language, "en-US", 6);
  auto** Text = static_cast<CHAR16**>(R.Scratch(sizeof(CHAR16*)));
  const EFI_STATUS S = R.Call(
      reinterpret_cast<UINT64>(Name->GetDriverName),
      {reinterpret_cast<UINT64>(Name), reinterpret_cast<UINT64>(Language), reinterpret_cast<UINT64>(Text)}, true);
  if (S != EFI_SUCCESS || *Text == nullptr || !R.Visible(reinterpret_cast<UINT64>(*Text), 2))
    return "; component name: " + StatusText(S);
  std::string Ascii;
  for (const CHAR16* C = *Text; *C != 0 && Ascii.size() < 80 && R.Visible(reinterpret_cast<UINT64>(C), 2); ++C)
    Ascii += *C < 0x80 ? static_cast<char>(*C) : '?';
  return "; component name \"" + Ascii + "\"";
}

// What the font registration the entry signalled gave the HII database.
std::string BootRun::FontRegistration() const {
  const auto& Calls = Graphics_.database.NewPackageListCalls();
  if (Calls.empty()) return "no font package registered with the HII database";
  const host::NewPackageListCall& C = Calls.back();
  return "font package list " + host::GuidText(C.PackageListGuid) +
         " registered with the HII database: " + StatusText(C.Status) + ", " + std::to_string(C.NarrowGlyphs) +
         " narrow and " + std::to_string(C.WideGlyphs) + " wide glyphs";
}

// The firmware connects the graphics controller: Supported, then Start.
bool BootRun::ConnectConsole() {
  const EFI_STATUS S = Platform_.BootServices()->ConnectController(Graphics_.Controller, nullptr, nullptr, FALSE);
  TextOut_ = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(
      Platform_.Find(Graphics_.Controller, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
  const bool LineDisplay = Platform_.Find(Graphics_.Controller, GC_LINE_DISPLAY_PROTOCOL_GUID) != nullptr;
  Line("Console", "ConnectController of the graphics controller: " + StatusText(S) +
                      (TextOut_ ? "; text output" : "; no text output") +
                      (LineDisplay ? " and line display protocols installed" : ", no line display protocol"));
  if (S != EFI_SUCCESS || TextOut_ == nullptr || !LineDisplay) {
    Fail("Console", "the console did not start on the graphics controller");
    TextOut_ = nullptr;
    return false;
  }
  return true;
}

void BootRun::DrawScreen(host::ImageRunner& R) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = TextOut_;
  auto* Display =
      static_cast<GC_LINE_DISPLAY_PROTOCOL*>(Platform_.Find(Graphics_.Controller, GC_LINE_DISPLAY_PROTOCOL_GUID));
  const UINT64 This = reinterpret_cast<UINT64>(Out);
  bool Fine = true;
  size_t UnknownGlyphs = 0;
  auto Check = [&](const char* What, UINT64 Result) {
    const EFI_STATUS S = static_cast<EFI_STATUS>(Result);
    if (S == EFI_WARN_UNKNOWN_GLYPH) ++UnknownGlyphs;
    if (EFI_ERROR(S) && Fine) {
      Fail("Console", std::string(What) + " returned " + StatusText(S));
      Fine = false;
    }
    return !EFI_ERROR(S);
  };
  auto Call = [&](const char* What, auto Member, std::vector<UINT64> Arguments) {
    Arguments.insert(Arguments.begin(), This);
    return Check(What, R.Call(reinterpret_cast<UINT64>(Member), Arguments, true));
  };
  auto Print = [&](const std::u16string& Text) {
    auto* String = static_cast<CHAR16*>(R.Scratch(2 * (Text.size() + 1)));
    std::copy(Text.begin(), Text.end(), String);
    return Call("OutputString", Out->OutputString, {reinterpret_cast<UINT64>(String)});
  };
  auto At = [&](UINTN Column, UINTN Row) { return Call("SetCursorPosition", Out->SetCursorPosition, {Column, Row}); };
  auto Colours = [&](UINTN Attribute) { return Call("SetAttribute", Out->SetAttribute, {Attribute}); };

  const auto* Mode = static_cast<const EFI_SIMPLE_TEXT_OUTPUT_MODE*>(Out->Mode);
  auto* Size = static_cast<UINTN*>(R.Scratch(2 * sizeof(UINTN)));
  if (!Call("QueryMode", Out->QueryMode,
            {static_cast<UINT64>(Mode->Mode), reinterpret_cast<UINT64>(&Size[0]), reinterpret_cast<UINT64>(&Size[1])}))
    return;
  const UINTN Columns = Size[0], Rows = Size[1];
  const std::string Geometry = "text mode " + std::to_string(Mode->Mode) + " (" + std::to_string(Columns) + "x" +
                               std::to_string(Rows) + ") on " + std::to_string(Graphics_.gop->Width()) + "x" +
                               std::to_string(Graphics_.gop->Height());
  Line("Console", Geometry);
  if (Columns < 20 || Rows < 6) {
    Fail("Console", "the text mode is too small for the boot screen");
    return;
  }

  // The cursor stays hidden while the screen is drawn: DisplayLine draws
  // over the cursor's cell without taking the cursor away first.
  Call("EnableCursor", Out->EnableCursor, {FALSE});

  // The board's text, each line started on the bottom row: every line feed
  // there scrolls the text area, and a line longer than a row wraps.
  Colours(TEXT_COLOURS);
  Call("ClearScreen", Out->ClearScreen, {});
  At(0, Rows - 1);
  for (size_t K = 0; K < B_.Text.size() && Fine; ++K) Print((K ? u"\r\n" : u"") + Ucs2(B_.Text[K]));

  // Over the top rows: the banner, the title, the summary box.
  const UINTN Cursor[2] = {static_cast<UINTN>(Mode->CursorColumn), static_cast<UINTN>(Mode->CursorRow)};
  Colours(BANNER_COLOURS);
  At(0, 0);
  char Banner[160];
  std::snprintf(Banner, sizeof Banner, " Board boot   strap 0x%02X   processor 0x%05X   %s", B_.Strap,
                B_.ProcessorSignature, Geometry.c_str());
  Print(Ucs2Padded(Banner, Columns));
  // DisplayLine refuses a line wider than the row: the title keeps what fits.
  std::u16string TitleText = Ucs2(B_.Title);
  if (TitleText.size() > Columns) TitleText.resize(Columns);
  auto* Title = static_cast<CHAR16*>(R.Scratch(2 * (TitleText.size() + 1)));
  std::copy(TitleText.begin(), TitleText.end(), Title);
  Check("DisplayLine", R.Call(reinterpret_cast<UINT64>(Display->DisplayLine),
                              {reinterpret_cast<UINT64>(Display), reinterpret_cast<UINT64>(Title), TITLE_COLOURS,
                               TITLE_ROW, CENTRED, FALSE},
                              true));

  // The box ends short of the last column, so no row of it wraps.
  const size_t Inner = std::min<size_t>(Columns - 3, 76);
  const size_t Shown = std::min<size_t>(Summary_.size(), Rows - BOX_ROW - 2);
  const std::u16string Rule(Inner, u'\u2500');
  Colours(FRAME_COLOURS);
  At(0, BOX_ROW);
  Print(u"\u250C\u2500 Boot summary " + Rule.substr(0, Inner - 15) + u"\u2510");
  for (size_t K = 0; K < Shown; ++K) {
    Colours(FRAME_COLOURS);
    At(0, BOX_ROW + 1 + K);
    Print(u"\u2502");
    Colours(SUMMARY_COLOURS);
    Print(Ucs2Padded(" " + Summary_[K], Inner));
    Colours(FRAME_COLOURS);
    Print(u"\u2502");
  }
  At(0, BOX_ROW + 1 + Shown);
  Print(u"\u2514" + Rule + u"\u2518");
  Colours(TEXT_COLOURS);
  At(Cursor[0], Cursor[1]);
  Call("EnableCursor", Out->EnableCursor, {TRUE});

  Line("Console", std::string(Fine ? "drawn" : "drawing stopped") +
                      ": a banner and the summary box with OutputString, " + "the title centred on row " +
                      std::to_string(TITLE_ROW) + " with DisplayLine, " + std::to_string(B_.Text.size()) +
                      " text line(s) scrolled in from the bottom row" +
                      (UnknownGlyphs ? "; some characters have no glyph in the console font" : ""));
}

void BootRun::SaveScreenshot() {
  if (B_.Screenshot.empty()) return;
  if (!ConsoleStarted_) {
    Line("Screen", "no screenshot written: the console did not start");
    return;
  }
  if (!Graphics_.gop->SavePng(B_.Screenshot)) {
    Fail("Screen", "cannot write the screenshot to " + B_.Screenshot);
    return;
  }
  Line("Screen", "screenshot of the " + std::to_string(Graphics_.gop->Width()) + "x" +
                     std::to_string(Graphics_.gop->Height()) + " screen written to " + B_.Screenshot);
}

}  // namespace board_boot
