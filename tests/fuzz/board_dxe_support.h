// What BoardHooksDxe's fuzz targets share: the board (host/board's DXE
// board, bare: the sideband registers the entry programs preset to 0, no
// straps, no PCD tokens), the sideband registers' addresses, and the hook
// table as the platform's DXE code finds it after the entry.
#pragma once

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

}  // namespace fuzz
