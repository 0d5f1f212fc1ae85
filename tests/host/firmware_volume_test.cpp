// The firmware volume model: ReadSection finds a file's sections by type and
// instance, hands out a pool buffer or fills the caller's, cuts a section
// short for a small buffer, refuses bad calls, records every call and fails
// on demand.
#include "host/devices/firmware_volume_model.h"

#include "host/testing/platform_test.h"

namespace host {
namespace {

// The two file GUIDs differ only in their first field, so the lookup must compare the whole GUID.
// SUB_TYPE tags the freeform sections.
constexpr EFI_GUID FILE = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr EFI_GUID OTHER_FILE = {0x66666666, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr EFI_GUID SUB_TYPE = {0x77777777, 0x8888, 0x9999, {0xAA, 0xAA, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB}};

class FirmwareVolumeTest : public PlatformTest {
 protected:
  FirmwareVolumeTest() {
    // The file holds four sections in order: raw {1,2,3}, freeform {4,5}, raw {6} and freeform
    // {7,8,9}. Instances count within a type, so raw instance 1 is {6} and freeform instance 1 is
    // {7,8,9}.
    Volume.AddFile(FILE, {{EFI_SECTION_RAW, {1, 2, 3}},
                           FreeformSubtypeGuidSection(SUB_TYPE, {4, 5}),
                           {EFI_SECTION_RAW, {6}},
                           FreeformSubtypeGuidSection(SUB_TYPE, {7, 8, 9})});
  }

  EFI_STATUS Read(const EFI_GUID& File, EFI_SECTION_TYPE Type, UINTN Instance, VOID** Buffer, UINTN* Size) {
    // Preset to all ones, so a successful read that fails to zero the authentication status fails
    // the EXPECT.
    UINT32 Authentication = 0xFFFFFFFF;
    const EFI_STATUS Status =
        Volume.Protocol()->ReadSection(Volume.Protocol(), &File, Type, Instance, Buffer, Size, &Authentication);
    if (!EFI_ERROR(Status)) EXPECT_EQ(Authentication, 0u);
    return Status;
  }

  // Copies Size bytes starting at Buffer into a vector so they can be compared with expected
  // contents.
  std::vector<UINT8> Bytes(const VOID* Buffer, UINTN Size) {
    const auto* Start = static_cast<const UINT8*>(Buffer);
    return std::vector<UINT8>(Start, Start + Size);
  }

  FirmwareVolume Volume;
};

// Builds the expected contents of a freeform section: the 16 bytes of SUB_TYPE in front of its
// data, which is what ReadSection returns for these sections.
std::vector<UINT8> WithSubType(std::vector<UINT8> Data) {
  const auto* Guid = reinterpret_cast<const UINT8*>(&SUB_TYPE);
  Data.insert(Data.begin(), Guid, Guid + sizeof(EFI_GUID));
  return Data;
}

struct FindCase {
  const char* Name;
  EFI_SECTION_TYPE Type;
  UINTN Instance;
  std::vector<UINT8> Contents;
  friend void PrintTo(const FindCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class SectionSearch : public FirmwareVolumeTest, public ::testing::WithParamInterface<FindCase> {};

// A null Buffer on entry asks the volume to allocate. The result must be a pool block of exactly
// Size bytes of EfiBootServicesData, and the call record must show that pointer and no caller
// buffer. The test frees the block itself.
TEST_P(SectionSearch, HandsOutTheSectionInANewPoolBuffer) {
  VOID* Buffer = nullptr;
  UINTN Size = 0;

  ASSERT_EQ(Read(FILE, GetParam().Type, GetParam().Instance, &Buffer, &Size), EFI_SUCCESS);

  ASSERT_NE(Buffer, nullptr);
  EXPECT_EQ(Size, GetParam().Contents.size());
  EXPECT_EQ(Bytes(Buffer, Size), GetParam().Contents);
  ASSERT_NE(platform.pool.Find(Buffer), nullptr);
  EXPECT_EQ(platform.pool.Find(Buffer)->Size, Size);
  EXPECT_EQ(platform.pool.Find(Buffer)->Type, UINT32(EfiBootServicesData));
  const auto& Call = Volume.ReadSectionCalls().back();
  EXPECT_EQ(Call.Buffer, Buffer);
  EXPECT_FALSE(Call.IntoCallersBuffer);
  platform.pool.Free(Buffer);
}

// With type 0x00 every section matches, so instance 1 is the second section of the file: the first
// freeform section, {4,5} behind its sub-type.
INSTANTIATE_TEST_SUITE_P(
    Cases, SectionSearch,
    ::testing::Values(FindCase{"FirstFreeform", EFI_SECTION_FREEFORM_SUBTYPE_GUID, 0, WithSubType({4, 5})},
                      FindCase{"SecondFreeform", EFI_SECTION_FREEFORM_SUBTYPE_GUID, 1, WithSubType({7, 8, 9})},
                      FindCase{"SecondRaw", EFI_SECTION_RAW, 1, {6}},
                      FindCase{"AnySectionCountsForSectionAll", 0x00, 1, WithSubType({4, 5})}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The three reads ask for an unknown file, freeform instance 2 when only instances 0 and 1 exist,
// and a type the file lacks. Buffer stays null, and each failing call is still recorded.
TEST_F(FirmwareVolumeTest, NoSuchFileOrSectionIsNotFound) {
  VOID* Buffer = nullptr;
  UINTN Size = 0;

  EXPECT_EQ(Read(OTHER_FILE, EFI_SECTION_RAW, 0, &Buffer, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Read(FILE, EFI_SECTION_FREEFORM_SUBTYPE_GUID, 2, &Buffer, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Read(FILE, EFI_SECTION_PE32, 0, &Buffer, &Size), EFI_NOT_FOUND);

  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Volume.ReadSectionCalls().size(), 3u);
}

// With a 32-byte caller buffer, Size comes back as 3 and the fourth byte keeps 0xEE. With a 2-byte
// buffer, the warning status reports the full size of 3 but only the first two bytes are copied.
TEST_F(FirmwareVolumeTest, FillsTheCallersBufferAndCutsALongSectionShort) {
  std::vector<UINT8> Big(32, 0xEE), Small(2, 0xEE);
  VOID* Buffer = Big.data();
  UINTN Size = Big.size();

  ASSERT_EQ(Read(FILE, EFI_SECTION_RAW, 0, &Buffer, &Size), EFI_SUCCESS);
  EXPECT_EQ(Buffer, Big.data());
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(Bytes(Big.data(), 4), (std::vector<UINT8>{1, 2, 3, 0xEE}));

  Buffer = Small.data();
  Size = Small.size();
  EXPECT_EQ(Read(FILE, EFI_SECTION_RAW, 0, &Buffer, &Size), EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(Small, (std::vector<UINT8>{1, 2}));
  EXPECT_TRUE(Volume.ReadSectionCalls().back().IntoCallersBuffer);
}

TEST_F(FirmwareVolumeTest, RefusesBadCallsAndFailsOnDemand) {
  VOID* Buffer = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  EFI_FIRMWARE_VOLUME2_PROTOCOL* Fv = Volume.Protocol();
  // A null Buffer, Size or authentication pointer is each refused with EFI_INVALID_PARAMETER.
  EXPECT_EQ(Fv->ReadSection(Fv, &FILE, EFI_SECTION_RAW, 0, nullptr, &Size, &Authentication), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fv->ReadSection(Fv, &FILE, EFI_SECTION_RAW, 0, &Buffer, nullptr, &Authentication), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fv->ReadSection(Fv, &FILE, EFI_SECTION_RAW, 0, &Buffer, &Size, nullptr), EFI_INVALID_PARAMETER);

  // Once the fault is armed, the next read returns EFI_DEVICE_ERROR, allocates nothing and is
  // recorded with that status.
  platform.faults.Fail("ReadSection", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Read(FILE, EFI_SECTION_RAW, 0, &Buffer, &Size), EFI_DEVICE_ERROR);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Volume.ReadSectionCalls().back().Status, EFI_DEVICE_ERROR);

  // ReadFile is not modelled. It answers EFI_UNSUPPORTED and records one misuse, which is then
  // cleared as expected.
  EXPECT_EQ(Fv->ReadFile(Fv, &FILE, &Buffer, &Size, nullptr, nullptr, &Authentication), EFI_UNSUPPORTED);
  ASSERT_EQ(platform.Misuses().size(), 1u);
  platform.Misuses().clear();
}

TEST_F(FirmwareVolumeTest, InstalledVolumesAreListedInTheOrderTheyWereInstalled) {
  FirmwareVolume Second;
  EFI_HANDLE First = nullptr, Next = nullptr;
  ASSERT_EQ(Volume.Install(&First), EFI_SUCCESS);
  ASSERT_EQ(Second.Install(&Next), EFI_SUCCESS);
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;

  // LocateHandleBuffer must list the handles in install order. Handles is pool memory, so the
  // caller frees it with FreePool.
  ASSERT_EQ(platform.BootServices()->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr,
                                                        &Count, &Handles),
            EFI_SUCCESS);

  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Handles[0], First);
  EXPECT_EQ(Handles[1], Next);
  EXPECT_EQ(platform.Find(First, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID), Volume.Protocol());
  platform.BootServices()->FreePool(Handles);
}

}  // namespace
}  // namespace host
