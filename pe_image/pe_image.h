// The one reader of PE32/PE32+ and TE images: headers, section table, data
// directories and base relocations, in one data model. The image runner's
// loader, the image check, the reference check and the packaging (TE
// conversion, rebasing in a volume) all read images through it.
//
// Host code only (never linked into a firmware image). A file the reader
// cannot make sense of is an ImageError naming what is wrong; what a reader's
// user then requires of the image (a machine, a subsystem, relocations) is
// that user's own check.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/base_types.h"
#include "pe_image/pe_layout.h"

namespace pe {

using Bytes = std::vector<UINT8>;

// The one little-endian reader and writer of the host side: Width bytes
// (at most 8) at Bytes, least significant first.
UINT64 Little(const UINT8* Bytes, size_t Width);
void PutLittle(UINT8* Bytes, size_t Width, UINT64 Value);

// Little-endian fields at a byte offset of a file. A read past the end
// gives 0; a write past the end throws std::out_of_range.
UINT64 ReadLittle(const Bytes& B, size_t At, size_t Width);
void WriteLittle(Bytes& B, size_t At, size_t Width, UINT64 Value);
UINT16 ReadU16(const Bytes& B, size_t At);
UINT32 ReadU32(const Bytes& B, size_t At);
UINT64 ReadU64(const Bytes& B, size_t At);
void WriteU16(Bytes& B, size_t At, UINT16 Value);
void WriteU32(Bytes& B, size_t At, UINT32 Value);
void WriteU64(Bytes& B, size_t At, UINT64 Value);

// How the readers and writers of image and firmware files report a file they
// cannot read or make: an exception of their room's kind, all of this one,
// whose text names what is wrong. They return what they read or made; on an
// error, nothing the caller passed in is changed.
class FileFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that is not a readable image, or relocations that cannot be applied.
class ImageError : public FileFormatError {
 public:
  using FileFormatError::FileFormatError;
};

inline constexpr UINT16 MACHINE_IA32 = 0x014C;
inline constexpr UINT16 MACHINE_X64 = 0x8664;
inline constexpr UINT16 SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;

inline constexpr UINT16 TE_SIGNATURE = 0x5A56;  // "VZ"
inline constexpr size_t TE_HEADER_SIZE = 40;
inline constexpr size_t SECTION_HEADER_SIZE = 40;

inline constexpr UINT32 SECTION_EXECUTE = 0x20000000;
inline constexpr UINT32 SECTION_READ = 0x40000000;
inline constexpr UINT32 SECTION_WRITE = 0x80000000;

// DllCharacteristics bits.
inline constexpr UINT16 DLL_HIGH_ENTROPY_VA = 0x0020;
inline constexpr UINT16 DLL_DYNAMIC_BASE = 0x0040;
inline constexpr UINT16 DLL_NX_COMPAT = 0x0100;
// File header Characteristics.
inline constexpr UINT16 FILE_LARGE_ADDRESS_AWARE = 0x0020;

// The page a loader that maps images by pages gives its rights to.
inline constexpr UINT32 PAGE_SIZE = 0x1000;

// Debug directory entry types.
inline constexpr UINT32 DEBUG_TYPE_CODEVIEW = 2;

// Data directory indices.
inline constexpr size_t EXPORT_DIRECTORY = 0;
inline constexpr size_t IMPORT_DIRECTORY = 1;
inline constexpr size_t RESOURCE_DIRECTORY = 2;
inline constexpr size_t BASE_RELOCATION_DIRECTORY = 5;
inline constexpr size_t DEBUG_DIRECTORY = 6;

// Base relocation types.
inline constexpr UINT16 REL_BASED_ABSOLUTE = 0;
inline constexpr UINT16 REL_BASED_HIGHLOW = 3;
inline constexpr UINT16 REL_BASED_DIR64 = 10;

struct Section {
  std::string Name;
  UINT32 Rva = 0;
  UINT32 Size = 0;  // in memory
  // In the file being read: for a TE image, counted from the TE header.
  UINT32 FileOffset = 0;
  UINT32 FileSize = 0;
  UINT32 RelocationsOffset = 0;  // a COFF object's: its section's relocation records
  UINT16 RelocationCount = 0;
  UINT32 Characteristics = 0;
  bool Execute = false;
  bool Write = false;
};

// One 40-byte section header at At (PE and TE images, COFF objects alike).
// The name is the header's eight bytes; a COFF object's "/n" long name is
// left for the object's reader to resolve.
Section ReadSectionHeader(const Bytes& File, size_t At);

struct DataDirectory {
  UINT32 Rva = 0;
  UINT32 Size = 0;
};

struct Image {
  bool Te = false;
  UINT16 Machine = 0;
  bool Pe32Plus = false;  // PE32+ optional header; a TE image: an x86-64 machine
  UINT16 Subsystem = 0;
  UINT32 EntryRva = 0;
  UINT32 BaseOfCode = 0;
  UINT64 LinkBase = 0;
  UINT32 SectionAlignment = 0;  // 0 for a TE image, whose header does not keep it
  UINT32 FileAlignment = 0;     // likewise
  // The file header's Characteristics and the optional header's
  // DllCharacteristics and CheckSum; 0 for a TE image, which keeps none.
  UINT16 Characteristics = 0;
  UINT16 DllCharacteristics = 0;
  UINT32 Checksum = 0;
  // Where the file's first byte lies in the image: 0 for a PE image; for a
  // TE image, whose header stands in for the stripped PE headers, the
  // stripped size less the TE header's.
  UINT32 FileRva = 0;
  UINT32 SizeOfImage = 0;
  UINT32 SizeOfHeaders = 0;
  // File offset of the section table: for a PE image, everything before it
  // is what a TE conversion strips.
  size_t SectionTable = 0;
  // The optional header's directories (as many as it counts); a TE image
  // keeps only the base relocation and debug directories.
  std::vector<DataDirectory> Directories;
  UINT32 RelocationRva = 0;
  UINT32 RelocationSize = 0;
  std::vector<Section> Sections;
  Bytes File;

  // Directory Index, or an empty one past the directories the image has.
  DataDirectory Directory(size_t Index) const;
  // Whether the file is its own loaded image (every section at a file offset
  // equal to its address), as an image that executes in place must be.
  bool FileIsImage() const;
  // The section holding Rva, or null (the headers, or past the sections).
  const Section* SectionAt(UINT32 Rva) const;
  // Where the Size bytes at Rva lie in File; throws ImageError when they do
  // not all lie in it (past a section's file data, say).
  size_t FileOffsetOf(UINT32 Rva, UINT32 Size = 1) const;
};

// A PE32/PE32+ image or a TE image. Throws ImageError for a file that is
// not one, or whose headers, sections or entry point lie outside it.
Image ReadImage(Bytes File);

// The PE checksum of File as a loader or signing tool computes it: the
// 16-bit words of the file (a last odd byte as a word of its own) added with
// their carries folded back in, the CheckSum field counted as zero, plus the
// file's length. Throws ImageError for a file that is not a PE image (a TE
// header has no checksum field).
UINT32 ComputeChecksum(const Bytes& File);
// Writes ComputeChecksum(File) into File's CheckSum field.
void WriteChecksum(Bytes& File);

// What keeps a loader that maps an image by pages with each page's rights
// (write xor execute) from giving every part of the image the rights its
// section asks for.
struct ProtectionProblems {
  // Sections both writable and executable.
  std::vector<std::string> WritableAndExecutable;
  // Pages holding parts of two sections (the headers count as a read-only
  // one) of different rights; discardable sections are mapped too.
  std::vector<std::string> SharedPages;
};
ProtectionProblems CheckProtection(const Image& Image);

// The claims of the DllCharacteristics that the image does not bear out:
// NX_COMPAT on an image that cannot be mapped write xor execute, DYNAMIC_BASE
// without base relocations, HIGH_ENTROPY_VA on an image that is not a large-
// address-aware PE32+ image or has a relocation that is not 64 bits wide.
std::vector<std::string> FalseClaims(const Image& Image);

// The symbol file the image's CodeView debug entry names ("" when it has
// none): the name a debugger looks for beside the image.
std::string SymbolFileName(const Image& Image);

// One entry of the base relocation directory.
struct Relocation {
  UINT64 Rva;          // the place it fixes up (its block's page plus its offset)
  UINT16 Type;         // REL_BASED_*
  size_t EntryOffset;  // of the 16-bit entry in the image's file
};

// Every entry of Image's base relocation directory, as it lies in the file
// (absolute padding entries and types this reader cannot apply included).
// Throws ImageError for a directory outside the file or a malformed block.
std::vector<Relocation> ReadRelocations(const Image& Image);

// Adds Delta to every place Image's base relocations name, in Window: bytes
// of the image from WindowRva on (the laid-out image from RVA 0, or a TE
// file from its FileRva). The relocation directory is read from the window
// before any place is changed. Throws ImageError for a directory outside the
// window, a malformed block, a type other than HIGHLOW and DIR64 (or one of
// the other width than the image's), or a place outside the window.
void ApplyRelocations(const Image& Image, UINT8* Window, UINT32 WindowRva, size_t WindowSize, UINT64 Delta);

}  // namespace pe
