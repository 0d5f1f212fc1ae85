// EFI_FILE_PROTOCOL: an open file or directory of a simple file system, and the information records its
// GetInfo and SetInfo carry.
#pragma once
#include "firmware/base_types.h"
#include "firmware/efi_time.h"

struct EFI_FILE_PROTOCOL;
struct EFI_FILE_IO_TOKEN;

using EFI_FILE_OPEN = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                                          const CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes);
using EFI_FILE_CLOSE = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This);
using EFI_FILE_DELETE = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This);
using EFI_FILE_READ = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
using EFI_FILE_WRITE = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, const VOID* Buffer);
using EFI_FILE_GET_POSITION = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, UINT64* Position);
using EFI_FILE_SET_POSITION = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, UINT64 Position);
using EFI_FILE_GET_INFO = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                                              UINTN* BufferSize, VOID* Buffer);
using EFI_FILE_SET_INFO = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                                              UINTN BufferSize, const VOID* Buffer);
using EFI_FILE_FLUSH = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This);
using EFI_FILE_OPEN_EX = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                                             const CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes,
                                             EFI_FILE_IO_TOKEN* Token);
using EFI_FILE_READ_EX = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
using EFI_FILE_WRITE_EX = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);
using EFI_FILE_FLUSH_EX = EFI_STATUS(EFIAPI*)(EFI_FILE_PROTOCOL* This, EFI_FILE_IO_TOKEN* Token);

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  EFI_FILE_DELETE Delete;
  EFI_FILE_READ Read;
  EFI_FILE_WRITE Write;
  EFI_FILE_GET_POSITION GetPosition;
  EFI_FILE_SET_POSITION SetPosition;
  EFI_FILE_GET_INFO GetInfo;
  EFI_FILE_SET_INFO SetInfo;
  EFI_FILE_FLUSH Flush;
  // Revision 2 and later.
  EFI_FILE_OPEN_EX OpenEx;
  EFI_FILE_READ_EX ReadEx;
  EFI_FILE_WRITE_EX WriteEx;
  EFI_FILE_FLUSH_EX FlushEx;
};
static_assert(sizeof(EFI_FILE_PROTOCOL) == EfiSlot(8, 14));
static_assert(EFI_OFFSET_OF(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(EFI_OFFSET_OF(EFI_FILE_PROTOCOL, Read) == EfiSlot(8, 3));
static_assert(EFI_OFFSET_OF(EFI_FILE_PROTOCOL, GetInfo) == EfiSlot(8, 7));
static_assert(EFI_OFFSET_OF(EFI_FILE_PROTOCOL, Flush) == EfiSlot(8, 9));
static_assert(EFI_OFFSET_OF(EFI_FILE_PROTOCOL, FlushEx) == EfiSlot(8, 13));

inline constexpr UINT64 EFI_FILE_PROTOCOL_REVISION = 0x00010000;
inline constexpr UINT64 EFI_FILE_PROTOCOL_REVISION2 = 0x00020000;

// OpenMode: read, read/write, or read/write/create.
inline constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001;
inline constexpr UINT64 EFI_FILE_MODE_WRITE = 0x0000000000000002;
inline constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000;

// Attributes.
inline constexpr UINT64 EFI_FILE_READ_ONLY = 0x01;
inline constexpr UINT64 EFI_FILE_HIDDEN = 0x02;
inline constexpr UINT64 EFI_FILE_SYSTEM = 0x04;
inline constexpr UINT64 EFI_FILE_RESERVED = 0x08;
inline constexpr UINT64 EFI_FILE_DIRECTORY = 0x10;
inline constexpr UINT64 EFI_FILE_ARCHIVE = 0x20;
inline constexpr UINT64 EFI_FILE_VALID_ATTR = 0x37;

// GetInfo/SetInfo with EFI_FILE_INFO_ID; also what Read of a directory returns, one entry per call.
struct EFI_FILE_INFO {
  UINT64 Size;  // of the whole record, the name's NUL included
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  CHAR16 FileName[1];  // NUL-terminated, as long as it needs
};
inline constexpr UINTN SIZE_OF_EFI_FILE_INFO = 80;  // up to FileName
static_assert(EFI_OFFSET_OF(EFI_FILE_INFO, CreateTime) == 24);
static_assert(EFI_OFFSET_OF(EFI_FILE_INFO, Attribute) == 72);
static_assert(EFI_OFFSET_OF(EFI_FILE_INFO, FileName) == SIZE_OF_EFI_FILE_INFO);

// GetInfo/SetInfo with EFI_FILE_SYSTEM_INFO_ID, on any file of the volume.
struct EFI_FILE_SYSTEM_INFO {
  UINT64 Size;
  BOOLEAN ReadOnly;
  UINT64 VolumeSize;
  UINT64 FreeSpace;
  UINT32 BlockSize;
  CHAR16 VolumeLabel[1];
};
inline constexpr UINTN SIZE_OF_EFI_FILE_SYSTEM_INFO = 36;  // up to VolumeLabel
static_assert(EFI_OFFSET_OF(EFI_FILE_SYSTEM_INFO, VolumeSize) == 16);
static_assert(EFI_OFFSET_OF(EFI_FILE_SYSTEM_INFO, BlockSize) == 32);
static_assert(EFI_OFFSET_OF(EFI_FILE_SYSTEM_INFO, VolumeLabel) == SIZE_OF_EFI_FILE_SYSTEM_INFO);

inline constexpr EFI_GUID EFI_FILE_INFO_ID = {
    0x09576E92, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID EFI_FILE_SYSTEM_INFO_ID = {
    0x09576E93, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// The record is the volume label alone, a NUL-terminated CHAR16 string.
inline constexpr EFI_GUID EFI_FILE_SYSTEM_VOLUME_LABEL_ID = {
    0xDB47D7D3, 0xFE81, 0x11D3, {0x9A, 0x35, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
