// Base types, status codes and GUIDs of the UEFI and PI specifications, as
// this project declares them. Shared by the firmware images (x86-64 and
// IA-32) and the host build (Linux x86-64); nothing here depends on a
// standard library header.
#pragma once

#if defined(__x86_64__)
// The UEFI x64 calling convention is the Microsoft one, in the host build too,
// so a function with the wrong convention fails to compile instead of
// misbehaving on a board.
#define EFIAPI __attribute__((ms_abi))
#else
// IA-32: C calling convention, arguments on the stack, caller cleans up.
#define EFIAPI
#endif

using UINT8 = unsigned char;
using UINT16 = unsigned short;
using UINT32 = unsigned int;
using UINT64 = unsigned long long;
using INT8 = signed char;
using INT16 = short;
using INT32 = int;
using INT64 = long long;
using UINTN = __UINTPTR_TYPE__;
using INTN = __INTPTR_TYPE__;
using BOOLEAN = unsigned char;
using CHAR8 = char;
using CHAR16 = char16_t;
using VOID = void;

using EFI_STATUS = UINTN;
using EFI_HANDLE = VOID*;
using EFI_EVENT = VOID*;
using EFI_TPL = UINTN;
using EFI_PHYSICAL_ADDRESS = UINT64;
using EFI_VIRTUAL_ADDRESS = UINT64;
using EFI_STRING = CHAR16*;

inline constexpr BOOLEAN TRUE = 1;
inline constexpr BOOLEAN FALSE = 0;

static_assert(sizeof(UINT8) == 1 && sizeof(UINT16) == 2 && sizeof(UINT32) == 4 && sizeof(UINT64) == 8);
static_assert(sizeof(UINTN) == sizeof(VOID*) && sizeof(INTN) == sizeof(VOID*));
static_assert(sizeof(CHAR16) == 2 && sizeof(BOOLEAN) == 1);
static_assert(alignof(UINT64) == 8, "UINT64 members must be 8-byte aligned in both architectures");

// Byte offset of a member; the compiler builtin keeps this header free of <cstddef>.
#define EFI_OFFSET_OF(Type, Member) __builtin_offsetof(Type, Member)

// Offset of the pointer-sized slot Index after a Base-byte head, for the
// static_asserts on service tables: the same expression checks x86-64 and IA-32.
constexpr UINTN EfiSlot(UINTN Base, UINTN Index) { return Base + Index * sizeof(VOID*); }
// Picks the expected value for the architecture being compiled.
constexpr UINTN EfiArch(UINTN X64, UINTN Ia32) { return sizeof(VOID*) == 8 ? X64 : Ia32; }

// The number of elements of an array: the one way module code takes the
// length of a table. Evaluated by the compiler, so it is a constant wherever
// it is written.
template <typename T, UINTN N>
consteval UINTN CountOf(const T (&)[N]) {
  return N;
}

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);

constexpr bool operator==(const EFI_GUID& A, const EFI_GUID& B) {
  if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3) return false;
  for (int I = 0; I < 8; ++I)
    if (A.Data4[I] != B.Data4[I]) return false;
  return true;
}

// ---- Status codes ----------------------------------------------------------
inline constexpr EFI_STATUS EFI_ERROR_BIT = static_cast<EFI_STATUS>(1) << (sizeof(EFI_STATUS) * 8 - 1);
constexpr EFI_STATUS EfiErrorCode(UINTN Code) { return EFI_ERROR_BIT | Code; }
constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & EFI_ERROR_BIT) != 0; }

inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_LOAD_ERROR = EfiErrorCode(1);
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = EfiErrorCode(2);
inline constexpr EFI_STATUS EFI_UNSUPPORTED = EfiErrorCode(3);
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EfiErrorCode(4);
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EfiErrorCode(5);
inline constexpr EFI_STATUS EFI_NOT_READY = EfiErrorCode(6);
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = EfiErrorCode(7);
inline constexpr EFI_STATUS EFI_WRITE_PROTECTED = EfiErrorCode(8);
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EfiErrorCode(9);
inline constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EfiErrorCode(10);
inline constexpr EFI_STATUS EFI_VOLUME_FULL = EfiErrorCode(11);
inline constexpr EFI_STATUS EFI_NO_MEDIA = EfiErrorCode(12);
inline constexpr EFI_STATUS EFI_MEDIA_CHANGED = EfiErrorCode(13);
inline constexpr EFI_STATUS EFI_NOT_FOUND = EfiErrorCode(14);
inline constexpr EFI_STATUS EFI_ACCESS_DENIED = EfiErrorCode(15);
inline constexpr EFI_STATUS EFI_NO_RESPONSE = EfiErrorCode(16);
inline constexpr EFI_STATUS EFI_NO_MAPPING = EfiErrorCode(17);
inline constexpr EFI_STATUS EFI_TIMEOUT = EfiErrorCode(18);
inline constexpr EFI_STATUS EFI_NOT_STARTED = EfiErrorCode(19);
inline constexpr EFI_STATUS EFI_ALREADY_STARTED = EfiErrorCode(20);
inline constexpr EFI_STATUS EFI_ABORTED = EfiErrorCode(21);
inline constexpr EFI_STATUS EFI_ICMP_ERROR = EfiErrorCode(22);
inline constexpr EFI_STATUS EFI_TFTP_ERROR = EfiErrorCode(23);
inline constexpr EFI_STATUS EFI_PROTOCOL_ERROR = EfiErrorCode(24);
inline constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = EfiErrorCode(25);
inline constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EfiErrorCode(26);
inline constexpr EFI_STATUS EFI_CRC_ERROR = EfiErrorCode(27);
inline constexpr EFI_STATUS EFI_END_OF_MEDIA = EfiErrorCode(28);
inline constexpr EFI_STATUS EFI_END_OF_FILE = EfiErrorCode(31);
inline constexpr EFI_STATUS EFI_INVALID_LANGUAGE = EfiErrorCode(32);
inline constexpr EFI_STATUS EFI_COMPROMISED_DATA = EfiErrorCode(33);

inline constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
inline constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
inline constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
inline constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;

// ---- Common records --------------------------------------------------------
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

struct EFI_GRAPHICS_OUTPUT_BLT_PIXEL {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL) == 4 && alignof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL) == 1);

using EFI_HII_HANDLE = VOID*;
