// Differential target: BoardHooksDxe's host build against the shipped
// x86-64 image. Each input is one board (sideband register contents and a
// slow or failing sideband window, GPIO straps, the CPUID signature, the
// PCD database present or not, and either a PCI tree with network adapters
// of any identification, VPD image, capability list, BARs and serial
// numbers, or the CPU register access protocol with register values,
// placements and absent pages) and a sequence of hook calls (the constant
// hooks, the record-head clear, the policy override on any record, the MAC
// provisioning, the CPU register programming for any socket). Both sides
// run it on a fresh board and must show the same: statuses, every byte of
// the caller's records and areas, the sideband registers, the bus trace
// with widths, the PCD and CPU register calls, pool balance, misuses and
// faults.
#include <algorithm>
#include <memory>

#include "board_dxe/board_dxe_hooks.h"
#include "host/board/board.h"
#include "tests/fuzz/board_dxe_support.h"
#include "tests/fuzz/differential.h"

namespace {

using Bytes = std::vector<UINT8>;
using CpuRegisterAccess = host::CpuRegisterAccess;

constexpr size_t RECORD_SIZE = 0xD00;
constexpr UINT16 ROOT_PORTS[4] = {0x00E0, 0x00E1, 0x00E2, 0x00E3};
constexpr UINT32 REGISTER_IDS[] = {0x12004A80, 0x12004A84, 0x12004438, 0x120043CC};

// ---- the board one input describes ----
struct Adapter {
  UINT8 Bus, Function;
  UINT32 Id, Subsystem;
  UINT8 Command;
  fuzz::AdapterBar Bar;
  Bytes Mac;
  bool Serial;
  UINT64 SerialNumber;
};
struct CpuRegister {
  UINT8 Socket, Instance;
  UINT32 Id, Value;
  UINT8 Where;  // 0xE0..0xEF: page absent
  std::optional<UINT64> Placed;
};
// What one call of an input does: a byte of the input, taken modulo Count.
enum class Hook : UINT8 {
  Constant,            // one of the hooks that return a constant; the value picks which
  OverridePolicy,      // on a record preset from the call's data
  ClearRecordHead,     // on a buffer preset from the value, at an offset it gives
  GetMacAddresses,     // into areas preset from the value
  ProgramCpuCsrTable,  // for the socket the value gives
  Count
};
Hook HookOf(UINT8 Code) { return static_cast<Hook>(Code % static_cast<UINT8>(Hook::Count)); }

// The hook table's slots.
enum HookSlot : UINTN {
  KClearRecordHeadSlot = 3,
  KMacAddressesSlot = 4,
  KOverridePolicySlot = 8,
  KCpuCsrTableSlot = 9,
};
constexpr UINTN CONSTANT_SLOTS[] = {0, 1, 2, 5, 6};  // 1 and 6 return EFI_SUCCESS, the others FALSE

struct Call {
  UINT8 Kind;  // HookOf
  Bytes Data;
  UINT64 Value;
};
struct Input {
  UINT32 Sideband[20];
  UINT8 Window;  // 1-3 slow, 4-5 a failing read
  unsigned BusyReads;
  size_t FailingRegister;
  UINT8 Completion;
  UINT32 Gpio0C, Gpio38;
  UINT8 Strap;
  UINT32 Signature;
  bool WithPcd;
  UINT16 RootPorts[4];
  UINT8 SecondaryBuses[4];
  UINT8 PortsPerBus;
  enum { None, Pci, Registers } Devices;
  std::vector<Adapter> Adapters;
  bool RawCapabilities;
  Bytes Capabilities;
  bool PowerCapability, Vpd, LateVpd;
  int Polls;
  UINT8 VpdOffset;
  Bytes VpdImage;
  std::vector<CpuRegister> CpuRegisters;
  bool RegisterProtocol;
  std::vector<Call> Calls;
};

Input Read(FuzzedDataProvider& In) {
  Input I{};
  for (UINT32& Value : I.Sideband) Value = In.ConsumeIntegral<UINT32>();
  I.Window = In.ConsumeIntegralInRange<UINT8>(0, 15);
  I.BusyReads = In.ConsumeIntegralInRange<unsigned>(0, 40);
  I.FailingRegister = In.ConsumeIntegralInRange<size_t>(0, 19);
  I.Completion = In.ConsumeIntegralInRange<UINT8>(1, 3);
  I.Gpio0C = In.ConsumeIntegral<UINT32>();
  I.Gpio38 = In.ConsumeIntegral<UINT32>();
  I.Strap = In.ConsumeIntegral<UINT8>();
  I.Signature = diff::Signature(In);
  I.WithPcd = In.ConsumeIntegralInRange(0, 7) != 0;
  for (UINT16& Port : I.RootPorts) Port = fuzz::ReadRootPort(In, ROOT_PORTS);
  for (UINT8 K = 0; K < 4; ++K) I.SecondaryBuses[K] = fuzz::ReadSecondaryBus(In, K);
  I.PortsPerBus = In.ConsumeBool() ? In.ConsumeIntegralInRange<UINT8>(1, 4) : In.ConsumeIntegral<UINT8>();
  switch (In.ConsumeIntegralInRange(0, 4)) {
    case 0:
      I.Devices = Input::None;
      break;
    case 1:
    case 2:
      I.Devices = Input::Pci;
      break;
    default:
      I.Devices = Input::Registers;
      break;
  }
  if (I.Devices == Input::Pci) {
    for (UINT8 Bus = 2; Bus <= 5; ++Bus) {
      const UINT8 Present = Bus == 2 ? In.ConsumeIntegral<UINT8>() | 1 : In.ConsumeIntegral<UINT8>();
      for (UINT8 F = 0; F < 8; ++F) {
        if (((Present >> F) & 1) == 0) continue;
        Adapter A{};
        A.Bus = Bus;
        A.Function = F;
        A.Id = fuzz::PickAdapter(In);
        A.Subsystem = fuzz::PickSubsystem(In);
        A.Command = In.ConsumeIntegral<UINT8>() & 0x07;
        A.Bar = fuzz::ReadAdapterBar(In, (Bus - 2u) * 8u + F);
        if (A.Bar.Kind != fuzz::AdapterBar::None) A.Mac = In.ConsumeBytes<UINT8>(6);
        A.Serial = In.ConsumeBool();
        if (A.Serial) A.SerialNumber = In.ConsumeIntegral<UINT64>();
        I.Adapters.push_back(A);
      }
    }
    I.RawCapabilities = In.ConsumeIntegralInRange(0, 5) == 0;
    if (I.RawCapabilities) {
      I.Capabilities = In.ConsumeBytes<UINT8>(0xCC);
    } else {
      I.PowerCapability = In.ConsumeBool();
      I.Vpd = In.ConsumeIntegralInRange(0, 7) != 0;
      if (I.Vpd) {
        I.Polls = In.ConsumeIntegralInRange(0, 40) == 0 ? host::PciVpd::NEVER : In.ConsumeIntegralInRange(0, 3);
        I.VpdOffset = In.ConsumeBool() ? 0xD0 : In.ConsumeIntegralInRange<UINT8>(0x60, 0xF8) & 0xFC;
        I.VpdImage = fuzz::VpdImage(In);
      }
    }
  } else if (I.Devices == Input::Registers) {
    I.RegisterProtocol = In.ConsumeIntegralInRange(0, 7) != 0;
    for (UINT8 Socket : {0, 1})
      for (UINT8 Instance = 1; Instance <= 10; ++Instance)
        for (UINT32 Id : REGISTER_IDS) {
          CpuRegister R{Socket, Instance, Id, In.ConsumeIntegral<UINT32>(), In.ConsumeIntegral<UINT8>(), {}};
          R.Placed = fuzz::ReadRegisterPlace(In, R.Where);
          I.CpuRegisters.push_back(R);
        }
  }
  const int Count = In.ConsumeIntegralInRange(1, 6);
  for (int N = 0; N < Count; ++N) {
    Call C{};
    C.Kind = In.ConsumeIntegral<UINT8>();
    C.Value = In.ConsumeIntegral<UINT64>();
    if (HookOf(C.Kind) == Hook::OverridePolicy)
      C.Data = In.ConsumeBytes<UINT8>(In.ConsumeIntegralInRange<size_t>(0, RECORD_SIZE));
    I.Calls.push_back(std::move(C));
  }
  return I;
}

// The board of one input: the description's straps, processor and PCD
// tokens on the DXE board, whose sideband registers and GPIO levels then
// take the input's raw values; on it either a PCI tree of the input's own
// (the root ports the PCD tokens name and any adapters behind them) or the
// processors' registers with the input's values and placements.
struct Board {
  explicit Board(const Input& I) : Description(Describe(I)), Dxe(Platform, Description) {}
  static host::BoardDescription Describe(const Input& I) {
    host::BoardDescription D;
    D.Strap = I.Strap;
    D.ProcessorSignature = I.Signature;
    for (UINTN Token : {11, 12, 13, 14}) D.DxePcd.push_back({Token, 2, 0x7777});
    for (size_t K = 0; K < 4; ++K) D.DxePcd.push_back({std::array<UINTN, 4>{1, 86, 87, 88}[K], 2, I.RootPorts[K]});
    D.DxePcd.push_back({89, 1, I.PortsPerBus});
    return D;
  }
  const host::BoardDescription Description;
  host::Platform Platform;
  host::DxeBoard Dxe;
};

void Build(Board& B, const Input& I) {
  host::DxeBoard& Dxe = B.Dxe;
  for (size_t K = 0; K < 20; ++K) Dxe.sideband.SetRegister(fuzz::SIDEBAND_ADDRESSES[K], I.Sideband[K]);
  if (I.Window >= 1 && I.Window <= 3) Dxe.sideband.SetBusyReads(I.BusyReads);
  if (I.Window == 4 || I.Window == 5) Dxe.sideband.FailRead(fuzz::SIDEBAND_ADDRESSES[I.FailingRegister], I.Completion);
  Dxe.gpio.SetRegister(0x0C, I.Gpio0C);
  Dxe.gpio.SetRegister(0x38, I.Gpio38);

  // Configuration space answers on every board but the one whose CPU
  // register model holds the window; "None" has the root ports and no adapter.
  if (I.Devices != Input::Registers) {
    host::PciModel& Pci = Dxe.pci.emplace(B.Platform);
    for (UINT8 K = 0; K < 4; ++K) Pci.AddBridge(0, 0x1C, K, 0x8C908086 + (K << 17), I.SecondaryBuses[K]);
  }
  if (I.Devices == Input::Pci) {
    host::PciModel& Pci = *Dxe.pci;
    for (const Adapter& A : I.Adapters) {
      host::PciFunction& Function = Pci.AddFunction(A.Bus, 0, A.Function, A.Id);
      Function.Set32(host::pci_config::SUBSYSTEM_VENDOR_ID, A.Subsystem);
      Function.Set8(host::pci_config::COMMAND, A.Command);
      fuzz::FitAdapterBar(Function, A.Bar, A.Id, A.Mac);
      if (A.Serial) {
        Function.AddExtendedCapability(0x100, 0x0001, 2);
        Function.AddSerialNumber(0x13C, A.SerialNumber);
      }
    }
    host::PciFunction& First = Pci.At(2, 0, 0);
    if (I.RawCapabilities) {
      for (size_t K = 0; K < I.Capabilities.size(); ++K) First.Set8(static_cast<UINT16>(host::pci_config::CAPABILITIES_POINTER + K), I.Capabilities[K]);
    } else {
      First.AddCapability(0x40, 0x01, {0x03, 0xC8});
      if (I.PowerCapability) First.AddCapability(0x50, 0x10);
      if (I.Vpd) First.AddVpd(I.VpdOffset, I.VpdImage, I.Polls);
    }
  } else if (I.Devices == Input::Registers) {
    CpuRegisterAccess& Registers = Dxe.FitCpuRegisters();
    for (const CpuRegister& R : I.CpuRegisters) {
      Registers.SetRegister(R.Socket, R.Instance, R.Id, R.Value);
      if (R.Placed) Registers.Place(R.Socket, R.Instance, R.Id, *R.Placed);
      if (R.Where >= 0xE0 && R.Where < 0xF0) Registers.SetPageAbsent(Registers.AddressOf(R.Socket, R.Instance, R.Id));
    }
  }
}

diff::Record Scenario(diff::Side Side, const Input& I) {
  diff::Record R;
  Board B(I);
  host::ModuleUnderTest M =
      diff::OpenModule(B.Platform, Side, "BoardHooksDxe.efi", false, reinterpret_cast<UINT64>(&BoardHooksDxeEntry));
  if (M.IsImage()) M.Runner()->AttachSystemTable(B.Platform);
  Build(B, I);
  if (I.WithPcd) B.Dxe.InstallPcd();
  if (B.Dxe.cpu && I.RegisterProtocol) B.Dxe.InstallCpuRegisters();

  const EFI_STATUS Entry =
      host::CallModule(M.EntryPoint<EFI_IMAGE_ENTRY_POINT>(), B.Platform.NewImageHandle(), B.Platform.SystemTable());
  R.Status("entry", Entry);
  for (UINT32 Address : fuzz::SIDEBAND_ADDRESSES)
    R.Add("sideband 0x%08X = 0x%08X", Address, B.Dxe.sideband.Register(Address));
  R.Add("open events %zu", B.Platform.OpenEvents().size());
  const auto Handles = B.Platform.HandlesWith(BOARD_DXE_HOOKS_PROTOCOL_GUID);
  R.Add("hook tables %zu", Handles.size());
  if (!Handles.empty()) {
    const VOID* Hooks = B.Platform.Find(Handles.front(), BOARD_DXE_HOOKS_PROTOCOL_GUID);
    R.Add("slot 7 %s", M.Slot(Hooks, 7) ? "set" : "null");
    for (const Call& C : I.Calls) {
      switch (HookOf(C.Kind)) {
        case Hook::Constant: {
          const UINTN Slot = CONSTANT_SLOTS[C.Value % std::size(CONSTANT_SLOTS)];
          const UINT64 Result = Slot == 1 || Slot == 6
                                    ? host::CallModule(M.Function<BOARD_DXE_HOOK_RETURN_SUCCESS>(Hooks, Slot))
                                    : host::CallModule(M.Function<BOARD_DXE_HOOK_RETURN_FALSE>(Hooks, Slot));
          R.Add("slot %llu -> 0x%llX", static_cast<unsigned long long>(Slot), static_cast<unsigned long long>(Result));
          break;
        }
        case Hook::OverridePolicy: {
          // The policy record, preset from the input, unset bytes 0xFF.
          auto* Record = static_cast<UINT8*>(M.Memory(RECORD_SIZE));
          std::fill(Record, Record + RECORD_SIZE, 0xFF);
          std::copy(C.Data.begin(), C.Data.end(), Record);
          const EFI_STATUS Status =
              host::CallModule(M.Function<BOARD_DXE_HOOK_OVERRIDE_POLICY>(Hooks, KOverridePolicySlot),
                               reinterpret_cast<POLICY_RECORD*>(Record));
          R.Status("policy", Status);
          for (size_t K = 0; K < RECORD_SIZE; ++K) {
            const UINT8 Before = K < C.Data.size() ? C.Data[K] : 0xFF;
            if (Record[K] != Before) R.Add("policy [0x%zX] 0x%02X -> 0x%02X", K, Before, Record[K]);
          }
          break;
        }
        case Hook::ClearRecordHead: {
          auto* Buffer = static_cast<UINT8*>(M.Memory(24));
          std::fill(Buffer, Buffer + 24, static_cast<UINT8>(C.Value));
          const size_t Offset = (C.Value >> 8) % 8;
          R.Status("clear-head",
                   host::CallModule(M.Function<BOARD_DXE_HOOK_CLEAR_RECORD_HEAD>(Hooks, KClearRecordHeadSlot),
                                    static_cast<VOID*>(Buffer + Offset)));
          R.Bytes("head", Buffer, 24);
          break;
        }
        case Hook::GetMacAddresses: {
          // The CPU register model holds the configuration window only in
          // part; the MAC hook runs on the boards with configuration space.
          if (!B.Dxe.pci) break;
          auto* First = static_cast<UINT8*>(M.Memory(16));
          auto* Second = static_cast<UINT8*>(M.Memory(24));
          std::fill(First, First + 16, static_cast<UINT8>(C.Value));
          std::fill(Second, Second + 24, static_cast<UINT8>(C.Value));
          const size_t Blocks = B.Platform.pool.LiveCount();
          const EFI_STATUS Status =
              host::CallModule(M.Function<BOARD_DXE_HOOK_GET_MAC_ADDRESSES>(Hooks, KMacAddressesSlot), First, Second);
          R.Status("mac", Status);
          R.Add("mac pool %zd", static_cast<ssize_t>(B.Platform.pool.LiveCount() - Blocks));
          R.Bytes("first area", First, 16);
          R.Bytes("second area", Second, 24);
          break;
        }
        case Hook::ProgramCpuCsrTable: {
          const UINT8 Socket = (C.Value & 0x100) ? static_cast<UINT8>(C.Value) : static_cast<UINT8>(C.Value & 1);
          const EFI_STATUS Status =
              host::CallModule(M.Function<BOARD_DXE_HOOK_PROGRAM_CPU_CSR_TABLE>(Hooks, KCpuCsrTableSlot), C.Value >> 16,
                               Socket, static_cast<UINT8>(C.Value >> 9));
          R.Add("csr socket %u %s", Socket, host::StatusText(Status).c_str());
          break;
        }
        case Hook::Count:
          break;
      }
    }
  }
  B.Platform.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);

  R.Calls(B.Dxe.pcd.Calls());
  if (B.Dxe.cpu) {
    R.Calls(B.Dxe.cpu->Calls());
    for (const CpuRegister& Reg : I.CpuRegisters)
      R.Add("register %u %u 0x%X = 0x%X", Reg.Socket, Reg.Instance, Reg.Id,
            B.Dxe.cpu->Register(Reg.Socket, Reg.Instance, Reg.Id));
  }
  if (B.Dxe.pci)
    for (const Adapter& A : I.Adapters)
      R.Add("command %u.%u = 0x%02X", A.Bus, A.Function, B.Dxe.pci->At(A.Bus, 0, A.Function).Get8(host::pci_config::COMMAND));
  diff::RecordEnd(R, B.Platform, M);
  return R;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return diff::RunBothSides(Data, Size, Read, Scenario);
}
