// Text modes: the table of four text modes, the per-device map onto the
// graphics modes the device offers, the Setup resolution option, and the
// text output members QueryMode and SetMode with the shared line buffer.
#include "console/graphics_console.h"
#include "library/module_state.h"
#include "library/uefi_library.h"

// Written only by ApplySetupResolution (entry 0's resolution), for the mode
// maps built afterwards.
MODULE_STATE GC_TEXT_MODE TextModeTable[GC_TEXT_MODE_COUNT] = {
    {0, 80, 25, 800, 600},    // 80x25 on exactly 800x600, or the Setup option's resolution
    {1, 80, 50, 1280, 1024},  // 80x50 on exactly 1280x1024
    {2, 100, 31, 800, 600},   // 100x31 on exactly 800x600
    {3, 0, 0, 0, 0},          // as many cells as the largest graphics mode holds
};

MODULE_STATE GC_LINE_BUFFER LineBuffer = {nullptr, 0, 0, 0};

namespace {

constexpr INT32 AtLeastResolution = -1;
constexpr UINT32 MaxTableResolution = 0x7FFFFFFF;
// Mode 0's fallback when its resolution is missing: room for 80x25 cells.
constexpr UINT32 FallbackColumns = 80;
constexpr UINT32 FallbackRows = 25;

constexpr CHAR16 SetupVariableName[] = u"Setup";
constexpr UINTN SetupVariableSize = 454;
constexpr UINTN ResolutionOptionOffset = 11;

enum : UINT8 {
  ResolutionOptionBest = 1,
  ResolutionOption1024x768 = 2,
  ResolutionOption1680x1050 = 3,
};

// The graphics mode search a table entry asks for.
struct ModeSearch {
  UINT32 Width;
  UINT32 Height;
  BOOLEAN Exact;
};

ModeSearch SearchFor(const GC_TEXT_MODE& Entry) {
  if (Entry.HorizontalResolution == AtLeastResolution || Entry.VerticalResolution == AtLeastResolution) {
    return {static_cast<UINT32>(Entry.Columns) * GC_CELL_WIDTH, static_cast<UINT32>(Entry.Rows) * GC_CELL_HEIGHT,
            FALSE};
  }
  // A zero in either value makes FindGraphicsMode look for the largest mode.
  return {static_cast<UINT32>(Entry.HorizontalResolution), static_cast<UINT32>(Entry.VerticalResolution), TRUE};
}

EFI_STATUS FindModeFor(GC_DEVICE* Device, const GC_TEXT_MODE& Entry, UINT32* ModeNumber, UINT32* Width,
                       UINT32* Height) {
  const ModeSearch Search = SearchFor(Entry);
  return FindGraphicsMode(Device->GraphicsOutput, Search.Width, Search.Height, ModeNumber, Search.Exact, Width, Height);
}

// Cells of a table entry: 0 or -1 take as many as the resolution holds.
UINT32 CellsOf(INT32 TableCells, UINT32 Pixels, UINT32 CellPixels) {
  return (TableCells == 0 || TableCells == -1) ? Pixels / CellPixels : static_cast<UINT32>(TableCells);
}

bool Matches(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& Info, UINT32 Width, UINT32 Height, BOOLEAN Exact) {
  if (Exact) return Info.HorizontalResolution == Width && Info.VerticalResolution == Height;
  return Info.HorizontalResolution >= Width && Info.VerticalResolution >= Height;
}

// The valid map entry of a text mode number, or null.
GC_MODE_MAP_ENTRY* FindModeMapEntry(GC_DEVICE* Device, UINTN ModeNumber) {
  if (ModeNumber >= static_cast<UINT32>(Device->TextOut.Mode->MaxMode)) return nullptr;
  for (UINTN Index = 0; Index < GC_TEXT_MODE_COUNT; ++Index) {
    GC_MODE_MAP_ENTRY* Entry = &Device->ModeMap[Index];
    if (static_cast<UINT32>(Entry->ModeNumber) == ModeNumber) return Entry->Valid != 0 ? Entry : nullptr;
  }
  return nullptr;
}

// Makes room in the shared line buffer for a line of Columns characters; a
// buffer already large enough keeps its pending characters. The buffer is
// every console's: the old one is given up only once the larger one is
// had, so a failed allocation leaves the other consoles drawing as before.
EFI_STATUS SizeLineBuffer(UINT32 Columns) {
  if (LineBuffer.Buffer != nullptr && LineBuffer.Capacity > Columns) return EFI_SUCCESS;
  auto* Larger = static_cast<CHAR16*>(AllocateBootPool((UINTN{Columns} + 1) * sizeof(CHAR16)));
  if (Larger == nullptr) return EFI_OUT_OF_RESOURCES;
  if (LineBuffer.Buffer != nullptr) BootServices->FreePool(LineBuffer.Buffer);
  LineBuffer.Buffer = Larger;
  LineBuffer.Count = 0;
  LineBuffer.PendingCells = 0;
  LineBuffer.Capacity = Columns + 1;
  return EFI_SUCCESS;
}

// Puts the device into the text mode of Entry: the graphics mode first,
// then the new text area, cleared in the background colour. The new mode is
// recorded before the clear, so the clear covers the new text area (not the
// previous one, which may not even fit the new screen), and a ClearScreen,
// built-in or replaced, finds the graphics output already in the mode's
// graphics mode instead of switching it back to the previous one. A clear
// step that places the text area itself has the last word on the origin.
EFI_STATUS EnterTextMode(GC_DEVICE* Device, const GC_MODE_MAP_ENTRY* Entry) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextOut = TextOutOf(Device);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* GraphicsOutput = Device->GraphicsOutput;
  const BOOLEAN Switch = GraphicsOutput->Mode->Mode != Entry->GraphicsModeNumber;
  if (Switch) {
    const EFI_STATUS Status = GraphicsOutput->SetMode(GraphicsOutput, Entry->GraphicsModeNumber);
    if (EFI_ERROR(Status)) return Status;
  }
  Device->OriginX = (Entry->HorizontalResolution - Entry->Columns * GC_CELL_WIDTH) / 2;
  Device->OriginY = (Entry->VerticalResolution - Entry->Rows * GC_CELL_HEIGHT) / 2;
  Device->Columns = Entry->Columns;
  Device->Rows = Entry->Rows;
  TextOut->Mode->Mode = Entry->ModeNumber;
  if (Switch && Device->ClearWorker == DefaultClearWorker) {
    DefaultClearWorker(Device);
  } else {
    TextOut->ClearScreen(TextOut);
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS FindGraphicsMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* GraphicsOutput, UINT32 Width, UINT32 Height,
                            UINT32* ModeNumber, BOOLEAN Exact, UINT32* FoundWidth, UINT32* FoundHeight) {
  const UINT32 MaxMode = GraphicsOutput->Mode->MaxMode;
  if (MaxMode == 0) return EFI_NOT_FOUND;

  const bool Largest = Width == 0 || Height == 0;
  UINT32 BestWidth = 0;
  UINT32 BestHeight = 0;
  UINT32 BestMode = 0;
  for (UINT32 Mode = 0; Mode < MaxMode; ++Mode) {
    UINTN SizeOfInfo = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
    if (EFI_ERROR(GraphicsOutput->QueryMode(GraphicsOutput, Mode, &SizeOfInfo, &Info))) continue;
    const UINT32 ModeWidth = Info->HorizontalResolution;
    const UINT32 ModeHeight = Info->VerticalResolution;
    const bool Found = !Largest && Matches(*Info, Width, Height, Exact);
    BootServices->FreePool(Info);
    // Of equal largest modes the higher-numbered wins; a mode larger in one
    // direction only does not displace the best.
    if (Largest ? (ModeWidth >= BestWidth && ModeHeight >= BestHeight) : Found) {
      BestWidth = ModeWidth;
      BestHeight = ModeHeight;
      BestMode = Mode;
      if (Found) break;
    }
  }
  if (BestWidth == 0 || BestHeight == 0) return EFI_NOT_FOUND;
  if (FoundWidth != nullptr) *FoundWidth = BestWidth;
  if (FoundHeight != nullptr) *FoundHeight = BestHeight;
  *ModeNumber = BestMode;
  return EFI_SUCCESS;
}

EFI_STATUS BuildModeMap(GC_DEVICE* Device) {
  INT32 MaxMode = 1;
  GC_MODE_MAP_ENTRY* Fallback = nullptr;

  for (UINTN Index = 0; Index < GC_TEXT_MODE_COUNT; ++Index) {
    const GC_TEXT_MODE& Table = TextModeTable[Index];
    GC_MODE_MAP_ENTRY* Entry = &Device->ModeMap[Index];
    UINT32 GraphicsMode = 0;
    UINT32 Width = 0;
    UINT32 Height = 0;
    Entry->ModeNumber = Table.ModeNumber;
    if (EFI_ERROR(FindModeFor(Device, Table, &GraphicsMode, &Width, &Height))) {
      Entry->Valid = 0;
      if (Table.ModeNumber == 0) Fallback = Entry;
      continue;
    }
    Entry->Valid = 1;
    Entry->GraphicsModeNumber = GraphicsMode;
    Entry->Columns = CellsOf(Table.Columns, Width, GC_CELL_WIDTH);
    Entry->Rows = CellsOf(Table.Rows, Height, GC_CELL_HEIGHT);
    Entry->HorizontalResolution = Width;
    Entry->VerticalResolution = Height;
    if (Table.ModeNumber >= MaxMode) MaxMode = Table.ModeNumber + 1;
    // A mode too small for its text still counts toward MaxMode. So does a
    // largest mode too narrow or too low for one cell: a text mode without
    // a column or a row cannot be set, nor its cursor drawn on the screen.
    if (Entry->Columns == 0 || Entry->Rows == 0 || Width / GC_CELL_WIDTH < Entry->Columns ||
        Height / GC_CELL_HEIGHT < Entry->Rows)
      Entry->Valid = 0;
  }

  if (Fallback != nullptr) {
    UINT32 GraphicsMode = 0;
    UINT32 Width = 0;
    UINT32 Height = 0;
    if (EFI_ERROR(FindGraphicsMode(Device->GraphicsOutput, FallbackColumns * GC_CELL_WIDTH,
                                   FallbackRows * GC_CELL_HEIGHT, &GraphicsMode, FALSE, &Width, &Height))) {
      Device->TextOut.Mode->MaxMode = 0;
      return EFI_UNSUPPORTED;
    }
    Fallback->HorizontalResolution = Width;
    Fallback->VerticalResolution = Height;
    Fallback->Valid = 1;
    Fallback->GraphicsModeNumber = GraphicsMode;
    Fallback->Rows = FallbackRows;
    Fallback->Columns = FallbackColumns;
  }
  Device->TextOut.Mode->MaxMode = MaxMode;
  return EFI_SUCCESS;
}

VOID ApplySetupResolution(GC_DEVICE* Device) {
  UINT8 Setup[SetupVariableSize];
  UINTN DataSize = sizeof(Setup);
  UINT32 Attributes = 0;
  if (EFI_ERROR(RuntimeServices->GetVariable(SetupVariableName, &SetupVariableGuid, &Attributes, &DataSize, Setup))) {
    return;
  }
  // A variable too short to hold the option carries none.
  if (DataSize <= ResolutionOptionOffset) return;

  UINT32 BestWidth = 0;
  UINT32 BestHeight = 0;
  for (const GC_TEXT_MODE& Table : TextModeTable) {
    UINT32 GraphicsMode = 0;
    UINT32 Width = 0;
    UINT32 Height = 0;
    if (EFI_ERROR(FindModeFor(Device, Table, &GraphicsMode, &Width, &Height))) continue;
    if (Width > BestWidth && Height > BestHeight) {
      BestWidth = Width;
      BestHeight = Height;
    }
  }

  GC_TEXT_MODE& Mode0 = TextModeTable[0];
  switch (Setup[ResolutionOptionOffset]) {
    case ResolutionOptionBest:
      // Never makes mode 0's resolution smaller in either direction. The
      // table holds resolutions as signed values, -1 and 0 asking for
      // searches of their own: a mode 2^31 pixels or more in either
      // direction cannot be written there, and mode 0 keeps its resolution.
      if (BestWidth >= static_cast<UINT32>(Mode0.HorizontalResolution) &&
          BestHeight >= static_cast<UINT32>(Mode0.VerticalResolution) && BestWidth <= MaxTableResolution &&
          BestHeight <= MaxTableResolution) {
        Mode0.HorizontalResolution = static_cast<INT32>(BestWidth);
        Mode0.VerticalResolution = static_cast<INT32>(BestHeight);
      }
      break;
    case ResolutionOption1024x768:
      Mode0.HorizontalResolution = 1024;
      Mode0.VerticalResolution = 768;
      break;
    case ResolutionOption1680x1050:
      Mode0.HorizontalResolution = 1680;
      Mode0.VerticalResolution = 1050;
      break;
    default:
      break;
  }
}

EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber, UINTN* Columns, UINTN* Rows) {
  const GC_MODE_MAP_ENTRY* Entry = FindModeMapEntry(DeviceFromTextOut(This), ModeNumber);
  if (Entry == nullptr) return EFI_UNSUPPORTED;
  *Columns = Entry->Columns;
  *Rows = Entry->Rows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber) {
  GC_DEVICE* Device = DeviceFromTextOut(This);
  const GC_MODE_MAP_ENTRY* Entry = FindModeMapEntry(Device, ModeNumber);
  if (Entry == nullptr) return EFI_UNSUPPORTED;

  const BOOLEAN CursorWasVisible = This->Mode->CursorVisible;
  if (CursorWasVisible) This->EnableCursor(This, FALSE);

  const EFI_STATUS Status = EnterTextMode(Device, Entry);
  if (EFI_ERROR(Status)) return Status;

  SetCursorPosition(This, 0, 0);
  if (CursorWasVisible) This->EnableCursor(This, TRUE);

  return SizeLineBuffer(Device->Columns);
}
