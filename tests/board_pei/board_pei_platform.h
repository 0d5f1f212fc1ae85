// The small board BoardHooksPei runs on in its tests, as host/board builds
// it (PeiBoard): a PEI Foundation, the GPIO block, CMOS/RTC, the reset and
// delay ports, an SMBus controller and the PCD database (with token 15 as a
// 32-bit dynamic PCD). The SMBus and PCD PPIs are only there once a test
// installs them.
//
// The module is the host build or the shipped IA-32 image, by the test
// program's mode (host/testing/module_under_test.h); tests reach it only through its
// entry point and the hook table it installs.
#pragma once

#include <gtest/gtest.h>

#include "board_pei/board_pei_hooks.h"
#include "firmware/pcd_ppi.h"
#include "firmware/smbus2_ppi.h"
#include "host/board/board.h"
#include "host/platform/call_module.h"
#include "host/testing/module_under_test.h"
#include "host/testing/platform_test.h"

// GUIDs as the board's platform firmware knows them (PLATFORM_...), typed here rather than
// taken from the module's headers, so a wrong byte in a header shows.
inline constexpr EFI_GUID PLATFORM_BOARD_PEI_HOOKS_PPI_GUID = {
    0xA0E5A45F, 0x5374, 0x46B3, {0xB5, 0x1E, 0xD3, 0x10, 0xB2, 0xC4, 0x8A, 0xAE}};
inline constexpr EFI_GUID PLATFORM_SMBUS2_PPI_GUID = {
    0x9CA93627, 0xB65B, 0x4324, {0xA2, 0x02, 0xC0, 0xB4, 0x61, 0x76, 0x45, 0x43}};
inline constexpr EFI_GUID PLATFORM_PCD_PPI_GUID = {0x06E81C58, 0x4AD7, 0x44BC, {0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80}};

class BoardPeiPlatform : public host::PlatformTest {
 protected:
  static constexpr UINTN VARIANT_PCD_TOKEN = 15;
  static constexpr UINT16 STRAP_LEVEL_OFFSET = host::STRAP_LEVEL_OFFSET;  // port 0x548: GPIOs 64..71
  // Slots of the hook table.
  static constexpr UINTN RETURN_FALSE_SLOT = 0;
  static constexpr UINTN BOARD_CONFIG_BYTES_SLOT = 3;
  static constexpr UINTN GPIO47_LEVEL_SLOT = 4;
  static constexpr UINTN LINK_PARAM_TABLE_SLOT = 5;

  // The board: nothing strapped (tests set the straps), the PCD database
  // with token 15 at 0, and the board's SMBus devices: the setup device,
  // both variants' six, the second group's two.
  static host::BoardDescription TestBoard() {
    host::BoardDescription Board;
    Board.SmbusDevices = {0x70, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x63};
    return Board;
  }

  BoardPeiPlatform() : BoardPeiPlatform(MODULE_IMAGE_PATH) {}
  // The module from another image file in image modes (a patched copy).
  explicit BoardPeiPlatform(const std::string& ImagePath) : module{platform, {ImagePath, true}, BoardHooksPeiEntry} {
    if (module.IsImage()) module.Runner()->AttachPeiServices(board.pei);
  }

  EFI_STATUS RunEntry() {
    return host::CallModule(module.EntryPoint<EFI_PEIM_ENTRY_POINT2>(), static_cast<EFI_PEI_FILE_HANDLE>(nullptr),
                            board.pei.Services());
  }

  // The hook table as the platform's PEI code finds it.
  const VOID* Hooks() const {
    const auto* Installed = board.pei.Find(PLATFORM_BOARD_PEI_HOOKS_PPI_GUID);
    return Installed ? Installed->Ppi : nullptr;
  }
  template <typename Fn>
  Fn Hook(UINTN Slot) const {
    return module.Function<Fn>(Hooks(), Slot);
  }

  void InstallPcd() { ASSERT_EQ(board.pei.Install(PLATFORM_PCD_PPI_GUID, board.pcd.Ppi()), EFI_SUCCESS); }
  void InstallSmbus() { ASSERT_EQ(board.pei.Install(PLATFORM_SMBUS2_PPI_GUID, board.smbus.Ppi()), EFI_SUCCESS); }

  // The byte the strap GPIOs 64..71 present at port 0x548.
  void SetStrapPort(UINT8 Value) { board.gpio.SetRegister(STRAP_LEVEL_OFFSET, Value); }

  host::PeiBoard board{platform, TestBoard()};
  host::ModuleUnderTest module;
};
