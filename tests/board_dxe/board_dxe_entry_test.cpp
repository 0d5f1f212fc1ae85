// Loading BoardHooksDxe: the hook table, the ReadyToBoot event, what each
// failing service leaves behind; the small hooks and the routines the
// hooks share (PCD access, CPUID).
#include <vector>

#include "library/uefi_library.h"
#include "tests/board_dxe/board_dxe_platform.h"

namespace {

using host::AccessKind;

using BoardDxeEntry = BoardDxePlatform;

// After a load, exactly one handle carries the hook table, and it is a new handle rather than the
// image handle. The table is not in the test pool, so the module does not allocate it.
TEST_F(BoardDxeEntry, InstallsTheConstantHookTableOnANewHandle) {
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  const auto Handles = platform.HandlesWith(BOARD_DXE_HOOKS_PROTOCOL_GUID);
  ASSERT_EQ(Handles.size(), 1u);
  EXPECT_NE(Handles[0], Image);
  const BOARD_DXE_HOOKS_PROTOCOL* Table = Hooks();
  EXPECT_FALSE(platform.pool.Owns(Table)) << "the slot table is constant data in the image";

  // Slots 0 and 2 share one function, as do slots 1 and 6, and slot 7 is null. The seven pointers
  // gathered below must all be set and all differ.
  EXPECT_EQ(Table->HookReturnFalse0, Table->HookReturnFalse2);
  EXPECT_EQ(Table->HookReturnSuccess1, Table->HookReturnSuccess6);
  EXPECT_EQ(Table->Empty7, nullptr);
  const std::vector<const void*> Distinct = {
      reinterpret_cast<const void*>(Table->HookReturnFalse0),  reinterpret_cast<const void*>(Table->HookReturnSuccess1),
      reinterpret_cast<const void*>(Table->ClearRecordHead),   reinterpret_cast<const void*>(Table->GetMacAddresses),
      reinterpret_cast<const void*>(Table->HookReturnTrue5),   reinterpret_cast<const void*>(Table->OverridePolicy),
      reinterpret_cast<const void*>(Table->ProgramCpuCsrTable)};
  // Pairwise check: each pointer is tested against every later one, so any two slots that alias
  // outside the two shared pairs fail with both indices shown.
  for (size_t A = 0; A < Distinct.size(); ++A) {
    EXPECT_NE(Distinct[A], nullptr) << "slot function " << A;
    for (size_t B = A + 1; B < Distinct.size(); ++B) EXPECT_NE(Distinct[A], Distinct[B]) << A << " and " << B;
  }

  // Only these three hooks take no arguments and return a constant, so they can be called bare
  // through CallModule.
  EXPECT_EQ(host::CallModule(Table->HookReturnFalse0), FALSE);
  EXPECT_EQ(host::CallModule(Table->HookReturnSuccess1), EFI_SUCCESS);
  EXPECT_EQ(host::CallModule(Table->HookReturnTrue5), TRUE);

  // The image build exposes no globals to the test, so in that mode the test ends here.
  if (module.IsImage()) return;  // the globals below are the host build's
  EXPECT_EQ(DriverImageHandle, Image);
  EXPECT_EQ(DriverSystemTable, platform.SystemTable());
  EXPECT_EQ(DriverBootServices, platform.BootServices());
  EXPECT_EQ(DriverRuntimeServices, platform.RuntimeServices());
  EXPECT_EQ(ImageHandle, Image);
  EXPECT_EQ(BootServices, platform.BootServices());
}

TEST_F(BoardDxeEntry, ReadyToBootEventIsInTheGroupAndItsNotifyDoesNothing) {
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  ASSERT_EQ(platform.OpenEvents().size(), 1u);
  const host::EventRecord* Event = platform.OpenEvents()[0];
  EXPECT_EQ(Event->Type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(Event->NotifyTpl, TPL_CALLBACK);
  // On the image, the notify function has no host symbol to compare against, so the test only
  // checks that its address lies inside the loaded image.
  if (module.IsImage())
    EXPECT_TRUE(module.InImage(reinterpret_cast<const VOID*>(Event->Notify)));
  else
    EXPECT_EQ(Event->Notify, ReadyToBootNotify);
  EXPECT_EQ(Event->Context, nullptr);
  ASSERT_TRUE(Event->Group.has_value());
  EXPECT_TRUE(*Event->Group == EFI_EVENT_GROUP_READY_TO_BOOT);

  // The bus log is cleared and the allocation count taken first, so the checks after the signal
  // show that the notify touched no device and allocated nothing.
  platform.bus.ClearLog();
  const size_t Allocations = platform.pool.AllocationCount();
  platform.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);

  EXPECT_EQ(Event->NotifyCount, 1);
  EXPECT_TRUE(platform.bus.Log().empty());
  EXPECT_EQ(platform.pool.AllocationCount(), Allocations);
}

// Records how far the sideband programming had gone when the hook table
// appeared.
size_t SidebandAccessesAtInstall = 0;
// Context is the board's sideband model, passed to CreateEvent below. The callback stores the
// length of its access trace at the moment the hook protocol is installed.
VOID EFIAPI RecordSidebandProgress(EFI_EVENT Event, VOID* Context) {
  SidebandAccessesAtInstall = static_cast<host::IobpSideband*>(Context)->Trace().size();
}

TEST_F(BoardDxeEntry, HookTableIsVisibleBeforeTheFirstSidebandAccess) {
  EFI_EVENT Watch = nullptr;
  VOID* Registration = nullptr;
  ASSERT_EQ(
      platform.BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordSidebandProgress, &board.sideband, &Watch),
      EFI_SUCCESS);
  ASSERT_EQ(platform.BootServices()->RegisterProtocolNotify(&BOARD_DXE_HOOKS_PROTOCOL_GUID, Watch, &Registration),
            EFI_SUCCESS);
  // This sentinel stays 1234 if the notify never runs. Reading 0 afterwards means the table was
  // installed before any sideband access, and the non-empty trace shows programming still happened
  // after it.
  SidebandAccessesAtInstall = 1234;

  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  EXPECT_EQ(platform.Event(Watch)->NotifyCount, 1);
  EXPECT_EQ(SidebandAccessesAtInstall, 0u);
  EXPECT_FALSE(board.sideband.Trace().empty());
}

// The firmware unloads a driver whose entry fails: the hook table goes with it.
TEST_F(BoardDxeEntry, CreateEventExFailingIsReturnedAfterTheSidebandIsProgrammedWithNothingInstalled) {
  // Only the first CreateEventEx call fails. Every sideband register ending nonzero shows the
  // programming ran before the event was created, and the failure status is still what the entry
  // returns.
  platform.faults.Fail("CreateEventEx", 1, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(LoadDriver(), EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(Hooks(), nullptr);
  EXPECT_TRUE(platform.OpenEvents().empty());
  for (UINT32 Address : SIDEBAND_ADDRESSES) EXPECT_NE(board.sideband.Register(Address), 0u) << std::hex << Address;
}

// A failed install leaves no table, yet the entry still succeeds and the ReadyToBoot event is
// created.
TEST_F(BoardDxeEntry, InstallFailingIsIgnored) {
  platform.faults.Fail("InstallProtocolInterface", 1, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(LoadDriver(), EFI_SUCCESS);

  EXPECT_EQ(Hooks(), nullptr);
  EXPECT_EQ(platform.OpenEvents().size(), 1u);
  for (UINT32 Address : SIDEBAND_ADDRESSES) EXPECT_NE(board.sideband.Register(Address), 0u) << std::hex << Address;
}

TEST_F(BoardDxeEntry, ClearRecordHeadZeroesTenBytesAtAnyAlignment) {
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  UINT8* Record = module.Memory<UINT8>(16);
  for (int K = 0; K < 16; ++K) Record[K] = 0xA5;

  // Record + 1 is an odd address, so the zeroing must not rely on alignment. Bytes 1 through 10
  // become 0, while byte 0 and bytes 11 to 15 keep 0xA5.
  EXPECT_EQ(host::CallModule(Hooks()->ClearRecordHead, Record + 1), EFI_SUCCESS);

  EXPECT_EQ(Record[0], 0xA5);
  for (int K = 1; K <= 10; ++K) EXPECT_EQ(Record[K], 0) << K;
  for (int K = 11; K < 16; ++K) EXPECT_EQ(Record[K], 0xA5) << K;
}

// ---- Shared routines ------------------------------------------------------------------

class SharedRoutines : public BoardDxePlatform {
 protected:
  // The library is initialised with a fresh handle and the system table, without loading the
  // driver, so the internal routines can be called directly.
  SharedRoutines() { InitializeLibrary(platform.NewImageHandle(), platform.SystemTable()); }
  void SetUp() override { SkipOnImage(); }
};

TEST_F(SharedRoutines, CachedPcdProtocolLocatesOnce) {
  InstallPcd();

  EXPECT_EQ(CachedPcdProtocol(), board.pcd.Protocol());
  EXPECT_EQ(CachedPcdProtocol(), board.pcd.Protocol());

  EXPECT_EQ(platform.faults.Calls("LocateProtocol"), 1);
}

// A failed locate is not cached: each call locates again, giving two LocateProtocol calls. With no
// protocol, SetPcdWord still returns the value it was given.
TEST_F(SharedRoutines, WithoutPcdProtocolNothingIsCalledAndTheLocateIsRetried) {
  EXPECT_EQ(CachedPcdProtocol(), nullptr);
  EXPECT_EQ(SetPcdWord(11, 0x8888), 0x8888);
  EXPECT_EQ(platform.faults.Calls("LocateProtocol"), 2);

  board.pcd.Define(11, 2, 0);
  InstallPcd();
  EXPECT_EQ(CachedPcdProtocol(), board.pcd.Protocol());
  EXPECT_EQ(SetPcdWord(11, 0x8018), 0x8018);
  EXPECT_EQ(board.pcd.Value(11), 0x8018u);
}

// Set16 is tried once and fails, so the stored value stays 0x0005, yet the requested 0x001A is
// returned.
TEST_F(SharedRoutines, SetPcdWordReturnsItsValueWhenSet16Fails) {
  board.pcd.Define(87, 2, 0x0005);
  InstallPcd();
  platform.faults.Fail("PcdSet16", 1, EFI_DEVICE_ERROR);

  EXPECT_EQ(SetPcdWord(87, 0x001A), 0x001A);

  EXPECT_EQ(board.pcd.Value(87), 0x0005u);
  ASSERT_EQ(board.pcd.Calls().size(), 1u);
  EXPECT_EQ(board.pcd.Calls()[0], (host::PcdPpi::Call{"Set16", 87, 0x001A, EFI_DEVICE_ERROR}));
}

TEST_F(SharedRoutines, ReadCpuidStoresTheRegistersAskedForAndReturnsTheLeaf) {
  platform.cpu.Leaves[1] = {0x000306F2, 0x11, 0x22, 0x33};
  UINT32 Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;

  EXPECT_EQ(ReadCpuid(1, &Eax, &Ebx, &Ecx, &Edx), 1u);
  EXPECT_EQ(Eax, 0x000306F2u);
  EXPECT_EQ(Ebx, 0x11u);
  EXPECT_EQ(Ecx, 0x22u);
  EXPECT_EQ(Edx, 0x33u);

  Ebx = 0xDEAD;
  // Null pointers skip their registers, so Ebx keeps 0xDEAD. Both calls still execute CPUID,
  // logging two identical leaf-1 accesses.
  EXPECT_EQ(ReadCpuid(1, &Eax, nullptr, nullptr, nullptr), 1u);
  EXPECT_EQ(Ebx, 0xDEADu);

  const std::vector<host::Access> Expected = {{AccessKind::Cpuid, 1, 4, 0x000306F2, true},
                                              {AccessKind::Cpuid, 1, 4, 0x000306F2, true}};
  EXPECT_EQ(platform.bus.Log(), Expected);
}

}  // namespace
