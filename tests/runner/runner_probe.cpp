// RunnerProbe: a small image that does, on request, what a broken module
// would do: the image runner's own tests run it for IA-32 and x86-64.
#include "firmware/graphics_output.h"
#include "firmware/hardware_access.h"
#include "firmware/pei_services.h"
#include "firmware/system_table.h"

namespace {

const UINT32 Constant = 0x12345678;
// An absolute address in the image, read at run time: the loader relocates it.
const UINT32* const volatile ConstantPointer = &Constant;

using Slot = UINTN(EFIAPI*)(UINTN Value);
UINTN EFIAPI Twice(UINTN Value) { return 2 * Value; }
const Slot Slots[2] = {Twice, nullptr};

// Callees that break the calling convention: one returns with a
// callee-saved register changed, one removes its argument from the stack.
#if defined(__x86_64__)
__attribute__((naked)) UINTN EFIAPI ClobbersCalleeSaved(UINTN) {
  __asm__("movq $0x1234, %rbx\n xorl %eax, %eax\n ret");
}
__attribute__((naked)) UINTN EFIAPI PopsItsArgument(UINTN) { __asm__("xorl %eax, %eax\n ret $8"); }
// XMM6-XMM15 are the callee's to keep in the x64 convention.
__attribute__((naked)) UINTN EFIAPI ClobbersXmm(UINTN) {
  __asm__("movl $0x1234, %eax\n movq %rax, %xmm14\n xorl %eax, %eax\n ret");
}
#else
__attribute__((naked)) UINTN EFIAPI ClobbersCalleeSaved(UINTN) {
  __asm__("movl $0x1234, %ebx\n xorl %eax, %eax\n ret");
}
__attribute__((naked)) UINTN EFIAPI PopsItsArgument(UINTN) { __asm__("xorl %eax, %eax\n ret $4"); }
// No XMM register is the callee's to keep in cdecl.
__attribute__((naked)) UINTN EFIAPI ClobbersXmm(UINTN) { __asm__("xorl %eax, %eax\n ret"); }
#endif

}  // namespace

extern "C" UINTN EFIAPI RunnerProbeEntry(UINTN Case, UINTN A, UINTN B, UINTN C, UINTN D, UINTN E) {
  switch (Case) {
    case 0:  // every argument where the convention puts it
      return A + 2 * B + 3 * C + 4 * D + 5 * E;
    case 1:  // reads through a relocated pointer
      return *ConstantPointer;
    case 2:  // writes into the image's read-only data
      *const_cast<volatile UINT32*>(&Constant) = static_cast<UINT32>(A);
      return 0;
    case 3:  // calls through slot A (slot 1 is null)
      return Slots[A](B);
    case 4:  // never returns
      for (;;) __asm__ __volatile__("");
    case 5:  // the address of a callee that breaks the convention (A: which)
      return reinterpret_cast<UINTN>(A == 0 ? ClobbersCalleeSaved : A == 1 ? PopsItsArgument : ClobbersXmm);
    case 6: {  // calls a PEI service the host does not implement
      const EFI_PEI_SERVICES** Services = reinterpret_cast<const EFI_PEI_SERVICES**>(A);
      EFI_BOOT_MODE Mode = 0;
      return (*Services)->GetBootMode(Services, &Mode);
    }
    case 7:  // an invalid instruction
      __builtin_trap();
    case 8:  // port I/O and CPUID
      IoWrite8(0x80, static_cast<UINT8>(A));
      return IoRead16(0x84) + AsmCpuid(static_cast<UINT32>(B), 0).Ebx;
    case 9:  // memory-mapped registers
      MmioWrite32(A, static_cast<UINT32>(B));
      return MmioRead16(A + 2) + MmioRead8(A);
    case 10: {  // the graphics output's resolution, or (B set) a write to its mode record
      const auto* Table = reinterpret_cast<const EFI_SYSTEM_TABLE*>(A);
      VOID* Interface = nullptr;
      const EFI_STATUS Status =
          Table->BootServices->LocateProtocol(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &Interface);
      if (Status != EFI_SUCCESS) return Status;
      EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(Interface)->Mode;
      if (B != 0) *const_cast<volatile UINT32*>(&Mode->Mode) = 0;
      return Mode->Info->HorizontalResolution;
    }
    case 11:  // a device register read 8 bytes at once, where the width allows
#if defined(__x86_64__)
      return *reinterpret_cast<volatile UINT64*>(A);
#else
      return 0;
#endif
    case 12: {  // the time-stamp counter across a HLT: the time the processor slept
      UINT32 Low = 0;
      UINT32 High = 0;
      __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
      const UINT64 Before = (static_cast<UINT64>(High) << 32) | Low;
      __asm__ __volatile__("hlt");
      __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
      return static_cast<UINTN>(((static_cast<UINT64>(High) << 32) | Low) - Before);
    }
    case 13: {  // writes B at byte A of a 2 KiB local buffer (its lowest byte is 0)
      volatile UINT8 Buffer[2048];
      Buffer[A] = static_cast<UINT8>(B);
      return Buffer[A];
    }
    case 14: {  // takes B bytes of pool and gives them back (A: the system table)
      const auto* Table = reinterpret_cast<const EFI_SYSTEM_TABLE*>(A);
      VOID* Block = nullptr;
      const EFI_STATUS Status = Table->BootServices->AllocatePool(EfiBootServicesData, B, &Block);
      if (Status != EFI_SUCCESS) return Status;
      return Table->BootServices->FreePool(Block);
    }
    default:
      return 0;
  }
}
