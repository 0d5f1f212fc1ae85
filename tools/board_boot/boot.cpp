// The board boot, step by step: PEI (the PEIM from flash, the platform's
// hook calls, the PCD database and the SMBus controller appearing), then
// DXE (the board hooks, the console). Each step logs one line; each
// hardware block gets a summary; --trace adds every access and call.
#include "tools/board_boot/boot.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "board_dxe/board_dxe_hooks.h"
#include "board_pei/board_pei_hooks.h"
#include "firmware/component_name2.h"
#include "firmware/driver_binding.h"
#include "firmware/graphics_output.h"
#include "firmware/pcd_ppi.h"
#include "firmware/smbus2_ppi.h"
#include "host/devices/cmos_rtc.h"
#include "host/devices/delay_port.h"
#include "host/devices/gpio.h"
#include "host/devices/graphics_output.h"
#include "host/devices/iobp_sideband.h"
#include "host/devices/pcd_ppi.h"
#include "host/devices/reset_port.h"
#include "host/devices/smbus2.h"
#include "host/image_loader.h"
#include "host/image_runner.h"
#include "host/pei_services.h"
#include "host/platform.h"

namespace board_boot {

namespace {

constexpr UINT16 kStrapLevelOffset = 0x48;  // GPIO level register of GPIOs 64..71, port 0x548
constexpr UINTN kVariantPcdToken = 15;
// RTC register B as an earlier phase leaves it: 24-hour mode, alarm interrupt enabled.
constexpr UINT8 kRtcRegisterBAtReset = 0x22;

// The Setup variable: the console reads byte 11 of its 454 bytes.
constexpr EFI_GUID kSetupVariableGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr size_t kSetupVariableSize = 454;
constexpr size_t kSetupResolutionOffset = 11;
constexpr EFI_GUID kDriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
constexpr EFI_GUID kComponentName2Guid = EFI_COMPONENT_NAME2_PROTOCOL_GUID;

// The chipset sideband registers BoardHooksDxe programs, by IOBP address,
// and the value each holds before: all ones, so the log shows both the bits
// the module clears and the bits it sets.
constexpr UINT32 kSidebandAddresses[] = {
    0xEA002550, 0xEA002750, 0xEA000950, 0xEA000B50, 0xEA002150, 0xEA002350, 0xEA002554,
    0xEA002754, 0xEA000954, 0xEA000B54, 0xEA002154, 0xEA002354, 0x07002150, 0x07002350,
    0x07002550, 0x07002750, 0x07002154, 0x07002354, 0x07002554, 0x07002754,
};
constexpr UINT32 kSidebandAtReset = 0xFFFFFFFF;

// Slots of BOARD_PEI_HOOKS_PPI the platform's PEI code calls.
constexpr UINTN kBoardConfigBytesSlot = 3;
constexpr UINTN kGpio47LevelSlot = 4;
constexpr UINTN kLinkParamTableSlot = 5;

std::string Hex(UINT64 Value, int Digits = 0) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

std::string StatusText(EFI_STATUS Status) {
  struct Name {
    EFI_STATUS Status;
    const char* Text;
  };
  static const Name kNames[] = {{EFI_SUCCESS, "EFI_SUCCESS"},
                                {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
                                {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
                                {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
                                {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
                                {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
                                {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
                                {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
                                {EFI_ABORTED, "EFI_ABORTED"},
                                {EFI_TIMEOUT, "EFI_TIMEOUT"}};
  for (const Name& N : kNames)
    if (N.Status == Status) return N.Text;
  return "status " + Hex(Status);
}

const char* AccessName(host::AccessKind Kind) {
  switch (Kind) {
    case host::AccessKind::IoRead:
      return "io read   ";
    case host::AccessKind::IoWrite:
      return "io write  ";
    case host::AccessKind::MmioRead:
      return "mmio read ";
    case host::AccessKind::MmioWrite:
      return "mmio write";
    default:
      return "cpuid     ";
  }
}

// The PCD database as the board's PEI code installs it, with Set32 watched:
// the SMBus summary splits the traffic at the token 15 store.
const host::Smbus2Ppi* WatchedSmbus = nullptr;
std::optional<size_t> SmbusCallsBeforeStore;

EFI_STATUS EFIAPI WatchingSet32(UINTN Token, UINT32 Value) {
  if (Token == kVariantPcdToken && !SmbusCallsBeforeStore) SmbusCallsBeforeStore = WatchedSmbus->Executions().size();
  return host::PcdPpi::Current().Ppi()->Set32(Token, Value);
}

std::string KiB(size_t Bytes) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.1f KiB", Bytes / 1024.0);
  return Text;
}

class BootRun {
 public:
  BootRun(const Board& Target, const BootOptions& Options, std::ostream& Log) : B_(Target), O_(Options), Log_(Log) {}

  int Run() {
    const auto Start = std::chrono::steady_clock::now();
    DescribeBoard();
    SetUpPeiBoard();
    RunPei();
    RunBoardDxe();
    RunConsole();
    const double Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
    char Text[160];
    std::snprintf(Text, sizeof Text, "%llu instructions emulated; the whole boot took %.0f ms",
                  static_cast<unsigned long long>(Instructions_), Ms);
    Line("Boot", Text);
    if (!Failures_.empty()) {
      Line("Boot", "FAILED: " + std::to_string(Failures_.size()) + " problem(s):");
      for (const std::string& F : Failures_) Log_ << "  " << F << "\n";
      return kBootFailed;
    }
    Line("Boot", NotRun_.empty() ? "completed" : "completed; " + std::to_string(NotRun_.size()) + " step(s) not run");
    return kBootCompleted;
  }

 private:
  void Line(const std::string& Phase, const std::string& Text) {
    std::string Tag = Phase;
    Tag.resize(std::max<size_t>(Tag.size(), 6), ' ');
    Log_ << Tag << " " << Text << "\n";
  }

  void Fail(const std::string& Phase, const std::string& What) {
    Line(Phase, "ERROR: " + What);
    Failures_.push_back(Phase + ": " + What);
  }

  void NotRun(const std::string& Phase, const std::string& Step, const std::string& Why) {
    Line(Phase, Step + ": not run: " + Why);
    NotRun_.push_back(Step);
  }

  // Misuses the platform saw since the last check (image faults among
  // them) fail the boot.
  bool Clean(const std::string& Phase) {
    bool Ok = true;
    for (; MisusesSeen_ < platform_.Misuses().size(); ++MisusesSeen_) {
      Fail(Phase, platform_.Misuses()[MisusesSeen_]);
      Ok = false;
    }
    return Ok;
  }

  void DescribeBoard() {
    std::string Gpios;
    for (const auto& [Gpio, High] : B_.GpioLevels) Gpios += " " + std::to_string(Gpio) + (High ? "=high" : "=low");
    Line("Board", "strap byte " + Hex(B_.Strap, 2) + ", processor signature " + Hex(B_.ProcessorSignature, 5) +
                      (Gpios.empty() ? "" : ", GPIOs" + Gpios));
    std::string Nic = B_.Nic == NicKind::None        ? "no network adapter"
                      : B_.Nic == NicKind::Registers ? "network adapter without VPD"
                                                     : "network adapter with VPD \"" + B_.NicName + "\" listing";
    if (B_.Nic == NicKind::Vpd)
      for (const MacAddress& M : B_.VpdMacs) Nic += " " + MacText(M);
    std::string Modes;
    for (const GraphicsModeSize& M : B_.GraphicsModes)
      Modes += (Modes.empty() ? "" : ", ") + std::to_string(M.Width) + "x" + std::to_string(M.Height);
    Line("Board", Nic);
    Line("Board",
         "graphics controller with " + (Modes.empty() ? std::string("no modes") : Modes) +
             (B_.SetupResolution ? "; Setup resolution byte " + Hex(*B_.SetupResolution, 2) : "; no Setup variable"));
  }

  // ---- PEI ----------------------------------------------------------------------------
  void SetUpPeiBoard() {
    gpio_.SetRegister(kStrapLevelOffset, B_.Strap);
    for (const auto& [Gpio, High] : B_.GpioLevels) gpio_.SetLevel(Gpio, High);
    cmos_.SetRegister(host::CmosRtc::kRegisterB, kRtcRegisterBAtReset);
    platform_.cpu.Leaves[1] = CPUID_REGISTERS{B_.ProcessorSignature, 0x00200800, 0x7FFEFBFF, 0xBFEBFBFF};
    pcd_.Define(kVariantPcdToken, 4, 0);
    for (UINT8 Device : B_.SmbusDevices) smbus_.AttachDevice(Device);
  }

  void RunPei() {
    const std::string Path = O_.ImageDirectory + "/BoardHooksPei.efi";
    std::unique_ptr<host::ImageRunner> Pei;
    try {
      host::ImageRunner::Options Flash;
      Flash.Where = host::ImageRunner::Placement::InPlace;
      Pei = std::make_unique<host::ImageRunner>(platform_, Path, Flash);
    } catch (const std::exception& E) {
      Fail("PEI", std::string("BoardHooksPei.efi: cannot load: ") + E.what());
      return;
    }
    host::ImageRunner& R = *Pei;
    R.AttachPeiServices(pei_);
    Line("PEI", "BoardHooksPei.efi (IA-32, " + KiB(R.Image().File.size()) + ") executes in place at " + Hex(R.Base()));

    // The PEI Foundation dispatches the PEIM.
    Mark M = MarkNow();
    const EFI_STATUS Entry = R.Call(R.EntryPoint(), {0, reinterpret_cast<UINT64>(pei_.Services())}, true);
    pei_.DispatchNotifications();
    Count(R);
    const bool Notify = !pei_.Notifications().empty();
    const host::PeiServices::InstalledPpi* Hooks = pei_.Find(BOARD_PEI_HOOKS_PPI_GUID);
    Line("PEI", "entry: " + StatusText(Entry) + (Notify ? "; waits for the SMBus PPI" : "; no SMBus notification") +
                    (Hooks ? "; BOARD_PEI_HOOKS_PPI installed" : "; no hook PPI installed"));
    const UINT8 RegisterB = cmos_.Register(host::CmosRtc::kRegisterB);
    Line("RTC", "register B " + Hex(kRtcRegisterBAtReset, 2) + " -> " + Hex(RegisterB, 2) +
                    ((RegisterB & 0x20) ? " (alarm interrupt still enabled)" : " (alarm interrupt disabled)"));
    Trace(M);
    if (!Clean("PEI")) return;
    if (Entry != EFI_SUCCESS) Fail("PEI", "BoardHooksPei entry returned " + StatusText(Entry));
    if (Hooks == nullptr) return;

    CallPeiHooks(R, reinterpret_cast<UINT64>(pei_.Find(BOARD_PEI_HOOKS_PPI_GUID)->Descriptor->Ppi));
    if (!Clean("PEI")) return;

    // The platform's PCD database, then the chipset code's SMBus PPI.
    M = MarkNow();
    WatchedSmbus = &smbus_;
    SmbusCallsBeforeStore.reset();
    WatchedPcd_ = *pcd_.Ppi();
    WatchedPcd_.Set32 = WatchingSet32;
    pei_.Install(PCD_PPI_GUID, &WatchedPcd_);
    Line("PEI", "PCD PPI installed by the platform");
    pei_.Install(EFI_PEI_SMBUS2_PPI_GUID, smbus_.Ppi());
    Count(R);
    if (pei_.NotifyRuns().empty()) {
      Fail("PEI", "SMBus PPI installed, but no SMBus programming ran");
    } else {
      const EFI_STATUS S = pei_.NotifyRuns().back().Status;
      Line("PEI", "SMBus PPI installed by the chipset code: SMBus programming returned " + StatusText(S));
      if (S != EFI_SUCCESS) Fail("PEI", "SMBus programming returned " + StatusText(S));
    }
    Trace(M);
    SummariseSmbus();
    Clean("PEI");
  }

  void CallPeiHooks(host::ImageRunner& R, UINT64 Table) {
    Mark M = MarkNow();
    auto* Config = static_cast<UINT8*>(R.Scratch(4));
    auto* Flag = static_cast<UINT8*>(R.Scratch(1));
    const EFI_STATUS S = R.Call(R.ReadPointer(reinterpret_cast<VOID*>(Table), kBoardConfigBytesSlot),
                                {0, 0, reinterpret_cast<UINT64>(Config), reinterpret_cast<UINT64>(Flag)}, true);
    Line("PEI", "hook GetBoardConfigBytes: " + StatusText(S) + ", bytes " + Hex(Config[0], 2) + " " +
                    Hex(Config[1], 2) + " " + Hex(Config[2], 2) + " " + Hex(Config[3], 2) + ", flag " +
                    std::to_string(*Flag));
    const UINT64 High = R.Call(R.ReadPointer(reinterpret_cast<VOID*>(Table), kGpio47LevelSlot), {}, false) & 0xFF;
    Line("PEI", std::string("hook GetGpio47Level: ") + (High ? "high" : "low"));
    auto* Size = static_cast<UINT32*>(R.Scratch(4));
    auto* Link = static_cast<UINT32*>(R.Scratch(4));
    const UINT64 Found = R.Call(R.ReadPointer(reinterpret_cast<VOID*>(Table), kLinkParamTableSlot),
                                {0, 0, 0, reinterpret_cast<UINT64>(Size), 0, reinterpret_cast<UINT64>(Link)}, false);
    Line("PEI", "hook GetLinkParamTable: " + std::to_string(static_cast<UINT32>(Found)) + ", " + std::to_string(*Size) +
                    "-byte table at image + " + Hex(*Link - R.Base()) + " (processor " + Hex(B_.ProcessorSignature, 5) +
                    ")");
    Count(R);
    Trace(M);
  }

  void SummariseSmbus() {
    const auto& All = smbus_.Executions();
    size_t Writes = 0, Failed = 0;
    std::set<UINT8> Devices;
    for (const host::SmbusExecution& E : All) {
      Writes += E.Operation == EfiSmbusWriteByte ? 1 : 0;
      Failed += EFI_ERROR(E.Status) ? 1 : 0;
      Devices.insert(E.Address);
    }
    std::string Names;
    for (UINT8 D : Devices) Names += (Names.empty() ? "" : " ") + Hex(D, 2);
    std::string Split;
    if (SmbusCallsBeforeStore)
      Split = " (" + std::to_string(*SmbusCallsBeforeStore) + " before the PCD token 15 store, " +
              std::to_string(All.size() - *SmbusCallsBeforeStore) + " after)";
    Line("SMBus", std::to_string(Writes) + " writes to " + std::to_string(Devices.size()) + " devices" + Split +
                      (Failed ? ", " + std::to_string(Failed) + " failed" : "") + ": " + Names);
    const auto Token = pcd_.Value(kVariantPcdToken);
    Line("PCD", "token 15 = " + (Token ? Hex(*Token, 8) : std::string("unset")) +
                    (pcd_.Calls().empty() ? " (not written)" : ""));
    Line("Ports", std::to_string(delay_.Writes().size()) + " writes to the delay port 0xEB, " +
                      std::to_string(reset_.Resets()) + " reset(s) through 0xCF9");
  }

  // ---- DXE -------------------------------------------------------------------------------
  void RunBoardDxe() {
    for (UINT32 Address : kSidebandAddresses) sideband_.SetRegister(Address, kSidebandAtReset);
    const std::string Path = O_.ImageDirectory + "/BoardHooksDxe.efi";
    std::unique_ptr<host::ImageRunner> Dxe;
    try {
      Dxe = std::make_unique<host::ImageRunner>(platform_, Path, host::ImageRunner::Options{});
    } catch (const std::exception& E) {
      Fail("DXE", std::string("BoardHooksDxe.efi: cannot load: ") + E.what());
      return;
    }
    host::ImageRunner& R = *Dxe;
    CountedFrom_ = 0;
    R.AttachSystemTable(platform_);
    Line("DXE", "BoardHooksDxe.efi (x86-64, " + KiB(R.Image().File.size()) + ") loaded at " + Hex(R.Base()));

    Mark M = MarkNow();
    EFI_HANDLE Image = platform_.NewImageHandle();
    const EFI_STATUS Entry = R.Call(
        R.EntryPoint(), {reinterpret_cast<UINT64>(Image), reinterpret_cast<UINT64>(platform_.SystemTable())}, true);
    Count(R);
    const bool Hooks = !platform_.HandlesWith(BOARD_DXE_HOOKS_PROTOCOL_GUID).empty();
    Line("DXE", "board hooks entry: " + StatusText(Entry) +
                    (Hooks ? "; BOARD_DXE_HOOKS_PROTOCOL installed" : "; no hook protocol installed"));
    Trace(M);
    SummariseSideband();
    if (!Clean("DXE")) return;
    if (Entry != EFI_SUCCESS) Fail("DXE", "BoardHooksDxe entry returned " + StatusText(Entry));

    NotRun("DXE", "the platform's hook calls (OverridePolicy, GetMacAddresses, ProgramCpuCsrTable for sockets 0 and 1)",
           "the boot does not yet build the board's PCI adapter, PCD tokens and CPU registers for them");
  }

  void SummariseSideband() {
    std::map<UINT32, size_t> Writes;
    for (const auto& T : sideband_.Transactions())
      if (T.Opcode == host::IobpSideband::kOpcodeWrite && T.Completion == 0) ++Writes[T.Address];
    Line("Sideband", std::to_string(Writes.size()) + " of " + std::to_string(std::size(kSidebandAddresses)) +
                         " registers programmed through the IOBP window (" +
                         std::to_string(sideband_.Transactions().size()) + " transactions)");
    for (UINT32 Address : kSidebandAddresses)
      Line("Sideband", "  " + Hex(Address, 8) + ": " + Hex(kSidebandAtReset, 8) + " -> " +
                           Hex(sideband_.Register(Address), 8) + (Writes.count(Address) ? "" : " (not written)"));
  }

  void RunConsole() {
    SetUpConsoleBoard();
    const std::string Path = O_.ImageDirectory + "/GraphicConsoleDxe.efi";
    std::unique_ptr<host::ImageRunner> Console;
    try {
      Console = std::make_unique<host::ImageRunner>(platform_, Path, host::ImageRunner::Options{});
    } catch (const std::exception& E) {
      Fail("DXE", std::string("GraphicConsoleDxe.efi: cannot load: ") + E.what());
      return;
    }
    host::ImageRunner& R = *Console;
    CountedFrom_ = 0;
    R.AttachSystemTable(platform_);
    Line("DXE", "GraphicConsoleDxe.efi (x86-64, " + KiB(R.Image().File.size()) + ") loaded at " + Hex(R.Base()));

    // The DXE dispatcher starts the driver.
    Mark M = MarkNow();
    EFI_HANDLE Image = platform_.NewImageHandle();
    const EFI_STATUS Entry = R.Call(
        R.EntryPoint(), {reinterpret_cast<UINT64>(Image), reinterpret_cast<UINT64>(platform_.SystemTable())}, true);
    Count(R);
    const auto Bindings = platform_.HandlesWith(kDriverBindingGuid);
    std::string Installed = "; no driver binding installed";
    if (Bindings.size() == 1) {
      const auto* Binding =
          static_cast<const EFI_DRIVER_BINDING_PROTOCOL*>(platform_.Find(Bindings[0], kDriverBindingGuid));
      Installed = "; driver binding version " + Hex(Binding->Version) + DriverName(R, Bindings[0]);
    }
    Line("DXE", "console entry: " + StatusText(Entry) + Installed);
    Line("DXE", FontRegistration());
    Trace(M);
    if (!Clean("DXE")) return;
    if (Entry != EFI_SUCCESS) Fail("DXE", "GraphicConsoleDxe entry returned " + StatusText(Entry));

    NotRun("DXE", "ConnectController of the graphics controller (Start, OutputString, DisplayLine)",
           "the boot does not yet install the HII database and connect the graphics controller");
    if (!B_.Screenshot.empty()) Line("Screen", "no screenshot written: the console did not start");
  }

  // The graphics controller (not yet connected) and the Setup variable.
  void SetUpConsoleBoard() {
    std::vector<host::GraphicsMode> Modes;
    for (const GraphicsModeSize& M : B_.GraphicsModes) Modes.push_back({M.Width, M.Height});
    if (!Modes.empty()) {
      gop_ = std::make_unique<host::GraphicsOutput>(Modes);
      EFI_HANDLE Controller = nullptr;
      platform_.Install(&Controller, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, gop_->Protocol());
    }
    if (B_.SetupResolution) {
      std::vector<UINT8> Setup(kSetupVariableSize, 0);
      Setup[kSetupResolutionOffset] = *B_.SetupResolution;
      platform_.SetVariable(u"Setup", kSetupVariableGuid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                            Setup);
    }
  }

  // The name the console's component name protocol gives, called in the image.
  std::string DriverName(host::ImageRunner& R, EFI_HANDLE Handle) {
    auto* Name = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(platform_.Find(Handle, kComponentName2Guid));
    if (Name == nullptr) return "; no component name";
    auto* Language = static_cast<CHAR8*>(R.Scratch(6));
    std::memcpy(Language, "en-US", 6);
    auto** Text = static_cast<CHAR16**>(R.Scratch(sizeof(CHAR16*)));
    const EFI_STATUS S = R.Call(
        reinterpret_cast<UINT64>(Name->GetDriverName),
        {reinterpret_cast<UINT64>(Name), reinterpret_cast<UINT64>(Language), reinterpret_cast<UINT64>(Text)}, true);
    if (S != EFI_SUCCESS || *Text == nullptr || !R.Visible(reinterpret_cast<UINT64>(*Text), 2))
      return "; component name: " + StatusText(S);
    std::string Ascii;
    for (const CHAR16* C = *Text; *C != 0 && Ascii.size() < 80 && R.Visible(reinterpret_cast<UINT64>(C), 2); ++C)
      Ascii += *C < 0x80 ? static_cast<char>(*C) : '?';
    return "; component name \"" + Ascii + "\"";
  }

  // What became of the font registration event the entry signalled.
  std::string FontRegistration() const {
    for (const host::EventRecord* E : platform_.OpenEvents())
      if (E->Type == EVT_NOTIFY_SIGNAL && E->NotifyCount > 0)
        return "font registration event signalled, its notify ran " + std::to_string(E->NotifyCount) +
               " time(s); the event stays open for the HII database (none installed)";
    return "font registration: no event left open";
  }

  // ---- trace ------------------------------------------------------------------------------
  struct Mark {
    size_t Bus, Smbus, PeiCalls;
  };
  Mark MarkNow() const { return {platform_.bus.Log().size(), smbus_.Executions().size(), pei_.Calls().size()}; }

  void Count(const host::ImageRunner& R) {
    Instructions_ += R.TotalInstructions() - CountedFrom_;
    CountedFrom_ = R.TotalInstructions();
  }

  // Every bus access (SMBus calls and the PCD store in their places among
  // them) and PEI service call since M.
  void Trace(const Mark& M) {
    if (!O_.Trace) return;
    const auto& Bus = platform_.bus.Log();
    const auto& Smbus = smbus_.Executions();
    size_t S = M.Smbus;
    auto StoreAt = [&](size_t Position) {
      if (SmbusCallsBeforeStore == Position && Position >= M.Smbus && !StoreTraced_) {
        Log_ << "  pcd        Set32 token 15 <- " << Hex(pcd_.Value(kVariantPcdToken).value_or(0), 8) << "\n";
        StoreTraced_ = true;
      }
    };
    for (size_t K = M.Bus; K <= Bus.size(); ++K) {
      for (; S < Smbus.size() && Smbus[S].BusPosition <= K; ++S) {
        StoreAt(S);
        const host::SmbusExecution& E = Smbus[S];
        std::string Data;
        for (UINT8 D : E.Data) Data += " " + Hex(D, 2);
        Log_ << "  smbus      device " << Hex(E.Address, 2) << " register " << Hex(E.Command, 2)
             << (E.Operation == EfiSmbusWriteByte ? " write" : " operation " + std::to_string(E.Operation)) << Data
             << " " << StatusText(E.Status) << "\n";
      }
      if (K == Bus.size()) break;
      StoreAt(S);
      const host::Access& A = Bus[K];
      Log_ << "  " << AccessName(A.Kind) << " " << Hex(A.Address) << " (" << A.Width << ") "
           << (A.Kind == host::AccessKind::IoWrite || A.Kind == host::AccessKind::MmioWrite ? "<- " : "-> ")
           << Hex(A.Value) << (A.Claimed ? "" : " unclaimed") << "\n";
    }
    StoreAt(S);
    for (size_t K = M.PeiCalls; K < pei_.Calls().size(); ++K) {
      const auto& C = pei_.Calls()[K];
      Log_ << "  pei        " << C.Service << (C.Guid ? " " + host::GuidText(*C.Guid) : "") << " "
           << StatusText(C.Status) << "\n";
    }
  }

  const Board& B_;
  const BootOptions& O_;
  std::ostream& Log_;
  host::Platform platform_;
  host::PeiServices pei_{platform_};
  host::GpioBlock gpio_{platform_};
  host::CmosRtc cmos_{platform_};
  host::ResetPort reset_{platform_};
  host::DelayPort delay_{platform_};
  host::Smbus2Ppi smbus_{platform_};
  host::PcdPpi pcd_{platform_};
  std::vector<std::string> Failures_;
  std::vector<std::string> NotRun_;
  size_t MisusesSeen_ = 0;
  UINT64 Instructions_ = 0;
  UINT64 CountedFrom_ = 0;
  host::IobpSideband sideband_{platform_};
  std::unique_ptr<host::GraphicsOutput> gop_;
  PCD_PPI WatchedPcd_{};
  bool StoreTraced_ = false;
};

}  // namespace

int Boot(const Board& Target, const BootOptions& Options, std::ostream& Log) {
  BootRun Run(Target, Options, Log);
  return Run.Run();
}

}  // namespace board_boot
