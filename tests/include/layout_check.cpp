// The published C headers against the modules' own declarations: compiled
// for IA-32 and x86-64 by the build. The hook types are compared as types,
// so a parameter, a return type or the calling convention that differs
// fails here, not on a board; records by size and by member offset; GUIDs
// by value.
#include "board_pei/board_pei_hooks.h"
#include "console/gc_device.h"
#include "firmware/base_types.h"
#include "firmware/cpu_register_access.h"
#if __has_include("board_dxe/board_dxe_hooks.h")
#include "board_dxe/board_dxe_hooks.h"
#define MODULE_HAS_DXE_HOOKS 1
#endif

// The modules' GUIDs, taken before the C headers define macros of the same names.
namespace module {
constexpr const EFI_GUID& PeiHooksGuid = BOARD_PEI_HOOKS_PPI_GUID;
constexpr const EFI_GUID& LineDisplayGuid = GC_LINE_DISPLAY_PROTOCOL_GUID;
constexpr UINTN LinkRecordCount = LINK_PARAM_RECORD_COUNT;
constexpr UINTN LinkLaneCount = LINK_PARAM_LANE_COUNT;
constexpr UINT32 LinkTableSize = LINK_PARAM_TABLE_SIZE;
constexpr const EFI_GUID& CpuRegisterAccessGuid = CPU_REGISTER_ACCESS_PROTOCOL_GUID;
#ifdef MODULE_HAS_DXE_HOOKS
constexpr const EFI_GUID& DxeHooksGuid = BOARD_DXE_HOOKS_PROTOCOL_GUID;
#endif
}  // namespace module

namespace published {
#include "include/board_dxe_hooks.h"
#include "include/board_pei_hooks.h"
#include "include/cpu_register_access.h"
#include "include/gc_line_display.h"
}  // namespace published

#define SAME_MEMBER(Published, Module, Member)                                                     \
  static_assert(EFI_OFFSET_OF(published::Published, Member) == EFI_OFFSET_OF(::Module, Member) &&  \
                    __is_same(decltype(published::Published::Member), decltype(::Module::Member)), \
                #Member " of " #Published)

static_assert(sizeof(published::BOARD_PEI_HOOKS_PPI) == sizeof(::BOARD_PEI_HOOKS_PPI));
SAME_MEMBER(BOARD_PEI_HOOKS_PPI, BOARD_PEI_HOOKS_PPI, PeiHookReturnFalse);
SAME_MEMBER(BOARD_PEI_HOOKS_PPI, BOARD_PEI_HOOKS_PPI, Empty1);
SAME_MEMBER(BOARD_PEI_HOOKS_PPI, BOARD_PEI_HOOKS_PPI, Empty2);
SAME_MEMBER(BOARD_PEI_HOOKS_PPI, BOARD_PEI_HOOKS_PPI, GetBoardConfigBytes);
SAME_MEMBER(BOARD_PEI_HOOKS_PPI, BOARD_PEI_HOOKS_PPI, GetGpio47Level);
SAME_MEMBER(BOARD_PEI_HOOKS_PPI, BOARD_PEI_HOOKS_PPI, GetLinkParamTable);
SAME_MEMBER(BOARD_PEI_HOOKS_PPI, BOARD_PEI_HOOKS_PPI, Empty6);
SAME_MEMBER(BOARD_PEI_HOOKS_PPI, BOARD_PEI_HOOKS_PPI, Empty7);
SAME_MEMBER(BOARD_PEI_HOOKS_PPI, BOARD_PEI_HOOKS_PPI, Empty8);

static_assert(sizeof(published::LINK_PARAM_RECORD) == sizeof(::LINK_PARAM_RECORD) &&
              alignof(published::LINK_PARAM_RECORD) == alignof(::LINK_PARAM_RECORD));
SAME_MEMBER(LINK_PARAM_RECORD, LINK_PARAM_RECORD, Socket);
SAME_MEMBER(LINK_PARAM_RECORD, LINK_PARAM_RECORD, HeadBytes1To3);
SAME_MEMBER(LINK_PARAM_RECORD, LINK_PARAM_RECORD, Link);
SAME_MEMBER(LINK_PARAM_RECORD, LINK_PARAM_RECORD, HeadBytes5To12);
SAME_MEMBER(LINK_PARAM_RECORD, LINK_PARAM_RECORD, LaneValues);
SAME_MEMBER(LINK_PARAM_RECORD, LINK_PARAM_RECORD, ByteValues);
static_assert(LINK_PARAM_TABLE_SIZE == module::LinkTableSize && LINK_PARAM_RECORD_COUNT == module::LinkRecordCount &&
              LINK_PARAM_LANE_COUNT == module::LinkLaneCount);

// The line display's This parameter names each side's own record type, so
// the member is compared by place and size.
static_assert(sizeof(published::GC_LINE_DISPLAY_PROTOCOL) == sizeof(::GC_LINE_DISPLAY_PROTOCOL) &&
              alignof(published::GC_LINE_DISPLAY_PROTOCOL) == alignof(::GC_LINE_DISPLAY_PROTOCOL));
static_assert(EFI_OFFSET_OF(published::GC_LINE_DISPLAY_PROTOCOL, DisplayLine) ==
              EFI_OFFSET_OF(::GC_LINE_DISPLAY_PROTOCOL, DisplayLine));
static_assert(__is_same(decltype(published::GC_LINE_DISPLAY_PROTOCOL::DisplayLine),
                        EFI_STATUS(EFIAPI*)(published::GC_LINE_DISPLAY_PROTOCOL*, CHAR16*, UINT32, UINT32, UINT32,
                                            BOOLEAN)) &&
              __is_same(::GC_DISPLAY_LINE,
                        EFI_STATUS(EFIAPI*)(::GC_LINE_DISPLAY_PROTOCOL*, CHAR16*, UINT32, UINT32, UINT32, BOOLEAN)));

// The processor code's protocol as the platform implements it from the
// published header, and as the module calls it.
static_assert(sizeof(published::CPU_REGISTER_ACCESS_PROTOCOL) == sizeof(::CPU_REGISTER_ACCESS_PROTOCOL));
SAME_MEMBER(CPU_REGISTER_ACCESS_PROTOCOL, CPU_REGISTER_ACCESS_PROTOCOL, LocateRegister);
SAME_MEMBER(CPU_REGISTER_ACCESS_PROTOCOL, CPU_REGISTER_ACCESS_PROTOCOL, ReadRegister);
SAME_MEMBER(CPU_REGISTER_ACCESS_PROTOCOL, CPU_REGISTER_ACCESS_PROTOCOL, WriteRegister);
constexpr EFI_GUID PublishedCpuRegisterAccessGuid = CPU_REGISTER_ACCESS_PROTOCOL_GUID;
static_assert(PublishedCpuRegisterAccessGuid == module::CpuRegisterAccessGuid);

constexpr EFI_GUID PublishedPeiHooksGuid = BOARD_PEI_HOOKS_PPI_GUID;
constexpr EFI_GUID PublishedLineDisplayGuid = GC_LINE_DISPLAY_PROTOCOL_GUID;
static_assert(PublishedPeiHooksGuid == module::PeiHooksGuid);
static_assert(PublishedLineDisplayGuid == module::LineDisplayGuid);

#ifdef MODULE_HAS_DXE_HOOKS
static_assert(sizeof(published::BOARD_DXE_HOOKS_PROTOCOL) == sizeof(::BOARD_DXE_HOOKS_PROTOCOL));
SAME_MEMBER(BOARD_DXE_HOOKS_PROTOCOL, BOARD_DXE_HOOKS_PROTOCOL, HookReturnFalse0);
SAME_MEMBER(BOARD_DXE_HOOKS_PROTOCOL, BOARD_DXE_HOOKS_PROTOCOL, HookReturnSuccess1);
SAME_MEMBER(BOARD_DXE_HOOKS_PROTOCOL, BOARD_DXE_HOOKS_PROTOCOL, HookReturnFalse2);
SAME_MEMBER(BOARD_DXE_HOOKS_PROTOCOL, BOARD_DXE_HOOKS_PROTOCOL, ClearRecordHead);
SAME_MEMBER(BOARD_DXE_HOOKS_PROTOCOL, BOARD_DXE_HOOKS_PROTOCOL, HookReturnTrue5);
SAME_MEMBER(BOARD_DXE_HOOKS_PROTOCOL, BOARD_DXE_HOOKS_PROTOCOL, HookReturnSuccess6);
SAME_MEMBER(BOARD_DXE_HOOKS_PROTOCOL, BOARD_DXE_HOOKS_PROTOCOL, Empty7);
SAME_MEMBER(BOARD_DXE_HOOKS_PROTOCOL, BOARD_DXE_HOOKS_PROTOCOL, ProgramCpuCsrTable);
// The caller-owned records are typed for C callers here and plain bytes in
// the module: the same pointers, compared by place and by what the hooks
// take and return.
static_assert(EFI_OFFSET_OF(published::BOARD_DXE_HOOKS_PROTOCOL, GetMacAddresses) ==
                  EFI_OFFSET_OF(::BOARD_DXE_HOOKS_PROTOCOL, GetMacAddresses) &&
              EFI_OFFSET_OF(published::BOARD_DXE_HOOKS_PROTOCOL, OverridePolicy) ==
                  EFI_OFFSET_OF(::BOARD_DXE_HOOKS_PROTOCOL, OverridePolicy));
static_assert(__is_same(::BOARD_DXE_HOOK_GET_MAC_ADDRESSES, EFI_STATUS(EFIAPI*)(UINT8*, UINT8*)) &&
              __is_same(published::BOARD_DXE_HOOK_GET_MAC_ADDRESSES,
                        EFI_STATUS(EFIAPI*)(published::BOARD_MAC_FIRST_AREA*, published::BOARD_MAC_SECOND_AREA*)));
static_assert(__is_same(::BOARD_DXE_HOOK_OVERRIDE_POLICY, EFI_STATUS(EFIAPI*)(::POLICY_RECORD*)) &&
              __is_same(published::BOARD_DXE_HOOK_OVERRIDE_POLICY, EFI_STATUS(EFIAPI*)(VOID*)));
constexpr EFI_GUID PublishedDxeHooksGuid = BOARD_DXE_HOOKS_PROTOCOL_GUID;
static_assert(PublishedDxeHooksGuid == module::DxeHooksGuid);
#endif
