// Reading a PE32/PE32+ firmware image and laying it out in memory as a
// firmware loader does: headers and sections at their addresses, the rest
// zero, base relocations applied for the address it is placed at. Used by
// the image runner; no emulation here.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/base_types.h"

namespace host {

// A malformed image, or one the loader refuses (an unknown relocation type,
// a relocation outside the image, an image that cannot run in place).
class ImageLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ImageSection {
  std::string Name;
  UINT32 Rva;
  UINT32 Size;  // in memory
  UINT32 FileOffset;
  UINT32 FileSize;
  bool Execute;
  bool Write;
};

struct PeImage {
  static constexpr UINT16 kMachineIa32 = 0x014C;
  static constexpr UINT16 kMachineX64 = 0x8664;

  UINT16 Machine;
  bool Pe32Plus;
  UINT64 LinkBase;
  // Where the file's first byte lies in the image: 0 for a PE image; for a
  // TE image, whose header stands in for the stripped PE headers, the
  // stripped size less the TE header's.
  UINT32 FileRva;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 EntryRva;
  UINT32 RelocationRva;
  UINT32 RelocationSize;
  std::vector<ImageSection> Sections;
  std::vector<UINT8> File;

  // Whether the file is its own loaded image (every section at a file offset
  // equal to its address), as an image that executes in place from flash must be.
  bool FileIsImage() const;
  // The section holding Rva, or null (the headers, or past the sections).
  const ImageSection* SectionAt(UINT32 Rva) const;
};

// A PE32/PE32+ image, or a TE image (its sections' file offsets then count
// from the TE header, and LinkBase is the base its header records).
PeImage ParsePeImage(std::vector<UINT8> File);

// Lays the image out at Base into Memory (SizeOfImage bytes) and applies its
// base relocations for Base.
void LayOutImage(const PeImage& Image, UINT8* Memory, UINT64 Base);

}  // namespace host
