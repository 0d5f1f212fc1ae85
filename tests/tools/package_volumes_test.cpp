// The volumes of a flash layout: BoardFirmwarePei.fv, whose TE image is
// rebased for the flash address the build is configured with, and
// BoardFirmwareDxe.fv with the DXE drivers. The packaging tool is run again
// for an address this test process can map, and the PEI module runs in
// place there on the image runner, with a PEI Foundation.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/pei_services.h"
#include "host/board/board.h"
#include "host/platform/call_module.h"
#include "host/runner/image_runner.h"
#include "host/testing/platform_test.h"
#include "tests/tools/package_files.h"
#include "packaging/firmware_file.h"
#include "packaging/module_list.h"

namespace {

using namespace package_files;
namespace fp = firmware_package;
using host::ImageRunner;

// {A0E5A45F-5374-46B3-B51E-D310B2C48AAE}, as the platform's PEI code knows it.
constexpr EFI_GUID PLATFORM_BOARD_PEI_HOOKS_PPI_GUID = {
    0xA0E5A45F, 0x5374, 0x46B3, {0xB5, 0x1E, 0xD3, 0x10, 0xB2, 0xC4, 0x8A, 0xAE}};
constexpr UINTN LINK_PARAM_TABLE_SLOT = 5;
using GET_LINK_PARAM_TABLE = UINT32(EFIAPI*)(VOID*, VOID*, VOID*, UINT32*, VOID*, VOID**);

fp::Bytes ReadBytes(const fs::path& Path) {
  const std::string Text = ReadText(Path);
  return fp::Bytes(Text.begin(), Text.end());
}

// A module's firmware file name, from the list the packaging writes.
EFI_GUID FileGuid(const std::string& Module) {
  try {
    return fp::ListedFileGuid(ReadText(PACKAGE / fp::MODULE_LIST_FILE), Module);
  } catch (const pe::FileFormatError& Error) {
    ADD_FAILURE() << Error.what();
    return {};
  }
}

// The body of the section of type Type in the file named Name, or empty.
fp::Bytes SectionBody(const fp::Bytes& Volume, const EFI_GUID& Name, UINT8 Type) {
  fp::FileSection Found{};
  try {
    Found = fp::FindFileSection(Volume, Name, Type);
  } catch (const pe::FileFormatError&) {
    return {};
  }
  return fp::Bytes(Volume.begin() + static_cast<std::ptrdiff_t>(Found.BodyOffset),
                   Volume.begin() + static_cast<std::ptrdiff_t>(Found.BodyOffset + Found.BodySize));
}

// A folder of its own under the system's temporary folder, removed after.
class TempFolder {
 public:
  TempFolder() {
    std::string Pattern = (fs::temp_directory_path() / "package_volumes_XXXXXX").string();
    if (mkdtemp(Pattern.data()) != nullptr) Path_ = Pattern;
  }
  ~TempFolder() {
    std::error_code Ignored;
    if (!Path_.empty()) fs::remove_all(Path_, Ignored);
  }
  const fs::path& Path() const { return Path_; }

 private:
  fs::path Path_;
};

// Runs the packaging tool into Out with the address given; its exit status.
int Package(const fs::path& Out, const std::string& PeiVolumeBase) {
  const std::string Command = std::string("'") + FIRMWARE_PACKAGE_TOOL + "' --images '" + IMAGES.string() +
                              "' --out '" + Out.string() + "' --pei-volume-base '" + PeiVolumeBase + "' 2>'" +
                              (Out / "stderr.txt").string() + "'";
  const int Status = std::system(Command.c_str());
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// The shipped PEI volume as the runner's rebasing oracle: each byte of the
// TE image is the PE image's byte at the same address, except the places the
// base relocations name, which hold the PE's value moved by the distance
// from the link base to the base the volume's address gives the image.
TEST(ShippedPeiVolume, TeImageIsRebasedForTheConfiguredFlashAddress) {
  const fp::Bytes Volume = ReadBytes(PACKAGE / "BoardFirmwarePei.fv");
  const fp::Bytes Pe = ReadBytes(IMAGES / "BoardHooksPei.efi");
  fp::FileSection Found{};
  ASSERT_NO_THROW(Found = fp::FindFileSection(Volume, FileGuid("BoardHooksPei"), fp::SECTION_TE));
  size_t Offset = Found.BodyOffset, Size = Found.BodySize;
  const fp::Bytes Te(Volume.begin() + static_cast<std::ptrdiff_t>(Offset),
                     Volume.begin() + static_cast<std::ptrdiff_t>(Offset + Size));
  const pe::Image PeImage = pe::ReadImage(Pe);
  const pe::Image TeImage = pe::ReadImage(Te);
  ASSERT_TRUE(PeImage.FileIsImage());

  // The TE header lies at the volume's address plus its offset; the image
  // base lies before it by the stripped headers, on the sections' alignment.
  const UINT64 Base = BOARD_PEI_VOLUME_BASE + Offset - TeImage.FileRva;
  EXPECT_EQ(TeImage.LinkBase, Base);
  EXPECT_EQ(Base % PeImage.SectionAlignment, 0u);
  EXPECT_LE(BOARD_PEI_VOLUME_BASE + Volume.size(), 0x100000000ull);

  fp::Bytes Expected(Pe.begin() + static_cast<std::ptrdiff_t>(PeImage.SectionTable), Pe.end());
  const UINT32 Delta = static_cast<UINT32>(Base - PeImage.LinkBase);
  size_t Places = 0;
  for (const pe::Relocation& R : pe::ReadRelocations(PeImage)) {
    if (R.Type == pe::REL_BASED_ABSOLUTE) continue;
    ASSERT_EQ(R.Type, pe::REL_BASED_HIGHLOW);
    const size_t At = R.Rva - PeImage.SectionTable;
    fp::WriteU32(Expected, At, fp::ReadU32(Pe, R.Rva) + Delta);
    ++Places;
  }
  EXPECT_GT(Places, 0u);
  ASSERT_EQ(Te.size(), fp::TE_HEADER_SIZE + Expected.size());
  for (size_t K = 0; K < Expected.size(); ++K)
    ASSERT_EQ(Te[fp::TE_HEADER_SIZE + K], Expected[K])
        << "TE byte at RVA 0x" << std::hex << PeImage.SectionTable + K << " (volume offset 0x"
        << Offset + fp::TE_HEADER_SIZE + K << ")";
}

// Each volume holds its phase's modules and no other, the DXE images as
// they are shipped.
TEST(ShippedVolumes, HoldEachModuleInItsPhasesVolume) {
  const fp::Bytes PeiVolume = ReadBytes(PACKAGE / "BoardFirmwarePei.fv");
  const fp::Bytes DxeVolume = ReadBytes(PACKAGE / "BoardFirmwareDxe.fv");
  for (const char* Module : {"GraphicConsoleDxe", "BoardHooksDxe"}) {
    const EFI_GUID Name = FileGuid(Module);
    EXPECT_EQ(SectionBody(DxeVolume, Name, fp::SECTION_PE32), ReadBytes(IMAGES / (std::string(Module) + ".efi")))
        << Module;
    EXPECT_TRUE(SectionBody(PeiVolume, Name, fp::SECTION_PE32).empty()) << Module << " is in the PEI volume";
  }
  EXPECT_FALSE(SectionBody(PeiVolume, FileGuid("BoardHooksPei"), fp::SECTION_TE).empty());
  EXPECT_TRUE(SectionBody(DxeVolume, FileGuid("BoardHooksPei"), fp::SECTION_TE).empty())
      << "BoardHooksPei is in the DXE volume";
}

// Below 4 GiB the address sanitizer owns the top of this process's address
// space; 0x70000000 is free, so the packaging is asked for that address.
class PeiVolumeInFlash : public host::PlatformTest {
 protected:
  static constexpr UINT64 VOLUME_BASE = 0x70000000;

  void SetUp() override {
    ASSERT_FALSE(Folder.Path().empty());
    ASSERT_EQ(Package(Folder.Path(), "0x70000000"), 0) << ReadText(Folder.Path() / "stderr.txt");
    Flash = ReadBytes(Folder.Path() / "BoardFirmwarePei.fv");
    Te = SectionBody(Flash, FileGuid("BoardHooksPei"), fp::SECTION_TE);
    ASSERT_FALSE(Te.empty());
  }

  ImageRunner::Options MappedAt(UINT64 Base) const {
    ImageRunner::Options Choice;
    Choice.Where = ImageRunner::Placement::InPlace;
    Choice.Flash = Flash;
    Choice.FlashBase = Base;
    return Choice;
  }

  TempFolder Folder;
  fp::Bytes Flash, Te;
};

TEST_F(PeiVolumeInFlash, ModuleRunsInPlaceAtTheAddressGiven) {
  ImageRunner Runner(platform, Te, MappedAt(VOLUME_BASE));
  host::PeiBoard Board(platform, host::BoardDescription{});
  Runner.AttachPeiServices(Board.pei);
  EXPECT_GE(Runner.EntryPoint(), VOLUME_BASE);
  EXPECT_LT(Runner.EntryPoint(), VOLUME_BASE + Flash.size());

  EXPECT_EQ(host::CallModule(reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(Runner.EntryPoint()),
                             static_cast<EFI_PEI_FILE_HANDLE>(nullptr), Board.pei.Services()),
            EFI_SUCCESS);
  const auto* Installed = Board.pei.Find(PLATFORM_BOARD_PEI_HOOKS_PPI_GUID);
  ASSERT_NE(Installed, nullptr);

  // The hook hands out its table in place, through a relocated pointer: it
  // must point into the volume where it is mapped, at the table's bytes.
  auto* TableSize = static_cast<UINT32*>(Runner.Scratch(sizeof(UINT32)));
  auto* Table = static_cast<UINT32*>(Runner.Scratch(sizeof(UINT32)));  // an IA-32 pointer
  const auto Hook = reinterpret_cast<GET_LINK_PARAM_TABLE>(Runner.ReadPointer(Installed->Ppi, LINK_PARAM_TABLE_SLOT));
  ASSERT_GE(reinterpret_cast<UINT64>(Hook), VOLUME_BASE);
  ASSERT_LT(reinterpret_cast<UINT64>(Hook), VOLUME_BASE + Flash.size());
  EXPECT_EQ(
      host::CallModule(Hook, static_cast<VOID*>(nullptr), static_cast<VOID*>(nullptr), static_cast<VOID*>(nullptr),
                       TableSize, static_cast<VOID*>(nullptr), reinterpret_cast<VOID**>(Table)),
      1u);
  EXPECT_EQ(*TableSize, 452u);
  ASSERT_GE(*Table, VOLUME_BASE);
  ASSERT_LE(*Table + 452ull, VOLUME_BASE + Flash.size());
  const UINT8* Record = Flash.data() + (*Table - VOLUME_BASE);
  // Socket 0, link 0, and the record's fixed head bytes.
  EXPECT_EQ(std::vector<UINT8>(Record, Record + 5), (std::vector<UINT8>{0x00, 0x07, 0x00, 0x2E, 0x00}));
  EXPECT_TRUE(Runner.Faults().empty()) << Runner.Faults().front().Text();
}

TEST_F(PeiVolumeInFlash, VolumeMappedElsewhereIsRefused) {
  EXPECT_THROW(ImageRunner(platform, Te, MappedAt(VOLUME_BASE + 0x10000)), host::ImageLoadError);
}

// An address the PEI phase cannot execute the volume at is refused, and the
// package folder is left as it was: nothing written.
TEST(PackagingTool, RefusesAPeiVolumeAddressItCannotPlace) {
  const char* const Refused[] = {
      "0x70000800",          // not on a 4 KiB block
      "0xFFFFF001",          // not on a 4 KiB block
      "0x100000000",         // at 4 GiB
      "0xFFFFFFFFFFFFF000",  // far above it
      "0x70000000x",         // not a number
      "seventy",             // not a number
      "-0x1000",             // negative
      "0x",                  // no digits
  };
  for (const char* Address : Refused) {
    TempFolder Folder;
    ASSERT_FALSE(Folder.Path().empty());
    EXPECT_NE(Package(Folder.Path(), Address), 0) << Address;
    std::vector<std::string> Written;
    for (const auto& Entry : fs::directory_iterator(Folder.Path()))
      if (Entry.path().filename() != "stderr.txt") Written.push_back(Entry.path().filename().string());
    EXPECT_TRUE(Written.empty()) << Address << ": wrote " << Written.front();
    EXPECT_NE(ReadText(Folder.Path() / "stderr.txt").find("--pei-volume-base"), std::string::npos) << Address;
  }
}

}  // namespace
