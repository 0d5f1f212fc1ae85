// TE conversion: what a PEI loader reads from the TE header and where it
// finds each section must match the PE image it came from; rebasing for a
// place in flash.
#include "packaging/te_image.h"

#include <gtest/gtest.h>

#include "tests/pe_image/small_pe.h"

namespace firmware_package {
namespace {

TEST(TeConversion, HeaderCarriesWhatTheLoaderNeeds) {
  Bytes Te;
  ASSERT_NO_THROW(Te = ConvertPeToTe(SmallPe32()));
  EXPECT_EQ(ReadU16(Te, pe::te_header::SIGNATURE), TE_SIGNATURE);
  EXPECT_EQ(ReadU16(Te, pe::te_header::MACHINE), 0x014C);
  EXPECT_EQ(Te[pe::te_header::NUMBER_OF_SECTIONS], 2);
  EXPECT_EQ(Te[pe::te_header::SUBSYSTEM], 11);
  EXPECT_EQ(ReadU16(Te, pe::te_header::STRIPPED_SIZE), SECTION_TABLE);  // stripped: everything before the section table
  EXPECT_EQ(ReadU32(Te, pe::te_header::ADDRESS_OF_ENTRY_POINT), TEXT_RVA + 4);
  EXPECT_EQ(ReadU32(Te, pe::te_header::BASE_OF_CODE), TEXT_RVA);
  EXPECT_EQ(ReadU64(Te, pe::te_header::IMAGE_BASE), 0x10000000u);
  EXPECT_EQ(ReadU32(Te, pe::te_header::BASE_RELOCATION_DIRECTORY), RELOC_RVA);  // relocations kept for rebasing
  EXPECT_EQ(ReadU32(Te, pe::te_header::BASE_RELOCATION_DIRECTORY + 4), 12u);
  EXPECT_EQ(Te.size(), SmallPe32().size() - SECTION_TABLE + TE_HEADER_SIZE);
}

TEST(TeConversion, EveryRvaReadsTheSameBytes) {
  const Bytes Pe = SmallPe32();
  Bytes Te;
  ASSERT_NO_THROW(Te = ConvertPeToTe(Pe));
  // A TE loader finds RVA r at r - StrippedSize + sizeof(TE header).
  const size_t Stripped = ReadU16(Te, pe::te_header::STRIPPED_SIZE);
  EXPECT_EQ(std::string(Te.begin() + TE_HEADER_SIZE, Te.begin() + TE_HEADER_SIZE + 5), ".text");
  for (uint32_t Rva = TEXT_RVA; Rva < Pe.size(); ++Rva)
    ASSERT_EQ(Te[Rva - Stripped + TE_HEADER_SIZE], Pe[Rva]) << "RVA " << Rva;
}

TEST(TeConversion, RefusesWhatATeHeaderCannotCarry) {
  Bytes WithImports = SmallPe32();
  WriteU32(WithImports, OPTIONAL + pe::optional_header::DATA_DIRECTORIES_PE32 + pe::IMPORT_DIRECTORY * pe::optional_header::DATA_DIRECTORY_SIZE + 4, 40);
  Bytes NotPe = SmallPe32();
  NotPe[PE_OFFSET] = 'X';
  Bytes Truncated = SmallPe32();
  Truncated.resize(SECTION_TABLE + 20);
  for (const Bytes& Bad : {WithImports, NotPe, Truncated}) {
    Bytes Te;
    EXPECT_THROW(ConvertPeToTe(Bad), pe::FileFormatError);
    EXPECT_TRUE(Te.empty());
  }
}

TEST(TeRebase, PointersFollowTheImageToItsPlaceInFlash) {
  Bytes Te;
  ASSERT_NO_THROW(Te = ConvertPeToTe(Pe32WithPointer(0x3000 | 0x010)));
  const uint64_t Header = 0xFFFE0048;
  ASSERT_NO_THROW(RebaseTeImage(Te, Header));
  const size_t Stripped = ReadU16(Te, pe::te_header::STRIPPED_SIZE);
  const uint64_t Base = Header + TE_HEADER_SIZE - Stripped;
  EXPECT_EQ(ReadU64(Te, pe::te_header::IMAGE_BASE), Base);
  EXPECT_EQ(ReadU32(Te, 0x210 - Stripped + TE_HEADER_SIZE), Base + 0x230);
  // Rebasing to where it already is changes nothing.
  const Bytes Placed = Te;
  ASSERT_NO_THROW(RebaseTeImage(Te, Header));
  EXPECT_EQ(Te, Placed);
}

TEST(TeRebase, RefusesRelocationsItCannotApply) {
  for (uint16_t Entry : {uint16_t{0x1000 | 0x010}, uint16_t{0x3000 | 0xFFF}}) {  // HIGH; past the image's end
    Bytes Te;
    ASSERT_NO_THROW(Te = ConvertPeToTe(Pe32WithPointer(Entry)));
    EXPECT_THROW(RebaseTeImage(Te, 0xFFFE0048), pe::FileFormatError) << Entry;
  }
}

TEST(TeRebase, ARefusedRebaseLeavesTheImageAsItWas) {
  // The first entry is applied before the second, of another width, is refused.
  Bytes Pe = Pe32WithPointer(0x3000 | 0x010);
  WriteU16(Pe, RELOC_RVA + pe::relocation_block::ENTRIES + 2, 0xA000 | 0x014);
  Bytes Te;
  ASSERT_NO_THROW(Te = ConvertPeToTe(Pe));
  const Bytes Before = Te;

  EXPECT_THROW(RebaseTeImage(Te, 0xFFFE0048), pe::FileFormatError);

  EXPECT_EQ(Te, Before);
}

}  // namespace
}  // namespace firmware_package
