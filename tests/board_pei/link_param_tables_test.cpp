// The two link-parameter tables as the platform's interconnect code reads
// them: 452 raw bytes, four 113-byte records at fixed offsets, found as the
// platform finds them, through the hook table's slot 5.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/board_pei/board_pei_platform.h"

namespace {

// Four records of 113 bytes make the 452 bytes the hook reports.
constexpr size_t RECORD_SIZE = 113;
// The lanes follow 5 per-record bytes and the 8 fixed head bytes (5 + 8 = 13). Twenty 4-byte lanes
// fill offsets 13..92, so the byte values start at 93 and their twenty bytes end the record at
// 113.
constexpr size_t LANE_OFFSET = 13;
constexpr size_t BYTE_VALUE_OFFSET = 93;

// Record 0 (socket 0, link 0) lane values as stored, lowest byte first.
constexpr UINT8 RECORD0_LANES_A[20][4] = {
    {0x3F, 0x35, 0x3B, 0x31}, {0x3F, 0x36, 0x3A, 0x31}, {0x3F, 0x35, 0x3B, 0x31}, {0x3F, 0x35, 0x3D, 0x33},
    {0x3F, 0x35, 0x3B, 0x31}, {0x3F, 0x36, 0x3A, 0x31}, {0x3F, 0x35, 0x3B, 0x31}, {0x3F, 0x36, 0x3A, 0x31},
    {0x3F, 0x36, 0x3D, 0x34}, {0x3F, 0x35, 0x3C, 0x32}, {0x3F, 0x35, 0x3D, 0x33}, {0x3F, 0x36, 0x3C, 0x33},
    {0x3F, 0x35, 0x3E, 0x34}, {0x3F, 0x35, 0x3E, 0x34}, {0x3F, 0x36, 0x3C, 0x33}, {0x3F, 0x36, 0x3A, 0x31},
    {0x3F, 0x35, 0x3E, 0x34}, {0x3F, 0x37, 0x3A, 0x32}, {0x3F, 0x36, 0x3C, 0x33}, {0x3F, 0x36, 0x3E, 0x35},
};
constexpr UINT8 RECORD0_LANES_B[20][4] = {
    {0x3F, 0x36, 0x39, 0x30}, {0x3F, 0x36, 0x37, 0x2E}, {0x3F, 0x36, 0x37, 0x2E}, {0x3F, 0x36, 0x39, 0x30},
    {0x3F, 0x36, 0x36, 0x2D}, {0x3F, 0x36, 0x39, 0x30}, {0x3F, 0x36, 0x37, 0x2E}, {0x3F, 0x37, 0x38, 0x30},
    {0x3F, 0x36, 0x39, 0x30}, {0x3F, 0x36, 0x39, 0x30}, {0x3F, 0x36, 0x37, 0x2E}, {0x3F, 0x37, 0x37, 0x2F},
    {0x3F, 0x36, 0x38, 0x2F}, {0x3F, 0x36, 0x38, 0x2F}, {0x3F, 0x36, 0x39, 0x30}, {0x3F, 0x36, 0x39, 0x30},
    {0x3F, 0x36, 0x39, 0x30}, {0x3F, 0x36, 0x38, 0x2F}, {0x3F, 0x36, 0x39, 0x30}, {0x3F, 0x36, 0x39, 0x30},
};

// One instance per table: the processor that selects it, record 0's exact lane values, the values
// each lane's second byte and third-minus-fourth difference may take, and the value repeated in
// every byte-value slot.
struct TableSpec {
  const char* Name;
  UINT32 Signature;  // leaf-1 EAX of a processor the table serves
  const UINT8 (*Record0Lanes)[4];
  std::vector<int> AllowedB1;
  std::vector<int> AllowedB2MinusB3;
  UINT8 ByteValue;
  // Lets gtest print a failing parameter by its table name instead of its raw bytes.
  friend void PrintTo(const TableSpec& Case, std::ostream* Out) { *Out << Case.Name; }
};

class LinkParamTable : public BoardPeiPlatform, public ::testing::WithParamInterface<TableSpec> {
 protected:
  void SetUp() override { ASSERT_EQ(RunEntry(), EFI_SUCCESS); }

  // The table slot 5 hands out on this table's processor.
  const UINT8* TableBytes() {
    // The other leaf-1 registers are zero; the choice depends on EAX alone.
    platform.cpu.Leaves[1] = CPUID_REGISTERS{GetParam().Signature, 0, 0, 0};
    UINT32* Size = module.Memory<UINT32>();
    VOID** Cell = module.Memory<VOID*>();
    host::CallModule(Hook<BOARD_PEI_HOOK_GET_LINK_PARAM_TABLE>(LINK_PARAM_TABLE_SLOT), static_cast<VOID*>(nullptr),
                     static_cast<VOID*>(nullptr), static_cast<VOID*>(nullptr), Size, static_cast<VOID*>(nullptr), Cell);
    // EXPECT rather than ASSERT, because this helper returns a value; each test checks the pointer
    // itself.
    EXPECT_EQ(*Size, RECORD_SIZE * 4);
    return reinterpret_cast<const UINT8*>(module.Slot(Cell, 0));
  }
};

// Records are ordered socket 0 link 0, socket 0 link 1, socket 1 link 0, socket 1 link 1. In every
// lane the first byte is 0x3F and byte1 + (byte2 − byte3) = 63. Example: table A lane 0
// {0x3F,0x35,0x3B,0x31} gives 53 + (59 − 49) = 63.
TEST_P(LinkParamTable, EveryRecordHasItsHeadLaneValuePropertiesAndByteValues) {
  const TableSpec& Spec = GetParam();
  const UINT8* Table = TableBytes();
  ASSERT_NE(Table, nullptr);
  const UINT8 Sockets[4] = {0, 0, 1, 1};
  const UINT8 Links[4] = {0, 1, 0, 1};
  const UINT8 FixedHead[8] = {0x08, 0x28, 0x32, 0x00, 0x02, 0x01, 0x41, 0x05};

  for (size_t Record = 0; Record < 4; ++Record) {
    SCOPED_TRACE(testing::Message() << Spec.Name << " record " << Record);
    const UINT8* R = Table + Record * RECORD_SIZE;
    EXPECT_EQ(R[0], Sockets[Record]);
    EXPECT_EQ(R[1], 0x07);
    EXPECT_EQ(R[2], 0x00);
    EXPECT_EQ(R[3], 0x2E);
    EXPECT_EQ(R[4], Links[Record]);
    EXPECT_EQ(std::memcmp(R + 5, FixedHead, sizeof FixedHead), 0);
    for (size_t Lane = 0; Lane < 20; ++Lane) {
      SCOPED_TRACE(testing::Message() << "lane " << Lane);
      const UINT8* L = R + LANE_OFFSET + 4 * Lane;
      const int B1 = L[1], B2MinusB3 = L[2] - L[3];
      EXPECT_EQ(L[0], 0x3F);
      EXPECT_EQ(B1 + B2MinusB3, 63);
      EXPECT_NE(std::find(Spec.AllowedB1.begin(), Spec.AllowedB1.end(), B1), Spec.AllowedB1.end()) << B1;
      EXPECT_NE(std::find(Spec.AllowedB2MinusB3.begin(), Spec.AllowedB2MinusB3.end(), B2MinusB3),
                Spec.AllowedB2MinusB3.end())
          << B2MinusB3;
    }
    for (size_t K = 0; K < 20; ++K) EXPECT_EQ(R[BYTE_VALUE_OFFSET + K], Spec.ByteValue) << "byte value " << K;
  }
}

// Only record 0's 80 lane bytes are compared byte for byte; the other records are held only to the
// rules of the previous test.
TEST_P(LinkParamTable, RecordZeroLanesAreTheTunedValues) {
  const UINT8* Table = TableBytes();
  ASSERT_NE(Table, nullptr);
  const UINT8* Lanes = Table + LANE_OFFSET;
  EXPECT_EQ(std::memcmp(Lanes, GetParam().Record0Lanes, 80), 0);
}

// The lambda names each instance A or B, after the table.
INSTANTIATE_TEST_SUITE_P(
    Tables, LinkParamTable,
    ::testing::Values(TableSpec{"A", 0x000306F0, RECORD0_LANES_A, {52, 53, 54, 55, 56}, {7, 8, 9, 10, 11}, 0x00},
                      TableSpec{"B", 0x000406F1, RECORD0_LANES_B, {54, 55}, {8, 9}, 0x1E}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
