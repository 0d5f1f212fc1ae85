// Sections, dependency expressions, firmware files and the firmware volume.
#include "packaging/firmware_file.h"

#include <algorithm>
#include <cstring>

namespace firmware_package {

namespace {

constexpr UINT32 MAX_FILE_SIZE = 0xFFFFFF;  // larger files need the extended header
// Data alignments an FFS file can ask for, by the value of its attribute bits.
constexpr UINT32 DATA_ALIGNMENTS[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
// FV attributes: read enabled and readable, sticky write, memory mapped,
// erase polarity 1; the volume's own alignment is added in bits 16-20.
constexpr UINT32 FVB2_READ_CAPS_AND_STATUS = 0x00000007;
constexpr UINT32 FVB2_STICKY_WRITE = 0x00000200;
constexpr UINT32 FVB2_MEMORY_MAPPED = 0x00000400;
constexpr UINT32 FVB2_ERASE_POLARITY = 0x00000800;
constexpr int FVB2_ALIGNMENT_SHIFT = 16;
constexpr UINT8 FV_REVISION = 2;
constexpr UINT8 ERASED = 0xFF;

size_t AlignUp(size_t Value, size_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

UINT8 Checksum8(const Bytes& B, size_t From, size_t To) {
  UINT8 Sum = 0;
  for (size_t I = From; I < To; ++I) Sum = static_cast<UINT8>(Sum + B[I]);
  return static_cast<UINT8>(0x100 - Sum);
}

size_t Size24(const Bytes& B, size_t At) { return ReadLittle(B, At, 3); }

void PutSize24(Bytes& B, size_t At, size_t Size) { WriteLittle(B, At, 3, Size); }

void AppendSection(Bytes& Data, const Bytes& Section) {
  Data.resize(AlignUp(Data.size(), 4), 0);
  Data.insert(Data.end(), Section.begin(), Section.end());
}

int AlignmentCode(UINT32 Alignment) {
  for (int Code = 0; Code < 8; ++Code)
    if (DATA_ALIGNMENTS[Code] >= Alignment) return Code;
  return -1;
}

// A file header for Data, checksummed; the file checksum covers Data when
// the attributes ask for it.
Bytes FileWithHeader(const EFI_GUID& Name, UINT8 Type, UINT8 Attributes, const Bytes& Data) {
  Bytes File(FFS_HEADER_SIZE, 0);
  const Bytes NameBytes = GuidBytes(Name);
  std::memcpy(File.data(), NameBytes.data(), NameBytes.size());
  File[18] = Type;
  File[19] = Attributes;
  PutSize24(File, 20, FFS_HEADER_SIZE + Data.size());
  File.insert(File.end(), Data.begin(), Data.end());
  File[16] = Checksum8(File, 0, FFS_HEADER_SIZE);  // State and file checksum count as zero
  File[17] = (Attributes & FFS_ATTRIB_CHECKSUM) ? Checksum8(File, FFS_HEADER_SIZE, File.size()) : FFS_FIXED_CHECKSUM;
  File[23] = FFS_STATE_VALID;
  return File;
}

Bytes PadFile(size_t Size) {
  EFI_GUID Name;
  std::memset(&Name, 0xFF, sizeof Name);
  return FileWithHeader(Name, FILETYPE_FFS_PAD, 0, Bytes(Size - FFS_HEADER_SIZE, ERASED));
}

}  // namespace

Bytes GuidBytes(const EFI_GUID& Guid) {
  Bytes B(16);
  WriteU32(B, 0, Guid.Data1);
  WriteU16(B, 4, Guid.Data2);
  WriteU16(B, 6, Guid.Data3);
  std::memcpy(&B[8], Guid.Data4, 8);
  return B;
}

Bytes DependencyExpression(const std::vector<EFI_GUID>& Needs) {
  Bytes Expression;
  if (Needs.empty()) Expression.push_back(DEPEX_TRUE);
  for (size_t I = 0; I < Needs.size(); ++I) {
    Expression.push_back(DEPEX_PUSH);
    const Bytes Guid = GuidBytes(Needs[I]);
    Expression.insert(Expression.end(), Guid.begin(), Guid.end());
    if (I > 0) Expression.push_back(DEPEX_AND);
  }
  Expression.push_back(DEPEX_END);
  return Expression;
}

Bytes LeafSection(UINT8 Type, const Bytes& Body) {
  Bytes Section(SECTION_HEADER_SIZE);
  PutSize24(Section, 0, SECTION_HEADER_SIZE + Body.size());
  Section[3] = Type;
  Section.insert(Section.end(), Body.begin(), Body.end());
  return Section;
}

namespace {
Bytes Ucs2(const std::string& Text) {
  Bytes Out;
  for (char C : Text) {
    Out.push_back(static_cast<UINT8>(C));
    Out.push_back(0);
  }
  Out.push_back(0);
  Out.push_back(0);
  return Out;
}
}  // namespace

Bytes UserInterfaceSection(const std::string& Name) { return LeafSection(SECTION_USER_INTERFACE, Ucs2(Name)); }

Bytes VersionSection(UINT16 BuildNumber, const std::string& Version) {
  Bytes Body(2);
  WriteU16(Body, 0, BuildNumber);
  const Bytes Text = Ucs2(Version);
  Body.insert(Body.end(), Text.begin(), Text.end());
  return LeafSection(SECTION_VERSION, Body);
}

namespace {

struct LocatedSection {
  size_t FileOffset;
  FileSection Section;
};

LocatedSection LocateSection(const Bytes& Volume, const EFI_GUID& Name, UINT8 SectionType) {
  if (Volume.size() < FV_HEADER_SIZE || ReadU32(Volume, 40) != EFI_FVH_SIGNATURE) throw PackageError("no volume header");
  const size_t HeaderLength = ReadU16(Volume, 48);
  if (HeaderLength < FV_HEADER_SIZE || HeaderLength > Volume.size() || ReadU64(Volume, 32) != Volume.size())
    throw PackageError("volume header does not fit the volume");
  UINT16 Sum = 0;
  for (size_t I = 0; I < HeaderLength; I += 2) Sum = static_cast<UINT16>(Sum + ReadU16(Volume, I));
  if (Sum != 0) throw PackageError("volume header checksum");
  const Bytes Wanted = GuidBytes(Name);
  for (size_t At = AlignUp(HeaderLength, 8); At + FFS_HEADER_SIZE <= Volume.size(); At = AlignUp(At, 8)) {
    if (std::all_of(Volume.begin() + At, Volume.begin() + At + FFS_HEADER_SIZE, [](UINT8 B) { return B == ERASED; }))
      break;  // free space
    const size_t Size = Size24(Volume, At + 20);
    if (Size < FFS_HEADER_SIZE || At + Size > Volume.size()) throw PackageError("file runs past the volume");
    Bytes Header(Volume.begin() + At, Volume.begin() + At + FFS_HEADER_SIZE);
    Header[17] = Header[23] = 0;
    if (Checksum8(Header, 0, FFS_HEADER_SIZE) != 0) throw PackageError("file header checksum");
    const UINT8 Attributes = Volume[At + 19];
    if ((Attributes & FFS_ATTRIB_CHECKSUM) ? Checksum8(Volume, At + FFS_HEADER_SIZE, At + Size) != Volume[At + 17]
                                           : Volume[At + 17] != FFS_FIXED_CHECKSUM)
      throw PackageError("file data checksum");
    if (Volume[At + 23] == FFS_STATE_VALID && std::equal(Wanted.begin(), Wanted.end(), Volume.begin() + At)) {
      for (size_t Section = At + FFS_HEADER_SIZE; Section + SECTION_HEADER_SIZE <= At + Size;) {
        const size_t SectionSize = Size24(Volume, Section);
        if (SectionSize < SECTION_HEADER_SIZE || Section + SectionSize > At + Size) throw PackageError("section runs past its file");
        if (Volume[Section + 3] == SectionType) {
          return {At, {Section + SECTION_HEADER_SIZE, SectionSize - SECTION_HEADER_SIZE}};
        }
        Section = AlignUp(Section + SectionSize, 4);
      }
      throw PackageError("the file has no such section");
    }
    At += Size;
  }
  throw PackageError("no file of that name");
}

}  // namespace

FileSection FindFileSection(const Bytes& Volume, const EFI_GUID& Name, UINT8 SectionType) {
  return LocateSection(Volume, Name, SectionType).Section;
}

UINT64 PlaceTeImage(Bytes& Volume, const EFI_GUID& Name, UINT64 VolumeBase) {
  const LocatedSection Found = LocateSection(Volume, Name, SECTION_TE);
  const size_t FileAt = Found.FileOffset, Offset = Found.Section.BodyOffset, Size = Found.Section.BodySize;
  Bytes Te(Volume.begin() + static_cast<std::ptrdiff_t>(Offset),
           Volume.begin() + static_cast<std::ptrdiff_t>(Offset + Size));
  RebaseTeImage(Te, VolumeBase + Offset);
  std::copy(Te.begin(), Te.end(), Volume.begin() + static_cast<std::ptrdiff_t>(Offset));
  // The file's data checksum covers the image.
  if (Volume[FileAt + 19] & FFS_ATTRIB_CHECKSUM)
    Volume[FileAt + 17] = Checksum8(Volume, FileAt + FFS_HEADER_SIZE, FileAt + Size24(Volume, FileAt + 20));
  return ReadU64(Te, pe::te_header::IMAGE_BASE) + ReadU32(Te, pe::te_header::ADDRESS_OF_ENTRY_POINT);
}

UINT32 FileDataAlignment(UINT8 Attributes) {
  return DATA_ALIGNMENTS[(Attributes & FFS_ATTRIB_DATA_ALIGNMENT_MASK) >> FFS_ATTRIB_DATA_ALIGNMENT_SHIFT];
}

Bytes BuildFirmwareFile(const FirmwareFileSpec& Spec) {
  const int Code = AlignmentCode(Spec.ImageAlignment);
  if (Code < 0 || (Spec.ImageAlignment & (Spec.ImageAlignment - 1)) != 0) throw PackageError("image alignment not representable");
  for (char C : Spec.UiName + Spec.Version)
    if (C < 0x20 || C > 0x7E) throw PackageError("names and versions are printable ASCII");
  Bytes Data;
  // The image base is ImageBaseShift past the image section's data; with the
  // file data aligned, a raw section in front puts that base on its boundary.
  const long Alignment = static_cast<long>(Spec.ImageAlignment);
  const long BaseWithoutPad = static_cast<long>(SECTION_HEADER_SIZE) + Spec.ImageBaseShift;
  const long Pad = ((-BaseWithoutPad) % Alignment + Alignment) % Alignment;
  if (Pad % 4 != 0) throw PackageError("image base cannot be aligned with whole sections");
  if (Pad != 0) {
    if (Pad < static_cast<long>(SECTION_HEADER_SIZE)) throw PackageError("no room for a pad section");
    AppendSection(Data, LeafSection(SECTION_RAW, Bytes(Pad - SECTION_HEADER_SIZE, 0)));
  }
  AppendSection(Data, LeafSection(Spec.ImageSectionType, Spec.Image));
  AppendSection(Data, LeafSection(Spec.DepexSectionType, DependencyExpression(Spec.Depex)));
  AppendSection(Data, VersionSection(Spec.BuildNumber, Spec.Version));
  AppendSection(Data, UserInterfaceSection(Spec.UiName));
  if (FFS_HEADER_SIZE + Data.size() > MAX_FILE_SIZE) throw PackageError("file too large for a standard file header");
  const UINT8 Attributes = FFS_ATTRIB_CHECKSUM | static_cast<UINT8>(Code << FFS_ATTRIB_DATA_ALIGNMENT_SHIFT);
  return FileWithHeader(Spec.Name, Spec.Type, Attributes, Data);
}

Bytes BuildFirmwareVolume(const std::vector<Bytes>& Files, UINT32 BlockSize) {
  if (BlockSize == 0 || (BlockSize & (BlockSize - 1)) != 0) throw PackageError("block size must be a power of two");
  Bytes Fv(FV_HEADER_SIZE, 0);
  UINT32 VolumeAlignment = 8;
  for (const Bytes& File : Files) {
    if (File.size() < FFS_HEADER_SIZE) throw PackageError("truncated firmware file");
    const UINT32 Alignment = FileDataAlignment(File[19]);
    if (Alignment > VolumeAlignment) VolumeAlignment = Alignment;
    size_t At = AlignUp(Fv.size(), 8);
    Fv.resize(At, ERASED);
    if ((At + FFS_HEADER_SIZE) % Alignment != 0) {
      // The smallest pad file that lands the next file's data on its boundary.
      size_t Next = At + FFS_HEADER_SIZE;
      while ((Next + FFS_HEADER_SIZE) % Alignment != 0) Next += 8;
      const Bytes Pad = PadFile(Next - At);
      Fv.insert(Fv.end(), Pad.begin(), Pad.end());
      Fv.resize(Next, ERASED);
    }
    Fv.insert(Fv.end(), File.begin(), File.end());
  }
  if (VolumeAlignment > BlockSize) throw PackageError("a file needs more alignment than a block gives");
  Fv.resize(AlignUp(Fv.size(), BlockSize), ERASED);
  const UINT32 Blocks = static_cast<UINT32>(Fv.size() / BlockSize);
  const Bytes FileSystem = GuidBytes(EFI_FIRMWARE_FILE_SYSTEM2_GUID);
  std::memcpy(&Fv[16], FileSystem.data(), FileSystem.size());
  WriteU64(Fv, 32, Fv.size());
  WriteU32(Fv, 40, EFI_FVH_SIGNATURE);
  int AlignmentLog = 0;
  while ((1u << AlignmentLog) < VolumeAlignment) ++AlignmentLog;
  WriteU32(Fv, 44,
           FVB2_READ_CAPS_AND_STATUS | FVB2_STICKY_WRITE | FVB2_MEMORY_MAPPED | FVB2_ERASE_POLARITY |
               static_cast<UINT32>(AlignmentLog) << FVB2_ALIGNMENT_SHIFT);
  WriteU16(Fv, 48, FV_HEADER_SIZE);
  Fv[55] = FV_REVISION;
  WriteU32(Fv, 56, Blocks);
  WriteU32(Fv, 60, BlockSize);
  // Bytes 64..71: the block map's {0, 0} terminator.
  UINT16 Sum = 0;
  for (size_t I = 0; I < FV_HEADER_SIZE; I += 2) Sum = static_cast<UINT16>(Sum + ReadU16(Fv, I));
  WriteU16(Fv, 50, static_cast<UINT16>(0x10000 - Sum));
  return Fv;
}

}  // namespace firmware_package
