// The image reader on small images made here: what it reads from PE and TE
// headers, where it finds an RVA in the file, the base relocation entries
// and how they are applied, and the files it refuses.
#include "pe_image/pe_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/pe_image/small_pe.h"
#include "packaging/te_image.h"

namespace {

using firmware_package::ConvertPeToTe;
using firmware_package::PE_OFFSET;
using firmware_package::RELOC_RVA;
using firmware_package::SECTION_TABLE;
using firmware_package::TEXT_RVA;
using firmware_package::Pe32WithPointer;
using firmware_package::SmallPe32;
using pe::Bytes;

Bytes TeOf(const Bytes& Pe) {
  Bytes Te;
  EXPECT_NO_THROW(Te = ConvertPeToTe(Pe));
  return Te;
}

TEST(ImageReader, ReadsThePe32HeadersSectionsAndDirectories) {
  const pe::Image Image = pe::ReadImage(SmallPe32());

  EXPECT_FALSE(Image.Te);
  EXPECT_EQ(Image.Machine, pe::MACHINE_IA32);
  EXPECT_FALSE(Image.Pe32Plus);
  EXPECT_EQ(Image.Subsystem, pe::SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER);
  EXPECT_EQ(Image.EntryRva, TEXT_RVA + 4);
  EXPECT_EQ(Image.BaseOfCode, TEXT_RVA);
  EXPECT_EQ(Image.LinkBase, 0x10000000u);
  EXPECT_EQ(Image.SectionAlignment, 32u);
  EXPECT_EQ(Image.SizeOfImage, 0x260u);
  EXPECT_EQ(Image.FileRva, 0u);
  EXPECT_EQ(Image.SectionTable, SECTION_TABLE);
  EXPECT_EQ(Image.Directories.size(), 16u);
  EXPECT_EQ(Image.RelocationRva, RELOC_RVA);
  EXPECT_EQ(Image.RelocationSize, 12u);
  EXPECT_EQ(Image.Directory(pe::IMPORT_DIRECTORY).Size, 0u);
  EXPECT_EQ(Image.Directory(40).Size, 0u) << "past the directories the header counts";
  ASSERT_EQ(Image.Sections.size(), 2u);
  EXPECT_EQ(Image.Sections[0].Name, ".text");
  EXPECT_EQ(Image.Sections[1].Name, ".reloc");
  EXPECT_EQ(Image.Sections[1].Rva, RELOC_RVA);
  EXPECT_EQ(Image.Sections[1].FileOffset, RELOC_RVA);
  EXPECT_EQ(Image.SectionAt(RELOC_RVA + 0x1F), &Image.Sections[1]);
  EXPECT_EQ(Image.SectionAt(0x100), nullptr) << "the headers";
  EXPECT_TRUE(Image.FileIsImage());
}

TEST(ImageReader, ReadsATeImageAsThePeImageItCameFrom) {
  const Bytes Pe = SmallPe32();
  const pe::Image Original = pe::ReadImage(Pe);
  const pe::Image Te = pe::ReadImage(TeOf(Pe));

  EXPECT_TRUE(Te.Te);
  EXPECT_EQ(Te.FileRva, SECTION_TABLE - pe::TE_HEADER_SIZE);
  EXPECT_EQ(Te.Machine, Original.Machine);
  EXPECT_EQ(Te.Subsystem, Original.Subsystem);
  EXPECT_EQ(Te.EntryRva, Original.EntryRva);
  EXPECT_EQ(Te.BaseOfCode, Original.BaseOfCode);
  EXPECT_EQ(Te.LinkBase, Original.LinkBase);
  EXPECT_EQ(Te.RelocationRva, Original.RelocationRva);
  EXPECT_EQ(Te.RelocationSize, Original.RelocationSize);
  EXPECT_EQ(Te.SizeOfImage, Original.SizeOfImage);
  ASSERT_EQ(Te.Sections.size(), Original.Sections.size());
  for (size_t K = 0; K < Te.Sections.size(); ++K) {
    EXPECT_EQ(Te.Sections[K].Name, Original.Sections[K].Name);
    EXPECT_EQ(Te.Sections[K].Rva, Original.Sections[K].Rva);
  }
  // Every RVA of the sections reads the same byte through either file.
  for (const pe::Section& S : Original.Sections)
    for (UINT32 Rva = S.Rva; Rva < S.Rva + S.FileSize; ++Rva)
      ASSERT_EQ(Te.File[Te.FileOffsetOf(Rva)], Original.File[Original.FileOffsetOf(Rva)]) << "RVA " << Rva;
  EXPECT_TRUE(Te.FileIsImage());
}

TEST(ImageReader, FindsOnlyTheBytesTheFileHolds) {
  const pe::Image Image = pe::ReadImage(SmallPe32());

  EXPECT_EQ(Image.FileOffsetOf(TEXT_RVA + 4, 4), TEXT_RVA + 4);
  EXPECT_EQ(Image.FileOffsetOf(0x3C, 4), 0x3Cu) << "the headers";
  EXPECT_THROW(Image.FileOffsetOf(TEXT_RVA + 0x1E, 4), pe::ImageError) << "runs past the section's file data";
  EXPECT_THROW(Image.FileOffsetOf(0x260), pe::ImageError) << "past the image";
}

TEST(ImageReader, ListsTheRelocationEntriesWhereTheyLieInTheFile) {
  for (const Bytes& File : {Pe32WithPointer(0x3000 | 0x010), TeOf(Pe32WithPointer(0x3000 | 0x010))}) {
    const pe::Image Image = pe::ReadImage(File);
    const std::vector<pe::Relocation> Entries = pe::ReadRelocations(Image);
    ASSERT_EQ(Entries.size(), 2u);
    EXPECT_EQ(Entries[0].Rva, 0x210u);
    EXPECT_EQ(Entries[0].Type, pe::REL_BASED_HIGHLOW);
    EXPECT_EQ(Entries[0].EntryOffset, Image.FileOffsetOf(RELOC_RVA + 8));
    EXPECT_EQ(pe::ReadU16(File, Entries[0].EntryOffset), 0x3010);
    EXPECT_EQ(Entries[1].Type, pe::REL_BASED_ABSOLUTE) << "the padding entry";
  }
}

TEST(ImageReader, AppliesRelocationsInAWindowOfTheImage) {
  const Bytes Pe = Pe32WithPointer(0x3000 | 0x010);
  const pe::Image Image = pe::ReadImage(Pe);
  // The image from RVA 0x200 on: the pointer at 0x210 is byte 0x10 of the window.
  Bytes Window(Pe.begin() + 0x200, Pe.end());

  pe::ApplyRelocations(Image, Window.data(), 0x200, Window.size(), 0x5000);

  Bytes Expected(Pe.begin() + 0x200, Pe.end());
  pe::WriteU32(Expected, 0x10, 0x10000000 + 0x230 + 0x5000);  // the pointer, and nothing else
  EXPECT_EQ(Window, Expected);
  EXPECT_THROW(pe::ApplyRelocations(Image, Window.data() + 0x48, 0x248, Window.size() - 0x48, 1), pe::ImageError)
      << "the relocation directory lies before the window";
}

struct BadRelocations {
  const char* Name;
  std::function<void(Bytes&)> Change;  // of Pe32WithPointer(0x3010)
  const char* Error;
  bool Listable;  // the blocks are well formed: ReadRelocations lists them
};
void PrintTo(const BadRelocations& Case, std::ostream* Out) { *Out << Case.Name; }

class ImageReaderRelocations : public ::testing::TestWithParam<BadRelocations> {};

TEST_P(ImageReaderRelocations, AreRefused) {
  Bytes Pe = Pe32WithPointer(0x3000 | 0x010);
  GetParam().Change(Pe);
  const pe::Image Image = pe::ReadImage(Pe);
  Bytes Memory = Pe;

  try {
    pe::ApplyRelocations(Image, Memory.data(), 0, Memory.size(), 0x1000);
    ADD_FAILURE() << "applied";
  } catch (const pe::ImageError& Error) {
    EXPECT_NE(std::string(Error.what()).find(GetParam().Error), std::string::npos) << Error.what();
  }
  if (GetParam().Listable)
    EXPECT_NO_THROW(pe::ReadRelocations(Image));
  else
    EXPECT_THROW(pe::ReadRelocations(Image), pe::ImageError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageReaderRelocations,
    ::testing::Values(BadRelocations{"OddBlockSize", [](Bytes& Pe) { pe::WriteU32(Pe, RELOC_RVA + 4, 11); },
                                     "malformed base relocation block", false},
                      BadRelocations{"BlockShorterThanItsHeader", [](Bytes& Pe) { pe::WriteU32(Pe, RELOC_RVA + 4, 4); },
                                     "malformed base relocation block", false},
                      BadRelocations{"BlockPastTheDirectory", [](Bytes& Pe) { pe::WriteU32(Pe, RELOC_RVA + 4, 16); },
                                     "malformed base relocation block", false},
                      BadRelocations{"HighAdjust", [](Bytes& Pe) { pe::WriteU16(Pe, RELOC_RVA + 8, 0x4010); },
                                     "unsupported base relocation type 4", true},
                      BadRelocations{"Dir64InA32BitImage", [](Bytes& Pe) { pe::WriteU16(Pe, RELOC_RVA + 8, 0xA010); },
                                     "in an image of the other width", true},
                      BadRelocations{"PlacePastTheImage", [](Bytes& Pe) { pe::WriteU16(Pe, RELOC_RVA + 8, 0x3FFE); },
                                     "base relocation outside the image", true},
                      BadRelocations{"DirectoryPastTheImage",
                                     [](Bytes& Pe) { pe::WriteU32(Pe, firmware_package::OPTIONAL + pe::optional_header::DATA_DIRECTORIES_PE32 + pe::BASE_RELOCATION_DIRECTORY * pe::optional_header::DATA_DIRECTORY_SIZE + 4, 0x40); },
                                     "relocation directory outside the image", false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

struct NotAnImage {
  const char* Name;
  std::function<Bytes()> Make;
  const char* Error;
};
void PrintTo(const NotAnImage& Case, std::ostream* Out) { *Out << Case.Name; }

class ImageReaderRefuses : public ::testing::TestWithParam<NotAnImage> {};

TEST_P(ImageReaderRefuses, FilesThatAreNotImages) {
  try {
    pe::ReadImage(GetParam().Make());
    ADD_FAILURE() << "read";
  } catch (const pe::ImageError& Error) {
    EXPECT_NE(std::string(Error.what()).find(GetParam().Error), std::string::npos) << Error.what();
  }
}

Bytes Changed(Bytes File, const std::function<void(Bytes&)>& Change) {
  Change(File);
  return File;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageReaderRefuses,
    ::testing::Values(
        NotAnImage{"Empty", [] { return Bytes{}; }, "too short"},
        NotAnImage{"NoDosHeader", [] { return Changed(SmallPe32(), [](Bytes& B) { B[0] = 'X'; }); }, "no DOS header"},
        NotAnImage{"NoPeSignature", [] { return Changed(SmallPe32(), [](Bytes& B) { B[PE_OFFSET] = 'X'; }); },
                   "no PE signature"},
        NotAnImage{"UnknownMagic",
                   [] { return Changed(SmallPe32(), [](Bytes& B) { pe::WriteU16(B, firmware_package::OPTIONAL + pe::optional_header::MAGIC, 0x107); }); },
                   "neither PE32 nor PE32+"},
        NotAnImage{"EntryPastTheImage",
                   [] { return Changed(SmallPe32(), [](Bytes& B) { pe::WriteU32(B, firmware_package::OPTIONAL + pe::optional_header::ADDRESS_OF_ENTRY_POINT, 0x260); }); },
                   "entry point or headers outside the image"},
        NotAnImage{"TruncatedSectionTable",
                   [] { return Changed(SmallPe32(), [](Bytes& B) { B.resize(SECTION_TABLE + 60); }); },
                   "section table runs past the end of the file"},
        NotAnImage{"SectionDataPastTheFile", [] { return Changed(SmallPe32(), [](Bytes& B) { B.resize(0x250); }); },
                   "runs past the end of the file"},
        NotAnImage{"SectionPastTheImage",
                   [] { return Changed(SmallPe32(), [](Bytes& B) { pe::WriteU32(B, firmware_package::OPTIONAL + pe::optional_header::SIZE_OF_IMAGE, 0x250); }); },
                   "runs past the end of the image"},
        NotAnImage{"TeStrippedLessThanItsHeader",
                   [] { return Changed(TeOf(SmallPe32()), [](Bytes& B) { pe::WriteU16(B, 6, 39); }); },
                   "stripped size smaller than its header"},
        NotAnImage{"TeSectionInTheStrippedHeaders",
                   [] { return Changed(TeOf(SmallPe32()), [](Bytes& B) { pe::WriteU32(B, 40 + 20, 0x100); }); },
                   "lies in the stripped headers"},
        NotAnImage{"TeEntryPastTheImage",
                   [] { return Changed(TeOf(SmallPe32()), [](Bytes& B) { pe::WriteU32(B, 8, 0x260); }); },
                   "entry point outside the image"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
