// EFI_BLOCK_IO_PROTOCOL: a device (a disk, or a partition of one) read and
// written in whole blocks; its Media record describes the medium.
#pragma once
#include "firmware/base_types.h"

using EFI_LBA = UINT64;

struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  UINT32 IoAlign;
  EFI_LBA LastBlock;
  // Revision 2 and later.
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  // Revision 3 and later.
  UINT32 OptimalTransferLengthGranularity;
};
// No pointer in it, and UINT64 is 8-aligned in both widths: one layout.
static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48);
static_assert(EFI_OFFSET_OF(EFI_BLOCK_IO_MEDIA, BlockSize) == 12);
static_assert(EFI_OFFSET_OF(EFI_BLOCK_IO_MEDIA, IoAlign) == 16);
static_assert(EFI_OFFSET_OF(EFI_BLOCK_IO_MEDIA, LastBlock) == 24);
static_assert(EFI_OFFSET_OF(EFI_BLOCK_IO_MEDIA, LowestAlignedLba) == 32);
static_assert(EFI_OFFSET_OF(EFI_BLOCK_IO_MEDIA, LogicalBlocksPerPhysicalBlock) == 40);
static_assert(EFI_OFFSET_OF(EFI_BLOCK_IO_MEDIA, OptimalTransferLengthGranularity) == 44);

struct EFI_BLOCK_IO_PROTOCOL;

using EFI_BLOCK_RESET = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO_PROTOCOL* This, BOOLEAN ExtendedVerification);
using EFI_BLOCK_READ = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                           VOID* Buffer);
using EFI_BLOCK_WRITE = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                                            UINTN BufferSize, VOID* Buffer);
using EFI_BLOCK_FLUSH = EFI_STATUS(EFIAPI*)(EFI_BLOCK_IO_PROTOCOL* This);

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA* Media;
  EFI_BLOCK_RESET Reset;
  EFI_BLOCK_READ ReadBlocks;
  EFI_BLOCK_WRITE WriteBlocks;
  EFI_BLOCK_FLUSH FlushBlocks;
};
// IA-32: the UINT64 Revision makes the record 8-aligned, so its five
// pointers (20 bytes from offset 8) are padded out to 32.
static_assert(sizeof(EFI_BLOCK_IO_PROTOCOL) == EfiArch(48, 32));
static_assert(EFI_OFFSET_OF(EFI_BLOCK_IO_PROTOCOL, Media) == 8);
static_assert(EFI_OFFSET_OF(EFI_BLOCK_IO_PROTOCOL, Reset) == EfiArch(16, 12));
static_assert(EFI_OFFSET_OF(EFI_BLOCK_IO_PROTOCOL, ReadBlocks) == EfiArch(24, 16));
static_assert(EFI_OFFSET_OF(EFI_BLOCK_IO_PROTOCOL, WriteBlocks) == EfiArch(32, 20));
static_assert(EFI_OFFSET_OF(EFI_BLOCK_IO_PROTOCOL, FlushBlocks) == EfiArch(40, 24));

inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION3 = 0x0002001F;

inline constexpr EFI_GUID EFI_BLOCK_IO_PROTOCOL_GUID = {
    0x964E5B21, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
