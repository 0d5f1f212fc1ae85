// The rules the image check holds the shipped images to, on small images
// made here: the PE checksum, the pages a write-xor-execute loader could not
// map, the DllCharacteristics claims an image does not bear out, and the
// symbol file its debug directory names.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "pe_image/pe_image.h"
#include "tests/pe_image/small_pe.h"
#include "packaging/te_image.h"

namespace {

using pe::Bytes;

constexpr UINT32 RX = pe::SECTION_READ | pe::SECTION_EXECUTE;
constexpr UINT32 R = pe::SECTION_READ;
constexpr UINT32 RW = pe::SECTION_READ | pe::SECTION_WRITE;
constexpr UINT32 RWX = RW | pe::SECTION_EXECUTE;

struct SectionSpec {
  const char* Name;
  UINT32 Rva;
  UINT32 Size;
  UINT32 Rights;
};

// A PE32+ image with the sections given (no file data) and a last section,
// .reloc, holding one relocation block with Entries; the headers fill the
// first 0x400 bytes of the file and SizeOfHeaders bytes of the image.
namespace oh = pe::optional_header;
namespace sh = pe::section_header;
constexpr size_t PE = 0x80, OPTIONAL = PE + pe::file_header::OPTIONAL_HEADER;
constexpr size_t OPTIONAL_SIZE = oh::DATA_DIRECTORIES_PE32_PLUS + oh::MOST_DATA_DIRECTORIES * oh::DATA_DIRECTORY_SIZE;
constexpr size_t SECTIONS = OPTIONAL + OPTIONAL_SIZE;
constexpr UINT32 RELOC_FILE_OFFSET = 0x400;
// Where the optional header keeps data directory Index.
constexpr size_t Directory(size_t Index) { return OPTIONAL + oh::DATA_DIRECTORIES_PE32_PLUS + oh::DATA_DIRECTORY_SIZE * Index; }
Bytes SmallPe32Plus(const std::vector<SectionSpec>& Sections, UINT32 RelocRva, const std::vector<UINT16>& Entries,
                    UINT16 DllCharacteristics, UINT32 SizeOfHeaders = 0x400) {
  Bytes Pe(RELOC_FILE_OFFSET + 0x200, 0);
  Pe[pe::dos_header::MAGIC] = 'M';
  Pe[pe::dos_header::MAGIC + 1] = 'Z';
  pe::WriteU32(Pe, pe::dos_header::NEW_HEADER_OFFSET, PE);
  pe::WriteU32(Pe, PE + pe::file_header::SIGNATURE, 0x00004550);
  pe::WriteU16(Pe, PE + pe::file_header::MACHINE, pe::MACHINE_X64);
  pe::WriteU16(Pe, PE + pe::file_header::NUMBER_OF_SECTIONS, static_cast<UINT16>(Sections.size() + 1));
  pe::WriteU16(Pe, PE + pe::file_header::SIZE_OF_OPTIONAL_HEADER, OPTIONAL_SIZE);
  pe::WriteU16(Pe, PE + pe::file_header::CHARACTERISTICS, 0x2022);  // executable, large address aware, DLL
  pe::WriteU16(Pe, OPTIONAL + oh::MAGIC, 0x20B);  // PE32+
  pe::WriteU32(Pe, OPTIONAL + oh::ADDRESS_OF_ENTRY_POINT, Sections.empty() ? RelocRva : Sections[0].Rva);
  pe::WriteU64(Pe, OPTIONAL + oh::IMAGE_BASE_PE32_PLUS, 0x180000000ull);
  pe::WriteU32(Pe, OPTIONAL + oh::SECTION_ALIGNMENT, 0x1000);
  pe::WriteU32(Pe, OPTIONAL + oh::FILE_ALIGNMENT, 0x200);
  pe::WriteU32(Pe, OPTIONAL + oh::SIZE_OF_IMAGE, RelocRva + 0x1000);
  pe::WriteU32(Pe, OPTIONAL + oh::SIZE_OF_HEADERS, SizeOfHeaders);
  pe::WriteU16(Pe, OPTIONAL + oh::SUBSYSTEM, pe::SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  pe::WriteU16(Pe, OPTIONAL + oh::DLL_CHARACTERISTICS, DllCharacteristics);
  pe::WriteU32(Pe, OPTIONAL + oh::NUMBER_OF_RVA_AND_SIZES_PE32_PLUS, 16);
  const UINT32 BlockSize = Entries.empty() ? 0 : static_cast<UINT32>(8 + 2 * Entries.size());
  pe::WriteU32(Pe, Directory(pe::BASE_RELOCATION_DIRECTORY), Entries.empty() ? 0 : RelocRva);
  pe::WriteU32(Pe, Directory(pe::BASE_RELOCATION_DIRECTORY) + 4, BlockSize);
  std::vector<SectionSpec> All = Sections;
  All.push_back({".reloc", RelocRva, 0x20, R | 0x02000000});
  for (size_t K = 0; K < All.size(); ++K) {
    const size_t Header = SECTIONS + pe::SECTION_HEADER_SIZE * K;
    std::copy(All[K].Name, All[K].Name + std::string(All[K].Name).size(), Pe.begin() + Header + sh::NAME);
    pe::WriteU32(Pe, Header + sh::VIRTUAL_SIZE, All[K].Size);
    pe::WriteU32(Pe, Header + sh::VIRTUAL_ADDRESS, All[K].Rva);
    pe::WriteU32(Pe, Header + sh::CHARACTERISTICS, All[K].Rights | 0x40);  // initialised data or code: the rights are what counts
  }
  const size_t Reloc = SECTIONS + pe::SECTION_HEADER_SIZE * Sections.size();
  pe::WriteU32(Pe, Reloc + sh::SIZE_OF_RAW_DATA, 0x200);
  pe::WriteU32(Pe, Reloc + sh::POINTER_TO_RAW_DATA, RELOC_FILE_OFFSET);
  if (!Entries.empty()) {
    pe::WriteU32(Pe, RELOC_FILE_OFFSET + pe::relocation_block::PAGE_RVA, Sections.empty() ? 0 : Sections[0].Rva);
    pe::WriteU32(Pe, RELOC_FILE_OFFSET + pe::relocation_block::BLOCK_SIZE, BlockSize);
    for (size_t K = 0; K < Entries.size(); ++K) pe::WriteU16(Pe, RELOC_FILE_OFFSET + 8 + 2 * K, Entries[K]);
  }
  return Pe;
}

// The DXE images' layout with 4 KiB section alignment: each section on pages of its own.
const std::vector<SectionSpec> PAGE_ALIGNED = {
    {".text", 0x1000, 0x1DAC, RX}, {".rdata", 0x3000, 0x1722, R}, {".data", 0x5000, 0xE8, RW}};
// BoardHooksDxe as it was linked with 32-byte section alignment.
const std::vector<SectionSpec> PACKED = {
    {".text", 0x220, 0x13CC, RX}, {".rdata", 0x1600, 0x7FC, R}, {".data", 0x1E00, 0x50, RW}};

// ---- checksum -------------------------------------------------------------------

TEST(ImageChecksum, IsTheFilesWordSumWithItsLength) {
  // Known answers, from another implementation of the algorithm.
  const Bytes Pe = firmware_package::SmallPe32();
  EXPECT_EQ(pe::ComputeChecksum(Pe), 0x00000E73u);
  Bytes Odd = Pe;
  Odd.push_back(0xFF);  // a last odd byte counts as a word of its own
  EXPECT_EQ(pe::ComputeChecksum(Odd), 0x00000F73u);
  Bytes Carries = Pe;
  std::fill(Carries.begin() + 0x200, Carries.end(), 0xFF);  // every add past 0xFFFF carries
  EXPECT_EQ(pe::ComputeChecksum(Carries), 0x0000F8ACu);
}

TEST(ImageChecksum, CountsTheFieldAsZeroAndEveryOtherByte) {
  Bytes Pe = firmware_package::SmallPe32();
  const UINT32 Sum = pe::ComputeChecksum(Pe);

  pe::WriteChecksum(Pe);
  EXPECT_EQ(pe::ReadImage(Pe).Checksum, Sum);
  EXPECT_EQ(pe::ComputeChecksum(Pe), Sum) << "the field's own value is not summed";
  Pe[0x230] ^= 0x01;
  EXPECT_NE(pe::ComputeChecksum(Pe), Sum);
}

TEST(ImageChecksum, ATeImageHasNoChecksumField) {
  Bytes Te;
  ASSERT_NO_THROW(Te = firmware_package::ConvertPeToTe(firmware_package::SmallPe32()));
  EXPECT_THROW(pe::ComputeChecksum(Te), pe::ImageError);
  EXPECT_THROW(pe::WriteChecksum(Te), pe::ImageError);
}

// ---- write xor execute -----------------------------------------------------------

struct ProtectionCase {
  const char* Name;
  std::vector<SectionSpec> Sections;
  UINT32 RelocRva;
  std::vector<std::string> WritableAndExecutable;
  std::vector<std::string> SharedPages;
};
void PrintTo(const ProtectionCase& C, std::ostream* Out) { *Out << C.Name; }

class ImageProtection : public ::testing::TestWithParam<ProtectionCase> {};

TEST_P(ImageProtection, FindsWhatAWriteXorExecuteLoaderCannotMap) {
  const pe::Image Image = pe::ReadImage(SmallPe32Plus(GetParam().Sections, GetParam().RelocRva, {}, 0));
  const pe::ProtectionProblems Found = pe::CheckProtection(Image);
  EXPECT_EQ(Found.WritableAndExecutable, GetParam().WritableAndExecutable);
  EXPECT_EQ(Found.SharedPages, GetParam().SharedPages);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageProtection,
    ::testing::Values(
        ProtectionCase{"EverySectionOnPagesOfItsOwn", PAGE_ALIGNED, 0x6000, {}, {}},
        ProtectionCase{"SectionsPackedInPages",
                       PACKED,
                       0x1E60,
                       {},
                       {"the page at 0x0 holds .text (RX), the headers (R)",
                        "the page at 0x1000 holds .data (RW), .rdata (R), .reloc (R), .text (RX)"}},
        ProtectionCase{"WritableCode",
                       {{".text", 0x1000, 0x100, RWX}, {".rdata", 0x2000, 0x100, R}},
                       0x3000,
                       {"section .text is writable and executable"},
                       {}},
        ProtectionCase{
            "SameRightsMayShareAPage", {{".text", 0x1000, 0x100, RX}, {".rdata", 0x2000, 0x100, R}}, 0x2100, {}, {}},
        ProtectionCase{"ASectionEndingInTheNextSectionsPage",
                       {{".text", 0x1000, 0x1001, RX}, {".data", 0x2000, 0x10, RW}},
                       0x3000,
                       {},
                       {"the page at 0x2000 holds .data (RW), .text (RX)"}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(ImageProtection, CountsTheHeadersAsReadOnly) {
  const pe::Image Image = pe::ReadImage(SmallPe32Plus({{".text", 0x1000, 0x100, RX}}, 0x2000, {}, 0, 0x1001));
  EXPECT_EQ(pe::CheckProtection(Image).SharedPages,
            std::vector<std::string>{"the page at 0x1000 holds .text (RX), the headers (R)"});
}

// ---- DllCharacteristics --------------------------------------------------------

struct ClaimCase {
  const char* Name;
  std::vector<SectionSpec> Sections;
  UINT32 RelocRva;
  std::vector<UINT16> Relocations;  // entries of the one block, at the first section's page
  UINT16 Flags;
  bool LargeAddressAware;
  std::vector<std::string> FalseClaims;
};
void PrintTo(const ClaimCase& C, std::ostream* Out) { *Out << C.Name; }

class ImageClaims : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(ImageClaims, AreHeldToTheImage) {
  Bytes File = SmallPe32Plus(GetParam().Sections, GetParam().RelocRva, GetParam().Relocations, GetParam().Flags);
  if (!GetParam().LargeAddressAware) pe::WriteU16(File, PE + 22, 0x2002);
  EXPECT_EQ(pe::FalseClaims(pe::ReadImage(File)), GetParam().FalseClaims);
}

constexpr UINT16 DXE_FLAGS = pe::DLL_NX_COMPAT | pe::DLL_DYNAMIC_BASE | pe::DLL_HIGH_ENTROPY_VA;
const std::vector<UINT16> DIR64 = {0xA010, 0x0000};

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageClaims,
    ::testing::Values(
        ClaimCase{"TheDxeImagesClaims", PAGE_ALIGNED, 0x6000, DIR64, DXE_FLAGS, true, {}},
        ClaimCase{"NoClaims", PACKED, 0x1E60, {}, 0, true, {}},
        ClaimCase{"NxCompatOnSharedPages",
                  PACKED,
                  0x1E60,
                  DIR64,
                  pe::DLL_NX_COMPAT,
                  true,
                  {"NX_COMPAT is set, but the image cannot be mapped write xor execute"}},
        ClaimCase{"NxCompatOnWritableCode",
                  {{".text", 0x1000, 0x100, RWX}},
                  0x2000,
                  {},
                  pe::DLL_NX_COMPAT,
                  true,
                  {"NX_COMPAT is set, but the image cannot be mapped write xor execute"}},
        ClaimCase{"DynamicBaseWithoutRelocations",
                  PAGE_ALIGNED,
                  0x6000,
                  {},
                  pe::DLL_DYNAMIC_BASE,
                  true,
                  {"DYNAMIC_BASE is set, but the image has no base relocations"}},
        ClaimCase{"HighEntropyWithA32BitRelocation",
                  PAGE_ALIGNED,
                  0x6000,
                  {0xA010, 0x3018},
                  pe::DLL_DYNAMIC_BASE | pe::DLL_HIGH_ENTROPY_VA,
                  true,
                  {"HIGH_ENTROPY_VA is set, but the image is not a large-address-aware PE32+ image with 64-bit "
                   "relocations only"}},
        ClaimCase{"HighEntropyWithoutLargeAddresses",
                  PAGE_ALIGNED,
                  0x6000,
                  DIR64,
                  pe::DLL_DYNAMIC_BASE | pe::DLL_HIGH_ENTROPY_VA,
                  false,
                  {"HIGH_ENTROPY_VA is set, but the image is not a large-address-aware PE32+ image with 64-bit "
                   "relocations only"}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- symbol file -----------------------------------------------------------------

TEST(ImageSymbolFile, IsTheNameTheCodeViewEntryGives) {
  // A debug directory of two entries in .reloc's file data (a Repro entry
  // first, as the linker writes them), the CodeView record after them.
  Bytes File = SmallPe32Plus(PAGE_ALIGNED, 0x6000, DIR64, DXE_FLAGS);
  EXPECT_EQ(pe::SymbolFileName(pe::ReadImage(File)), "") << "no debug directory";

  namespace de = pe::debug_entry;
  const UINT32 Entries = 0x6000 + 0x20, Record = Entries + 2 * de::SIZE;
  const UINT32 EntriesOffset = RELOC_FILE_OFFSET + 0x20, RecordOffset = EntriesOffset + 2 * de::SIZE;
  const UINT32 CodeView = EntriesOffset + de::SIZE;
  pe::WriteU32(File, Directory(pe::DEBUG_DIRECTORY), Entries);
  pe::WriteU32(File, Directory(pe::DEBUG_DIRECTORY) + 4, 2 * de::SIZE);
  pe::WriteU32(File, EntriesOffset + de::TYPE, 16);  // Repro, no data
  const std::string Name = "GraphicConsoleDxe.pdb";
  pe::WriteU32(File, CodeView + de::TYPE, pe::DEBUG_TYPE_CODEVIEW);
  pe::WriteU32(File, CodeView + de::SIZE_OF_DATA, static_cast<UINT32>(pe::codeview_record::FILE_NAME + Name.size() + 1));
  pe::WriteU32(File, CodeView + de::ADDRESS_OF_RAW_DATA, Record);
  pe::WriteU32(File, CodeView + de::ADDRESS_OF_RAW_DATA + 4, RecordOffset);  // PointerToRawData
  pe::WriteU32(File, RecordOffset + pe::codeview_record::SIGNATURE, 0x53445352);  // "RSDS"
  std::copy(Name.begin(), Name.end(), File.begin() + RecordOffset + pe::codeview_record::FILE_NAME);
  EXPECT_EQ(pe::SymbolFileName(pe::ReadImage(File)), Name);

  pe::WriteU32(File, RecordOffset + pe::codeview_record::SIGNATURE, 0x3031424E);  // "NB10": an older record, no RSDS name
  EXPECT_EQ(pe::SymbolFileName(pe::ReadImage(File)), "");
}

}  // namespace
