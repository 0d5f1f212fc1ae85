// GRUB (Debian's grub-efi-amd64-bin and grub-common packages) on the shipped
// console: a standalone image made at test time with the package's
// grub-mkimage and modules, its grub.cfg on a memory disk inside the image.
#include <cstdlib>
#include <optional>
#include <utility>

#include "tests/client/client_board.h"

namespace client_test {
namespace {

constexpr const char* MODULES = "/usr/lib/grub/x86_64-efi";
constexpr const char* MKIMAGE = "/usr/bin/grub-mkimage";


// Makes <build>/client/grub/<test>/grubx64.efi: the modules GRUB's menu needs
// and a memory disk holding boot/grub/grub.cfg with the three entries, a
// timeout and the firmware's console as the terminal. Each test makes its own
// in its own folder: ctest runs them in parallel, and one test's grub-mkimage
// must not rewrite the file another is reading.
std::string MakeGrubImage() {
  const std::string Dir =
      std::string(CLIENT_OUTPUT_DIR "/grub/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::create_directories(Dir + "/memdisk/boot/grub");
  std::ofstream Config(Dir + "/memdisk/boot/grub/grub.cfg");
  Config << "set timeout=5\n"
            "terminal_output console\n";
  for (const std::string& Title : ENTRY_TITLES) Config << "menuentry \"" << Title << "\" {\n  echo \"" << Title << "\"\n}\n";
  Config.close();
  const std::string Image = Dir + "/grubx64.efi";
  const std::string Command = "cd '" + Dir + "/memdisk' && tar -cf ../memdisk.tar boot && " + MKIMAGE +
                              " -O x86_64-efi -d " + MODULES + " -p '(memdisk)/boot/grub' -m '" + Dir +
                              "/memdisk.tar' -o '" + Image + "' memdisk tar normal echo terminal configfile > '" + Dir +
                              "/mkimage.log' 2>&1";
  if (std::system(Command.c_str()) != 0) ADD_FAILURE() << "grub-mkimage failed: see " << Dir << "/mkimage.log";
  return Image;
}

constexpr UINT64 MS = 10'000;  // virtual time in 100 ns units

class GrubOnTheConsole : public ClientBoard {
 protected:
  void SetUp() override {
    if (!Exists(MKIMAGE) || !Exists(std::string(MODULES) + "/normal.mod"))
      GTEST_SKIP()
          << "GRUB is missing: install Debian's grub-efi-amd64-bin and grub-common packages (tools/setup.sh does)";
    ClientBoard::SetUp();
  }

  // The frame around the menu: its top and bottom edges of U+2500 lines
  // between their corners, and every row between them closed by U+2502 at
  // exactly the corners' columns, so that the lines join. Returns the rows
  // of the top and bottom edges.
  std::pair<UINT32, UINT32> Frame(const host::TextGrid& Grid) {
    std::optional<UINT32> Top, Bottom;
    for (UINT32 R = 0; R < Grid.Rows(); ++R) {
      if (std::regex_match(Grid.Row(R), std::regex("^ *\u250C(\u2500){40,}\u2510 *$"))) Top = R;
      if (std::regex_match(Grid.Row(R), std::regex("^ *\u2514(\u2500){40,}\u2518 *$"))) Bottom = R;
    }
    EXPECT_TRUE(Top && Bottom) << "no frame of box-drawing lines in\n" << Grid.Text();
    if (!Top || !Bottom) return {0, 0};
    UINT32 Left = 0;
    while (Grid.At(Left, *Top).Char != u'\u250C') ++Left;
    UINT32 Right = Left + 1;
    while (Grid.At(Right, *Top).Char != u'\u2510') ++Right;
    EXPECT_EQ(Grid.At(Left, *Bottom).Char, u'\u2514') << Grid.Text();
    EXPECT_EQ(Grid.At(Right, *Bottom).Char, u'\u2518') << Grid.Text();
    for (UINT32 R = *Top + 1; R < *Bottom; ++R) {
      EXPECT_EQ(Grid.At(Left, R).Char, u'\u2502') << "row " << R << " of\n" << Grid.Text();
      EXPECT_EQ(Grid.At(Right, R).Char, u'\u2502') << "row " << R << " of\n" << Grid.Text();
    }
    return {*Top, *Bottom};
  }

  // The menu: the title line above the frame, the entries one under the
  // other inside it, exactly one row highlighted (Selected's, inside the
  // frame), and what holds for every client. GRUB asks TestString before it
  // draws any character beyond ASCII; none may fail on this console.
  void ExpectMenu(const host::TextGrid& Grid, size_t Selected) {
    EXPECT_EQ(Grid.Columns(), 80u);
    EXPECT_EQ(Grid.Rows(), 25u);
    EXPECT_TRUE(std::regex_match(Grid.Row(1), std::regex("^ +GNU GRUB  version [0-9][^ ]* +$"))) << Grid.Text();
    const auto [Top, Bottom] = Frame(Grid);
    const std::vector<UINT32> Rows = TitleRows(Grid, ENTRY_TITLES);
    EXPECT_EQ(Rows.front(), Top + 1) << Grid.Text();
    for (size_t K = 1; K < Rows.size(); ++K) EXPECT_EQ(Rows[K], Rows[K - 1] + 1) << Grid.Text();
    const std::vector<UINT32> Highlighted = Grid.RowsHighlightedAgainst(BLACK);
    ASSERT_EQ(Highlighted.size(), 1u) << Grid.Text();
    EXPECT_EQ(Highlighted.front(), Rows[Selected]);
    // The highlight stays inside the frame.
    EXPECT_TRUE(SameColour(Grid.At(0, Rows[Selected]).Background, BLACK)) << Grid.Text();
    ExpectSoundConsole(Grid, [](const host::ConsoleCall&) { return false; });
    size_t Tested = 0;
    for (const host::ConsoleCall& Call : Splitter->Calls()) Tested += Call.Member == "TestString";
    EXPECT_GT(Tested, 0u);
  }

  std::string CountdownLine(const host::TextGrid& Grid) const {
    for (UINT32 R = 0; R < Grid.Rows(); ++R)
      if (Grid.Row(R).find("executed automatically") != std::string::npos) return Grid.Row(R);
    return "";
  }
};

TEST_F(GrubOnTheConsole, MenuShowsTitleFrameHighlightAndCountdown) {
  const std::string Image = MakeGrubImage();
  Keyboard->StopAtTime(500 * MS);
  RunClient(Image);
  const host::TextGrid Grid = Screen();
  ExpectMenu(Grid, 0);
  EXPECT_TRUE(std::regex_search(CountdownLine(Grid),
                                std::regex("The highlighted entry will be executed automatically in 5s\\. *$")))
      << Grid.Text();
  SaveScreen("grub-menu");
}

TEST_F(GrubOnTheConsole, CountdownFollowsVirtualTime) {
  const std::string Image = MakeGrubImage();
  Keyboard->StopAtTime(2'500 * MS);
  RunClient(Image);
  const host::TextGrid Grid = Screen();
  ExpectMenu(Grid, 0);
  EXPECT_TRUE(std::regex_search(CountdownLine(Grid), std::regex("automatically in 3s\\. *$"))) << Grid.Text();
}

TEST_F(GrubOnTheConsole, DownKeyMovesTheHighlightAndStopsTheCountdown) {
  const std::string Image = MakeGrubImage();
  Keyboard->PressAtTime(1'000 * MS, SCAN_DOWN, 0);
  Keyboard->StopAtTime(1'500 * MS);
  RunClient(Image);
  const host::TextGrid Grid = Screen();
  ExpectMenu(Grid, 1);
  EXPECT_EQ(CountdownLine(Grid), "") << Grid.Text();
  SaveScreen("grub-menu-down");
}

}  // namespace
}  // namespace client_test
