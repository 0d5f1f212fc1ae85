// The library initialiser records the tables once; pool allocation goes to
// boot-services data and reports failure as null.
#include "host/testing/platform_test.h"
#include "library/uefi_library.h"

namespace {

class LibraryInit : public host::PlatformTest {};

TEST_F(LibraryInit, RecordsTheTablesOnlyOnce) {
  EFI_HANDLE Image = platform.NewImageHandle();
  InitializeLibrary(Image, platform.SystemTable());
  EXPECT_EQ(SystemTable, platform.SystemTable());
  EXPECT_EQ(ImageHandle, Image);
  EXPECT_EQ(BootServices, platform.BootServices());
  EXPECT_EQ(RuntimeServices, platform.RuntimeServices());

  EFI_SYSTEM_TABLE Other = *platform.SystemTable();
  InitializeLibrary(nullptr, &Other);
  EXPECT_EQ(SystemTable, platform.SystemTable());
  EXPECT_EQ(ImageHandle, Image);
}

TEST_F(LibraryInit, ModuleStateIsResetBetweenScenarios) {
  // The fixture reset the globals recorded by the previous test.
  EXPECT_EQ(SystemTable, nullptr);
  EXPECT_EQ(BootServices, nullptr);
}

TEST_F(LibraryInit, PoolAllocationIsBootServicesDataAndNullOnFailure) {
  InitializeLibrary(platform.NewImageHandle(), platform.SystemTable());
  VOID* Block = AllocateBootPool(40);
  ASSERT_NE(Block, nullptr);
  ASSERT_NE(platform.pool.Find(Block), nullptr);
  EXPECT_EQ(platform.pool.Find(Block)->Type, static_cast<UINT32>(EfiBootServicesData));
  EXPECT_EQ(platform.pool.Find(Block)->Size, 40u);
  platform.BootServices()->FreePool(Block);

  platform.faults.Fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(AllocateBootPool(40), nullptr);
}

}  // namespace
