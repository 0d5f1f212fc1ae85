// The block I/O model: whole blocks in and out, and the statuses the protocol gives for bad requests.
#include "host/devices/block_io_model.h"

#include <vector>

#include "host/testing/platform_test.h"

namespace host {
namespace {

class Disk : public PlatformTest {
 protected:
  // The tests below read back a 512-byte block size, LastBlock 7 (so eight blocks, 4096 bytes) and
  // LogicalPartition set.
  BlockIo Blocks{512, 8, true, false};
  EFI_BLOCK_IO_PROTOCOL* P = Blocks.Protocol();
};

TEST_F(Disk, ReadsAndWritesWholeBlocks) {
  ASSERT_EQ(P->Media->BlockSize, 512u);
  EXPECT_EQ(P->Media->LastBlock, 7u);
  EXPECT_TRUE(P->Media->LogicalPartition);
  // Each byte holds its block number (K / 512), so a byte read back tells which block it came
  // from: byte 1536 holds 3.
  for (size_t K = 0; K < Blocks.Bytes().size(); ++K) Blocks.Bytes()[K] = static_cast<UINT8>(K / 512);
  std::vector<UINT8> Buffer(1024, 0xEE);
  // 1024 bytes from LBA 6 are blocks 6 and 7, the last two, so the first byte read is 6 and the
  // last is 7.
  ASSERT_EQ(P->ReadBlocks(P, P->Media->MediaId, 6, 1024, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Buffer[0], 6);
  EXPECT_EQ(Buffer[1023], 7);
  std::vector<UINT8> Ones(512, 1);
  ASSERT_EQ(P->WriteBlocks(P, P->Media->MediaId, 2, 512, Ones.data()), EFI_SUCCESS);
  EXPECT_EQ(Blocks.Bytes()[2 * 512], 1);
  // Block 3 still holding 3 shows the one-block write at LBA 2 stopped at the block boundary.
  EXPECT_EQ(Blocks.Bytes()[3 * 512], 3);
  EXPECT_EQ(P->FlushBlocks(P), EFI_SUCCESS);
  ASSERT_EQ(Blocks.Calls().size(), 3u);
  EXPECT_EQ(Blocks.Calls()[0].Member, "ReadBlocks");
  EXPECT_EQ(Blocks.Calls()[0].Lba, 6u);
  EXPECT_EQ(Blocks.Calls()[0].Size, 1024u);
}

TEST_F(Disk, BadRequestsGetTheProtocolsStatusesAndMoveNothing) {
  std::vector<UINT8> Buffer(1024, 0xEE);
  const UINT32 Id = P->Media->MediaId;
  struct Case {
    UINT32 MediaId;
    EFI_LBA Lba;
    UINTN Size;
    VOID* Buffer;
    EFI_STATUS Expected;
  };
  // Each case spoils one field of a valid read: a media id other than the current one, a size that
  // is not a whole number of 512-byte blocks, a start past LastBlock 7, a two-block read from LBA
  // 7 that would need block 8, and no buffer; a zero size succeeds without moving data.
  const Case Cases[] = {
      {Id + 1, 0, 512, Buffer.data(), EFI_MEDIA_CHANGED},
      {Id, 0, 100, Buffer.data(), EFI_BAD_BUFFER_SIZE},
      {Id, 8, 512, Buffer.data(), EFI_INVALID_PARAMETER},   // past the last block
      {Id, 7, 1024, Buffer.data(), EFI_INVALID_PARAMETER},  // runs past it
      {Id, 0, 512, nullptr, EFI_INVALID_PARAMETER},
      {Id, 3, 0, Buffer.data(), EFI_SUCCESS},  // nothing to move
  };
  for (const Case& C : Cases)
    EXPECT_EQ(P->ReadBlocks(P, C.MediaId, C.Lba, C.Size, C.Buffer), C.Expected) << C.Lba << " " << C.Size;
  // The first byte still holding its fill shows that no case wrote into the buffer.
  EXPECT_EQ(Buffer[0], 0xEE);

  BlockIo ReadOnly{512, 4, false};
  EFI_BLOCK_IO_PROTOCOL* R = ReadOnly.Protocol();
  EXPECT_EQ(R->WriteBlocks(R, R->Media->MediaId, 0, 512, Buffer.data()), EFI_WRITE_PROTECTED);
  ReadOnly.ChangeMedia();
  EXPECT_EQ(R->ReadBlocks(R, 1, 0, 512, Buffer.data()), EFI_MEDIA_CHANGED);
  ReadOnly.Media().MediaPresent = FALSE;
  EXPECT_EQ(R->ReadBlocks(R, R->Media->MediaId, 0, 512, Buffer.data()), EFI_NO_MEDIA);
  ReadOnly.Media().MediaPresent = TRUE;
  // With IoAlign 4096, Buffer.data() + 1 is an odd address and so cannot be aligned.
  ReadOnly.Media().IoAlign = 4096;
  EXPECT_EQ(R->ReadBlocks(R, R->Media->MediaId, 0, 512, Buffer.data() + 1), EFI_INVALID_PARAMETER);

  // A fault rule on ReadBlocks makes a valid read fail, and the call log records the status the
  // caller got.
  platform.faults.Fail("ReadBlocks", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(P->ReadBlocks(P, Id, 0, 512, Buffer.data()), EFI_DEVICE_ERROR);
  EXPECT_EQ(Blocks.Calls().back().Status, EFI_DEVICE_ERROR);
}

TEST_F(Disk, InstallsWithItsDevicePath) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Blocks.Install(&Handle, platform.MakeDevicePath({{0x01, 0x01, 6, 0, 0, 0x1F}})), EFI_SUCCESS);
  EXPECT_EQ(platform.Find(Handle, EFI_BLOCK_IO_PROTOCOL_GUID), P);
  EXPECT_NE(platform.Find(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID), nullptr);
}

}  // namespace
}  // namespace host
