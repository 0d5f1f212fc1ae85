// Fuzz target: BoardHooksDxe's strap-, signature- and page-dependent paths.
// The entry with any sideband register contents and a sideband window that
// is slow, stuck or failing; the policy hook on any record contents with
// any straps; the CPU register hook for any socket, processor signature and
// strap, with configuration pages absent and registers placed anywhere in
// the configuration window. It checks what the module promises: the
// record edited only inside its bytes and the same on a second call, only
// the board's ports and the sideband window touched, and every CPU register
// written only after it was located and read, never on an absent page or in
// device 6 function 0, for the socket asked about alone, and each table
// applied so that applying it again changes nothing.
#include <algorithm>
#include <memory>
#include <vector>

#include "board_dxe/board_dxe_hooks.h"
#include "firmware/cpu_register_access.h"
#include "tests/fuzz/board_dxe_support.h"

namespace {

using host::AccessKind;
using host::CpuRegisterAccess;

constexpr size_t RECORD_SIZE = 0xD00;
constexpr UINT32 REGISTER_IDS[] = {0x12004A80, 0x12004A84, 0x12004438, 0x120043CC};

struct Board {
  host::Platform Platform;
  host::DxeBoard Devices{Platform, fuzz::BareBoard()};
  host::IobpSideband& Sideband = Devices.sideband;
  host::GpioBlock& Gpio = Devices.gpio;
  host::PcdProtocol& Pcd = Devices.pcd;
  CpuRegisterAccess& Registers = Devices.FitCpuRegisters();
};

// Only the straps, the sideband window and the configuration pages.
void CheckBus(const host::Platform& Platform) {
  for (const host::Access& Access : Platform.bus.Log()) {
    bool Known = false;
    switch (Access.Kind) {
      case AccessKind::Cpuid:
        Known = Access.Address == 1;
        break;
      case AccessKind::IoRead:
        Known = Access.Address == 0x548 || Access.Address == 0x50D || Access.Address == 0x538;
        break;
      case AccessKind::MmioRead:
      case AccessKind::MmioWrite:
        Known = (Access.Address >= host::IobpSideband::BASE &&
                 Access.Address < host::IobpSideband::BASE + host::IobpSideband::SIZE) ||
                // A register's configuration page, in the window or placed above 4 GiB.
                (Access.Kind == AccessKind::MmioRead && Access.Address % CpuRegisterAccess::PAGE_SIZE == 0 &&
                 ((Access.Address >= CpuRegisterAccess::WINDOW_BASE &&
                   Access.Address < CpuRegisterAccess::WINDOW_BASE + CpuRegisterAccess::WINDOW_SIZE) ||
                  Access.Address >= 0x100000000ull));
        break;
      default:
        break;
    }
    if (!Known || !Access.Claimed)
      std::fprintf(stderr, "access kind %d to 0x%llX width %u value 0x%X\n", int(Access.Kind),
                   static_cast<unsigned long long>(Access.Address), Access.Width, Access.Value);
    FUZZ_CHECK(Known && Access.Claimed);
  }
}

void CheckPolicy(Board& B, const BOARD_DXE_HOOKS_PROTOCOL* Hooks, FuzzedDataProvider& In) {
  // The caller's record, in a heap block of exactly its size.
  auto Record = std::make_unique<UINT8[]>(RECORD_SIZE);
  const std::vector<UINT8> Preset = In.ConsumeBytes<UINT8>(RECORD_SIZE);
  std::fill(Record.get(), Record.get() + RECORD_SIZE, 0xFF);
  std::copy(Preset.begin(), Preset.end(), Record.get());
  const std::vector<UINT8> Before(Record.get(), Record.get() + RECORD_SIZE);

  FUZZ_CHECK(Hooks->OverridePolicy(reinterpret_cast<POLICY_RECORD*>(Record.get())) == EFI_SUCCESS);
  const std::vector<UINT8> Once(Record.get(), Record.get() + RECORD_SIZE);
  // Modes the caller set stay; unset ones get a board default. Socket 1's
  // group 1 and group 2 modes are strap fields as well: a board strap sets
  // them to 0, and 0 or 1, whatever the caller had.
  for (size_t Offset : {0x248, 0x249, 0x24C, 0x250})
    if (Before[Offset] != 0xFF) FUZZ_CHECK(Once[Offset] == Before[Offset]);
  if (Before[0x24D] != 0xFF) FUZZ_CHECK(Once[0x24D] == Before[0x24D] || Once[0x24D] == 0);
  if (Before[0x251] != 0xFF) FUZZ_CHECK(Once[0x251] == Before[0x251] || Once[0x251] <= 1);
  const size_t PcdCalls = B.Pcd.Calls().size();

  FUZZ_CHECK(Hooks->OverridePolicy(reinterpret_cast<POLICY_RECORD*>(Record.get())) == EFI_SUCCESS);
  FUZZ_CHECK(std::equal(Once.begin(), Once.end(), Record.get()));
  const auto& Calls = B.Pcd.Calls();
  FUZZ_CHECK(Calls.size() == 2 * PcdCalls);
  for (size_t I = 0; I < PcdCalls; ++I) FUZZ_CHECK(Calls[PcdCalls + I] == Calls[I]);
}

void CheckCsrTable(Board& B, const BOARD_DXE_HOOKS_PROTOCOL* Hooks, FuzzedDataProvider& In) {
  CpuRegisterAccess& Registers = B.Registers;
  for (UINT8 Socket : {0, 1})
    for (UINT8 Instance = 1; Instance <= 10; ++Instance)
      for (UINT32 Id : REGISTER_IDS) {
        Registers.SetRegister(Socket, Instance, Id, In.ConsumeIntegral<UINT32>());
        const UINT8 Where = In.ConsumeIntegral<UINT8>();
        // Now and then a register elsewhere in the window, device 6 function 0
        // included, at 0 or anywhere above 4 GiB.
        if (const auto Place = fuzz::ReadRegisterPlace(In, Where)) Registers.Place(Socket, Instance, Id, *Place);
        if (Where >= 0xE0 && Where < 0xF0) Registers.SetPageAbsent(Registers.AddressOf(Socket, Instance, Id));
      }
  const UINT8 Socket = In.ConsumeBool() ? In.ConsumeIntegralInRange<UINT8>(0, 1) : In.ConsumeIntegral<UINT8>();

  B.Platform.bus.ClearLog();
  FUZZ_CHECK(Hooks->ProgramCpuCsrTable(In.ConsumeIntegral<UINT64>(), Socket, In.ConsumeIntegral<UINT8>()) ==
             EFI_SUCCESS);
  const std::vector<CpuRegisterAccess::Call> Calls = Registers.Calls();
  if (Socket > 1) FUZZ_CHECK(Calls.empty() && B.Platform.bus.Log().empty());
  for (size_t I = 0; I < Calls.size(); ++I) {
    const auto& Call = Calls[I];
    FUZZ_CHECK(Call.Socket == Socket && Call.Instance >= 1 && Call.Instance <= 10);
    FUZZ_CHECK(std::find(std::begin(REGISTER_IDS), std::end(REGISTER_IDS), Call.RegisterId) != std::end(REGISTER_IDS));
    if (Call.Member != "WriteRegister") continue;
    // Located and read just before, in this order.
    FUZZ_CHECK(I >= 2 && Calls[I - 1].Member == "ReadRegister" && Calls[I - 2].Member == "LocateRegister");
    FUZZ_CHECK(Calls[I - 1].Instance == Call.Instance && Calls[I - 1].RegisterId == Call.RegisterId);
    const UINT64 Address = Calls[I - 2].Value;
    FUZZ_CHECK(!(((Address >> 15) & 0x1F) == 6 && ((Address >> 12) & 0x7) == 0));
  }
  // Read-modify-writes with fixed masks: a second run writes the same values.
  std::vector<UINT32> After;
  for (UINT8 S : {0, 1})
    for (UINT8 Instance = 1; Instance <= 10; ++Instance)
      for (UINT32 Id : REGISTER_IDS) After.push_back(Registers.Register(S, Instance, Id));
  FUZZ_CHECK(Hooks->ProgramCpuCsrTable(0, Socket, 0) == EFI_SUCCESS);
  size_t K = 0;
  for (UINT8 S : {0, 1})
    for (UINT8 Instance = 1; Instance <= 10; ++Instance)
      for (UINT32 Id : REGISTER_IDS) FUZZ_CHECK(Registers.Register(S, Instance, Id) == After[K++]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzedDataProvider In(Data, Size);
  host::ResetModuleState();
  Board B;
  for (UINT32 Address : fuzz::SIDEBAND_ADDRESSES) B.Sideband.SetRegister(Address, In.ConsumeIntegral<UINT32>());
  // A slow window now and then; one that never completes (every register
  // then waits out its bound, 200,000 reads in all) seldom, as it costs as
  // much as a hundred other inputs.
  switch (In.ConsumeIntegralInRange(0, 15)) {
    case 1:
    case 2:
      B.Sideband.SetBusyReads(In.ConsumeIntegralInRange<unsigned>(0, 40));
      break;
    case 3:
      if (In.ConsumeIntegralInRange(0, 7) == 0) {
        B.Sideband.StickBusy();
      } else {
        B.Sideband.SetBusyReads(In.ConsumeIntegralInRange<unsigned>(0, 40));
      }
      break;
    case 4:
    case 5:
      B.Sideband.FailRead(fuzz::SIDEBAND_ADDRESSES[In.ConsumeIntegralInRange<size_t>(0, 19)],
                          In.ConsumeIntegralInRange<UINT8>(1, 3));
      break;
    default:
      break;
  }
  B.Gpio.SetRegister(0x0C, In.ConsumeIntegral<UINT32>());
  B.Gpio.SetRegister(0x38, In.ConsumeIntegral<UINT32>());
  B.Gpio.SetRegister(0x48, In.ConsumeIntegral<UINT8>());
  B.Platform.cpu.Leaves[1] = CPUID_REGISTERS{
      In.ConsumeBool() ? 0x000306F0 | In.ConsumeIntegralInRange<UINT32>(0, 0x1F) : In.ConsumeIntegral<UINT32>(), 0, 0,
      0};
  const bool WithPcd = In.ConsumeBool();
  if (WithPcd) {
    // The tokens the policy hook writes.
    for (UINTN Token : {1, 87, 11, 12, 13, 14}) B.Pcd.Define(Token, 2, 0x7777);
    B.Pcd.Define(89, 1, 0x77);
    EFI_HANDLE Handle = nullptr;
    FUZZ_CHECK(B.Platform.Install(&Handle, PCD_PROTOCOL_GUID, B.Pcd.Protocol()) == EFI_SUCCESS);
  }
  if (In.ConsumeBool()) {
    EFI_HANDLE Handle = nullptr;
    FUZZ_CHECK(B.Platform.Install(&Handle, CPU_REGISTER_ACCESS_PROTOCOL_GUID, B.Registers.Protocol()) == EFI_SUCCESS);
  }

  const BOARD_DXE_HOOKS_PROTOCOL* Hooks = fuzz::LoadBoardHooksDxe(B.Platform);
  CheckBus(B.Platform);

  B.Platform.bus.ClearLog();
  CheckPolicy(B, Hooks, In);
  CheckBus(B.Platform);
  CheckCsrTable(B, Hooks, In);
  CheckBus(B.Platform);
  FUZZ_CHECK(B.Platform.Misuses().empty());
  return 0;
}
