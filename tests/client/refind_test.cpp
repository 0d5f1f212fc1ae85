// rEFInd (Debian's refind package) on the shipped console, in text-only mode.
#include "tests/client/client_board.h"

namespace client_test {
namespace {

constexpr const char* REFIND_PATH = "/usr/share/refind/refind/refind_x64.efi";

// How rEFInd's text menu names each manual entry.
const std::vector<std::string> ITEMS = {"Boot Server OS 4.2 from ESP", "Boot Server OS 4.2 (rescue) from ESP",
                                         "Boot Server OS 4.1 from ESP"};


class RefindOnTheConsole : public ClientBoard {
 protected:
  void SetUp() override {
    if (!Exists(REFIND_PATH)) GTEST_SKIP() << REFIND_PATH << " is missing: install Debian's refind package (tools/setup.sh does)";
    ClientBoard::SetUp();
  }

  void WriteConfiguration() {
    std::string Conf = "timeout 5\ntextonly\nscanfor manual\n";
    const char* Versions[] = {"4.2", "4.2", "4.1"};
    for (size_t K = 0; K < ENTRY_TITLES.size(); ++K) {
      Conf += "menuentry \"" + ENTRY_TITLES[K] + "\" {\n    loader /vmlinuz-" + Versions[K] +
              "\n    options \"root=LABEL=system ro\"\n}\n";
      Esp.AddFile(std::string("\\vmlinuz-") + Versions[K], "kernel");
    }
    Esp.AddFile("\\EFI\\refind\\refind.conf", Conf);
    Esp.AddFile("\\EFI\\refind\\refind_x64.efi", "");
  }

  // The menu: the title bar (rows on the title colour) with "rEFInd - Main
  // Menu", the entries one under the other, exactly one of the menu's rows
  // highlighted (Selected's), and what holds for every client.
  void ExpectMenu(const host::TextGrid& Grid, size_t Selected) {
    EXPECT_EQ(Grid.Columns(), 80u);
    EXPECT_EQ(Grid.Rows(), 25u);
    EXPECT_TRUE(std::regex_match(Grid.Row(1), std::regex("^ +rEFInd - Main Menu +$"))) << Grid.Text();
    const std::vector<UINT32> Rows = TitleRows(Grid, ITEMS);
    for (size_t K = 1; K < Rows.size(); ++K) EXPECT_EQ(Rows[K], Rows[K - 1] + 1) << Grid.Text();
    // The title bar: rows whose background is the title colour all along, left out of the menu's highlight.
    std::vector<UINT32> Highlighted;
    for (UINT32 R : Grid.RowsHighlightedAgainst(BLACK)) {
      bool Bar = true;
      for (UINT32 C = 0; C < Grid.Columns(); ++C) Bar &= SameColour(Grid.At(C, R).Background, ColorTable[EFI_BLUE]);
      if (Bar) {
        EXPECT_LT(R, Rows.front()) << Grid.Text();
      } else {
        Highlighted.push_back(R);
      }
    }
    ASSERT_EQ(Highlighted.size(), 1u) << Grid.Text();
    EXPECT_EQ(Highlighted.front(), Rows[Selected]);
    ExpectSoundConsole(Grid, [](const host::ConsoleCall&) { return false; });
  }
};

TEST_F(RefindOnTheConsole, TextMenuShowsEntriesTheHighlightAndTheCountdown) {
  WriteConfiguration();
  Keyboard->StopAtWait(1);
  RunClient(REFIND_PATH, u"\\EFI\\refind\\refind_x64.efi");
  const host::TextGrid Grid = Screen();
  ExpectMenu(Grid, 0);
  EXPECT_TRUE(HasRow(Grid, std::regex("^ +Automatic boot in 5 seconds +$"))) << Grid.Text();
  SaveScreen("refind-menu");
}

TEST_F(RefindOnTheConsole, DownKeyMovesTheHighlightAndStopsTheCountdown) {
  WriteConfiguration();
  Keyboard->Press(1, SCAN_DOWN, 0);
  Keyboard->StopAtWait(2);
  RunClient(REFIND_PATH, u"\\EFI\\refind\\refind_x64.efi");
  const host::TextGrid Grid = Screen();
  ExpectMenu(Grid, 1);
  EXPECT_FALSE(HasRow(Grid, std::regex("Automatic boot"))) << Grid.Text();
  SaveScreen("refind-menu-down");
}

}  // namespace
}  // namespace client_test


