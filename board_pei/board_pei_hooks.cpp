// The hooks of BOARD_PEI_HOOKS_PPI: board configuration bytes, the GPIO 47
// strap and the choice of link-parameter table. They read the hardware on
// every call and keep nothing.
#include "board_pei/board_pei_hooks.h"

#include "firmware/hardware_access.h"

namespace {

// Chipset GPIO block at I/O base 0x500.
constexpr UINT16 GPIO_LEVEL_8_15_PORT = 0x50D;   // input levels of GPIOs 8..15
constexpr UINT16 GPIO_USE_SELECT2_PORT = 0x530;  // GPIOs 32..63
constexpr UINT16 GPIO_IO_SELECT2_PORT = 0x534;
constexpr UINT16 GPIO_LEVEL2_PORT = 0x538;

constexpr UINT8 GPIO10_BIT = 0x04;                // in the GPIOs 8..15 byte
constexpr UINT32 GPIO40_41_59_BITS = 0x08000300;  // in the GPIOs 32..63 word
constexpr UINT32 GPIO47_BIT = 0x00008000;

constexpr UINT8 BOARD_CONFIG_BYTE0 = 0x3E;
constexpr UINT8 BOARD_CONFIG_BYTE1 = 0x09;
constexpr UINT8 BOARD_CONFIG_BYTE2 = 0x01;

// Leaf-1 EAX of the processor model that takes table A, stepping cleared.
constexpr UINT32 LINK_TABLE_A_SIGNATURE = 0x000306F0;
constexpr UINT32 STEPPING_MASK = 0x0000000F;

// 1 unless GPIO 10 is high and GPIOs 40, 41 and 59 are all low.
UINT8 ReadBoardStrapFlag() {
  if ((IoRead8(GPIO_LEVEL_8_15_PORT) & GPIO10_BIT) == 0) return 1;
  return (IoRead32(GPIO_LEVEL2_PORT) & GPIO40_41_59_BITS) != 0 ? 1 : 0;
}

}  // namespace

BOOLEAN EFIAPI PeiHookReturnFalse(VOID) { return FALSE; }

EFI_STATUS EFIAPI GetBoardConfigBytes(VOID* Ignored0, VOID* Ignored1, UINT8* Config, UINT8* Flag) {
  Config[0] = BOARD_CONFIG_BYTE0;
  Config[1] = BOARD_CONFIG_BYTE1;
  Config[2] = BOARD_CONFIG_BYTE2;
  Config[3] = ReadBoardStrapFlag();
  *Flag = 1;
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI GetGpio47Level(VOID) {
  // The use-select and I/O-select registers are read, and their values
  // dropped, before the level register; only the level decides.
  (VOID) IoRead32(GPIO_USE_SELECT2_PORT);
  (VOID) IoRead32(GPIO_IO_SELECT2_PORT);
  return (IoRead32(GPIO_LEVEL2_PORT) & GPIO47_BIT) != 0 ? TRUE : FALSE;
}

UINT32 EFIAPI GetLinkParamTable(VOID* Ignored0, VOID* Ignored1, VOID* Ignored2, UINT32* TableSize, VOID* Ignored4,
                                VOID** Table) {
  const UINT32 Signature = AsmCpuid(1, 0).Eax & ~STEPPING_MASK;
  const LINK_PARAM_RECORD* Chosen = Signature == LINK_TABLE_A_SIGNATURE ? LinkParamTableA : LinkParamTableB;
  // Handed out in place: the caller reads the table where the image holds it.
  *Table = const_cast<LINK_PARAM_RECORD*>(Chosen);
  *TableSize = LINK_PARAM_TABLE_SIZE;
  return 1;
}
