// Board files and options: the default board as the file describes it,
// options over a board file, and the errors a bad line gives (where and
// what).
#include "tools/board_boot/board_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using board_boot::Board;
using board_boot::BoardError;
using board_boot::BoardSettings;
using board_boot::GraphicsModeSize;
using board_boot::NicKind;
using board_boot::ParseBoard;

TEST(DefaultBoardFile, DescribesTheDefaultBoard) {
  const Board B = board_boot::ReadBoardFile(BOARD_BOOT_DEFAULT_BOARD);

  EXPECT_EQ(B.Strap, 0xD2);
  EXPECT_EQ(B.ProcessorSignature & 0xFFFFFFF0u, 0x306F0u);
  EXPECT_EQ(B.Nic, NicKind::Vpd);
  ASSERT_EQ(B.VpdMacs.size(), 2u);
  EXPECT_EQ(board_boot::MacText(B.VpdMacs[1]), "00:1B:21:AA:BB:02");
  EXPECT_EQ(B.GraphicsModes, (std::vector<GraphicsModeSize>{{800, 600}, {1024, 768}}));
  EXPECT_FALSE(B.SetupResolution.has_value());
  EXPECT_EQ(B.Text.at(1), "┌──────────────┐");
  EXPECT_EQ(B.Screenshot, "boot-screen.png");
  EXPECT_TRUE(B.LogFile.empty());
}

TEST(BoardSettingsOptions, OverrideScalarsAndReplaceListsOnce) {
  Board B = ParseBoard("strap 0xD2\nvpd-mac 001B21AABB01\nvpd-mac 001B21AABB02\ngpio 47 high\ntext \"a\"\n", "f");
  BoardSettings Over(B);
  Over.StartOptions();

  Over.Apply("strap", "17", "option --strap");
  Over.Apply("vpd-mac", "02:00:00:00:00:01", "option --vpd-mac");
  Over.Apply("vpd-mac", "02:00:00:00:00:02", "option --vpd-mac");
  Over.Apply("gpio", "10 high", "option --gpio");
  Over.Apply("setup-resolution", "0x02", "option --setup-resolution");

  EXPECT_EQ(B.Strap, 17);
  ASSERT_EQ(B.VpdMacs.size(), 2u);
  EXPECT_EQ(board_boot::MacText(B.VpdMacs[0]), "02:00:00:00:00:01");
  EXPECT_EQ(B.GpioLevels, (std::map<unsigned, bool>{{10, true}, {47, true}}));
  EXPECT_EQ(B.SetupResolution, 0x02);
  EXPECT_EQ(B.Text, std::vector<std::string>{"a"});
}

TEST(BoardFileSyntax, CommentsQuotesAndEscapes) {
  const Board B = ParseBoard("  # a comment\n\ntext \"# not a comment \\\"quoted\\\" \\\\\"  # a comment\n", "f");

  EXPECT_EQ(B.Text, std::vector<std::string>{"# not a comment \"quoted\" \\"});
}

struct BadLine {
  const char* Text;
  std::string Error;  // the whole message: where, then what
};
void PrintTo(const BadLine& Line, std::ostream* Out) { *Out << Line.Text; }

class BadBoardFile : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadBoardFile, NamesTheLineAndWhatIsWrong) {
  try {
    ParseBoard(std::string("strap 0xD2\n") + GetParam().Text + "\n", "my.board");
    FAIL() << "accepted: " << GetParam().Text;
  } catch (const BoardError& E) {
    EXPECT_EQ(std::string(E.what()), GetParam().Error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadBoardFile,
    ::testing::Values(
        BadLine{"strapp 0xD2",
                "my.board:2: unknown setting \"strapp\" (settings: " + board_boot::BoardSettings::KeyList() + ")"},
        BadLine{"strap 0x1D2", "my.board:2: strap is already set on line 1"},
        BadLine{"cpu 0x1306F2 4", "my.board:2: cpu takes one value, got 2"},
        BadLine{"cpu 0x1FFFFFFFF", "my.board:2: processor signature \"0x1FFFFFFFF\" is larger than 0xFFFFFFFF"},
        BadLine{"setup-resolution 0x100", "my.board:2: Setup resolution byte \"0x100\" is larger than 0xFF"},
        BadLine{"setup-resolution high", "my.board:2: Setup resolution byte \"high\" is not a number"},
        BadLine{"gpio 96 high", "my.board:2: GPIO number \"96\" is larger than 0x5F"},
        BadLine{"gpio 66 high", "my.board:2: GPIOs 64..71 are the strap byte; set them with strap"},
        BadLine{"gpio 47 on", "my.board:2: gpio takes a GPIO number and high or low, e.g. \"gpio 47 high\""},
        BadLine{"nic wifi", "my.board:2: nic \"wifi\" is not one of none, vpd, registers"},
        BadLine{"vpd-mac 00:1B:21:AA:BB",
                "my.board:2: vpd-mac \"00:1B:21:AA:BB\" is not a MAC address (twelve "
                "hex digits, e.g. 00:1B:21:AA:BB:01)"},
        BadLine{"register-mac 02:00:5E:10:00",
                "my.board:2: register-mac \"02:00:5E:10:00\" is not a MAC address (twelve "
                "hex digits, e.g. 00:1B:21:AA:BB:01)"},
        BadLine{"register-mac 020000000001\nregister-mac 020000000002\nregister-mac 020000000003\n"
                "register-mac 020000000004\nregister-mac 020000000005",
                "my.board:6: the adapter has four ports: at most four register-mac"},
        BadLine{"graphics 800x600 1024by768", "my.board:2: graphics mode \"1024by768\" is not WIDTHxHEIGHT"},
        BadLine{"graphics 0x600", "my.board:2: graphics mode \"0x600\" has no pixels"},
        BadLine{"graphics", "my.board:2: graphics needs a value"},
        BadLine{"text unquoted", "my.board:2: text takes a text in double quotes, got \"unquoted\""},
        BadLine{"title \"open", "my.board:2: title: the text has no closing quote"},
        BadLine{"text \"a\" b", "my.board:2: text: unexpected \"b\" after the text"}));

TEST(BoardFileRead, MissingFileIsNamed) {
  EXPECT_THROW(
      {
        try {
          board_boot::ReadBoardFile("/nonexistent/x.board");
        } catch (const BoardError& E) {
          EXPECT_STREQ(E.what(), "/nonexistent/x.board: cannot open the board file");
          throw;
        }
      },
      BoardError);
}

}  // namespace
