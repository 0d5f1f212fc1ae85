// A small IA-32 PE32 image for the packaging tests, laid out as our linker
// lays out the PEI module: sections at the same offset in the file as in
// memory.
#pragma once
#include <algorithm>

#include "packaging/te_image.h"
#include "pe_image/pe_layout.h"

namespace firmware_package {

inline constexpr size_t PE_OFFSET = 0x80;
inline constexpr size_t OPTIONAL = PE_OFFSET + pe::file_header::OPTIONAL_HEADER;
inline constexpr size_t OPTIONAL_SIZE = pe::optional_header::DATA_DIRECTORIES_PE32 +
                                       pe::optional_header::MOST_DATA_DIRECTORIES * pe::optional_header::DATA_DIRECTORY_SIZE;
inline constexpr size_t SECTION_TABLE = OPTIONAL + OPTIONAL_SIZE;  // PE32 with 16 directories
inline constexpr uint32_t TEXT_RVA = 0x200, RELOC_RVA = 0x240;

// Two sections, .text and .reloc.
inline Bytes SmallPe32() {
  Bytes Pe(0x260, 0);
  namespace oh = pe::optional_header;
  namespace sh = pe::section_header;
  Pe[pe::dos_header::MAGIC] = 'M';
  Pe[pe::dos_header::MAGIC + 1] = 'Z';
  WriteU32(Pe, pe::dos_header::NEW_HEADER_OFFSET, PE_OFFSET);
  WriteU32(Pe, PE_OFFSET + pe::file_header::SIGNATURE, 0x00004550);
  WriteU16(Pe, PE_OFFSET + pe::file_header::MACHINE, pe::MACHINE_IA32);
  WriteU16(Pe, PE_OFFSET + pe::file_header::NUMBER_OF_SECTIONS, 2);
  WriteU16(Pe, PE_OFFSET + pe::file_header::SIZE_OF_OPTIONAL_HEADER, OPTIONAL_SIZE);
  WriteU16(Pe, OPTIONAL + oh::MAGIC, 0x10B);  // PE32
  WriteU32(Pe, OPTIONAL + oh::ADDRESS_OF_ENTRY_POINT, TEXT_RVA + 4);
  WriteU32(Pe, OPTIONAL + oh::BASE_OF_CODE, TEXT_RVA);
  WriteU32(Pe, OPTIONAL + oh::IMAGE_BASE_PE32, 0x10000000);
  WriteU32(Pe, OPTIONAL + oh::SECTION_ALIGNMENT, 32);
  WriteU32(Pe, OPTIONAL + oh::SIZE_OF_IMAGE, 0x260);
  WriteU32(Pe, OPTIONAL + oh::SIZE_OF_HEADERS, TEXT_RVA);
  WriteU16(Pe, OPTIONAL + oh::SUBSYSTEM, pe::SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  WriteU32(Pe, OPTIONAL + oh::NUMBER_OF_RVA_AND_SIZES_PE32, oh::MOST_DATA_DIRECTORIES);
  const size_t Relocations = OPTIONAL + oh::DATA_DIRECTORIES_PE32 + pe::BASE_RELOCATION_DIRECTORY * oh::DATA_DIRECTORY_SIZE;
  WriteU32(Pe, Relocations, RELOC_RVA);
  WriteU32(Pe, Relocations + 4, 12);
  const char* Names[2] = {".text", ".reloc"};
  const uint32_t Rvas[2] = {TEXT_RVA, RELOC_RVA};
  for (int S = 0; S < 2; ++S) {
    const size_t Header = SECTION_TABLE + S * pe::SECTION_HEADER_SIZE;
    std::copy(Names[S], Names[S] + 6, Pe.begin() + Header + sh::NAME);
    WriteU32(Pe, Header + sh::VIRTUAL_SIZE, 0x20);
    WriteU32(Pe, Header + sh::VIRTUAL_ADDRESS, Rvas[S]);
    WriteU32(Pe, Header + sh::SIZE_OF_RAW_DATA, 0x20);
    WriteU32(Pe, Header + sh::POINTER_TO_RAW_DATA, Rvas[S]);
  }
  for (size_t I = TEXT_RVA; I < Pe.size(); ++I) Pe[I] = static_cast<uint8_t>(I * 7);
  return Pe;
}

// The image with one 32-bit pointer at RVA 0x210 to RVA 0x230, and the
// relocation block that names it.
inline Bytes Pe32WithPointer(uint16_t RelocationEntry) {
  Bytes Pe = SmallPe32();
  WriteU32(Pe, 0x210, 0x10000000 + 0x230);
  WriteU32(Pe, RELOC_RVA + pe::relocation_block::PAGE_RVA, TEXT_RVA);
  WriteU32(Pe, RELOC_RVA + pe::relocation_block::BLOCK_SIZE, 12);
  WriteU16(Pe, RELOC_RVA + pe::relocation_block::ENTRIES, RelocationEntry);
  WriteU16(Pe, RELOC_RVA + pe::relocation_block::ENTRIES + 2, 0x0000);  // padding entry
  return Pe;
}

}  // namespace firmware_package
