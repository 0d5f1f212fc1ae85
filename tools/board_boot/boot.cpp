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

constexpr UINTN kVariantPcdToken = 15;

// Slots of BOARD_PEI_HOOKS_PPI the platform's PEI code calls.
constexpr UINTN kBoardConfigBytesSlot = 3;
constexpr UINTN kGpio47LevelSlot = 4;
constexpr UINTN kLinkParamTableSlot = 5;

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

// The DXE services and the firmware volume and HII services the platform
// counts by name: --trace gives each DXE step's calls of them.
const char* const kCountedServices[] = {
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
std::optional<size_t> SmbusCallsBeforeStore;

EFI_STATUS EFIAPI WatchingSet32(UINTN Token, UINT32 Value) {
  if (Token == kVariantPcdToken && !SmbusCallsBeforeStore) SmbusCallsBeforeStore = WatchedSmbus->Executions().size();
  return host::PcdPpi::Current().Ppi()->Set32(Token, Value);
}

}  // namespace

std::string KiB(size_t Bytes) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.1f KiB", Bytes / 1024.0);
  return Text;
}

std::string Hex(UINT64 Value, int Digits) {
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
                                {EFI_WARN_UNKNOWN_GLYPH, "EFI_WARN_UNKNOWN_GLYPH"},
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
    Line("Boot", "FAILED: " + std::to_string(Failures_.size()) + " problem(s):");
    for (const std::string& F : Failures_) Log_ << "  " << F << "\n";
  }
  char Text[160];
  std::snprintf(Text, sizeof Text, "%s in %.3f s of emulation (%llu instructions on the emulated CPU)",
                Failures_.empty() ? "completed" : "failed", Seconds, static_cast<unsigned long long>(Instructions_));
  Line("Boot", Text);
  return Failures_.empty() ? kBootCompleted : kBootFailed;
}

void BootRun::Line(const std::string& Phase, const std::string& Text) {
  std::string Tag = Phase;
  Tag.resize(std::max<size_t>(Tag.size(), 6), ' ');
  Log_ << Tag << " " << Text << "\n";
}

void BootRun::Fail(const std::string& Phase, const std::string& What) {
  Line(Phase, "ERROR: " + What);
  Failures_.push_back(Phase + ": " + What);
}

bool BootRun::Clean(const std::string& Phase) {
  bool Ok = true;
  for (; MisusesSeen_ < platform_.Misuses().size(); ++MisusesSeen_) {
    Fail(Phase, platform_.Misuses()[MisusesSeen_]);
    Ok = false;
  }
  return Ok;
}

void BootRun::DescribeBoard() {
  std::string Gpios;
  for (const auto& [Gpio, High] : B_.GpioLevels) Gpios += " " + std::to_string(Gpio) + (High ? "=high" : "=low");
  Line("Board", "strap byte " + Hex(B_.Strap, 2) + ", processor signature " + Hex(B_.ProcessorSignature, 5) +
                    (Gpios.empty() ? "" : ", GPIOs" + Gpios));
  std::string Nic = B_.Nic == NicKind::None        ? "no network adapter behind the root port"
                    : B_.Nic == NicKind::Registers ? "four-port network adapter without VPD, MACs in its registers:"
                                                   : "network adapter with VPD \"" + B_.NicName + "\" listing";
  if (B_.Nic != NicKind::None) {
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
    Flash.Where = host::ImageRunner::Placement::InPlace;
    Pei = std::make_unique<host::ImageRunner>(platform_, Path, Flash);
  } catch (const std::exception& E) {
    Fail("PEI", std::string("BoardHooksPei.efi: cannot load: ") + E.what());
    return;
  }
  host::ImageRunner& R = *Pei;
  const ReportUseAtEnd Use{*this, R};
  struct Forget {
    const host::ImageRunner*& Runner;
    ~Forget() { Runner = nullptr; }
  } ForgetRunner{PeiRunner_ = &R};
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
  Line("RTC", "register B " + Hex(B_.RtcRegisterB, 2) + " -> " + Hex(RegisterB, 2) +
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
  pei_board_.InstallSmbus();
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

void BootRun::CallPeiHooks(host::ImageRunner& R, UINT64 Table) {
  Mark M = MarkNow();
  auto* Config = static_cast<UINT8*>(R.Scratch(4));
  auto* Flag = static_cast<UINT8*>(R.Scratch(1));
  const EFI_STATUS S = R.Call(R.ReadPointer(reinterpret_cast<VOID*>(Table), kBoardConfigBytesSlot),
                              {0, 0, reinterpret_cast<UINT64>(Config), reinterpret_cast<UINT64>(Flag)}, true);
  Line("PEI", "hook GetBoardConfigBytes: " + StatusText(S) + ", bytes " + Hex(Config[0], 2) + " " + Hex(Config[1], 2) +
                  " " + Hex(Config[2], 2) + " " + Hex(Config[3], 2) + ", flag " + std::to_string(*Flag));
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

void BootRun::SummariseSmbus() {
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
  Summarise("SMBus: " + std::to_string(Writes) + " writes to " + std::to_string(Devices.size()) +
            " devices; PCD token 15 = " + (Token ? Hex(*Token, 8) : std::string("unset")));
  Line("Ports", std::to_string(delay_.Writes().size()) + " writes to the delay port 0xEB, " +
                    std::to_string(reset_.Resets()) + " reset(s) through 0xCF9");
}

// ---- DXE ------------------------------------------------------------------------------
std::unique_ptr<host::ImageRunner> BootRun::LoadDxeDriver(const std::string& File) {
  std::unique_ptr<host::ImageRunner> R;
  try {
    R = std::make_unique<host::ImageRunner>(platform_, O_.ImageDirectory + "/" + File, host::ImageRunner::Options{});
  } catch (const std::exception& E) {
    Fail("DXE", File + ": cannot load: " + E.what());
    return nullptr;
  }
  CountedFrom_ = 0;
  R->AttachSystemTable(platform_);
  Line("DXE", File + " (x86-64, " + KiB(R->Image().File.size()) + ") loaded at " + Hex(R->Base()));
  return R;
}

EFI_STATUS BootRun::RunDxeEntry(host::ImageRunner& R) {
  EFI_HANDLE Image = platform_.NewImageHandle();
  const EFI_STATUS Entry = R.Call(
      R.EntryPoint(), {reinterpret_cast<UINT64>(Image), reinterpret_cast<UINT64>(platform_.SystemTable())}, true);
  Count(R);
  return Entry;
}

// ---- trace ------------------------------------------------------------------------------
BootRun::Mark BootRun::MarkNow() const {
  Mark M{platform_.bus.Log().size(),
         smbus_.Executions().size(),
         pei_.Calls().size(),
         pcd_.Calls().size(),
         dxe_board_ && dxe_board_->cpu ? dxe_board_->cpu->Calls().size() : 0,
         graphics_.gop ? graphics_.gop->Calls().size() : 0,
         guids_.Calls().size(),
         graphics_.volume.ReadSectionCalls().size(),
         graphics_.database.NewPackageListCalls().size(),
         {}};
  for (const char* Name : kCountedServices) M.Services.push_back(platform_.faults.Calls(Name));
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
    Name = Name.empty() || Name.rfind("no symbols", 0) == 0 ? Hex(U.Function - R.Base()) : Name.substr(0, Name.find(' '));
    auto It = std::find_if(PerFunction.begin(), PerFunction.end(), [&](const auto& F) { return F.first == Name; });
    if (It == PerFunction.end()) It = PerFunction.insert(PerFunction.end(), {Name, Figures{}});
    ++It->second.Calls;
    It->second.Stack = std::max(It->second.Stack, U.StackBytes);
    It->second.Pool = std::max(It->second.Pool, U.PoolBytes);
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
  Line("Use", ModuleName + ": deepest stack " + std::to_string(Module.Stack) + " bytes (" + DeepestIn + "), most pool " +
                  std::to_string(Module.Pool) + " bytes (" + MostPoolIn + ")");
}

void BootRun::Count(const host::ImageRunner& R) {
  Instructions_ += R.TotalInstructions() - CountedFrom_;
  CountedFrom_ = R.TotalInstructions();
}

void BootRun::Trace(const Mark& M) {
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
           << (E.Operation == EfiSmbusWriteByte ? " write" : " operation " + std::to_string(E.Operation)) << Data << " "
           << StatusText(E.Status) << "\n";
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
    Log_ << "  pei        " << C.Service << (C.Guid ? " " + host::GuidText(*C.Guid) : "") << " " << StatusText(C.Status)
         << (PeiRunner_ ? CalledFrom(PeiRunner_->SymbolSource(), PeiRunner_->Base(), PeiRunner_->PeiCallSite(K)) : "")
         << "\n";
  }
  // A step without PEI service calls is a DXE step: the services it called, counted.
  if (M.PeiCalls == pei_.Calls().size()) {
    std::string Counts;
    for (size_t K = 0; K < std::size(kCountedServices); ++K)
      if (const int N = platform_.faults.Calls(kCountedServices[K]) - M.Services[K]; N > 0)
        Counts += (Counts.empty() ? " " : ", ") + std::string(kCountedServices[K]) + " x" + std::to_string(N);
    if (!Counts.empty()) Log_ << "  services  " << Counts << "\n";
  }
  for (size_t K = M.GuidCalls; K < guids_.Calls().size(); ++K) {
    const GuidCall& C = guids_.Calls()[K];
    Log_ << "  dxe        " << C.Service << (C.Service.find("Variable") != std::string::npos ? " " + C.Variable : "");
    for (const EFI_GUID& G : C.Guids) Log_ << " " << host::GuidText(G);
    Log_ << " " << StatusText(C.Status) << CalledFrom(C.SymbolSource, C.Base, C.Site) << "\n";
  }
  for (size_t K = M.VolumeReads; K < graphics_.volume.ReadSectionCalls().size(); ++K) {
    const host::ReadSectionCall& C = graphics_.volume.ReadSectionCalls()[K];
    Log_ << "  fv         ReadSection " << host::GuidText(C.NameGuid) << " section type " << Hex(C.SectionType, 2)
         << " instance " << C.SectionInstance << " " << StatusText(C.Status) << "\n";
  }
  for (size_t K = M.PackageLists; K < graphics_.database.NewPackageListCalls().size(); ++K) {
    const host::NewPackageListCall& C = graphics_.database.NewPackageListCalls()[K];
    Log_ << "  hii        NewPackageList " << host::GuidText(C.PackageListGuid) << " " << StatusText(C.Status) << "\n";
  }
  // The token 15 store is traced in its place among the SMBus calls.
  for (size_t K = M.PcdCalls; K < pcd_.Calls().size(); ++K) {
    const auto& C = pcd_.Calls()[K];
    if (C.Member == "Set32" && C.Token == kVariantPcdToken) continue;
    Log_ << "  pcd        " << C.Member << " token " << C.Token << (C.Member.rfind("Set", 0) == 0 ? " <- " : " -> ")
         << Hex(C.Value) << " " << StatusText(C.Status) << "\n";
  }
  if (dxe_board_ && dxe_board_->cpu)
    for (size_t K = M.CpuCalls; K < dxe_board_->cpu->Calls().size(); ++K) {
      const auto& C = dxe_board_->cpu->Calls()[K];
      Log_ << "  cpu        " << C.Member << " socket " << int(C.Socket) << " instance " << int(C.Instance)
           << " register " << Hex(C.RegisterId, 8) << (C.Member == "WriteRegister" ? " <- " : " -> ")
           << Hex(C.Value, C.Member == "LocateRegister" ? 0 : 8) << "\n";
    }
  if (graphics_.gop)
    for (size_t K = M.GopCalls; K < graphics_.gop->Calls().size(); ++K) {
      const host::GopCall& C = graphics_.gop->Calls()[K];
      if (C.Operation == host::GopOperation::Blt)
        Log_ << "  gop        Blt operation " << C.BltOperation << " from (" << C.SourceX << ", " << C.SourceY
             << ") to (" << C.DestinationX << ", " << C.DestinationY << "), " << C.Width << "x" << C.Height << " "
             << StatusText(C.Status) << "\n";
      else
        Log_ << "  gop        " << (C.Operation == host::GopOperation::SetMode ? "SetMode " : "QueryMode ")
             << C.ModeNumber << " " << StatusText(C.Status) << "\n";
    }
}

std::string BootRun::CalledFrom(const std::string& SymbolSource, UINT64 Base, UINT64 Site) {
  if (Site == 0) return "";
  // The return address less one lies in the call instruction.
  const std::string Source =
      SymbolSource.empty() ? "" : host::ImageSymbols::Of(SymbolSource).Describe(static_cast<UINT32>(Site - 1 - Base));
  return " from " + Hex(Site) +
         (Source.empty()                       ? ""
          : Source.rfind("no symbols", 0) == 0 ? " (" + Source + ")"
                                               : " " + Source);
}

int Boot(const Board& Target, const BootOptions& Options, std::ostream& Log) {
  BootRun Run(Target, Options, Log);
  return Run.Run();
}

}  // namespace board_boot
