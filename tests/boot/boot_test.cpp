// The board_boot tool run as a user runs it: the default board and a second
// board give the logs their straps, adapters and processors call for, the
// default board's screen is the picture the README shows, and a bad option
// or board file and a faulting image end with the right exit status.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pe_image/pe_image.h"
#include "tests/boot/board_boot_run.h"

namespace {

namespace fs = std::filesystem;

// Where the default board's screen is kept when it differs from the README's.
const fs::path DIFFERENT_SCREEN = fs::path(BOARD_BOOT_IMAGE_DIRECTORY) / "board_boot_screen.differs.png";

struct Picture {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint8_t> Rgb;
  std::string Error;
};

Picture ReadPng(const fs::path& Path) {
  png_image Image{};
  Image.version = PNG_IMAGE_VERSION;
  Picture P;
  if (!png_image_begin_read_from_file(&Image, Path.c_str())) {
    P.Error = Path.string() + ": " + Image.message;
    return P;
  }
  Image.format = PNG_FORMAT_RGB;
  P.Rgb.resize(PNG_IMAGE_SIZE(Image));
  if (!png_image_finish_read(&Image, nullptr, P.Rgb.data(), 0, nullptr)) {
    P.Error = Path.string() + ": " + Image.message;
    return P;
  }
  P.Width = Image.width;
  P.Height = Image.height;
  return P;
}

class BoardBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // A parameterised test's name has a '/' in it: one folder all the same,
    // so that TearDown removes all it made.
    std::string Name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(Name.begin(), Name.end(), '/', '_');
    Directory = fs::temp_directory_path() / ("board_boot_test_" + std::to_string(getpid()) + "_" + Name);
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

// The lines of Output from the first that starts with First, Count of them.
std::vector<std::string> Block(const std::string& Output, const std::string& First, size_t Count) {
  const size_t Start = Output.find("\n" + First);
  if (Start == std::string::npos) return {};
  std::vector<std::string> Found;
  std::istringstream In(Output.substr(Start + 1));
  for (std::string Line; Found.size() < Count && std::getline(In, Line);) Found.push_back(Line);
  return Found;
}

bool Has(const std::string& Output, const std::string& Line) {
  return Output.find("\n" + Line + "\n") != std::string::npos;
}

// Every boot that completes ends with the time and the instructions of the emulation.
void ExpectCompleted(const ToolRun& Run) {
  EXPECT_EQ(Run.Status, 0) << Run.Output;
  EXPECT_EQ(Run.Output.find("not run"), std::string::npos) << Run.Output;
  EXPECT_EQ(Run.Output.find("ERROR"), std::string::npos) << Run.Output;
  EXPECT_TRUE(std::regex_search(Run.Output, std::regex("\nBoot   completed in [0-9]+\\.[0-9]{3} s of emulation "
                                                       "\\([1-9][0-9]* instructions on the emulated CPU\\)\n$")))
      << Run.Output;
}

TEST_F(BoardBoot, DefaultBoardBootsThroughAllThreeImages) {
  const ToolRun Run = RunTool("", Directory);

  ExpectCompleted(Run);
  EXPECT_EQ(Lines(Run.Output, "SMBus"),
            std::vector<std::string>{"SMBus  205 writes to 9 devices (151 before the PCD token 15 store, 54 after): "
                                     "0x58 0x59 0x5A 0x5B 0x5C 0x5D 0x60 0x63 0x70"});
  EXPECT_EQ(Lines(Run.Output, "PCD"), std::vector<std::string>{"PCD    token 15 = 0x063C3000"});
  EXPECT_EQ(Lines(Run.Output, "RTC"),
            std::vector<std::string>{"RTC    register B 0x22 -> 0x02 (alarm interrupt disabled)"});
  EXPECT_TRUE(Has(Run.Output, "PEI    entry: EFI_SUCCESS; waits for the SMBus PPI; BOARD_PEI_HOOKS_PPI installed"));
  EXPECT_TRUE(Has(Run.Output, "PEI    hook GetGpio47Level: high"));
  EXPECT_TRUE(Has(Run.Output, "Ports  500 writes to the delay port 0xEB, 0 reset(s) through 0xCF9"));

  // BoardHooksDxe's entry programs the twenty sideband registers: each
  // register's AND and OR masks applied to what it held.
  const std::vector<std::string> Sideband = Lines(Run.Output, "Sideband");
  ASSERT_EQ(Sideband.size(), 21u) << Run.Output;
  EXPECT_EQ(Sideband[0], "Sideband 20 of 20 registers programmed through the IOBP window (40 transactions)");
  EXPECT_EQ(Sideband[1], "Sideband   0xEA002550: 0xFFFFFFFF -> 0xC9FFFFFF");
  EXPECT_EQ(Sideband[20], "Sideband   0x07002754: 0xFFFFFFFF -> 0xFFC9FFFF");

  // The policy hook on strap byte 0x12: the strap fields, socket 1's group 1
  // and group 2 modes forced to 0, no PCD token written.
  EXPECT_TRUE(Has(Run.Output, "Policy OverridePolicy: EFI_SUCCESS; 102 bytes of the 4096-byte policy record changed"));
  EXPECT_TRUE(Has(Run.Output, "Policy   port-group modes (groups 0/1/2): socket 0 4/4/0, socket 1 4/0/0"));
  EXPECT_TRUE(Has(Run.Output, "Policy   PCD writes: none"));

  // The two MACs of the adapter's VPD.
  EXPECT_EQ(Lines(Run.Output, "MAC"),
            (std::vector<std::string>{"MAC    GetMacAddresses: EFI_SUCCESS; additional MAC count 1; PCD tokens read: "
                                      "1 = 0x001A",
                                      "MAC    2 MAC address(es) found: port 0 00:1B:21:AA:BB:01, port 1 "
                                      "00:1B:21:AA:BB:02, port 2 none, port 3 none"}));

  // A processor of the 0x306F0 class: five registers on socket 0, thirteen
  // on socket 1 with the strap's values in instance 7.
  const std::vector<std::string> Socket0 = Block(Run.Output, "CSR    ProgramCpuCsrTable socket 0", 6);
  const std::vector<std::string> Socket1 = Block(Run.Output, "CSR    ProgramCpuCsrTable socket 1", 14);
  ASSERT_EQ(Socket0.size(), 6u) << Run.Output;
  ASSERT_EQ(Socket1.size(), 14u) << Run.Output;
  EXPECT_EQ(Socket0[0], "CSR    ProgramCpuCsrTable socket 0: EFI_SUCCESS; 5 register writes");
  EXPECT_EQ(Socket0[1], "CSR      instance 1  register 0x12004A80: 0xFFFFFFFF -> 0xFFFC6318");
  EXPECT_EQ(Socket1[0], "CSR    ProgramCpuCsrTable socket 1: EFI_SUCCESS; 13 register writes");
  EXPECT_EQ(Socket1[4], "CSR      instance 7  register 0x12004A80: 0xFFFFFFFF -> 0xF18318C6");
  EXPECT_EQ(Socket1[13], "CSR      instance 10 register 0x120043CC: 0xFFFFFFFF -> 0xFFDBFFFF");

  // The console: its entry and font in the image, the controller connected,
  // the screen drawn and saved.
  EXPECT_TRUE(Has(Run.Output,
                  "DXE    console entry: EFI_SUCCESS; driver binding version 0x10; component name "
                  "\"Orvane Graphic Console Driver\""));
  EXPECT_TRUE(Has(Run.Output,
                  "Font   font package list DAC2B117-B5FB-4964-A312-0DCC77061B9B registered with the HII "
                  "database: EFI_SUCCESS, 242 narrow and 0 wide glyphs"));
  EXPECT_TRUE(Has(Run.Output,
                  "Console ConnectController of the graphics controller: EFI_SUCCESS; text output and "
                  "line display protocols installed"));
  EXPECT_TRUE(Has(Run.Output, "Console text mode 0 (80x25) on 800x600"));
  EXPECT_TRUE(Has(Run.Output, "Screen screenshot of the 800x600 screen written to boot-screen.png"));
  EXPECT_TRUE(fs::exists(Directory / "boot-screen.png"));
}

TEST_F(BoardBoot, SecondBoardGivesItsOwnFiguresAndWritesItsLog) {
  const ToolRun Run = RunTool("--board '" BOARD_BOOT_SECOND_BOARD "'", Directory);

  ExpectCompleted(Run);
  EXPECT_EQ(Lines(Run.Output, "SMBus"),
            std::vector<std::string>{"SMBus  151 writes to 7 devices (151 before the PCD token 15 store, 0 after): "
                                     "0x5A 0x5B 0x5C 0x5D 0x5E 0x5F 0x70"});
  EXPECT_EQ(Lines(Run.Output, "PCD"), std::vector<std::string>{"PCD    token 15 = 0x063C0000"});
  EXPECT_TRUE(Has(Run.Output, "PEI    hook GetGpio47Level: low"));
  // Another processor class gets the other link-parameter table.
  const ToolRun Default = RunTool("--screenshot none", Directory);
  const auto Table = [](const std::string& Output) { return Lines(Output, "PEI    hook GetLinkParamTable").at(0); };
  EXPECT_NE(Table(Run.Output).substr(0, Table(Run.Output).find(" (processor")),
            Table(Default.Output).substr(0, Table(Default.Output).find(" (processor")));
  EXPECT_EQ(Lines(Run.Output, "Sideband")[0],
            "Sideband 20 of 20 registers programmed through the IOBP window (40 transactions)");

  // Strap byte 0x11 writes PCD tokens 11 to 14 and sets socket 1's group 2 mode to 1.
  EXPECT_TRUE(Has(Run.Output, "Policy   port-group modes (groups 0/1/2): socket 0 4/4/0, socket 1 4/0/1"));
  EXPECT_TRUE(Has(Run.Output, "Policy   PCD writes: 11 <- 0x8018, 12 <- 0x8019, 13 <- 0x801A, 14 <- 0x801B"));
  // An adapter without VPD: the four ports' MACs from its split registers,
  // with the VPD attempt's status.
  EXPECT_EQ(Lines(Run.Output, "MAC"),
            (std::vector<std::string>{"MAC    GetMacAddresses: EFI_UNSUPPORTED (no VPD: MACs from the adapter's "
                                      "registers); additional MAC count 3; PCD tokens read: 1 = 0x001A, 89 = 0x04",
                                      "MAC    4 MAC address(es) found: port 0 02:00:5E:10:00:01, port 1 "
                                      "02:00:5E:10:00:02, port 2 02:00:5E:10:00:03, port 3 02:00:5E:10:00:04"}));
  // Another processor class: eighteen registers on each socket.
  EXPECT_TRUE(Has(Run.Output, "CSR    ProgramCpuCsrTable socket 0: EFI_SUCCESS; 18 register writes"));
  EXPECT_TRUE(Has(Run.Output, "CSR    ProgramCpuCsrTable socket 1: EFI_SUCCESS; 18 register writes"));
  EXPECT_TRUE(Has(Run.Output, "CSR      instance 7  register 0x12004438: 0xFFFFFFFF -> 0xFFFE057F"));
  EXPECT_TRUE(Has(Run.Output, "Screen screenshot of the 1024x768 screen written to second-screen.png"));

  // The board asks for a copy of the log.
  std::ifstream Copy(Directory / "second-boot.log");
  const std::string Saved((std::istreambuf_iterator<char>(Copy)), {});
  EXPECT_EQ(Saved, Run.Output);
}

TEST_F(BoardBoot, EmptySlotGivesNoMacs) {
  const ToolRun Run = RunTool("--nic none --screenshot none", Directory);

  ExpectCompleted(Run);
  EXPECT_TRUE(Has(Run.Output, "MAC    0 MAC address(es) found: port 0 none, port 1 none, port 2 none, port 3 none"));
}

// What the console draws on the default board, pixel for pixel, is the
// picture the README shows.
TEST_F(BoardBoot, DefaultBoardDrawsThePictureInTheReadme) {
  const ToolRun Run = RunTool("--screenshot screen.png", Directory);
  ASSERT_EQ(Run.Status, 0) << Run.Output;

  const Picture Drawn = ReadPng(Directory / "screen.png");
  const Picture Kept = ReadPng(BOARD_BOOT_SCREENSHOT);
  ASSERT_TRUE(Drawn.Error.empty()) << Drawn.Error;
  ASSERT_TRUE(Kept.Error.empty()) << Kept.Error;
  const std::string Regenerate = "\nIf the new picture is right, regenerate " BOARD_BOOT_SCREENSHOT
                                 " with: cmake --build build --target "
                                 "board_boot_screen";
  ASSERT_EQ(Drawn.Width, Kept.Width) << Regenerate;
  ASSERT_EQ(Drawn.Height, Kept.Height) << Regenerate;
  size_t Differ = 0, First = 0;
  for (size_t K = 0; K < Drawn.Rgb.size(); K += 3)
    if (!std::equal(&Drawn.Rgb[K], &Drawn.Rgb[K] + 3, &Kept.Rgb[K]) && Differ++ == 0) First = K / 3;
  if (Differ != 0) fs::copy_file(Directory / "screen.png", DIFFERENT_SCREEN, fs::copy_options::overwrite_existing);
  EXPECT_EQ(Differ, 0u) << Differ << " pixels differ, the first at (" << First % Drawn.Width << ", "
                        << First / Drawn.Width << "); the tool's picture is " << DIFFERENT_SCREEN << Regenerate;
}

TEST_F(BoardBoot, OptionsOverTheBoardFile) {
  const ToolRun Run = RunTool("--strap 0x11 --trace --screenshot none", Directory);

  EXPECT_EQ(Run.Status, 0) << Run.Output;
  EXPECT_NE(Run.Output.find("SMBus  151 writes"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("  io read 0x548 (1) -> 0x11"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("  smbus device 0x5A register 0x06 write 0x18 EFI_SUCCESS"), std::string::npos);
  EXPECT_NE(Run.Output.find("  smbus device 0x5F register 0x43 write 0xE1 EFI_SUCCESS\n"
                            "  pcd Set32 token 15 <- 0x63C0000 EFI_SUCCESS\n"),
            std::string::npos);
  EXPECT_NE(Run.Output.find("  pei InstallPpi"), std::string::npos);
  // Each call an image made names where it came from; the platform's own
  // (the PCD PPI's install) names nothing.
  EXPECT_TRUE(std::regex_search(Run.Output, std::regex("\n  pei InstallPpi [0-9A-F-]+ EFI_SUCCESS from 0x[0-9A-F]+ "
                                                       "BoardHooksPeiEntry board_pei/board_pei_entry\\.cpp:[0-9]+\n")))
      << Run.Output;
  EXPECT_NE(Run.Output.find("\n  pei InstallPpi 06E81C58-4AD7-44BC-8390-F10265F72480 EFI_SUCCESS\n"),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(Run.Output,
                                std::regex("\n  dxe InstallProtocolInterface [0-9A-F-]+ EFI_SUCCESS from 0x[0-9A-F]+ "
                                           "BoardHooksDxeDriverEntry board_dxe/board_dxe_entry\\.cpp:[0-9]+\n")))
      << Run.Output;
  // The DXE hooks' PCD and CPU register protocol calls.
  EXPECT_NE(Run.Output.find("  pcd Set16 token 11 <- 0x8018 EFI_SUCCESS\n"), std::string::npos);
  EXPECT_NE(Run.Output.find("  cpu WriteRegister socket 1 instance 7 register 0x12004A80 <- 0xF18318C6\n"),
            std::string::npos);
}

TEST_F(BoardBoot, MissingSmbusDeviceFailsTheBoot) {
  const ToolRun Run = RunTool("--smbus-devices '0x70 0x58 0x59 0x5A 0x5B 0x5C 0x5D 0x60'", Directory);

  EXPECT_EQ(Run.Status, 1) << Run.Output;
  EXPECT_NE(Run.Output.find("SMBus  205 writes to 9 devices (151 before the PCD token 15 store, 54 after), 27 failed"),
            std::string::npos)
      << Run.Output;
  EXPECT_NE(Run.Output.find("PEI    ERROR: SMBus programming returned EFI_DEVICE_ERROR"), std::string::npos);
}

TEST_F(BoardBoot, ControllerTheConsoleCannotStartOnFailsTheBoot) {
  // No text mode fits 320x200: Start refuses the controller.
  const ToolRun Run = RunTool("--graphics 320x200", Directory);

  EXPECT_EQ(Run.Status, 1) << Run.Output;
  EXPECT_TRUE(Has(Run.Output, "Console ERROR: the console did not start on the graphics controller")) << Run.Output;
  EXPECT_TRUE(Has(Run.Output, "Screen no screenshot written: the console did not start")) << Run.Output;
  EXPECT_FALSE(fs::exists(Directory / "boot-screen.png"));
}

struct BadRun {
  const char* Arguments;
  const char* Message;
};
void PrintTo(const BadRun& Run, std::ostream* Out) { *Out << "board_boot " << Run.Arguments; }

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

// A copy of the three images, with their symbol files, in which one has an
// invalid instruction at its entry point.
struct FaultyImage {
  const char* File;
  const char* Error;
  const char* Source;  // the entry's function and file, as the fault names them
};
void PrintTo(const FaultyImage& Image, std::ostream* Out) { *Out << Image.File; }

class BoardBootWithFaultyImage : public BoardBoot, public ::testing::WithParamInterface<FaultyImage> {};

// The file offset of the image's entry point, through the section table.
size_t EntryFileOffset(const std::vector<char>& File) {
  const pe::Image Image = pe::ReadImage(pe::Bytes(File.begin(), File.end()));
  return Image.FileOffsetOf(Image.EntryRva);
}

TEST_P(BoardBootWithFaultyImage, FailsTheBootWithTheFault) {
  for (const char* Name : {"BoardHooksPei.efi", "BoardHooksDxe.efi", "GraphicConsoleDxe.efi"}) {
    std::ifstream In(std::string(BOARD_BOOT_IMAGE_DIRECTORY) + "/" + Name, std::ios::binary);
    std::vector<char> File((std::istreambuf_iterator<char>(In)), {});
    ASSERT_GT(File.size(), 0x200u) << Name;
    if (std::string(Name) == GetParam().File) {
      const size_t Entry = EntryFileOffset(File);
      ASSERT_LT(Entry + 2, File.size());
      File[Entry] = 0x0F;  // ud2
      File[Entry + 1] = 0x0B;
    }
    std::ofstream(Directory / Name, std::ios::binary).write(File.data(), File.size());
    const std::string Symbols = std::string(Name).substr(0, std::string(Name).find('.')) + ".pdb";
    fs::copy_file(fs::path(BOARD_BOOT_IMAGE_DIRECTORY) / Symbols, Directory / Symbols);
  }

  const ToolRun Run = RunTool("--images . --screenshot none", Directory);

  EXPECT_EQ(Run.Status, 1) << Run.Output;
  EXPECT_NE(Run.Output.find(GetParam().Error), std::string::npos) << Run.Output;
  EXPECT_TRUE(std::regex_search(Run.Output, std::regex(std::string("; instruction at 0x[0-9A-F]+ in ") +
                                                       GetParam().Source + ":[0-9]+ \\(0f 0b ")))
      << Run.Output;
  EXPECT_NE(Run.Output.find("\nBoot   FAILED: "), std::string::npos) << Run.Output;
  EXPECT_TRUE(std::regex_search(Run.Output, std::regex("\nBoot   failed in [0-9.]+ s of emulation [^\n]*\n$")))
      << Run.Output;
}

INSTANTIATE_TEST_SUITE_P(
    Images, BoardBootWithFaultyImage,
    ::testing::Values(FaultyImage{"BoardHooksPei.efi", "\nPEI    ERROR: image fault: invalid instruction",
                                  "BoardHooksPeiEntry board_pei/board_pei_entry\\.cpp"},
                      FaultyImage{"BoardHooksDxe.efi", "\nDXE    ERROR: image fault: invalid instruction",
                                  "BoardHooksDxeEntry board_dxe/board_dxe_entry\\.cpp"},
                      FaultyImage{"GraphicConsoleDxe.efi", "\nDXE    ERROR: image fault: invalid instruction",
                                  "GraphicConsoleDxeEntry console/console_entry\\.cpp"}));

}  // namespace
