// Start-up globals and the memory routines every DXE part relies on.
#include "library/uefi_library.h"

#include "library/module_state.h"

MODULE_STATE EFI_SYSTEM_TABLE* SystemTable = nullptr;
MODULE_STATE EFI_HANDLE ImageHandle = nullptr;
MODULE_STATE EFI_BOOT_SERVICES* BootServices = nullptr;
MODULE_STATE EFI_RUNTIME_SERVICES* RuntimeServices = nullptr;

namespace {

// 8-byte words read and written at any address; may_alias keeps the word
// accesses well defined over bytes of any type.
typedef UINT64 Word __attribute__((aligned(1), may_alias));

constexpr UINTN kWordMask = sizeof(UINT64) - 1;

INTN ByteDifference(UINT8 A, UINT8 B) { return static_cast<INTN>(static_cast<INT8>(A)) - static_cast<INT8>(B); }

}  // namespace

VOID InitializeLibrary(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  if (SystemTable != nullptr) return;
  SystemTable = Table;
  ImageHandle = Image;
  BootServices = Table->BootServices;
  RuntimeServices = Table->RuntimeServices;
}

VOID* AllocateBootPool(UINTN Size) {
  VOID* Buffer = nullptr;
  if (EFI_ERROR(BootServices->AllocatePool(EfiBootServicesData, Size, &Buffer))) return nullptr;
  return Buffer;
}

INTN CompareMemory(const VOID* A, const VOID* B, UINTN Length) {
  auto* PA = static_cast<const UINT8*>(A);
  auto* PB = static_cast<const UINT8*>(B);
  if (Length >= sizeof(UINT64)) {
    // Bring A to an 8-byte boundary first when B shares its misalignment, so
    // both word streams are aligned.
    if ((reinterpret_cast<UINTN>(PA) & kWordMask) == (reinterpret_cast<UINTN>(PB) & kWordMask)) {
      while ((reinterpret_cast<UINTN>(PA) & kWordMask) != 0) {
        if (*PA != *PB) return ByteDifference(*PA, *PB);
        ++PA, ++PB, --Length;
      }
    }
    // A differing word is left to the byte loop below, which finds its first
    // differing byte.
    while (Length >= sizeof(UINT64) && *reinterpret_cast<const Word*>(PA) == *reinterpret_cast<const Word*>(PB)) {
      PA += sizeof(UINT64), PB += sizeof(UINT64), Length -= sizeof(UINT64);
    }
  }
  for (; Length != 0; ++PA, ++PB, --Length) {
    if (*PA != *PB) return ByteDifference(*PA, *PB);
  }
  return 0;
}

VOID* CopyMemory(VOID* Destination, const VOID* Source, UINTN Length) {
  auto* D = static_cast<UINT8*>(Destination);
  auto* S = static_cast<const UINT8*>(Source);
  if (D == S || Length == 0) return Destination;
  if (D > S && D < S + Length) {
    // The destination overlaps the source from above: copy from the end so
    // no source byte is overwritten before it is read.
    D += Length, S += Length;
    while (Length != 0 && (reinterpret_cast<UINTN>(D) & kWordMask) != 0) *--D = *--S, --Length;
    while (Length >= sizeof(UINT64)) {
      D -= sizeof(UINT64), S -= sizeof(UINT64), Length -= sizeof(UINT64);
      *reinterpret_cast<Word*>(D) = *reinterpret_cast<const Word*>(S);
    }
    while (Length != 0) *--D = *--S, --Length;
    return Destination;
  }
  while (Length != 0 && (reinterpret_cast<UINTN>(D) & kWordMask) != 0) *D++ = *S++, --Length;
  while (Length >= sizeof(UINT64)) {
    *reinterpret_cast<Word*>(D) = *reinterpret_cast<const Word*>(S);
    D += sizeof(UINT64), S += sizeof(UINT64), Length -= sizeof(UINT64);
  }
  while (Length != 0) *D++ = *S++, --Length;
  return Destination;
}
