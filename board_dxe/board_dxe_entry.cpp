// BoardHooksDxe's entry point and driver entry, the constant hook table, the
// small hooks, the routines the hooks share (PCD access, CPUID) and the
// chipset sideband table programmed at load through the IOBP window.
#include "board_dxe/board_dxe_hooks.h"
#include "firmware/hardware_access.h"
#include "library/module_state.h"
#include "library/uefi_library.h"

MODULE_STATE EFI_HANDLE DriverImageHandle = nullptr;
MODULE_STATE EFI_SYSTEM_TABLE* DriverSystemTable = nullptr;
MODULE_STATE EFI_BOOT_SERVICES* DriverBootServices = nullptr;
MODULE_STATE EFI_RUNTIME_SERVICES* DriverRuntimeServices = nullptr;
MODULE_STATE EFI_EVENT ReadyToBootEvent = nullptr;
MODULE_STATE PCD_PROTOCOL* PcdProtocol = nullptr;

// The PCD token numbers, as the platform build may patch them; by default
// the numbers of the board's own PCD database.
extern "C" const volatile UINT32 PcdBoardRootPortTokenNumber = 1;
extern "C" const volatile UINT32 PcdBoardStrapValue1TokenNumber = 11;
extern "C" const volatile UINT32 PcdBoardStrapValue2TokenNumber = 12;
extern "C" const volatile UINT32 PcdBoardStrapValue3TokenNumber = 13;
extern "C" const volatile UINT32 PcdBoardStrapValue4TokenNumber = 14;
extern "C" const volatile UINT32 PcdBoardPort1RootPortTokenNumber = 86;
extern "C" const volatile UINT32 PcdBoardPort2RootPortTokenNumber = 87;
extern "C" const volatile UINT32 PcdBoardPort3RootPortTokenNumber = 88;
extern "C" const volatile UINT32 PcdBoardPortsPerBusTokenNumber = 89;

namespace {

// Fails to compile if the entry point's signature drifts from an image's.
using EFI_IMAGE_ENTRY_POINT = EFI_STATUS(EFIAPI*)(EFI_HANDLE, EFI_SYSTEM_TABLE*);
[[maybe_unused]] constexpr EFI_IMAGE_ENTRY_POINT EntryPointType = BoardHooksDxeEntry;

constexpr BOARD_DXE_HOOKS_PROTOCOL BoardDxeHooks = {
    DxeHookReturnFalse,    // 0
    DxeHookReturnSuccess,  // 1
    DxeHookReturnFalse,    // 2
    ClearRecordHead,       // 3
    GetMacAddresses,       // 4
    DxeHookReturnTrue,     // 5
    DxeHookReturnSuccess,  // 6
    nullptr,               // 7
    OverridePolicy,        // 8
    ProgramCpuCsrTable,    // 9
};

// ---- IOBP sideband window ---------------------------------------------------------
constexpr UINTN IOBP_ADDRESS_REGISTER = 0xFED1E330;  // 32 bits
constexpr UINTN IOBP_DATA_REGISTER = 0xFED1E334;     // 32 bits
constexpr UINTN IOBP_STATUS_REGISTER = 0xFED1E338;   // 16 bits; the low byte alone for busy and completion
constexpr UINTN IOBP_ROUTING_REGISTER = 0xFED1E33A;  // 16 bits

constexpr UINT8 IOBP_STATUS_BUSY = 0x01;
constexpr UINT8 IOBP_STATUS_COMPLETION = 0x06;
constexpr UINT16 IOBP_OPCODE_READ = 0x0600;
constexpr UINT16 IOBP_OPCODE_WRITE = 0x0700;
constexpr UINT16 IOBP_ROUTING = 0xF000;

// A sideband transaction completes in well under a millisecond. The bound
// (about ten milliseconds of uncached reads) keeps a window that never
// clears its busy bit from hanging the boot; the register in hand is then
// left alone and the caller goes on with the next one.
constexpr UINT32 IOBP_BUSY_WAIT_LIMIT = 10000;

bool WaitWhileIobpBusy() {
  for (UINT32 Reads = 0; Reads < IOBP_BUSY_WAIT_LIMIT; ++Reads) {
    if ((MmioRead8(IOBP_STATUS_REGISTER) & IOBP_STATUS_BUSY) == 0) return true;
  }
  return false;
}

VOID SetIobpOpcode(UINT16 Opcode) {
  MmioWrite16(IOBP_STATUS_REGISTER, static_cast<UINT16>((MmioRead16(IOBP_STATUS_REGISTER) & 0x00FF) | Opcode));
}

// Sets the routing value and the start bit: the transaction runs on the
// address register's address.
VOID StartIobpTransaction() {
  MmioWrite16(IOBP_ROUTING_REGISTER, IOBP_ROUTING);
  MmioWrite16(IOBP_STATUS_REGISTER, static_cast<UINT16>(MmioRead16(IOBP_STATUS_REGISTER) | IOBP_STATUS_BUSY));
}

}  // namespace

// Twenty chipset sideband registers, each with one 6-bit field set to 9:
// bits 29..24 in the registers at offset 0x50, bits 21..16 in those at 0x54.
constexpr SIDEBAND_INIT_ENTRY SidebandInitTable[SIDEBAND_INIT_ENTRY_COUNT] = {
    {0xEA002550, 0xC0FFFFFF, 0x09000000}, {0xEA002750, 0xC0FFFFFF, 0x09000000}, {0xEA000950, 0xC0FFFFFF, 0x09000000},
    {0xEA000B50, 0xC0FFFFFF, 0x09000000}, {0xEA002150, 0xC0FFFFFF, 0x09000000}, {0xEA002350, 0xC0FFFFFF, 0x09000000},
    {0xEA002554, 0xFFC0FFFF, 0x00090000}, {0xEA002754, 0xFFC0FFFF, 0x00090000}, {0xEA000954, 0xFFC0FFFF, 0x00090000},
    {0xEA000B54, 0xFFC0FFFF, 0x00090000}, {0xEA002154, 0xFFC0FFFF, 0x00090000}, {0xEA002354, 0xFFC0FFFF, 0x00090000},
    {0x07002150, 0xC0FFFFFF, 0x09000000}, {0x07002350, 0xC0FFFFFF, 0x09000000}, {0x07002550, 0xC0FFFFFF, 0x09000000},
    {0x07002750, 0xC0FFFFFF, 0x09000000}, {0x07002154, 0xFFC0FFFF, 0x00090000}, {0x07002354, 0xFFC0FFFF, 0x00090000},
    {0x07002554, 0xFFC0FFFF, 0x00090000}, {0x07002754, 0xFFC0FFFF, 0x00090000},
};

VOID IobpReadModifyWrite(UINT32 Address, UINT32 AndMask, UINT32 OrMask) {
  if (!WaitWhileIobpBusy()) return;
  MmioWrite32(IOBP_ADDRESS_REGISTER, Address);
  SetIobpOpcode(IOBP_OPCODE_READ);
  StartIobpTransaction();
  if (!WaitWhileIobpBusy()) return;
  if ((MmioRead8(IOBP_STATUS_REGISTER) & IOBP_STATUS_COMPLETION) != 0) return;
  const UINT32 Value = MmioRead32(IOBP_DATA_REGISTER);

  // The address register still holds Address for the write.
  SetIobpOpcode(IOBP_OPCODE_WRITE);
  MmioWrite32(IOBP_DATA_REGISTER, (Value & AndMask) | OrMask);
  StartIobpTransaction();
  if (!WaitWhileIobpBusy()) return;
  // The write's completion status is read to finish the transaction; there
  // is nothing to do about a failed write here.
  MmioRead8(IOBP_STATUS_REGISTER);
}

// ---- Shared routines ----------------------------------------------------------------
PCD_PROTOCOL* CachedPcdProtocol() {
  if (PcdProtocol == nullptr) {
    VOID* Interface = nullptr;
    if (!EFI_ERROR(BootServices->LocateProtocol(&PCD_PROTOCOL_GUID, nullptr, &Interface))) {
      PcdProtocol = static_cast<PCD_PROTOCOL*>(Interface);
    }
  }
  return PcdProtocol;
}

UINT16 SetPcdWord(UINTN Token, UINT16 Value) {
  PCD_PROTOCOL* Pcd = CachedPcdProtocol();
  if (Pcd != nullptr) Pcd->Set16(Token, Value);
  return Value;
}

UINT32 ReadCpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  const CPUID_REGISTERS Registers = AsmCpuid(Leaf, Leaf);
  if (Eax != nullptr) *Eax = Registers.Eax;
  if (Ebx != nullptr) *Ebx = Registers.Ebx;
  if (Ecx != nullptr) *Ecx = Registers.Ecx;
  if (Edx != nullptr) *Edx = Registers.Edx;
  return Leaf;
}

UINT8 ReadStrapByte() {
  constexpr UINT16 STRAP_PORT = 0x548;  // GPIOs 64..71
  constexpr UINT8 STRAP_MASK = 0x13;    // GPIOs 64, 65, 68
  return IoRead8(STRAP_PORT) & STRAP_MASK;
}

// ---- The small hooks ------------------------------------------------------------------
BOOLEAN EFIAPI DxeHookReturnFalse(VOID) { return FALSE; }
BOOLEAN EFIAPI DxeHookReturnTrue(VOID) { return TRUE; }
EFI_STATUS EFIAPI DxeHookReturnSuccess(VOID) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI ClearRecordHead(VOID* Record) {
  // A 64-bit field and the 16-bit field after it; the caller's record need
  // not be aligned.
  UINT8* Head = static_cast<UINT8*>(Record);
  for (UINTN K = 0; K < 10; ++K) Head[K] = 0;
  return EFI_SUCCESS;
}

VOID EFIAPI ReadyToBootNotify(EFI_EVENT Event, VOID* Context) {}

// ---- Entry ------------------------------------------------------------------------------
EFI_STATUS EFIAPI BoardHooksDxeDriverEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  InitializeLibrary(Image, Table);

  // Without the hook table the platform simply finds no board hooks; the
  // sideband registers still need their values.
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Installed = BootServices->InstallProtocolInterface(
      &Handle, &BOARD_DXE_HOOKS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, const_cast<BOARD_DXE_HOOKS_PROTOCOL*>(&BoardDxeHooks));

  EFI_EVENT Event = nullptr;
  const EFI_STATUS Status = BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReadyToBootNotify, nullptr,
                                                        &EFI_EVENT_GROUP_READY_TO_BOOT, &Event);
  if (!EFI_ERROR(Status)) {
    ReadyToBootEvent = Event;
  } else if (!EFI_ERROR(Installed)) {
    // The firmware unloads a driver whose entry fails: a hook table left
    // installed would send the platform's hook calls into freed pages.
    BootServices->UninstallProtocolInterface(Handle, &BOARD_DXE_HOOKS_PROTOCOL_GUID,
                                             const_cast<BOARD_DXE_HOOKS_PROTOCOL*>(&BoardDxeHooks));
  }

  for (const SIDEBAND_INIT_ENTRY& Entry : SidebandInitTable) {
    IobpReadModifyWrite(Entry.Address, Entry.AndMask, Entry.OrMask);
  }
  return Status;
}

extern "C" EFI_STATUS EFIAPI BoardHooksDxeEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  DriverRuntimeServices = Table->RuntimeServices;
  DriverBootServices = Table->BootServices;
  DriverImageHandle = Image;
  DriverSystemTable = Table;
  return BoardHooksDxeDriverEntry(Image, Table);
}
