// The mutant maker on the shipped images: each mutant disassembles to the
// image's instructions with exactly one changed, to its opposite condition,
// its compared immediate or displacement moved by one or its mask with one
// bit flipped, and carries a checksum a loader accepts.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "pe_image/pe_image.h"
#include "tools/mutants/mutation_sites.h"

namespace mutants {
namespace {

std::vector<UINT8> Read(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<UINT8>(std::istreambuf_iterator<char>(In), {});
}

class ImageMutantTest : public testing::TestWithParam<const char*> {};

TEST_P(ImageMutantTest, MutantDiffersInOneInstructionAndKeepsAValidChecksum) {
  const std::string Image = std::string(FIRMWARE_IMAGE_DIRECTORY) + "/" + GetParam();
  const std::vector<UINT8> File = Read(Image);
  const std::vector<MutationSite> Sites = FindMutationSites(Image);
  const MutationSite* Branch = nullptr;
  const MutationSite* Compare = nullptr;
  const MutationSite* Displacement = nullptr;
  const MutationSite* Mask = nullptr;
  for (const MutationSite& S : Sites) {
    if (S.Kind == SiteKind::Branch && Branch == nullptr) Branch = &S;
    if (S.Kind == SiteKind::Compare && Compare == nullptr) Compare = &S;
    if (S.Kind == SiteKind::Operand && Displacement == nullptr && S.Change.find("]->[") != std::string::npos)
      Displacement = &S;
    if (S.Kind == SiteKind::Operand && Mask == nullptr && S.Change.rfind("and", 0) == 0) Mask = &S;
  }
  ASSERT_NE(Branch, nullptr);
  ASSERT_NE(Compare, nullptr);
  ASSERT_NE(Displacement, nullptr);
  ASSERT_NE(Mask, nullptr);

  for (const MutationSite* Site : {Branch, Compare, Displacement, Mask}) {
    SCOPED_TRACE(Hex(Site->Rva) + " " + Site->Instruction);
    const std::vector<UINT8> Mutant = MakeMutant(File, *Site);
    EXPECT_EQ(pe::ReadImage(Mutant).Checksum, pe::ComputeChecksum(Mutant));
    const std::string Path = testing::TempDir() + "/mutant-" + GetParam();
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Mutant.data()), static_cast<std::streamsize>(Mutant.size()));
    const std::vector<MutationSite> After = FindMutationSites(Path);
    // The same instructions at the same places; at the site, the mutant's.
    ASSERT_EQ(After.size(), Sites.size());
    for (size_t I = 0; I < Sites.size(); ++I) {
      EXPECT_EQ(After[I].Rva, Sites[I].Rva);
      if (Sites[I].Rva == Site->Rva && Site->Kind == SiteKind::Operand)
        EXPECT_NE(After[I].Instruction, Site->Instruction);  // the decoder's text is not the disassembler's
      else if (Sites[I].Rva == Site->Rva)
        EXPECT_EQ(After[I].Instruction, Site->Mutated);
      else
        EXPECT_EQ(After[I].Instruction, Sites[I].Instruction);
    }
    size_t Changed = 0;
    for (size_t I = 0; I < File.size(); ++I) Changed += File[I] != Mutant[I];
    EXPECT_LE(Changed, Site->Original.size() + 4);  // the instruction and the checksum
  }
  // A branch's mutant takes the opposite condition: je <-> jne, jb <-> jae.
  EXPECT_NE(Branch->Mutated.substr(0, Branch->Mutated.find(' ')),
            Branch->Instruction.substr(0, Branch->Instruction.find(' ')));
  EXPECT_EQ(
      Branch->Original[Branch->Original[0] == 0x0F ? 1 : 0] ^ Branch->Replacement[Branch->Original[0] == 0x0F ? 1 : 0],
      1);
  // An operand's mutant changes the field's bytes only: a displacement by
  // one, a mask by one bit.
  auto Differing = [](const MutationSite& S) {
    std::vector<size_t> At;
    for (size_t I = 0; I < S.Original.size(); ++I)
      if (S.Original[I] != S.Replacement[I]) At.push_back(I);
    return At;
  };
  ASSERT_FALSE(Differing(*Displacement).empty());
  EXPECT_GT(Differing(*Displacement).front(), 0u);
  unsigned MaskBits = 0;
  for (size_t I : Differing(*Mask)) MaskBits += __builtin_popcount(Mask->Original[I] ^ Mask->Replacement[I]);
  EXPECT_EQ(MaskBits, 1u);
}

INSTANTIATE_TEST_SUITE_P(ShippedImages, ImageMutantTest, testing::Values("BoardHooksPei.efi", "BoardHooksDxe.efi"));

}  // namespace
}  // namespace mutants
