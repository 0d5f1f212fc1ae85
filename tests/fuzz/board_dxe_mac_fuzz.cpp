// Fuzz target: BoardHooksDxe's MAC provisioning behind the PCI model. Any
// VPD image (built mostly from resource tags and keyword fields), any
// capability list of the adapter's function 0 (loops included), a VPD that
// answers late or never, adapters of every identification, any root-port
// PCD values (type-0 functions named as root ports among them), root ports
// with any secondary bus (0 included), ports per bus, BARs of every kind,
// size and place, and serial numbers. It checks what the hook promises:
// only bytes 4..9 of the first area and 0..18 of the second written, byte 0
// of the second the count the module's adapter table gives (each
// area a heap block that ends where the hook must stop), every pool block
// freed, the working buffers never overrun, configuration writes only to
// Command bytes, BAR0 while it is sized and the VPD address register,
// every Command byte and BAR put back, nothing on bus 0 beyond the root
// ports' bus numbers, no memory read that no device claims (a misuse),
// each VPD dword read once, in order, below 0x8000.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "board_dxe/board_dxe_hooks.h"
#include "board_dxe/mac_provisioning.h"
#include "tests/fuzz/board_dxe_support.h"

namespace {

using Bytes = std::vector<UINT8>;

constexpr UINT8 MARKER = 0xA5;
constexpr UINT16 ROOT_PORTS[4] = {0x00E0, 0x00E1, 0x00E2, 0x00E3};

// The PCI topology is the input's: a PCI bus without the board's root port.
struct Board {
  host::Platform Platform;
  host::DxeBoard Devices{Platform, fuzz::BareBoard()};
  host::IobpSideband& Sideband = Devices.sideband;
  host::GpioBlock& Gpio = Devices.gpio;
  host::PcdProtocol& Pcd = Devices.pcd;
  host::PciModel& Pci = Devices.pci.emplace(Platform);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzedDataProvider In(Data, Size);
  host::ResetModuleState();
  Board B;

  // Root ports on bus 0, device 0x1C, above buses 2..5; PCD values naming
  // them, mostly.
  for (UINT8 K = 0; K < 4; ++K) B.Pci.AddBridge(0, 0x1C, K, 0x8C908086 + (K << 17), fuzz::ReadSecondaryBus(In, K));
  UINT16 RootPort = 0;  // port 0's, token 1
  for (UINTN Token : {1, 86, 87, 88}) {
    const UINT16 Value = fuzz::ReadRootPort(In, ROOT_PORTS);
    B.Pcd.Define(Token, 2, Value);
    if (Token == 1) RootPort = Value;
  }
  B.Pcd.Define(89, 1, In.ConsumeBool() ? In.ConsumeIntegralInRange<UINT8>(1, 4) : In.ConsumeIntegral<UINT8>());
  EFI_HANDLE PcdHandle = nullptr;
  FUZZ_CHECK(B.Platform.Install(&PcdHandle, PCD_PROTOCOL_GUID, B.Pcd.Protocol()) == EFI_SUCCESS);

  // Adapter functions on buses 2..5.
  std::vector<host::PciFunction*> Functions;
  std::vector<UINT8> Commands;
  std::vector<std::array<UINT32, 2>> Bars;
  for (UINT8 Bus = 2; Bus <= 5; ++Bus) {
    const UINT8 Present = Bus == 2 ? In.ConsumeIntegral<UINT8>() | 1 : In.ConsumeIntegral<UINT8>();
    for (UINT8 F = 0; F < 8; ++F) {
      if (((Present >> F) & 1) == 0) continue;
      const UINT32 Id = fuzz::PickAdapter(In);
      host::PciFunction& Function = B.Pci.AddFunction(Bus, 0, F, Id);
      Function.Set32(host::pci_config::SUBSYSTEM_VENDOR_ID, fuzz::PickSubsystem(In));
      const UINT8 Command = In.ConsumeIntegral<UINT8>() & 0x07;
      Function.Set8(host::pci_config::COMMAND, Command);
      const fuzz::AdapterBar Bar = fuzz::ReadAdapterBar(In, (Bus - 2u) * 8u + F);
      fuzz::FitAdapterBar(Function, Bar, Id, In.ConsumeBytes<UINT8>(6));
      if (In.ConsumeBool()) {
        // The serial number where the hook reads it, at 0x140.
        Function.AddExtendedCapability(0x100, 0x0001, 2);
        Function.AddSerialNumber(0x13C, In.ConsumeIntegral<UINT64>());
      }
      Functions.push_back(&Function);
      Commands.push_back(Function.Get8(host::pci_config::COMMAND));
      Bars.push_back({Function.Get32(host::pci_config::BAR0), Function.Get32(host::pci_config::BAR1)});
    }
  }

  // The first adapter's capabilities: a list with the VPD somewhere, or any bytes at all.
  host::PciFunction& First = B.Pci.At(2, 0, 0);
  host::PciFunction* VpdFunction = nullptr;
  if (In.ConsumeIntegralInRange(0, 5) == 0) {
    const Bytes Raw = In.ConsumeBytes<UINT8>(0xCC);
    for (size_t K = 0; K < Raw.size(); ++K) First.Set8(static_cast<UINT16>(host::pci_config::CAPABILITIES_POINTER + K), Raw[K]);
  } else {
    First.AddCapability(0x40, 0x01, {0x03, 0xC8});
    if (In.ConsumeBool()) First.AddCapability(0x50, 0x10);
    if (In.ConsumeIntegralInRange(0, 7) != 0) {
      const int Polls = In.ConsumeIntegralInRange(0, 40) == 0 ? host::PciVpd::NEVER : In.ConsumeIntegralInRange(0, 3);
      First.AddVpd(In.ConsumeBool() ? 0xD0 : In.ConsumeIntegralInRange<UINT8>(0x60, 0xF8) & 0xFC, fuzz::VpdImage(In),
                   Polls);
      VpdFunction = &First;
    }
  }

  const BOARD_DXE_HOOKS_PROTOCOL* Hooks = fuzz::LoadBoardHooksDxe(B.Platform);

  // The caller's areas, each ending at the last byte the hook may write.
  auto FirstArea = std::make_unique<UINT8[]>(10);
  auto SecondArea = std::make_unique<UINT8[]>(19);
  std::fill(FirstArea.get(), FirstArea.get() + 10, MARKER);
  std::fill(SecondArea.get(), SecondArea.get() + 19, MARKER);
  B.Pci.ClearLog();
  const size_t Blocks = B.Platform.pool.LiveCount();

  Hooks->GetMacAddresses(FirstArea.get(), SecondArea.get());

  for (int K = 0; K < 4; ++K) FUZZ_CHECK(FirstArea[K] == MARKER);
  // The count the module's adapter table gives the adapter below port 0's
  // root port; nothing when that root port has no bus below it.
  const host::PciFunction* Port = B.Pci.Find(static_cast<UINT8>(RootPort >> 8), (RootPort >> 3) & 0x1F, RootPort & 7);
  const UINT8 Bus = Port != nullptr ? Port->Get8(host::pci_config::BUS_NUMBERS + 1) : 0xFF;
  const host::PciFunction* Adapter = B.Pci.Find(Bus, 0, 0);
  FUZZ_CHECK(SecondArea[0] == (Bus == 0 ? MARKER
                                        : fuzz::ExpectedAdditionalMacs(
                                              Adapter != nullptr ? Adapter->Get32(host::pci_config::VENDOR_ID) : 0xFFFFFFFF,
                                              Adapter != nullptr ? Adapter->Get32(host::pci_config::SUBSYSTEM_VENDOR_ID)
                                                                 : 0xFFFFFFFF)));
  FUZZ_CHECK(B.Platform.pool.LiveCount() == Blocks);
  for (const host::PciConfigAccess& Access : B.Pci.ConfigWrites()) {
    if (Access.Path == host::PciPath::Window) {
      // The VPD address register of a VPD capability (identifier 3) of the first adapter.
      FUZZ_CHECK(Access.Bus == 2 && Access.Device == 0 && Access.Function == 0 && Access.Width == 2);
      FUZZ_CHECK(Access.Offset >= 0x42 && First.Get8(static_cast<UINT16>(Access.Offset - 2)) == 0x03);
    } else {
      // The Command byte, or BAR0 while it is sized; nothing on bus 0 but
      // the root ports' bus numbers is touched.
      FUZZ_CHECK(Access.Device == 0 && Access.Bus != 0);
      FUZZ_CHECK((Access.Offset == host::pci_config::COMMAND && Access.Width == 1) || (Access.Offset == host::pci_config::BAR0 && Access.Width == 4));
    }
  }
  for (const host::PciConfigAccess& Access : B.Pci.ConfigLog())
    if (Access.Bus == 0) FUZZ_CHECK(!Access.Write && Access.Offset == host::pci_config::BUS_NUMBERS);
  for (size_t K = 0; K < Functions.size(); ++K) {
    FUZZ_CHECK(Functions[K]->Get8(host::pci_config::COMMAND) == Commands[K]);
    FUZZ_CHECK(Functions[K]->Get32(host::pci_config::BAR0) == Bars[K][0] && Functions[K]->Get32(host::pci_config::BAR1) == Bars[K][1]);
  }
  if (VpdFunction != nullptr) {
    const auto& Reads = VpdFunction->Vpd().Reads;
    for (size_t K = 0; K < Reads.size(); ++K) {
      FUZZ_CHECK(Reads[K] < 0x8000 && Reads[K] % 4 == 0);
      if (K > 0) FUZZ_CHECK(Reads[K] > Reads[K - 1]);
    }
  }
  for (const auto& What : B.Platform.Misuses()) std::fprintf(stderr, "misuse: %s\n", What.c_str());
  FUZZ_CHECK(B.Platform.Misuses().empty());
  FUZZ_CHECK(B.Platform.pool.Leaks().empty());
  return 0;
}
