// Differential target: GraphicConsoleDxe's host build against the shipped
// x86-64 image. Each input is one board (a graphics controller with any
// list of modes and initial mode, a Setup variable or none, the HII
// database and font service with the built-in font the driver registers,
// failing services) and a sequence of console calls: every text output
// member (strings of control characters, letters, box drawing, wide and
// unknown characters; attributes, cursor places, modes) and the line
// display on any row, alignment and attribute. Both sides run it on a fresh
// board and must show the same: every status, the text mode record after
// every call, every graphics output call with its rectangle, every font
// service call, the pixels of the screen, pool balance, misuses and faults.
#include <algorithm>
#include <memory>
#include <string>

#include "console/graphics_console.h"
#include "host/board/board.h"
#include "tests/fuzz/differential.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" EFI_STATUS EFIAPI GraphicConsoleDxeEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table);

namespace {

constexpr host::GraphicsMode SIZES[] = {{640, 480}, {800, 600}, {1024, 768}, {656, 500},
                                         {648, 494}, {720, 400}, {640, 475},  {600, 400}};

// Control characters, letters, line breaks of the font service, box and
// block characters, characters the font lacks.
const std::vector<CHAR16> ALPHABET = {
    u'\b',     u'\n',     u'\r',     u'A',      u'B',      u'z',      u' ',      u'~',      u'\x4E00', u'\x2500',
    u'\x2502', u'\x2588', u'\xFFFD', u'\x0001', u'\t',     u'\x007F', u'\x0085', u'\x2028', u'\x000B', u'\x000C',
    u'\x00E9', u'\x3000', u'\x2554', u'\x25BA', u'\x2191', u'\x00A0', u'0',      u'\x2591',
};

// The console member one step calls.
enum class Member : UINT8 {
  OutputString,
  TestString,
  DisplayLine,
  SetAttribute,
  SetCursorPosition,
  EnableCursor,
  SetMode,
  QueryMode,
  ClearScreen,
  Reset,
};
// The member of each step code, 0..11: OutputString three times in twelve.
constexpr Member MEMBERS[] = {Member::OutputString,      Member::OutputString, Member::OutputString,
                               Member::TestString,        Member::DisplayLine,  Member::SetAttribute,
                               Member::SetCursorPosition, Member::EnableCursor, Member::SetMode,
                               Member::QueryMode,         Member::ClearScreen,  Member::Reset};

struct Step {
  Member Kind;
  std::u16string Text;   // OutputString, TestString, DisplayLine
  UINT64 Attribute = 0;  // SetAttribute, DisplayLine
  UINT64 Column = 0;     // SetCursorPosition
  UINT64 Row = 0;        // SetCursorPosition, DisplayLine
  UINT64 Alignment = 0;  // DisplayLine
  UINT64 Mode = 0;       // SetMode, QueryMode
  bool Flag = false;     // DisplayLine's CallBltHook, EnableCursor's Visible, Reset's ExtendedVerification
};

struct Input {
  std::vector<host::GraphicsMode> Modes;
  UINT32 InitialMode;
  bool HasSetup;
  std::vector<UINT8> Setup;
  std::vector<std::pair<UINT8, int>> Failures;  // service, nth call
  std::vector<Step> Steps;
};

std::u16string Text(FuzzedDataProvider& In, size_t MaxLength) {
  std::vector<CHAR16> Chars = fuzz::String(In, ALPHABET, MaxLength);
  return std::u16string(Chars.begin(), Chars.end() - 1);
}

// A mode of any height up to 0xFFFFFFFF, and of a width a controller shows
// or one of 2^28 pixels or more, whose line buffer and line bitmap no pool
// holds, so that both sides refuse them alike: the image's pool is a bump
// arena that never hands out a freed block again, so a block of megabytes
// between the two could fit on the host side and not on the image's.
// PixelsPerScanLine at times other than the width.
host::GraphicsMode HugeMode(FuzzedDataProvider& In) {
  host::GraphicsMode Mode;
  Mode.Width = In.ConsumeBool() ? In.ConsumeIntegralInRange<UINT32>(UINT32{1} << 28, 0xFFFFFFFF)
                                : In.ConsumeIntegralInRange<UINT32>(8, 1100);
  Mode.Height = In.ConsumeBool() ? In.ConsumeIntegral<UINT32>() : In.ConsumeIntegralInRange<UINT32>(19, 800);
  if (In.ConsumeBool()) Mode.PixelsPerScanLine = In.ConsumeIntegral<UINT32>();
  return Mode;
}

Input Read(FuzzedDataProvider& In) {
  Input I{};
  const int Count = In.ConsumeIntegralInRange(1, 3);
  for (int N = 0; N < Count; ++N) {
    const int Kind = In.ConsumeIntegralInRange(0, 15);
    if (Kind > 1) {
      I.Modes.push_back(SIZES[In.ConsumeIntegralInRange<size_t>(0, std::size(SIZES) - 1)]);
    } else if (Kind == 1) {
      I.Modes.push_back({In.ConsumeIntegralInRange<UINT32>(8, 1100), In.ConsumeIntegralInRange<UINT32>(19, 800)});
    } else {
      I.Modes.push_back(HugeMode(In));
    }
  }
  I.InitialMode = In.ConsumeIntegralInRange<UINT32>(0, static_cast<UINT32>(I.Modes.size() - 1));
  I.HasSetup = In.ConsumeIntegralInRange(0, 3) == 0;
  if (I.HasSetup) {
    I.Setup = In.ConsumeBytes<UINT8>(In.ConsumeIntegralInRange<size_t>(0, 16));
    if (I.Setup.size() > 11 && In.ConsumeBool()) I.Setup[11] = In.ConsumeIntegralInRange<UINT8>(0, 4);
  }
  const int Failures = In.ConsumeIntegralInRange(0, 7) == 0 ? In.ConsumeIntegralInRange(1, 2) : 0;
  for (int N = 0; N < Failures; ++N)
    I.Failures.emplace_back(In.ConsumeIntegralInRange<UINT8>(0, 3), In.ConsumeIntegralInRange(1, 30));
  const int Steps = In.ConsumeIntegralInRange(1, 10);
  for (int N = 0; N < Steps && In.remaining_bytes() > 0; ++N) {
    Step S{};
    S.Kind = MEMBERS[In.ConsumeIntegralInRange<UINT8>(0, std::size(MEMBERS) - 1)];
    switch (S.Kind) {
      case Member::OutputString:
        S.Text = Text(In, 160);
        break;
      case Member::TestString:
        S.Text = Text(In, 40);
        break;
      case Member::DisplayLine:
        S.Text = Text(In, 120);
        S.Attribute = In.ConsumeBool() ? In.ConsumeIntegral<UINT8>() : In.ConsumeIntegral<UINT32>();
        S.Row = In.ConsumeBool() ? In.ConsumeIntegralInRange<UINT32>(0, 45) : In.ConsumeIntegral<UINT32>();
        S.Alignment = In.ConsumeBool() ? In.ConsumeIntegralInRange<UINT32>(0, 3) : In.ConsumeIntegral<UINT32>();
        S.Flag = In.ConsumeBool();
        break;
      case Member::SetAttribute:
        S.Attribute = In.ConsumeBool() ? In.ConsumeIntegral<UINT8>() : In.ConsumeIntegral<UINT64>();
        break;
      case Member::SetCursorPosition:
        S.Column = In.ConsumeBool() ? In.ConsumeIntegralInRange<UINT64>(0, 140) : In.ConsumeIntegral<UINT64>();
        S.Row = In.ConsumeBool() ? In.ConsumeIntegralInRange<UINT64>(0, 45) : In.ConsumeIntegral<UINT64>();
        break;
      case Member::EnableCursor:
        S.Flag = In.ConsumeBool();
        break;
      case Member::SetMode:
      case Member::QueryMode:
        S.Mode = In.ConsumeBool() ? In.ConsumeIntegralInRange<UINT64>(0, 5) : In.ConsumeIntegral<UINT64>();
        break;
      case Member::ClearScreen:
        break;
      case Member::Reset:
        S.Flag = In.ConsumeBool();
        break;
    }
    I.Steps.push_back(std::move(S));
  }
  return I;
}

// The one graphics output device, reset to each scenario's modes: its
// framebuffer's memory is not allocated again for every input.
host::GraphicsOutput& SharedGraphicsOutput() {
  static host::GraphicsOutput Device({});
  return Device;
}

// The board of one input: the description's graphics controller (on the
// shared device), the firmware volume and the HII services. A Setup
// variable of the input's own bytes, of any size, stands in for the
// description's.
struct Board {
  explicit Board(const Input& I) : Graphics(Platform, Description) {
    Description.GraphicsModes = I.Modes;
    Description.InitialGraphicsMode = I.InitialMode;
  }
  host::BoardDescription Description;
  host::Platform Platform;
  host::GraphicsBoard Graphics;
};

void RecordMode(diff::Record& R, const EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out) {
  const EFI_SIMPLE_TEXT_OUTPUT_MODE* Mode = Out->Mode;
  R.Add("mode max %d mode %d attribute 0x%X cursor %d,%d visible %u", Mode->MaxMode, Mode->Mode, Mode->Attribute,
        Mode->CursorColumn, Mode->CursorRow, Mode->CursorVisible);
}

// The screen, as one hash per 19-pixel band of rows (so a difference says
// where). Its comparisons are the harness's, not the module's: left out of
// the coverage the fuzzer steers by, where every pixel's would cost more
// than the rest of the input.
// The part of the screen the model keeps: all of it but for a huge mode.
__attribute__((no_sanitize("coverage"))) void RecordScreen(diff::Record& R, host::GraphicsOutput& Gop) {
  const auto& Pixels = Gop.Framebuffer();  // row after row, Stride() pixels apart
  for (UINT32 Band = 0; Band * 19 < Gop.KeptHeight(); ++Band) {
    UINT64 Hash = 1469598103934665603ull;
    for (UINT32 Y = Band * 19; Y < std::min(Gop.KeptHeight(), Band * 19 + 19); ++Y) {
      const size_t First = size_t{Y} * Gop.Stride();
      for (size_t N = First; N < First + Gop.KeptWidth(); ++N) {
        UINT32 Word;
        std::memcpy(&Word, &Pixels[N], 4);
        Hash = (Hash ^ Word) * 1099511628211ull;
      }
    }
    R.Add("screen rows %u.. %016llX", Band * 19, static_cast<unsigned long long>(Hash));
  }
}

diff::Record Scenario(diff::Side Side, const Input& I) {
  diff::Record R;
  Board B(I);
  host::ModuleUnderTest M = diff::OpenModule(B.Platform, Side, "GraphicConsoleDxe.efi", false,
                                             reinterpret_cast<UINT64>(&GraphicConsoleDxeEntry));
  if (M.IsImage()) M.Runner()->AttachSystemTable(B.Platform);
  // The host side's pool holds what the image runner's pool region holds.
  B.Platform.pool.SetCapacity(host::ImageRunner::POOL_BYTES);
  FUZZ_CHECK(B.Graphics.InstallController(&SharedGraphicsOutput()) == EFI_SUCCESS);
  FUZZ_CHECK(B.Graphics.InstallFirmwareVolume() == EFI_SUCCESS);
  FUZZ_CHECK(B.Graphics.InstallHii() == EFI_SUCCESS);
  if (I.HasSetup) B.Platform.SetVariable(u"Setup", host::GraphicsBoard::SETUP_VARIABLE_GUID, 0x7, I.Setup);
  host::GraphicsOutput& Gop = *B.Graphics.gop;
  const EFI_HANDLE Controller = B.Graphics.Controller;

  const EFI_STATUS Entry =
      host::CallModule(M.EntryPoint<EFI_IMAGE_ENTRY_POINT>(), B.Platform.NewImageHandle(), B.Platform.SystemTable());
  R.Status("entry", Entry);
  R.Add("packages %zu", B.Graphics.database.NewPackageListCalls().size());
  const EFI_STATUS Connect = B.Platform.BootServices()->ConnectController(Controller, nullptr, nullptr, FALSE);
  R.Status("connect", Connect);
  auto* Out =
      static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(B.Platform.Find(Controller, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
  auto* Line = static_cast<GC_LINE_DISPLAY_PROTOCOL*>(B.Platform.Find(Controller, GC_LINE_DISPLAY_PROTOCOL_GUID));
  R.Add("text output %d line display %d", Out != nullptr, Line != nullptr);
  R.Calls(Gop.Calls());
  size_t GopSeen = Gop.Calls().size();
  size_t FontSeen = 0;

  static const char* const Services[] = {"AllocatePool", "Blt", "StringToImage", "GetGlyph"};
  for (const auto& [Service, Nth] : I.Failures) B.Platform.faults.Fail(Services[Service], Nth, EFI_DEVICE_ERROR);

  if (Out != nullptr) {
    RecordMode(R, Out);
    for (const Step& S : I.Steps) {
      switch (S.Kind) {
        case Member::OutputString:
          R.Status("output-string", host::CallModule(Out->OutputString, Out, M.String(S.Text)));
          break;
        case Member::TestString:
          R.Status("test-string", host::CallModule(Out->TestString, Out, M.String(S.Text)));
          break;
        case Member::DisplayLine:
          if (Line == nullptr) break;
          R.Status("display-line", host::CallModule(Line->DisplayLine, Line, M.String(S.Text),
                                                    static_cast<UINT32>(S.Attribute), static_cast<UINT32>(S.Row),
                                                    static_cast<UINT32>(S.Alignment), static_cast<BOOLEAN>(S.Flag)));
          break;
        case Member::SetAttribute:
          R.Add("set-attribute " + host::Hex(S.Attribute));
          R.Status("set-attribute", host::CallModule(Out->SetAttribute, Out, static_cast<UINTN>(S.Attribute)));
          break;
        case Member::SetCursorPosition:
          R.Status("set-cursor", host::CallModule(Out->SetCursorPosition, Out, static_cast<UINTN>(S.Column),
                                                  static_cast<UINTN>(S.Row)));
          break;
        case Member::EnableCursor:
          R.Status("enable-cursor", host::CallModule(Out->EnableCursor, Out, static_cast<BOOLEAN>(S.Flag)));
          break;
        case Member::SetMode:
          R.Status("set-mode", host::CallModule(Out->SetMode, Out, static_cast<UINTN>(S.Mode)));
          break;
        case Member::QueryMode: {
          auto* Answer = static_cast<UINTN*>(M.Memory(3 * sizeof(UINTN)));
          Answer[0] = Answer[1] = Answer[2] = 0x5A5A5A5A5A5A5A5Aull;
          R.Status("query-mode",
                   host::CallModule(Out->QueryMode, Out, static_cast<UINTN>(S.Mode), &Answer[0], &Answer[1]));
          R.Add("query-mode answer %zX %zX %zX", size_t(Answer[0]), size_t(Answer[1]), size_t(Answer[2]));
          break;
        }
        case Member::ClearScreen:
          R.Status("clear-screen", host::CallModule(Out->ClearScreen, Out));
          break;
        case Member::Reset:
          R.Status("reset", host::CallModule(Out->Reset, Out, static_cast<BOOLEAN>(S.Flag)));
          break;
      }
      RecordMode(R, Out);
      R.Calls(Gop.Calls(), GopSeen);
      GopSeen = Gop.Calls().size();
      R.Calls(B.Graphics.font.Calls(), FontSeen);
      FontSeen = B.Graphics.font.Calls().size();
      R.Add("pool live %zu", B.Platform.pool.LiveCount());
    }
  }
  B.Platform.faults.Clear();
  RecordScreen(R, Gop);
  R.Status("disconnect", B.Platform.BootServices()->DisconnectController(Controller, nullptr, nullptr));
  diff::RecordEnd(R, B.Platform, M);
  return R;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return diff::RunBothSides(Data, Size, Read, Scenario);
}
