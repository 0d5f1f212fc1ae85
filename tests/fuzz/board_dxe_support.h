// What BoardHooksDxe's fuzz targets share: the board (host/board's DXE
// board, bare: the sideband registers the entry programs preset to 0, no
// straps, no PCD tokens), the sideband registers' addresses, the hook
// table as the platform's DXE code finds it after the entry, and the pieces
// of their inputs both read alike (a value from a list, an adapter from the
// module's table, a VPD image).
#pragma once

#include <iterator>
#include <optional>
#include <vector>

#include "board_dxe/board_dxe_hooks.h"
#include "board_dxe/network_adapters.h"
#include "host/board/board.h"
#include "host/devices/pci_model.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

inline constexpr auto& SIDEBAND_ADDRESSES = host::DxeBoard::SIDEBAND_REGISTERS;

// The description every input's board is built from; the input sets the
// rest on the device models.
inline const host::BoardDescription& BareBoard() {
  static const host::BoardDescription Board;
  return Board;
}

// Runs the entry, which must publish the table once, and returns the table.
inline const BOARD_DXE_HOOKS_PROTOCOL* LoadBoardHooksDxe(host::Platform& Platform) {
  FUZZ_CHECK(BoardHooksDxeEntry(Platform.NewImageHandle(), Platform.SystemTable()) == EFI_SUCCESS);
  const auto Handles = Platform.HandlesWith(BOARD_DXE_HOOKS_PROTOCOL_GUID);
  FUZZ_CHECK(Handles.size() == 1);
  return static_cast<const BOARD_DXE_HOOKS_PROTOCOL*>(Platform.Find(Handles.front(), BOARD_DXE_HOOKS_PROTOCOL_GUID));
}

// One of List's values, as the input chooses.
template <typename T, size_t N>
T Pick(FuzzedDataProvider& In, const T (&List)[N]) {
  return List[In.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

// ---- network adapters ----
// An adapter the module names in no row of network_adapters::ADAPTERS: one
// additional MAC, its MAC in the registers.
inline constexpr UINT32 UNNAMED_ADAPTER = 0x10FB8086;
inline constexpr UINTN ADAPTER_CHOICES = 16;
static_assert(network_adapters::CountRows([](const network_adapters::ADAPTER& Row) { return Row.Id == UNNAMED_ADAPTER; }) == 0);
static_assert(std::size(network_adapters::ADAPTERS) < ADAPTER_CHOICES,
              "the adapter's byte picks among ADAPTER_CHOICES: give it more (the seeds' adapters move once)");

// An adapter identification: a byte's low four bits K pick the module's row
// K - 1; 0 and the values past the last row the unnamed adapter. A row
// appended to the module's table takes over one value that picked the
// unnamed adapter, and every other input keeps the adapters it had.
inline UINT32 PickAdapter(FuzzedDataProvider& In) {
  const UINTN K = In.ConsumeIntegral<UINT8>() % ADAPTER_CHOICES;
  return K >= 1 && K <= std::size(network_adapters::ADAPTERS) ? network_adapters::ADAPTERS[K - 1].Id : UNNAMED_ADAPTER;
}

// A subsystem dword: a byte's low three bits K pick four-port subsystem
// K - 1, the other values 0.
inline UINT32 PickSubsystem(FuzzedDataProvider& In) {
  static_assert(std::size(network_adapters::FOUR_PORT_SUBSYSTEMS) < 8);
  const UINTN K = In.ConsumeIntegral<UINT8>() % 8;
  return K >= 1 && K <= std::size(network_adapters::FOUR_PORT_SUBSYSTEMS) ? network_adapters::FOUR_PORT_SUBSYSTEMS[K - 1]
                                                                          : 0;
}

// The additional MAC count the module's table gives an adapter (all ones:
// no function there).
inline UINT8 ExpectedAdditionalMacs(UINT32 Id, UINT32 Subsystem) {
  for (UINT32 FourPort : network_adapters::FOUR_PORT_SUBSYSTEMS)
    if (Subsystem == FourPort) return network_adapters::FOUR_PORT_ADDITIONAL_MACS;
  for (const network_adapters::ADAPTER& Row : network_adapters::ADAPTERS)
    if (Row.Id == Id) return Row.AdditionalMacs;
  return network_adapters::DEFAULT_ADDITIONAL_MACS;
}

// A VPD image: resources and keyword fields the walker looks for, with
// lengths and bytes of the input's choosing.
inline std::vector<UINT8> VpdImage(FuzzedDataProvider& In) {
  static const std::vector<std::vector<UINT8>> Pieces = {
      {0x82},     {0x90},     {0x91},     {0x78},     {'V', 'A'},
      {'V', '2'}, {'V', '3'}, {'P', 'N'}, {'R', 'V'}, {'0', '0', '1', 'B', '2', '1', 'A', 'A', 'B', 'B', '0', '1'},
      {'3'},      {0x00},     {0xFF},     {0x0C},     {0x00, 0x01},
  };
  std::vector<UINT8> Image;
  const int Count = In.ConsumeIntegralInRange(0, 60);
  for (int I = 0; I < Count && In.remaining_bytes() > 0; ++I) {
    const UINT8 Choice = In.ConsumeIntegral<UINT8>();
    if (Choice < 200) {
      const std::vector<UINT8>& Piece = Pieces[Choice % Pieces.size()];
      Image.insert(Image.end(), Piece.begin(), Piece.end());
    } else {
      Image.push_back(In.ConsumeIntegral<UINT8>());
    }
  }
  return Image;
}

// An adapter function's BAR0 as the input makes it: none, an I/O BAR, or a
// memory BAR 32 or 64 bits wide, prefetchable or not, of any size from 16
// bytes to 4 MiB (smaller than the MAC registers' offset included), below
// 4 GiB or above it with any upper half. Each function has a slot of its
// own (Slot < 64) so no two blocks overlap: 4 MiB below 4 GiB, and for a
// 64-bit BAR whose low dword is 0 an upper half that ends in the slot.
struct AdapterBar {
  enum Kind : UINT8 { None, Io, Memory32, Memory64 } Kind = None;
  UINT64 Address = 0;
  UINT32 Size = 0;
  UINT8 Flags = 0;
};

inline AdapterBar ReadAdapterBar(FuzzedDataProvider& In, unsigned Slot) {
  AdapterBar Bar;
  const UINT32 SlotBase = 0xC0000000u + Slot * 0x400000u;
  switch (In.ConsumeIntegralInRange(0, 15)) {
    case 0:
      return Bar;
    case 1:
      Bar.Kind = AdapterBar::Io;
      Bar.Size = 1u << In.ConsumeIntegralInRange(2, 8);
      Bar.Address = (0x2000u + Slot * 0x100u) & ~(Bar.Size - 1);
      return Bar;
    case 2:
    case 3:
      Bar.Kind = AdapterBar::Memory32;
      break;
    default:
      Bar.Kind = AdapterBar::Memory64;
      break;
  }
  // Mostly large enough for the split-register adapter's registers.
  Bar.Size = In.ConsumeIntegralInRange(0, 3) != 0 ? 0x400000u : 1u << In.ConsumeIntegralInRange(4, 22);
  Bar.Flags = static_cast<UINT8>((Bar.Kind == AdapterBar::Memory64 ? 0x04 : 0x00) | (In.ConsumeBool() ? 0x08 : 0x00));
  Bar.Address = SlotBase;
  if (Bar.Kind == AdapterBar::Memory64) {
    switch (In.ConsumeIntegralInRange(0, 3)) {
      case 0:  // below 4 GiB
        break;
      case 1:  // the low dword 0, the block in the upper half
        Bar.Address = static_cast<UINT64>((In.ConsumeIntegral<UINT32>() & ~0x3Fu) | Slot) << 32;
        break;
      default:  // any upper half
        Bar.Address |= static_cast<UINT64>(In.ConsumeIntegral<UINT32>()) << 32;
        break;
    }
  }
  return Bar;
}

// Gives Function the BAR and puts Mac where the hook reads an adapter of
// that identification, when the block reaches that far.
inline void FitAdapterBar(host::PciFunction& Function, const AdapterBar& Bar, UINT32 Id,
                          const std::vector<UINT8>& Mac) {
  if (Bar.Kind == AdapterBar::Io) Function.AddIoBar(0, static_cast<UINT16>(Bar.Address), Bar.Size);
  if (Bar.Kind != AdapterBar::Memory32 && Bar.Kind != AdapterBar::Memory64) return;
  host::PciBarWindow& Window = Function.AddMemoryBar(0, Bar.Address, Bar.Size, Bar.Flags);
  const UINT32 Offset = Id == network_adapters::SPLIT_REGISTER_ADAPTER ? network_adapters::SPLIT_REGISTER_MAC_OFFSET
                                                                       : network_adapters::MAC_REGISTER_OFFSET;
  if (Offset + Mac.size() <= Bar.Size) Window.Poke(Offset, Mac);
}

// A root port location for PCD tokens 1 and 86..88: mostly one of the four
// root ports, sometimes an adapter function (a type-0 header named as a
// root port) or any value at all.
inline UINT16 ReadRootPort(FuzzedDataProvider& In, const UINT16 (&RootPorts)[4]) {
  switch (In.ConsumeIntegralInRange(0, 15)) {
    case 0:
      return In.ConsumeIntegral<UINT16>();
    case 1:
      return static_cast<UINT16>(In.ConsumeIntegralInRange(2, 5) << 8 | In.ConsumeIntegralInRange(0, 7));
    default:
      return Pick(In, RootPorts);
  }
}

// The secondary bus of root port K: mostly its own bus 2 + K, sometimes 0
// (no bus below it) or any bus.
inline UINT8 ReadSecondaryBus(FuzzedDataProvider& In, UINT8 K) {
  switch (In.ConsumeIntegralInRange(0, 15)) {
    case 0:
      return 0;
    case 1:
      return In.ConsumeIntegral<UINT8>();
    default:
      return static_cast<UINT8>(2 + K);
  }
}

// Where LocateRegister places a CPU register, by the input's byte Where:
// 0xF0 and above anywhere in the configuration window (device 6 function 0
// included); 0xD8..0xDF at 0, the answer for a register the processor code
// cannot locate; 0xD0..0xD7 at any address above 4 GiB the processor can
// reach (below 2^47), outside every other device. Below 0xD0: where the
// model puts it.
inline std::optional<UINT64> ReadRegisterPlace(FuzzedDataProvider& In, UINT8 Where) {
  using host::CpuRegisterAccess;
  if (Where >= 0xF0)
    return CpuRegisterAccess::WINDOW_BASE +
           (In.ConsumeIntegralInRange<UINT64>(0, CpuRegisterAccess::WINDOW_SIZE / 4 - 1) & ~3ull);
  if (Where >= 0xD8 && Where < 0xE0) return 0;
  if (Where >= 0xD0 && Where < 0xD8)
    return 0x100000000ull + (In.ConsumeIntegralInRange<UINT64>(0, (1ull << 47) - 0x100000001ull) & ~3ull);
  return std::nullopt;
}

}  // namespace fuzz
