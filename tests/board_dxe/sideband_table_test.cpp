// The chipset sideband registers BoardHooksDxe programs at load: the IOBP
// handshake access by access, failed and stuck transactions, and the
// registers' final values.
#include <algorithm>
#include <vector>

#include "tests/board_dxe/board_dxe_platform.h"

namespace {

using host::Access;
using host::AccessKind;
using host::IobpSideband;

constexpr UINT64 ADDRESS = IobpSideband::ADDRESS_REGISTER;
constexpr UINT64 DATA = IobpSideband::DATA_REGISTER;
constexpr UINT64 STATUS = IobpSideband::STATUS_REGISTER;
constexpr UINT64 ROUTING = IobpSideband::ROUTING_REGISTER;

Access Read(UINT64 Address, unsigned Width, UINT32 Value) {
  return {AccessKind::MmioRead, Address, Width, Value, true};
}
Access Write(UINT64 Address, unsigned Width, UINT32 Value) {
  return {AccessKind::MmioWrite, Address, Width, Value, true};
}

// The register with its 6-bit field at 9 and every other bit as it was:
// bits 29..24 at offset 0x50, bits 21..16 at offset 0x54.
UINT32 WithFieldAtNine(UINT32 Address, UINT32 Value) {
  const unsigned Shift = (Address & 0xFF) == 0x50 ? 24 : 16;
  return (Value & ~(0x3Fu << Shift)) | (9u << Shift);
}

using SidebandTable = BoardDxePlatform;

TEST_F(SidebandTable, OneRegisterReadModifyWriteAccessByAccess) {
  board.sideband.SetRegister(0xEA002550, 0x12345678);

  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  // The window answers busy for one status read after each start.
  const std::vector<Access> Expected = {
      Read(STATUS, 1, 0x00),                                     // idle
      Write(ADDRESS, 4, 0xEA002550),                             //
      Read(STATUS, 2, 0x0000),       Write(STATUS, 2, 0x0600),  // read opcode
      Write(ROUTING, 2, 0xF000),                                 //
      Read(STATUS, 2, 0x0600),       Write(STATUS, 2, 0x0601),  // start
      Read(STATUS, 1, 0x01),         Read(STATUS, 1, 0x00),     // busy, then done
      Read(STATUS, 1, 0x00),                                     // completion status
      Read(DATA, 4, 0x12345678),                                 //
      Read(STATUS, 2, 0x0600),       Write(STATUS, 2, 0x0700),  // write opcode
      Write(DATA, 4, 0x09345678),                                //
      Write(ROUTING, 2, 0xF000),                                 //
      Read(STATUS, 2, 0x0700),       Write(STATUS, 2, 0x0701),  // start
      Read(STATUS, 1, 0x01),         Read(STATUS, 1, 0x00),     // busy, then done
      Read(STATUS, 1, 0x00),                                     //
  };
  const std::vector<Access> Trace = board.sideband.Trace();
  ASSERT_GE(Trace.size(), Expected.size());
  EXPECT_EQ(std::vector<Access>(Trace.begin(), Trace.begin() + Expected.size()), Expected);
  EXPECT_EQ(Trace.size(), 20 * Expected.size()) << "every register takes the same handshake";
  EXPECT_EQ(board.sideband.Register(0xEA002550), 0x09345678u);
}

TEST_F(SidebandTable, EveryRegisterEndsWithItsFieldAtNineAndOtherBitsKept) {
  std::vector<UINT32> Before;
  UINT32 Pattern = 0x9E3779B9;
  for (size_t K = 0; K < 20; ++K) {
    // All ones, all zeros and mixed patterns.
    const UINT32 Value = K == 0 ? 0xFFFFFFFF : K == 1 ? 0 : (Pattern = Pattern * 1664525u + 1013904223u);
    board.sideband.SetRegister(SIDEBAND_ADDRESSES[K], Value);
    Before.push_back(Value);
  }

  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  std::vector<IobpSideband::Transaction> Expected;
  for (size_t K = 0; K < 20; ++K) {
    const UINT32 Address = SIDEBAND_ADDRESSES[K];
    const UINT32 After = WithFieldAtNine(Address, Before[K]);
    EXPECT_EQ(board.sideband.Register(Address), After) << std::hex << Address;
    Expected.push_back({IobpSideband::OPCODE_READ, Address, Before[K], 0});
    Expected.push_back({IobpSideband::OPCODE_WRITE, Address, After, 0});
  }
  EXPECT_EQ(board.sideband.Transactions(), Expected) << "one read and one write per register, in table order";
}

TEST_F(SidebandTable, FieldAlreadyAtNineIsWrittenBackUnchanged) {
  board.sideband.SetRegister(0xEA000954, 0xA5C9A5A5);  // bits 21..16 hold 9

  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  std::vector<IobpSideband::Transaction> ToRegister;
  for (auto& T : board.sideband.Transactions())
    if (T.Address == 0xEA000954) ToRegister.push_back(T);
  const std::vector<IobpSideband::Transaction> Expected = {{IobpSideband::OPCODE_READ, 0xEA000954, 0xA5C9A5A5, 0},
                                                           {IobpSideband::OPCODE_WRITE, 0xEA000954, 0xA5C9A5A5, 0}};
  EXPECT_EQ(ToRegister, Expected);
}

class FailedSidebandRead : public BoardDxePlatform, public ::testing::WithParamInterface<UINT8> {};

TEST_P(FailedSidebandRead, LeavesThatRegisterAloneAndTheNextStartsWithTheBusyWait) {
  constexpr UINT32 FAILING = 0xEA000B50;  // entry 3
  for (UINT32 Address : SIDEBAND_ADDRESSES) board.sideband.SetRegister(Address, 0x55555555);
  board.sideband.FailRead(FAILING, GetParam());

  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  EXPECT_EQ(board.sideband.Register(FAILING), 0x55555555u);
  for (UINT32 Address : SIDEBAND_ADDRESSES)
    if (Address != FAILING) EXPECT_EQ(board.sideband.Register(Address), WithFieldAtNine(Address, 0x55555555)) << Address;

  // The failing read, then straight to the next register: wait for idle,
  // then its address.
  const std::vector<Access> Trace = board.sideband.Trace();
  size_t Start = 0;
  for (size_t K = 0; K < Trace.size(); ++K)
    if (Trace[K] == Write(ADDRESS, 4, FAILING)) Start = K;
  ASSERT_NE(Start, 0u);
  const UINT8 Failed = static_cast<UINT8>(GetParam() << 1);
  const std::vector<Access> Expected = {
      Write(ADDRESS, 4, FAILING),
      Read(STATUS, 2, 0x0700),
      Write(STATUS, 2, 0x0600),
      Write(ROUTING, 2, 0xF000),
      Read(STATUS, 2, 0x0600),
      Write(STATUS, 2, 0x0601),
      Read(STATUS, 1, 0x01),
      Read(STATUS, 1, Failed),
      Read(STATUS, 1, Failed),  // the completion status shows the failure
      Read(STATUS, 1, Failed),  // next register: the window is idle
      Write(ADDRESS, 4, SIDEBAND_ADDRESSES[4]),
      // The completion bits stay in the status register's low byte, and
      // both writes of the next read keep them.
      Read(STATUS, 2, 0x0600 | Failed),
      Write(STATUS, 2, 0x0600 | Failed),  // read opcode
      Write(ROUTING, 2, 0xF000),
      Read(STATUS, 2, 0x0600 | Failed),
      Write(STATUS, 2, 0x0601 | Failed),  // start
      Read(STATUS, 1, 0x01 | Failed),     // busy
      Read(STATUS, 1, 0x00),              // done: the window's own completion replaces them
      Read(STATUS, 1, 0x00),
      Read(DATA, 4, 0x55555555),
  };
  ASSERT_GE(Trace.size(), Start + Expected.size());
  EXPECT_EQ(std::vector<Access>(Trace.begin() + Start, Trace.begin() + Start + Expected.size()), Expected);
}

INSTANTIATE_TEST_SUITE_P(CompletionStatus, FailedSidebandRead, ::testing::Values(1, 2, 3));

TEST_F(SidebandTable, SlowTransactionsAreWaitedFor) {
  board.sideband.SetBusyReads(500);

  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  for (UINT32 Address : SIDEBAND_ADDRESSES) EXPECT_EQ(board.sideband.Register(Address), WithFieldAtNine(Address, 0));
}

// A window that finishes each transaction before its status is first read:
// no busy read at all, and every register is programmed all the same.
TEST_F(SidebandTable, TransactionsThatCompleteAtOnceAreProgrammedAsSlowOnes) {
  board.sideband.SetBusyReads(0);

  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  for (UINT32 Address : SIDEBAND_ADDRESSES) EXPECT_EQ(board.sideband.Register(Address), WithFieldAtNine(Address, 0));
  EXPECT_EQ(board.sideband.Transactions().size(), 20u * 2);
}

// Every read outlasts the wait after its start (15000 busy reads, the wait
// gives up after 10000): no register is written, and each next register's
// first wait sees the late read out before its own starts.
TEST_F(SidebandTable, ReadWhoseWaitRunsOutLeavesItsRegisterUnwritten) {
  board.sideband.SetBusyReads(15000);

  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  for (UINT32 Address : SIDEBAND_ADDRESSES) EXPECT_EQ(board.sideband.Register(Address), 0u) << Address;
  ASSERT_EQ(board.sideband.Transactions().size(), 19u) << "the last read is still in flight";
  for (const auto& T : board.sideband.Transactions()) EXPECT_EQ(T.Opcode, IobpSideband::OPCODE_READ);
}

TEST_F(SidebandTable, RegisterWhoseWaitRunsOutIsSkippedAndTheRestAreProgrammed) {
  // Something else's transaction is in flight at load and takes longer than
  // one wait allows (10000 status reads), but less than two.
  board.sideband.SetRegister(0x12345678, 0);
  board.sideband.SetBusyReads(15000);
  for (auto A : {Write(ADDRESS, 4, 0x12345678), Write(ROUTING, 2, 0xF000), Write(STATUS, 2, 0x0601)})
    platform.bus.Write(A.Kind, A.Address, A.Width, A.Value);
  board.sideband.SetBusyReads(1);

  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  EXPECT_EQ(board.sideband.Register(SIDEBAND_ADDRESSES[0]), 0u) << "the first register's wait gave up";
  for (size_t K = 1; K < 20; ++K)
    EXPECT_EQ(board.sideband.Register(SIDEBAND_ADDRESSES[K]), WithFieldAtNine(SIDEBAND_ADDRESSES[K], 0)) << K;
  ASSERT_EQ(board.sideband.Transactions().size(), 1u + 19 * 2);
  EXPECT_EQ(board.sideband.Transactions()[0].Address, 0x12345678u);
  EXPECT_EQ(board.sideband.Transactions()[1].Address, SIDEBAND_ADDRESSES[1]);
}

TEST_F(SidebandTable, AWindowThatStaysBusyIsGivenUpAndTheLoadFinishes) {
  // Something else's transaction never completes.
  board.sideband.SetRegister(0x12345678, 0);
  for (auto A : {Write(ADDRESS, 4, 0x12345678), Write(ROUTING, 2, 0xF000), Write(STATUS, 2, 0x0601)})
    platform.bus.Write(A.Kind, A.Address, A.Width, A.Value);
  board.sideband.StickBusy();
  platform.bus.ClearLog();

  EXPECT_EQ(LoadDriver(), EFI_SUCCESS);

  EXPECT_NE(Hooks(), nullptr);
  EXPECT_TRUE(board.sideband.Transactions().empty());
  const std::vector<Access> Trace = board.sideband.Trace();
  ASSERT_FALSE(Trace.empty());
  EXPECT_TRUE(std::all_of(Trace.begin(), Trace.end(), [](const Access& A) { return A == Read(STATUS, 1, 0x01); }))
      << "only the busy waits touch the window";
  EXPECT_EQ(Trace.size(), 20u * 10000) << "every register waits the bound, 10000 status reads, once";
}

// The first register's read completes; its write never does. The wait for
// it is given up, and every later register finds the window still busy and
// is left alone: one read, no write, and the load finishes.
TEST_F(SidebandTable, AWriteThatNeverCompletesIsGivenUpAndTheLoadFinishes) {
  board.sideband.StickWrites();

  EXPECT_EQ(LoadDriver(), EFI_SUCCESS);

  EXPECT_NE(Hooks(), nullptr);
  const auto& Done = board.sideband.Transactions();
  ASSERT_EQ(Done.size(), 1u);
  EXPECT_EQ(Done[0].Opcode, host::IobpSideband::OPCODE_READ);
  EXPECT_EQ(Done[0].Address, SIDEBAND_ADDRESSES[0]);
  for (UINT32 Address : SIDEBAND_ADDRESSES) EXPECT_EQ(board.sideband.Register(Address), 0u) << std::hex << Address;
  const std::vector<Access> Trace = board.sideband.Trace();
  EXPECT_EQ(std::count_if(Trace.begin(), Trace.end(),
                          [](const Access& A) { return A.Kind == AccessKind::MmioWrite && A.Address == ADDRESS; }),
            1)
      << "no later register is started";
}

}  // namespace
