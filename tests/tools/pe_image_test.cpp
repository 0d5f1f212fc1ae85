// TE conversion: what a PEI loader reads from the TE header and where it
// finds each section must match the PE image it came from.
#include "tools/pe_image.h"

#include <gtest/gtest.h>

namespace firmware_package {
namespace {

constexpr size_t kPeOffset = 0x80;
constexpr size_t kOptional = kPeOffset + 24;
constexpr size_t kSectionTable = kOptional + 224;  // PE32 with 16 directories
constexpr uint32_t kTextRva = 0x200, kRelocRva = 0x240;

// A two-section IA-32 PE32 image laid out as our linker lays out the PEI
// module: sections at the same offset in the file as in memory.
Bytes SmallPe32() {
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

TEST(TeConversion, HeaderCarriesWhatTheLoaderNeeds) {
  Bytes Te;
  ASSERT_EQ(ConvertPeToTe(SmallPe32(), &Te), "");
  EXPECT_EQ(ReadU16(Te, 0), TE_SIGNATURE);
  EXPECT_EQ(ReadU16(Te, 2), 0x014C);
  EXPECT_EQ(Te[4], 2);
  EXPECT_EQ(Te[5], 11);
  EXPECT_EQ(ReadU16(Te, 6), kSectionTable);  // stripped: everything before the section table
  EXPECT_EQ(ReadU32(Te, 8), kTextRva + 4);
  EXPECT_EQ(ReadU32(Te, 12), kTextRva);
  EXPECT_EQ(ReadU64(Te, 16), 0x10000000u);
  EXPECT_EQ(ReadU32(Te, 24), kRelocRva);  // relocations kept for rebasing
  EXPECT_EQ(ReadU32(Te, 28), 12u);
  EXPECT_EQ(Te.size(), SmallPe32().size() - kSectionTable + TE_HEADER_SIZE);
}

TEST(TeConversion, EveryRvaReadsTheSameBytes) {
  const Bytes Pe = SmallPe32();
  Bytes Te;
  ASSERT_EQ(ConvertPeToTe(Pe, &Te), "");
  // A TE loader finds RVA r at r - StrippedSize + sizeof(TE header).
  const size_t Stripped = ReadU16(Te, 6);
  EXPECT_EQ(std::string(Te.begin() + TE_HEADER_SIZE, Te.begin() + TE_HEADER_SIZE + 5), ".text");
  for (uint32_t Rva = kTextRva; Rva < Pe.size(); ++Rva)
    ASSERT_EQ(Te[Rva - Stripped + TE_HEADER_SIZE], Pe[Rva]) << "RVA " << Rva;
}

TEST(TeConversion, RefusesWhatATeHeaderCannotCarry) {
  Bytes WithImports = SmallPe32();
  WriteU32(WithImports, kOptional + 96 + 1 * 8 + 4, 40);
  Bytes NotPe = SmallPe32();
  NotPe[kPeOffset] = 'X';
  Bytes Truncated = SmallPe32();
  Truncated.resize(kSectionTable + 20);
  for (const Bytes& Bad : {WithImports, NotPe, Truncated}) {
    Bytes Te;
    EXPECT_NE(ConvertPeToTe(Bad, &Te), "");
    EXPECT_TRUE(Te.empty());
  }
}

// The image with one 32-bit pointer at RVA 0x210 to RVA 0x230, and the
// relocation block that names it.
Bytes Pe32WithPointer(uint16_t RelocationEntry) {
  Bytes Pe = SmallPe32();
  WriteU32(Pe, 0x210, 0x10000000 + 0x230);
  WriteU32(Pe, kRelocRva, kTextRva);  // page
  WriteU32(Pe, kRelocRva + 4, 12);    // block size
  WriteU16(Pe, kRelocRva + 8, RelocationEntry);
  WriteU16(Pe, kRelocRva + 10, 0x0000);  // padding entry
  return Pe;
}

TEST(TeRebase, PointersFollowTheImageToItsPlaceInFlash) {
  Bytes Te;
  ASSERT_EQ(ConvertPeToTe(Pe32WithPointer(0x3000 | 0x010), &Te), "");
  const uint64_t Header = 0xFFFE0048;
  ASSERT_EQ(RebaseTeImage(Te, Header), "");
  const size_t Stripped = ReadU16(Te, 6);
  const uint64_t Base = Header + TE_HEADER_SIZE - Stripped;
  EXPECT_EQ(ReadU64(Te, 16), Base);
  EXPECT_EQ(ReadU32(Te, 0x210 - Stripped + TE_HEADER_SIZE), Base + 0x230);
  // Rebasing to where it already is changes nothing.
  const Bytes Placed = Te;
  ASSERT_EQ(RebaseTeImage(Te, Header), "");
  EXPECT_EQ(Te, Placed);
}

TEST(TeRebase, RefusesRelocationsItCannotApply) {
  for (uint16_t Entry : {uint16_t{0x1000 | 0x010}, uint16_t{0x3000 | 0xFFF}}) {  // HIGH; past the image's end
    Bytes Te;
    ASSERT_EQ(ConvertPeToTe(Pe32WithPointer(Entry), &Te), "");
    EXPECT_NE(RebaseTeImage(Te, 0xFFFE0048), "") << Entry;
  }
}

}  // namespace
}  // namespace firmware_package
