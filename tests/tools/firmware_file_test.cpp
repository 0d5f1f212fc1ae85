// Firmware files and the volume: checksums, sizes, section layout and
// alignment as a PI firmware reads them, checked from the raw bytes.
#include "packaging/firmware_file.h"

#include <gtest/gtest.h>

#include "tests/pe_image/small_pe.h"

namespace firmware_package {
namespace {

constexpr EFI_GUID NAME_A = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
constexpr EFI_GUID NAME_B = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};

uint8_t Sum8(const Bytes& B, size_t From, size_t To) {
  uint8_t Sum = 0;
  for (size_t I = From; I < To; ++I) Sum = static_cast<uint8_t>(Sum + B[I]);
  return Sum;
}
size_t Size24(const Bytes& B, size_t At) { return pe::ReadLittle(B, At, 3); }

struct Section {
  size_t Offset;  // in the file
  uint8_t Type;
  size_t Size;
};
std::vector<Section> Sections(const Bytes& File) {
  std::vector<Section> Out;
  for (size_t At = FFS_HEADER_SIZE; At + 4 <= File.size(); At = (At + Out.back().Size + 3) & ~size_t{3}) {
    Out.push_back({At, File[At + 3], Size24(File, At)});
    if (Out.back().Size < 4) break;
  }
  return Out;
}

FirmwareFileSpec DriverSpec() {
  FirmwareFileSpec Spec;
  Spec.Name = NAME_A;
  Spec.Type = FILETYPE_DRIVER;
  Spec.Image = Bytes(101, 0x5A);
  Spec.Depex = {NAME_B};
  Spec.UiName = "Drv";
  Spec.Version = "1.0";
  Spec.BuildNumber = 7;
  return Spec;
}

// A PEIM whose TE image must run in place: its base 328 bytes before the
// TE header, on 32 bytes.
FirmwareFileSpec PeimSpec() {
  FirmwareFileSpec Spec = DriverSpec();
  Spec.Name = NAME_B;
  Spec.Type = FILETYPE_PEIM;
  Spec.ImageSectionType = SECTION_TE;
  Spec.DepexSectionType = SECTION_PEI_DEPEX;
  Spec.Image = Bytes(77, 0x3C);
  Spec.ImageAlignment = 32;
  Spec.ImageBaseShift = -328;
  return Spec;
}

TEST(DependencyExpression, NothingNeededIsTrue) { EXPECT_EQ(DependencyExpression({}), (Bytes{DEPEX_TRUE, DEPEX_END})); }

TEST(DependencyExpression, EveryNeedIsPushedAndAnded) {
  const Bytes Expression = DependencyExpression({NAME_A, NAME_B});
  ASSERT_EQ(Expression.size(), 1 + 16 + 1 + 16 + 1 + 1u);
  EXPECT_EQ(Expression[0], DEPEX_PUSH);
  EXPECT_EQ(Bytes(Expression.begin() + 1, Expression.begin() + 17), GuidBytes(NAME_A));
  EXPECT_EQ(Expression[17], DEPEX_PUSH);
  EXPECT_EQ(Bytes(Expression.begin() + 18, Expression.begin() + 34), GuidBytes(NAME_B));
  EXPECT_EQ(Expression[34], DEPEX_AND);
  EXPECT_EQ(Expression[35], DEPEX_END);
  // The GUID in its on-disk byte order: Data1..3 little-endian.
  EXPECT_EQ(GuidBytes(NAME_A)[0], 0x44);
  EXPECT_EQ(GuidBytes(NAME_A)[4], 0x66);
}

TEST(FirmwareFile, HeaderAndDataChecksumsAndState) {
  Bytes File;
  ASSERT_NO_THROW(File = BuildFirmwareFile(DriverSpec()));
  EXPECT_EQ(GuidBytes(NAME_A), Bytes(File.begin(), File.begin() + 16));
  EXPECT_EQ(File[18], FILETYPE_DRIVER);
  EXPECT_EQ(File[19] & FFS_ATTRIB_CHECKSUM, FFS_ATTRIB_CHECKSUM);
  EXPECT_EQ(Size24(File, 20), File.size());
  EXPECT_EQ(File[23], FFS_STATE_VALID);
  // The header sums to zero with State and the file checksum counted as zero.
  Bytes Header(File.begin(), File.begin() + FFS_HEADER_SIZE);
  Header[17] = 0;
  Header[23] = 0;
  EXPECT_EQ(Sum8(Header, 0, Header.size()), 0);
  EXPECT_EQ(static_cast<uint8_t>(Sum8(File, FFS_HEADER_SIZE, File.size()) + File[17]), 0);
}

TEST(FirmwareFile, SectionsInOrderOnFourByteBoundaries) {
  Bytes File;
  ASSERT_NO_THROW(File = BuildFirmwareFile(DriverSpec()));
  const auto List = Sections(File);
  ASSERT_EQ(List.size(), 4u);
  EXPECT_EQ(List[0].Type, SECTION_PE32);
  EXPECT_EQ(List[0].Size, 4 + 101u);
  EXPECT_EQ(List[1].Type, SECTION_DXE_DEPEX);
  EXPECT_EQ(List[1].Offset, (List[0].Offset + List[0].Size + 3) & ~size_t{3});
  EXPECT_EQ(Bytes(File.begin() + List[1].Offset + 4, File.begin() + List[1].Offset + List[1].Size),
            DependencyExpression({NAME_B}));
  EXPECT_EQ(List[2].Type, SECTION_VERSION);
  EXPECT_EQ(ReadU16(File, List[2].Offset + 4), 7);
  EXPECT_EQ(List[2].Size, 4 + 2 + 8u);  // "1.0" and its terminator in UCS-2
  EXPECT_EQ(List[3].Type, SECTION_USER_INTERFACE);
  EXPECT_EQ(Bytes(File.begin() + List[3].Offset + 4, File.end()), (Bytes{'D', 0, 'r', 0, 'v', 0, 0, 0}));
  EXPECT_EQ(List[3].Offset + List[3].Size, File.size());
}

// An image whose base lies before its section data (a TE image) gets a pad
// section that puts the base on its alignment once the file data is aligned.
TEST(FirmwareFile, ImageBaseLandsOnItsAlignment) {
  for (long Shift : {-328L, -336L, -320L, 0L, -4L}) {
    FirmwareFileSpec Spec = PeimSpec();
    Spec.ImageBaseShift = Shift;
    Bytes File;
    ASSERT_NO_THROW(File = BuildFirmwareFile(Spec)) << Shift;
    EXPECT_EQ(FileDataAlignment(File[19]), 128u);
    const auto List = Sections(File);
    const Section& Image = List[List[0].Type == SECTION_RAW ? 1 : 0];
    ASSERT_EQ(Image.Type, SECTION_TE);
    const long Base = static_cast<long>(Image.Offset - FFS_HEADER_SIZE + 4) + Shift;
    EXPECT_EQ(((Base % 32) + 32) % 32, 0) << Shift;
  }
}

TEST(FirmwareFile, RefusesWhatCannotBeWritten) {
  FirmwareFileSpec OddAlignment = DriverSpec();
  OddAlignment.ImageAlignment = 24;
  FirmwareFileSpec Unaligned = DriverSpec();
  Unaligned.ImageAlignment = 32;
  Unaligned.ImageBaseShift = -2;
  FirmwareFileSpec BadName = DriverSpec();
  BadName.UiName = "Tab\tName";
  for (const FirmwareFileSpec& Spec : {OddAlignment, Unaligned, BadName}) {
    Bytes File;
    EXPECT_THROW(BuildFirmwareFile(Spec), pe::FileFormatError);
  }
}

TEST(FirmwareVolume, HeaderFilesPadsAndFreeSpace) {
  Bytes Driver, Peim;
  ASSERT_NO_THROW(Driver = BuildFirmwareFile(DriverSpec()));
  ASSERT_NO_THROW(Peim = BuildFirmwareFile(PeimSpec()));
  Bytes Fv;
  ASSERT_NO_THROW(Fv = BuildFirmwareVolume({Driver, Peim}, 0x1000));

  ASSERT_EQ(Fv.size(), 0x1000u);
  EXPECT_EQ(Bytes(Fv.begin() + 16, Fv.begin() + 32), GuidBytes(EFI_FIRMWARE_FILE_SYSTEM2_GUID));
  EXPECT_EQ(ReadU64(Fv, 32), Fv.size());
  EXPECT_EQ(ReadU32(Fv, 40), EFI_FVH_SIGNATURE);
  EXPECT_EQ((ReadU32(Fv, 44) >> 16) & 0x1F, 7u);  // the volume must sit on 128 bytes, as its PEIM asks
  EXPECT_EQ(ReadU16(Fv, 48), FV_HEADER_SIZE);
  EXPECT_EQ(Fv[55], 2);
  EXPECT_EQ(ReadU32(Fv, 56), 1u);
  EXPECT_EQ(ReadU32(Fv, 60), 0x1000u);
  EXPECT_EQ(ReadU64(Fv, 64), 0u);
  uint16_t Sum = 0;
  for (size_t I = 0; I < FV_HEADER_SIZE; I += 2) Sum = static_cast<uint16_t>(Sum + ReadU16(Fv, I));
  EXPECT_EQ(Sum, 0);

  // Walk the files: each on 8 bytes, the PEIM's data on 128, a pad file between.
  std::vector<std::pair<size_t, uint8_t>> Files;
  for (size_t At = FV_HEADER_SIZE; At + FFS_HEADER_SIZE <= Fv.size() && Fv[At + 23] != 0xFF;
       At = (At + Size24(Fv, At + 20) + 7) & ~size_t{7})
    Files.push_back({At, Fv[At + 18]});
  ASSERT_EQ(Files.size(), 3u);
  EXPECT_EQ(Files[0], std::make_pair(size_t{FV_HEADER_SIZE}, FILETYPE_DRIVER));
  EXPECT_EQ(Files[1].second, FILETYPE_FFS_PAD);
  EXPECT_EQ(Files[2].second, FILETYPE_PEIM);
  EXPECT_EQ((Files[2].first + FFS_HEADER_SIZE) % 128, 0u);
  EXPECT_EQ(Bytes(Fv.begin() + Files[2].first, Fv.begin() + Files[2].first + Peim.size()), Peim);
  const size_t Pad = Files[1].first;
  Bytes PadHeader(Fv.begin() + Pad, Fv.begin() + Pad + FFS_HEADER_SIZE);
  EXPECT_EQ(PadHeader[17], FFS_FIXED_CHECKSUM);
  PadHeader[17] = PadHeader[23] = 0;
  EXPECT_EQ(Sum8(PadHeader, 0, FFS_HEADER_SIZE), 0);
  for (size_t I = Files[2].first + Peim.size(); I < Fv.size(); ++I) ASSERT_EQ(Fv[I], 0xFF) << I;
}

TEST(FirmwareVolume, SectionsAreFoundWhereTheyExecute) {
  Bytes Driver, Peim;
  ASSERT_NO_THROW(Driver = BuildFirmwareFile(DriverSpec()));
  ASSERT_NO_THROW(Peim = BuildFirmwareFile(PeimSpec()));
  Bytes Fv;
  ASSERT_NO_THROW(Fv = BuildFirmwareVolume({Driver, Peim}, 0x1000));

  FileSection Found{};
  ASSERT_NO_THROW(Found = FindFileSection(Fv, NAME_B, SECTION_TE));
  size_t Offset = Found.BodyOffset, Size = Found.BodySize;
  EXPECT_EQ(Size, 77u);
  EXPECT_EQ(Bytes(Fv.begin() + Offset, Fv.begin() + Offset + Size), PeimSpec().Image);
  EXPECT_EQ((static_cast<long>(Offset) - 328) % 32, 0);  // the image base, with the volume on its alignment
  ASSERT_NO_THROW(Found = FindFileSection(Fv, NAME_A, SECTION_USER_INTERFACE));
  Offset = Found.BodyOffset;
  Size = Found.BodySize;
  EXPECT_EQ(Bytes(Fv.begin() + Offset, Fv.begin() + Offset + Size), (Bytes{'D', 0, 'r', 0, 'v', 0, 0, 0}));

  EXPECT_THROW(FindFileSection(Fv, NAME_A, SECTION_TE), pe::FileFormatError);
  const EFI_GUID Absent = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_THROW(FindFileSection(Fv, Absent, SECTION_TE), pe::FileFormatError);
}

TEST(FirmwareVolume, DamagedVolumesAreRefused) {
  Bytes Driver;
  ASSERT_NO_THROW(Driver = BuildFirmwareFile(DriverSpec()));
  Bytes Fv;
  ASSERT_NO_THROW(Fv = BuildFirmwareVolume({Driver}, 0x1000));
  // A flipped bit in the volume header, in the file header, in the file's data.
  for (size_t At : {size_t{44}, FV_HEADER_SIZE + 2, FV_HEADER_SIZE + FFS_HEADER_SIZE + 10}) {
    Bytes Damaged = Fv;
    Damaged[At] ^= 0x10;
    EXPECT_THROW(FindFileSection(Damaged, NAME_A, SECTION_PE32), pe::FileFormatError) << At;
  }
  EXPECT_NO_THROW(FindFileSection(Fv, NAME_A, SECTION_PE32));
}

// The PEI module's file in a volume mapped at the top of 4 GiB: its TE image
// is rebased where it lies, its entry point is where the header says, and
// the volume still walks cleanly.
TEST(FirmwareVolume, TeImagePlacedToRunInPlace) {
  FirmwareFileSpec Spec = PeimSpec();
  ASSERT_NO_THROW(Spec.Image = ConvertPeToTe(Pe32WithPointer(0x3000 | 0x010)));
  Spec.ImageBaseShift = static_cast<long>(TE_HEADER_SIZE) - static_cast<long>(SECTION_TABLE);
  Bytes File, Fv;
  ASSERT_NO_THROW(File = BuildFirmwareFile(Spec));
  ASSERT_NO_THROW(Fv = BuildFirmwareVolume({File}, 0x1000));
  const UINT64 VolumeBase = 0x100000000ull - Fv.size();

  UINT64 Entry = 0;
  ASSERT_NO_THROW(Entry = PlaceTeImage(Fv, NAME_B, VolumeBase));
  FileSection Found{};
  ASSERT_NO_THROW(Found = FindFileSection(Fv, NAME_B, SECTION_TE));  // checksums still hold
  const size_t Offset = Found.BodyOffset;
  const UINT64 ImageBase = VolumeBase + Offset + TE_HEADER_SIZE - SECTION_TABLE;
  EXPECT_EQ(ImageBase % 32, 0u);
  EXPECT_EQ(Entry, ImageBase + TEXT_RVA + 4);
  EXPECT_EQ(ReadU64(Fv, Offset + pe::te_header::IMAGE_BASE), ImageBase);
  // The pointer at RVA 0x210 now holds the flash address of RVA 0x230.
  EXPECT_EQ(ReadU32(Fv, static_cast<size_t>(ImageBase + 0x210 - VolumeBase)), ImageBase + 0x230);
}

TEST(FirmwareVolume, RefusesBadBlockSizes) {
  Bytes Fv;
  EXPECT_THROW(BuildFirmwareVolume({}, 0), pe::FileFormatError);
  EXPECT_THROW(BuildFirmwareVolume({}, 3000), pe::FileFormatError);
}

}  // namespace
}  // namespace firmware_package
