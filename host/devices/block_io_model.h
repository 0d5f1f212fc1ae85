// The block I/O model: a medium of whole blocks held in memory behind
// EFI_BLOCK_IO_PROTOCOL, a whole disk or one partition of it (the device
// under a volume).
//
// - ReadBlocks and WriteBlocks check what the protocol requires: the
//   current MediaId (else EFI_MEDIA_CHANGED), a medium present (else
//   EFI_NO_MEDIA), a size that is a whole number of blocks (else
//   EFI_BAD_BUFFER_SIZE), blocks inside the medium, a buffer given and
//   aligned to IoAlign (else EFI_INVALID_PARAMETER); a write to a read-only
//   medium is EFI_WRITE_PROTECTED. A size of 0 succeeds and moves nothing.
// - Every call is recorded with its block, size and status.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "firmware/block_io.h"
#include "firmware/device_path.h"

namespace host {

struct BlockCall {
  std::string Member;  // "ReadBlocks", "WriteBlocks", "Reset", "FlushBlocks"
  EFI_LBA Lba;
  UINTN Size;
  EFI_STATUS Status;
};

class BlockIo {
 public:
  // A medium of Blocks blocks of BlockSize bytes, all zero.
  BlockIo(UINT32 BlockSize, UINT64 Blocks, bool LogicalPartition, bool ReadOnly = true);
  ~BlockIo();
  BlockIo(const BlockIo&) = delete;
  BlockIo& operator=(const BlockIo&) = delete;

  // The medium's bytes, to fill before a client reads them.
  std::vector<UINT8>& Bytes() { return Bytes_; }
  EFI_BLOCK_IO_MEDIA& Media();
  // A new medium: the MediaId changes, as when a disc is swapped.
  void ChangeMedia();

  EFI_BLOCK_IO_PROTOCOL* Protocol();
  // Installs the protocol, and DevicePath when given, on *Handle (a new handle when it is null).
  EFI_STATUS Install(EFI_HANDLE* Handle, EFI_DEVICE_PATH_PROTOCOL* DevicePath = nullptr);

  const std::vector<BlockCall>& Calls() const { return Calls_; }

  struct Interface;

 private:
  EFI_STATUS Transfer(const char* Member, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID* Buffer, bool Write);

  std::unique_ptr<Interface> Interface_;
  std::vector<UINT8> Bytes_;
  std::vector<BlockCall> Calls_;
};

}  // namespace host
