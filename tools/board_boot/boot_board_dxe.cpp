// BoardHooksDxe on the board: its entry (the hook protocol, the twenty
// sideband registers), then the platform's DXE code calling its hooks in
// the platform's order: OverridePolicy on the policy record (it writes the
// PCD tokens the MAC hook reads), GetMacAddresses for the adapter behind the
// root port, ProgramCpuCsrTable for sockets 0 and 1.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "firmware/cpu_register_access.h"
#include "firmware/pcd_protocol.h"
#include "tools/board_boot/boot_run.h"

namespace board_boot {

namespace {

// The chipset sideband registers BoardHooksDxe programs, by IOBP address,
// and the value each holds before: all ones, so the log shows both the bits
// the module clears and the bits it sets.
constexpr UINT32 kSidebandAddresses[] = {
    0xEA002550, 0xEA002750, 0xEA000950, 0xEA000B50, 0xEA002150, 0xEA002350, 0xEA002554,
    0xEA002754, 0xEA000954, 0xEA000B54, 0xEA002154, 0xEA002354, 0x07002150, 0x07002350,
    0x07002550, 0x07002750, 0x07002154, 0x07002354, 0x07002554, 0x07002754,
};
constexpr UINT32 kSidebandAtReset = 0xFFFFFFFF;

// The network adapter: behind the root port at bus 0, device 3, function 2
// (PCD location bus << 8 | device << 3 | function), on bus 2.
constexpr UINT8 kRootPortDevice = 3;
constexpr UINT8 kRootPortFunction = 2;
constexpr UINT16 kRootPortLocation = kRootPortDevice << 3 | kRootPortFunction;
constexpr UINT32 kRootPortId = 0x3C028086;
constexpr UINT8 kAdapterBus = 2;
constexpr UINT32 kVpdAdapterId = 0x10FB8086;        // a dual-port adapter: one MAC besides port 0's
constexpr UINT32 kRegistersAdapterId = 0x15728086;  // the four-port adapter with split MAC registers
constexpr UINT8 kAdapterPorts = 4;
constexpr UINT8 kVpdCapability = 0xD0;
constexpr UINT32 kBarSize = 0x400000;
constexpr UINT32 kBarBase = 0xC0000000;     // function f's BAR 0 at kBarBase + f * kBarSize
constexpr UINT32 kSplitMacLow = 0x1E2120;   // MAC bytes 0..3
constexpr UINT32 kSplitMacHigh = 0x1E2144;  // MAC bytes 4..5
constexpr UINT8 kCommandBusMaster = 0x04;   // memory decoding stays off until the hook turns it on

// The platform's PCD tokens of the DXE phase. Tokens 86..88 name the root
// ports of ports 1..3 when they sit on buses of their own; on this board
// every port is on the one adapter, so they name the same root port.
struct PcdToken {
  UINTN Token;
  unsigned Size;
  UINT64 Value;
};
constexpr PcdToken kDxePcdTokens[] = {
    {1, 2, kRootPortLocation},
    {86, 2, kRootPortLocation},
    {87, 2, kRootPortLocation},
    {88, 2, kRootPortLocation},
    {89, 1, kAdapterPorts},
    {11, 2, 0},
    {12, 2, 0},
    {13, 2, 0},
    {14, 2, 0},
};

// The policy record the platform hands OverridePolicy: a page, its
// port-group modes unset (0xFF), every other byte 0.
constexpr size_t kPolicyRecordSize = 0x1000;
constexpr size_t kModeOffsets[2][3] = {{0x248, 0x24C, 0x250}, {0x249, 0x24D, 0x251}};  // by socket, group

// The MAC areas the platform hands GetMacAddresses.
constexpr size_t kFirstAreaSize = 10;   // port 0's MAC at bytes 4..9
constexpr size_t kSecondAreaSize = 19;  // the additional MAC count, then ports 1..3

// The processors' registers the CSR hook reads and writes: four register
// identifiers in instances 1..10 of either socket, each holding all ones
// before, like the sideband registers.
constexpr UINT32 kCsrRegisterIds[] = {0x12004A80, 0x12004A84, 0x12004438, 0x120043CC};
constexpr UINT8 kCsrInstances = 10;
constexpr UINT32 kCsrAtReset = 0xFFFFFFFF;

std::string MacOf(const UINT8* Bytes) {
  MacAddress M;
  std::copy(Bytes, Bytes + 6, M.begin());
  return MacText(M);
}

// The VPD of the adapter: its identifier string, a read-only resource with
// the MAC count ("VA") and the MACs ("V2" and the fields after it, twelve
// hex digits each), a read-write resource, the end tag.
std::vector<UINT8> VpdImage(const std::string& Name, const std::vector<MacAddress>& Macs) {
  auto Resource = [](UINT8 Tag, const std::vector<UINT8>& Data) {
    std::vector<UINT8> R = {Tag, static_cast<UINT8>(Data.size()), static_cast<UINT8>(Data.size() >> 8)};
    R.insert(R.end(), Data.begin(), Data.end());
    return R;
  };
  auto Field = [](const std::string& Keyword, const std::string& Data) {
    std::vector<UINT8> F(Keyword.begin(), Keyword.end());
    F.push_back(static_cast<UINT8>(Data.size()));
    F.insert(F.end(), Data.begin(), Data.end());
    return F;
  };
  std::vector<UINT8> ReadOnly = Field("PN", "BD-NIC-0002");
  const std::vector<UINT8> Count = Field("VA", std::string(1, static_cast<char>('0' + Macs.size())));
  ReadOnly.insert(ReadOnly.end(), Count.begin(), Count.end());
  for (size_t K = 0; K < Macs.size(); ++K) {
    char Digits[13];
    std::snprintf(Digits, sizeof Digits, "%02X%02X%02X%02X%02X%02X", Macs[K][0], Macs[K][1], Macs[K][2], Macs[K][3],
                  Macs[K][4], Macs[K][5]);
    const std::vector<UINT8> F = Field("V" + std::to_string(2 + K), Digits);
    ReadOnly.insert(ReadOnly.end(), F.begin(), F.end());
  }
  std::vector<UINT8> Image = Resource(0x82, std::vector<UINT8>(Name.begin(), Name.end()));
  for (const std::vector<UINT8>& Part :
       {Resource(0x90, ReadOnly), Resource(0x91, Field("YA", "asset")), std::vector<UINT8>{0x78}})
    Image.insert(Image.end(), Part.begin(), Part.end());
  return Image;
}

// The changed bytes of a record as runs, "offset: bytes".
std::vector<std::string> ChangedRuns(const UINT8* Before, const UINT8* After, size_t Size) {
  std::vector<std::string> Runs;
  for (size_t K = 0; K < Size;) {
    if (Before[K] == After[K]) {
      ++K;
      continue;
    }
    std::string Run = Hex(K, 3) + ":";
    for (; K < Size && Before[K] != After[K]; ++K) Run += " " + Hex(After[K], 2).substr(2);
    Runs.push_back(Run);
  }
  return Runs;
}

}  // namespace

void BootRun::RunBoardDxe() {
  for (UINT32 Address : kSidebandAddresses) sideband_.SetRegister(Address, kSidebandAtReset);
  SetUpDxePcd();
  std::unique_ptr<host::ImageRunner> Dxe = LoadDxeDriver("BoardHooksDxe.efi");
  if (!Dxe) return;
  host::ImageRunner& R = *Dxe;

  Mark M = MarkNow();
  const EFI_STATUS Entry = RunDxeEntry(R);
  const auto Handles = platform_.HandlesWith(BOARD_DXE_HOOKS_PROTOCOL_GUID);
  Line("DXE", "board hooks entry: " + StatusText(Entry) +
                  (Handles.empty() ? "; no hook protocol installed" : "; BOARD_DXE_HOOKS_PROTOCOL installed"));
  Trace(M);
  SummariseSideband();
  if (!Clean("DXE")) return;
  if (Entry != EFI_SUCCESS) Fail("DXE", "BoardHooksDxe entry returned " + StatusText(Entry));
  if (Handles.empty()) return;

  // The platform's DXE code finds the hook table and calls the hooks.
  const auto* Hooks =
      static_cast<const BOARD_DXE_HOOKS_PROTOCOL*>(platform_.Find(Handles.front(), BOARD_DXE_HOOKS_PROTOCOL_GUID));
  if (Hooks == nullptr || !R.Visible(reinterpret_cast<UINT64>(Hooks), sizeof *Hooks)) {
    Fail("DXE", "the hook protocol's table is not in memory the image can see");
    return;
  }
  CallOverridePolicy(R, *Hooks);
  if (!Clean("Policy")) return;
  SetUpNic();
  CallGetMacAddresses(R, *Hooks);
  pci_.reset();
  if (!Clean("MAC")) return;
  SetUpCpuRegisters();
  for (UINT8 Socket : {0, 1}) {
    CallProgramCpuCsrTable(R, *Hooks, Socket);
    if (!Clean("CSR")) return;
  }
}

// The PCD database gets the tokens of the DXE phase and its protocol.
void BootRun::SetUpDxePcd() {
  std::string Tokens;
  for (const PcdToken& T : kDxePcdTokens) {
    pcd_.Define(T.Token, T.Size, T.Value);
    Tokens += (Tokens.empty() ? " " : ", ") + std::to_string(T.Token) + " = " + Hex(T.Value, 2 * T.Size);
  }
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status = platform_.Install(&Handle, PCD_PROTOCOL_GUID, pcd_.Protocol());
  if (Status != EFI_SUCCESS) Fail("DXE", "cannot install the PCD protocol: " + StatusText(Status));
  Line("DXE", "PCD protocol installed by the platform: tokens" + Tokens + " (token 15 kept from PEI)");
}

void BootRun::SummariseSideband() {
  std::map<UINT32, size_t> Writes;
  for (const auto& T : sideband_.Transactions())
    if (T.Opcode == host::IobpSideband::kOpcodeWrite && T.Completion == 0) ++Writes[T.Address];
  Line("Sideband", std::to_string(Writes.size()) + " of " + std::to_string(std::size(kSidebandAddresses)) +
                       " registers programmed through the IOBP window (" +
                       std::to_string(sideband_.Transactions().size()) + " transactions)");
  for (UINT32 Address : kSidebandAddresses)
    Line("Sideband", "  " + Hex(Address, 8) + ": " + Hex(kSidebandAtReset, 8) + " -> " +
                         Hex(sideband_.Register(Address), 8) + (Writes.count(Address) ? "" : " (not written)"));
  Summarise("Sideband: " + std::to_string(Writes.size()) + " of " + std::to_string(std::size(kSidebandAddresses)) +
            " registers programmed");
}

void BootRun::CallOverridePolicy(host::ImageRunner& R, const BOARD_DXE_HOOKS_PROTOCOL& Hooks) {
  auto* Record = static_cast<UINT8*>(R.Scratch(kPolicyRecordSize));
  for (const auto& Socket : kModeOffsets)
    for (size_t Offset : Socket) Record[Offset] = 0xFF;
  const std::vector<UINT8> Before(Record, Record + kPolicyRecordSize);

  Mark M = MarkNow();
  const EFI_STATUS S = R.Call(reinterpret_cast<UINT64>(Hooks.OverridePolicy), {reinterpret_cast<UINT64>(Record)}, true);
  Count(R);
  const std::vector<std::string> Runs = ChangedRuns(Before.data(), Record, kPolicyRecordSize);
  size_t Changed = 0;
  for (size_t K = 0; K < kPolicyRecordSize; ++K) Changed += Before[K] != Record[K] ? 1 : 0;
  Line("Policy", "OverridePolicy: " + StatusText(S) + "; " + std::to_string(Changed) + " bytes of the " +
                     std::to_string(kPolicyRecordSize) + "-byte policy record changed");
  std::string Modes[2];
  for (size_t Socket = 0; Socket < 2; ++Socket)
    Modes[Socket] = std::to_string(Record[kModeOffsets[Socket][0]]) + "/" +
                    std::to_string(Record[kModeOffsets[Socket][1]]) + "/" +
                    std::to_string(Record[kModeOffsets[Socket][2]]);
  Line("Policy", "  port-group modes (groups 0/1/2): socket 0 " + Modes[0] + ", socket 1 " + Modes[1]);
  std::string Writes;
  for (size_t K = M.PcdCalls; K < pcd_.Calls().size(); ++K) {
    const auto& C = pcd_.Calls()[K];
    if (C.Member.rfind("Set", 0) == 0)
      Writes +=
          (Writes.empty() ? " " : ", ") + std::to_string(C.Token) + " <- " + Hex(C.Value, C.Member == "Set8" ? 2 : 4);
  }
  Line("Policy", "  PCD writes:" + (Writes.empty() ? std::string(" none") : Writes));
  for (size_t K = 0; K < Runs.size(); K += 6) {
    std::string Text;
    for (size_t J = K; J < std::min(Runs.size(), K + 6); ++J) Text += (J == K ? "" : "; ") + Runs[J];
    Line("Policy", "  " + Text);
  }
  Trace(M);
  Summarise("Policy: " + std::to_string(Changed) + " bytes of the record changed; port-group modes " + Modes[0] +
            " and " + Modes[1]);
  if (S != EFI_SUCCESS) Fail("Policy", "OverridePolicy returned " + StatusText(S));
}

// The root port and the adapter behind it, as the board file describes it.
void BootRun::SetUpNic() {
  pci_ = std::make_unique<host::PciModel>(platform_);
  // An empty slot: the platform gave the root port no bus below it.
  pci_->AddBridge(0, kRootPortDevice, kRootPortFunction, kRootPortId, B_.Nic == NicKind::None ? 0 : kAdapterBus);
  if (B_.Nic == NicKind::Vpd) {
    host::PciFunction& F = pci_->AddFunction(kAdapterBus, 0, 0, kVpdAdapterId);
    F.Set8(0x04, kCommandBusMaster);
    F.AddCapability(0x40, 0x01, {0x03, 0xC8});  // power management
    F.AddCapability(0x50, 0x10);                // PCI Express
    F.AddVpd(kVpdCapability, VpdImage(B_.NicName, B_.VpdMacs));
  } else if (B_.Nic == NicKind::Registers) {
    for (UINT8 Port = 0; Port < kAdapterPorts; ++Port) {
      host::PciFunction& F = pci_->AddFunction(kAdapterBus, 0, Port, kRegistersAdapterId);
      F.Set8(0x04, kCommandBusMaster);
      F.AddCapability(0x40, 0x01, {0x03, 0xC8});
      F.AddCapability(0x50, 0x10);
      host::PciBarWindow& Bar = F.AddMemoryBar(0, kBarBase + Port * kBarSize, kBarSize, 0x0C);
      const MacAddress Mac = Port < B_.RegisterMacs.size() ? B_.RegisterMacs[Port] : MacAddress{};
      Bar.Poke(kSplitMacLow, {Mac[0], Mac[1], Mac[2], Mac[3]});
      Bar.Poke(kSplitMacHigh, {Mac[4], Mac[5]});
    }
  }
}

void BootRun::CallGetMacAddresses(host::ImageRunner& R, const BOARD_DXE_HOOKS_PROTOCOL& Hooks) {
  auto* First = static_cast<UINT8*>(R.Scratch(kFirstAreaSize));
  auto* Second = static_cast<UINT8*>(R.Scratch(kSecondAreaSize));
  Mark M = MarkNow();
  const EFI_STATUS S = R.Call(reinterpret_cast<UINT64>(Hooks.GetMacAddresses),
                              {reinterpret_cast<UINT64>(First), reinterpret_cast<UINT64>(Second)}, true);
  Count(R);
  std::string Read;
  for (size_t K = M.PcdCalls; K < pcd_.Calls().size(); ++K) {
    const auto& C = pcd_.Calls()[K];
    if (C.Member.rfind("Get", 0) == 0)
      Read += (Read.empty() ? " " : ", ") + std::to_string(C.Token) + " = " + Hex(C.Value, C.Member == "Get8" ? 2 : 4);
  }
  // The hook's status: the VPD's MACs come with EFI_SUCCESS, as does an
  // empty slot; an adapter without VPD gets its MACs from its registers and
  // the status of the VPD attempt, EFI_UNSUPPORTED.
  const EFI_STATUS Expected = B_.Nic == NicKind::Registers ? EFI_UNSUPPORTED : EFI_SUCCESS;
  Line("MAC",
       "GetMacAddresses: " + StatusText(S) +
           (B_.Nic == NicKind::Registers && S == Expected ? " (no VPD: MACs from the adapter's registers)" : "") +
           "; additional MAC count " + std::to_string(Second[0]) +
           "; PCD tokens read:" + (Read.empty() ? std::string(" none") : Read));
  std::vector<std::string> Found;
  std::string Ports;
  for (int Port = 0; Port < 4; ++Port) {
    const UINT8* Mac = Port == 0 ? First + 4 : Second + 1 + 6 * (Port - 1);
    const bool Zero = std::all_of(Mac, Mac + 6, [](UINT8 B) { return B == 0; });
    if (!Zero) Found.push_back(MacOf(Mac));
    Ports += std::string(Port ? ", " : "") + "port " + std::to_string(Port) + " " + (Zero ? "none" : MacOf(Mac));
  }
  Line("MAC", std::to_string(Found.size()) + " MAC address(es) found: " + Ports);
  Trace(M);
  std::string List;
  for (const std::string& Mac : Found) List += (List.empty() ? "" : ", ") + Mac;
  Summarise("MACs: " + (List.empty() ? std::string("none") : List));
  if (S != Expected)
    Fail("MAC", "GetMacAddresses returned " + StatusText(S) + " where the board calls for " + StatusText(Expected));
}

// The processors' register access protocol and the registers the tables reach.
void BootRun::SetUpCpuRegisters() {
  cpu_ = std::make_unique<host::CpuRegisterAccess>(platform_);
  for (UINT8 Socket : {0, 1})
    for (UINT8 Instance = 1; Instance <= kCsrInstances; ++Instance)
      for (UINT32 Id : kCsrRegisterIds) cpu_->SetRegister(Socket, Instance, Id, kCsrAtReset);
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status = platform_.Install(&Handle, CPU_REGISTER_ACCESS_PROTOCOL_GUID, cpu_->Protocol());
  if (Status != EFI_SUCCESS) Fail("CSR", "cannot install the CPU register access protocol: " + StatusText(Status));
}

void BootRun::CallProgramCpuCsrTable(host::ImageRunner& R, const BOARD_DXE_HOOKS_PROTOCOL& Hooks, UINT8 Socket) {
  Mark M = MarkNow();
  const EFI_STATUS S = R.Call(reinterpret_cast<UINT64>(Hooks.ProgramCpuCsrTable), {0, Socket, 0}, true);
  Count(R);
  std::vector<std::string> Writes;
  std::map<std::tuple<UINT8, UINT32>, UINT32> Read;
  for (size_t K = M.CpuCalls; K < cpu_->Calls().size(); ++K) {
    const auto& C = cpu_->Calls()[K];
    if (C.Member == "ReadRegister") Read[{C.Instance, C.RegisterId}] = static_cast<UINT32>(C.Value);
    if (C.Member != "WriteRegister") continue;
    const auto Before = Read.find({C.Instance, C.RegisterId});
    Writes.push_back("instance " + std::to_string(C.Instance) + (C.Instance < 10 ? " " : "") + " register " +
                     Hex(C.RegisterId, 8) + ": " + (Before == Read.end() ? "?" : Hex(Before->second, 8)) + " -> " +
                     Hex(C.Value, 8));
  }
  Line("CSR", "ProgramCpuCsrTable socket " + std::to_string(Socket) + ": " + StatusText(S) + "; " +
                  std::to_string(Writes.size()) + " register writes");
  for (const std::string& W : Writes) Line("CSR", "  " + W);
  Trace(M);
  Summarise("CSR: socket " + std::to_string(Socket) + ", " + std::to_string(Writes.size()) + " register writes");
  if (S != EFI_SUCCESS)
    Fail("CSR", "ProgramCpuCsrTable returned " + StatusText(S) + " for socket " + std::to_string(Socket));
}

}  // namespace board_boot
