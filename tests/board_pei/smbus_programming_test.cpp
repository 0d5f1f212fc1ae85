// SmbusDeviceProgramNotify, run as the PEI Foundation runs it: the entry
// registers it, a test installs the SMBus PPI. The strap byte at port 0x548
// decides the exact SMBus traffic, the wait on port 0xEB and the PCD store.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/board_pei/board_pei_platform.h"
#include "tests/tools/patched_image.h"

namespace {

using host::AccessKind;
using host::SmbusExecution;

// The register lists as the board's devices expect them: register, whether
// the variant devices get it and with which value, the second group's value.
struct ListRow {
  UINT8 Register;
  bool InGroup1;
  UINT8 Group1;
  UINT8 Group2;
};
constexpr ListRow LISTS[] = {
    {0x01, false, 0x00, 0xC0}, {0x02, false, 0x00, 0x01}, {0x06, true, 0x18, 0x18}, {0x0F, true, 0x00, 0x02},
    {0x10, true, 0xAB, 0xAE},  {0x11, true, 0x02, 0x80},  {0x16, true, 0x00, 0x02}, {0x17, true, 0xAB, 0xAE},
    {0x18, true, 0x02, 0x80},  {0x1D, true, 0x00, 0x02},  {0x1E, true, 0xAB, 0xAE}, {0x1F, true, 0x02, 0x80},
    {0x24, true, 0x00, 0x02},  {0x25, true, 0xAB, 0xAE},  {0x26, true, 0x02, 0x80}, {0x2C, true, 0x03, 0x02},
    {0x2D, true, 0xAE, 0xAE},  {0x2E, true, 0xE1, 0x80},  {0x33, true, 0x03, 0x02}, {0x34, true, 0xAE, 0xAE},
    {0x35, true, 0xE1, 0x80},  {0x3A, true, 0x03, 0x02},  {0x3B, true, 0xAE, 0xAE}, {0x3C, true, 0xE1, 0x80},
    {0x41, true, 0x03, 0x02},  {0x42, true, 0xAE, 0xAE},  {0x43, true, 0xE1, 0x80},
};

// What one byte write looks like on the bus.
struct Write {
  UINT8 Address;
  UINT8 Command;
  UINT8 Value;
  bool operator==(const Write&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const Write& W) {
  return Out << "{0x" << std::hex << int(W.Address) << ", 0x" << int(W.Command) << ", 0x" << int(W.Value) << "}";
}

std::vector<Write> ExpectedWrites(UINT8 Variant, bool SecondGroup) {
  std::vector<Write> Writes;
  if (Variant != 0) {
    Writes.push_back({0x70, 0x00, 0x04});
    const UINT8 First = Variant == 0x11 ? 0x5A : 0x58;
    for (UINT8 Device = First; Device < First + 6; ++Device)
      for (const ListRow& Row : LISTS)
        if (Row.InGroup1) Writes.push_back({Device, Row.Register, Row.Group1});
  }
  if (SecondGroup)
    for (UINT8 Device : {0x60, 0x63})
      for (const ListRow& Row : LISTS) Writes.push_back({Device, Row.Register, Row.Group2});
  return Writes;
}

class SmbusProgramming : public BoardPeiPlatform {
 protected:
  using BoardPeiPlatform::BoardPeiPlatform;
  SmbusProgramming() = default;

  void SetUp() override {
    ASSERT_EQ(RunEntry(), EFI_SUCCESS);
    InstallPcd();
  }

  // Installs the SMBus PPI; the notification runs inside. Its status.
  EFI_STATUS RunNotification() {
    const size_t Before = board.pei.NotifyRuns().size();
    EXPECT_EQ(board.pei.Install(PLATFORM_SMBUS2_PPI_GUID, board.smbus.Ppi()), EFI_SUCCESS);
    EXPECT_EQ(board.pei.NotifyRuns().size(), Before + 1);
    return board.pei.NotifyRuns().empty() ? EFI_ABORTED : board.pei.NotifyRuns().back().Status;
  }

  std::vector<Write> Writes() const {
    std::vector<Write> Result;
    for (const SmbusExecution& E : board.smbus.Executions())
      Result.push_back({E.Address, static_cast<UINT8>(E.Command), E.Data.empty() ? UINT8(0) : E.Data[0]});
    return Result;
  }

  std::vector<host::PcdPpi::Call> Set32(UINT32 Value) const {
    return {{"Set32", VARIANT_PCD_TOKEN, Value, EFI_SUCCESS}};
  }
};

struct StrapCase {
  UINT8 Port;
  UINT8 Variant;  // 0: none
  bool SecondGroup;
  friend void PrintTo(const StrapCase& Case, std::ostream* Out) { *Out << "port " << int(Case.Port) << ", variant " << int(Case.Variant) << (Case.SecondGroup ? ", second group" : ""); }
};

class StrapTable : public SmbusProgramming, public ::testing::WithParamInterface<StrapCase> {};

TEST_P(StrapTable, StrapByteDecidesTrafficWaitAndPcdStore) {
  const StrapCase& Case = GetParam();
  SetStrapPort(Case.Port);
  platform.bus.ClearLog();

  EXPECT_EQ(RunNotification(), EFI_SUCCESS);

  EXPECT_EQ(Writes(), ExpectedWrites(Case.Variant, Case.SecondGroup));
  for (const SmbusExecution& E : board.smbus.Executions()) {
    EXPECT_EQ(E.Operation, EfiSmbusWriteByte);
    EXPECT_EQ(E.PecCheck, FALSE);
    EXPECT_EQ(E.Length, 1u);
    EXPECT_EQ(E.Data.size(), 1u);
  }

  // The strap is read once, as a byte, before anything else.
  ASSERT_FALSE(platform.bus.Log().empty());
  EXPECT_EQ(platform.bus.Log().front(), (host::Access{AccessKind::IoRead, 0x548, 1, Case.Port, true}));
  EXPECT_EQ(platform.bus.AccessesTo(AccessKind::IoRead, 0x548).size(), 1u);

  if (Case.Variant != 0) {
    std::vector<UINT8> Wait;
    for (int K = 0; K < 250; ++K) Wait.insert(Wait.end(), {0x55, 0xAA});
    EXPECT_EQ(board.delay.Writes(), Wait);
    // The wait sits between the write to device 0x70 and the first device write.
    const auto& E = board.smbus.Executions();
    ASSERT_GE(E.size(), 2u);
    const auto Delays = platform.bus.AccessesTo(AccessKind::IoWrite, 0xEB);
    EXPECT_EQ(E[1].BusPosition - E[0].BusPosition, Delays.size());
    const UINT32 Value = Case.Variant == 0x11 ? 0x063C0000 : 0x063C3000;
    EXPECT_EQ(board.pcd.Calls(), Set32(Value));
    EXPECT_EQ(board.pcd.Value(VARIANT_PCD_TOKEN), Value);
  } else {
    EXPECT_TRUE(board.delay.Writes().empty());
    EXPECT_TRUE(board.pcd.Calls().empty());
    EXPECT_EQ(board.pcd.Value(VARIANT_PCD_TOKEN), 0u);
  }
  EXPECT_TRUE(board.reset.Writes().empty());
  EXPECT_TRUE(platform.bus.Unclaimed().empty());
}

INSTANTIATE_TEST_SUITE_P(PortValues, StrapTable,
                         ::testing::Values(StrapCase{0x11, 0x11, false},  // variant 0x11
                                           StrapCase{0x1E, 0x12, false},  // bits 2 and 3 change nothing
                                           StrapCase{0xD2, 0x12, true},   // variant, then the second group
                                           StrapCase{0xD1, 0x11, true}, StrapCase{0xC0, 0, true},  // variant field 0x00
                                           StrapCase{0xC3, 0, true},                               // variant field 0x03
                                           StrapCase{0xD3, 0, true},                               // variant field 0x13
                                           StrapCase{0xE0, 0, false},  // bit 5 set: no second group
                                           StrapCase{0x40, 0, false},  // bit 7 clear: no second group
                                           StrapCase{0x00, 0, false}),
                         [](const auto& Info) {
                           char Name[8];
                           std::snprintf(Name, sizeof Name, "Port%02X", Info.param.Port);
                           return std::string(Name);
                         });

class SmbusAbsent : public SmbusProgramming, public ::testing::WithParamInterface<UINT8> {};

TEST_P(SmbusAbsent, ResetsThePlatformAndTouchesNothingElse) {
  SetStrapPort(GetParam());
  platform.faults.FailGuid("LocatePpi", PLATFORM_SMBUS2_PPI_GUID, 1, EFI_NOT_FOUND);
  platform.bus.ClearLog();
  board.pei.ClearCalls();

  EXPECT_EQ(RunNotification(), EFI_NOT_FOUND);

  EXPECT_EQ(board.reset.Writes(), std::vector<UINT8>{0x0E});
  EXPECT_EQ(board.reset.Resets(), 1);
  // The strap read, the reset, and then nothing: no SMBus traffic (not even
  // through the PPI the notification was handed), no wait, no PCD call.
  const std::vector<host::Access> Expected = {{AccessKind::IoRead, 0x548, 1, GetParam(), true},
                                              {AccessKind::IoWrite, 0xCF9, 1, 0x0E, true}};
  EXPECT_EQ(platform.bus.Log(), Expected);
  EXPECT_TRUE(board.smbus.Executions().empty());
  EXPECT_TRUE(board.pcd.Calls().empty());
  EXPECT_EQ(board.pei.CallNames(), (std::vector<std::string>{"InstallPpi", "Notify", "LocatePpi"}));
}

INSTANTIATE_TEST_SUITE_P(Straps, SmbusAbsent, ::testing::Values(0xD2, 0x11, 0x00));

struct FailingWriteCase {
  const char* Name;
  UINT8 Strap;
  std::vector<std::pair<UINT8, UINT8>> Failing;  // device, register
  EFI_STATUS Expected;
  friend void PrintTo(const FailingWriteCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class FailingWrites : public SmbusProgramming, public ::testing::WithParamInterface<FailingWriteCase> {};

TEST_P(FailingWrites, SequenceRunsToTheEndAndTheLastWriteDecides) {
  const FailingWriteCase& Case = GetParam();
  SetStrapPort(Case.Strap);
  for (auto [Device, Register] : Case.Failing) board.smbus.FailWrite(Device, Register, EFI_DEVICE_ERROR);

  EXPECT_EQ(RunNotification(), Case.Expected);

  const UINT8 Variant = Case.Strap & 0x13;
  EXPECT_EQ(Writes(), ExpectedWrites(Variant == 0x11 || Variant == 0x12 ? Variant : 0, (Case.Strap & 0xE0) == 0xC0));
  int Failed = 0;
  for (const SmbusExecution& E : board.smbus.Executions()) Failed += E.Status == EFI_DEVICE_ERROR;
  EXPECT_EQ(Failed, static_cast<int>(Case.Failing.size()));
  if (Variant == 0x11) EXPECT_EQ(board.pcd.Value(VARIANT_PCD_TOKEN), 0x063C0000u);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FailingWrites,
    ::testing::Values(FailingWriteCase{"SetupWriteIgnored", 0x11, {{0x70, 0x00}}, EFI_SUCCESS},
                      FailingWriteCase{"MiddleWrites", 0xD1, {{0x5A, 0x06}, {0x5C, 0x2E}, {0x60, 0x01}}, EFI_SUCCESS},
                      FailingWriteCase{"LastVariantWrite", 0x11, {{0x5F, 0x43}}, EFI_DEVICE_ERROR},
                      FailingWriteCase{"LastVariantWriteBeforeSecondGroup", 0xD1, {{0x5F, 0x43}}, EFI_SUCCESS},
                      FailingWriteCase{"LastSecondGroupWrite", 0xD2, {{0x63, 0x43}}, EFI_DEVICE_ERROR},
                      FailingWriteCase{
                          "EveryDeviceOfTheVariant",
                          0x12,
                          {{0x58, 0x43}, {0x59, 0x43}, {0x5A, 0x43}, {0x5B, 0x43}, {0x5C, 0x43}, {0x5D, 0x43}},
                          EFI_DEVICE_ERROR}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(SmbusProgramming, FailingPcdStoreIsIgnored) {
  SetStrapPort(0x11);
  platform.faults.Fail("PcdSet32", 1, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(RunNotification(), EFI_SUCCESS);

  EXPECT_EQ(board.pcd.Calls(),
            (std::vector<host::PcdPpi::Call>{{"Set32", VARIANT_PCD_TOKEN, 0x063C0000, EFI_OUT_OF_RESOURCES}}));
  EXPECT_EQ(Writes(), ExpectedWrites(0x11, false));
}

TEST_F(SmbusProgramming, RunsAgainOnEveryInstallWithTheStrapReadAfresh) {
  SetStrapPort(0x11);
  RunNotification();
  SetStrapPort(0xC0);

  RunNotification();

  std::vector<Write> Both = ExpectedWrites(0x11, false);
  for (const Write& W : ExpectedWrites(0, true)) Both.push_back(W);
  EXPECT_EQ(Writes(), Both);
}

// Stands in front of the PCD database to see when the store happens among
// the SMBus writes.
const host::Smbus2Ppi* WatchedSmbus = nullptr;
std::vector<size_t> WritesBeforeStore;

EFI_STATUS EFIAPI WatchingSet32(UINTN Token, UINT32 Value) {
  WritesBeforeStore.push_back(WatchedSmbus->Executions().size());
  return host::PcdPpi::Current().Ppi()->Set32(Token, Value);
}

class SmbusProgrammingWatchingPcd : public BoardPeiPlatform {};

TEST_F(SmbusProgrammingWatchingPcd, StoreFollowsTheVariantDevicesAndPrecedesTheSecondGroup) {
  PCD_PPI Watching = *board.pcd.Ppi();
  Watching.Set32 = WatchingSet32;
  WatchedSmbus = &board.smbus;
  WritesBeforeStore.clear();
  ASSERT_EQ(board.pei.Install(PLATFORM_PCD_PPI_GUID, &Watching), EFI_SUCCESS);
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);
  SetStrapPort(0xD2);

  InstallSmbus();

  EXPECT_EQ(WritesBeforeStore, std::vector<size_t>{1 + 150});
  EXPECT_EQ(board.smbus.Executions().size(), 1u + 150u + 54u);
  EXPECT_EQ(board.pcd.Value(VARIANT_PCD_TOKEN), 0x063C3000u);
}

class SmbusProgrammingWithoutPcd : public BoardPeiPlatform {};

TEST_F(SmbusProgrammingWithoutPcd, VariantValueIsNotStoredAndProgrammingCompletes) {
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);
  SetStrapPort(0x11);

  InstallSmbus();

  ASSERT_EQ(board.pei.NotifyRuns().size(), 1u);
  EXPECT_EQ(board.pei.NotifyRuns()[0].Status, EFI_SUCCESS);
  EXPECT_EQ(board.smbus.Executions().size(), 151u);
  EXPECT_TRUE(board.pcd.Calls().empty());
  // The PCD database was looked for through the services pointer below the IDT.
  bool LookedForPcd = false;
  for (auto& C : board.pei.Calls())
    LookedForPcd =
        LookedForPcd || (C.Service == "LocatePpi" && C.Guid && *C.Guid == PLATFORM_PCD_PPI_GUID && C.Status == EFI_NOT_FOUND);
  EXPECT_TRUE(LookedForPcd);
}

// A PCD PPI descriptor installed without its PPI: LocatePpi finds it and
// hands back a null pointer, which is not called; the programming completes
// as without a PCD database.
TEST_F(SmbusProgrammingWithoutPcd, PcdPpiInstalledWithoutItsPpiIsNotCalled) {
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);
  SetStrapPort(0x11);
  ASSERT_EQ(board.pei.Install(PLATFORM_PCD_PPI_GUID, nullptr), EFI_SUCCESS);

  InstallSmbus();

  ASSERT_EQ(board.pei.NotifyRuns().size(), 1u);
  EXPECT_EQ(board.pei.NotifyRuns()[0].Status, EFI_SUCCESS);
  EXPECT_EQ(board.smbus.Executions().size(), 151u);
  bool FoundPcd = false;
  for (auto& C : board.pei.Calls())
    FoundPcd = FoundPcd || (C.Service == "LocatePpi" && C.Guid && *C.Guid == PLATFORM_PCD_PPI_GUID && C.Status == EFI_SUCCESS);
  EXPECT_TRUE(FoundPcd);
}

// A platform build patched the variant PCD's token number at the offset
// the descriptor gives (in the TE file; the PE copy and the volume's TE image
// alike): the store goes to the PCD of that number, token 15 keeps its value.
constexpr UINTN PATCHED_VARIANT_TOKEN = 215;

std::string PatchedVariantImage() {
  if (host::TestModuleMode() == host::ModuleMode::Host) return MODULE_IMAGE_PATH;
  static const patched_image::PatchedImage Image(MODULE_IMAGE_PATH,
                                                 {{"PcdBoardVariantTokenNumber", UINT32(PATCHED_VARIANT_TOKEN)}});
  return Image.Path();
}

class PatchedVariantToken : public SmbusProgramming {
 protected:
  PatchedVariantToken() : SmbusProgramming(PatchedVariantImage()) { board.pcd.Define(PATCHED_VARIANT_TOKEN, 4, 0); }
  void SetUp() override {
    if (!module.IsImage()) GTEST_SKIP() << "the host build's token number is a constant";
    SmbusProgramming::SetUp();
  }
};

TEST_F(PatchedVariantToken, StoresTheVariantValueInThePatchedNumbersPcd) {
  SetStrapPort(0x11);

  EXPECT_EQ(RunNotification(), EFI_SUCCESS);

  EXPECT_EQ(Writes(), ExpectedWrites(0x11, false));
  EXPECT_EQ(board.pcd.Calls(), (std::vector<host::PcdPpi::Call>{{"Set32", PATCHED_VARIANT_TOKEN, 0x063C0000, EFI_SUCCESS}}));
  EXPECT_EQ(board.pcd.Value(PATCHED_VARIANT_TOKEN), 0x063C0000u);
  EXPECT_EQ(board.pcd.Value(VARIANT_PCD_TOKEN), 0u);
}

}  // namespace
