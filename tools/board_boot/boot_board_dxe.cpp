// BoardHooksDxe on the board: its entry (the hook protocol, the twenty
// sideband registers), then the platform's DXE code calling its hooks in
// the platform's order: OverridePolicy on the policy record (it writes the
// PCD tokens the MAC hook reads), GetMacAddresses for the adapter behind the
// root port, ProgramCpuCsrTable for sockets 0 and 1.
#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "tools/board_boot/boot_run.h"

namespace board_boot {

namespace {

// The policy record the platform hands OverridePolicy: a page, its
// port-group modes unset (0xFF), every other byte 0.
constexpr size_t POLICY_RECORD_SIZE = 0x1000;
constexpr size_t MODE_OFFSETS[2][3] = {{0x248, 0x24C, 0x250}, {0x249, 0x24D, 0x251}};  // by socket, group

// The MAC areas the platform hands GetMacAddresses.
constexpr size_t FIRST_AREA_SIZE = 10;   // port 0's MAC at bytes 4..9
constexpr size_t SECOND_AREA_SIZE = 19;  // the additional MAC count, then ports 1..3

std::string MacOf(const UINT8* Bytes) {
  MacAddress M;
  std::copy(Bytes, Bytes + 6, M.begin());
  return MacText(M);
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
  DxeBoard_.emplace(Platform_, B_, &PeiBoard_);
  InstallDxePcd();
  std::unique_ptr<host::ImageRunner> Dxe = LoadDxeDriver("BoardHooksDxe.efi");
  if (!Dxe) return;
  host::ImageRunner& R = *Dxe;
  const ReportUseAtEnd Use{*this, R};

  Mark M = MarkNow();
  const EFI_STATUS Entry = RunDxeEntry(R);
  const auto Handles = Platform_.HandlesWith(BOARD_DXE_HOOKS_PROTOCOL_GUID);
  Line("DXE", "board hooks entry: " + StatusText(Entry) +
                  (Handles.empty() ? "; no hook protocol installed" : "; BOARD_DXE_HOOKS_PROTOCOL installed"));
  Trace(M);
  SummariseSideband();
  if (!Clean("DXE")) return;
  if (Entry != EFI_SUCCESS) Fail("DXE", "BoardHooksDxe entry returned " + StatusText(Entry));
  if (Handles.empty()) return;

  // The platform's DXE code finds the hook table and calls the hooks.
  const auto* Hooks =
      static_cast<const BOARD_DXE_HOOKS_PROTOCOL*>(Platform_.Find(Handles.front(), BOARD_DXE_HOOKS_PROTOCOL_GUID));
  if (Hooks == nullptr || !R.Visible(reinterpret_cast<UINT64>(Hooks), sizeof *Hooks)) {
    Fail("DXE", "the hook protocol's table is not in memory the image can see");
    return;
  }
  CallOverridePolicy(R, *Hooks);
  if (!Clean("Policy")) return;
  // The adapter behind the root port, then the processors' registers: both
  // models answer the memory-mapped configuration window, so the PCI model
  // is taken away once the MAC hook has run.
  DxeBoard_->FitNic();
  CallGetMacAddresses(R, *Hooks);
  DxeBoard_->pci.reset();
  if (!Clean("MAC")) return;
  FitCpuRegisters();
  for (UINT8 Socket : {0, 1}) {
    CallProgramCpuCsrTable(R, *Hooks, Socket);
    if (!Clean("CSR")) return;
  }
}

// The PCD database gets the tokens of the DXE phase and its protocol.
void BootRun::InstallDxePcd() {
  std::string Tokens;
  for (const host::PcdSetting& T : B_.DxePcd)
    Tokens += (Tokens.empty() ? " " : ", ") + std::to_string(T.Token) + " = " + Hex(T.Value, 2 * T.Size);
  const EFI_STATUS Status = DxeBoard_->InstallPcd();
  if (Status != EFI_SUCCESS) Fail("DXE", "cannot install the PCD protocol: " + StatusText(Status));
  Line("DXE", "PCD protocol installed by the platform: tokens" + Tokens + " (token 15 kept from PEI)");
}

void BootRun::SummariseSideband() {
  const host::IobpSideband& Sideband = DxeBoard_->sideband;
  const auto& Registers = host::DxeBoard::SIDEBAND_REGISTERS;
  std::map<UINT32, size_t> Writes;
  for (const auto& T : Sideband.Transactions())
    if (T.Opcode == host::IobpSideband::OPCODE_WRITE && T.Completion == 0) ++Writes[T.Address];
  Line("Sideband", std::to_string(Writes.size()) + " of " + std::to_string(std::size(Registers)) +
                       " registers programmed through the IOBP window (" +
                       std::to_string(Sideband.Transactions().size()) + " transactions)");
  for (UINT32 Address : Registers)
    Line("Sideband", "  " + Hex(Address, 8) + ": " + Hex(B_.SidebandAtReset, 8) + " -> " +
                         Hex(Sideband.Register(Address), 8) + (Writes.count(Address) ? "" : " (not written)"));
  Summarise("Sideband: " + std::to_string(Writes.size()) + " of " + std::to_string(std::size(Registers)) +
            " registers programmed");
}

void BootRun::CallOverridePolicy(host::ImageRunner& R, const BOARD_DXE_HOOKS_PROTOCOL& Hooks) {
  auto* Record = static_cast<UINT8*>(R.Scratch(POLICY_RECORD_SIZE));
  for (const auto& Socket : MODE_OFFSETS)
    for (size_t Offset : Socket) Record[Offset] = 0xFF;
  const std::vector<UINT8> Before(Record, Record + POLICY_RECORD_SIZE);

  Mark M = MarkNow();
  const EFI_STATUS S = R.Call(reinterpret_cast<UINT64>(Hooks.OverridePolicy), {reinterpret_cast<UINT64>(Record)}, true);
  Count(R);
  const std::vector<std::string> Runs = ChangedRuns(Before.data(), Record, POLICY_RECORD_SIZE);
  size_t Changed = 0;
  for (size_t K = 0; K < POLICY_RECORD_SIZE; ++K) Changed += Before[K] != Record[K] ? 1 : 0;
  Line("Policy", "OverridePolicy: " + StatusText(S) + "; " + std::to_string(Changed) + " bytes of the " +
                     std::to_string(POLICY_RECORD_SIZE) + "-byte policy record changed");
  std::string Modes[2];
  for (size_t Socket = 0; Socket < 2; ++Socket)
    Modes[Socket] = std::to_string(Record[MODE_OFFSETS[Socket][0]]) + "/" +
                    std::to_string(Record[MODE_OFFSETS[Socket][1]]) + "/" +
                    std::to_string(Record[MODE_OFFSETS[Socket][2]]);
  Line("Policy", "  port-group modes (groups 0/1/2): socket 0 " + Modes[0] + ", socket 1 " + Modes[1]);
  std::string Writes;
  for (size_t K = M.PcdCalls; K < PeiBoard_.pcd.Calls().size(); ++K) {
    const auto& C = PeiBoard_.pcd.Calls()[K];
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

void BootRun::CallGetMacAddresses(host::ImageRunner& R, const BOARD_DXE_HOOKS_PROTOCOL& Hooks) {
  auto* First = static_cast<UINT8*>(R.Scratch(FIRST_AREA_SIZE));
  auto* Second = static_cast<UINT8*>(R.Scratch(SECOND_AREA_SIZE));
  Mark M = MarkNow();
  const EFI_STATUS S = R.Call(reinterpret_cast<UINT64>(Hooks.GetMacAddresses),
                              {reinterpret_cast<UINT64>(First), reinterpret_cast<UINT64>(Second)}, true);
  Count(R);
  std::string Read;
  for (size_t K = M.PcdCalls; K < PeiBoard_.pcd.Calls().size(); ++K) {
    const auto& C = PeiBoard_.pcd.Calls()[K];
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
void BootRun::FitCpuRegisters() {
  DxeBoard_->FitCpuRegisters();
  const EFI_STATUS Status = DxeBoard_->InstallCpuRegisters();
  if (Status != EFI_SUCCESS) Fail("CSR", "cannot install the CPU register access protocol: " + StatusText(Status));
}

void BootRun::CallProgramCpuCsrTable(host::ImageRunner& R, const BOARD_DXE_HOOKS_PROTOCOL& Hooks, UINT8 Socket) {
  Mark M = MarkNow();
  const EFI_STATUS S = R.Call(reinterpret_cast<UINT64>(Hooks.ProgramCpuCsrTable), {0, Socket, 0}, true);
  Count(R);
  std::vector<std::string> Writes;
  std::map<std::tuple<UINT8, UINT32>, UINT32> Read;
  const auto& Calls = DxeBoard_->cpu->Calls();
  for (size_t K = M.CpuCalls; K < Calls.size(); ++K) {
    const auto& C = Calls[K];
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
