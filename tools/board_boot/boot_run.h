// One boot of the simulated board: the host platform set up as the Board,
// the three shipped images run on it in firmware order, and the log. The
// steps live in three files: boot.cpp (the run, PEI, the trace),
// boot_board_dxe.cpp (BoardHooksDxe and the platform's hook calls) and
// boot_console.cpp (GraphicConsoleDxe and what it draws).
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board_dxe/board_dxe_hooks.h"
#include "firmware/pcd_ppi.h"
#include "firmware/simple_text_output.h"
#include "host/devices/cmos_rtc.h"
#include "host/devices/cpu_register_access.h"
#include "host/devices/delay_port.h"
#include "host/devices/firmware_volume.h"
#include "host/devices/gpio.h"
#include "host/devices/graphics_output.h"
#include "host/devices/hii_database.h"
#include "host/devices/hii_font.h"
#include "host/devices/iobp_sideband.h"
#include "host/devices/pcd_protocol.h"
#include "host/devices/pci.h"
#include "host/devices/reset_port.h"
#include "host/devices/smbus2.h"
#include "host/runner/image_runner.h"
#include "host/platform/pei_services.h"
#include "host/platform/platform.h"
#include "tools/board_boot/boot.h"
#include "tools/board_boot/guid_calls.h"

namespace board_boot {

std::string Hex(UINT64 Value, int Digits = 0);
std::string StatusText(EFI_STATUS Status);
std::string KiB(size_t Bytes);

class BootRun {
 public:
  BootRun(const Board& Target, const BootOptions& Options, std::ostream& Log) : B_(Target), O_(Options), Log_(Log) {}
  int Run();

 private:
  // ---- log ----
  void Line(const std::string& Phase, const std::string& Text);
  void Fail(const std::string& Phase, const std::string& What);
  // Misuses the platform saw since the last check (image faults among them)
  // fail the boot.
  bool Clean(const std::string& Phase);
  void DescribeBoard();
  // One line of the boot summary the console shows.
  void Summarise(const std::string& Text) { Summary_.push_back(Text); }

  // ---- PEI (boot.cpp) ----
  void SetUpPeiBoard();
  void RunPei();
  void CallPeiHooks(host::ImageRunner& R, UINT64 Table);
  void SummariseSmbus();

  // ---- DXE drivers (boot.cpp) ----
  // The driver loaded with the DXE services attached, or null (a failure).
  std::unique_ptr<host::ImageRunner> LoadDxeDriver(const std::string& File);
  // The DXE dispatcher's call of the driver's entry point.
  EFI_STATUS RunDxeEntry(host::ImageRunner& R);

  // ---- BoardHooksDxe (boot_board_dxe.cpp) ----
  void RunBoardDxe();
  void SetUpDxePcd();
  void SummariseSideband();
  void CallOverridePolicy(host::ImageRunner& R, const BOARD_DXE_HOOKS_PROTOCOL& Hooks);
  void SetUpNic();
  void CallGetMacAddresses(host::ImageRunner& R, const BOARD_DXE_HOOKS_PROTOCOL& Hooks);
  void SetUpCpuRegisters();
  void CallProgramCpuCsrTable(host::ImageRunner& R, const BOARD_DXE_HOOKS_PROTOCOL& Hooks, UINT8 Socket);

  // ---- GraphicConsoleDxe (boot_console.cpp) ----
  void RunConsole();
  void SetUpConsoleBoard();
  std::string DriverName(host::ImageRunner& R, EFI_HANDLE Handle);
  std::string FontRegistration() const;
  bool ConnectConsole();
  void DrawScreen(host::ImageRunner& R);
  void SaveScreenshot();

  // ---- trace (boot.cpp) ----
  struct Mark {
    size_t Bus, Smbus, PeiCalls, PcdCalls, CpuCalls, GopCalls, GuidCalls, VolumeReads, PackageLists;
    std::vector<int> Services;  // calls of each counted service
  };
  Mark MarkNow() const;
  void Count(const host::ImageRunner& R);
  // Every bus access (SMBus calls and the PCD store in their places among
  // them), PEI service call and PCD, CPU register and graphics output call
  // since M, the DXE services called, counted, and each DXE service call,
  // firmware volume read and HII package list that named a GUID.
  void Trace(const Mark& M);

  const Board& B_;
  const BootOptions& O_;
  std::ostream& Log_;
  host::Platform platform_;
  GuidCallRecorder guids_{platform_};
  host::PeiServices pei_{platform_};
  host::GpioBlock gpio_{platform_};
  host::CmosRtc cmos_{platform_};
  host::ResetPort reset_{platform_};
  host::DelayPort delay_{platform_};
  host::Smbus2Ppi smbus_{platform_};
  // One PCD database for both phases: PEI reaches it through the PPI, DXE
  // through the protocol, and token 15 written in PEI is still there in DXE.
  host::PcdProtocol pcd_{platform_};
  host::IobpSideband sideband_{platform_};
  // The adapter behind the root port, then the processors' registers: both
  // models answer the memory-mapped configuration window, so the PCI model
  // is taken away once the MAC hook has run.
  std::unique_ptr<host::PciModel> pci_;
  std::unique_ptr<host::CpuRegisterAccess> cpu_;
  std::unique_ptr<host::GraphicsOutput> gop_;
  EFI_HANDLE Controller_ = nullptr;
  host::FirmwareVolume volume_;
  host::HiiDatabase database_;
  host::HiiFont font_{database_};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextOut_ = nullptr;  // while the console's image is loaded
  bool ConsoleStarted_ = false;

  std::vector<std::string> Failures_;
  std::vector<std::string> Summary_;
  size_t MisusesSeen_ = 0;
  UINT64 Instructions_ = 0;
  UINT64 CountedFrom_ = 0;
  PCD_PPI WatchedPcd_{};
  bool StoreTraced_ = false;
};

}  // namespace board_boot
