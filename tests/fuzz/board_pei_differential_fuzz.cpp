// Differential target: BoardHooksPei's host build against the shipped IA-32
// image, executing in place from flash. Each input is one board (GPIO
// levels, strap byte, CPUID signatures, RTC register B, the SMBus devices
// present and failing writes, failing PEI services, PCD database and SMBus
// service present or not) and a sequence of hook calls; both sides run it
// on a fresh board and must show the same: statuses, the bytes the hooks
// write into the caller's buffers, the link table's bytes, the bus trace,
// the PEI service calls, every SMBus transaction, the PCD store, the reset
// and delay port writes, the RTC registers, misuses and faults.
#include <algorithm>

#include "board_pei/board_pei_hooks.h"
#include "firmware/smbus2_ppi.h"
#include "host/board/board.h"
#include "tests/fuzz/differential.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr UINTN VARIANT_PCD_TOKEN = 15;
constexpr UINT8 SMBUS_DEVICES[] = {0x70, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x63};

// What one step of an input does: a byte of the input, taken modulo Count.
enum class Step : UINT8 {
  ReturnFalse,          // the constant hook
  GetBoardConfigBytes,  // into caller buffers preset from the step's value
  GetGpio47Level,
  GetLinkParamTable,  // into a size and a pointer cell preset from the value
  NewProcessor,       // the value is the next CPUID signature
  NewGpioLevel,       // the value goes into a GPIO level register
  Count
};
Step StepOf(UINT8 Code) { return static_cast<Step>(Code % static_cast<UINT8>(Step::Count)); }

// The hook table's slots.
enum HookSlot : UINTN {
  KReturnFalseSlot = 0,
  KBoardConfigBytesSlot = 3,
  KGpio47LevelSlot = 4,
  KLinkParamTableSlot = 5,
};

// The board one input describes.
struct Input {
  UINT32 Level0, Select0, Select2, Level2;
  UINT8 Strap;
  UINT32 Signature, Ebx;
  UINT8 RegisterB;
  UINT16 DevicesPresent;  // bit i: kSmbusDevices[i] answers
  std::vector<std::pair<UINT8, UINTN>> FailingWrites;
  bool NotifyFails, AllocateFails, InstallFails;
  UINT32 PcdInitial;
  bool PcdPresent, SmbusLocated;
  std::vector<UINT8> Calls;    // the steps, in order (StepOf)
  std::vector<UINT32> Values;  // a value per step
};

Input Read(FuzzedDataProvider& In) {
  Input I{};
  I.Level0 = In.ConsumeIntegral<UINT32>();
  I.Select0 = In.ConsumeIntegral<UINT32>();
  I.Select2 = In.ConsumeIntegral<UINT32>();
  I.Level2 = In.ConsumeIntegral<UINT32>();
  I.Strap = In.ConsumeIntegral<UINT8>();
  I.Signature = diff::Signature(In);
  I.Ebx = In.ConsumeIntegral<UINT32>();
  I.RegisterB = In.ConsumeIntegral<UINT8>();
  I.DevicesPresent = In.ConsumeBool() ? 0x7FF : In.ConsumeIntegral<UINT16>();
  const int Failing = In.ConsumeIntegralInRange(0, 3);
  for (int N = 0; N < Failing; ++N)
    I.FailingWrites.emplace_back(In.ConsumeIntegralInRange<UINT8>(0x58, 0x70),
                                 In.ConsumeIntegralInRange<UINTN>(0, 0x43));
  const UINT8 Failures = In.ConsumeIntegral<UINT8>();
  I.NotifyFails = (Failures & 0x07) == 1;
  I.AllocateFails = (Failures & 0x38) == 0x08;
  I.InstallFails = (Failures & 0xC0) == 0x40;
  I.PcdInitial = In.ConsumeIntegral<UINT32>();
  I.PcdPresent = In.ConsumeBool();
  I.SmbusLocated = In.ConsumeIntegral<UINT8>() != 1;
  const int Count = In.ConsumeIntegralInRange(0, 12);
  for (int N = 0; N < Count; ++N) {
    I.Calls.push_back(In.ConsumeIntegral<UINT8>());
    I.Values.push_back(StepOf(I.Calls.back()) == Step::NewProcessor ? diff::Signature(In)
                                                                    : In.ConsumeIntegral<UINT32>());
  }
  return I;
}

// The board of one input: the description's straps, processor, RTC, SMBus
// devices and PCD database. The GPIO block's other level and select
// registers take the input's raw values.
struct Board {
  explicit Board(const Input& I) : Description(Describe(I)), Pei(Platform, Description) {
    Pei.gpio.SetRegister(0x0C, I.Level0);
    Pei.gpio.SetRegister(0x30, I.Select0);
    Pei.gpio.SetRegister(0x34, I.Select2);
    Pei.gpio.SetRegister(0x38, I.Level2);
    for (const auto& [Address, Command] : I.FailingWrites) Pei.smbus.FailWrite(Address, Command, EFI_DEVICE_ERROR);
  }
  static host::BoardDescription Describe(const Input& I) {
    host::BoardDescription D;
    D.Strap = I.Strap;
    D.ProcessorSignature = I.Signature;
    D.ProcessorInfo = {I.Ebx, 0, 0};
    D.RtcRegisterB = I.RegisterB;
    for (size_t N = 0; N < std::size(SMBUS_DEVICES); ++N)
      if ((I.DevicesPresent >> N) & 1) D.SmbusDevices.push_back(SMBUS_DEVICES[N]);
    D.PeiPcd = {{VARIANT_PCD_TOKEN, 4, I.PcdInitial}};
    return D;
  }
  const host::BoardDescription Description;
  host::Platform Platform;
  host::PeiBoard Pei;
};

diff::Record Scenario(diff::Side Side, const Input& I) {
  diff::Record R;
  Board B(I);
  host::ModuleUnderTest M =
      diff::OpenModule(B.Platform, Side, "BoardHooksPei.efi", true, reinterpret_cast<UINT64>(&BoardHooksPeiEntry));
  if (M.IsImage()) M.Runner()->AttachPeiServices(B.Pei.pei);

  if (I.NotifyFails) B.Platform.faults.Fail("NotifyPpi", 1, EFI_OUT_OF_RESOURCES);
  if (I.AllocateFails) B.Platform.faults.Fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  if (I.InstallFails) B.Platform.faults.Fail("InstallPpi", 1, EFI_OUT_OF_RESOURCES);
  const EFI_STATUS Entry = host::CallModule(M.EntryPoint<EFI_PEIM_ENTRY_POINT2>(),
                                            static_cast<EFI_PEI_FILE_HANDLE>(nullptr), B.Pei.pei.Services());
  B.Platform.faults.Clear();
  R.Status("entry", Entry);
  R.Add("rtc B 0x%02X nmi %d", B.Pei.cmos.Register(host::CmosRtc::REGISTER_B), B.Pei.cmos.NmiMasked());
  R.Add("ppis %zu notifications %zu", B.Pei.pei.Ppis().size(), B.Pei.pei.Notifications().size());

  const auto* Installed = B.Pei.pei.Find(BOARD_PEI_HOOKS_PPI_GUID);
  if (Installed != nullptr) {
    const VOID* Hooks = Installed->Ppi;
    for (UINTN Slot : {1, 2, 6, 7, 8})
      R.Add("slot %llu %s", static_cast<unsigned long long>(Slot), M.Slot(Hooks, Slot) ? "set" : "null");
    for (size_t N = 0; N < I.Calls.size(); ++N) {
      const UINT32 Value = I.Values[N];
      switch (StepOf(I.Calls[N])) {
        case Step::ReturnFalse:
          R.Add("return-false %u", host::CallModule(M.Function<BOARD_PEI_HOOK_RETURN_FALSE>(Hooks, KReturnFalseSlot)));
          break;
        case Step::GetBoardConfigBytes: {
          UINT8* Config = M.Memory<UINT8>(8);
          UINT8* Flag = M.Memory<UINT8>(2);
          std::fill(Config, Config + 8, static_cast<UINT8>(Value));
          std::fill(Flag, Flag + 2, static_cast<UINT8>(Value >> 8));
          const EFI_STATUS Status =
              host::CallModule(M.Function<BOARD_PEI_HOOK_GET_BOARD_CONFIG_BYTES>(Hooks, KBoardConfigBytesSlot),
                               static_cast<VOID*>(nullptr), static_cast<VOID*>(nullptr), Config, Flag);
          R.Status("config-bytes", Status);
          R.Bytes("config", Config, 8);
          R.Bytes("flag", Flag, 2);
          break;
        }
        case Step::GetGpio47Level:
          R.Add("gpio47 %u", host::CallModule(M.Function<BOARD_PEI_HOOK_GET_GPIO47_LEVEL>(Hooks, KGpio47LevelSlot)));
          break;
        case Step::GetLinkParamTable: {
          UINT32* Size = M.Memory<UINT32>(2);
          UINT32* Cell = M.Memory<UINT32>(4);  // a pointer cell at the module's width, and beyond it
          Size[0] = Size[1] = Value;
          std::fill(Cell, Cell + 4, Value);
          const UINT32 Result =
              host::CallModule(M.Function<BOARD_PEI_HOOK_GET_LINK_PARAM_TABLE>(Hooks, KLinkParamTableSlot),
                               static_cast<VOID*>(nullptr), static_cast<VOID*>(nullptr), static_cast<VOID*>(nullptr),
                               Size, static_cast<VOID*>(nullptr), reinterpret_cast<VOID**>(Cell));
          R.Add("link-table %u size %u 0x%X", Result, Size[0], Size[1]);
          const auto* Table = reinterpret_cast<const UINT8*>(M.Slot(Cell, 0));
          // Past the widest pointer cell the caller's memory is untouched.
          R.Bytes("after cell", reinterpret_cast<const UINT8*>(Cell) + 8, 8);
          if (Table == nullptr) {
            R.Add("table null");
          } else {
            R.Add("table in %s", M.IsImage() ? (M.InImage(Table) ? "module" : "elsewhere")
                                             : ((Table == reinterpret_cast<const UINT8*>(LinkParamTableA) ||
                                                 Table == reinterpret_cast<const UINT8*>(LinkParamTableB))
                                                    ? "module"
                                                    : "elsewhere"));
            if (Size[0] <= LINK_PARAM_TABLE_SIZE) R.Bytes("table", Table, Size[0]);
          }
          break;
        }
        case Step::NewProcessor:
          B.Platform.cpu.Leaves[1] = CPUID_REGISTERS{Value, I.Ebx, 0, 0};
          break;
        case Step::NewGpioLevel:
          B.Pei.gpio.SetRegister((Value & 1) ? 0x38 : 0x0C, Value);
          break;
        case Step::Count:
          break;
      }
    }
  }

  // The SMBus service arrives, with or without a PCD database, and may not
  // be found when the notification looks for it.
  if (I.PcdPresent) R.Status("pcd install", B.Pei.InstallPcd());
  if (!I.SmbusLocated) B.Platform.faults.FailGuid("LocatePpi", EFI_PEI_SMBUS2_PPI_GUID, 1, EFI_NOT_FOUND);
  R.Status("smbus install", B.Pei.InstallSmbus());
  B.Platform.faults.Clear();
  for (const auto& Run : B.Pei.pei.NotifyRuns()) R.Status("notify", Run.Status);
  R.Calls(B.Pei.smbus.Executions());
  R.Calls(B.Pei.pcd.Calls());
  R.Add("pcd 15 = 0x%llX", static_cast<unsigned long long>(B.Pei.pcd.Value(VARIANT_PCD_TOKEN).value_or(~0ull)));
  R.Bytes("reset port", B.Pei.reset.Writes().data(), B.Pei.reset.Writes().size());
  R.Add("delay port writes %zu", B.Pei.delay.Writes().size());
  R.Add("rtc B 0x%02X nmi %d", B.Pei.cmos.Register(host::CmosRtc::REGISTER_B), B.Pei.cmos.NmiMasked());
  R.Calls(B.Pei.pei.Calls());
  diff::RecordEnd(R, B.Platform, M);
  return R;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return diff::RunBothSides(Data, Size, Read, Scenario);
}
