// OverridePolicy on boards of every strap and variant: the policy record's
// bytes (every byte the hook must not touch keeps its marker), the port-group
// flag entries and the PCD writes, in order.
#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "tests/board_dxe/board_dxe_platform.h"

namespace {

constexpr UINT8 RECORD_MARKER = 0x5A;
constexpr size_t RECORD_SIZE = 0xD00;

// Mode bytes in this order: group 0 socket 0, socket 1 (0x248, 0x249),
// group 1 (0x24C, 0x24D), group 2 (0x250, 0x251).
using Modes = std::array<UINT8, 6>;
constexpr UINTN MODE_OFFSETS[6] = {0x248, 0x249, 0x24C, 0x24D, 0x250, 0x251};
constexpr Modes UNSET = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct PcdWrite {
  const char* Member;
  UINTN Token;
  UINT64 Value;
};

struct PolicyCase {
  const char* Name;
  UINT8 StrapPort;    // port 0x548; the strap byte is bits 4, 1, 0
  bool StrapBit;      // GPIO 10, bit 2 of port 0x50D
  UINT32 StrapField;  // port 0x538 (GPIOs 32..63), bits 27, 9, 8 used
  Modes Preset;
  Modes Expected;
  std::vector<PcdWrite> Pcd;
  friend void PrintTo(const PolicyCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

const std::vector<PcdWrite> NO_STRAP_TOKENS = {
    {"Set16", 11, 0x8888}, {"Set16", 12, 0x8888}, {"Set16", 13, 0x8888}, {"Set16", 14, 0x8888}};

std::vector<PcdWrite> Then(std::vector<PcdWrite> A, const std::vector<PcdWrite>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// Bits outside the ones each strap uses, set on every board to show they are masked off.
constexpr UINT8 STRAP_PORT_NOISE = 0xEC;
constexpr UINT32 STRAP_FIELD_NOISE = 0x00400001;

const PolicyCase CASES[] = {
    {"NoStrapNoVariantAllUnset", 0x00, false, 0, UNSET, {4, 4, 4, 4, 0, 1}, NO_STRAP_TOKENS},
    {"VariantMStrap12",
     0x12,
     true,
     0x00000100,
     {1, 2, 0xFF, 3, 1, 0},
     {1, 2, 3, 0, 1, 0},
     {{"Set8", 89, 2}, {"Set16", 87, 0x001A}}},
    {"VariantKStrap11AllUnset",
     0x11,
     true,
     0x00000200,
     UNSET,
     {4, 4, 3, 0, 0, 1},
     {{"Set8", 89, 2},
      {"Set16", 1, 0x001A},
      {"Set16", 11, 0x8018},
      {"Set16", 12, 0x8019},
      {"Set16", 13, 0x801A},
      {"Set16", 14, 0x801B}}},
    {"VariantLStrap13SelectsNoStrapFields",
     0x13,
     true,
     0x08000000,
     UNSET,
     {4, 4, 3, 4, 0, 1},
     Then({{"Set8", 89, 2}, {"Set16", 1, 0x001A}}, NO_STRAP_TOKENS)},
    {"VariantNStrap10",
     0x10,
     false,
     0x08000300,
     {2, 3, 0xFF, 0xFF, 0xFF, 0xFF},
     {2, 3, 3, 4, 0, 1},
     Then({{"Set8", 89, 2}, {"Set16", 87, 0x001A}}, NO_STRAP_TOKENS)},
    {"StrapBitWithVariantNFieldIsNoVariant", 0x00, true, 0x08000300, UNSET, {4, 4, 4, 4, 0, 1}, NO_STRAP_TOKENS},
    {"CallerModesKeptAndModeZeroClears", 0x00, false, 0, {1, 2, 3, 0, 1, 2}, {1, 2, 3, 0, 1, 2}, NO_STRAP_TOKENS},
    {"Strap12OverridesCallerSocket1Modes", 0x12, false, 0, {3, 3, 3, 3, 1, 1}, {3, 3, 3, 0, 1, 0}, {}},
    // Byte 0x251 preset to a value other than strap 0x11's: the strap fields write 1 over it.
    {"Strap11OverridesCallerSocket1Modes",
     0x11,
     false,
     0,
     {3, 3, 3, 3, 1, 2},
     {3, 3, 3, 0, 1, 1},
     {{"Set16", 11, 0x8018}, {"Set16", 12, 0x8019}, {"Set16", 13, 0x801A}, {"Set16", 14, 0x801B}}},
    {"UnknownModesClearEntryB", 0x00, false, 0, {5, 0x80, 7, 0xFE, 2, 4}, {5, 0x80, 7, 0xFE, 2, 4}, NO_STRAP_TOKENS},
};

// ---- The record the hook should leave, built from the board's tables ------------------------------

// (i, number): flag byte 0x0B + i set to 1, 16-bit 0x38 + 2i set to number.
const std::vector<std::pair<UINTN, UINT16>> INDEXED_ALWAYS = {{0, 2},   {2, 1},  {6, 4},  {8, 14},
                                                              {11, 16}, {13, 3}, {17, 18}};
const std::vector<std::pair<UINTN, UINT16>> INDEXED_WITH_STRAP12 = {{12, 17}};
const std::vector<std::pair<UINTN, UINT16>> INDEXED_WITH_EITHER_STRAP = {{18, 19}, {19, 20}, {20, 21}};

// Byte arrays of the strap fields: values at j = 0, 1, 6, 7, 8, 9; -1 stands
// for t (1 with strap 0x12, 0 with 0x11) and -2 for t + 1.
struct StrapArray {
  UINTN Base;
  int Values[6];
};
const StrapArray STRAP_ARRAYS[] = {
    {0x11E, {1, 1, 1, 1, 1, 1}},     {0x14A, {1, 1, 1, 1, 1, 1}}, {0x176, {1, 1, 1, 1, 1, 1}},
    {0x1A2, {1, 1, 1, 1, 1, 1}},     {0x1CE, {0, 0, 0, 0, 0, 0}}, {0x1FA, {1, 1, 1, 1, 1, 1}},
    {0x226, {1, 1, 1, 1, 1, 1}},     {0x4AC, {1, 1, 1, 1, 1, 1}}, {0x4D8, {0, 1, 0, 1, 0, 1}},
    {0x504, {0, 0, -1, -1, -2, -2}}, {0xC38, {4, 4, 4, 4, 4, 4}},
};

// Flag bytes of groups 0 and 1 by mode: 1 set, 0 cleared, -1 not written.
struct GroupFlags {
  int A[3];
  int B[3];
};
GroupFlags FlagsForMode(UINT8 Mode) {
  switch (Mode) {
    case 1:
      return {{1, -1, -1}, {1, 0, 0}};
    case 2:
      return {{-1, -1, 1}, {0, 0, 1}};
    case 3:
      return {{1, -1, 1}, {1, 0, 1}};
    case 4:
      return {{1, 1, 1}, {1, 1, 1}};
    default:
      return {{-1, -1, -1}, {0, 0, 0}};
  }
}

std::vector<UINT8> ExpectedRecord(const PolicyCase& C) {
  std::vector<UINT8> R(RECORD_SIZE, RECORD_MARKER);
  const UINT8 Strap = C.StrapPort & 0x13;
  auto Indexed = [&](const std::vector<std::pair<UINTN, UINT16>>& Values) {
    for (auto [I, Number] : Values) {
      R[0x0B + I] = 1;
      R[0x38 + 2 * I] = static_cast<UINT8>(Number);
      R[0x38 + 2 * I + 1] = static_cast<UINT8>(Number >> 8);
    }
  };
  Indexed(INDEXED_ALWAYS);
  if (Strap == 0x12 || Strap == 0x11) {
    const int T = Strap == 0x12 ? 1 : 0;
    R[0xC63] = 1;
    R[0x8CA] = 0;
    static constexpr UINTN POSITIONS[6] = {0, 1, 6, 7, 8, 9};
    for (const StrapArray& A : STRAP_ARRAYS)
      for (int K = Strap == 0x12 ? 0 : 2; K < 6; ++K)
        R[A.Base + POSITIONS[K]] = static_cast<UINT8>(A.Values[K] == -1 ? T : A.Values[K] == -2 ? T + 1 : A.Values[K]);
    if (Strap == 0x12) Indexed(INDEXED_WITH_STRAP12);
    Indexed(INDEXED_WITH_EITHER_STRAP);
  }
  for (int K = 0; K < 6; ++K) R[MODE_OFFSETS[K]] = C.Expected[K];
  for (UINTN S = 0; S < 2; ++S) {
    UINT8* A = &R[0x8CB + 11 * S];
    UINT8* B = &R[0x964 + 11 * S];
    const UINT8 GroupModes[2] = {C.Expected[S], C.Expected[2 + S]};
    for (int G = 0; G < 2; ++G) {
      const GroupFlags F = FlagsForMode(GroupModes[G]);
      for (int K = 0; K < 3; ++K) {
        if (F.A[K] >= 0) A[4 * (G + 1) + K] = static_cast<UINT8>(F.A[K]);
        B[4 * (G + 1) + K] = static_cast<UINT8>(F.B[K]);
      }
    }
    const bool Group2Mode1 = C.Expected[4 + S] == 1;
    if (Group2Mode1) A[2] = 1;
    B[2] = Group2Mode1 ? 1 : 0;
  }
  return R;
}

class PolicyOverrides : public BoardDxePlatform, public ::testing::WithParamInterface<PolicyCase> {
 protected:
  PolicyOverrides() : PolicyOverrides(MODULE_IMAGE_PATH, [](UINTN Token) { return Token; }) {}
  // The module from ImagePath, whose PCD numbers are Number(default number).
  template <typename Numbering>
  PolicyOverrides(const std::string& ImagePath, Numbering Number) : BoardDxePlatform(ImagePath) {
    for (UINTN Token : {1, 87, 11, 12, 13, 14}) board.pcd.Define(Number(Token), 2, 0x7777);
    board.pcd.Define(Number(89), 1, 0x77);
  }

  void Board(const PolicyCase& C) {
    board.gpio.SetRegister(0x48, C.StrapPort | STRAP_PORT_NOISE);
    board.gpio.SetRegister(0x0C, 0xFFFFFBFF);  // every level but GPIO 10's high
    board.gpio.SetLevel(10, C.StrapBit);
    board.gpio.SetRegister(0x38, C.StrapField | STRAP_FIELD_NOISE);
  }

  std::vector<UINT8> Record(const Modes& Preset) {
    std::vector<UINT8> R(RECORD_SIZE, RECORD_MARKER);
    for (int K = 0; K < 6; ++K) R[MODE_OFFSETS[K]] = Preset[K];
    return R;
  }

  // The hook on a record in memory the module can see, copied back to R.
  EFI_STATUS OverridePolicy(std::vector<UINT8>& R) {
    UINT8* Shared = module.Memory<UINT8>(R.size());
    std::copy(R.begin(), R.end(), Shared);
    const EFI_STATUS Status = host::CallModule(Hooks()->OverridePolicy, reinterpret_cast<POLICY_RECORD*>(Shared));
    std::copy(Shared, Shared + R.size(), R.begin());
    return Status;
  }

  std::vector<host::PcdPpi::Call> PcdCalls(const std::vector<PcdWrite>& Writes) {
    std::vector<host::PcdPpi::Call> Calls;
    for (auto& W : Writes) Calls.push_back({W.Member, W.Token, W.Value, EFI_SUCCESS});
    return Calls;
  }
};

void ExpectSameBytes(const std::vector<UINT8>& Actual, const std::vector<UINT8>& Expected) {
  ASSERT_EQ(Actual.size(), Expected.size());
  for (size_t K = 0; K < Actual.size(); ++K)
    EXPECT_EQ(int(Actual[K]), int(Expected[K])) << "record byte 0x" << std::hex << K;
}

TEST_P(PolicyOverrides, FillsTheRecordAndThePcds) {
  const PolicyCase& C = GetParam();
  Board(C);
  InstallPcd();
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  std::vector<UINT8> R = Record(C.Preset);

  EXPECT_EQ(OverridePolicy(R), EFI_SUCCESS);

  ExpectSameBytes(R, ExpectedRecord(C));
  EXPECT_EQ(board.pcd.Calls(), PcdCalls(C.Pcd));
}

INSTANTIATE_TEST_SUITE_P(Boards, PolicyOverrides, ::testing::ValuesIn(CASES),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A platform build patched the image's token numbers at the descriptor's
// offsets: every board's writes go to the PCDs the new numbers name, in the
// same order with the same values, and none to the default numbers.
class PatchedTokenPolicy : public PolicyOverrides {
 protected:
  PatchedTokenPolicy() : PolicyOverrides(PatchedTokenImage(), PatchedNumber) {}
  void SetUp() override {
    if (!module.IsImage()) GTEST_SKIP() << "the host build's token numbers are constants";
  }
};

TEST_P(PatchedTokenPolicy, WritesThePcdsThePatchedNumbersName) {
  const PolicyCase& C = GetParam();
  Board(C);
  InstallPcd();
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  std::vector<UINT8> R = Record(C.Preset);

  EXPECT_EQ(OverridePolicy(R), EFI_SUCCESS);

  ExpectSameBytes(R, ExpectedRecord(C));
  std::vector<PcdWrite> Patched = C.Pcd;
  for (PcdWrite& W : Patched) W.Token = PatchedNumber(W.Token);
  EXPECT_EQ(board.pcd.Calls(), PcdCalls(Patched));
}

INSTANTIATE_TEST_SUITE_P(Boards, PatchedTokenPolicy, ::testing::ValuesIn(CASES),
                         [](const auto& Info) { return std::string(Info.param.Name); });

using PolicyOverridesAgain = PolicyOverrides;

TEST_F(PolicyOverridesAgain, SecondCallGivesTheSameRecordAndRepeatsThePcdWrites) {
  const PolicyCase& C = CASES[2];  // variant K, strap 0x11
  Board(C);
  InstallPcd();
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  std::vector<UINT8> R = Record(C.Preset);

  ASSERT_EQ(OverridePolicy(R), EFI_SUCCESS);
  ASSERT_EQ(OverridePolicy(R), EFI_SUCCESS);

  ExpectSameBytes(R, ExpectedRecord(C));
  EXPECT_EQ(board.pcd.Calls(), PcdCalls(Then(C.Pcd, C.Pcd)));
}

TEST_F(PolicyOverridesAgain, WithoutPcdProtocolTheRecordIsStillFilled) {
  const PolicyCase& C = CASES[1];  // variant M, strap 0x12
  Board(C);
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  std::vector<UINT8> R = Record(C.Preset);

  EXPECT_EQ(OverridePolicy(R), EFI_SUCCESS);

  ExpectSameBytes(R, ExpectedRecord(C));
  EXPECT_TRUE(board.pcd.Calls().empty());
}

TEST_F(PolicyOverridesAgain, FailingPcdWritesChangeNothingElse) {
  const PolicyCase& C = CASES[2];
  Board(C);
  InstallPcd();
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  platform.faults.Fail("PcdSet8", 0, EFI_DEVICE_ERROR);
  platform.faults.Fail("PcdSet16", 0, EFI_DEVICE_ERROR);
  std::vector<UINT8> R = Record(C.Preset);

  EXPECT_EQ(OverridePolicy(R), EFI_SUCCESS);

  ExpectSameBytes(R, ExpectedRecord(C));
  EXPECT_EQ(board.pcd.Calls().size(), C.Pcd.size());
}

TEST_F(PolicyOverridesAgain, SetPortModeFlagsIgnoresOtherGroupTypes) {
  SkipOnImage();
  if (IsSkipped()) return;
  std::vector<UINT8> A(22, RECORD_MARKER), B(22, RECORD_MARKER);

  SetPortModeFlags(3, 1, 4, A.data(), B.data());

  EXPECT_EQ(A, std::vector<UINT8>(22, RECORD_MARKER));
  EXPECT_EQ(B, std::vector<UINT8>(22, RECORD_MARKER));
}

}  // namespace
