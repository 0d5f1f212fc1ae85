// CPU_REGISTER_ACCESS_PROTOCOL of the platform's processor code: turns a
// (socket, instance, register identifier) triple into an address, a read or
// a write. Only the first three members are used by this firmware; the
// rest of the interface belongs to the processor code and is not declared.
#pragma once
#include "firmware/base_types.h"

using CPU_REGISTER_ACCESS_LOCATE_REGISTER = UINT64(EFIAPI*)(UINT8 Socket, UINT8 Instance, UINT32 RegisterId,
                                                            UINT8* Width);
using CPU_REGISTER_ACCESS_READ_REGISTER = UINT32(EFIAPI*)(UINT8 Socket, UINT8 Instance, UINT32 RegisterId);
using CPU_REGISTER_ACCESS_WRITE_REGISTER = VOID(EFIAPI*)(UINT8 Socket, UINT8 Instance, UINT32 RegisterId, UINT32 Value);

struct CPU_REGISTER_ACCESS_PROTOCOL {
  CPU_REGISTER_ACCESS_LOCATE_REGISTER LocateRegister;
  CPU_REGISTER_ACCESS_READ_REGISTER ReadRegister;
  CPU_REGISTER_ACCESS_WRITE_REGISTER WriteRegister;
};
static_assert(EFI_OFFSET_OF(CPU_REGISTER_ACCESS_PROTOCOL, ReadRegister) == EfiSlot(0, 1));
static_assert(EFI_OFFSET_OF(CPU_REGISTER_ACCESS_PROTOCOL, WriteRegister) == EfiSlot(0, 2));

inline constexpr EFI_GUID CPU_REGISTER_ACCESS_PROTOCOL_GUID = {
    0x0067835F, 0x9A50, 0x433A, {0x8C, 0xBB, 0x85, 0x20, 0x78, 0x19, 0x78, 0x14}};
