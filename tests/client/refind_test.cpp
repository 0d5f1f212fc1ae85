// rEFInd (Debian's refind package) on the shipped console, in text-only mode.
#include "tests/client/client_board.h"

namespace client_test {
namespace {

constexpr const char* kClientPath = "/usr/share/refind/refind/refind_x64.efi";

const std::vector<std::string> kTitles = {"Server OS 4.2", "Server OS 4.2 (rescue)", "Server OS 4.1"};

class RefindOnTheConsole : public ClientBoard {
 protected:
  void SetUp() override {
    if (!Exists(kClientPath)) GTEST_SKIP() << kClientPath << " is missing: install Debian's refind package (.ci/run does)";
    ClientBoard::SetUp();
  }

  void WriteConfiguration() {
    std::string Conf = "timeout 5\ntextonly\nscanfor manual\n";
    const char* Versions[] = {"4.2", "4.2", "4.1"};
    for (size_t K = 0; K < kTitles.size(); ++K) {
      Conf += "menuentry \"" + kTitles[K] + "\" {\n    loader /vmlinuz-" + Versions[K] +
              "\n    options \"root=LABEL=system ro\"\n}\n";
      Esp.AddFile(std::string("\\vmlinuz-") + Versions[K], "kernel");
    }
    Esp.AddFile("\\EFI\\refind\\refind.conf", Conf);
    Esp.AddFile("\\EFI\\refind\\refind_x64.efi", "");
  }
};

TEST_F(RefindOnTheConsole, Menu) {
  WriteConfiguration();
  Keyboard->StopAtWait(1);
  RunClient(kClientPath, u"\\EFI\\refind\\refind_x64.efi");
  const host::TextGrid Grid = Screen();
  std::printf("%s\n", Grid.Text().c_str());
  SaveScreen("refind-menu");
}

}  // namespace
}  // namespace client_test
