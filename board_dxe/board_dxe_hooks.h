// BOARD_DXE_HOOKS_PROTOCOL, the ten-slot hook table BoardHooksDxe publishes
// for the platform's DXE initialisation code, and the routines the module's
// files share: PCD access, CPUID, the IOBP sideband access and the CPU
// register table walk.
#pragma once
#include "firmware/base_types.h"
#include "firmware/pcd_protocol.h"
#include "firmware/system_table.h"

// ---- Hook types --------------------------------------------------------------
// The caller's policy record. Its layout belongs to the platform; the policy
// hook knows it only by byte offsets.
struct POLICY_RECORD;

using BOARD_DXE_HOOK_RETURN_FALSE = BOOLEAN(EFIAPI*)(VOID);
using BOARD_DXE_HOOK_RETURN_TRUE = BOOLEAN(EFIAPI*)(VOID);
using BOARD_DXE_HOOK_RETURN_SUCCESS = EFI_STATUS(EFIAPI*)(VOID);
using BOARD_DXE_HOOK_CLEAR_RECORD_HEAD = EFI_STATUS(EFIAPI*)(VOID* Record);
using BOARD_DXE_HOOK_GET_MAC_ADDRESSES = EFI_STATUS(EFIAPI*)(UINT8* FirstArea, UINT8* SecondArea);
using BOARD_DXE_HOOK_OVERRIDE_POLICY = EFI_STATUS(EFIAPI*)(POLICY_RECORD* Record);
using BOARD_DXE_HOOK_PROGRAM_CPU_CSR_TABLE = EFI_STATUS(EFIAPI*)(UINT64 Ignored0, UINT8 Socket, UINT8 Ignored2);
// Type of the slot this board leaves empty (always null).
using BOARD_DXE_HOOK_EMPTY = VOID(EFIAPI*)(VOID);

struct BOARD_DXE_HOOKS_PROTOCOL {
  BOARD_DXE_HOOK_RETURN_FALSE HookReturnFalse0;
  BOARD_DXE_HOOK_RETURN_SUCCESS HookReturnSuccess1;
  BOARD_DXE_HOOK_RETURN_FALSE HookReturnFalse2;
  BOARD_DXE_HOOK_CLEAR_RECORD_HEAD ClearRecordHead;
  BOARD_DXE_HOOK_GET_MAC_ADDRESSES GetMacAddresses;
  BOARD_DXE_HOOK_RETURN_TRUE HookReturnTrue5;
  BOARD_DXE_HOOK_RETURN_SUCCESS HookReturnSuccess6;
  BOARD_DXE_HOOK_EMPTY Empty7;
  BOARD_DXE_HOOK_OVERRIDE_POLICY OverridePolicy;
  BOARD_DXE_HOOK_PROGRAM_CPU_CSR_TABLE ProgramCpuCsrTable;
};
static_assert(sizeof(BOARD_DXE_HOOKS_PROTOCOL) == EfiSlot(0, 10));
static_assert(EFI_OFFSET_OF(BOARD_DXE_HOOKS_PROTOCOL, ClearRecordHead) == EfiSlot(0, 3));
static_assert(EFI_OFFSET_OF(BOARD_DXE_HOOKS_PROTOCOL, GetMacAddresses) == EfiSlot(0, 4));
static_assert(EFI_OFFSET_OF(BOARD_DXE_HOOKS_PROTOCOL, Empty7) == EfiSlot(0, 7));
static_assert(EFI_OFFSET_OF(BOARD_DXE_HOOKS_PROTOCOL, OverridePolicy) == EfiSlot(0, 8));
static_assert(EFI_OFFSET_OF(BOARD_DXE_HOOKS_PROTOCOL, ProgramCpuCsrTable) == EfiSlot(0, 9));

inline constexpr EFI_GUID BOARD_DXE_HOOKS_PROTOCOL_GUID = {
    0x6B588D7C, 0xC72E, 0x4A78, {0x88, 0x58, 0x77, 0xE1, 0xDA, 0x8F, 0xC7, 0xF7}};

// ---- Entry points and module globals ---------------------------------------------
extern "C" EFI_STATUS EFIAPI BoardHooksDxeEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table);
EFI_STATUS EFIAPI BoardHooksDxeDriverEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table);
VOID EFIAPI ReadyToBootNotify(EFI_EVENT Event, VOID* Context);

// The entry point's own record of what the firmware handed the image.
extern EFI_HANDLE DriverImageHandle;
extern EFI_SYSTEM_TABLE* DriverSystemTable;
extern EFI_BOOT_SERVICES* DriverBootServices;
extern EFI_RUNTIME_SERVICES* DriverRuntimeServices;
extern EFI_EVENT ReadyToBootEvent;

// ---- The hooks --------------------------------------------------------------------
BOOLEAN EFIAPI DxeHookReturnFalse(VOID);
BOOLEAN EFIAPI DxeHookReturnTrue(VOID);
EFI_STATUS EFIAPI DxeHookReturnSuccess(VOID);
EFI_STATUS EFIAPI ClearRecordHead(VOID* Record);
EFI_STATUS EFIAPI GetMacAddresses(UINT8* FirstArea, UINT8* SecondArea);
EFI_STATUS EFIAPI OverridePolicy(POLICY_RECORD* Record);
EFI_STATUS EFIAPI ProgramCpuCsrTable(UINT64 Ignored0, UINT8 Socket, UINT8 Ignored2);

// ---- PCD token numbers ---------------------------------------------------------------
// The token numbers the hooks pass to the PCD protocol, each a constant of
// the image that the platform build may patch to the number its PCD
// database gave the PCD (the descriptor's [PatchPcd] names each one's file
// offset; the symbol's name is the PCD's). Every use reads the image's
// value: volatile keeps the compiler from using the default instead.
extern "C" const volatile UINT32 PcdBoardRootPortTokenNumber;       // 1
extern "C" const volatile UINT32 PcdBoardStrapValue1TokenNumber;    // 11
extern "C" const volatile UINT32 PcdBoardStrapValue2TokenNumber;    // 12
extern "C" const volatile UINT32 PcdBoardStrapValue3TokenNumber;    // 13
extern "C" const volatile UINT32 PcdBoardStrapValue4TokenNumber;    // 14
extern "C" const volatile UINT32 PcdBoardPort1RootPortTokenNumber;  // 86
extern "C" const volatile UINT32 PcdBoardPort2RootPortTokenNumber;  // 87
extern "C" const volatile UINT32 PcdBoardPort3RootPortTokenNumber;  // 88
extern "C" const volatile UINT32 PcdBoardPortsPerBusTokenNumber;    // 89

// ---- Shared routines -----------------------------------------------------------------
// The platform's PCD protocol, located on first use. Null while the
// platform has none: every caller tests the result before calling through it.
PCD_PROTOCOL* CachedPcdProtocol();
// Set16 of Token to Value; the status is not used. Returns Value.
UINT16 SetPcdWord(UINTN Token, UINT16 Value);
// CPUID of Leaf (ECX carries Leaf too); each result register is stored
// through its pointer when that is not null. Returns Leaf.
UINT32 ReadCpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx);
// The board strap byte: GPIO levels at port 0x548 AND 0x13. STRAP_A and
// STRAP_B select the board's two strap variants; any other value neither.
UINT8 ReadStrapByte();
inline constexpr UINT8 STRAP_A = 0x12;
inline constexpr UINT8 STRAP_B = 0x11;

// ---- Chipset sideband (IOBP) ------------------------------------------------------------
struct SIDEBAND_INIT_ENTRY {
  UINT32 Address;  // IOBP register address
  UINT32 AndMask;
  UINT32 OrMask;
};
static_assert(sizeof(SIDEBAND_INIT_ENTRY) == 12);

inline constexpr UINTN SIDEBAND_INIT_ENTRY_COUNT = 20;
extern const SIDEBAND_INIT_ENTRY SidebandInitTable[SIDEBAND_INIT_ENTRY_COUNT];

// Read-modify-write of one IOBP register: (old AND AndMask) OR OrMask.
// A read that completes with an error writes nothing; a window that stays
// busy past the wait bound ends the access for this register.
VOID IobpReadModifyWrite(UINT32 Address, UINT32 AndMask, UINT32 OrMask);

// ---- CPU register table --------------------------------------------------------------------
struct CSR_TABLE_ENTRY {
  UINT32 Instance;  // used as 8 bits
  UINT8 Width;      // bytes; 4 in every entry
  UINT32 RegisterId;
  UINT32 AndMask;
  UINT32 OrMask;
};
static_assert(sizeof(CSR_TABLE_ENTRY) == 20);
static_assert(EFI_OFFSET_OF(CSR_TABLE_ENTRY, RegisterId) == 8);

// Applies Count entries in order through CPU_REGISTER_ACCESS_PROTOCOL.
VOID ApplyCsrTable(UINT8 Socket, const CSR_TABLE_ENTRY* Entries, UINTN Count);

// ---- Policy overrides --------------------------------------------------------------------------
// Flag bytes of one port group (0, 1 or 2) of socket Socket from its mode,
// in entry A at EntryABase + 11 * Socket and entry B at EntryBBase + 11 * Socket.
VOID SetPortModeFlags(UINT8 GroupType, UINT8 Socket, UINT8 Mode, UINT8* EntryABase, UINT8* EntryBBase);
