// OverridePolicy, slot 8 of the hook table: board defaults for the
// per-socket port-group modes, fixed board values, strap-chosen fields, the
// port-group flag entries derived from the modes, and the PCD values the
// MAC hook and the platform read later.
//
// The policy record belongs to the caller; it is known here only by byte
// offsets, and written a byte at a time (it need not be aligned).
#include "board_dxe/board_dxe_hooks.h"
#include "firmware/hardware_access.h"

namespace {

// ---- Board straps ------------------------------------------------------------------
constexpr UINT16 STRAP_BIT_PORT = 0x50D;    // GPIOs 8..15
constexpr UINT8 STRAP_BIT = 0x04;           // GPIO 10
constexpr UINT16 STRAP_FIELD_PORT = 0x538;  // GPIOs 32..63
constexpr UINT32 STRAP_FIELD_MASK = 0x08000300;

enum BOARD_VARIANT : UINT8 { NoVariant, VariantK, VariantL, VariantM, VariantN };

struct BOARD_VARIANT_STRAPS {
  BOARD_VARIANT Variant;
  bool StrapBit;
  UINT32 StrapField;
};

constexpr BOARD_VARIANT_STRAPS BoardVariants[] = {
    {VariantK, true, 0x00000200},
    {VariantL, true, 0x08000000},
    {VariantM, true, 0x00000100},
    {VariantN, false, 0x08000300},
};

// ---- PCD tokens --------------------------------------------------------------------------
constexpr const volatile UINT32* StrapTokens[] = {&PcdBoardStrapValue1TokenNumber, &PcdBoardStrapValue2TokenNumber,
                                                  &PcdBoardStrapValue3TokenNumber, &PcdBoardStrapValue4TokenNumber};
constexpr UINT16 ROOT_PORT_BUS0_DEV3_FN2 = 0x001A;
constexpr UINT8 TWO_PORTS_PER_BUS = 2;
constexpr UINT16 NO_STRAP_TOKEN_VALUE = 0x8888;
constexpr UINT16 STRAP_B_TOKEN_VALUES[] = {0x8018, 0x8019, 0x801A, 0x801B};

// ---- Record layout ------------------------------------------------------------------------
constexpr UINTN GROUP0_MODE = 0x248;  // + socket
constexpr UINTN GROUP1_MODE = 0x24C;  // + socket
constexpr UINTN GROUP2_MODE = 0x250;  // + socket
constexpr UINTN INDEXED_FLAG = 0x0B;  // byte array, + i
constexpr UINTN INDEXED_WORD = 0x38;  // 16-bit array, + 2 * i
constexpr UINTN FLAG_ENTRY_A = 0x8CB;
constexpr UINTN FLAG_ENTRY_B = 0x964;
constexpr UINTN FLAG_ENTRY_SIZE = 11;
constexpr UINT8 MODE_NOT_SET = 0xFF;

// One entry of the indexed pair: flag byte i set to 1, 16-bit value i set to Value.
struct INDEXED_VALUE {
  UINT8 Index;
  UINT16 Value;
};

constexpr INDEXED_VALUE Socket0IndexedValues[] = {{0, 2}, {2, 1}, {6, 4}, {8, 14}};
constexpr INDEXED_VALUE Socket1IndexedValues[] = {{11, 16}, {13, 3}, {17, 18}};
constexpr INDEXED_VALUE StrapAOnlyIndexedValues[] = {{12, 17}};
constexpr INDEXED_VALUE StrapIndexedValues[] = {{18, 19}, {19, 20}, {20, 21}};

struct FIELD_VALUE {
  UINT16 Offset;
  UINT8 Value;
};

// Single fields written with either strap value; the socket 1 mode of
// group 2 follows below, as it differs between them.
constexpr FIELD_VALUE StrapFields[] = {
    {0xC63, 1}, {0x8CA, 0}, {0x24D, 0},  // socket 1, group 1 mode
};
constexpr UINTN SOCKET1_GROUP2_MODE = GROUP2_MODE + 1;

// Byte arrays written at positions 0 and 1 (strap A only) and 6 to 9 (both
// straps). Values are given for strap A; strap B writes ValueB at 6 to 9.
struct STRAP_ARRAY {
  UINT16 Base;
  UINT8 ValueA[6];  // positions 0, 1, 6, 7, 8, 9
  UINT8 ValueB[4];  // positions 6, 7, 8, 9
};

constexpr UINT8 StrapArrayPositions[6] = {0, 1, 6, 7, 8, 9};

constexpr STRAP_ARRAY StrapArrays[] = {
    {0x11E, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1}}, {0x14A, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1}},
    {0x176, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1}}, {0x1A2, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1}},
    {0x1CE, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}}, {0x1FA, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1}},
    {0x226, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1}}, {0x4AC, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1}},
    {0x4D8, {0, 1, 0, 1, 0, 1}, {0, 1, 0, 1}}, {0x504, {0, 0, 1, 1, 2, 2}, {0, 0, 1, 1}},
    {0xC38, {4, 4, 4, 4, 4, 4}, {4, 4, 4, 4}},
};

// ---- Port-group flags ------------------------------------------------------------------------
// Where a group's flags sit in an 11-byte flag entry, and the highest mode
// whose flag pattern it understands.
struct PORT_GROUP_FLAGS {
  UINT8 FirstByte;
  UINT8 ByteCount;
  UINT8 HighestMode;
};

constexpr PORT_GROUP_FLAGS PortGroupFlags[] = {
    {4, 3, 4},  // group 0: bytes 4, 5, 6
    {8, 3, 4},  // group 1: bytes 8, 9, 10
    {2, 1, 1},  // group 2: byte 2
};

// Flag pattern by mode, bit k for the group's byte k: entry B receives the
// whole pattern, entry A only its ones. Modes the group does not
// understand clear entry B.
constexpr UINT8 ModeFlagPatterns[] = {
    0b000,  // mode 0
    0b001,  // mode 1: first
    0b100,  // mode 2: third
    0b101,  // mode 3: first and third
    0b111,  // mode 4: all
};

// ---- Helpers ----------------------------------------------------------------------------------
BOARD_VARIANT ReadBoardVariant() {
  const bool StrapBit = (IoRead8(STRAP_BIT_PORT) & STRAP_BIT) != 0;
  const UINT32 StrapField = IoRead32(STRAP_FIELD_PORT) & STRAP_FIELD_MASK;
  for (const BOARD_VARIANT_STRAPS& Straps : BoardVariants) {
    if (Straps.StrapBit == StrapBit && Straps.StrapField == StrapField) return Straps.Variant;
  }
  return NoVariant;
}

VOID DefaultMode(UINT8* Record, UINTN Offset, UINT8 Mode) {
  if (Record[Offset] == MODE_NOT_SET) Record[Offset] = Mode;
}

VOID WriteIndexedValues(UINT8* Record, const INDEXED_VALUE* Values, UINTN Count) {
  for (UINTN K = 0; K < Count; ++K) {
    const UINTN Index = Values[K].Index;
    Record[INDEXED_FLAG + Index] = 1;
    Record[INDEXED_WORD + 2 * Index] = static_cast<UINT8>(Values[K].Value);
    Record[INDEXED_WORD + 2 * Index + 1] = static_cast<UINT8>(Values[K].Value >> 8);
  }
}

VOID SetPcdByte(UINTN Token, UINT8 Value) {
  PCD_PROTOCOL* Pcd = CachedPcdProtocol();
  if (Pcd != nullptr) Pcd->Set8(Token, Value);
}

// The ports-per-bus PCD and the root port (or port 2's root port) tell the
// MAC hook where this variant's adapter ports are.
VOID SetVariantPcds(BOARD_VARIANT Variant) {
  if (Variant == VariantK || Variant == VariantL) {
    SetPcdByte(PcdBoardPortsPerBusTokenNumber, TWO_PORTS_PER_BUS);
    SetPcdWord(PcdBoardRootPortTokenNumber, ROOT_PORT_BUS0_DEV3_FN2);
  } else if (Variant == VariantM || Variant == VariantN) {
    SetPcdByte(PcdBoardPortsPerBusTokenNumber, TWO_PORTS_PER_BUS);
    SetPcdWord(PcdBoardPort2RootPortTokenNumber, ROOT_PORT_BUS0_DEV3_FN2);
  }
}

VOID WriteStrapFields(UINT8* Record, UINT8 StrapByte) {
  const bool StrapA = StrapByte == STRAP_A;
  for (const FIELD_VALUE& Field : StrapFields) Record[Field.Offset] = Field.Value;
  Record[SOCKET1_GROUP2_MODE] = StrapA ? 0 : 1;

  for (const STRAP_ARRAY& Array : StrapArrays) {
    for (UINTN K = StrapA ? 0 : 2; K < CountOf(StrapArrayPositions); ++K) {
      Record[Array.Base + StrapArrayPositions[K]] = StrapA ? Array.ValueA[K] : Array.ValueB[K - 2];
    }
  }
  if (StrapA) WriteIndexedValues(Record, StrapAOnlyIndexedValues, CountOf(StrapAOnlyIndexedValues));
  WriteIndexedValues(Record, StrapIndexedValues, CountOf(StrapIndexedValues));
}

VOID SetStrapPcds(UINT8 StrapByte) {
  for (UINTN K = 0; K < CountOf(StrapTokens); ++K) {
    if (StrapByte == STRAP_B) {
      SetPcdWord(*StrapTokens[K], STRAP_B_TOKEN_VALUES[K]);
    } else if (StrapByte != STRAP_A) {
      SetPcdWord(*StrapTokens[K], NO_STRAP_TOKEN_VALUE);
    }
  }
}

VOID SetSocketFlags(UINT8* Record, UINT8 Socket) {
  UINT8* EntryA = Record + FLAG_ENTRY_A;
  UINT8* EntryB = Record + FLAG_ENTRY_B;
  SetPortModeFlags(2, Socket, Record[GROUP2_MODE + Socket], EntryA, EntryB);
  SetPortModeFlags(0, Socket, Record[GROUP0_MODE + Socket], EntryA, EntryB);
  SetPortModeFlags(1, Socket, Record[GROUP1_MODE + Socket], EntryA, EntryB);
}

}  // namespace

VOID SetPortModeFlags(UINT8 GroupType, UINT8 Socket, UINT8 Mode, UINT8* EntryABase, UINT8* EntryBBase) {
  if (GroupType >= CountOf(PortGroupFlags)) return;
  const PORT_GROUP_FLAGS& Group = PortGroupFlags[GroupType];
  const UINT8 Pattern = Mode <= Group.HighestMode ? ModeFlagPatterns[Mode] : 0;
  UINT8* EntryA = EntryABase + FLAG_ENTRY_SIZE * Socket + Group.FirstByte;
  UINT8* EntryB = EntryBBase + FLAG_ENTRY_SIZE * Socket + Group.FirstByte;
  for (UINTN K = 0; K < Group.ByteCount; ++K) {
    const UINT8 Flag = (Pattern >> K) & 1;
    if (Flag != 0) EntryA[K] = 1;
    EntryB[K] = Flag;
  }
}

EFI_STATUS EFIAPI OverridePolicy(POLICY_RECORD* PolicyRecord) {
  UINT8* Record = reinterpret_cast<UINT8*>(PolicyRecord);
  const UINT8 StrapByte = ReadStrapByte();
  const BOARD_VARIANT Variant = ReadBoardVariant();

  DefaultMode(Record, GROUP2_MODE, 0);
  DefaultMode(Record, GROUP0_MODE, 4);
  DefaultMode(Record, GROUP1_MODE, Variant != NoVariant ? 3 : 4);
  SetVariantPcds(Variant);
  WriteIndexedValues(Record, Socket0IndexedValues, CountOf(Socket0IndexedValues));
  SetSocketFlags(Record, 0);

  DefaultMode(Record, GROUP2_MODE + 1, 1);
  DefaultMode(Record, GROUP0_MODE + 1, 4);
  DefaultMode(Record, GROUP1_MODE + 1, 4);
  WriteIndexedValues(Record, Socket1IndexedValues, CountOf(Socket1IndexedValues));
  if (StrapByte == STRAP_A || StrapByte == STRAP_B) WriteStrapFields(Record, StrapByte);
  SetStrapPcds(StrapByte);
  SetSocketFlags(Record, 1);
  return EFI_SUCCESS;
}
