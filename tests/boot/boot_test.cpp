// The board_boot tool run as a user runs it: the default board and a second
// board give the logs their straps and processors call for; a bad option or
// board file and a faulting image end with the right exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int Status;
  std::string Output;  // stdout and stderr
};

ToolRun RunTool(const std::string& Arguments, const fs::path& Directory) {
  const std::string Command =
      "cd '" + Directory.string() + "' && '" + std::string(BOARD_BOOT_PATH) + "' " + Arguments + " 2>&1";
  FILE* Pipe = popen(Command.c_str(), "r");
  EXPECT_NE(Pipe, nullptr);
  ToolRun Run{-1, {}};
  char Buffer[4096];
  for (size_t N; (N = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;) Run.Output.append(Buffer, N);
  const int Raw = pclose(Pipe);
  Run.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  return Run;
}

class BoardBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    Directory = fs::temp_directory_path() / ("board_boot_test_" + std::to_string(getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(Directory);
  }
  void TearDown() override { fs::remove_all(Directory); }

  // The lines of Output that start with Tag.
  static std::vector<std::string> Lines(const std::string& Output, const std::string& Tag) {
    std::vector<std::string> Found;
    size_t Start = 0;
    while (Start < Output.size()) {
      size_t End = Output.find('\n', Start);
      if (End == std::string::npos) End = Output.size();
      const std::string Line = Output.substr(Start, End - Start);
      if (Line.rfind(Tag, 0) == 0) Found.push_back(Line);
      Start = End + 1;
    }
    return Found;
  }

  fs::path Directory;
};

TEST_F(BoardBoot, DefaultBoardProgramsBothSmbusGroupsAroundTheVariantStore) {
  const ToolRun Run = RunTool("", Directory);

  EXPECT_EQ(Run.Status, 0) << Run.Output;
  EXPECT_EQ(Lines(Run.Output, "SMBus"),
            std::vector<std::string>{"SMBus  205 writes to 9 devices (151 before the PCD token 15 store, 54 after): "
                                     "0x58 0x59 0x5A 0x5B 0x5C 0x5D 0x60 0x63 0x70"});
  EXPECT_EQ(Lines(Run.Output, "PCD"), std::vector<std::string>{"PCD    token 15 = 0x063C3000"});
  EXPECT_EQ(Lines(Run.Output, "RTC"),
            std::vector<std::string>{"RTC    register B 0x22 -> 0x02 (alarm interrupt disabled)"});
  const std::vector<std::string> Pei = Lines(Run.Output, "PEI");
  EXPECT_NE(std::find(Pei.begin(), Pei.end(),
                      "PEI    entry: EFI_SUCCESS; waits for the SMBus PPI; BOARD_PEI_HOOKS_PPI installed"),
            Pei.end())
      << Run.Output;
  EXPECT_NE(std::find(Pei.begin(), Pei.end(), "PEI    hook GetGpio47Level: high"), Pei.end()) << Run.Output;
  // BoardHooksDxe's entry programs the twenty sideband registers: each
  // register's AND and OR masks applied to what it held.
  const std::vector<std::string> Sideband = Lines(Run.Output, "Sideband");
  ASSERT_EQ(Sideband.size(), 21u) << Run.Output;
  EXPECT_EQ(Sideband[0], "Sideband 20 of 20 registers programmed through the IOBP window (40 transactions)");
  EXPECT_EQ(Sideband[1], "Sideband   0xEA002550: 0xFFFFFFFF -> 0xC9FFFFFF");
  EXPECT_EQ(Sideband[20], "Sideband   0x07002754: 0xFFFFFFFF -> 0xFFC9FFFF");
  // The console's driver entry runs in the image and its component name answers from it.
  EXPECT_NE(Run.Output.find("DXE    console entry: EFI_SUCCESS; driver binding version 0x10; component name "
                            "\"Orvane Graphic Console Driver\"\n"),
            std::string::npos)
      << Run.Output;
  EXPECT_NE(Run.Output.find("Ports  500 writes to the delay port 0xEB, 0 reset(s)"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("instructions emulated; the whole boot took"), std::string::npos);
}

TEST_F(BoardBoot, SecondBoardProgramsOneGroupAndWritesItsLog) {
  const ToolRun Run = RunTool("--board '" BOARD_BOOT_SECOND_BOARD "'", Directory);

  EXPECT_EQ(Run.Status, 0) << Run.Output;
  EXPECT_EQ(Lines(Run.Output, "SMBus"),
            std::vector<std::string>{"SMBus  151 writes to 7 devices (151 before the PCD token 15 store, 0 after): "
                                     "0x5A 0x5B 0x5C 0x5D 0x5E 0x5F 0x70"});
  EXPECT_EQ(Lines(Run.Output, "PCD"), std::vector<std::string>{"PCD    token 15 = 0x063C0000"});
  EXPECT_NE(Run.Output.find("PEI    hook GetGpio47Level: low"), std::string::npos) << Run.Output;
  // Another processor class gets the other link-parameter table.
  const ToolRun Default = RunTool("", Directory);
  const auto Table = [](const std::string& Output) { return Lines(Output, "PEI    hook GetLinkParamTable").at(0); };
  EXPECT_NE(Table(Run.Output).substr(0, Table(Run.Output).find(" (processor")),
            Table(Default.Output).substr(0, Table(Default.Output).find(" (processor")));
  // The board asks for a copy of the log.
  std::ifstream Copy(Directory / "second-boot.log");
  const std::string Saved((std::istreambuf_iterator<char>(Copy)), {});
  EXPECT_EQ(Saved, Run.Output);
}

TEST_F(BoardBoot, OptionsOverTheBoardFile) {
  const ToolRun Run = RunTool("--strap 0x11 --trace", Directory);

  EXPECT_EQ(Run.Status, 0) << Run.Output;
  EXPECT_NE(Run.Output.find("SMBus  151 writes"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("  io read    0x548 (1) -> 0x11"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("  smbus      device 0x5A register 0x06 write 0x18 EFI_SUCCESS"), std::string::npos);
  EXPECT_NE(Run.Output.find("  smbus      device 0x5F register 0x43 write 0xE1 EFI_SUCCESS\n"
                            "  pcd        Set32 token 15 <- 0x063C0000\n"),
            std::string::npos);
  EXPECT_NE(Run.Output.find("  pei        InstallPpi"), std::string::npos);
}

TEST_F(BoardBoot, MissingSmbusDeviceFailsTheBoot) {
  const ToolRun Run = RunTool("--smbus-devices '0x70 0x58 0x59 0x5A 0x5B 0x5C 0x5D 0x60'", Directory);

  EXPECT_EQ(Run.Status, 1) << Run.Output;
  EXPECT_NE(Run.Output.find("SMBus  205 writes to 9 devices (151 before the PCD token 15 store, 54 after), 27 failed"),
            std::string::npos)
      << Run.Output;
  EXPECT_NE(Run.Output.find("PEI    ERROR: SMBus programming returned EFI_DEVICE_ERROR"), std::string::npos);
}

struct BadRun {
  const char* Arguments;
  const char* Message;
};

class BoardBootRefuses : public BoardBoot, public ::testing::WithParamInterface<BadRun> {};

TEST_P(BoardBootRefuses, SaysWhatIsWrongAndBootsNothing) {
  const ToolRun Run = RunTool(GetParam().Arguments, Directory);

  EXPECT_EQ(Run.Status, 2);
  EXPECT_NE(Run.Output.find(GetParam().Message), std::string::npos) << Run.Output;
  EXPECT_EQ(Run.Output.find("PEI"), std::string::npos) << Run.Output;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, BoardBootRefuses,
    ::testing::Values(BadRun{"--strap", "board_boot: option --strap needs a value"},
                      BadRun{"--strap 0x1FF", "board_boot: option --strap: strap byte \"0x1FF\" is larger than 0xFF"},
                      BadRun{"--colour red", "board_boot: unknown option \"--colour\""},
                      BadRun{"--graphics 800", "option --graphics: graphics mode \"800\" is not WIDTHxHEIGHT"},
                      BadRun{"--board /nonexistent.board", "/nonexistent.board: cannot open the board file"},
                      BadRun{"stray", "board_boot: unexpected argument \"stray\""}));

TEST_F(BoardBoot, BadLineInAUsersBoardFileIsNamed) {
  std::ofstream(Directory / "mine.board") << "strap 0xD2\ncpu 0x306F2\nnic ethernet\n";

  const ToolRun Run = RunTool("--board mine.board", Directory);

  EXPECT_EQ(Run.Status, 2);
  EXPECT_NE(Run.Output.find("board_boot: mine.board:3: nic \"ethernet\" is not one of none, vpd, registers"),
            std::string::npos)
      << Run.Output;
}

TEST_F(BoardBoot, ImageThatFaultsFailsTheBootWithTheFault) {
  // The PEI module with an invalid instruction at its entry point.
  std::ifstream In(std::string(BOARD_BOOT_IMAGE_DIRECTORY) + "/BoardHooksPei.efi", std::ios::binary);
  std::vector<char> File((std::istreambuf_iterator<char>(In)), {});
  ASSERT_GT(File.size(), 0x200u);
  uint32_t PeOffset, EntryRva;
  std::memcpy(&PeOffset, &File[0x3C], 4);
  std::memcpy(&EntryRva, &File[PeOffset + 24 + 16], 4);
  ASSERT_LT(EntryRva + 2, File.size());
  File[EntryRva] = 0x0F;  // ud2; the image runs in place, so its file offsets are its addresses
  File[EntryRva + 1] = 0x0B;
  std::ofstream(Directory / "BoardHooksPei.efi", std::ios::binary).write(File.data(), File.size());

  const ToolRun Run = RunTool("--images .", Directory);

  EXPECT_EQ(Run.Status, 1) << Run.Output;
  EXPECT_NE(Run.Output.find("PEI    ERROR: image fault: invalid instruction"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("Boot   FAILED"), std::string::npos) << Run.Output;
}

}  // namespace
