// BOARD_PEI_HOOKS_PPI, the nine-slot hook table BoardHooksPei publishes for
// the platform's PEI initialisation code, and LINK_PARAM_RECORD, the record
// of the two interconnect link-parameter tables its slot 5 hands out.
#pragma once
#include "firmware/base_types.h"
#include "firmware/pei_services.h"

// ---- Hook types --------------------------------------------------------------
// The platform passes parameters the hooks ignore; they are declared so that
// the table's types say what the caller pushes.
using BOARD_PEI_HOOK_RETURN_FALSE = BOOLEAN(EFIAPI*)(VOID);
using BOARD_PEI_HOOK_GET_BOARD_CONFIG_BYTES = EFI_STATUS(EFIAPI*)(VOID* Ignored0, VOID* Ignored1, UINT8* Config,
                                                                  UINT8* Flag);
using BOARD_PEI_HOOK_GET_GPIO47_LEVEL = BOOLEAN(EFIAPI*)(VOID);
using BOARD_PEI_HOOK_GET_LINK_PARAM_TABLE = UINT32(EFIAPI*)(VOID* Ignored0, VOID* Ignored1, VOID* Ignored2,
                                                            UINT32* TableSize, VOID* Ignored4, VOID** Table);
// Type of the slots this board leaves empty (always null).
using BOARD_PEI_HOOK_EMPTY = VOID(EFIAPI*)(VOID);

struct BOARD_PEI_HOOKS_PPI {
  BOARD_PEI_HOOK_RETURN_FALSE PeiHookReturnFalse;
  BOARD_PEI_HOOK_EMPTY Empty1;
  BOARD_PEI_HOOK_EMPTY Empty2;
  BOARD_PEI_HOOK_GET_BOARD_CONFIG_BYTES GetBoardConfigBytes;
  BOARD_PEI_HOOK_GET_GPIO47_LEVEL GetGpio47Level;
  BOARD_PEI_HOOK_GET_LINK_PARAM_TABLE GetLinkParamTable;
  BOARD_PEI_HOOK_EMPTY Empty6;
  BOARD_PEI_HOOK_EMPTY Empty7;
  BOARD_PEI_HOOK_EMPTY Empty8;
};
static_assert(sizeof(BOARD_PEI_HOOKS_PPI) == EfiSlot(0, 9));
static_assert(EFI_OFFSET_OF(BOARD_PEI_HOOKS_PPI, GetBoardConfigBytes) == EfiSlot(0, 3));
static_assert(EFI_OFFSET_OF(BOARD_PEI_HOOKS_PPI, GetGpio47Level) == EfiSlot(0, 4));
static_assert(EFI_OFFSET_OF(BOARD_PEI_HOOKS_PPI, GetLinkParamTable) == EfiSlot(0, 5));
static_assert(EFI_OFFSET_OF(BOARD_PEI_HOOKS_PPI, Empty8) == EfiSlot(0, 8));

inline constexpr EFI_GUID BOARD_PEI_HOOKS_PPI_GUID = {
    0xA0E5A45F, 0x5374, 0x46B3, {0xB5, 0x1E, 0xD3, 0x10, 0xB2, 0xC4, 0x8A, 0xAE}};

// ---- Link-parameter tables ------------------------------------------------------
inline constexpr UINTN LINK_PARAM_LANE_COUNT = 20;
inline constexpr UINTN LINK_PARAM_RECORD_COUNT = 4;

// One link of one socket. Packed: the platform's interconnect code reads the
// records at fixed byte offsets, 113 bytes apart.
#pragma pack(push, 1)
struct LINK_PARAM_RECORD {
  UINT8 Socket;
  UINT8 HeadBytes1To3[3];
  UINT8 Link;
  UINT8 HeadBytes5To12[8];
  // Each lane value as stored, lowest byte first.
  UINT8 LaneValues[LINK_PARAM_LANE_COUNT][4];
  UINT8 ByteValues[LINK_PARAM_LANE_COUNT];
};
#pragma pack(pop)
static_assert(sizeof(LINK_PARAM_RECORD) == 113 && alignof(LINK_PARAM_RECORD) == 1);
static_assert(EFI_OFFSET_OF(LINK_PARAM_RECORD, Link) == 4);
static_assert(EFI_OFFSET_OF(LINK_PARAM_RECORD, HeadBytes5To12) == 5);
static_assert(EFI_OFFSET_OF(LINK_PARAM_RECORD, LaneValues) == 13);
static_assert(EFI_OFFSET_OF(LINK_PARAM_RECORD, ByteValues) == 93);

inline constexpr UINT32 LINK_PARAM_TABLE_SIZE = 452;
static_assert(sizeof(LINK_PARAM_RECORD) * LINK_PARAM_RECORD_COUNT == LINK_PARAM_TABLE_SIZE);

// Records in the order socket 0 link 0, socket 0 link 1, socket 1 link 0,
// socket 1 link 1. Table A serves one processor model, table B all others.
extern const LINK_PARAM_RECORD LinkParamTableA[LINK_PARAM_RECORD_COUNT];
extern const LINK_PARAM_RECORD LinkParamTableB[LINK_PARAM_RECORD_COUNT];

// ---- The module's entry point and hooks ------------------------------------------
extern "C" EFI_STATUS EFIAPI BoardHooksPeiEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);

BOOLEAN EFIAPI PeiHookReturnFalse(VOID);
EFI_STATUS EFIAPI GetBoardConfigBytes(VOID* Ignored0, VOID* Ignored1, UINT8* Config, UINT8* Flag);
BOOLEAN EFIAPI GetGpio47Level(VOID);
UINT32 EFIAPI GetLinkParamTable(VOID* Ignored0, VOID* Ignored1, VOID* Ignored2, UINT32* TableSize, VOID* Ignored4,
                                VOID** Table);
