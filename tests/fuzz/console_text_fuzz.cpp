// Fuzz target: the console's text drawing. OutputString, TestString and
// DisplayLine with any string, on any text mode, with fonts whose glyphs
// have any width and height, and with the font service, the pool and the
// graphics output failing at any call. After every operation it checks
// what the console promises: the cursor inside the text area and its
// visibility kept, the line buffer empty, nothing drawn outside the text
// area, no pool block left behind, nothing freed twice.
#include <algorithm>
#include <vector>

#include "tests/fuzz/console_board.h"

namespace {

using fuzz::ConsoleBoard;

// Boards with every text mode valid somewhere, small enough to run fast,
// each starting in the graphics mode text mode 0 takes; then boards whose
// text mode 3 is huge (a mode 226,050,912 pixels wide, whose line bitmap
// wrapped to 128 bytes in 32 bits, and one 0xFFFFFFFF high with longer
// scan lines), and one whose second mode the input makes, of any size.
struct TextBoard {
  std::vector<host::GraphicsMode> Modes;
  UINT32 InitialMode;
};
const std::vector<TextBoard> Boards = {
    {{{640, 480}}, 0},
    {{{800, 600}}, 0},
    {{{640, 480}, {800, 600}, {1024, 768}}, 1},
    {{{656, 500}, {1280, 1024}}, 0},
    {{{800, 600}, {226050912, 600}}, 0},
    {{{800, 600}, {1024, 0xFFFFFFFF, 1280}}, 0},
};

constexpr CHAR16 WideChar = u'\x4E00';
// Characters the fuzzer gives glyphs of its own size to.
constexpr CHAR16 OddChars[] = {u'\x2500', u'\x2502', u'\x2588', u'\xFFFD', u'A', u' '};

// Control characters, line breaks of the font service, test font letters,
// the wide glyph, the odd glyphs and characters no font has.
const std::vector<CHAR16> Alphabet = {
    u'\b',     u'\n',     u'\r',     u'A',  u'B',      u'z',      u' ',      u'~',      WideChar,  u'\x2500', u'\x2502',
    u'\x2588', u'\xFFFD', u'\x0001', u'\t', u'\x007F', u'\x0085', u'\x2028', u'\x000B', u'\x000C', u'\x00E9', u'\x3000',
};

// One glyph of any size up to 40x40; its pixels from one pattern byte.
host::Glyph OddGlyph(FuzzedDataProvider& In) {
  host::Glyph Shape;
  Shape.Width = In.ConsumeIntegralInRange<UINT16>(0, 40);
  Shape.Height = In.ConsumeIntegralInRange<UINT16>(0, 40);
  const UINT8 Pattern = In.ConsumeIntegral<UINT8>() | 1;
  Shape.Pixels.resize(size_t(Shape.Width) * Shape.Height);
  for (size_t I = 0; I < Shape.Pixels.size(); ++I) Shape.Pixels[I] = (Pattern >> (I % 8)) & 1;
  return Shape;
}

void BuildFont(ConsoleBoard& Board, FuzzedDataProvider& In) {
  if (In.ConsumeBool()) {
    FUZZ_CHECK(Board.Database.AddPackageList(host::TestFontPackageList()) == EFI_SUCCESS);
    FUZZ_CHECK(Board.Database.AddPackageList(host::TestFontPackageList(0, 0, {WideChar})) == EFI_SUCCESS);
  }
  const int Odd = In.ConsumeIntegralInRange(0, 3);
  for (int I = 0; I < Odd; ++I) {
    const CHAR16 Char = OddChars[In.ConsumeIntegralInRange<size_t>(0, std::size(OddChars) - 1)];
    Board.Database.AddGlyph(Char, OddGlyph(In));
  }
}

// Failures of the services the console calls while it draws.
void InjectFaults(ConsoleBoard& Board, FuzzedDataProvider& In) {
  static const char* const Services[] = {"GetGlyph", "StringToImage", "AllocatePool", "Blt"};
  const int Count = In.ConsumeIntegralInRange(0, 2);
  for (int I = 0; I < Count; ++I) {
    const char* Service = Services[In.ConsumeIntegralInRange<size_t>(0, std::size(Services) - 1)];
    Board.Platform.faults.Fail(Service, In.ConsumeIntegralInRange(0, 40), EFI_DEVICE_ERROR);
  }
}

struct Area {
  UINT64 X, Y, Width, Height;
  bool Holds(UINT64 X0, UINT64 Y0, UINT64 W, UINT64 H) const {
    return X0 >= X && Y0 >= Y && X0 + W <= X + Width && Y0 + H <= Y + Height;
  }
};

Area TextArea(const GC_DEVICE* Device) {
  return {Device->OriginX, Device->OriginY, UINT64(Device->Columns) * 8, UINT64(Device->Rows) * 19};
}

// A Blt that breaks an invariant: say which call, and stop.
void CheckBlt(bool Holds, const host::GopCall& Call, const char* What) {
  if (Holds) return;
  std::fprintf(stderr, "Blt %s: operation %d, source (%zu, %zu), destination (%zu, %zu), %zu x %zu, status %zx\n", What,
               int(Call.BltOperation), size_t(Call.SourceX), size_t(Call.SourceY), size_t(Call.DestinationX),
               size_t(Call.DestinationY), size_t(Call.Width), size_t(Call.Height), size_t(Call.Status));
  std::abort();
}

// The graphics output calls from index First on: none refused as lying
// outside the screen, and, when Inside is given, every pixel they read or
// write on the screen inside that area.
void CheckDrawing(const host::GraphicsOutput& Gop, size_t First, const Area* Inside) {
  const auto& Calls = Gop.Calls();
  for (size_t I = First; I < Calls.size(); ++I) {
    const host::GopCall& Call = Calls[I];
    if (Call.Operation != host::GopOperation::Blt) continue;
    // A rectangle with nothing in it draws nothing, refused or not.
    if (Call.Width == 0 || Call.Height == 0) continue;
    CheckBlt(Call.Status != EFI_INVALID_PARAMETER, Call, "outside the screen");
    if (Inside == nullptr) continue;
    if (Call.BltOperation == EfiBltVideoToBltBuffer || Call.BltOperation == EfiBltVideoToVideo)
      CheckBlt(Inside->Holds(Call.SourceX, Call.SourceY, Call.Width, Call.Height), Call, "reads outside the text area");
    if (Call.BltOperation != EfiBltVideoToBltBuffer)
      CheckBlt(Inside->Holds(Call.DestinationX, Call.DestinationY, Call.Width, Call.Height), Call,
               "draws outside the text area");
  }
}

// The cursor stands in a cell of the current text mode.
void CheckCursor(GC_DEVICE* Device) {
  const EFI_SIMPLE_TEXT_OUTPUT_MODE* Mode = Device->TextOut.Mode;
  if (Device->Columns == 0 || Device->Rows == 0) return;
  FUZZ_CHECK(Mode->CursorColumn >= 0 && UINT32(Mode->CursorColumn) < Device->Columns);
  FUZZ_CHECK(Mode->CursorRow >= 0 && UINT32(Mode->CursorRow) < Device->Rows);
  FUZZ_CHECK(Mode->CursorVisible == FALSE || Mode->CursorVisible == TRUE);
}

bool IsFailure(EFI_STATUS Status) { return Status == EFI_DEVICE_ERROR || Status == EFI_OUT_OF_RESOURCES; }

void OutputString(ConsoleBoard& Board, FuzzedDataProvider& In) {
  GC_DEVICE* Device = Board.Device();
  std::vector<CHAR16> Text = fuzz::String(In, Alphabet, 200);
  const BOOLEAN Visible = Device->TextOut.Mode->CursorVisible;
  const size_t Blocks = Board.Platform.pool.LiveCount();
  const size_t First = Board.Gop->Calls().size();
  const Area Region = TextArea(Device);
  const bool HasMode = Device->Columns != 0 && LineBuffer.Buffer != nullptr && LineBuffer.Capacity > Device->Columns;

  const EFI_STATUS Status = Device->TextOut.OutputString(&Device->TextOut, Text.data());

  FUZZ_CHECK(Status == EFI_SUCCESS || Status == EFI_WARN_UNKNOWN_GLYPH || IsFailure(Status) ||
             (!HasMode && Status == EFI_UNSUPPORTED));
  FUZZ_CHECK(LineBuffer.Count == 0 && LineBuffer.PendingCells == 0);
  FUZZ_CHECK(Device->TextOut.Mode->CursorVisible == Visible);
  FUZZ_CHECK(Board.Platform.pool.LiveCount() == Blocks);
  CheckDrawing(*Board.Gop, First, HasMode ? &Region : nullptr);
}

void TestString(ConsoleBoard& Board, FuzzedDataProvider& In) {
  GC_DEVICE* Device = Board.Device();
  std::vector<CHAR16> Text = fuzz::String(In, Alphabet, 100);
  const EFI_SIMPLE_TEXT_OUTPUT_MODE Before = *Device->TextOut.Mode;
  const size_t Blocks = Board.Platform.pool.LiveCount();
  const size_t First = Board.Gop->Calls().size();

  const EFI_STATUS Status = Device->TextOut.TestString(&Device->TextOut, Text.data());

  FUZZ_CHECK(Status == EFI_SUCCESS || Status == EFI_UNSUPPORTED || IsFailure(Status));
  const EFI_SIMPLE_TEXT_OUTPUT_MODE& After = *Device->TextOut.Mode;
  FUZZ_CHECK(After.CursorColumn == Before.CursorColumn && After.CursorRow == Before.CursorRow &&
             After.CursorVisible == Before.CursorVisible);
  FUZZ_CHECK(Board.Gop->Calls().size() == First);
  FUZZ_CHECK(Board.Platform.pool.LiveCount() == Blocks);
}

void DisplayLine(ConsoleBoard& Board, FuzzedDataProvider& In) {
  GC_DEVICE* Device = Board.Device();
  std::vector<CHAR16> Text = fuzz::String(In, Alphabet, 120);
  const UINT32 Attribute = In.ConsumeBool() ? In.ConsumeIntegral<UINT8>() : In.ConsumeIntegral<UINT32>();
  const UINT32 Row = In.ConsumeBool() ? In.ConsumeIntegralInRange<UINT32>(0, 60) : In.ConsumeIntegral<UINT32>();
  const UINT32 Alignment = In.ConsumeBool() ? In.ConsumeIntegralInRange<UINT32>(0, 3) : In.ConsumeIntegral<UINT32>();
  const BOOLEAN CallHook = In.ConsumeBool();
  const EFI_SIMPLE_TEXT_OUTPUT_MODE Before = *Device->TextOut.Mode;
  const size_t Blocks = Board.Platform.pool.LiveCount();
  const size_t First = Board.Gop->Calls().size();
  const bool HasMode = Device->Columns != 0;
  const Area Region = TextArea(Device);

  const EFI_STATUS Status =
      Device->LineDisplay.DisplayLine(&Device->LineDisplay, Text.data(), Attribute, Row, Alignment, CallHook);

  FUZZ_CHECK(Status == EFI_SUCCESS || Status == EFI_INVALID_PARAMETER || IsFailure(Status) ||
             (!HasMode && Status == EFI_UNSUPPORTED));
  if (Alignment > 2) FUZZ_CHECK(Status != EFI_SUCCESS);
  const EFI_SIMPLE_TEXT_OUTPUT_MODE& After = *Device->TextOut.Mode;
  FUZZ_CHECK(After.CursorColumn == Before.CursorColumn && After.CursorRow == Before.CursorRow &&
             After.CursorVisible == Before.CursorVisible && After.Attribute == Before.Attribute);
  FUZZ_CHECK(Board.Platform.pool.LiveCount() == Blocks);
  // One whole row of the text area, or nothing at all.
  const size_t Drawn = Board.Gop->Calls().size() - First;
  FUZZ_CHECK(Drawn == (Status == EFI_SUCCESS ? 1u : 0u));
  if (Drawn == 1) {
    const host::GopCall& Call = Board.Gop->Calls().back();
    FUZZ_CHECK(Call.Width == Region.Width && Call.Height == 19 && Call.DestinationX == Region.X);
  }
  CheckDrawing(*Board.Gop, First, HasMode ? &Region : nullptr);
}

// The other members, so strings meet every cursor place, colour and mode.
void OtherMember(ConsoleBoard& Board, FuzzedDataProvider& In) {
  GC_DEVICE* Device = Board.Device();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextOut = &Device->TextOut;
  const size_t First = Board.Gop->Calls().size();
  switch (In.ConsumeIntegralInRange(0, 4)) {
    case 0:
      TextOut->SetAttribute(TextOut, In.ConsumeIntegral<UINT8>());
      break;
    case 1: {
      const UINTN Column = In.ConsumeIntegralInRange<UINTN>(0, 170);
      const UINTN Row = In.ConsumeIntegralInRange<UINTN>(0, 60);
      const EFI_STATUS Status = TextOut->SetCursorPosition(TextOut, Column, Row);
      FUZZ_CHECK((Status == EFI_SUCCESS) == (Column < Device->Columns && Row < Device->Rows));
      break;
    }
    case 2:
      TextOut->EnableCursor(TextOut, In.ConsumeBool());
      break;
    case 3: {
      const UINTN Mode = In.ConsumeIntegralInRange<UINTN>(0, 4);
      const EFI_STATUS Status = TextOut->SetMode(TextOut, Mode);
      if (Status == EFI_SUCCESS) {
        FUZZ_CHECK(TextOut->Mode->Mode == INT32(Mode));
        FUZZ_CHECK(LineBuffer.Buffer != nullptr && LineBuffer.Capacity > Device->Columns);
        FUZZ_CHECK(TextOut->Mode->CursorColumn == 0 && TextOut->Mode->CursorRow == 0);
      }
      break;
    }
    default:
      TextOut->ClearScreen(TextOut);
      break;
  }
  CheckDrawing(*Board.Gop, First, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzedDataProvider In(Data, Size);
  const size_t Pick = In.ConsumeIntegralInRange<size_t>(0, Boards.size());
  const TextBoard Chosen = Pick < Boards.size() ? Boards[Pick] : TextBoard{{{800, 600}, fuzz::AnyGraphicsMode(In)}, 0};
  ConsoleBoard Board(Chosen.Modes, Chosen.InitialMode);
  FUZZ_CHECK(Board.Connect() == EFI_SUCCESS);
  FUZZ_CHECK(Board.Device() != nullptr);
  BuildFont(Board, In);
  InjectFaults(Board, In);

  for (int Step = 0; Step < 12 && In.remaining_bytes() > 0; ++Step) {
    switch (In.ConsumeIntegralInRange(0, 5)) {
      case 0:
      case 1:
        OutputString(Board, In);
        break;
      case 2:
        TestString(Board, In);
        break;
      case 3:
        DisplayLine(Board, In);
        break;
      default:
        OtherMember(Board, In);
        break;
    }
    CheckCursor(Board.Device());
    FUZZ_CHECK(Board.Platform.Misuses().empty());
  }
  Board.Finish();
  return 0;
}
