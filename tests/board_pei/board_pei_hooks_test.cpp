// The hooks of BOARD_PEI_HOOKS_PPI, called through the installed slot table
// as the platform's PEI code calls them: the strap flag, GPIO 47 and the
// link-parameter table choice.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/board_pei/board_pei_platform.h"

namespace {

using host::Access;
using host::AccessKind;

// SetUp runs the entry and then clears the bus log, so each test's log holds only the accesses
// made by the hook it calls.
class BoardPeiHooks : public BoardPeiPlatform {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunEntry(), EFI_SUCCESS);
    ASSERT_NE(Hooks(), nullptr);
    platform.bus.ClearLog();
  }
};

// One row per strap case: GPIO 10's level, the 32-bit level word of GPIOs 32..63 (register 0x38,
// port 0x538), and the fourth byte the hook must produce.
struct StrapFlagCase {
  bool Gpio10;
  UINT32 Level2;  // GPIOs 32..63
  UINT8 Flag;
};

class BoardConfigBytes : public BoardPeiHooks, public ::testing::WithParamInterface<StrapFlagCase> {};

TEST_P(BoardConfigBytes, FillsFourBytesWithTheStrapFlagLast) {
  // Other GPIOs of the 8..15 byte read high, so only GPIO 10 decides.
  board.gpio.SetRegister(0x0C, 0x0000FB00);
  board.gpio.SetLevel(10, GetParam().Gpio10);
  board.gpio.SetRegister(0x38, GetParam().Level2);
  // Config is filled with 0xCC before the call, so any byte the hook writes past the fourth shows
  // up as a difference.
  UINT8* Config = module.Memory<UINT8>(8);
  UINT8* Flag = module.Memory<UINT8>();
  std::fill(Config, Config + 8, 0xCC);
  *Flag = 0xCC;

  EXPECT_EQ(host::CallModule(Hook<BOARD_PEI_HOOK_GET_BOARD_CONFIG_BYTES>(BOARD_CONFIG_BYTES_SLOT),
                             static_cast<VOID*>(nullptr), static_cast<VOID*>(nullptr), Config, Flag),
            EFI_SUCCESS);

  // Only the first four bytes are written: three fixed bytes, then the strap flag. The separate
  // flag pointer always gets 1.
  const UINT8 Expected[8] = {0x3E, 0x09, 0x01, GetParam().Flag, 0xCC, 0xCC, 0xCC, 0xCC};
  EXPECT_EQ(std::vector<UINT8>(Config, Config + 8), std::vector<UINT8>(Expected, Expected + 8));
  EXPECT_EQ(*Flag, 1);
  // With GPIO 10 low the word of GPIOs 32..63 is not read at all.
  EXPECT_EQ(platform.bus.AccessesTo(AccessKind::IoRead, 0x538).size(), GetParam().Gpio10 ? 1u : 0u);
}

// In the level word, bit 8 is GPIO 40, bit 9 is GPIO 41 and bit 27 is GPIO 59; 0xF7FFFCFF has
// every bit set except those three. The flag is 1 when GPIO 10 is low, or when any of the three is
// high.
INSTANTIATE_TEST_SUITE_P(Gpio10And40And41And59, BoardConfigBytes,
                         ::testing::Values(StrapFlagCase{false, 0x00000000, 1},  // GPIO 10 low: 1 whatever the rest
                                           StrapFlagCase{false, 0x08000300, 1},
                                           StrapFlagCase{true, 0x00000000, 0},  // GPIO 10 high, 40/41/59 low: 0
                                           StrapFlagCase{true, 0xF7FFFCFF, 0},  // every other GPIO high: still 0
                                           StrapFlagCase{true, 0x00000100, 1},  // GPIO 40
                                           StrapFlagCase{true, 0x00000200, 1},  // GPIO 41
                                           StrapFlagCase{true, 0x08000000, 1},  // GPIO 59
                                           StrapFlagCase{true, 0x08000300, 1}));

struct Gpio47Case {
  UINT32 Level2;
  BOOLEAN High;
};

class Gpio47Level : public BoardPeiHooks, public ::testing::WithParamInterface<Gpio47Case> {};

// The hook reads registers 0x30, 0x34 and 0x38 as 4-byte I/O at ports 0x530, 0x534 and 0x538, in
// that order. It returns bit 15 of the last value, which is GPIO 47 (32 + 15).
TEST_P(Gpio47Level, AnswersFromBit15OfTheLevelRegisterAfterReadingTheSelects) {
  board.gpio.SetRegister(0x30, 0x12345678);
  board.gpio.SetRegister(0x34, 0x9ABCDEF0);
  board.gpio.SetRegister(0x38, GetParam().Level2);

  EXPECT_EQ(host::CallModule(Hook<BOARD_PEI_HOOK_GET_GPIO47_LEVEL>(GPIO47_LEVEL_SLOT)), GetParam().High);

  const std::vector<Access> Expected = {
      {AccessKind::IoRead, 0x530, 4, 0x12345678, true},
      {AccessKind::IoRead, 0x534, 4, 0x9ABCDEF0, true},
      {AccessKind::IoRead, 0x538, 4, GetParam().Level2, true},
  };
  EXPECT_EQ(platform.bus.Log(), Expected);
}

// Bit 15 alone and all bits set give TRUE; all clear, all but bit 15, and the neighbouring bits 14
// and 16 give FALSE.
INSTANTIATE_TEST_SUITE_P(Level2, Gpio47Level,
                         ::testing::Values(Gpio47Case{0x00008000, TRUE}, Gpio47Case{0xFFFFFFFF, TRUE},
                                           Gpio47Case{0x00000000, FALSE}, Gpio47Case{0xFFFF7FFF, FALSE},
                                           Gpio47Case{0x00004000, FALSE}, Gpio47Case{0x00010000, FALSE}));

struct LinkTableCase {
  UINT32 Signature;  // leaf-1 EAX
  bool TableA;
};

class LinkParamTableChoice : public BoardPeiHooks, public ::testing::WithParamInterface<LinkTableCase> {};

// Only leaf-1 EAX varies between cases. The hook returns 1, stores 452 as the size and writes the
// table's address into the cell. The table is not copied, and the log must hold nothing but the
// one CPUID.
TEST_P(LinkParamTableChoice, ModelSignatureSelectsTheTableHandedOutInPlace) {
  platform.cpu.Leaves[1] = CPUID_REGISTERS{GetParam().Signature, 0x00200800, 0x7FFEFBFF, 0xBFEBFBFF};
  UINT32* Size = module.Memory<UINT32>();
  VOID** TableCell = module.Memory<VOID*>();

  EXPECT_EQ(host::CallModule(Hook<BOARD_PEI_HOOK_GET_LINK_PARAM_TABLE>(LINK_PARAM_TABLE_SLOT),
                             static_cast<VOID*>(nullptr), static_cast<VOID*>(nullptr), static_cast<VOID*>(nullptr),
                             Size, static_cast<VOID*>(nullptr), TableCell),
            1u);

  EXPECT_EQ(*Size, 452u);
  // The cell is read at the module's pointer width, not the host's.
  const VOID* Table = reinterpret_cast<const VOID*>(module.Slot(TableCell, 0));
  // Handed out in place, and the chosen one.
  if (module.IsImage()) EXPECT_TRUE(module.InImage(Table));
  const VOID* Chosen =
      GetParam().TableA ? static_cast<const VOID*>(LinkParamTableA) : static_cast<const VOID*>(LinkParamTableB);
  // In image mode the module's copy sits at its own address, so only the contents can be compared
  // there.
  if (!module.IsImage()) EXPECT_EQ(Table, Chosen);
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(std::memcmp(Table, Chosen, LINK_PARAM_TABLE_SIZE), 0);
  const std::vector<Access> Expected = {{AccessKind::Cpuid, 1, 4, GetParam().Signature, true}};
  EXPECT_EQ(platform.bus.Log(), Expected);
}

// Table A is chosen for 0x000306F0 with any value in the low four bits (the stepping). Each B case
// changes one other field of EAX, or is zero.
INSTANTIATE_TEST_SUITE_P(Signatures, LinkParamTableChoice,
                         ::testing::Values(LinkTableCase{0x000306F0, true}, LinkTableCase{0x000306F4, true},
                                           LinkTableCase{0x000306FF, true},
                                           LinkTableCase{0x000306E4, false},  // previous model
                                           LinkTableCase{0x000406F1, false},  // next model
                                           LinkTableCase{0x000316F0, false},  // another model number
                                           LinkTableCase{0x000307F0, false},  // another family
                                           LinkTableCase{0x010306F0, false},  // extended family set
                                           LinkTableCase{0x000306D0, false},  // one model bit off
                                           LinkTableCase{0x00000000, false}));

}  // namespace
