// The library's CHAR16 formatter: writes into a caller's buffer of fixed
// size, never allocates, always terminates what it wrote.
#pragma once
#include "firmware/base_types.h"

// Variable arguments in the UEFI convention. FormatWide is EFIAPI, which on
// x86-64 is the Microsoft convention in both builds, so its argument list is
// the Microsoft one there too.
#if defined(__x86_64__)
using VA_LIST = __builtin_ms_va_list;
#define VA_START(List, Last) __builtin_ms_va_start(List, Last)
#define VA_END(List) __builtin_ms_va_end(List)
#else
using VA_LIST = __builtin_va_list;
#define VA_START(List, Last) __builtin_va_start(List, Last)
#define VA_END(List) __builtin_va_end(List)
#endif
#define VA_ARG(List, Type) __builtin_va_arg(List, Type)

// Formats into Buffer, which holds BufferSize CHAR16 cells, the terminating
// NUL included. Returns the number of characters written before the NUL, or
// (UINTN)-1 with nothing written when Buffer or Format is null. Output that
// does not fit is cut at BufferSize - 1 characters.
//
// Directives: %[0][width|*][l]conversion. s (CHAR16 string), S and a (ASCII
// string), c (character), g and G (EFI_GUID*, registry form, lower or upper
// case), r (EFI_STATUS by name), d and i (signed), x and X (unsigned hex),
// p (64-bit value in upper-case hex); "l" makes d, i, x and X take 64 bits;
// "%%" writes "%". Width and "0" pad only the numeric conversions. An
// unknown conversion writes nothing and its character is then ordinary text.
UINTN EFIAPI FormatWide(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, ...);
UINTN EFIAPI FormatWideVa(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, VA_LIST Arguments);
