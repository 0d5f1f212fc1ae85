/* BOARD_DXE_HOOKS_PROTOCOL, the hook table BoardHooksDxe installs for the
 * platform's DXE code, with the caller-owned records its hooks fill in: the
 * two MAC areas of GetMacAddresses and the byte offsets of the policy
 * record that OverridePolicy edits.
 *
 * C99. Include the platform's UEFI base declarations first (UINT8 ...
 * UINT64, BOOLEAN, VOID, EFI_STATUS, EFI_GUID, EFIAPI): this header defines
 * none of them.
 *
 * The protocol is x86-64 code: ten function pointers called with the
 * EFIAPI convention; slot 7 is null. */
#ifndef BOARD_DXE_HOOKS_H_
#define BOARD_DXE_HOOKS_H_

/* ---- MAC areas (GetMacAddresses) ------------------------------------------- */
#define BOARD_MAC_ADDRESS_SIZE 6
#define BOARD_MAC_EXTRA_PORTS 3

#pragma pack(push, 1)
/* First argument: only bytes 4..9 are written. */
typedef struct {
  UINT8 Untouched[4];
  UINT8 Port0MacAddress[BOARD_MAC_ADDRESS_SIZE];
} BOARD_MAC_FIRST_AREA;

/* Second argument: the count byte, then the MAC addresses of ports 1..3. */
typedef struct {
  UINT8 AdditionalMacCount; /* 0, 1 or 3 by adapter type */
  UINT8 PortMacAddress[BOARD_MAC_EXTRA_PORTS][BOARD_MAC_ADDRESS_SIZE];
} BOARD_MAC_SECOND_AREA;
#pragma pack(pop)

/* ---- Policy record (OverridePolicy) ------------------------------------------
 * The record is the platform's; the hook edits it at these byte offsets and
 * writes nothing at or beyond POLICY_RECORD_MIN_SIZE. */
#define POLICY_RECORD_PORT_GROUP0_MODE(Socket) (0x248 + (Socket)) /* 8 bits */
#define POLICY_RECORD_PORT_GROUP1_MODE(Socket) (0x24C + (Socket)) /* 8 bits */
#define POLICY_RECORD_PORT_GROUP2_MODE(Socket) (0x250 + (Socket)) /* 8 bits */
#define POLICY_RECORD_PORT_MODE_NOT_SET 0xFF                      /* the hook fills in the board default */
#define POLICY_RECORD_FLAG_ENTRY_A(Socket) (0x8CB + 11 * (Socket))
#define POLICY_RECORD_FLAG_ENTRY_B(Socket) (0x964 + 11 * (Socket))
#define POLICY_RECORD_FLAG_ENTRY_SIZE 11
#define POLICY_RECORD_MIN_SIZE 0xC64

/* ---- The protocol ------------------------------------------------------------- */
typedef BOOLEAN(EFIAPI* BOARD_DXE_HOOK_RETURN_BOOLEAN)(VOID);
typedef EFI_STATUS(EFIAPI* BOARD_DXE_HOOK_RETURN_SUCCESS)(VOID);
/* Zeroes the 64-bit field at the start of Record and the 16-bit field after it. */
typedef EFI_STATUS(EFIAPI* BOARD_DXE_HOOK_CLEAR_RECORD_HEAD)(VOID* Record);
typedef EFI_STATUS(EFIAPI* BOARD_DXE_HOOK_GET_MAC_ADDRESSES)(BOARD_MAC_FIRST_AREA* First,
                                                             BOARD_MAC_SECOND_AREA* Second);
/* PolicyRecord must hold at least POLICY_RECORD_MIN_SIZE bytes. */
typedef EFI_STATUS(EFIAPI* BOARD_DXE_HOOK_OVERRIDE_POLICY)(VOID* PolicyRecord);
typedef EFI_STATUS(EFIAPI* BOARD_DXE_HOOK_PROGRAM_CPU_CSR_TABLE)(UINT64 Unused0, UINT8 Socket, UINT8 Unused2);
typedef VOID(EFIAPI* BOARD_DXE_HOOK_EMPTY)(VOID);

typedef struct {
  BOARD_DXE_HOOK_RETURN_BOOLEAN HookReturnFalse0;          /* slot 0: FALSE */
  BOARD_DXE_HOOK_RETURN_SUCCESS HookReturnSuccess1;        /* slot 1: EFI_SUCCESS */
  BOARD_DXE_HOOK_RETURN_BOOLEAN HookReturnFalse2;          /* slot 2: FALSE */
  BOARD_DXE_HOOK_CLEAR_RECORD_HEAD ClearRecordHead;        /* slot 3 */
  BOARD_DXE_HOOK_GET_MAC_ADDRESSES GetMacAddresses;        /* slot 4 */
  BOARD_DXE_HOOK_RETURN_BOOLEAN HookReturnTrue5;           /* slot 5: TRUE */
  BOARD_DXE_HOOK_RETURN_SUCCESS HookReturnSuccess6;        /* slot 6: EFI_SUCCESS */
  BOARD_DXE_HOOK_EMPTY Empty7;                             /* slot 7, null */
  BOARD_DXE_HOOK_OVERRIDE_POLICY OverridePolicy;           /* slot 8 */
  BOARD_DXE_HOOK_PROGRAM_CPU_CSR_TABLE ProgramCpuCsrTable; /* slot 9 */
} BOARD_DXE_HOOKS_PROTOCOL;

#define BOARD_DXE_HOOKS_PROTOCOL_GUID                                              \
  {                                                                                \
    0x6B588D7C, 0xC72E, 0x4A78, { 0x88, 0x58, 0x77, 0xE1, 0xDA, 0x8F, 0xC7, 0xF7 } \
  }
/* The GUID's C name in BoardFirmwarePkg.dec: the platform build defines it
 * for a module whose descriptor lists it. */
extern EFI_GUID gBoardDxeHooksProtocolGuid;

#endif /* BOARD_DXE_HOOKS_H_ */
