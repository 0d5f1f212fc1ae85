/* The base declarations a platform's C code has before it includes our
 * published headers: the UEFI specification's names, in C99, standing in
 * for the platform's own so the headers can be compiled as integrators use
 * them. */
#ifndef PLATFORM_BASE_H_
#define PLATFORM_BASE_H_

#include <stddef.h>
#include <stdint.h>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef uintptr_t UINTN;
typedef uint8_t BOOLEAN;
typedef uint16_t CHAR16;
typedef void VOID;
typedef UINTN EFI_STATUS;
typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;

#if defined(__x86_64__)
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif

#endif /* PLATFORM_BASE_H_ */
