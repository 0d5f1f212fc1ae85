// The host's PEI Foundation, as far as the board's tests lean on it:
// notification dispatch, instance numbering, refused descriptors, the
// services pointer below the IDT and misuse of slots it does not implement.
#include "host/platform/pei_services.h"

#include <vector>

#include "host/testing/module_under_test.h"
#include "host/testing/platform_test.h"

namespace {

constexpr EFI_GUID GUID_A = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr EFI_GUID GUID_B = {0x66666666, 0x7777, 0x8888, {0x99, 0x99, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}};

std::vector<VOID*> NotifiedWith;

EFI_STATUS EFIAPI RecordNotify(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* Descriptor, VOID* Ppi) {
  NotifiedWith.push_back(Ppi);
  return EFI_SUCCESS;
}

class HostPeiServices : public host::PlatformTest {
 protected:
  HostPeiServices() { NotifiedWith.clear(); }
  // The host platform itself: nothing of the module's image to run.
  void SetUp() override {
    if (host::TestModuleMode() != host::ModuleMode::Host) GTEST_SKIP() << "host platform test";
  }
  const EFI_PEI_SERVICES** Ps() { return pei.Services(); }
  host::PeiServices pei;
  int PpiA1 = 0, PpiA2 = 0, PpiB = 0;
};

TEST_F(HostPeiServices, CallbackRunsForInstalledPpiAtRegistrationAndForLaterInstalls) {
  ASSERT_EQ(pei.Install(GUID_A, &PpiA1), EFI_SUCCESS);
  static constexpr EFI_PEI_NOTIFY_DESCRIPTOR Notify = {
      EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &GUID_A, RecordNotify};

  ASSERT_EQ((*Ps())->NotifyPpi(Ps(), &Notify), EFI_SUCCESS);
  EXPECT_EQ(NotifiedWith, std::vector<VOID*>{&PpiA1});

  ASSERT_EQ(pei.Install(GUID_B, &PpiB), EFI_SUCCESS);
  ASSERT_EQ(pei.Install(GUID_A, &PpiA2), EFI_SUCCESS);
  EXPECT_EQ(NotifiedWith, (std::vector<VOID*>{&PpiA1, &PpiA2}));
}

TEST_F(HostPeiServices, LocateCountsInstancesOfOneGuid) {
  pei.Install(GUID_A, &PpiA1);
  pei.Install(GUID_B, &PpiB);
  pei.Install(GUID_A, &PpiA2);
  VOID* Found = nullptr;
  EFI_PEI_PPI_DESCRIPTOR* Descriptor = nullptr;

  ASSERT_EQ((*Ps())->LocatePpi(Ps(), &GUID_A, 1, &Descriptor, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &PpiA2);
  EXPECT_EQ(Descriptor->Ppi, &PpiA2);
  EXPECT_EQ((*Ps())->LocatePpi(Ps(), &GUID_A, 2, nullptr, &Found), EFI_NOT_FOUND);
}

TEST_F(HostPeiServices, ListWithADescriptorLackingThePpiFlagInstallsNothing) {
  const EFI_PEI_PPI_DESCRIPTOR List[2] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &GUID_A, &PpiA1},
      {EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &GUID_B, &PpiB},
  };

  EXPECT_EQ((*Ps())->InstallPpi(Ps(), List), EFI_INVALID_PARAMETER);

  EXPECT_TRUE(pei.Ppis().empty());
}

TEST_F(HostPeiServices, ServicesPointerSitsJustBelowTheIdtBase) {
  const UINTN Base = platform.cpu.IdtBase;
  ASSERT_NE(Base, 0u);
  EXPECT_EQ(*reinterpret_cast<const EFI_PEI_SERVICES***>(Base - sizeof(VOID*)), Ps());
}

TEST_F(HostPeiServices, PoolBlocksLiveToTheEndOfPei) {
  VOID* Block = nullptr;
  ASSERT_EQ((*Ps())->AllocatePool(Ps(), 12, &Block), EFI_SUCCESS);
  ASSERT_NE(platform.pool.Find(Block), nullptr);
  EXPECT_TRUE(platform.pool.Find(Block)->Kept);
  EXPECT_EQ((*Ps())->AllocatePool(Ps(), 0x10000, &Block), EFI_OUT_OF_RESOURCES);
}

TEST_F(HostPeiServices, UnimplementedSlotReportsMisuseNamingTheService) {
  EFI_BOOT_MODE Mode = 0;
  EXPECT_EQ((*Ps())->GetBootMode(Ps(), &Mode), EFI_UNSUPPORTED);

  ASSERT_EQ(platform.Misuses().size(), 1u);
  EXPECT_NE(platform.Misuses()[0].find("GetBootMode"), std::string::npos);
  platform.Misuses().clear();
}

}  // namespace
