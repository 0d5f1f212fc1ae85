// A small IA-32 PE32 image for the packaging tests, laid out as our linker
// lays out the PEI module: sections at the same offset in the file as in
// memory.
#pragma once
#include <algorithm>

#include "tools/te_image.h"

namespace firmware_package {

inline constexpr size_t kPeOffset = 0x80;
inline constexpr size_t kOptional = kPeOffset + 24;
inline constexpr size_t kSectionTable = kOptional + 224;  // PE32 with 16 directories
inline constexpr uint32_t kTextRva = 0x200, kRelocRva = 0x240;

// Two sections, .text and .reloc.
inline Bytes SmallPe32() {
  Bytes Pe(0x260, 0);
  Pe[0] = 'M';
  Pe[1] = 'Z';
  WriteU32(Pe, 0x3C, kPeOffset);
  WriteU32(Pe, kPeOffset, 0x00004550);
  WriteU16(Pe, kPeOffset + 4, 0x014C);  // machine
  WriteU16(Pe, kPeOffset + 6, 2);       // sections
  WriteU16(Pe, kPeOffset + 20, 224);    // optional header size
  WriteU16(Pe, kOptional, 0x10B);
  WriteU32(Pe, kOptional + 16, kTextRva + 4);  // entry point
  WriteU32(Pe, kOptional + 20, kTextRva);      // base of code
  WriteU32(Pe, kOptional + 28, 0x10000000);    // image base
  WriteU32(Pe, kOptional + 32, 32);            // section alignment
  WriteU32(Pe, kOptional + 56, 0x260);         // size of image
  WriteU32(Pe, kOptional + 60, kTextRva);      // size of headers
  WriteU16(Pe, kOptional + 68, 11);            // boot-service driver
  WriteU32(Pe, kOptional + 92, 16);
  WriteU32(Pe, kOptional + 96 + 5 * 8, kRelocRva);
  WriteU32(Pe, kOptional + 96 + 5 * 8 + 4, 12);
  const char* Names[2] = {".text", ".reloc"};
  const uint32_t Rvas[2] = {kTextRva, kRelocRva};
  for (int S = 0; S < 2; ++S) {
    const size_t Header = kSectionTable + S * 40;
    std::copy(Names[S], Names[S] + 6, Pe.begin() + Header);
    WriteU32(Pe, Header + 8, 0x20);
    WriteU32(Pe, Header + 12, Rvas[S]);
    WriteU32(Pe, Header + 16, 0x20);
    WriteU32(Pe, Header + 20, Rvas[S]);
  }
  for (size_t I = kTextRva; I < Pe.size(); ++I) Pe[I] = static_cast<uint8_t>(I * 7);
  return Pe;
}

// The image with one 32-bit pointer at RVA 0x210 to RVA 0x230, and the
// relocation block that names it.
inline Bytes Pe32WithPointer(uint16_t RelocationEntry) {
  Bytes Pe = SmallPe32();
  WriteU32(Pe, 0x210, 0x10000000 + 0x230);
  WriteU32(Pe, kRelocRva, kTextRva);  // page
  WriteU32(Pe, kRelocRva + 4, 12);    // block size
  WriteU16(Pe, kRelocRva + 8, RelocationEntry);
  WriteU16(Pe, kRelocRva + 10, 0x0000);  // padding entry
  return Pe;
}

}  // namespace firmware_package
