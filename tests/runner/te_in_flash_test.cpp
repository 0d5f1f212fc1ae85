// The image runner on a TE image inside a firmware volume mapped as flash,
// as integrators ship a PEI module: the IA-32 probe converted to TE, packed
// into a volume, rebased for where the volume is mapped and run in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/runner/image_runner.h"
#include "host/testing/platform_test.h"
#include "packaging/firmware_file.h"
#include "packaging/te_image.h"

namespace {

using host::ImageRunner;
namespace fp = firmware_package;

constexpr EFI_GUID PROBE_FILE = {0x2C1B53A6, 0x0F2D, 0x4E7A, {0x9B, 0x41, 0x6D, 0x35, 0x80, 0x17, 0xC2, 0xE9}};
constexpr UINT64 VOLUME_BASE = 0x70000000;

class TeProbeInFlash : public host::PlatformTest {
 protected:
  // The volume holding the probe as a TE PEIM; Te receives the TE image as
  // it lies in the volume, Options the flash the runner maps.
  ImageRunner::Options Volume(bool Place, std::vector<UINT8>* Te) {
    const std::vector<UINT8> Pe = ImageRunner::ReadFile(RUNNER_PROBE_IA32);
    pe::Image Image;
    EXPECT_NO_THROW(Image = pe::ReadImage(Pe));
    fp::FirmwareFileSpec Spec;
    Spec.Name = PROBE_FILE;
    Spec.Type = fp::FILETYPE_PEIM;
    Spec.ImageSectionType = fp::SECTION_TE;
    Spec.DepexSectionType = fp::SECTION_PEI_DEPEX;
    EXPECT_NO_THROW(Spec.Image = fp::ConvertPeToTe(Pe));
    Spec.ImageBaseShift = static_cast<long>(fp::TE_HEADER_SIZE) - static_cast<long>(Image.SectionTable);
    Spec.ImageAlignment = Image.SectionAlignment;
    Spec.UiName = "Probe";
    Spec.Version = "1.0";
    fp::Bytes File;
    EXPECT_NO_THROW(File = fp::BuildFirmwareFile(Spec));
    ImageRunner::Options Choice;
    Choice.Where = ImageRunner::Placement::InPlace;
    Choice.FlashBase = VOLUME_BASE;
    EXPECT_NO_THROW(Choice.Flash = fp::BuildFirmwareVolume({File}, 0x1000));
    if (Place) EXPECT_NO_THROW(fp::PlaceTeImage(Choice.Flash, PROBE_FILE, VOLUME_BASE));
    fp::FileSection Found{};
    EXPECT_NO_THROW(Found = fp::FindFileSection(Choice.Flash, PROBE_FILE, fp::SECTION_TE));
    size_t Offset = Found.BodyOffset, Size = Found.BodySize;
    Te->assign(Choice.Flash.begin() + static_cast<std::ptrdiff_t>(Offset),
               Choice.Flash.begin() + static_cast<std::ptrdiff_t>(Offset + Size));
    TeOffset = Offset;
    return Choice;
  }

  UINT64 RunCase(ImageRunner& Runner, UINT64 Case, UINT64 A = 0) {
    return Runner.Call(Runner.EntryPoint(), {Case, A, 0, 0, 0, 0}, true);
  }

  size_t TeOffset = 0;
};

TEST_F(TeProbeInFlash, RunsWhereItLiesInTheVolumeWithItsPointersRebased) {
  std::vector<UINT8> Te;
  const ImageRunner::Options Choice = Volume(true, &Te);
  ImageRunner Runner(platform, Te, Choice);

  // The image base lies before the TE header by the stripped headers.
  EXPECT_EQ(Runner.Base() + Runner.Image().FileRva, VOLUME_BASE + TeOffset);
  EXPECT_EQ(Runner.Base() % 32, 0u);
  EXPECT_EQ(RunCase(Runner, 1), 0x12345678u);  // read through a relocated pointer
  EXPECT_TRUE(Runner.Faults().empty());

  EXPECT_EQ(RunCase(Runner, 2, 7), EFI_ABORTED);  // a write into its read-only data
  ASSERT_EQ(Runner.Faults().size(), 1u);
  EXPECT_NE(Runner.Faults()[0].What.find("image in flash"), std::string::npos) << Runner.Faults()[0].Text();
  ASSERT_EQ(platform.Misuses().size(), 1u);
  platform.Misuses().clear();
}

TEST_F(TeProbeInFlash, ImageNotRebasedForItsPlaceIsRefused) {
  std::vector<UINT8> Te;
  const ImageRunner::Options Choice = Volume(false, &Te);
  EXPECT_THROW(ImageRunner(platform, Te, Choice), host::ImageLoadError);
}

}  // namespace
