// BoardHooksPeiEntry: what it registers and installs, in which order, the
// RTC alarm-enable clear, and what each failing service leaves behind.
#include <vector>

#include "tests/board_pei/board_pei_platform.h"

namespace {

using host::Access;
using host::AccessKind;

// Adds a CMOS-only view of the bus log, so each test can check the RTC traffic exactly while the
// other accesses the entry makes are left out.
class BoardPeiEntry : public BoardPeiPlatform {
 protected:
  // Keeps the accesses to the RTC index or data port in the order they were logged, whatever their
  // kind or width; the RTC tests compare this list against an exact three-access sequence.
  std::vector<Access> CmosAccesses() const {
    std::vector<Access> Result;
    for (auto& A : platform.bus.Log())
      if (A.Address == host::CmosRtc::INDEX_PORT || A.Address == host::CmosRtc::DATA_PORT) Result.push_back(A);
    return Result;
  }
};

// The call order is part of the contract: the SMBus notification is registered before the pool
// allocation and the PPI install, and no other PEI service is called.
TEST_F(BoardPeiEntry, RegistersSmbusNotifyThenInstallsHooksPpiFromPool) {
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);

  EXPECT_EQ(board.pei.CallNames(), (std::vector<std::string>{"NotifyPpi", "AllocatePool", "InstallPpi"}));

  ASSERT_EQ(board.pei.Notifications().size(), 1u);
  const EFI_PEI_NOTIFY_DESCRIPTOR* Notify = board.pei.Notifications()[0];
  // In PI terms this is the notify-callback flag with the terminate-list bit, so the descriptor is
  // a one-entry list; the PPI descriptor below uses the PPI flag with the same bit.
  EXPECT_EQ(Notify->Flags, 0x80000020u);
  EXPECT_TRUE(*Notify->Guid == PLATFORM_SMBUS2_PPI_GUID);
  EXPECT_NE(Notify->Notify, nullptr);
  EXPECT_FALSE(platform.pool.Owns(module.Original(Notify))) << "the notify descriptor is constant data in the image";
  if (module.IsImage()) EXPECT_TRUE(module.InImage(module.Original(Notify)));

  ASSERT_EQ(board.pei.Ppis().size(), 1u);
  const EFI_PEI_PPI_DESCRIPTOR* Descriptor = board.pei.Ppis()[0].Descriptor;
  const host::Pool::Block* Block = platform.pool.Find(module.Original(Descriptor));
  ASSERT_NE(Block, nullptr) << "the PPI descriptor comes from the PEI pool";
  // Flags, GUID pointer and PPI pointer: 12 bytes on the board.
  EXPECT_EQ(Block->Size, 3 * module.PointerSize());
  EXPECT_EQ(Descriptor->Flags, 0x80000010u);
  EXPECT_TRUE(*Descriptor->Guid == PLATFORM_BOARD_PEI_HOOKS_PPI_GUID);

  const VOID* Table = Hooks();
  ASSERT_NE(Table, nullptr);
  EXPECT_FALSE(platform.pool.Owns(Table)) << "the slot table is constant data in the image";
  if (module.IsImage()) EXPECT_TRUE(module.InImage(Table));
  // Only slots 0 and 3 to 5 hold functions; slots 1, 2 and 6 to 8 must read as zero.
  for (UINTN Slot : {0, 3, 4, 5}) EXPECT_NE(module.Slot(Table, Slot), 0u) << "slot " << Slot;
  for (UINTN Empty : {1, 2, 6, 7, 8}) EXPECT_EQ(module.Slot(Table, Empty), 0u) << "slot " << Empty;
  // Slot 0 is called with no arguments and must answer FALSE.
  EXPECT_EQ(host::CallModule(Hook<BOARD_PEI_HOOK_RETURN_FALSE>(RETURN_FALSE_SLOT)), FALSE);
}

struct RegisterBCase {
  UINT8 Before;
  UINT8 After;
};

class RtcAlarmInterrupt : public BoardPeiEntry, public ::testing::WithParamInterface<RegisterBCase> {};

// Exactly three accesses: select index 0x0B with bit 7 clear, so NMI stays unmasked, read register
// B, and write it back with bit 5 cleared. The write happens even when bit 5 was already clear.
// Example: 0xFF goes to 0xDF.
TEST_P(RtcAlarmInterrupt, OnlyTheAlarmEnableOfRegisterBIsCleared) {
  board.cmos.SetRegister(host::CmosRtc::REGISTER_B, GetParam().Before);

  ASSERT_EQ(RunEntry(), EFI_SUCCESS);

  EXPECT_EQ(board.cmos.Register(host::CmosRtc::REGISTER_B), GetParam().After);
  EXPECT_FALSE(board.cmos.NmiMasked());
  const std::vector<Access> Expected = {
      {AccessKind::IoWrite, 0x70, 1, 0x0B, true},
      {AccessKind::IoRead, 0x71, 1, GetParam().Before, true},
      {AccessKind::IoWrite, 0x71, 1, GetParam().After, true},
  };
  EXPECT_EQ(CmosAccesses(), Expected);
}

// Bit 5 set together with other bits, set alone, all bits set, already clear, and all zero.
INSTANTIATE_TEST_SUITE_P(RegisterB, RtcAlarmInterrupt,
                         ::testing::Values(RegisterBCase{0x22, 0x02}, RegisterBCase{0x20, 0x00},
                                           RegisterBCase{0xFF, 0xDF}, RegisterBCase{0x02, 0x02},
                                           RegisterBCase{0x00, 0x00}));

// Nothing reaches the RTC when the install fails, so the alarm-enable clear comes after InstallPpi
// and is skipped on its failure.
TEST_F(BoardPeiEntry, InstallPpiFailingIsReturnedAndLeavesRtcUntouched) {
  board.cmos.SetRegister(host::CmosRtc::REGISTER_B, 0x22);
  platform.faults.Fail("InstallPpi", 1, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(RunEntry(), EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(board.cmos.Register(host::CmosRtc::REGISTER_B), 0x22);
  EXPECT_TRUE(CmosAccesses().empty());
  EXPECT_EQ(Hooks(), nullptr);
  // The notification stays registered: the devices are still programmed
  // when the SMBus service arrives.
  SetStrapPort(0xC0);
  InstallSmbus();
  EXPECT_EQ(board.smbus.Executions().size(), 54u);
}

// A failed allocation stops the entry before InstallPpi, and the RTC is left alone as well.
TEST_F(BoardPeiEntry, AllocatePoolFailingIsReturnedAndNothingIsInstalled) {
  board.cmos.SetRegister(host::CmosRtc::REGISTER_B, 0x22);
  platform.faults.Fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(RunEntry(), EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(board.pei.CallNames(), (std::vector<std::string>{"NotifyPpi", "AllocatePool"}));
  EXPECT_TRUE(board.pei.Ppis().empty());
  EXPECT_EQ(board.cmos.Register(host::CmosRtc::REGISTER_B), 0x22);
  EXPECT_TRUE(CmosAccesses().empty());
}

// A failed NotifyPpi is not returned: the hooks are still installed and register B still goes from
// 0x22 to 0x02.
TEST_F(BoardPeiEntry, NotifyPpiFailingDoesNotStopThePublishing) {
  board.cmos.SetRegister(host::CmosRtc::REGISTER_B, 0x22);
  platform.faults.Fail("NotifyPpi", 1, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(RunEntry(), EFI_SUCCESS);

  EXPECT_NE(Hooks(), nullptr);
  EXPECT_EQ(board.cmos.Register(host::CmosRtc::REGISTER_B), 0x02);
}

// With SMBus already installed, the notification runs once while NotifyPpi registers it. It makes
// 151 SMBus executions with strap 0x11 and writes the variant PCD, which must already be
// installed.
TEST_F(BoardPeiEntry, SmbusAlreadyInstalledIsProgrammedWhileRegistering) {
  InstallPcd();
  InstallSmbus();
  SetStrapPort(0x11);

  ASSERT_EQ(RunEntry(), EFI_SUCCESS);

  ASSERT_EQ(board.pei.NotifyRuns().size(), 1u);
  EXPECT_EQ(board.smbus.Executions().size(), 1u + 150u);
  EXPECT_EQ(board.pcd.Value(VARIANT_PCD_TOKEN), 0x063C0000u);
  EXPECT_NE(Hooks(), nullptr);
}

}  // namespace
