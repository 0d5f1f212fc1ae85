// The small board BoardHooksDxe runs on in its tests: the IOBP sideband
// window with the twenty registers the module programs, the GPIO block and
// the PCD database. The PCD protocol is only there once a test installs it.
//
// The module is the host build or the shipped image, by the test program's
// mode (host/runner/module_under_test.h). The hooks are called through CallModule
// on memory from module.Memory; tests of the module's internal routines
// skip on the image.
#pragma once

#include <gtest/gtest.h>

#include "board_dxe/board_dxe_hooks.h"
#include "host/devices/gpio.h"
#include "host/devices/iobp_sideband.h"
#include "host/devices/pcd_protocol.h"
#include "host/runner/module_under_test.h"
#include "host/platform/platform_test.h"

class BoardDxePlatform : public host::PlatformTest {
 protected:
  // The IOBP addresses of the registers the module programs at load.
  static constexpr UINT32 kSidebandAddresses[20] = {
      0xEA002550, 0xEA002750, 0xEA000950, 0xEA000B50, 0xEA002150, 0xEA002350, 0xEA002554,
      0xEA002754, 0xEA000954, 0xEA000B54, 0xEA002154, 0xEA002354, 0x07002150, 0x07002350,
      0x07002550, 0x07002750, 0x07002154, 0x07002354, 0x07002554, 0x07002754,
  };

  BoardDxePlatform() {
    for (UINT32 Address : kSidebandAddresses) sideband.SetRegister(Address, 0);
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

  void InstallPcd() {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(platform.Install(&Handle, PCD_PROTOCOL_GUID, pcd.Protocol()), EFI_SUCCESS);
  }

  // The hook table as the platform's DXE code finds it, or null.
  const BOARD_DXE_HOOKS_PROTOCOL* Hooks() const {
    const auto Handles = platform.HandlesWith(BOARD_DXE_HOOKS_PROTOCOL_GUID);
    if (Handles.empty()) return nullptr;
    return static_cast<const BOARD_DXE_HOOKS_PROTOCOL*>(platform.Find(Handles.front(), BOARD_DXE_HOOKS_PROTOCOL_GUID));
  }

  EFI_HANDLE Image = nullptr;
  host::IobpSideband sideband;
  host::GpioBlock gpio;
  host::PcdProtocol pcd;
  host::ModuleUnderTest module{platform, {MODULE_IMAGE_PATH, false}, BoardHooksDxeEntry};
};
