// The block I/O model (see block_io.h).
#include "host/devices/block_io_model.h"

#include <cstring>

#include "host/devices/model_of.h"
#include "host/platform/platform.h"

namespace host {

// Holds the protocol table and the media record it points to, so both live exactly as long as the
// model. Registered lets ModelOf map a This pointer back to the model.
struct BlockIo::Interface {
  EFI_BLOCK_IO_PROTOCOL Protocol;
  InterfaceRegistration Registered;
  EFI_BLOCK_IO_MEDIA Media;

  static BlockIo* Of(EFI_BLOCK_IO_PROTOCOL* This, const char* Member) {
    return ModelOf<BlockIo>(This, "EFI_BLOCK_IO_PROTOCOL", Member);
  }

  static EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL* This, BOOLEAN) {
    BlockIo* Model = Of(This, "Reset");
    if (Model == nullptr) return EFI_INVALID_PARAMETER;
    BlockIo& B = *Model;
    EFI_STATUS Status = EFI_SUCCESS;
    // An injected fault named "BlockReset" replaces the status. The call is recorded with block
    // and size 0 in either case.
    if (auto S = Platform::Current().faults.Check("BlockReset")) Status = *S;
    B.Calls_.push_back(BlockCall{"Reset", 0, 0, Status});
    return Status;
  }
  static EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                                      VOID* Buffer) {
    BlockIo* B = Of(This, "ReadBlocks");
    return B ? B->Transfer("ReadBlocks", MediaId, Lba, Size, Buffer, false) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                                       VOID* Buffer) {
    BlockIo* B = Of(This, "WriteBlocks");
    return B ? B->Transfer("WriteBlocks", MediaId, Lba, Size, Buffer, true) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL* This) {
    BlockIo* Model = Of(This, "FlushBlocks");
    if (Model == nullptr) return EFI_INVALID_PARAMETER;
    BlockIo& B = *Model;
    EFI_STATUS Status = EFI_SUCCESS;
    if (auto S = Platform::Current().faults.Check("FlushBlocks")) Status = *S;
    // An injected fault takes precedence; only a call that would succeed reports EFI_NO_MEDIA for
    // a medium marked absent.
    if (!EFI_ERROR(Status) && !B.Interface_->Media.MediaPresent) Status = EFI_NO_MEDIA;
    B.Calls_.push_back(BlockCall{"FlushBlocks", 0, 0, Status});
    return Status;
  }
};

// MediaId starts at 1, and LastBlock is the index of the final block. For example, 512-byte blocks
// and Blocks 2048 give 1 MiB of bytes and LastBlock 2047.
BlockIo::BlockIo(UINT32 BlockSize, UINT64 Blocks, bool LogicalPartition, bool ReadOnly)
    : Interface_(std::make_unique<Interface>()), Bytes_(BlockSize * Blocks, 0) {
  Interface_->Registered.Add(&Interface_->Protocol, "EFI_BLOCK_IO_PROTOCOL", this);
  Interface_->Media = EFI_BLOCK_IO_MEDIA{};
  Interface_->Media.MediaId = 1;
  Interface_->Media.MediaPresent = TRUE;
  Interface_->Media.LogicalPartition = LogicalPartition ? TRUE : FALSE;
  Interface_->Media.ReadOnly = ReadOnly ? TRUE : FALSE;
  Interface_->Media.BlockSize = BlockSize;
  Interface_->Media.IoAlign = 0;
  Interface_->Media.LastBlock = Blocks - 1;
  Interface_->Media.LogicalBlocksPerPhysicalBlock = 1;
  // The protocol's Media pointer refers to Interface_->Media, so changes made through Media() or
  // ChangeMedia() are what a client sees.
  Interface_->Protocol = {EFI_BLOCK_IO_PROTOCOL_REVISION3, &Interface_->Media, Interface::Reset,
                          Interface::ReadBlocks,           Interface::WriteBlocks, Interface::FlushBlocks};
}

BlockIo::~BlockIo() = default;

EFI_BLOCK_IO_MEDIA& BlockIo::Media() { return Interface_->Media; }
// Any transfer still passing the old MediaId then fails with EFI_MEDIA_CHANGED.
void BlockIo::ChangeMedia() { ++Interface_->Media.MediaId; }
EFI_BLOCK_IO_PROTOCOL* BlockIo::Protocol() { return &Interface_->Protocol; }

EFI_STATUS BlockIo::Install(EFI_HANDLE* Handle, EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  Platform& P = Platform::Current();
  const EFI_STATUS Status = P.Install(Handle, EFI_BLOCK_IO_PROTOCOL_GUID, Protocol());
  // The device path is installed only when the block I/O install succeeded, on the same handle.
  if (EFI_ERROR(Status) || DevicePath == nullptr) return Status;
  return P.Install(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID, DevicePath);
}

EFI_STATUS BlockIo::Transfer(const char* Member, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID* Buffer, bool Write) {
  const EFI_BLOCK_IO_MEDIA& M = Interface_->Media;
  const UINT64 Blocks = M.LastBlock + 1;
  EFI_STATUS Status = EFI_SUCCESS;
  // Checks run in a fixed order, and the first failing one decides the status: injected fault, no
  // medium, media id, write protection, partial block, then range, buffer and alignment.
  if (auto S = Platform::Current().faults.Check(Member)) {
    Status = *S;
  } else if (!M.MediaPresent) {
    Status = EFI_NO_MEDIA;
  } else if (MediaId != M.MediaId) {
    Status = EFI_MEDIA_CHANGED;
  } else if (Write && M.ReadOnly) {
    Status = EFI_WRITE_PROTECTED;
  } else if (Size % M.BlockSize != 0) {
    Status = EFI_BAD_BUFFER_SIZE;
  } else if (Buffer == nullptr || Lba >= Blocks || Size / M.BlockSize > Blocks - Lba ||
             (M.IoAlign > 1 && reinterpret_cast<UINTN>(Buffer) % M.IoAlign != 0)) {
    // This branch is reached with Size 0 only for a null or misaligned buffer or an Lba past the
    // end. A zero size with a non-null buffer inside the medium still succeeds, even when
    // misaligned.
    Status = Size == 0 && Buffer != nullptr && Lba < Blocks ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
  // Bytes move only on a full success with a non-zero size. Every call, failed or not, is
  // recorded.
  if (Status == EFI_SUCCESS && Size != 0) {
    UINT8* Medium = Bytes_.data() + Lba * M.BlockSize;
    if (Write) {
      std::memcpy(Medium, Buffer, Size);
    } else {
      std::memcpy(Buffer, Medium, Size);
    }
  }
  Calls_.push_back(BlockCall{Member, Lba, Size, Status});
  return Status;
}

}  // namespace host
