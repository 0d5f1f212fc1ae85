// Fuzz target: BoardHooksPei's strap- and signature-dependent paths. Any
// GPIO levels and board strap byte, any CPUID signature, any RTC register
// B, the PEI services, the SMBus service and the PCD database failing or
// missing. It checks what the module promises: the hooks' answers follow
// the straps and the signature alone, Config gets exactly four bytes, the
// link table handed out is one of the two whole tables, only the board's
// ports are touched, every SMBus transaction is a one-byte write to a
// device of the straps' sets, and the PCD gets the variant's value.
#include <algorithm>
#include <memory>

#include "board_pei/board_pei_hooks.h"
#include "firmware/pcd_ppi.h"
#include "firmware/smbus2_ppi.h"
#include "host/board/board.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr UINTN VariantPcdToken = 15;
constexpr UINT32 PcdDefault = 0xA5A5A5A5;

// The board as the module runs on it: host/board's PEI board with no SMBus
// device answering and token 15 preset to PcdDefault; the input sets the
// rest on the device models.
const host::BoardDescription& FuzzBoard() {
  static const host::BoardDescription Board = [] {
    host::BoardDescription B;
    B.PeiPcd = {{VariantPcdToken, 4, PcdDefault}};
    return B;
  }();
  return Board;
}

struct Board {
  host::Platform Platform;
  host::PeiBoard Devices{Platform, FuzzBoard()};
  host::PeiServices& Pei = Devices.pei;
  host::GpioBlock& Gpio = Devices.gpio;
  host::CmosRtc& Cmos = Devices.cmos;
  host::ResetPort& Reset = Devices.reset;
  host::DelayPort& Delay = Devices.delay;
  host::Smbus2Ppi& Smbus = Devices.smbus;
  host::PcdPpi& Pcd = Devices.pcd;
};

// The ports the module may touch, and which it may write.
bool KnownPort(const host::Access& Access) {
  switch (Access.Address) {
    case 0x50D:
    case 0x530:
    case 0x534:
    case 0x538:
    case 0x548:
      return Access.Kind == host::AccessKind::IoRead;
    case 0x70:
      return Access.Kind == host::AccessKind::IoWrite && Access.Value == 0x0B && Access.Width == 1;
    case 0x71:
      return Access.Width == 1;
    case 0xCF9:
      return Access.Kind == host::AccessKind::IoWrite && Access.Value == 0x0E;
    case 0xEB:
      return Access.Kind == host::AccessKind::IoWrite && (Access.Value == 0x55 || Access.Value == 0xAA);
    default:
      return false;
  }
}

void CheckBus(const host::Platform& Platform) {
  for (const host::Access& Access : Platform.bus.Log()) {
    if (Access.Kind == host::AccessKind::Cpuid) {
      FUZZ_CHECK(Access.Address == 1);
      continue;
    }
    if (!Access.Claimed || !KnownPort(Access))
      std::fprintf(stderr, "access kind %d to 0x%llX width %u value 0x%X\n", int(Access.Kind),
                   static_cast<unsigned long long>(Access.Address), Access.Width, Access.Value);
    FUZZ_CHECK(Access.Claimed && KnownPort(Access));
  }
}

void CheckHooks(Board& B, const BOARD_PEI_HOOKS_PPI* Hooks, UINT32 Level0, UINT32 Level2, UINT32 Signature) {
  FUZZ_CHECK(Hooks->PeiHookReturnFalse() == FALSE);

  // Exactly four bytes and one flag byte, each its own heap block.
  auto Config = std::make_unique<UINT8[]>(4);
  auto Flag = std::make_unique<UINT8[]>(1);
  FUZZ_CHECK(Hooks->GetBoardConfigBytes(nullptr, nullptr, Config.get(), Flag.get()) == EFI_SUCCESS);
  const bool Gpio10 = (Level0 >> 10) & 1;
  const UINT8 StrapFlag = (!Gpio10 || (Level2 & 0x08000300) != 0) ? 1 : 0;
  FUZZ_CHECK(Config[0] == 0x3E && Config[1] == 0x09 && Config[2] == 0x01 && Config[3] == StrapFlag);
  FUZZ_CHECK(Flag[0] == 1);

  FUZZ_CHECK(Hooks->GetGpio47Level() == (((Level2 >> 15) & 1) ? TRUE : FALSE));

  UINT32 Size = 0;
  VOID* Table = nullptr;
  FUZZ_CHECK(Hooks->GetLinkParamTable(nullptr, nullptr, nullptr, &Size, nullptr, &Table) == 1);
  const bool ModelA = (Signature & ~0xFu) == 0x000306F0;
  FUZZ_CHECK(Table == (ModelA ? LinkParamTableA : LinkParamTableB));
  FUZZ_CHECK(Size == LINK_PARAM_TABLE_SIZE);
  (void)B;
}

// The SMBus traffic and the PCD store of one notification run for Strap.
void CheckSmbusProgramming(Board& B, UINT8 StrapPort, bool PcdPresent, bool SmbusLocated) {
  const UINT8 Strap = StrapPort & 0xF3;
  const UINT8 Variant = Strap & 0x13;
  const bool HasVariant = Variant == 0x11 || Variant == 0x12;
  const bool SecondGroup = (Strap & 0xE0) == 0xC0;
  const auto& Executions = B.Smbus.Executions();

  if (!SmbusLocated) {
    FUZZ_CHECK(Executions.empty());
    FUZZ_CHECK(B.Reset.Writes() == std::vector<UINT8>{0x0E});
    return;
  }
  FUZZ_CHECK(B.Reset.Writes().empty());
  FUZZ_CHECK(Executions.size() == (HasVariant ? 1u + 6 * 25 : 0u) + (SecondGroup ? 2u * 27 : 0u));
  const UINT8 FirstVariantDevice = Variant == 0x11 ? 0x5A : 0x58;
  for (size_t I = 0; I < Executions.size(); ++I) {
    const host::SmbusExecution& E = Executions[I];
    FUZZ_CHECK(E.Operation == EfiSmbusWriteByte && E.PecCheck == FALSE && E.Length == 1 && E.Data.size() == 1);
    FUZZ_CHECK(E.Command <= 0x43);
    if (HasVariant && I == 0) {
      FUZZ_CHECK(E.Address == 0x70 && E.Command == 0x00 && E.Data[0] == 0x04);
    } else if (HasVariant && I <= 150) {
      FUZZ_CHECK(E.Address == FirstVariantDevice + (I - 1) / 25);
    } else {
      const size_t Index = I - (HasVariant ? 151 : 0);
      FUZZ_CHECK(E.Address == (Index < 27 ? 0x60 : 0x63));
    }
  }
  FUZZ_CHECK(B.Delay.Writes().size() == (HasVariant ? 500u : 0u));
  const UINT32 Expected = !HasVariant || !PcdPresent ? PcdDefault : Variant == 0x11 ? 0x063C0000 : 0x063C3000;
  FUZZ_CHECK(B.Pcd.Value(VariantPcdToken) == std::optional<UINT64>(Expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzedDataProvider In(Data, Size);
  Board B;

  const UINT32 Level0 = In.ConsumeIntegral<UINT32>();   // GPIOs 0..31: the byte at 0x50D holds 8..15
  const UINT32 Level2 = In.ConsumeIntegral<UINT32>();   // GPIOs 32..63
  const UINT8 StrapPort = In.ConsumeIntegral<UINT8>();  // GPIOs 64..71 at 0x548
  const UINT32 Signature =
      In.ConsumeBool() ? 0x000306F0 | In.ConsumeIntegralInRange<UINT32>(0, 0x1F) : In.ConsumeIntegral<UINT32>();
  const UINT8 RegisterB = In.ConsumeIntegral<UINT8>();
  B.Gpio.SetRegister(0x0C, Level0);
  B.Gpio.SetRegister(0x30, In.ConsumeIntegral<UINT32>());
  B.Gpio.SetRegister(0x34, In.ConsumeIntegral<UINT32>());
  B.Gpio.SetRegister(0x38, Level2);
  B.Gpio.SetRegister(0x48, StrapPort);
  B.Platform.cpu.Leaves[1] = CPUID_REGISTERS{Signature, In.ConsumeIntegral<UINT32>(), 0, 0};
  B.Cmos.SetRegister(host::CmosRtc::REGISTER_B, RegisterB);

  // The PEI Foundation's failures.
  const bool NotifyFails = In.ConsumeBool();
  const bool AllocateFails = In.ConsumeBool();
  const bool InstallFails = In.ConsumeBool();
  if (NotifyFails) B.Platform.faults.Fail("NotifyPpi", 1, EFI_OUT_OF_RESOURCES);
  if (AllocateFails) B.Platform.faults.Fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  if (InstallFails) B.Platform.faults.Fail("InstallPpi", 1, EFI_OUT_OF_RESOURCES);

  const EFI_STATUS Status = BoardHooksPeiEntry(nullptr, B.Pei.Services());
  B.Platform.faults.Clear();
  const bool Published = !AllocateFails && !InstallFails;
  FUZZ_CHECK(Status == (Published ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES));
  // The alarm interrupt goes off once the hooks are published, and nothing else changes.
  FUZZ_CHECK(B.Cmos.Register(host::CmosRtc::REGISTER_B) == (Published ? (RegisterB & 0xDF) : RegisterB));

  const auto* Installed = B.Pei.Find(BOARD_PEI_HOOKS_PPI_GUID);
  FUZZ_CHECK((Installed != nullptr) == Published);
  if (Installed != nullptr)
    CheckHooks(B, static_cast<const BOARD_PEI_HOOKS_PPI*>(Installed->Ppi), Level0, Level2, Signature);

  // The SMBus service arrives, with or without a PCD database, and may
  // not be found when the notification looks for it.
  const bool PcdPresent = In.ConsumeBool();
  const bool SmbusLocated = !In.ConsumeBool();
  const int FailingWrites = In.ConsumeIntegralInRange(0, 3);
  for (int I = 0; I < FailingWrites; ++I)
    B.Smbus.FailWrite(In.ConsumeIntegralInRange<UINT8>(0x58, 0x70), In.ConsumeIntegralInRange<UINTN>(0, 0x43),
                      EFI_DEVICE_ERROR);
  if (PcdPresent) FUZZ_CHECK(B.Pei.Install(PCD_PPI_GUID, B.Pcd.Ppi()) == EFI_SUCCESS);
  if (!SmbusLocated) B.Platform.faults.FailGuid("LocatePpi", EFI_PEI_SMBUS2_PPI_GUID, 1, EFI_NOT_FOUND);
  FUZZ_CHECK(B.Pei.Install(EFI_PEI_SMBUS2_PPI_GUID, B.Smbus.Ppi()) == EFI_SUCCESS);
  B.Platform.faults.Clear();

  if (!NotifyFails) {
    FUZZ_CHECK(B.Pei.NotifyRuns().size() == 1);
    CheckSmbusProgramming(B, StrapPort, PcdPresent, SmbusLocated);
  } else {
    FUZZ_CHECK(B.Smbus.Executions().empty() && B.Pei.NotifyRuns().empty());
  }
  CheckBus(B.Platform);
  FUZZ_CHECK(B.Platform.Misuses().empty());
  return 0;
}
