// Where the fields of PE/COFF and TE headers lie: byte offsets from the start
// of each header, as the PE/COFF and PI specifications lay them out. The
// image reader, the TE conversion and the test images all place and find
// header fields by these names, so that an offset is written down once.
#pragma once

#include <cstddef>

namespace pe {

// The MS-DOS stub header at the start of a PE file.
namespace dos_header {
inline constexpr size_t MAGIC = 0x00;                // "MZ"
inline constexpr size_t NEW_HEADER_OFFSET = 0x3C;    // file offset of the PE signature
}  // namespace dos_header

// The PE signature and the COFF file header after it, counted from the signature.
namespace file_header {
inline constexpr size_t SIGNATURE = 0;  // "PE\0\0"
inline constexpr size_t MACHINE = 4;
inline constexpr size_t NUMBER_OF_SECTIONS = 6;
inline constexpr size_t SIZE_OF_OPTIONAL_HEADER = 20;
inline constexpr size_t CHARACTERISTICS = 22;
inline constexpr size_t OPTIONAL_HEADER = 24;  // the optional header follows
}  // namespace file_header

// The optional header, PE32 and PE32+; where the two differ, both are named.
namespace optional_header {
inline constexpr size_t MAGIC = 0;
inline constexpr size_t ADDRESS_OF_ENTRY_POINT = 16;
inline constexpr size_t BASE_OF_CODE = 20;
inline constexpr size_t IMAGE_BASE_PE32 = 28;       // 32 bits, after BaseOfData
inline constexpr size_t IMAGE_BASE_PE32_PLUS = 24;  // 64 bits
inline constexpr size_t SECTION_ALIGNMENT = 32;
inline constexpr size_t FILE_ALIGNMENT = 36;
inline constexpr size_t SIZE_OF_IMAGE = 56;
inline constexpr size_t SIZE_OF_HEADERS = 60;
inline constexpr size_t CHECKSUM = 64;
inline constexpr size_t SUBSYSTEM = 68;
inline constexpr size_t DLL_CHARACTERISTICS = 70;
inline constexpr size_t NUMBER_OF_RVA_AND_SIZES_PE32 = 92;
inline constexpr size_t NUMBER_OF_RVA_AND_SIZES_PE32_PLUS = 108;
inline constexpr size_t DATA_DIRECTORIES_PE32 = 96;
inline constexpr size_t DATA_DIRECTORIES_PE32_PLUS = 112;
inline constexpr size_t DATA_DIRECTORY_SIZE = 8;  // RVA, then size
inline constexpr size_t MOST_DATA_DIRECTORIES = 16;
}  // namespace optional_header

// A 40-byte section header (PE and TE images, COFF objects).
namespace section_header {
inline constexpr size_t NAME = 0;  // eight bytes
inline constexpr size_t NAME_SIZE = 8;
inline constexpr size_t VIRTUAL_SIZE = 8;
inline constexpr size_t VIRTUAL_ADDRESS = 12;
inline constexpr size_t SIZE_OF_RAW_DATA = 16;
inline constexpr size_t POINTER_TO_RAW_DATA = 20;
inline constexpr size_t POINTER_TO_RELOCATIONS = 24;
inline constexpr size_t NUMBER_OF_RELOCATIONS = 32;
inline constexpr size_t CHARACTERISTICS = 36;
}  // namespace section_header

// The 40-byte TE header that stands in for the stripped DOS, PE and optional headers.
namespace te_header {
inline constexpr size_t SIGNATURE = 0;  // "VZ"
inline constexpr size_t MACHINE = 2;
inline constexpr size_t NUMBER_OF_SECTIONS = 4;  // one byte
inline constexpr size_t SUBSYSTEM = 5;           // one byte
inline constexpr size_t STRIPPED_SIZE = 6;
inline constexpr size_t ADDRESS_OF_ENTRY_POINT = 8;
inline constexpr size_t BASE_OF_CODE = 12;
inline constexpr size_t IMAGE_BASE = 16;                 // 64 bits
inline constexpr size_t BASE_RELOCATION_DIRECTORY = 24;  // RVA, then size
inline constexpr size_t DEBUG_DIRECTORY = 32;            // RVA, then size
}  // namespace te_header

// One 28-byte entry of the debug directory, and the CodeView record it names.
namespace debug_entry {
inline constexpr size_t TYPE = 12;
inline constexpr size_t SIZE_OF_DATA = 16;
inline constexpr size_t ADDRESS_OF_RAW_DATA = 20;
inline constexpr size_t SIZE = 28;
}  // namespace debug_entry
namespace codeview_record {
inline constexpr size_t SIGNATURE = 0;   // "RSDS"
inline constexpr size_t FILE_NAME = 24;  // after the signature, the GUID and the age
}  // namespace codeview_record

// A base relocation block: its page's RVA, its size, then 16-bit entries.
namespace relocation_block {
inline constexpr size_t PAGE_RVA = 0;
inline constexpr size_t BLOCK_SIZE = 4;
inline constexpr size_t ENTRIES = 8;
}  // namespace relocation_block

}  // namespace pe
