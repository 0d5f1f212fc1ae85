// The console and a boot manager side by side on one emulated CPU: each
// laid out and relocated for where it lands, each section with its own rights.
#include "host/client/image_pair.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "host/runner/image_loader.h"
#include "host/runner/image_runner.h"
#include "host/testing/platform_test.h"

namespace client_test {
namespace {

class ConsoleBesideBootManager : public host::PlatformTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(SYSTEMD_BOOT_PATH))
      GTEST_SKIP() << SYSTEMD_BOOT_PATH << " is missing: install Debian's systemd-boot-efi package (tools/setup.sh does)";
  }

  // Whether the runner's memory at Base holds Image laid out and relocated for Base.
  static ::testing::AssertionResult HoldsImage(const pe::Image& Image, UINT64 Base) {
    std::vector<UINT8> Expected(Image.SizeOfImage);
    host::LayOutImage(Image, Expected.data(), Base);
    const UINT8* Loaded = reinterpret_cast<const UINT8*>(Base);
    for (size_t K = 0; K < Expected.size(); ++K)
      if (Loaded[K] != Expected[K]) return ::testing::AssertionFailure() << "byte " << K << " differs";
    return ::testing::AssertionSuccess();
  }

  const std::vector<UINT8> Console = host::ImageRunner::ReadFile(CONSOLE_IMAGE_PATH);
};

TEST_F(ConsoleBesideBootManager, BothImagesLoadRelocatedWithTheirOwnSectionRights) {
  const std::vector<UINT8> Client = host::ImageRunner::ReadFile(SYSTEMD_BOOT_PATH);
  const host::ImagePair Pair = host::PairImages(Console, Client, host::ImageRunner::DEFAULT_LOAD_ADDRESS);
  host::ImageRunner Runner(platform, Pair.File, {host::ImageRunner::Placement::Rebased, Pair.Base});

  EXPECT_EQ(Runner.EntryPoint(), Pair.FirstEntry);
  EXPECT_TRUE(Runner.InImage(Pair.SecondEntry));
  EXPECT_GE(Pair.SecondBase, Pair.FirstBase + Pair.FirstSize + 0x1000);  // a guard page between them
  const pe::Image ConsoleImage = host::ParsePeImage(Console);
  const pe::Image ClientImage = host::ParsePeImage(Client);
  EXPECT_TRUE(HoldsImage(ConsoleImage, Pair.FirstBase));
  EXPECT_TRUE(HoldsImage(ClientImage, Pair.SecondBase));

  for (const auto& [Image, Base] : {std::pair{&ConsoleImage, Pair.FirstBase}, {&ClientImage, Pair.SecondBase}}) {
    EXPECT_FALSE(Runner.Writable(Base, 4)) << "headers";
    for (const pe::Section& S : Image->Sections)
      if (S.Size != 0) EXPECT_EQ(Runner.Writable(Base + S.Rva, 1), S.Write) << S.Name;
  }
  EXPECT_FALSE(Runner.Writable(Pair.FirstBase + Pair.FirstSize + 16, 1)) << "the guard page";
}

TEST_F(ConsoleBesideBootManager, RefusesAnImageOfAnotherWidth) {
  const std::vector<UINT8> Ia32 = host::ImageRunner::ReadFile(PEI_IMAGE_PATH);
  EXPECT_THROW(host::PairImages(Console, Ia32, host::ImageRunner::DEFAULT_LOAD_ADDRESS), host::ImageLoadError);
  EXPECT_THROW(host::PairImages(Ia32, Console, host::ImageRunner::DEFAULT_LOAD_ADDRESS), host::ImageLoadError);
}

}  // namespace
}  // namespace client_test
