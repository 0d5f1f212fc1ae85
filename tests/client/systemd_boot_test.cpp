// A real UEFI boot manager on the shipped console: systemd-boot (from the
// machine's systemd-boot-efi package) started as a boot option on a board
// whose ConOut is GraphicConsoleDxe.efi, both on the emulated CPU. Each
// scenario runs the client until its n-th wait for a key, then reads the
// screen back as text against the console's built-in font and checks what a
// person would see, the console calls the client made, and the console's pool.
#include "tests/client/client_board.h"

namespace client_test {
namespace {

constexpr const char* SYSTEMD_BOOT_CLIENT = SYSTEMD_BOOT_PATH;

// The boot manager's configuration: three entries, each with the kernel and initrd it names.
struct BootEntry {
  std::string File;  // under \loader\entries
  std::string Title;
  std::string Options;
};

const std::vector<BootEntry> ENTRIES = {
    {"server-4.2.conf", "Server OS 4.2", "root=LABEL=system ro quiet"},
    {"server-4.2-rescue.conf", "Server OS 4.2 (rescue)", "root=LABEL=system ro single"},
    {"server-4.1.conf", "Server OS 4.1", "root=LABEL=system ro quiet"},
};

// The shared board (client_board.h), with loader.conf and the entries on the volume.
class SystemdBootOnTheConsole : public ClientBoard {
 protected:
  void SetUp() override {
    if (!Exists(SYSTEMD_BOOT_CLIENT))
      GTEST_SKIP() << SYSTEMD_BOOT_CLIENT << " is missing: install Debian's systemd-boot-efi package (tools/setup.sh does)";
    ClientBoard::SetUp();
  }

  void WriteConfiguration(const std::string& ConsoleMode) {
    std::string Loader = "timeout 5\neditor yes\n";
    if (!ConsoleMode.empty()) Loader += "console-mode " + ConsoleMode + "\n";
    Esp.AddFile("\\loader\\loader.conf", Loader);
    for (const BootEntry& E : ENTRIES) {
      const std::string Version = E.File.substr(0, E.File.size() - 5);
      Esp.AddFile("\\loader\\entries\\" + E.File, "title " + E.Title + "\nlinux /vmlinuz-" + Version +
                                                      "\ninitrd /initrd-" + Version + "\noptions " + E.Options + "\n");
      Esp.AddFile("\\vmlinuz-" + Version, "kernel");
      Esp.AddFile("\\initrd-" + Version, "initrd");
    }
    Esp.AddFile("\\EFI\\BOOT\\BOOTX64.EFI", "");
  }

  void RunClient() { ClientBoard::RunClient(SYSTEMD_BOOT_CLIENT); }

  // The menu: titles on rows one under the other, exactly one highlighted
  // (Selected's), and what holds for every client; the only console calls
  // allowed to fail are the probing of text modes the console does not offer.
  void ExpectMenu(const host::TextGrid& Grid, size_t Selected) {
    std::vector<std::string> Titles;
    for (const BootEntry& E : ENTRIES) Titles.push_back(E.Title);
    const std::vector<UINT32> Rows = TitleRows(Grid, Titles);
    for (size_t K = 1; K < Rows.size(); ++K) EXPECT_EQ(Rows[K], Rows[K - 1] + 1) << Grid.Text();
    const std::vector<UINT32> Highlighted = Grid.RowsHighlightedAgainst(BLACK);
    ASSERT_EQ(Highlighted.size(), 1u) << Grid.Text();
    EXPECT_EQ(Highlighted.front(), Rows[Selected]);
    ExpectSoundConsole(Grid, [](const host::ConsoleCall& Call) {
      return Call.Member == "QueryMode" && Call.Status == EFI_UNSUPPORTED;
    });
  }
};

// What runs today: the client is an x64 image our loader lays out at an
// address of its choosing.
TEST(SystemdBootImage, LaysOutAsAMovableX64Image) {
  if (!Exists(SYSTEMD_BOOT_CLIENT)) GTEST_SKIP() << SYSTEMD_BOOT_CLIENT << " is missing: install Debian's systemd-boot-efi package";
  const pe::Image Image = host::ParsePeImage(host::ImageRunner::ReadFile(SYSTEMD_BOOT_CLIENT));
  EXPECT_EQ(Image.Machine, pe::MACHINE_X64);
  EXPECT_TRUE(Image.Pe32Plus);
  EXPECT_NE(Image.RelocationSize, 0u);
  std::vector<UINT8> Memory(Image.SizeOfImage);
  EXPECT_NO_THROW(host::LayOutImage(Image, Memory.data(), 0x60000000));
}

TEST_F(SystemdBootOnTheConsole, MenuAtTheDefaultModeShowsEntriesTheHighlightAndTheCountdown) {
  WriteConfiguration("");
  Keyboard->StopAtWait(1);
  RunClient();
  const host::TextGrid Grid = Screen();
  EXPECT_EQ(Grid.Columns(), 80u);
  EXPECT_EQ(Grid.Rows(), 25u);
  ExpectMenu(Grid, 0);
  EXPECT_TRUE(HasRow(Grid, std::regex("^ *Boot in 5 s\\. *$"))) << Grid.Text();
  // The separator between the entries and the status line: a run of box-drawing lines.
  EXPECT_TRUE(HasRow(Grid, std::regex("^ *(\xE2\x94\x80){20,} *$"))) << Grid.Text();
  SaveScreen("systemd-boot-menu");
}

TEST_F(SystemdBootOnTheConsole, ConsoleModeMaxTakesTheLargestTextMode) {
  WriteConfiguration("max");
  Keyboard->StopAtWait(1);
  RunClient();
  const host::TextGrid Grid = Screen();
  // Text mode 3: as many cells as 1280x1024 holds.
  EXPECT_EQ(Grid.Columns(), 160u);
  EXPECT_EQ(Grid.Rows(), 53u);
  ExpectMenu(Grid, 0);
  SaveScreen("systemd-boot-menu-max");
}

TEST_F(SystemdBootOnTheConsole, DownKeyMovesTheHighlightAndStopsTheCountdown) {
  WriteConfiguration("");
  Keyboard->Press(1, SCAN_DOWN, 0);
  Keyboard->StopAtWait(2);
  RunClient();
  const host::TextGrid Grid = Screen();
  ExpectMenu(Grid, 1);
  EXPECT_FALSE(HasRow(Grid, std::regex("Boot in"))) << Grid.Text();
  SaveScreen("systemd-boot-menu-down");
}

TEST_F(SystemdBootOnTheConsole, LineEditorShowsTheSelectedEntrysOptions) {
  WriteConfiguration("");
  Keyboard->Press(1, SCAN_NULL, u'e');
  Keyboard->StopAtWait(2);
  RunClient();
  const host::TextGrid Grid = Screen();
  EXPECT_TRUE(HasRow(Grid, std::regex(ENTRIES[0].Options))) << Grid.Text();
  SaveScreen("systemd-boot-editor");
}

}  // namespace
}  // namespace client_test
