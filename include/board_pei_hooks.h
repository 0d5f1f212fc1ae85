/* BOARD_PEI_HOOKS_PPI, the hook table BoardHooksPei installs for the
 * platform's PEI code, and LINK_PARAM_RECORD, the record of the two
 * link-parameter tables its GetLinkParamTable hook hands out.
 *
 * C99. Include the platform's UEFI/PI base declarations first (UINT8 ...
 * UINT64, BOOLEAN, VOID, EFI_STATUS, EFI_GUID, EFIAPI): this header defines
 * none of them, so it sits beside any platform's own.
 *
 * The PPI is IA-32 code: nine 32-bit function pointers called with the
 * EFIAPI convention. A null slot is a hook this board does not provide. */
#ifndef BOARD_PEI_HOOKS_H_
#define BOARD_PEI_HOOKS_H_

/* The parameters a hook ignores are still declared: the caller pushes them. */
typedef BOOLEAN(EFIAPI* BOARD_PEI_HOOK_RETURN_FALSE)(VOID);
/* Config receives four bytes; *Flag is set to 1. Returns EFI_SUCCESS. */
typedef EFI_STATUS(EFIAPI* BOARD_PEI_HOOK_GET_BOARD_CONFIG_BYTES)(VOID* Ignored0, VOID* Ignored1, UINT8* Config,
                                                                  UINT8* Flag);
typedef BOOLEAN(EFIAPI* BOARD_PEI_HOOK_GET_GPIO47_LEVEL)(VOID);
/* *Table receives the address of the table for the installed processor, in
 * place in the module's image; *TableSize receives LINK_PARAM_TABLE_SIZE.
 * Returns 1. */
typedef UINT32(EFIAPI* BOARD_PEI_HOOK_GET_LINK_PARAM_TABLE)(VOID* Ignored0, VOID* Ignored1, VOID* Ignored2,
                                                            UINT32* TableSize, VOID* Ignored4, VOID** Table);
/* Type of the slots this board leaves empty (always null). */
typedef VOID(EFIAPI* BOARD_PEI_HOOK_EMPTY)(VOID);

typedef struct {
  BOARD_PEI_HOOK_RETURN_FALSE PeiHookReturnFalse;            /* slot 0 */
  BOARD_PEI_HOOK_EMPTY Empty1;                               /* slot 1, null */
  BOARD_PEI_HOOK_EMPTY Empty2;                               /* slot 2, null */
  BOARD_PEI_HOOK_GET_BOARD_CONFIG_BYTES GetBoardConfigBytes; /* slot 3 */
  BOARD_PEI_HOOK_GET_GPIO47_LEVEL GetGpio47Level;            /* slot 4 */
  BOARD_PEI_HOOK_GET_LINK_PARAM_TABLE GetLinkParamTable;     /* slot 5 */
  BOARD_PEI_HOOK_EMPTY Empty6;                               /* slot 6, null */
  BOARD_PEI_HOOK_EMPTY Empty7;                               /* slot 7, null */
  BOARD_PEI_HOOK_EMPTY Empty8;                               /* slot 8, null */
} BOARD_PEI_HOOKS_PPI;

#define BOARD_PEI_HOOKS_PPI_GUID                                                   \
  {                                                                                \
    0xA0E5A45F, 0x5374, 0x46B3, { 0xB5, 0x1E, 0xD3, 0x10, 0xB2, 0xC4, 0x8A, 0xAE } \
  }
/* The GUID's C name in BoardFirmwarePkg.dec: the platform build defines it
 * for a module whose descriptor lists it. */
extern EFI_GUID gBoardPeiHooksPpiGuid;

#define LINK_PARAM_LANE_COUNT 20
#define LINK_PARAM_RECORD_COUNT 4
#define LINK_PARAM_TABLE_SIZE 452

/* One link of one socket; a table is LINK_PARAM_RECORD_COUNT records, in
 * the order socket 0 link 0, socket 0 link 1, socket 1 link 0, socket 1
 * link 1, packed 113 bytes apart. */
#pragma pack(push, 1)
typedef struct {
  UINT8 Socket;
  UINT8 HeadBytes1To3[3];
  UINT8 Link;
  UINT8 HeadBytes5To12[8];
  UINT8 LaneValues[LINK_PARAM_LANE_COUNT][4]; /* each lane value as stored, lowest byte first */
  UINT8 ByteValues[LINK_PARAM_LANE_COUNT];
} LINK_PARAM_RECORD;
#pragma pack(pop)

#endif /* BOARD_PEI_HOOKS_H_ */
