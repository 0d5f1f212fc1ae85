// The small board BoardHooksDxe runs on in its tests, as host/board builds
// it (DxeBoard): the IOBP sideband window with the twenty registers the
// module programs, the GPIO block and the PCD database. The PCD protocol is
// only there once a test installs it.
//
// The module is the host build or the shipped image, by the test program's
// mode (host/runner/module_under_test.h). The hooks are called through CallModule
// on memory from module.Memory; tests of the module's internal routines
// skip on the image.
#pragma once

#include <gtest/gtest.h>

#include "board_dxe/board_dxe_hooks.h"
#include "host/board/board.h"
#include "host/platform/platform_test.h"
#include "host/runner/module_under_test.h"

class BoardDxePlatform : public host::PlatformTest {
 protected:
  // The IOBP addresses of the registers the module programs at load; each
  // holds 0 before.
  static constexpr auto& kSidebandAddresses = host::DxeBoard::kSidebandRegisters;

  BoardDxePlatform() {
    if (module.IsImage()) module.Runner()->AttachSystemTable(platform);
  }

  EFI_STATUS LoadDriver() {
    Image = platform.NewImageHandle();
    return host::CallModule(module.EntryPoint<EFI_IMAGE_ENTRY_POINT>(), Image, platform.SystemTable());
  }

  // For tests that reach a function inside the module (the caller returns
  // when IsSkipped()).
  void SkipOnImage() {
    if (module.IsImage()) GTEST_SKIP() << "host build only";
  }

  void InstallPcd() { ASSERT_EQ(board.InstallPcd(), EFI_SUCCESS); }

  // The hook table as the platform's DXE code finds it, or null.
  const BOARD_DXE_HOOKS_PROTOCOL* Hooks() const {
    const auto Handles = platform.HandlesWith(BOARD_DXE_HOOKS_PROTOCOL_GUID);
    if (Handles.empty()) return nullptr;
    return static_cast<const BOARD_DXE_HOOKS_PROTOCOL*>(platform.Find(Handles.front(), BOARD_DXE_HOOKS_PROTOCOL_GUID));
  }

  EFI_HANDLE Image = nullptr;
  host::BoardDescription description;  // a bare board: no straps, no PCD tokens
  host::DxeBoard board{platform, description};
  host::IobpSideband& sideband = board.sideband;
  host::GpioBlock& gpio = board.gpio;
  host::PcdProtocol& pcd = board.pcd;
  host::ModuleUnderTest module{platform, {MODULE_IMAGE_PATH, false}, BoardHooksDxeEntry};
};
