// BoardHooksDxe across its life: every service its entry calls failing in
// turn, ten thousand calls of each hook giving back all their pool, and the
// MAC hook on an adapter whose own driver polls it from a timer event.
#include <map>
#include <string>

#include "host/devices/pci_model.h"
#include "tests/board_dxe/board_dxe_platform.h"

namespace {

using host::AccessKind;

// ---- Every service of the entry failing in turn ---------------------------------------------
// One load of the driver on a bare board and a platform of its own, with
// a service failing on its Nth call: the entry either succeeds (the hook
// table installed unless its installation was the failure, which the
// entry ignores) or fails with nothing of the driver left (the platform
// reports whatever leads into the unloaded driver). The sideband is
// programmed in every case.
struct DxeLoad {
  DxeLoad() {
    host::ResetModuleState();
    host::NameCoverageRunsByTest();
    host::ModuleOptions Options;
    Options.KeepEngine = true;
    module = std::make_unique<host::ModuleUnderTest>(
        platform, host::ModuleUnderTest::Image{MODULE_IMAGE_PATH, false}, BoardHooksDxeEntry, Options);
    if (module->IsImage()) module->Runner()->AttachSystemTable(platform);
  }

  std::map<std::string, int> Load(const std::string& Failing = "", int Nth = 0) {
    if (!Failing.empty()) platform.faults.Fail(Failing, Nth, EFI_OUT_OF_RESOURCES);
    Status = module->Load(platform.NewImageHandle(), platform.SystemTable());
    return platform.faults.CallCounts();
  }

  void ExpectWorkingOrNothingLeft(bool InstallFailed) {
    const auto Handles = platform.HandlesWith(BOARD_DXE_HOOKS_PROTOCOL_GUID);
    if (EFI_ERROR(Status)) {
      EXPECT_TRUE(Handles.empty());
      EXPECT_TRUE(platform.OpenEvents().empty());
    } else if (InstallFailed) {
      EXPECT_TRUE(Handles.empty());
      EXPECT_EQ(platform.OpenEvents().size(), 1u);
    } else {
      ASSERT_EQ(Handles.size(), 1u);
      const auto* Hooks =
          static_cast<const BOARD_DXE_HOOKS_PROTOCOL*>(platform.Find(Handles[0], BOARD_DXE_HOOKS_PROTOCOL_GUID));
      EXPECT_EQ(host::CallModule(Hooks->HookReturnTrue5), TRUE);
      EXPECT_EQ(platform.OpenEvents().size(), 1u);
    }
    for (UINT32 Address : host::DxeBoard::SIDEBAND_REGISTERS)
      EXPECT_NE(board.sideband.Register(Address), 0u) << std::hex << Address;
    host::ExpectScenarioEndedCleanly(platform);
  }

  host::Platform platform;
  host::BoardDescription description;
  host::DxeBoard board{platform, description};
  std::unique_ptr<host::ModuleUnderTest> module;
  EFI_STATUS Status = EFI_NOT_STARTED;
};

TEST(BoardDxeLifecycle, EachServiceOfTheEntryFailingInTurnLeavesWorkingHooksOrNothing) {
  std::map<std::string, int> Called;
  {
    DxeLoad Clean;
    Called = Clean.Load();
    ASSERT_EQ(Clean.Status, EFI_SUCCESS);
    Clean.ExpectWorkingOrNothingLeft(false);
  }
  ASSERT_EQ(Called, (std::map<std::string, int>{{"CreateEventEx", 1}, {"InstallProtocolInterface", 1}}));
  for (const auto& [Service, Count] : Called) {
    for (int Nth = 1; Nth <= Count; ++Nth) {
      SCOPED_TRACE(Service + " failing on call " + std::to_string(Nth));
      DxeLoad Load;
      Load.Load(Service, Nth);
      Load.ExpectWorkingOrNothingLeft(Service == "InstallProtocolInterface");
    }
  }
}

// Both failing: the entry returns the event's failure with nothing to take back.
TEST(BoardDxeLifecycle, InstallationAndEventBothFailingLeaveNothing) {
  DxeLoad Load;
  Load.platform.faults.Fail("InstallProtocolInterface", 1, EFI_OUT_OF_RESOURCES);
  Load.Load("CreateEventEx", 1);
  EXPECT_EQ(Load.Status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Load.platform.faults.Calls("UninstallProtocolInterface"), 0);
  Load.ExpectWorkingOrNothingLeft(true);
}

// ---- Ten thousand calls of each hook ----------------------------------------------------------------
// The board's network adapter with the MACs in its VPD (the MAC hook's
// pool: its VPD image and MAC text), the strap GPIOs and the processors'
// registers on a board of their own.
class HookSoak : public BoardDxePlatform {
 protected:
  static constexpr int CALLS = 10'000;

  void SetUp() override {
    description.Nic = host::NicKind::Vpd;
    description.NicName = "Dual port adapter";
    description.VpdMacs = {{0x00, 0x1B, 0x21, 0x10, 0x20, 0x30}, {0x00, 0x1B, 0x21, 0x10, 0x20, 0x31}};
    // The root port, the ports per bus and the four strap values.
    description.DxePcd = {{1, 2, host::DxeBoard::ROOT_PORT_LOCATION}, {89, 1, 4}, {11, 2, 0},
                          {12, 2, 0},                                  {13, 2, 0}, {14, 2, 0}};
    description.Strap = 0x11;
    InstallPcd();
    ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  }

  // Calls Hook CALLS times; after each, the pool holds what it held before.
  template <typename Hook>
  void Soak(const char* Name, Hook Call) {
    const UINTN Before = platform.pool.LiveBytes();
    const size_t Blocks = platform.pool.LiveCount();
    for (int K = 0; K < CALLS; ++K) {
      Call(K);
      if (platform.pool.LiveBytes() != Before || platform.pool.LiveCount() != Blocks) {
        ADD_FAILURE() << Name << " call " << K << " left " << platform.pool.LiveBytes() - Before << " bytes";
        return;
      }
      if (!platform.Misuses().empty()) {
        ADD_FAILURE() << Name << " call " << K << ": " << platform.Misuses().front();
        return;
      }
    }
  }
};

TEST_F(HookSoak, EveryHookTenThousandTimesGivesBackAllItsPool) {
  board.FitNic();
  UINT8* First = module.Memory<UINT8>(10);
  UINT8* Second = module.Memory<UINT8>(19);
  Soak("GetMacAddresses", [&](int) { ASSERT_EQ(host::CallModule(Hooks()->GetMacAddresses, First, Second), EFI_SUCCESS); });
  EXPECT_EQ(First[4], 0x00);
  EXPECT_EQ(First[9], 0x30);
  EXPECT_EQ(Second[6], 0x31);

  auto* Policy = reinterpret_cast<POLICY_RECORD*>(module.Memory<UINT8>(0xD00));  // the platform's record
  Soak("OverridePolicy", [&](int) { ASSERT_EQ(host::CallModule(Hooks()->OverridePolicy, Policy), EFI_SUCCESS); });
  auto* Record = module.Memory<UINT8>(10);
  Soak("ClearRecordHead", [&](int) { ASSERT_EQ(host::CallModule(Hooks()->ClearRecordHead, Record), EFI_SUCCESS); });
  Soak("the constant hooks", [&](int) {
    ASSERT_EQ(host::CallModule(Hooks()->HookReturnFalse0), FALSE);
    ASSERT_EQ(host::CallModule(Hooks()->HookReturnSuccess1), EFI_SUCCESS);
    ASSERT_EQ(host::CallModule(Hooks()->HookReturnTrue5), TRUE);
  });

  board.pci.reset();
  board.FitCpuRegisters();
  ASSERT_EQ(board.InstallCpuRegisters(), EFI_SUCCESS);
  Soak("ProgramCpuCsrTable", [&](int K) {
    ASSERT_EQ(host::CallModule(Hooks()->ProgramCpuCsrTable, UINT64{0}, UINT8(K % 2), UINT8{0}), EFI_SUCCESS);
  });
}

// ---- A timer that interrupts --------------------------------------------------------------------------
// The register adapter's four ports, each decoding its BAR, polled by the
// adapter's own driver from a timer event at TPL_NOTIFY: each tick reads
// a port's Command register through the configuration window and its MAC
// register through its BAR. The MAC hook sizes each BAR with decoding off;
// no tick may come in that window.
class PolledAdapter : public BoardDxePlatform {
 protected:
  static constexpr UINT8 DECODING = 0x06;  // memory space and bus master

  void SetUp() override {
    description.Nic = host::NicKind::Registers;
    description.RegisterMacs = {{2, 0, 0x5E, 0, 0, 1}, {2, 0, 0x5E, 0, 0, 2}, {2, 0, 0x5E, 0, 0, 3}, {2, 0, 0x5E, 0, 0, 4}};
    description.DxePcd = {{1, 2, host::DxeBoard::ROOT_PORT_LOCATION}, {89, 1, 4}};
    InstallPcd();
    board.FitNic();
    // The driver has its ports decoding, as it found them.
    for (UINT8 Port = 0; Port < 4; ++Port) platform.bus.Write(AccessKind::MmioWrite, Config(Port, 4), 1, DECODING);
    ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  }

  static UINT64 Config(UINT8 Port, UINT16 Offset) {
    return host::PciModel::WINDOW_BASE + (UINT64{host::DxeBoard::ADAPTER_BUS} << 20) + (UINT64{Port} << 12) + Offset;
  }

  // One tick of the adapter's driver: the next port's Command and MAC register.
  void Poll() {
    const UINT8 Port = static_cast<UINT8>(Ticks++ % 4);
    const UINT32 Command = platform.bus.Read(AccessKind::MmioRead, Config(Port, 4), 1);
    if ((Command & 0x02) == 0) Deaf.push_back(Port);
    const UINT64 Register = host::DxeBoard::BAR_BASE + Port * host::DxeBoard::BAR_SIZE + host::DxeBoard::SPLIT_MAC_LOW;
    if (!platform.bus.Claimed(AccessKind::MmioRead, Register)) Deaf.push_back(Port);
    platform.bus.Read(AccessKind::MmioRead, Register, 4);
  }

  size_t Ticks = 0;
  std::vector<UINT8> Deaf;  // the ports a tick found not decoding
};

TEST_F(PolledAdapter, NoTimerTickFindsAPortWithItsDecodingOff) {
  UINT8* First = module.Memory<UINT8>(10);
  UINT8* Second = module.Memory<UINT8>(19);
  // Ticks at every boundary and at a few spacings, so that one falls at
  // each place in the sizing window.
  for (UINT64 Interval : {1, 2, 3, 5, 7}) {
    SCOPED_TRACE("a tick every " + std::to_string(Interval) + " boundaries");
    platform.SetTimerInterrupt(Interval, TPL_NOTIFY, [this] { Poll(); });
    const size_t Before = platform.TimerInterruptsTaken();

    EXPECT_EQ(host::CallModule(Hooks()->GetMacAddresses, First, Second), EFI_UNSUPPORTED) << "no VPD: registers";

    EXPECT_GT(platform.TimerInterruptsTaken() - Before, 10u);
    EXPECT_TRUE(Deaf.empty()) << "a tick found port " << int(Deaf.front()) << " not decoding";
    EXPECT_EQ(First[9], 1);
    EXPECT_EQ(Second[1 + 6 * 2 + 5], 4) << "port 3";
    EXPECT_EQ(platform.CurrentTpl(), TPL_APPLICATION);
    Deaf.clear();
  }
  platform.SetTimerInterrupt(0, TPL_NOTIFY, nullptr);
  // The driver's reads of its BAR went where a decoding port answers.
  EXPECT_TRUE(platform.bus.Unclaimed().empty());
}

}  // namespace
