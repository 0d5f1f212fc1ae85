// The board boot's run and its PEI phase: the PEIM from flash, the
// platform's hook calls, the PCD database and the SMBus controller
// appearing; then the DXE phase (boot_board_dxe.cpp, boot_console.cpp).
// Each step logs one line; each hardware block gets a summary; --trace adds
// every access and call.
#include "tools/board_boot/boot.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "board_pei/board_pei_hooks.h"
#include "firmware/smbus2_ppi.h"
#include "host/runner/image_symbols.h"
#include "tools/board_boot/boot_run.h"

namespace board_boot {

namespace {

// The PCD token whose first Set32 store splits the SMBus summary and trace into the traffic before
// and after it.
constexpr UINTN VARIANT_PCD_TOKEN = 15;

// Slots of BOARD_PEI_HOOKS_PPI the platform's PEI code calls.
constexpr UINTN BOARD_CONFIG_BYTES_SLOT = 3;
// Slots are indexes into the hook table that ReadPointer resolves to function addresses; they must
// match the slot order of BOARD_PEI_HOOKS_PPI.
constexpr UINTN GPIO47_LEVEL_SLOT = 4;
constexpr UINTN LINK_PARAM_TABLE_SLOT = 5;

// The DXE services and the firmware volume and HII services the platform
// counts by name: --trace gives each DXE step's calls of them.
const char* const COUNTED_SERVICES[] = {
    "AllocatePool",
    "FreePool",
    "CopyMem",
    "SetMem",
    "CreateEvent",
    "CreateEventEx",
    "SignalEvent",
    "CloseEvent",
    "InstallProtocolInterface",
    "InstallMultipleProtocolInterfaces",
    "UninstallProtocolInterface",
    "UninstallMultipleProtocolInterfaces",
    "ReinstallProtocolInterface",
    "RegisterProtocolNotify",
    "HandleProtocol",
    "LocateHandle",
    "LocateHandleBuffer",
    "LocateDevicePath",
    "LocateProtocol",
    "OpenProtocol",
    "CloseProtocol",
    "ConnectController",
    "DisconnectController",
    "GetVariable",
    "SetVariable",
    "Stall",
    "ReadSection",
    "NewPackageList",
    "GetGlyph",
    "StringToImage",
};

// The PCD database as the board's PEI code installs it, with Set32 watched:
// the SMBus summary splits the traffic at the token 15 store.
const host::Smbus2Ppi* WatchedSmbus = nullptr;
// Empty until the first token 15 store; then the number of SMBus executions recorded before it,
// e.g. 12 gives "12 before, N-12 after" in the summary.
std::optional<size_t> SmbusCallsBeforeStore;

// Picks out the store that Trace prints among the SMBus calls rather than with the other PCD
// calls.
bool IsVariantStore(const host::PcdPpi::Call& C) { return C.Member == "Set32" && C.Token == VARIANT_PCD_TOKEN; }

// Installed in the copied PCD PPI in place of Set32, so the PEIM's stores reach the real database
// through this function.
EFI_STATUS EFIAPI WatchingSet32(UINTN Token, UINT32 Value) {
  // Only the first store of token 15 is recorded, so later stores do not move the split;
  // WatchedSmbus must be set before the PPI is installed.
  if (Token == VARIANT_PCD_TOKEN && !SmbusCallsBeforeStore) SmbusCallsBeforeStore = WatchedSmbus->Executions().size();
  // Forwards to the database's own Set32, so the stored value and status are unchanged by the
  // watch.
  return host::PcdPpi::Current().Ppi()->Set32(Token, Value);
}

}  // namespace

// Formats with one decimal, e.g. 1536 bytes gives "1.5 KiB".
std::string KiB(size_t Bytes) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.1f KiB", Bytes / 1024.0);
  return Text;
}

// The phases run in firmware order, and each later phase uses the state the earlier ones left; the
// timing covers only the three phases, not the board description or the screenshot.
int BootRun::Run() {
  DescribeBoard();
  // The emulation: everything from the first image to the console's last
  // call; writing the screenshot is the tool's own work.
  const auto Start = std::chrono::steady_clock::now();
  RunPei();
  RunBoardDxe();
  RunConsole();
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  SaveScreenshot();
  if (!Failures_.empty()) {
    // Every problem gathered by Fail is repeated at the end, indented under one summary line.
    Line("Boot", "FAILED: " + std::to_string(Failures_.size()) + " problem(s):");
    for (const std::string& F : Failures_) Log_ << "  " << F << "\n";
  }
  char Text[160];
  std::snprintf(Text, sizeof Text, "%s in %.3f s of emulation (%llu instructions on the emulated CPU)",
                Failures_.empty() ? "completed" : "failed", Seconds, static_cast<unsigned long long>(Instructions_));
  Line("Boot", Text);
  // The exit status is BOOT_FAILED when any Fail was recorded, even if every phase ran to its end.
  return Failures_.empty() ? BOOT_COMPLETED : BOOT_FAILED;
}

void BootRun::Line(const std::string& Phase, const std::string& Text) {
  std::string Tag = Phase;
  // Pads the phase tag to six characters so text lines up, e.g. "PEI" becomes "PEI   "; a longer
  // tag such as "Sideband" is left whole.
  Tag.resize(std::max<size_t>(Tag.size(), 6), ' ');
  Log_ << Tag << " " << Text << "\n";
}

void BootRun::Fail(const std::string& Phase, const std::string& What) {
  Line(Phase, "ERROR: " + What);
  // Recorded with its phase for the closing list; Run decides the exit status from this list.
  Failures_.push_back(Phase + ": " + What);
}

bool BootRun::Clean(const std::string& Phase) {
  bool Ok = true;
  // MisusesSeen_ is a cursor into the platform's misuse list, so each misuse is reported once, in
  // the first Clean after it happens.
  for (; MisusesSeen_ < Platform_.Misuses().size(); ++MisusesSeen_) {
    Fail(Phase, Platform_.Misuses()[MisusesSeen_]);
    Ok = false;
  }
  // False when the step caused any new misuse; callers then stop the phase.
  return Ok;
}

void BootRun::DescribeBoard() {
  std::string Gpios;
  // Only GPIOs the board sets are listed; with none, the ", GPIOs" part is left out.
  for (const auto& [Gpio, High] : B_.GpioLevels) Gpios += " " + std::to_string(Gpio) + (High ? "=high" : "=low");
  Line("Board", "strap byte " + Hex(B_.Strap, 2) + ", processor signature " + Hex(B_.ProcessorSignature, 5) +
                    (Gpios.empty() ? "" : ", GPIOs" + Gpios));
  std::string Nic = B_.Nic == NicKind::None        ? "no network adapter behind the root port"
                    : B_.Nic == NicKind::Registers ? "four-port network adapter without VPD, MACs in its registers:"
                                                   : "network adapter with VPD \"" + B_.NicName + "\" listing";
  if (B_.Nic != NicKind::None) {
    // The MACs listed are the ones the chosen adapter kind carries: the VPD list or the register
    // list.
    const std::vector<MacAddress>& Macs = B_.Nic == NicKind::Vpd ? B_.VpdMacs : B_.RegisterMacs;
    for (const MacAddress& M : Macs) Nic += " " + MacText(M);
    if (Macs.empty()) Nic += " none";
  }
  std::string Modes;
  for (const GraphicsModeSize& M : B_.GraphicsModes)
    Modes += (Modes.empty() ? "" : ", ") + std::to_string(M.Width) + "x" + std::to_string(M.Height);
  Line("Board", Nic);
  Line("Board",
       "graphics controller with " + (Modes.empty() ? std::string("no modes") : Modes) +
           (B_.SetupResolution ? "; Setup resolution byte " + Hex(*B_.SetupResolution, 2) : "; no Setup variable"));
}

// ---- PEI ----------------------------------------------------------------------------
void BootRun::RunPei() {
  const std::string Path = O_.ImageDirectory + "/BoardHooksPei.efi";
  std::unique_ptr<host::ImageRunner> Pei;
  try {
    host::ImageRunner::Options Flash;
    // The PEIM is placed where it lies rather than copied, as code run from flash.
    Flash.Where = host::ImageRunner::Placement::InPlace;
    Pei = std::make_unique<host::ImageRunner>(Platform_, Path, Flash);
  } catch (const std::exception& E) {
    Fail("PEI", std::string("BoardHooksPei.efi: cannot load: ") + E.what());
    return;
  }
  host::ImageRunner& R = *Pei;
  const ReportUseAtEnd Use{*this, R};
  // Points PeiRunner_ at this runner for Trace and clears it on every return path, before the
  // runner itself is destroyed, so Trace never reads a freed runner.
  struct Forget {
    const host::ImageRunner*& Runner;
    ~Forget() { Runner = nullptr; }
  } ForgetRunner{PeiRunner_ = &R};
  R.AttachPeiServices(PeiBoard_.pei);
  Line("PEI", "BoardHooksPei.efi (IA-32, " + KiB(R.Image().File.size()) + ") executes in place at " + Hex(R.Base()));

  // The PEI Foundation dispatches the PEIM.
  Mark M = MarkNow();
  // Entry arguments: a zero file handle and the PEI services table.
  const EFI_STATUS Entry = R.Call(R.EntryPoint(), {0, reinterpret_cast<UINT64>(PeiBoard_.pei.Services())}, true);
  // Notifications the entry registered for PPIs already present run now, before the outcome is
  // judged.
  PeiBoard_.pei.DispatchNotifications();
  Count(R);
  const bool Notify = !PeiBoard_.pei.Notifications().empty();
  const host::PeiServices::InstalledPpi* Hooks = PeiBoard_.pei.Find(BOARD_PEI_HOOKS_PPI_GUID);
  Line("PEI", "entry: " + StatusText(Entry) + (Notify ? "; waits for the SMBus PPI" : "; no SMBus notification") +
                  (Hooks ? "; BOARD_PEI_HOOKS_PPI installed" : "; no hook PPI installed"));
  const UINT8 RegisterB = PeiBoard_.cmos.Register(host::CmosRtc::REGISTER_B);
  Line("RTC", "register B " + Hex(B_.RtcRegisterB, 2) + " -> " + Hex(RegisterB, 2) +
                  ((RegisterB & 0x20) ? " (alarm interrupt still enabled)" : " (alarm interrupt disabled)"));
  Trace(M);
  // A misuse ends the phase before the entry status is checked; a failing entry status still lets
  // the hooks run if the PPI was installed.
  if (!Clean("PEI")) return;
  if (Entry != EFI_SUCCESS) Fail("PEI", "BoardHooksPei entry returned " + StatusText(Entry));
  if (Hooks == nullptr) return;

  // The PPI pointer in the descriptor is the hook table's address in emulated memory.
  CallPeiHooks(R, reinterpret_cast<UINT64>(PeiBoard_.pei.Find(BOARD_PEI_HOOKS_PPI_GUID)->Descriptor->Ppi));
  if (!Clean("PEI")) return;

  // The platform's PCD database, then the chipset code's SMBus PPI.
  M = MarkNow();
  WatchedSmbus = &PeiBoard_.smbus;
  // Cleared so an earlier run's split is not reused.
  SmbusCallsBeforeStore.reset();
  // A copy of the platform's PCD PPI with only Set32 swapped; the copy is what the PEIM finds.
  WatchedPcd_ = *PeiBoard_.pcd.Ppi();
  WatchedPcd_.Set32 = WatchingSet32;
  PeiBoard_.pei.Install(PCD_PPI_GUID, &WatchedPcd_);
  Line("PEI", "PCD PPI installed by the platform");
  // Installing the SMBus PPI is what fires the PEIM's waiting notification and its SMBus
  // programming.
  PeiBoard_.InstallSmbus();
  Count(R);
  if (PeiBoard_.pei.NotifyRuns().empty()) {
    Fail("PEI", "SMBus PPI installed, but no SMBus programming ran");
  } else {
    // The most recent notify run is taken as the SMBus programming.
    const EFI_STATUS S = PeiBoard_.pei.NotifyRuns().back().Status;
    Line("PEI", "SMBus PPI installed by the chipset code: SMBus programming returned " + StatusText(S));
    if (S != EFI_SUCCESS) Fail("PEI", "SMBus programming returned " + StatusText(S));
  }
  Trace(M);
  SummariseSmbus();
  Clean("PEI");
}

void BootRun::CallPeiHooks(host::ImageRunner& R, UINT64 Table) {
  Mark M = MarkNow();
  // Scratch buffers live in memory the image can reach, so the hook can write its outputs there.
  auto* Config = static_cast<UINT8*>(R.Scratch(4));
  auto* Flag = static_cast<UINT8*>(R.Scratch(1));
  const EFI_STATUS S = R.Call(R.ReadPointer(reinterpret_cast<VOID*>(Table), BOARD_CONFIG_BYTES_SLOT),
                              {0, 0, reinterpret_cast<UINT64>(Config), reinterpret_cast<UINT64>(Flag)}, true);
  Line("PEI", "hook GetBoardConfigBytes: " + StatusText(S) + ", bytes " + Hex(Config[0], 2) + " " + Hex(Config[1], 2) +
                  " " + Hex(Config[2], 2) + " " + Hex(Config[3], 2) + ", flag " + std::to_string(*Flag));
  // Only the low byte of the return value is taken as the level; any non-zero byte reads as high.
  const UINT64 High = R.Call(R.ReadPointer(reinterpret_cast<VOID*>(Table), GPIO47_LEVEL_SLOT), {}, false) & 0xFF;
  Line("PEI", std::string("hook GetGpio47Level: ") + (High ? "high" : "low"));
  auto* Size = static_cast<UINT32*>(R.Scratch(4));
  auto* Link = static_cast<UINT32*>(R.Scratch(4));
  // The size and the table address come back through the fourth and sixth arguments; the return
  // value is printed as a 32-bit count.
  const UINT64 Found = R.Call(R.ReadPointer(reinterpret_cast<VOID*>(Table), LINK_PARAM_TABLE_SLOT),
                              {0, 0, 0, reinterpret_cast<UINT64>(Size), 0, reinterpret_cast<UINT64>(Link)}, false);
  // The table's address less the image base gives its offset inside the image.
  Line("PEI", "hook GetLinkParamTable: " + std::to_string(static_cast<UINT32>(Found)) + ", " + std::to_string(*Size) +
                  "-byte table at image + " + Hex(*Link - R.Base()) + " (processor " + Hex(B_.ProcessorSignature, 5) +
                  ")");
  Count(R);
  Trace(M);
}

void BootRun::SummariseSmbus() {
  const auto& All = PeiBoard_.smbus.Executions();
  size_t Writes = 0, Failed = 0;
  std::set<UINT8> Devices;
  for (const host::SmbusExecution& E : All) {
    // Only byte writes count as writes, while every execution's address counts toward the devices
    // and every error status toward the failures.
    Writes += E.Operation == EfiSmbusWriteByte ? 1 : 0;
    Failed += EFI_ERROR(E.Status) ? 1 : 0;
    Devices.insert(E.Address);
  }
  std::string Names;
  // The set lists each device once, in ascending address order.
  for (UINT8 D : Devices) Names += (Names.empty() ? "" : " ") + Hex(D, 2);
  std::string Split;
  if (SmbusCallsBeforeStore)
    Split = " (" + std::to_string(*SmbusCallsBeforeStore) + " before the PCD token 15 store, " +
            std::to_string(All.size() - *SmbusCallsBeforeStore) + " after)";
  Line("SMBus", std::to_string(Writes) + " writes to " + std::to_string(Devices.size()) + " devices" + Split +
                    (Failed ? ", " + std::to_string(Failed) + " failed" : "") + ": " + Names);
  const auto Token = PeiBoard_.pcd.Value(VARIANT_PCD_TOKEN);
  Line("PCD", "token 15 = " + (Token ? Hex(*Token, 8) : std::string("unset")) +
                  (PeiBoard_.pcd.Calls().empty() ? " (not written)" : ""));
  Summarise("SMBus: " + std::to_string(Writes) + " writes to " + std::to_string(Devices.size()) +
            " devices; PCD token 15 = " + (Token ? Hex(*Token, 8) : std::string("unset")));
  Line("Ports", std::to_string(PeiBoard_.delay.Writes().size()) + " writes to the delay port 0xEB, " +
                    std::to_string(PeiBoard_.reset.Resets()) + " reset(s) through 0xCF9");
}

// ---- DXE ------------------------------------------------------------------------------
std::unique_ptr<host::ImageRunner> BootRun::LoadDxeDriver(const std::string& File) {
  std::unique_ptr<host::ImageRunner> R;
  try {
    // Default options: unlike the PEIM, each DXE driver is loaded rather than run in place.
    R = std::make_unique<host::ImageRunner>(Platform_, O_.ImageDirectory + "/" + File, host::ImageRunner::Options{});
  } catch (const std::exception& E) {
    Fail("DXE", File + ": cannot load: " + E.what());
    return nullptr;
  }
  // A new runner's instruction total is charged in full, not as a difference from the previous
  // runner's total.
  CountedFrom_ = 0;
  R->AttachSystemTable(Platform_);
  Line("DXE", File + " (x86-64, " + KiB(R->Image().File.size()) + ") loaded at " + Hex(R->Base()));
  return R;
}

EFI_STATUS BootRun::RunDxeEntry(host::ImageRunner& R) {
  // Each entry gets a fresh image handle, passed with the system table as the UEFI entry
  // arguments.
  EFI_HANDLE Image = Platform_.NewImageHandle();
  const EFI_STATUS Entry = R.Call(
      R.EntryPoint(), {reinterpret_cast<UINT64>(Image), reinterpret_cast<UINT64>(Platform_.SystemTable())}, true);
  Count(R);
  return Entry;
}

// ---- trace ------------------------------------------------------------------------------
BootRun::Mark BootRun::MarkNow() const {
  // Snapshots the length of every log, so Trace prints only what one step added; a log whose model
  // is not present yet counts as 0.
  Mark M{Platform_.bus.Log().size(),
         PeiBoard_.smbus.Executions().size(),
         PeiBoard_.pei.Calls().size(),
         PeiBoard_.pcd.Calls().size(),
         DxeBoard_ && DxeBoard_->cpu ? DxeBoard_->cpu->Calls().size() : 0,
         Graphics_.gop ? Graphics_.gop->Calls().size() : 0,
         Guids_.Calls().size(),
         Graphics_.volume.ReadSectionCalls().size(),
         Graphics_.database.NewPackageListCalls().size(),
         {}};
  // Kept in COUNTED_SERVICES order, so Trace can match counts by index.
  for (const char* Name : COUNTED_SERVICES) M.Services.push_back(Platform_.faults.Calls(Name));
  return M;
}

void BootRun::ReportUse(const host::ImageRunner& R) {
  struct Figures {
    size_t Calls = 0;
    UINT64 Stack = 0;
    UINTN Pool = 0;
  };
  std::vector<std::pair<std::string, Figures>> PerFunction;  // in the order first called
  Figures Module;
  std::string DeepestIn, MostPoolIn;
  for (const host::ImageRunner::CallUse& U : R.CallUses()) {
    std::string Name = R.SourceOf(U.Function);
    // The function called (the outermost of the frames at its address).
    if (const size_t Inlined = Name.rfind("inlined into "); Inlined != std::string::npos)
      Name = Name.substr(Inlined + 13);
    // Without symbols the function is named by its offset from the image base.
    Name =
        Name.empty() || Name.rfind("no symbols", 0) == 0 ? Hex(U.Function - R.Base()) : Name.substr(0, Name.find(' '));
    // Linear search keeps functions in first-call order for the report.
    auto It = std::find_if(PerFunction.begin(), PerFunction.end(), [&](const auto& F) { return F.first == Name; });
    if (It == PerFunction.end()) It = PerFunction.insert(PerFunction.end(), {Name, Figures{}});
    ++It->second.Calls;
    It->second.Stack = std::max(It->second.Stack, U.StackBytes);
    It->second.Pool = std::max(It->second.Pool, U.PoolBytes);
    // The first function seen is named even when its figures are zero; on a tie the earlier
    // function keeps the title.
    if (U.StackBytes > Module.Stack || DeepestIn.empty()) {
      Module.Stack = std::max(Module.Stack, U.StackBytes);
      DeepestIn = Name;
    }
    if (U.PoolBytes > Module.Pool || MostPoolIn.empty()) {
      Module.Pool = std::max(Module.Pool, U.PoolBytes);
      MostPoolIn = Name;
    }
  }
  const std::string ModuleName = std::filesystem::path(R.SymbolSource()).filename().string();
  for (const auto& [Name, F] : PerFunction)
    Line("Use", "  " + Name + ": " + std::to_string(F.Calls) + (F.Calls == 1 ? " call" : " calls") + ", stack " +
                    std::to_string(F.Stack) + " bytes, pool " + std::to_string(F.Pool) + " bytes");
  Line("Use", ModuleName + ": deepest stack " + std::to_string(Module.Stack) + " bytes (" + DeepestIn +
                  "), most pool " + std::to_string(Module.Pool) + " bytes (" + MostPoolIn + ")");
}

void BootRun::Count(const host::ImageRunner& R) {
  // Adds only what ran since the last count, e.g. totals of 1000 then 1500 add 1000 and then 500.
  Instructions_ += R.TotalInstructions() - CountedFrom_;
  CountedFrom_ = R.TotalInstructions();
}

void BootRun::Trace(const Mark& M) {
  // Without --trace, nothing is printed, but every caller still calls it.
  if (!O_.Trace) return;
  const auto& Bus = Platform_.bus.Log();
  const auto& Smbus = PeiBoard_.smbus.Executions();
  size_t S = M.Smbus;
  // The token 15 store, in its place among the SMBus calls.
  auto StoreAt = [&](size_t Position) {
    // Prints the watched store once per boot, just before the SMBus execution or bus access whose
    // position equals the count taken at the store.
    if (SmbusCallsBeforeStore == Position && Position >= M.Smbus && !StoreTraced_) {
      for (size_t K = M.PcdCalls; K < PeiBoard_.pcd.Calls().size(); ++K)
        if (IsVariantStore(PeiBoard_.pcd.Calls()[K])) {
          Log_ << "  " << PeiBoard_.pcd.Calls()[K].Text() << "\n";
          break;
        }
      StoreTraced_ = true;
    }
  };
  // Runs one past the last bus access, so SMBus executions recorded after every bus access still
  // print; an execution at bus position 3 prints before bus access 3.
  for (size_t K = M.Bus; K <= Bus.size(); ++K) {
    for (; S < Smbus.size() && Smbus[S].BusPosition <= K; ++S) {
      StoreAt(S);
      Log_ << "  " << Smbus[S].Text() << "\n";
    }
    if (K == Bus.size()) break;
    StoreAt(S);
    Log_ << "  " << Bus[K].Text() << "\n";
  }
  StoreAt(S);
  // PEI calls show their call site only while the PEIM's runner is alive.
  for (size_t K = M.PeiCalls; K < PeiBoard_.pei.Calls().size(); ++K)
    Log_ << "  " << PeiBoard_.pei.Calls()[K].Text()
         << (PeiRunner_ ? CalledFrom(PeiRunner_->SymbolSource(), PeiRunner_->Base(), PeiRunner_->PeiCallSite(K)) : "")
         << "\n";
  // A step without PEI service calls is a DXE step: the services it called, counted.
  if (M.PeiCalls == PeiBoard_.pei.Calls().size()) {
    std::string Counts;
    for (size_t K = 0; K < std::size(COUNTED_SERVICES); ++K)
      if (const int N = Platform_.faults.Calls(COUNTED_SERVICES[K]) - M.Services[K]; N > 0)
        Counts += (Counts.empty() ? " " : ", ") + std::string(COUNTED_SERVICES[K]) + " x" + std::to_string(N);
    if (!Counts.empty()) Log_ << "  services  " << Counts << "\n";
  }
  // GUID calls carry their own symbol source, base and call site, so each names the image it came
  // from.
  for (size_t K = M.GuidCalls; K < Guids_.Calls().size(); ++K) {
    const GuidCall& C = Guids_.Calls()[K];
    Log_ << "  " << C.Text() << CalledFrom(C.SymbolSource, C.Base, C.Site) << "\n";
  }
  for (size_t K = M.VolumeReads; K < Graphics_.volume.ReadSectionCalls().size(); ++K)
    Log_ << "  " << Graphics_.volume.ReadSectionCalls()[K].Text() << "\n";
  for (size_t K = M.PackageLists; K < Graphics_.database.NewPackageListCalls().size(); ++K)
    Log_ << "  " << Graphics_.database.NewPackageListCalls()[K].Text() << "\n";
  // The token 15 store is traced in its place among the SMBus calls.
  for (size_t K = M.PcdCalls; K < PeiBoard_.pcd.Calls().size(); ++K)
    if (!IsVariantStore(PeiBoard_.pcd.Calls()[K])) Log_ << "  " << PeiBoard_.pcd.Calls()[K].Text() << "\n";
  if (DxeBoard_ && DxeBoard_->cpu)
    for (size_t K = M.CpuCalls; K < DxeBoard_->cpu->Calls().size(); ++K)
      Log_ << "  " << DxeBoard_->cpu->Calls()[K].Text() << "\n";
  if (Graphics_.gop)
    for (size_t K = M.GopCalls; K < Graphics_.gop->Calls().size(); ++K)
      Log_ << "  " << Graphics_.gop->Calls()[K].Text() << "\n";
}

std::string BootRun::CalledFrom(const std::string& SymbolSource, UINT64 Base, UINT64 Site) {
  // A site of 0 means no call site was recorded, and nothing is added.
  if (Site == 0) return "";
  // The return address less one lies in the call instruction.
  const std::string Source =
      SymbolSource.empty() ? "" : host::ImageSymbols::Of(SymbolSource).Describe(static_cast<UINT32>(Site - 1 - Base));
  // A lookup without symbols is shown in brackets, a source description plainly after the address.
  return " from " + Hex(Site) +
         (Source.empty()                       ? ""
          : Source.rfind("no symbols", 0) == 0 ? " (" + Source + ")"
                                               : " " + Source);
}

int Boot(const Board& Target, const BootOptions& Options, std::ostream& Log) {
  // Each boot has its own BootRun, so counts, failures and trace cursors start fresh.
  BootRun Run(Target, Options, Log);
  return Run.Run();
}

}  // namespace board_boot
