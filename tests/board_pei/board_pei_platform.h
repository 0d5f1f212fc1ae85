// The small board BoardHooksPei runs on in its tests: a PEI Foundation, the
// GPIO block, CMOS/RTC, the reset and delay ports, an SMBus controller and
// the PCD database (with token 15 as a 32-bit dynamic PCD). The SMBus and
// PCD PPIs are only there once a test installs them.
#pragma once

#include <gtest/gtest.h>

#include "board_pei/board_pei_hooks.h"
#include "firmware/pcd_ppi.h"
#include "firmware/smbus2_ppi.h"
#include "host/devices/cmos_rtc.h"
#include "host/devices/delay_port.h"
#include "host/devices/gpio.h"
#include "host/devices/pcd_ppi.h"
#include "host/devices/reset_port.h"
#include "host/devices/smbus2.h"
#include "host/pei_services.h"
#include "host/platform_test.h"

class BoardPeiPlatform : public host::PlatformTest {
 protected:
  static constexpr UINTN kVariantPcdToken = 15;
  static constexpr UINT16 kStrapLevelOffset = 0x48;  // port 0x548: GPIOs 64..71

  BoardPeiPlatform() { pcd.Define(kVariantPcdToken, 4, 0); }

  EFI_STATUS RunEntry() { return BoardHooksPeiEntry(nullptr, pei.Services()); }

  // The hook table as the platform's PEI code finds it.
  const BOARD_PEI_HOOKS_PPI* Hooks() const {
    const auto* Installed = pei.Find(BOARD_PEI_HOOKS_PPI_GUID);
    return Installed ? static_cast<const BOARD_PEI_HOOKS_PPI*>(Installed->Ppi) : nullptr;
  }

  void InstallPcd() { ASSERT_EQ(pei.Install(PCD_PPI_GUID, pcd.Ppi()), EFI_SUCCESS); }
  void InstallSmbus() { ASSERT_EQ(pei.Install(EFI_PEI_SMBUS2_PPI_GUID, smbus.Ppi()), EFI_SUCCESS); }

  // The byte the strap GPIOs 64..71 present at port 0x548.
  void SetStrapPort(UINT8 Value) { gpio.SetRegister(kStrapLevelOffset, Value); }

  host::PeiServices pei;
  host::GpioBlock gpio;
  host::CmosRtc cmos;
  host::ResetPort reset;
  host::DelayPort delay;
  host::Smbus2Ppi smbus;
  host::PcdPpi pcd;
};
