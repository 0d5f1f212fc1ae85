/* A platform's C code using everything we publish: compiled as C99 for
 * IA-32 and x86-64 by the build, with the package's include folder
 * (build/package/Include) the only one on its include path, as an
 * integrator's module that lists BoardFirmwarePkg.dec is. The layouts are
 * pinned here as C sees them; layout_check.cpp holds the same headers
 * against the modules' own declarations. */
/* The platform's base declarations come first, as the headers require. */
/* clang-format off */
#include "platform_base.h"
#include "board_dxe_hooks.h"
#include "board_pei_hooks.h"
#include "gc_line_display.h"
#include "cpu_register_access.h"
/* clang-format on */

#define CONSUMER_ASSERT(Name, Condition) typedef char Name[(Condition) ? 1 : -1]
#define SLOT(Index) ((Index) * sizeof(VOID*))

CONSUMER_ASSERT(PeiHooksSize, sizeof(BOARD_PEI_HOOKS_PPI) == SLOT(9));
CONSUMER_ASSERT(PeiHooksConfig, offsetof(BOARD_PEI_HOOKS_PPI, GetBoardConfigBytes) == SLOT(3));
CONSUMER_ASSERT(PeiHooksGpio, offsetof(BOARD_PEI_HOOKS_PPI, GetGpio47Level) == SLOT(4));
CONSUMER_ASSERT(PeiHooksLink, offsetof(BOARD_PEI_HOOKS_PPI, GetLinkParamTable) == SLOT(5));
CONSUMER_ASSERT(LinkRecordSize, sizeof(LINK_PARAM_RECORD) == 113);
CONSUMER_ASSERT(LinkRecordLink, offsetof(LINK_PARAM_RECORD, Link) == 4);
CONSUMER_ASSERT(LinkRecordLanes, offsetof(LINK_PARAM_RECORD, LaneValues) == 13);
CONSUMER_ASSERT(LinkRecordBytes, offsetof(LINK_PARAM_RECORD, ByteValues) == 93);
CONSUMER_ASSERT(LinkTableSize, sizeof(LINK_PARAM_RECORD) * LINK_PARAM_RECORD_COUNT == LINK_PARAM_TABLE_SIZE);

CONSUMER_ASSERT(DxeHooksSize, sizeof(BOARD_DXE_HOOKS_PROTOCOL) == SLOT(10));
CONSUMER_ASSERT(DxeHooksMac, offsetof(BOARD_DXE_HOOKS_PROTOCOL, GetMacAddresses) == SLOT(4));
CONSUMER_ASSERT(DxeHooksPolicy, offsetof(BOARD_DXE_HOOKS_PROTOCOL, OverridePolicy) == SLOT(8));
CONSUMER_ASSERT(DxeHooksCsr, offsetof(BOARD_DXE_HOOKS_PROTOCOL, ProgramCpuCsrTable) == SLOT(9));
CONSUMER_ASSERT(MacFirstArea,
                sizeof(BOARD_MAC_FIRST_AREA) == 10 && offsetof(BOARD_MAC_FIRST_AREA, Port0MacAddress) == 4);
CONSUMER_ASSERT(MacSecondArea,
                sizeof(BOARD_MAC_SECOND_AREA) == 19 && offsetof(BOARD_MAC_SECOND_AREA, PortMacAddress) == 1);
CONSUMER_ASSERT(PolicyLastByte, POLICY_RECORD_FLAG_ENTRY_B(1) + POLICY_RECORD_FLAG_ENTRY_SIZE < POLICY_RECORD_MIN_SIZE);

CONSUMER_ASSERT(LineDisplaySize, sizeof(GC_LINE_DISPLAY_PROTOCOL) == SLOT(1));

CONSUMER_ASSERT(CpuRegisterAccessSize, sizeof(CPU_REGISTER_ACCESS_PROTOCOL) == SLOT(3));
CONSUMER_ASSERT(CpuRegisterAccessRead, offsetof(CPU_REGISTER_ACCESS_PROTOCOL, ReadRegister) == SLOT(1));
CONSUMER_ASSERT(CpuRegisterAccessWrite, offsetof(CPU_REGISTER_ACCESS_PROTOCOL, WriteRegister) == SLOT(2));

static const EFI_GUID PeiHooksGuid = BOARD_PEI_HOOKS_PPI_GUID;
static const EFI_GUID DxeHooksGuid = BOARD_DXE_HOOKS_PROTOCOL_GUID;
static const EFI_GUID LineDisplayGuid = GC_LINE_DISPLAY_PROTOCOL_GUID;

/* What platform code does with them, so every hook type is called once. */
const EFI_GUID* PublishedGuid(UINTN Index) {
  return Index == 0 ? &PeiHooksGuid : Index == 1 ? &DxeHooksGuid : &LineDisplayGuid;
}

/* The C names the platform build defines for a module that lists them. */
const EFI_GUID* DeclaredGuid(UINTN Index) {
  return Index == 0   ? &gBoardPeiHooksPpiGuid
         : Index == 1 ? &gBoardDxeHooksProtocolGuid
         : Index == 2 ? &gGcLineDisplayProtocolGuid
                      : &gCpuRegisterAccessProtocolGuid;
}

/* The processor code's side: the protocol BoardHooksDxe locates. */
static UINT64 EFIAPI LocateRegister(UINT8 Socket, UINT8 Instance, UINT32 RegisterId, UINT8* Width) {
  (void)RegisterId;
  *Width = 4;
  return Socket > 1 ? 0 : 0x80000000ull + ((UINT64)Instance << 15);
}
static UINT32 EFIAPI ReadRegister(UINT8 Socket, UINT8 Instance, UINT32 RegisterId) {
  return (UINT32)Socket ^ (UINT32)Instance ^ RegisterId;
}
static VOID EFIAPI WriteRegister(UINT8 Socket, UINT8 Instance, UINT32 RegisterId, UINT32 Value) {
  (void)Socket;
  (void)Instance;
  (void)RegisterId;
  (void)Value;
}
static const EFI_GUID CpuRegisterAccessGuid = CPU_REGISTER_ACCESS_PROTOCOL_GUID;
CPU_REGISTER_ACCESS_PROTOCOL CpuRegisterAccess = {LocateRegister, ReadRegister, WriteRegister};
const EFI_GUID* CpuRegisterAccessProtocolGuid(void) { return &CpuRegisterAccessGuid; }

UINT32 ReadLinkTable(const BOARD_PEI_HOOKS_PPI* Hooks, const LINK_PARAM_RECORD** Table) {
  UINT32 Size = 0;
  VOID* Found = NULL;
  UINT8 Config[4];
  UINT8 Flag = 0;
  if (Hooks->PeiHookReturnFalse() || !Hooks->GetGpio47Level()) return 0;
  if (Hooks->GetBoardConfigBytes(NULL, NULL, Config, &Flag) != 0) return 0;
  Hooks->GetLinkParamTable(NULL, NULL, NULL, &Size, NULL, &Found);
  *Table = (const LINK_PARAM_RECORD*)Found;
  return Size;
}

EFI_STATUS ApplyBoardPolicy(const BOARD_DXE_HOOKS_PROTOCOL* Hooks, UINT8* PolicyRecord, BOARD_MAC_FIRST_AREA* First,
                            BOARD_MAC_SECOND_AREA* Second) {
  EFI_STATUS Status;
  if (PolicyRecord[POLICY_RECORD_PORT_GROUP0_MODE(0)] == POLICY_RECORD_PORT_MODE_NOT_SET)
    PolicyRecord[POLICY_RECORD_PORT_GROUP2_MODE(1)] = 1;
  Status = Hooks->OverridePolicy(PolicyRecord);
  if (Status != 0) return Status;
  if (Hooks->HookReturnTrue5() && !Hooks->HookReturnFalse0()) Hooks->ClearRecordHead(PolicyRecord);
  Hooks->ProgramCpuCsrTable(0, 1, 0);
  return Hooks->GetMacAddresses(First, Second);
}

EFI_STATUS ShowTitle(GC_LINE_DISPLAY_PROTOCOL* LineDisplay, CHAR16* Title) {
  return LineDisplay->DisplayLine(LineDisplay, Title, 0x1F, 0, GC_LINE_ALIGN_CENTRE, 0);
}
