// ProgramCpuCsrTable on boards of each socket, processor and strap: every
// register's final value and the protocol calls in order; the device 6
// function 0 rule, absent configuration pages, pages above 4 GiB, sockets
// without a table and a platform without the protocol.
#include <tuple>
#include <vector>

#include "host/devices/cpu_register_access_model.h"
#include "tests/board_dxe/board_dxe_platform.h"

namespace {

using host::AccessKind;
using host::CpuRegisterAccess;

constexpr UINT32 K4_A80 = 0x12004A80;
constexpr UINT32 K4_A84 = 0x12004A84;
constexpr UINT32 K4438 = 0x12004438;
constexpr UINT32 K43_CC = 0x120043CC;
constexpr UINT32 REGISTER_IDS[] = {K4_A80, K4_A84, K4438, K43_CC};

// What an entry does to one register: the bits it clears and the bits it sets.
struct Change {
  UINT8 Instance;
  UINT32 RegisterId;
  UINT32 Clear;
  UINT32 Set;
};

// Number in each of Count 5-bit fields from bit 0.
Change Fields5(UINT8 Instance, UINT32 RegisterId, int Count, UINT32 Number) {
  Change C{Instance, RegisterId, 0, 0};
  for (int K = 0; K < Count; ++K) C.Clear |= 0x1Fu << (5 * K), C.Set |= Number << (5 * K);
  return C;
}
// 0x120043CC: Number in the 6-bit field at bits 11..6, bits 23..18, or both.
enum Fields6 { Low, High, Both };
Change Fields43CC(UINT8 Instance, Fields6 Which, UINT32 Number) {
  Change C{Instance, K43_CC, 0, 0};
  if (Which != High) C.Clear |= 0x3Fu << 6, C.Set |= Number << 6;
  if (Which != Low) C.Clear |= 0x3Fu << 18, C.Set |= Number << 18;
  return C;
}
Change Bits17To0(UINT8 Instance, UINT32 Value) { return {Instance, K4438, 0x3FFFF, Value}; }

struct CsrCase {
  const char* Name;
  UINT8 Socket;
  UINT32 Signature;
  UINT8 StrapPort;
  std::vector<Change> Changes;  // in table order
  friend void PrintTo(const CsrCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

std::vector<Change> Socket0Class306F0() {
  return {Fields5(1, K4_A80, 4, 24), Fields5(3, K4_A80, 6, 24), Fields5(3, K4_A84, 2, 24), Fields5(7, K4_A80, 6, 24),
          Fields5(7, K4_A84, 2, 24)};
}

std::vector<Change> Socket1Class306F0(bool Strapped) {
  Change Entry3 = Fields5(7, K4_A80, 6, 6);
  if (Strapped) Entry3.Set = (Entry3.Set & 0xFFFFF) | (24u << 20) | (24u << 25);  // 6, 6, 6, 6, 24, 24
  std::vector<Change> C = {Fields5(1, K4_A80, 4, 6),
                           Fields5(3, K4_A80, 6, 24),
                           Fields5(3, K4_A84, 2, 24),
                           Entry3,
                           Fields5(7, K4_A84, 2, Strapped ? 24 : 6),
                           Bits17To0(1, 0x2757F),
                           Bits17To0(7, 0x2757F)};
  for (UINT8 Instance : {1, 2, 7, 8, 9, 10}) C.push_back(Fields43CC(Instance, High, 54));
  return C;
}

std::vector<Change> Socket0Other() {
  std::vector<Change> C = {Fields5(1, K4_A80, 4, 2), Fields5(3, K4_A80, 6, 2), Fields5(3, K4_A84, 2, 2),
                           Fields5(7, K4_A80, 6, 2), Fields5(7, K4_A84, 2, 2), Bits17To0(1, 0x2757F),
                           Bits17To0(3, 0x2757F),   Bits17To0(7, 0x2757F)};
  for (UINT8 Instance = 1; Instance <= 10; ++Instance) C.push_back(Fields43CC(Instance, Low, 18));
  return C;
}

// Strap 0x12 changes entries 5, 7, 8, 9 and 14..17; strap 0x11 only 7 and 14..17.
std::vector<Change> Socket1Other(UINT8 Strap) {
  const UINT32 Both43CC = Strap == 0x12 || Strap == 0x11 ? 27 : 45;
  std::vector<Change> C = {Fields5(1, K4_A80, 4, 30),
                           Fields5(3, K4_A80, 6, 2),
                           Fields5(3, K4_A84, 2, 2),
                           Fields5(7, K4_A80, 6, 30),
                           Fields5(7, K4_A84, 2, 30),
                           Bits17To0(1, Strap == 0x12 ? 0x2057F : 0x2757F),
                           Bits17To0(3, 0x2757F),
                           Bits17To0(7, Strap == 0x12 || Strap == 0x11 ? 0x2057F : 0x2757F),
                           Fields43CC(1, Both, Strap == 0x12 ? 27 : 45),
                           Fields43CC(2, Both, Strap == 0x12 ? 27 : 45)};
  for (UINT8 Instance = 3; Instance <= 6; ++Instance) C.push_back(Fields43CC(Instance, Low, 18));
  for (UINT8 Instance = 7; Instance <= 10; ++Instance) C.push_back(Fields43CC(Instance, Both, Both43CC));
  return C;
}

// A value with varied bits for every register, so kept bits show.
UINT32 Preset(UINT8 Socket, UINT8 Instance, UINT32 RegisterId) {
  UINT32 V = RegisterId * 2654435761u ^ (Socket + 1) * 0x9E3779B9u ^ Instance * 0x01234567u;
  return V ^ (V >> 13);
}

class CpuCsrBoard : public BoardDxePlatform {
 protected:
  void SetUp() override {
    for (UINT8 Socket : {0, 1})
      for (UINT8 Instance = 1; Instance <= 10; ++Instance)
        for (UINT32 Id : REGISTER_IDS) registers.SetRegister(Socket, Instance, Id, Preset(Socket, Instance, Id));
    ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
    platform.bus.ClearLog();
  }

  void InstallRegisterAccess() {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(platform.Install(&Handle, CPU_REGISTER_ACCESS_PROTOCOL_GUID, registers.Protocol()), EFI_SUCCESS);
  }

  void Processor(UINT32 Signature) { platform.cpu.Leaves[1] = {Signature, 0, 0, 0}; }
  void Strap(UINT8 Port) { board.gpio.SetRegister(0x48, Port); }

  EFI_STATUS Program(UINT8 Socket) {
    return host::CallModule(Hooks()->ProgramCpuCsrTable, 0xFFFFFFFFFFFFFFFFull, Socket, UINT8{0xA5});
  }

  // Locate, read and write for each change, in order.
  std::vector<CpuRegisterAccess::Call> CallsFor(UINT8 Socket, const std::vector<Change>& Changes) const {
    std::vector<CpuRegisterAccess::Call> Calls;
    for (const Change& C : Changes) {
      const UINT32 Before = Preset(Socket, C.Instance, C.RegisterId);
      Calls.push_back(
          {"LocateRegister", Socket, C.Instance, C.RegisterId, registers.AddressOf(Socket, C.Instance, C.RegisterId)});
      Calls.push_back({"ReadRegister", Socket, C.Instance, C.RegisterId, Before});
      Calls.push_back({"WriteRegister", Socket, C.Instance, C.RegisterId, (Before & ~C.Clear) | C.Set});
    }
    return Calls;
  }

  // Every register of both sockets: changed as listed, the rest as preset.
  void ExpectRegisters(UINT8 Socket, const std::vector<Change>& Changes) const {
    for (UINT8 S : {0, 1})
      for (UINT8 Instance = 1; Instance <= 10; ++Instance)
        for (UINT32 Id : REGISTER_IDS) {
          UINT32 Expected = Preset(S, Instance, Id);
          for (const Change& C : Changes)
            if (S == Socket && C.Instance == Instance && C.RegisterId == Id) Expected = (Expected & ~C.Clear) | C.Set;
          EXPECT_EQ(registers.Register(S, Instance, Id), Expected)
              << "socket " << int(S) << " instance " << int(Instance) << " register " << std::hex << Id;
        }
  }

  CpuRegisterAccess registers;
};

class CsrTables : public CpuCsrBoard, public ::testing::WithParamInterface<CsrCase> {};

TEST_P(CsrTables, EveryRegisterGetsItsFinalValueInTableOrder) {
  const CsrCase& C = GetParam();
  InstallRegisterAccess();
  Processor(C.Signature);
  Strap(C.StrapPort);

  EXPECT_EQ(Program(C.Socket), EFI_SUCCESS);

  EXPECT_EQ(registers.Calls(), CallsFor(C.Socket, C.Changes));
  ExpectRegisters(C.Socket, C.Changes);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, CsrTables,
    ::testing::Values(CsrCase{"Socket0Class306F0", 0, 0x000306F2, 0x00, Socket0Class306F0()},
                      CsrCase{"Socket0Class306F0Strap12", 0, 0x000306F2, 0x12, Socket0Class306F0()},
                      CsrCase{"Socket1Class306F0", 1, 0x000306F0, 0x00, Socket1Class306F0(false)},
                      CsrCase{"Socket1Class306F0Strap13", 1, 0x000306F0, 0xF3, Socket1Class306F0(false)},
                      CsrCase{"Socket1Class306F0Strap12", 1, 0x000306FF, 0x12, Socket1Class306F0(true)},
                      CsrCase{"Socket1Class306F0Strap11", 1, 0x000306F4, 0xFD, Socket1Class306F0(true)},
                      CsrCase{"Socket0Other", 0, 0x000306E4, 0x00, Socket0Other()},
                      CsrCase{"Socket0OtherStrap11", 0, 0x000306E4, 0x11, Socket0Other()},
                      CsrCase{"Socket1Other", 1, 0x000406F1, 0x00, Socket1Other(0x00)},
                      CsrCase{"Socket1OtherStrap12", 1, 0x000406F1, 0x12, Socket1Other(0x12)},
                      CsrCase{"Socket1OtherStrap11", 1, 0x000406F1, 0x11, Socket1Other(0x11)},
                      CsrCase{"Socket1OtherStrap13", 1, 0x000406F1, 0x13, Socket1Other(0x13)}),
    [](const auto& Info) { return std::string(Info.param.Name); });

class ProcessorSignature : public CpuCsrBoard, public ::testing::WithParamInterface<std::tuple<UINT32, bool>> {};

TEST_P(ProcessorSignature, StepsOf306F0ChooseItsTables) {
  const auto [Signature, Class306F0] = GetParam();
  InstallRegisterAccess();
  Processor(Signature);

  EXPECT_EQ(Program(0), EFI_SUCCESS);

  EXPECT_EQ(registers.Calls(), CallsFor(0, Class306F0 ? Socket0Class306F0() : Socket0Other()));
}

INSTANTIATE_TEST_SUITE_P(Signatures, ProcessorSignature,
                         ::testing::Values(std::make_tuple(0x000306F0u, true), std::make_tuple(0x000306F9u, true),
                                           std::make_tuple(0x000306FFu, true), std::make_tuple(0x000306E0u, false),
                                           std::make_tuple(0x00030700u, false), std::make_tuple(0x001306F0u, false),
                                           std::make_tuple(0x800306F0u, false), std::make_tuple(0x00000000u, false)));

TEST_F(CpuCsrBoard, SocketsWithoutATableAreLeftAlone) {
  InstallRegisterAccess();
  Processor(0x000306F0);

  for (UINT8 Socket : {2, 3, 0x80, 0xFF}) EXPECT_EQ(Program(Socket), EFI_SUCCESS);

  EXPECT_TRUE(registers.Calls().empty());
  EXPECT_TRUE(platform.bus.Log().empty());
  EXPECT_EQ(platform.faults.Calls("LocateProtocol"), 0);
}

// No register access protocol, or its GUID installed with no interface
// (which InstallProtocolInterface allows): nothing is programmed.
class NoRegisterAccess : public CpuCsrBoard, public ::testing::WithParamInterface<bool> {};

TEST_P(NoRegisterAccess, NothingIsProgrammed) {
  if (GetParam()) {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(platform.Install(&Handle, CPU_REGISTER_ACCESS_PROTOCOL_GUID, nullptr), EFI_SUCCESS);
  }
  Processor(0x000306F0);

  EXPECT_EQ(Program(1), EFI_SUCCESS);

  EXPECT_TRUE(registers.Calls().empty());
  ExpectRegisters(1, {});
}

INSTANTIATE_TEST_SUITE_P(Protocols, NoRegisterAccess, ::testing::Bool(), [](const auto& Info) {
  return std::string(Info.param ? "InstalledWithNoInterface" : "NotInstalled");
});

TEST_F(CpuCsrBoard, AbsentConfigurationPageSkipsItsEntriesOnly) {
  InstallRegisterAccess();
  Processor(0x000306F0);
  const UINT64 Absent = registers.AddressOf(1, 7, K43_CC);
  registers.SetPageAbsent(Absent);

  EXPECT_EQ(Program(1), EFI_SUCCESS);

  // Instance 7's page holds 0x12004A80, 0x12004A84, 0x12004438 and 0x120043CC.
  std::vector<Change> Applied;
  for (const Change& C : Socket1Class306F0(false))
    if (C.Instance != 7) Applied.push_back(C);
  ExpectRegisters(1, Applied);
  const auto PageReads = platform.bus.AccessesTo(AccessKind::MmioRead, Absent & ~0xFFFull);
  EXPECT_EQ(PageReads.size(), 4u) << "each entry of the page tests its presence";
  for (auto& A : PageReads) EXPECT_EQ(A.Value, 0xFFFFFFFFu);
}

// The processor code answers 0 for a register it cannot locate (an absent
// socket or instance): no configuration page lies there, so the entry is
// skipped like one on an absent page, and page 0 is never read (it belongs
// to no device, and faults where the null page is protected).
TEST_F(CpuCsrBoard, RegisterLocatedAtZeroSkipsItsEntryOnly) {
  InstallRegisterAccess();
  Processor(0x000306F0);
  registers.Place(1, 3, K4_A84, 0);

  EXPECT_EQ(Program(1), EFI_SUCCESS);

  std::vector<Change> Applied;
  for (const Change& C : Socket1Class306F0(false))
    if (!(C.Instance == 3 && C.RegisterId == K4_A84)) Applied.push_back(C);
  ExpectRegisters(1, Applied);
  for (const host::Access& A : platform.bus.Log())
    if (A.Kind == AccessKind::MmioRead) EXPECT_GE(A.Address, 0x1000u) << "page 0 read";
}

// A register of the board's own table that the processor code locates in
// device 6 function 0 is none of that function's listed registers: it is
// left alone, and the rest of the table programmed.
TEST_F(CpuCsrBoard, TableRegisterLocatedInDevice6Function0IsLeftAlone) {
  InstallRegisterAccess();
  Processor(0x000306F0);
  registers.Place(0, 1, K4_A80, CpuRegisterAccess::WINDOW_BASE + (0x7Full << 20) + (6 << 15) + 0xA80);

  EXPECT_EQ(Program(0), EFI_SUCCESS);

  std::vector<Change> Applied;
  for (const Change& C : Socket0Class306F0())
    if (!(C.Instance == 1 && C.RegisterId == K4_A80)) Applied.push_back(C);
  ExpectRegisters(0, Applied);
}

TEST_F(CpuCsrBoard, Device6Function0TakesOnlyItsListedRegisters) {
  SkipOnImage();  // the table walk itself, on tables of the test's
  if (IsSkipped()) return;
  InstallRegisterAccess();
  constexpr UINT64 DEVICE6_FUNCTION0 = CpuRegisterAccess::WINDOW_BASE + (0x7Full << 20) + (6 << 15);
  constexpr UINT64 DEVICE6_FUNCTION1 = DEVICE6_FUNCTION0 + 0x1000;
  const CSR_TABLE_ENTRY Table[] = {
      {1, 4, 0x12004480, 0xFFFFFF00, 0x11},  // listed
      {1, 4, 0x12004464, 0xFFF81FFF, 0x22},  // listed only with another AND mask
      {2, 4, 0x12004464, 0xFFF80000, 0x33},  //
      {1, 4, K4_A84, 0xFFFFFF00, 0x44},       // not listed
      {2, 4, K4_A84, 0xFFFFFF00, 0x55},       // not listed, but function 1
  };
  registers.Place(0, 1, 0x12004480, DEVICE6_FUNCTION0 + 0x480);
  registers.Place(0, 1, 0x12004464, DEVICE6_FUNCTION0 + 0x464);
  registers.Place(0, 2, 0x12004464, DEVICE6_FUNCTION0 + 0x464);
  registers.Place(0, 1, K4_A84, DEVICE6_FUNCTION0 + 0xA84);
  registers.Place(0, 2, K4_A84, DEVICE6_FUNCTION1 + 0xA84);
  for (const auto& E : Table) registers.SetRegister(0, static_cast<UINT8>(E.Instance), E.RegisterId, 0xABCDEF00);
  for (UINT8 Socket : {1, 3}) {
    registers.Place(Socket, 1, K4_A84, DEVICE6_FUNCTION0 + 0xA84);
    registers.SetRegister(Socket, 1, K4_A84, 0xABCDEF00);
  }

  ApplyCsrTable(0, Table, 5);
  ApplyCsrTable(1, &Table[3], 1);
  ApplyCsrTable(3, &Table[3], 1);

  EXPECT_EQ(registers.Register(0, 1, 0x12004480), 0xABCDEF11u);
  EXPECT_EQ(registers.Register(0, 1, 0x12004464), 0xABCDEF00u);
  EXPECT_EQ(registers.Register(0, 2, 0x12004464), 0xABC80033u);
  EXPECT_EQ(registers.Register(0, 1, K4_A84), 0xABCDEF00u);
  EXPECT_EQ(registers.Register(0, 2, K4_A84), 0xABCDEF55u);
  EXPECT_EQ(registers.Register(1, 1, K4_A84), 0xABCDEF00u) << "the rule holds on socket 1";
  EXPECT_EQ(registers.Register(3, 1, K4_A84), 0xABCDEF44u) << "and on no other socket";
  // A skipped entry is not even tested for presence.
  EXPECT_EQ(platform.bus.Log().size(), 4u);
}

// On the shipped tables: a register the processor code locates in bus
// device 6 function 0 of socket 0 is none of that function's listed ones,
// so it is skipped before its page is even read; the rest is programmed.
// Device 22 is not device 6, though their low four bits are the same, and
// function 1 of device 6 is not function 0: a register located in either is
// programmed like any other.
struct LocatedCase {
  const char* Name;
  UINT64 Device;
  UINT64 Function;
  bool Skipped;
  friend void PrintTo(const LocatedCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class ShippedRegisterLocated : public CpuCsrBoard, public ::testing::WithParamInterface<LocatedCase> {};

TEST_P(ShippedRegisterLocated, InDevice6Function0IsSkippedAndElsewhereProgrammed) {
  InstallRegisterAccess();
  Processor(0x000306F0);
  const UINT64 Function0 =
      CpuRegisterAccess::WINDOW_BASE + (0x7Full << 20) + (GetParam().Device << 15) + (GetParam().Function << 12);
  registers.Place(0, 1, K4_A80, Function0 + 0xA80);

  EXPECT_EQ(Program(0), EFI_SUCCESS);

  std::vector<Change> Applied;
  for (const Change& C : Socket0Class306F0())
    if (!GetParam().Skipped || !(C.Instance == 1 && C.RegisterId == K4_A80)) Applied.push_back(C);
  ExpectRegisters(0, Applied);
  if (GetParam().Skipped) EXPECT_TRUE(platform.bus.AccessesTo(AccessKind::MmioRead, Function0).empty());
}

INSTANTIATE_TEST_SUITE_P(Devices, ShippedRegisterLocated,
                         ::testing::Values(LocatedCase{"Device6Function0", 6, 0, true},
                                           LocatedCase{"Device22Function0", 22, 0, false},
                                           LocatedCase{"Device6Function1", 6, 1, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(CpuCsrBoard, ConfigurationPageAbove4GiBIsTestedAtItsFullAddress) {
  InstallRegisterAccess();
  Processor(0x000306F0);
  constexpr UINT64 HIGH = 0x3F0000000ull + (0x7Full << 20) + (9 << 15) + 0x4A80;
  registers.Place(0, 1, K4_A80, HIGH);

  EXPECT_EQ(Program(0), EFI_SUCCESS);

  ExpectRegisters(0, Socket0Class306F0());
  EXPECT_EQ(platform.bus.AccessesTo(AccessKind::MmioRead, HIGH & ~0xFFFull).size(), 1u);
  EXPECT_TRUE(platform.bus.Unclaimed().empty());
}

}  // namespace
