/* CPU_REGISTER_ACCESS_PROTOCOL, which the platform's processor code
 * installs and BoardHooksDxe's ProgramCpuCsrTable hook locates: it turns a
 * (socket, instance, register identifier) triple into the register's
 * address, a read or a write.
 *
 * The record below is the head of the processor code's protocol: the three
 * members BoardHooksDxe calls, first and in this order. The processor
 * code's record may go on with members of its own; the module never reads
 * past these three.
 *
 * C99. Include the platform's UEFI base declarations first (UINT8, UINT32,
 * UINT64, VOID, EFI_GUID, EFIAPI): this header defines none of them.
 *
 * The members are x86-64 code called with the EFIAPI convention. */
#ifndef CPU_REGISTER_ACCESS_H_
#define CPU_REGISTER_ACCESS_H_

/* The register's address in the memory-mapped configuration space, or 0
 * when the socket, instance or register cannot be located (the module then
 * skips the register without touching it). *Width holds 4 on the call, the
 * access width in bytes the module reads and writes with; the module does
 * not read it back. The module reads the first dword of the register's
 * 4 KiB configuration page at this address and skips the register when it
 * reads 0xFFFFFFFF. */
typedef UINT64(EFIAPI* CPU_REGISTER_ACCESS_LOCATE_REGISTER)(UINT8 Socket, UINT8 Instance, UINT32 RegisterId,
                                                            UINT8* Width);
/* The register's 32-bit value. */
typedef UINT32(EFIAPI* CPU_REGISTER_ACCESS_READ_REGISTER)(UINT8 Socket, UINT8 Instance, UINT32 RegisterId);
/* Writes Value to the register. */
typedef VOID(EFIAPI* CPU_REGISTER_ACCESS_WRITE_REGISTER)(UINT8 Socket, UINT8 Instance, UINT32 RegisterId, UINT32 Value);

typedef struct {
  CPU_REGISTER_ACCESS_LOCATE_REGISTER LocateRegister;
  CPU_REGISTER_ACCESS_READ_REGISTER ReadRegister;
  CPU_REGISTER_ACCESS_WRITE_REGISTER WriteRegister;
} CPU_REGISTER_ACCESS_PROTOCOL;

#define CPU_REGISTER_ACCESS_PROTOCOL_GUID                                          \
  {                                                                                \
    0x0067835F, 0x9A50, 0x433A, { 0x8C, 0xBB, 0x85, 0x20, 0x78, 0x19, 0x78, 0x14 } \
  }
/* The GUID's C name in BoardFirmwarePkg.dec: the platform build defines it
 * for a module whose descriptor lists it. */
extern EFI_GUID gCpuRegisterAccessProtocolGuid;

#endif /* CPU_REGISTER_ACCESS_H_ */
