// Firmware files and firmware volumes: leaf sections, dependency
// expressions, FFS files with their checksums and alignment, and a volume
// that holds them, in the firmware file system's second revision.
#pragma once
#include <string>
#include <vector>

#include "firmware/base_types.h"
#include "packaging/te_image.h"

namespace firmware_package {

inline constexpr UINT8 SECTION_PE32 = 0x10;
inline constexpr UINT8 SECTION_TE = 0x12;
inline constexpr UINT8 SECTION_DXE_DEPEX = 0x13;
inline constexpr UINT8 SECTION_VERSION = 0x14;
inline constexpr UINT8 SECTION_USER_INTERFACE = 0x15;
inline constexpr UINT8 SECTION_RAW = 0x19;
inline constexpr UINT8 SECTION_PEI_DEPEX = 0x1B;

inline constexpr UINT8 FILETYPE_PEIM = 0x06;
inline constexpr UINT8 FILETYPE_DRIVER = 0x07;
inline constexpr UINT8 FILETYPE_FFS_PAD = 0xF0;

inline constexpr UINT8 FFS_ATTRIB_DATA_ALIGNMENT_SHIFT = 3;
inline constexpr UINT8 FFS_ATTRIB_DATA_ALIGNMENT_MASK = 0x38;
inline constexpr UINT8 FFS_ATTRIB_CHECKSUM = 0x40;
inline constexpr UINT8 FFS_FIXED_CHECKSUM = 0xAA;
// Header construction, header valid and data valid, written on a volume
// whose erased bytes read as ones.
inline constexpr UINT8 FFS_STATE_VALID = 0xF8;
inline constexpr size_t FFS_HEADER_SIZE = 24;
inline constexpr size_t SECTION_HEADER_SIZE = 4;

inline constexpr UINT8 DEPEX_PUSH = 0x02;
inline constexpr UINT8 DEPEX_AND = 0x03;
inline constexpr UINT8 DEPEX_TRUE = 0x06;
inline constexpr UINT8 DEPEX_END = 0x08;

// {8C8CE578-8A3D-4F1C-9935-896185C32DD3}
inline constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM2_GUID = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
inline constexpr UINT32 EFI_FVH_SIGNATURE = 0x4856465F;  // "_FVH"
inline constexpr size_t FV_HEADER_SIZE = 0x48;           // header with one block-map run and its terminator

Bytes GuidBytes(const EFI_GUID& Guid);

// The expression that holds once every protocol or PPI in Needs is
// installed: PUSH, PUSH, AND ... END; with nothing needed, TRUE END.
Bytes DependencyExpression(const std::vector<EFI_GUID>& Needs);

Bytes LeafSection(UINT8 Type, const Bytes& Body);
Bytes UserInterfaceSection(const std::string& Name);
Bytes VersionSection(UINT16 BuildNumber, const std::string& Version);

struct FirmwareFileSpec {
  EFI_GUID Name{};
  UINT8 Type = FILETYPE_DRIVER;
  UINT8 ImageSectionType = SECTION_PE32;
  Bytes Image;
  // Where the image's base lies relative to the start of the image section's
  // data (a TE image's base lies before its header), and the alignment that
  // base needs in the volume; 1 when the image is loaded by copying.
  long ImageBaseShift = 0;
  UINT32 ImageAlignment = 1;
  UINT8 DepexSectionType = SECTION_DXE_DEPEX;
  std::vector<EFI_GUID> Depex;
  std::string UiName;
  std::string Version;
  UINT16 BuildNumber = 0;
};

// Builds the file: image section first (after a raw pad section when the
// image base needs it), then the dependency expression, version and name.
Bytes BuildFirmwareFile(const FirmwareFileSpec& Spec);

// Lays the files out one after another (pad files where a file's data needs
// alignment), fills the rest of the last block with the erase value, and
// writes the volume header with its checksum.
Bytes BuildFirmwareVolume(const std::vector<Bytes>& Files, UINT32 BlockSize);

// Finds the section of type SectionType in the file named Name, the way a
// PI firmware walks a volume: the volume header and every file header
// before it must check out, and the file's data checksum too (PackageError
// otherwise). Gives the offset of the section's body in the volume, where an image executes in
// place when the volume is mapped.
struct FileSection {
  size_t BodyOffset;
  size_t BodySize;
};
FileSection FindFileSection(const Bytes& Volume, const EFI_GUID& Name, UINT8 SectionType);

// Readies the TE image of the file named Name to execute in place with the
// volume mapped at VolumeBase, as a volume tool does when it places a PEI
// volume in flash: rebases the image where it lies in Volume and gives its
// entry point's address.
UINT64 PlaceTeImage(Bytes& Volume, const EFI_GUID& Name, UINT64 VolumeBase);

// The data alignment a file asks for in its attributes.
UINT32 FileDataAlignment(UINT8 Attributes);

}  // namespace firmware_package
