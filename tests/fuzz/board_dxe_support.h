// What BoardHooksDxe's fuzz targets share: the sideband registers the entry
// programs, preset so the window model has them, and the hook table as the
// platform's DXE code finds it after the entry.
#pragma once

#include "board_dxe/board_dxe_hooks.h"
#include "host/devices/iobp_sideband.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

inline constexpr UINT32 kSidebandAddresses[20] = {
    0xEA002550, 0xEA002750, 0xEA000950, 0xEA000B50, 0xEA002150, 0xEA002350, 0xEA002554,
    0xEA002754, 0xEA000954, 0xEA000B54, 0xEA002154, 0xEA002354, 0x07002150, 0x07002350,
    0x07002550, 0x07002750, 0x07002154, 0x07002354, 0x07002554, 0x07002754,
};

// Runs the entry, which must publish the table once, and returns the table.
inline const BOARD_DXE_HOOKS_PROTOCOL* LoadBoardHooksDxe(host::Platform& Platform) {
  FUZZ_CHECK(BoardHooksDxeEntry(Platform.NewImageHandle(), Platform.SystemTable()) == EFI_SUCCESS);
  const auto Handles = Platform.HandlesWith(BOARD_DXE_HOOKS_PROTOCOL_GUID);
  FUZZ_CHECK(Handles.size() == 1);
  return static_cast<const BOARD_DXE_HOOKS_PROTOCOL*>(Platform.Find(Handles.front(), BOARD_DXE_HOOKS_PROTOCOL_GUID));
}

}  // namespace fuzz
