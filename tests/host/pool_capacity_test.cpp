// The pool's capacity: AllocatePool answers EFI_OUT_OF_RESOURCES, as
// firmware's pool does, for a request the platform's memory cannot hold
// (the live bytes are counted against the capacity; an arena's own size is
// the capacity while it is in use), without allocating or filling anything.
#include <vector>

#include "host/platform/pool_arena.h"
#include "host/testing/platform_test.h"

namespace host {
namespace {

using PoolCapacity = PlatformTest;

// A request of 17 GB: a line bitmap of a mode 226,050,912 pixels wide.
constexpr UINTN HUGE = UINTN{226050912} * 19 * 4;

TEST_F(PoolCapacity, ARequestBeyondThePlatformsMemoryIsOutOfResources) {
  EXPECT_EQ(platform.pool.Capacity(), Pool::DEFAULT_CAPACITY);
  VOID* Buffer = &platform;
  EXPECT_EQ(platform.BootServices()->AllocatePool(EfiBootServicesData, HUGE, &Buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Buffer, &platform) << "the caller's pointer is left alone";
  EXPECT_EQ(platform.BootServices()->AllocatePool(EfiBootServicesData, ~UINTN{0}, &Buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(platform.pool.LiveCount(), 0u);
  EXPECT_EQ(platform.pool.AllocationCount(), 0u);
}

TEST_F(PoolCapacity, CountsTheLiveBytes) {
  platform.pool.SetCapacity(1000);
  EFI_BOOT_SERVICES* Bs = platform.BootServices();
  VOID* A = nullptr;
  VOID* B = nullptr;
  VOID* C = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 600, &A), EFI_SUCCESS);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 401, &B), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 399, &B), EFI_SUCCESS);
  EXPECT_EQ(platform.pool.LiveBytes(), 999u);
  // A block of 0 bytes is a block of its own, and takes the last byte.
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 0, &C), EFI_SUCCESS);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 0, &C), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(Bs->FreePool(A), EFI_SUCCESS);
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 600, &A), EFI_SUCCESS);
  for (VOID* Block : {A, B, C}) EXPECT_EQ(Bs->FreePool(Block), EFI_SUCCESS);
  EXPECT_EQ(platform.pool.LiveBytes(), 0u);
}

// An arena of 4 KiB over a buffer of its own, handing out blocks one after
// the other and counting what it was asked for.
class SmallArena : public Pool::Arena {
 public:
  VOID* Allocate(UINTN Size) override {
    ++Asked;
    if (Size > Memory.size() - Next) return nullptr;
    VOID* Block = Memory.data() + Next;
    Next += (Size + 15) & ~UINTN{15};
    if (Next > Memory.size()) Next = Memory.size();
    return Block;
  }
  UINTN Size() const override { return Memory.size(); }

  std::vector<UINT8> Memory = std::vector<UINT8>(4096);
  UINTN Next = 0;
  int Asked = 0;
};

TEST_F(PoolCapacity, AnArenaInUseHoldsItsOwnSize) {
  SmallArena Arena;
  platform.pool.UseArena(&Arena);
  EXPECT_EQ(platform.pool.Capacity(), 4096u);
  EFI_BOOT_SERVICES* Bs = platform.BootServices();
  VOID* Buffer = nullptr;
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, HUGE, &Buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Arena.Asked, 0) << "refused before the arena is asked";
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 4000, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
  // Within the capacity, but this arena (which never hands a block out again)
  // has no room left: refused all the same.
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 200, &Buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Arena.Asked, 2);
  platform.pool.UseArena(nullptr);
  EXPECT_EQ(platform.pool.Capacity(), Pool::DEFAULT_CAPACITY);
}

// An image's block has no sanitizer's red zone around it: the pool keeps
// guard bytes after each arena block and checks them when it is freed.
TEST_F(PoolCapacity, AWritePastAnArenaBlockIsAMisuseWhenItIsFreed) {
  SmallArena Arena;
  platform.pool.UseArena(&Arena);
  EFI_BOOT_SERVICES* Bs = platform.BootServices();
  VOID* Clean = nullptr;
  VOID* Overrun = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &Clean), EFI_SUCCESS);
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 19, &Overrun), EFI_SUCCESS);
  static_cast<UINT8*>(Clean)[7] = 0;  // its last byte
  static_cast<UINT8*>(Overrun)[19 + 5] = 0;
  EXPECT_EQ(Bs->FreePool(Clean), EFI_SUCCESS);
  EXPECT_TRUE(platform.Misuses().empty());
  EXPECT_EQ(Bs->FreePool(Overrun), EFI_SUCCESS);
  ASSERT_EQ(platform.Misuses().size(), 1u);
  EXPECT_NE(platform.Misuses()[0].find("write past the end of a pool block: 19 bytes"), std::string::npos)
      << platform.Misuses()[0];
  EXPECT_NE(platform.Misuses()[0].find("byte 5 past its end"), std::string::npos) << platform.Misuses()[0];
  platform.Misuses().clear();
  platform.pool.UseArena(nullptr);
}

// The image runner's arena: freed blocks come back, after a quarantine of
// the most recently freed bytes, and neighbours merge; so a region of a few
// blocks serves any number of calls that give back what they take.
TEST_F(PoolCapacity, TheArenaReusesFreedBlocksOnlyAfterTheirQuarantine) {
  std::vector<UINT8> Memory(4096);
  const UINT64 Base = reinterpret_cast<UINT64>(Memory.data());
  PoolArena Arena(Base, Memory.size(), 1100);
  platform.pool.UseArena(&Arena);
  EFI_BOOT_SERVICES* Bs = platform.BootServices();
  const UINTN Block = 1024 - Pool::GUARD_BYTES;  // a kilobyte with its guard

  VOID* First = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, Block, &First), EFI_SUCCESS);
  ASSERT_EQ(Bs->FreePool(First), EFI_SUCCESS);
  VOID* Second = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 100, &Second), EFI_SUCCESS);
  EXPECT_NE(Second, First) << "a block just freed waits in the quarantine";
  ASSERT_EQ(Bs->FreePool(Second), EFI_SUCCESS);  // pushes the first one out of it

  // A thousand kilobytes through a 4 KiB region: the freed ranges merge
  // into one and are used again.
  for (int K = 0; K < 1000; ++K) {
    VOID* Buffer = nullptr;
    ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, Block, &Buffer), EFI_SUCCESS) << "call " << K;
    ASSERT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
  }
  EXPECT_EQ(platform.pool.LiveBytes(), 0u);
  EXPECT_GE(Arena.Untouched(), 4096u - 3 * 1024u);
  EXPECT_TRUE(platform.Misuses().empty());
  platform.pool.UseArena(nullptr);
}

}  // namespace
}  // namespace host
