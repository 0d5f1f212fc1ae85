// The library initialiser records the tables once; pool allocation goes to
// boot-services data and reports failure as null. On the host build and on
// the copy each shipped image carries (LibraryUnderTest).
#include "host/testing/platform_test.h"
#include "tests/library/library_under_test.h"

namespace {

class LibraryInit : public host::PlatformTest {
 protected:
  host::LibraryUnderTest Lib{platform, host::LibraryImagePath()};
};

TEST_F(LibraryInit, RecordsTheTablesOnlyOnce) {
  EFI_HANDLE Image = platform.NewImageHandle();
  Lib.InitializeLibrary(Image, platform.SystemTable());
  EXPECT_EQ(Lib.SystemTable(), platform.SystemTable());
  EXPECT_EQ(Lib.ImageHandle(), Image);
  EXPECT_EQ(Lib.BootServices(), platform.BootServices());
  EXPECT_EQ(Lib.RuntimeServices(), platform.RuntimeServices());

  auto* Other = static_cast<EFI_SYSTEM_TABLE*>(Lib.Memory(sizeof(EFI_SYSTEM_TABLE)));
  *Other = *platform.SystemTable();
  Lib.InitializeLibrary(nullptr, Other);
  EXPECT_EQ(Lib.SystemTable(), platform.SystemTable());
  EXPECT_EQ(Lib.ImageHandle(), Image);
}

TEST_F(LibraryInit, ModuleStateIsResetBetweenScenarios) {
  // The fixture reset the globals recorded by the previous test (a freshly
  // loaded image starts with none).
  EXPECT_EQ(Lib.SystemTable(), nullptr);
  EXPECT_EQ(Lib.BootServices(), nullptr);
}

TEST_F(LibraryInit, PoolAllocationIsBootServicesDataAndNullOnFailure) {
  if (!Lib.Carries(host::library_detail::ALLOCATE_BOOT_POOL)) GTEST_SKIP() << "the image carries no AllocateBootPool";
  Lib.InitializeLibrary(platform.NewImageHandle(), platform.SystemTable());
  VOID* Block = Lib.AllocateBootPool(40);
  ASSERT_NE(Block, nullptr);
  ASSERT_NE(platform.pool.Find(Block), nullptr);
  EXPECT_EQ(platform.pool.Find(Block)->Type, static_cast<UINT32>(EfiBootServicesData));
  EXPECT_EQ(platform.pool.Find(Block)->Size, 40u);
  platform.BootServices()->FreePool(Block);

  platform.faults.Fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Lib.AllocateBootPool(40), nullptr);
}

}  // namespace
