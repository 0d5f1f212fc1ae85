// The simple file system model: paths as a FAT volume reads them, file and
// directory reads, information records, write protection and the handle record.
#include "host/devices/simple_file_system_model.h"

#include <cstring>

#include "host/testing/platform_test.h"

namespace host {
namespace {

// Each test gets a fresh read-only volume labelled "ESP" with one 10-byte configuration file and
// two 8-byte entries under \loader; the writable case builds its own volume.
class EspVolume : public PlatformTest {
 protected:
  EspVolume() {
    // Paths are stored as given, but lookups ignore case: the tests open "\LOADER", "Loader.Conf"
    // and "\SEED" by other spellings.
    Volume.AddFile("\\loader\\loader.conf", "timeout 5\n");
    Volume.AddFile("\\loader\\entries\\a.conf", "title A\n");
    Volume.AddFile("\\loader\\entries\\b.conf", "title B\n");
  }

  // Each call opens a new root handle, which the caller must Close; until then OpenHandles lists
  // it as "\".
  EFI_FILE_PROTOCOL* Root() {
    EFI_FILE_PROTOCOL* R = nullptr;
    EXPECT_EQ(Volume.Protocol()->OpenVolume(Volume.Protocol(), &R), EFI_SUCCESS);
    return R;
  }

  SimpleFileSystem Volume;
};

TEST_F(EspVolume, OpensByPathWithoutRegardToCaseAndReadsToTheEnd) {
  EFI_FILE_PROTOCOL* R = Root();
  EFI_FILE_PROTOCOL* Dir = nullptr;
  ASSERT_EQ(R->Open(R, &Dir, u"\\LOADER", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* File = nullptr;
  // Relative to the directory, through "." and "..".
  ASSERT_EQ(Dir->Open(Dir, &File, u".\\entries\\..\\Loader.Conf", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);

  // Six bytes split the 10-byte "timeout 5\n" into reads of 6 and 4 bytes, and then a read of 0
  // bytes at the end.
  char Buffer[6] = {};
  UINTN Size = sizeof Buffer;
  ASSERT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(Buffer, Size), "timeou");
  UINT64 Position = 0;
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 6u);
  Size = sizeof Buffer;
  ASSERT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(Buffer, Size), "t 5\n");
  Size = sizeof Buffer;
  ASSERT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u);  // at the end

  EFI_FILE_PROTOCOL* Missing = nullptr;
  EXPECT_EQ(R->Open(R, &Missing, u"\\loader\\nothing.conf", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  // Write without read is an invalid mode, and read plus write is refused by the read-only volume;
  // neither failed open leaves a handle behind.
  EXPECT_EQ(R->Open(R, &Missing, u"\\loader\\loader.conf", EFI_FILE_MODE_WRITE, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(R->Open(R, &Missing, u"\\loader\\loader.conf", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0),
            EFI_WRITE_PROTECTED);

  // Only the three successful opens are listed, and closing all three empties the list.
  EXPECT_EQ(Volume.OpenHandles(), (std::vector<std::string>{"\\", "\\loader", "\\loader\\loader.conf"}));
  for (EFI_FILE_PROTOCOL* H : {File, Dir, R}) EXPECT_EQ(H->Close(H), EFI_SUCCESS);
  EXPECT_TRUE(Volume.OpenHandles().empty());
}

TEST_F(EspVolume, DirectoryReadGivesOneEntryPerCallAndAsksForRoom) {
  EFI_FILE_PROTOCOL* R = Root();
  EFI_FILE_PROTOCOL* Dir = nullptr;
  ASSERT_EQ(R->Open(R, &Dir, u"\\loader\\entries", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);

  // The header alone has no room for the name, so the read fails and asks for the header plus
  // "a.conf" and its terminator (7 UTF-16 units, 14 bytes). The next read still begins at a.conf.
  UINTN Size = SIZE_OF_EFI_FILE_INFO;  // no room for the name
  // Aligned so that the buffer can be read through an EFI_FILE_INFO pointer.
  alignas(8) UINT8 Buffer[256];
  ASSERT_EQ(Dir->Read(Dir, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, SIZE_OF_EFI_FILE_INFO + sizeof(u"a.conf"));

  std::vector<std::u16string> Names;
  for (;;) {
    Size = sizeof Buffer;
    ASSERT_EQ(Dir->Read(Dir, &Size, Buffer), EFI_SUCCESS);
    // A zero size ends the listing. Entries come in name order, and each FileSize is 8 ("title
    // A\n").
    if (Size == 0) break;
    auto* Info = reinterpret_cast<EFI_FILE_INFO*>(Buffer);
    // The record's own size is the header plus the name, which is exactly what the read returned.
    EXPECT_EQ(Info->Size, Size);
    EXPECT_EQ(Info->FileSize, 8u);
    EXPECT_EQ(Info->Attribute & EFI_FILE_DIRECTORY, 0u);
    Names.emplace_back(Info->FileName);
  }
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"a.conf", u"b.conf"}));
  // Rewinding starts the listing again; nothing else moves a directory.
  EXPECT_EQ(Dir->SetPosition(Dir, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(Dir->SetPosition(Dir, 0), EFI_SUCCESS);

  Size = 0;
  // The null buffer and zero size ask only for the size needed, and the second call uses that
  // size.
  ASSERT_EQ(Dir->GetInfo(Dir, &EFI_FILE_INFO_ID, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(Dir->GetInfo(Dir, &EFI_FILE_INFO_ID, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<EFI_FILE_INFO*>(Buffer)->FileName), u"entries");
  EXPECT_NE(reinterpret_cast<EFI_FILE_INFO*>(Buffer)->Attribute & EFI_FILE_DIRECTORY, 0u);
  Size = sizeof Buffer;
  ASSERT_EQ(Dir->GetInfo(Dir, &EFI_FILE_SYSTEM_INFO_ID, &Size, Buffer), EFI_SUCCESS);
  auto* System = reinterpret_cast<EFI_FILE_SYSTEM_INFO*>(Buffer);
  EXPECT_TRUE(System->ReadOnly);
  EXPECT_EQ(std::u16string(System->VolumeLabel), u"ESP");
  EXPECT_EQ(Dir->Close(Dir), EFI_SUCCESS);
  EXPECT_EQ(R->Close(R), EFI_SUCCESS);
}

TEST_F(EspVolume, WritableVolumeCreatesWritesAndDeletes) {
  // An empty writable volume with the same label, separate from the fixture's volume.
  SimpleFileSystem Writable(u"ESP", true);
  EFI_FILE_PROTOCOL* R = nullptr;
  ASSERT_EQ(Writable.Protocol()->OpenVolume(Writable.Protocol(), &R), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* File = nullptr;
  const UINT64 Create = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
  ASSERT_EQ(R->Open(R, &File, u"\\seed", Create, 0), EFI_SUCCESS);
  UINTN Size = 4;
  ASSERT_EQ(File->Write(File, &Size, "abcd"), EFI_SUCCESS);
  // Writing three bytes at offset 2 overwrites "cd" and extends the file, so "ab" plus "XYZ" gives
  // the 5-byte "abXYZ".
  ASSERT_EQ(File->SetPosition(File, 2), EFI_SUCCESS);
  Size = 3;
  ASSERT_EQ(File->Write(File, &Size, "XYZ"), EFI_SUCCESS);
  ASSERT_NE(Writable.Contents("\\SEED"), nullptr);
  EXPECT_EQ(*Writable.Contents("\\SEED"), "abXYZ");
  // Delete also closes the handle, so only the root is left to close.
  EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
  EXPECT_EQ(Writable.Contents("\\seed"), nullptr);
  EXPECT_EQ(R->Close(R), EFI_SUCCESS);
}

TEST_F(EspVolume, HandleUsedAfterCloseAndUnmodelledMembersAreMisuses) {
  EFI_FILE_PROTOCOL* R = Root();
  ASSERT_EQ(R->Close(R), EFI_SUCCESS);
  UINT64 Position;
  // A second Close is refused and logged as a misuse naming the path.
  EXPECT_EQ(R->Close(R), EFI_INVALID_PARAMETER);
  R = Root();
  EXPECT_EQ(R->SetInfo(R, &EFI_FILE_INFO_ID, 0, nullptr), EFI_UNSUPPORTED);
  // GetPosition on a directory is a plain unsupported result and, unlike SetInfo, is not logged;
  // that is why two misuses are expected.
  EXPECT_EQ(R->GetPosition(R, &Position), EFI_UNSUPPORTED);
  EXPECT_EQ(R->Close(R), EFI_SUCCESS);
  ASSERT_EQ(platform.Misuses().size(), 2u);
  EXPECT_NE(platform.Misuses()[0].find("Close on the handle of \\, closed before"), std::string::npos);
  EXPECT_NE(platform.Misuses()[1].find("EFI_FILE_PROTOCOL.SetInfo"), std::string::npos);
  // Cleared once checked, so that the expected misuses are not left in the platform's log.
  platform.Misuses().clear();
}

}  // namespace
}  // namespace host
