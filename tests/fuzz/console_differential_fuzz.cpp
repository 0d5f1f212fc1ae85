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

constexpr host::GraphicsMode kSizes[] = {{640, 480}, {800, 600}, {1024, 768}, {656, 500},
                                         {648, 494}, {720, 400}, {640, 475},  {600, 400}};

// Control characters, letters, line breaks of the font service, box and
// block characters, characters the font lacks.
const std::vector<CHAR16> kAlphabet = {
    u'\b',     u'\n',     u'\r',     u'A',      u'B',      u'z',      u' ',      u'~',      u'\x4E00', u'\x2500',
    u'\x2502', u'\x2588', u'\xFFFD', u'\x0001', u'\t',     u'\x007F', u'\x0085', u'\x2028', u'\x000B', u'\x000C',
    u'\x00E9', u'\x3000', u'\x2554', u'\x25BA', u'\x2191', u'\x00A0', u'0',      u'\x2591',
};

struct Step {
  UINT8 Kind;
  std::u16string Text;
  UINT64 A, B, C;
  bool Flag;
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
  std::vector<CHAR16> Chars = fuzz::String(In, kAlphabet, MaxLength);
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
      I.Modes.push_back(kSizes[In.ConsumeIntegralInRange<size_t>(0, std::size(kSizes) - 1)]);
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
    S.Kind = In.ConsumeIntegralInRange<UINT8>(0, 11);
    switch (S.Kind) {
      case 0:
      case 1:
      case 2:
        S.Text = Text(In, 160);
        break;
      case 3:  // TestString
        S.Text = Text(In, 40);
        break;
      case 4:  // DisplayLine
        S.Text = Text(In, 120);
        S.A = In.ConsumeBool() ? In.ConsumeIntegral<UINT8>() : In.ConsumeIntegral<UINT32>();
        S.B = In.ConsumeBool() ? In.ConsumeIntegralInRange<UINT32>(0, 45) : In.ConsumeIntegral<UINT32>();
        S.C = In.ConsumeBool() ? In.ConsumeIntegralInRange<UINT32>(0, 3) : In.ConsumeIntegral<UINT32>();
        S.Flag = In.ConsumeBool();
        break;
      case 5:  // SetAttribute
        S.A = In.ConsumeBool() ? In.ConsumeIntegral<UINT8>() : In.ConsumeIntegral<UINT64>();
        break;
      case 6:  // SetCursorPosition
        S.A = In.ConsumeBool() ? In.ConsumeIntegralInRange<UINT64>(0, 140) : In.ConsumeIntegral<UINT64>();
        S.B = In.ConsumeBool() ? In.ConsumeIntegralInRange<UINT64>(0, 45) : In.ConsumeIntegral<UINT64>();
        break;
      case 7:  // EnableCursor
        S.Flag = In.ConsumeBool();
        break;
      case 8:  // SetMode
      case 9:  // QueryMode
        S.A = In.ConsumeBool() ? In.ConsumeIntegralInRange<UINT64>(0, 5) : In.ConsumeIntegral<UINT64>();
        break;
      case 10:  // ClearScreen
        break;
      default:  // Reset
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

void RecordGop(diff::Record& R, const host::GraphicsOutput& Gop, size_t First) {
  static const char* const Operations[] = {"query-mode", "set-mode", "blt"};
  const auto& Calls = Gop.Calls();
  for (size_t N = First; N < Calls.size(); ++N) {
    const host::GopCall& C = Calls[N];
    R.Add("gop %s mode %u op %d src %zu,%zu dst %zu,%zu %zux%zu delta %zu 0x%zX", Operations[int(C.Operation)],
          C.ModeNumber, int(C.BltOperation), size_t(C.SourceX), size_t(C.SourceY), size_t(C.DestinationX),
          size_t(C.DestinationY), size_t(C.Width), size_t(C.Height), size_t(C.Delta), size_t(C.Status));
  }
}

void RecordFont(diff::Record& R, const host::HiiFont& Font, size_t First) {
  const auto& Calls = Font.Calls();
  for (size_t N = First; N < Calls.size(); ++N) {
    const host::FontCall& C = Calls[N];
    std::string Text;
    for (CHAR16 Char : C.Text) Text += std::to_string(int(Char)) + " ";
    R.Add("font %s [%s] flags 0x%X info %d mask 0x%X fg %02X%02X%02X bg %02X%02X%02X onto %d at %zu,%zu %ux%u 0x%zX",
          C.Service.c_str(), Text.c_str(), C.Flags, C.HasStringInfo, C.FontInfoMask, C.Foreground.Red,
          C.Foreground.Green, C.Foreground.Blue, C.Background.Red, C.Background.Green, C.Background.Blue,
          C.OntoCallersImage, size_t(C.BltX), size_t(C.BltY), C.Width, C.Height, size_t(C.Status));
  }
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
  diff::Module M(B.Platform, Side, "GraphicConsoleDxe.efi", false, reinterpret_cast<UINT64>(&GraphicConsoleDxeEntry));
  if (M.IsImage()) M.Runner()->AttachSystemTable(B.Platform);
  // The host side's pool holds what the image runner's pool region holds.
  B.Platform.pool.SetCapacity(host::ImageRunner::kPoolBytes);
  FUZZ_CHECK(B.Graphics.InstallController(&SharedGraphicsOutput()) == EFI_SUCCESS);
  FUZZ_CHECK(B.Graphics.InstallFirmwareVolume() == EFI_SUCCESS);
  FUZZ_CHECK(B.Graphics.InstallHii() == EFI_SUCCESS);
  if (I.HasSetup) B.Platform.SetVariable(u"Setup", host::GraphicsBoard::kSetupVariableGuid, 0x7, I.Setup);
  host::GraphicsOutput& Gop = *B.Graphics.gop;
  const EFI_HANDLE Controller = B.Graphics.Controller;

  const EFI_STATUS Entry =
      host::CallModule(M.EntryPoint<EFI_IMAGE_ENTRY_POINT>(), B.Platform.NewImageHandle(), B.Platform.SystemTable());
  R.Add("entry 0x%llX packages %zu", static_cast<unsigned long long>(Entry),
        B.Graphics.database.NewPackageListCalls().size());
  const EFI_STATUS Connect = B.Platform.BootServices()->ConnectController(Controller, nullptr, nullptr, FALSE);
  R.Add("connect 0x%llX", static_cast<unsigned long long>(Connect));
  auto* Out =
      static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(B.Platform.Find(Controller, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
  auto* Line = static_cast<GC_LINE_DISPLAY_PROTOCOL*>(B.Platform.Find(Controller, GC_LINE_DISPLAY_PROTOCOL_GUID));
  R.Add("text output %d line display %d", Out != nullptr, Line != nullptr);
  RecordGop(R, Gop, 0);
  size_t GopSeen = Gop.Calls().size();
  size_t FontSeen = 0;

  static const char* const Services[] = {"AllocatePool", "Blt", "StringToImage", "GetGlyph"};
  for (const auto& [Service, Nth] : I.Failures) B.Platform.faults.Fail(Services[Service], Nth, EFI_DEVICE_ERROR);

  if (Out != nullptr) {
    RecordMode(R, Out);
    for (const Step& S : I.Steps) {
      EFI_STATUS Status = EFI_SUCCESS;
      switch (S.Kind) {
        case 0:
        case 1:
        case 2: {
          auto* String = static_cast<CHAR16*>(M.Memory(sizeof(CHAR16) * (S.Text.size() + 1)));
          std::copy(S.Text.begin(), S.Text.end(), String);
          Status = host::CallModule(Out->OutputString, Out, String);
          R.Add("output-string 0x%zX", size_t(Status));
          break;
        }
        case 3: {
          auto* String = static_cast<CHAR16*>(M.Memory(sizeof(CHAR16) * (S.Text.size() + 1)));
          std::copy(S.Text.begin(), S.Text.end(), String);
          Status = host::CallModule(Out->TestString, Out, String);
          R.Add("test-string 0x%zX", size_t(Status));
          break;
        }
        case 4: {
          if (Line == nullptr) break;
          auto* String = static_cast<CHAR16*>(M.Memory(sizeof(CHAR16) * (S.Text.size() + 1)));
          std::copy(S.Text.begin(), S.Text.end(), String);
          Status = host::CallModule(Line->DisplayLine, Line, String, static_cast<UINT32>(S.A), static_cast<UINT32>(S.B),
                                    static_cast<UINT32>(S.C), static_cast<BOOLEAN>(S.Flag));
          R.Add("display-line 0x%zX", size_t(Status));
          break;
        }
        case 5:
          Status = host::CallModule(Out->SetAttribute, Out, static_cast<UINTN>(S.A));
          R.Add("set-attribute 0x%llX 0x%zX", static_cast<unsigned long long>(S.A), size_t(Status));
          break;
        case 6:
          Status = host::CallModule(Out->SetCursorPosition, Out, static_cast<UINTN>(S.A), static_cast<UINTN>(S.B));
          R.Add("set-cursor 0x%zX", size_t(Status));
          break;
        case 7:
          Status = host::CallModule(Out->EnableCursor, Out, static_cast<BOOLEAN>(S.Flag));
          R.Add("enable-cursor 0x%zX", size_t(Status));
          break;
        case 8:
          Status = host::CallModule(Out->SetMode, Out, static_cast<UINTN>(S.A));
          R.Add("set-mode 0x%zX", size_t(Status));
          break;
        case 9: {
          auto* Answer = static_cast<UINTN*>(M.Memory(3 * sizeof(UINTN)));
          Answer[0] = Answer[1] = Answer[2] = 0x5A5A5A5A5A5A5A5Aull;
          Status = host::CallModule(Out->QueryMode, Out, static_cast<UINTN>(S.A), &Answer[0], &Answer[1]);
          R.Add("query-mode 0x%zX %zX %zX %zX", size_t(Status), size_t(Answer[0]), size_t(Answer[1]),
                size_t(Answer[2]));
          break;
        }
        case 10:
          Status = host::CallModule(Out->ClearScreen, Out);
          R.Add("clear-screen 0x%zX", size_t(Status));
          break;
        default:
          Status = host::CallModule(Out->Reset, Out, static_cast<BOOLEAN>(S.Flag));
          R.Add("reset 0x%zX", size_t(Status));
          break;
      }
      RecordMode(R, Out);
      RecordGop(R, Gop, GopSeen);
      GopSeen = Gop.Calls().size();
      RecordFont(R, B.Graphics.font, FontSeen);
      FontSeen = B.Graphics.font.Calls().size();
      R.Add("pool live %zu", B.Platform.pool.LiveCount());
    }
  }
  B.Platform.faults.Clear();
  RecordScreen(R, Gop);
  const EFI_STATUS Disconnect = B.Platform.BootServices()->DisconnectController(Controller, nullptr, nullptr);
  R.Add("disconnect 0x%llX", static_cast<unsigned long long>(Disconnect));
  R.Add("pool live %zu leaks %zu", B.Platform.pool.LiveCount(), B.Platform.pool.Leaks().size());
  M.Faults(R);
  R.Misuses(B.Platform);
  return R;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return diff::RunBothSides(Data, Size, Read, Scenario);
}
