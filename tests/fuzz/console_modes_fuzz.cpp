// Fuzz target: the console's text modes on any list of graphics modes, with
// any Setup variable contents, and with mode queries and allocations
// failing. It checks what Start, the mode map, the Setup option and
// SetMode promise: Start succeeds exactly when mode 0 can be placed, and
// undoes everything when it fails; every valid text mode fits its graphics
// mode, which the device really offers; SetMode centres the text area on
// the screen; only entry 0's resolution of the table ever changes.
#include <algorithm>
#include <vector>

#include "tests/fuzz/console_board.h"

namespace {

using fuzz::ConsoleBoard;

// Resolutions the table and the Setup option name, and their near misses.
const host::GraphicsMode Known[] = {
    {640, 480}, {800, 600}, {1024, 768}, {1280, 1024}, {1680, 1050}, {640, 475},  {639, 475},
    {640, 474}, {8, 19},    {0, 0},      {0, 600},     {800, 0},     {1600, 900}, {656, 500},
};

std::vector<host::GraphicsMode> Modes(FuzzedDataProvider& In) {
  std::vector<host::GraphicsMode> List(In.ConsumeIntegralInRange<size_t>(0, 6));
  for (auto& Mode : List) {
    Mode = In.ConsumeBool() ? Known[In.ConsumeIntegralInRange<size_t>(0, std::size(Known) - 1)]
                            : fuzz::AnyGraphicsMode(In);
  }
  return List;
}

bool Offers(const std::vector<host::GraphicsMode>& List, UINT32 Width, UINT32 Height) {
  return std::any_of(List.begin(), List.end(), [&](const auto& M) { return M.Width == Width && M.Height == Height; });
}

// The table entries other than 0's resolution are never written.
void CheckTable(const GC_TEXT_MODE (&Before)[GC_TEXT_MODE_COUNT]) {
  FUZZ_CHECK(TextModeTable[0].ModeNumber == 0 && TextModeTable[0].Columns == 80 && TextModeTable[0].Rows == 25);
  for (UINTN K = 1; K < GC_TEXT_MODE_COUNT; ++K) {
    FUZZ_CHECK(TextModeTable[K].ModeNumber == Before[K].ModeNumber && TextModeTable[K].Columns == Before[K].Columns &&
               TextModeTable[K].Rows == Before[K].Rows &&
               TextModeTable[K].HorizontalResolution == Before[K].HorizontalResolution &&
               TextModeTable[K].VerticalResolution == Before[K].VerticalResolution);
  }
}

// A started console's mode map against the graphics modes it was built on.
void CheckModeMap(ConsoleBoard& Board, const std::vector<host::GraphicsMode>& List) {
  GC_DEVICE* Device = Board.Device();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextOut = &Device->TextOut;
  // 4 on any sound list of modes; a mode 0 pixels wide or high can stop
  // the largest-mode search from finding mode 3 its mode.
  FUZZ_CHECK(TextOut->Mode->MaxMode >= 1 && TextOut->Mode->MaxMode <= 4);
  for (UINTN K = 0; K < GC_TEXT_MODE_COUNT; ++K) {
    const GC_MODE_MAP_ENTRY& Entry = Device->ModeMap[K];
    FUZZ_CHECK(Entry.ModeNumber == INT32(K));
    UINTN Columns = 0;
    UINTN Rows = 0;
    const EFI_STATUS Status = TextOut->QueryMode(TextOut, K, &Columns, &Rows);
    FUZZ_CHECK((Status == EFI_SUCCESS) == (Entry.Valid != 0));
    if (Entry.Valid == 0) continue;
    FUZZ_CHECK(Entry.ModeNumber < TextOut->Mode->MaxMode);
    FUZZ_CHECK(Entry.GraphicsModeNumber < List.size());
    const host::GraphicsMode& Graphics = List[Entry.GraphicsModeNumber];
    FUZZ_CHECK(Entry.HorizontalResolution == Graphics.Width && Entry.VerticalResolution == Graphics.Height);
    FUZZ_CHECK(Entry.Columns != 0 && Entry.Rows != 0);
    FUZZ_CHECK(UINT64(Entry.Columns) * 8 <= Graphics.Width && UINT64(Entry.Rows) * 19 <= Graphics.Height);
    FUZZ_CHECK(Columns == Entry.Columns && Rows == Entry.Rows);
  }
  FUZZ_CHECK(Device->ModeMap[0].Valid == 1);
  FUZZ_CHECK(TextOut->QueryMode(TextOut, 4, nullptr, nullptr) == EFI_UNSUPPORTED);
}

// SetMode to every text mode: the valid ones are set and centred on the
// screen, the others refused with nothing changed. A valid mode whose line
// buffer the pool cannot hold is set all the same and refused with
// EFI_OUT_OF_RESOURCES.
void CheckSetMode(ConsoleBoard& Board, FuzzedDataProvider& In) {
  GC_DEVICE* Device = Board.Device();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextOut = &Device->TextOut;
  for (int Step = 0; Step < 4 && In.remaining_bytes() > 0; ++Step) {
    const UINTN Number = In.ConsumeIntegralInRange<UINTN>(0, 5);
    const INT32 Previous = TextOut->Mode->Mode;
    const CHAR16* PreviousBuffer = LineBuffer.Buffer;
    const UINT32 PreviousCapacity = LineBuffer.Capacity;
    const size_t First = Board.Gop->Calls().size();
    const EFI_STATUS Status = TextOut->SetMode(TextOut, Number);
    const bool Valid = Number < GC_TEXT_MODE_COUNT && Device->ModeMap[Number].Valid != 0;
    if (!Valid) {
      FUZZ_CHECK(Status == EFI_UNSUPPORTED);
      FUZZ_CHECK(TextOut->Mode->Mode == Previous && Board.Gop->Calls().size() == First);
      continue;
    }
    const GC_MODE_MAP_ENTRY& Entry = Device->ModeMap[Number];
    // Refused for its line buffer only when the pool cannot hold it beside
    // the previous one, which every console keeps drawing with.
    const host::Pool& Pool = Board.Platform.pool;
    const UINT64 LineBufferBytes = (UINT64(Entry.Columns) + 1) * sizeof(CHAR16);
    FUZZ_CHECK(Status == EFI_SUCCESS ||
               (Status == EFI_OUT_OF_RESOURCES && LineBufferBytes > Pool.Capacity() - Pool.LiveBytes() &&
                LineBuffer.Buffer == PreviousBuffer && LineBuffer.Capacity == PreviousCapacity));
    FUZZ_CHECK(Board.Gop->CurrentMode() == Entry.GraphicsModeNumber);
    FUZZ_CHECK(TextOut->Mode->Mode == INT32(Number));
    FUZZ_CHECK(Device->Columns == Entry.Columns && Device->Rows == Entry.Rows);
    FUZZ_CHECK(Device->OriginX == (Entry.HorizontalResolution - Entry.Columns * 8) / 2);
    FUZZ_CHECK(Device->OriginY == (Entry.VerticalResolution - Entry.Rows * 19) / 2);
    FUZZ_CHECK(Device->OriginX + UINT64(Device->Columns) * 8 <= Board.Gop->Width());
    FUZZ_CHECK(Device->OriginY + UINT64(Device->Rows) * 19 <= Board.Gop->Height());
    FUZZ_CHECK(TextOut->Mode->CursorColumn == 0 && TextOut->Mode->CursorRow == 0);
    if (Status == EFI_SUCCESS) FUZZ_CHECK(LineBuffer.Buffer != nullptr && LineBuffer.Capacity > Device->Columns);
    for (size_t I = First; I < Board.Gop->Calls().size(); ++I) {
      const host::GopCall& Call = Board.Gop->Calls()[I];
      FUZZ_CHECK(Call.Status == EFI_SUCCESS);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzedDataProvider In(Data, Size);
  const std::vector<host::GraphicsMode> List = Modes(In);
  const UINT32 Initial = List.empty() ? 0 : In.ConsumeIntegralInRange<UINT32>(0, UINT32(List.size() - 1));
  ConsoleBoard Board(List, Initial);
  if (In.ConsumeBool()) {
    std::vector<UINT8> Setup = In.ConsumeBytes<UINT8>(In.ConsumeIntegralInRange<size_t>(0, 500));
    if (In.ConsumeBool() && Setup.size() > 11) Setup[11] = In.ConsumeIntegralInRange<UINT8>(0, 4);
    Board.Platform.SetVariable(u"Setup", SetupVariableGuid, 0x7, Setup);
  }
  GC_TEXT_MODE Table[GC_TEXT_MODE_COUNT];
  std::copy(std::begin(TextModeTable), std::end(TextModeTable), Table);

  // Two starts: the second one's mode map follows the table as the first
  // one's Setup option left it. Either may meet failing services.
  for (int Start = 0; Start < 2; ++Start) {
    const INT32 Width0 = TextModeTable[0].HorizontalResolution;
    const INT32 Height0 = TextModeTable[0].VerticalResolution;
    const bool Fails = In.ConsumeBool();
    if (Fails) {
      static const char* const Services[] = {"AllocatePool", "QueryMode", "SetMode", "OpenProtocol", "Blt"};
      Board.Platform.faults.Fail(Services[In.ConsumeIntegralInRange<size_t>(0, std::size(Services) - 1)],
                                 In.ConsumeIntegralInRange(1, 12), EFI_DEVICE_ERROR);
    }
    const size_t Blocks = Board.Platform.pool.LiveCount();
    const EFI_STATUS Status = Board.Connect();
    Board.Platform.faults.Clear();

    if (!Fails) {
      // Mode 0 is placed on its exact resolution or on at least 80x25 cells.
      const bool Placeable =
          Offers(List, UINT32(Width0), UINT32(Height0)) ||
          std::any_of(List.begin(), List.end(), [](const auto& M) { return M.Width >= 640 && M.Height >= 475; });
      FUZZ_CHECK((Status == EFI_SUCCESS) == Placeable);
    }
    CheckTable(Table);
    if (Status != EFI_SUCCESS) {
      // Nothing left behind but, perhaps, the driver's line buffer.
      FUZZ_CHECK(Board.Device() == nullptr);
      FUZZ_CHECK(Board.Platform.Opens(Board.Controller, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID).empty());
      FUZZ_CHECK(Board.Platform.pool.LiveCount() <= Blocks + 1);
      continue;
    }
    if (!Fails) {
      CheckModeMap(Board, List);
      FUZZ_CHECK(Board.Device()->TextOut.Mode->Mode == 0 && Board.Device()->TextOut.Mode->CursorVisible);
    }
    CheckSetMode(Board, In);
    FUZZ_CHECK(Board.Disconnect() == EFI_SUCCESS);
    FUZZ_CHECK(Board.Device() == nullptr);
  }
  Board.Finish();
  return 0;
}
