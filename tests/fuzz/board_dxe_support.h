// What BoardHooksDxe's fuzz targets share: the board (host/board's DXE
// board, bare: the sideband registers the entry programs preset to 0, no
// straps, no PCD tokens), the sideband registers' addresses, the hook
// table as the platform's DXE code finds it after the entry, and the pieces
// of their inputs both read alike (a value from a list, a VPD image).
#pragma once

#include <vector>

#include "board_dxe/board_dxe_hooks.h"
#include "host/board/board.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

inline constexpr auto& kSidebandAddresses = host::DxeBoard::kSidebandRegisters;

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

}  // namespace fuzz
