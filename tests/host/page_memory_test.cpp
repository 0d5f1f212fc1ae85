// AllocatePages, FreePages and GetMemoryMap over the platform's page memory.
#include "host/platform/page_memory.h"

#include <vector>

#include "host/testing/platform_test.h"

namespace host {
namespace {

// One UEFI page is 4 KiB; every address and page count in these tests is built from it, so page N
// of the free range starts at BASE + N * PAGE.
constexpr UINT64 PAGE = 0x1000;
constexpr UINT64 BASE = 0x100000;  // conventional memory: 16 pages from 1 MiB

class PageMemoryBoard : public PlatformTest {
 protected:
  // The two ranges touch: 2 pages of boot-services data end exactly at BASE, and the 16 free pages
  // start there. The used range lets tests check that no allocation reaches below BASE and that
  // freed pages never merge with a neighbour of another type.
  PageMemoryBoard() {
    platform.pages.AddRange(BASE - 2 * PAGE, 2 * PAGE, EfiBootServicesData);
    platform.pages.AddRange(BASE, 16 * PAGE, EfiConventionalMemory);
  }

  // Map follows the two-call protocol. The first call, with no buffer, must report the needed
  // size. A buffer one byte short must be refused with the size reported again. Only then is the
  // vector filled. When Key is given it receives the map key of the last call, so tests can
  // compare keys before and after a change.
  std::vector<EFI_MEMORY_DESCRIPTOR> Map(UINTN* Key = nullptr) {
    UINTN Size = 0;
    UINTN DescriptorSize = 0;
    UINT32 Version = 0;
    UINTN MapKey = 0;
    EXPECT_EQ(B->GetMemoryMap(&Size, nullptr, &MapKey, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
    // Size / DescriptorSize is a whole count only because DescriptorSize was just checked to equal
    // sizeof(EFI_MEMORY_DESCRIPTOR); so data() spans exactly Size bytes.
    std::vector<EFI_MEMORY_DESCRIPTOR> Descriptors(Size / DescriptorSize);
    // A size one byte below the need must be refused, and the call must write the full size back
    // into Short.
    UINTN Short = Size - 1;
    EXPECT_EQ(B->GetMemoryMap(&Short, Descriptors.data(), &MapKey, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Short, Size);
    EXPECT_EQ(B->GetMemoryMap(&Size, Descriptors.data(), &MapKey, &DescriptorSize, &Version), EFI_SUCCESS);
    EXPECT_EQ(Version, 1u);
    if (Key != nullptr) *Key = MapKey;
    return Descriptors;
  }

  EFI_BOOT_SERVICES* B = platform.BootServices();
};

// Only type, start and length are kept, so whole maps compare with the defaulted ==, field by
// field and in map order.
struct PageRun {
  UINT32 Type;
  UINT64 Start;
  UINT64 Pages;
  bool operator==(const PageRun&) const = default;
};
std::vector<PageRun> Runs(const std::vector<EFI_MEMORY_DESCRIPTOR>& Map) {
  std::vector<PageRun> Out;
  for (const EFI_MEMORY_DESCRIPTOR& D : Map) Out.push_back({D.Type, D.PhysicalStart, D.NumberOfPages});
  return Out;
}

// In this test AllocateAnyPages takes the top of the free range, AllocateMaxAddress takes the
// highest pages ending at or below the limit, and AllocateAddress takes exactly the page asked
// for.
TEST_F(PageMemoryBoard, AllocationsTakeTheHighestPagesBelowALimitOrAtAnAddressAndShowInTheMap) {
  UINTN KeyBefore = 0;
  EXPECT_EQ(Runs(Map(&KeyBefore)), (std::vector<PageRun>{{EfiBootServicesData, BASE - 2 * PAGE, 2},
                                                      {EfiConventionalMemory, BASE, 16}}));
  EFI_PHYSICAL_ADDRESS Any = 0;
  ASSERT_EQ(B->AllocatePages(AllocateAnyPages, EfiLoaderData, 3, &Any), EFI_SUCCESS);
  // Of 16 free pages the top 3 are pages 13 to 15, so the block starts at BASE + 13 * PAGE.
  EXPECT_EQ(Any, BASE + 13 * PAGE);
  EFI_PHYSICAL_ADDRESS Below = BASE + 6 * PAGE - 1;  // pages wholly below 1 MiB + 6 pages
  ASSERT_EQ(B->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 2, &Below), EFI_SUCCESS);
  // The limit is the last byte allowed. The highest 2 pages ending at or below BASE + 6 * PAGE - 1
  // are pages 4 and 5, so Below becomes BASE + 4 * PAGE.
  EXPECT_EQ(Below, BASE + 4 * PAGE);
  EFI_PHYSICAL_ADDRESS At = BASE;
  ASSERT_EQ(B->AllocatePages(AllocateAddress, EfiLoaderCode, 1, &At), EFI_SUCCESS);
  EXPECT_EQ(At, BASE);
  UINTN KeyAfter = 0;
  EXPECT_EQ(Runs(Map(&KeyAfter)), (std::vector<PageRun>{{EfiBootServicesData, BASE - 2 * PAGE, 2},
                                                     {EfiLoaderCode, BASE, 1},
                                                     {EfiConventionalMemory, BASE + PAGE, 3},
                                                     {EfiBootServicesData, BASE + 4 * PAGE, 2},
                                                     {EfiConventionalMemory, BASE + 6 * PAGE, 7},
                                                     {EfiLoaderData, BASE + 13 * PAGE, 3}}));
  // The map changed, so the key the map hands out must change too.
  EXPECT_NE(KeyAfter, KeyBefore);
  // 3 + 2 + 1 pages from the three allocations above.
  EXPECT_EQ(platform.pages.AllocatedPages(), 6u);

  // Freed pages join their free neighbours again.
  EXPECT_EQ(B->FreePages(Any, 3), EFI_SUCCESS);
  // The pages go back in a different order from their allocation. After all three frees, the runs
  // of 3 and 7 and the freed pages must form one run of 16 again.
  EXPECT_EQ(B->FreePages(Below, 2), EFI_SUCCESS);
  EXPECT_EQ(B->FreePages(At, 1), EFI_SUCCESS);
  EXPECT_EQ(Runs(Map()), (std::vector<PageRun>{{EfiBootServicesData, BASE - 2 * PAGE, 2},
                                          {EfiConventionalMemory, BASE, 16}}));
}

TEST_F(PageMemoryBoard, RequestsThatCannotBeMetAreRefused) {
  struct Case {
    EFI_ALLOCATE_TYPE Type;
    UINT32 MemoryType;
    UINTN Pages;
    EFI_PHYSICAL_ADDRESS Address;
    EFI_STATUS Expected;
  };
  // Every case is expected to fail, so the board keeps its 16 free pages from one case to the
  // next.
  const Case Cases[] = {
      {AllocateAnyPages, EfiLoaderData, 17, 0, EFI_OUT_OF_RESOURCES},            // more than there is
      {AllocateMaxAddress, EfiLoaderData, 1, BASE, EFI_OUT_OF_RESOURCES},      // nothing free below
      {AllocateAddress, EfiLoaderData, 1, BASE - PAGE, EFI_NOT_FOUND},        // in use
      {AllocateAddress, EfiLoaderData, 2, BASE + 15 * PAGE, EFI_NOT_FOUND},   // runs past the end
      {AllocateAddress, EfiLoaderData, 1, BASE + 1, EFI_NOT_FOUND},            // not on a page
      {AllocateAnyPages, EfiConventionalMemory, 1, 0, EFI_INVALID_PARAMETER},   // not a type to allocate
      {AllocateAnyPages, EfiMaxMemoryType + 1, 1, 0, EFI_INVALID_PARAMETER},    // reserved type
      {MaxAllocateType, EfiLoaderData, 1, 0, EFI_INVALID_PARAMETER},
  };
  // A fresh copy of the address each time, because AllocatePages may write through the pointer.
  for (const Case& C : Cases) {
    EFI_PHYSICAL_ADDRESS Address = C.Address;
    // MemoryType is kept as UINT32 so values past the enum, such as EfiMaxMemoryType + 1, fit in
    // the table; it is cast only at the call. The streamed fields name the case that failed.
    EXPECT_EQ(B->AllocatePages(C.Type, static_cast<EFI_MEMORY_TYPE>(C.MemoryType), C.Pages, &Address), C.Expected)
        << C.Type << " " << C.MemoryType << " " << C.Pages << " " << C.Address;
  }
  EXPECT_EQ(B->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, nullptr), EFI_INVALID_PARAMETER);
  EFI_PHYSICAL_ADDRESS Oem = 0;
  // This type value is accepted where EfiMaxMemoryType + 1 is refused, and its page frees like any
  // other.
  EXPECT_EQ(B->AllocatePages(AllocateAnyPages, static_cast<EFI_MEMORY_TYPE>(0x80000001u), 1, &Oem), EFI_SUCCESS);
  EXPECT_EQ(B->FreePages(Oem, 1), EFI_SUCCESS);
  // No pages remain, so none of the refused requests above left anything allocated.
  EXPECT_EQ(platform.pages.AllocatedPages(), 0u);

  // Pages are still free, so the refusal on the next line can only come from this rule: the first
  // AllocatePages call after it is set.
  platform.faults.Fail("AllocatePages", 1, EFI_OUT_OF_RESOURCES);
  EFI_PHYSICAL_ADDRESS Any = 0;
  EXPECT_EQ(B->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &Any), EFI_OUT_OF_RESOURCES);
  UINTN Size = 0;
  // Only the size pointer is needed to learn the size; the other pointers may be null at that
  // stage.
  EXPECT_EQ(B->GetMemoryMap(&Size, nullptr, nullptr, nullptr, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(B->GetMemoryMap(nullptr, nullptr, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// Any holds the top two pages, BASE + 14 * PAGE and BASE + 15 * PAGE.
TEST_F(PageMemoryBoard, FreeingPagesNeverAllocatedIsAMisuse) {
  EFI_PHYSICAL_ADDRESS Any = 0;
  ASSERT_EQ(B->AllocatePages(AllocateAnyPages, EfiLoaderData, 2, &Any), EFI_SUCCESS);
  EXPECT_EQ(B->FreePages(Any + 1, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(B->FreePages(BASE, 1), EFI_NOT_FOUND);
  EXPECT_EQ(B->FreePages(Any, 3), EFI_NOT_FOUND);  // one page past the allocation
  // Three frees were refused but only two misuses were recorded; just the first is checked for the
  // service name.
  ASSERT_EQ(platform.Misuses().size(), 2u);
  EXPECT_NE(platform.Misuses().front().find("FreePages"), std::string::npos);
  platform.Misuses().clear();
  // Part of an allocation may go back on its own.
  EXPECT_EQ(B->FreePages(Any + PAGE, 1), EFI_SUCCESS);
  // The second page was freed first, then the first one; each half of the two-page block frees on
  // its own.
  EXPECT_EQ(B->FreePages(Any, 1), EFI_SUCCESS);
}

}  // namespace
}  // namespace host
