// The one door to hardware: I/O ports, memory-mapped registers, CPUID and
// the IDT base. In the firmware images each access is a single instruction
// of exactly the width asked for; in the host build the same calls go to the
// simulated machine's bus (host/), which records them.
#pragma once
#include "firmware/base_types.h"

struct CPUID_REGISTERS {
  UINT32 Eax;
  UINT32 Ebx;
  UINT32 Ecx;
  UINT32 Edx;
};

#if defined(FIRMWARE_HOST_BUILD)

UINT8 IoRead8(UINT16 Port);
UINT16 IoRead16(UINT16 Port);
UINT32 IoRead32(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);
VOID IoWrite16(UINT16 Port, UINT16 Value);
VOID IoWrite32(UINT16 Port, UINT32 Value);
UINT8 MmioRead8(UINTN Address);
UINT16 MmioRead16(UINTN Address);
UINT32 MmioRead32(UINTN Address);
VOID MmioWrite8(UINTN Address, UINT8 Value);
VOID MmioWrite16(UINTN Address, UINT16 Value);
VOID MmioWrite32(UINTN Address, UINT32 Value);
// CPUID with EAX = Leaf and ECX = SubLeaf.
CPUID_REGISTERS AsmCpuid(UINT32 Leaf, UINT32 SubLeaf);
// Linear base address of the interrupt descriptor table (SIDT).
UINTN ReadIdtBase();

#else

inline UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
inline UINT16 IoRead16(UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
inline UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
inline VOID IoWrite8(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port)); }
inline VOID IoWrite16(UINT16 Port, UINT16 Value) { __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port)); }
inline VOID IoWrite32(UINT16 Port, UINT32 Value) { __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port)); }

// Volatile accesses of the exact width; the memory clobber keeps the
// compiler from moving other memory accesses across a register access.
inline UINT8 MmioRead8(UINTN Address) {
  UINT8 Value;
  __asm__ __volatile__("movb (%1), %0" : "=q"(Value) : "r"(Address) : "memory");
  return Value;
}
inline UINT16 MmioRead16(UINTN Address) {
  UINT16 Value;
  __asm__ __volatile__("movw (%1), %0" : "=r"(Value) : "r"(Address) : "memory");
  return Value;
}
inline UINT32 MmioRead32(UINTN Address) {
  UINT32 Value;
  __asm__ __volatile__("movl (%1), %0" : "=r"(Value) : "r"(Address) : "memory");
  return Value;
}
inline VOID MmioWrite8(UINTN Address, UINT8 Value) {
  __asm__ __volatile__("movb %0, (%1)" : : "q"(Value), "r"(Address) : "memory");
}
inline VOID MmioWrite16(UINTN Address, UINT16 Value) {
  __asm__ __volatile__("movw %0, (%1)" : : "r"(Value), "r"(Address) : "memory");
}
inline VOID MmioWrite32(UINTN Address, UINT32 Value) {
  __asm__ __volatile__("movl %0, (%1)" : : "r"(Value), "r"(Address) : "memory");
}

inline CPUID_REGISTERS AsmCpuid(UINT32 Leaf, UINT32 SubLeaf) {
  CPUID_REGISTERS R;
  __asm__ __volatile__("cpuid" : "=a"(R.Eax), "=b"(R.Ebx), "=c"(R.Ecx), "=d"(R.Edx) : "a"(Leaf), "c"(SubLeaf));
  return R;
}

inline UINTN ReadIdtBase() {
#pragma pack(push, 1)
  struct {
    UINT16 Limit;
    UINTN Base;
  } Idtr;
#pragma pack(pop)
  __asm__ __volatile__("sidt %0" : "=m"(Idtr));
  return Idtr.Base;
}

#endif
