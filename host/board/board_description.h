// A board as data: what the board's straps, processor, SMBus, network
// adapter and graphics controller are, and what the platform firmware of the
// earlier phases leaves in its registers and PCD database. A plain record
// with the defaults of a bare board: nothing strapped, nothing preset, no
// adapter, no graphics controller. host/board/board.h builds a host platform
// from it; the boot tool's board files parse into it.
//
// The board's wiring is not described here, since every board of the kind
// has the same: where the strap GPIOs, the sideband registers, the root port
// and the graphics controller are (host/board/board.h has it).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "firmware/base_types.h"
#include "host/devices/graphics_output_model.h"

namespace host {

// The network adapter behind the board's root port.
enum class NicKind {
  None,       // an empty slot
  Vpd,        // a dual-port adapter whose VPD names its MAC addresses
  Registers,  // a four-port adapter without VPD: the MACs in its ports' registers
};

using MacAddress = std::array<UINT8, 6>;

// A token of the platform's PCD database.
struct PcdSetting {
  UINTN Token;
  unsigned Size;  // bytes
  UINT64 Value;
  bool operator==(const PcdSetting&) const = default;
};

struct BoardDescription {
  // ---- chipset GPIO inputs ----
  UINT8 Strap = 0;                      // the strap byte at port 0x548 (GPIOs 64..71)
  std::map<unsigned, bool> GpioLevels;  // further GPIO input levels, by GPIO number

  // ---- CMOS/RTC ----
  UINT8 RtcRegisterB = 0;  // register B as an earlier phase leaves it

  // ---- SMBus ----
  std::vector<UINT8> SmbusDevices;  // 7-bit addresses that answer; a write to any other fails

  // ---- processor: CPUID leaves 0 and 1 ----
  UINT32 ProcessorHighestLeaf = 0;          // leaf 0 EAX: the highest basic leaf
  std::array<UINT32, 3> ProcessorVendor{};  // leaf 0 EBX, ECX, EDX (the vendor string's words go EBX, EDX, ECX)
  UINT32 ProcessorSignature = 0;            // leaf 1 EAX
  std::array<UINT32, 3> ProcessorInfo{};    // leaf 1 EBX, ECX, EDX

  // ---- the platform's PCD database ----
  std::vector<PcdSetting> PeiPcd = {{15, 4, 0}};  // from the start of PEI: token 15, which BoardHooksPei writes
  std::vector<PcdSetting> DxePcd;                 // added when the DXE phase installs the PCD protocol

  // ---- chipset sideband ----
  UINT32 SidebandAtReset = 0;  // what each of the sideband registers holds before BoardHooksDxe's entry

  // ---- the network adapter behind the root port ----
  NicKind Nic = NicKind::None;
  std::string NicName;                   // the VPD identifier string
  std::vector<MacAddress> VpdMacs;       // the MACs the VPD lists, in order (at most eight)
  std::vector<MacAddress> RegisterMacs;  // registers adapter: the MAC in each port's registers (up to four)

  // ---- the processors' registers (CPU register access protocol) ----
  UINT32 CsrAtReset = 0;  // what each register the CPU register tables reach holds before

  // ---- graphics controller ----
  std::vector<GraphicsMode> GraphicsModes;  // in the controller's order; none: no graphics controller
  UINT32 InitialGraphicsMode = 0;
  std::optional<UINT8> SetupResolution;  // the Setup variable's resolution byte; none: no Setup variable
};

}  // namespace host
