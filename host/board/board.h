// The one place a host platform is built from a BoardDescription: the
// device models of the board and the services its platform firmware
// installs, set as the description says, wired as every board of the kind
// is. Tests, fuzz targets, the benchmark and the boot tool all take their
// board from here, so a device model is added in one place.
//
// - PeiBoard: the PEI phase. PEI services, the GPIO block, CMOS/RTC, the
//   reset and delay ports, the SMBus controller and the PCD database. The
//   PCD and SMBus PPIs are installed when the caller says (InstallPcd,
//   InstallSmbus), as the platform's PEI code and the chipset code do.
// - DxeBoard: the DXE phase's chipset and processors. The IOBP sideband
//   window with the registers BoardHooksDxe programs, the GPIO block and
//   the PCD database (the PEI board's, when the DXE phase follows one on the
//   same platform), and on request the PCI bus with the root port and the
//   adapter behind it (FitNic) or the processors' registers (FitCpuRegisters):
//   both answer the memory-mapped configuration window, so one at a time.
// - GraphicsBoard: the graphics controller, the firmware volume, the HII
//   database and font service and the Setup variable, as they are before
//   the console's driver is loaded.
// - SetProcessor: the processor's CPUID leaves, for a board without the
//   other two.
//
// Each builds its device models in its constructor, cheaply enough for a
// fuzz target to build a fresh board per input; the members are the device
// models themselves, so a test may still set or watch any of them after.
// DxeBoard and GraphicsBoard read the description again in their later
// steps: it must outlive them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/board/board_description.h"
#include "host/devices/cmos_rtc_model.h"
#include "host/devices/cpu_register_access_model.h"
#include "host/devices/delay_port_model.h"
#include "host/devices/firmware_volume_model.h"
#include "host/devices/gpio_model.h"
#include "host/devices/graphics_output_model.h"
#include "host/devices/hii_database_model.h"
#include "host/devices/hii_font_model.h"
#include "host/devices/iobp_sideband_model.h"
#include "host/devices/pcd_protocol_model.h"
#include "host/devices/pci_model.h"
#include "host/devices/reset_port_model.h"
#include "host/devices/smbus2_model.h"
#include "host/platform/pei_services.h"
#include "host/platform/platform.h"

namespace host {

// The GPIO level register of GPIOs 64..71, where the strap byte is (port 0x548).
inline constexpr UINT16 STRAP_LEVEL_OFFSET = 0x48;

// The processor's CPUID leaves 0 and 1 as the description has them.
// PeiBoard, and DxeBoard without a PEI board, set them in their
// constructors; a board built from neither sets them with this.
void SetProcessor(Platform& Owner, const BoardDescription& Board);

class PeiBoard {
 public:
  PeiBoard(Platform& Owner, const BoardDescription& Board);
  PeiBoard(const PeiBoard&) = delete;
  PeiBoard& operator=(const PeiBoard&) = delete;

  // The platform's PEI code installs the PCD database's PPI; the chipset
  // code installs the SMBus PPI (notifications waiting for it run inside).
  EFI_STATUS InstallPcd();
  EFI_STATUS InstallSmbus();

  PeiServices pei;
  GpioBlock gpio;
  CmosRtc cmos;
  ResetPort reset;
  DelayPort delay;
  Smbus2Ppi smbus;
  // One database for both phases: PEI reaches it through the PPI, DXE
  // through the protocol.
  PcdProtocol pcd;
};

class DxeBoard {
 public:
  // The sideband registers BoardHooksDxe programs at load, by IOBP address.
  static constexpr UINT32 SIDEBAND_REGISTERS[20] = {
      0xEA002550, 0xEA002750, 0xEA000950, 0xEA000B50, 0xEA002150, 0xEA002350, 0xEA002554,
      0xEA002754, 0xEA000954, 0xEA000B54, 0xEA002154, 0xEA002354, 0x07002150, 0x07002350,
      0x07002550, 0x07002750, 0x07002154, 0x07002354, 0x07002554, 0x07002754,
  };

  // The network adapter's slot: behind the root port at bus 0, device 3,
  // function 2 (PCD location bus << 8 | device << 3 | function), on bus 2.
  static constexpr UINT8 ROOT_PORT_DEVICE = 3;
  static constexpr UINT8 ROOT_PORT_FUNCTION = 2;
  static constexpr UINT16 ROOT_PORT_LOCATION = ROOT_PORT_DEVICE << 3 | ROOT_PORT_FUNCTION;
  static constexpr UINT32 ROOT_PORT_ID = 0x3C028086;
  static constexpr UINT8 ADAPTER_BUS = 2;
  static constexpr UINT32 VPD_ADAPTER_ID = 0x10FB8086;        // a dual-port adapter: one MAC besides port 0's
  static constexpr UINT32 REGISTERS_ADAPTER_ID = 0x15728086;  // the four-port adapter with split MAC registers
  static constexpr UINT8 ADAPTER_PORTS = 4;
  static constexpr UINT8 VPD_CAPABILITY = 0xD0;
  static constexpr UINT32 BAR_SIZE = 0x400000;
  static constexpr UINT32 BAR_BASE = 0xC0000000;     // function f's BAR 0 at kBarBase + f * kBarSize
  static constexpr UINT32 SPLIT_MAC_LOW = 0x1E2120;   // MAC bytes 0..3
  static constexpr UINT32 SPLIT_MAC_HIGH = 0x1E2144;  // MAC bytes 4..5
  static constexpr UINT8 COMMAND_BUS_MASTER = 0x04;   // memory decoding stays off until the hook turns it on

  // The processors' registers the CPU register tables reach: four register
  // identifiers in instances 1..10 of either socket.
  static constexpr UINT32 CSR_REGISTER_IDS[4] = {0x12004A80, 0x12004A84, 0x12004438, 0x120043CC};
  static constexpr UINT8 CSR_INSTANCES = 10;
  static constexpr UINT8 SOCKETS = 2;

  // With Pei, the DXE phase of the same boot: the PEI board's GPIO block,
  // PCD database and processor carry on (Pei must outlive this board).
  DxeBoard(Platform& Owner, const BoardDescription& Board, PeiBoard* Pei = nullptr);
  DxeBoard(const DxeBoard&) = delete;
  DxeBoard& operator=(const DxeBoard&) = delete;

  // The platform's DXE code adds the description's DXE tokens to the PCD
  // database and installs its protocol on a new handle.
  EFI_STATUS InstallPcd();
  // The PCI bus with the root port and the description's adapter behind it
  // (for NicKind::None the root port has no bus below it). Take it away
  // (pci.reset()) before FitCpuRegisters.
  PciModel& FitNic();
  // The processors' registers, each holding the description's CsrAtReset;
  // InstallCpuRegisters puts the access protocol on a new handle.
  CpuRegisterAccess& FitCpuRegisters();
  EFI_STATUS InstallCpuRegisters();

 private:
  // Declared before the device models: the GPIO block and PCD database are
  // made here unless the PEI board's carry on.
  Platform& P_;
  const BoardDescription& B_;
  std::optional<GpioBlock> OwnGpio_;
  std::optional<PcdProtocol> OwnPcd_;

 public:
  IobpSideband sideband;
  GpioBlock& gpio;
  PcdProtocol& pcd;
  std::optional<PciModel> pci;
  std::optional<CpuRegisterAccess> cpu;
};

class GraphicsBoard {
 public:
  // The graphics controller's device path: one PCI node, device 2, function 0.
  static constexpr UINT8 CONTROLLER_NODE[] = {0x01, 0x01, 6, 0, 0, 2};
  // The Setup variable: the console reads byte 11 of its 454 bytes.
  static constexpr EFI_GUID SETUP_VARIABLE_GUID = {
      0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
  static constexpr size_t SETUP_VARIABLE_SIZE = 454;
  static constexpr size_t SETUP_RESOLUTION_OFFSET = 11;

  // Owner must be the current platform: the device models install through it.
  GraphicsBoard(Platform& Owner, const BoardDescription& Board);
  GraphicsBoard(const GraphicsBoard&) = delete;
  GraphicsBoard& operator=(const GraphicsBoard&) = delete;

  // The graphics controller: a graphics output device with the
  // description's modes, starting in its initial mode, and the controller's
  // device path, installed on a new handle (Controller). Shared, when
  // given, is made over with the modes and used instead of a new device: a
  // fuzz target keeps one framebuffer from input to input.
  EFI_STATUS InstallController(GraphicsOutput* Shared = nullptr);
  // The firmware volume (without a font file) on a handle of its own.
  EFI_STATUS InstallFirmwareVolume();
  // The HII database and font service, on one handle.
  EFI_STATUS InstallHii();
  // The Setup variable, when the description has a Setup resolution.
  void SetSetupVariable();
  // All of these in that order (the controller only when the description
  // has graphics modes); on a failure, what failed in *Failed and the
  // status.
  EFI_STATUS Install(std::string* Failed = nullptr);

  GraphicsOutput* gop = nullptr;  // once the controller is installed
  EFI_HANDLE Controller = nullptr;
  FirmwareVolume volume;
  HiiDatabase database;
  HiiFont font{database};

 private:
  Platform& P_;
  const BoardDescription& B_;
  std::unique_ptr<GraphicsOutput> OwnGop_;
};

}  // namespace host
