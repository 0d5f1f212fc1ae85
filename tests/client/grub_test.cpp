// GRUB (Debian's grub-efi-amd64-bin and grub-common packages) on the shipped
// console: a standalone image made at test time with the package's
// grub-mkimage and modules, its grub.cfg on a memory disk inside the image.
#include <cstdlib>

#include "tests/client/client_board.h"

namespace client_test {
namespace {

constexpr const char* kModules = "/usr/lib/grub/x86_64-efi";
constexpr const char* kMkimage = "/usr/bin/grub-mkimage";

const std::vector<std::string> kTitles = {"Server OS 4.2", "Server OS 4.2 (rescue)", "Server OS 4.1"};

// Makes <build>/client/grub/grubx64.efi: the modules GRUB's menu needs and a
// memory disk holding boot/grub/grub.cfg with the three entries, a timeout
// and the firmware's console as the terminal.
std::string MakeGrubImage() {
  const std::string Dir = CLIENT_OUTPUT_DIR "/grub";
  std::filesystem::create_directories(Dir + "/memdisk/boot/grub");
  std::ofstream Config(Dir + "/memdisk/boot/grub/grub.cfg");
  Config << "set timeout=5\n"
            "terminal_output console\n";
  for (const std::string& Title : kTitles) Config << "menuentry \"" << Title << "\" {\n  echo \"" << Title << "\"\n}\n";
  Config.close();
  const std::string Image = Dir + "/grubx64.efi";
  const std::string Command = "cd '" + Dir + "/memdisk' && tar -cf ../memdisk.tar boot && " + kMkimage +
                              " -O x86_64-efi -d " + kModules + " -p '(memdisk)/boot/grub' -m '" + Dir +
                              "/memdisk.tar' -o '" + Image +
                              "' memdisk tar normal echo terminal configfile > '" + Dir + "/mkimage.log' 2>&1";
  if (std::system(Command.c_str()) != 0) ADD_FAILURE() << "grub-mkimage failed: see " << Dir << "/mkimage.log";
  return Image;
}

class GrubOnTheConsole : public ClientBoard {
 protected:
  void SetUp() override {
    if (!Exists(kMkimage) || !Exists(std::string(kModules) + "/normal.mod"))
      GTEST_SKIP() << "GRUB is missing: install Debian's grub-efi-amd64-bin and grub-common packages (.ci/run does)";
    ClientBoard::SetUp();
  }
};

TEST_F(GrubOnTheConsole, Menu) {
  const std::string Image = MakeGrubImage();
  Keyboard->StopAtTime(5'000'000);
  InstructionBudget = 50'000'000;
  RunClient(Image);
  const host::TextGrid Grid = Screen();
  std::printf("%s\n", Grid.Text().c_str());
  SaveScreen("grub-menu");
}

}  // namespace
}  // namespace client_test
