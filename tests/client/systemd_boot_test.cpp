// A real UEFI boot manager on the shipped console: systemd-boot (from the
// machine's systemd-boot-efi package) started as a boot option on a board
// whose ConOut is GraphicConsoleDxe.efi, both on the emulated CPU. Each
// scenario runs the client until its n-th wait for a key, then reads the
// screen back as text against the console's built-in font and checks what a
// person would see, the console calls the client made, and the console's pool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "console/gc_device.h"
#include "console/graphics_console.h"
#include "host/console_recorder.h"
#include "host/devices/console_input.h"
#include "host/devices/firmware_volume.h"
#include "host/devices/graphics_output.h"
#include "host/devices/hii_database.h"
#include "host/devices/hii_font.h"
#include "host/devices/simple_file_system.h"
#include "host/image_loader.h"
#include "host/image_runner.h"
#include "host/platform_test.h"
#include "host/text_grid.h"
#include "host/virtual_time.h"

namespace client_test {
namespace {

constexpr const char* kClientPath = SYSTEMD_BOOT_PATH;
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kBlack = {0, 0, 0, 0};

bool Exists(const char* Path) { return std::filesystem::exists(Path); }

// What the image runner lacks to start a client on the shipped console, or
// "" once it has it all. Both images must run on one emulated CPU: the
// console entered and connected as a DXE driver, the client started as an
// application with an image handle of its own, each calling the other's
// protocols and the host's services in the Microsoft x64 convention.
std::string RunnerGap() {
  return "the image runner cannot start a client on the shipped console yet: it needs "
         "(1) an x64 DXE image's view of the system table, boot and runtime services, "
         "(2) a second image loaded beside the first on the same emulated CPU and started with its own image handle, "
         "(3) host protocol records (graphics output, HII, file system, file, console input, loaded image, "
         "the ConOut splitter) shown to an x64 image, and "
         "(4) a host service able to end the run cleanly (the key script's stop)";
}

// The boot manager's configuration: three entries, each with the kernel and initrd it names.
struct BootEntry {
  std::string File;  // under \loader\entries
  std::string Title;
  std::string Options;
};

const std::vector<BootEntry> kEntries = {
    {"server-4.2.conf", "Server OS 4.2", "root=LABEL=system ro quiet"},
    {"server-4.2-rescue.conf", "Server OS 4.2 (rescue)", "root=LABEL=system ro single"},
    {"server-4.1.conf", "Server OS 4.1", "root=LABEL=system ro quiet"},
};

// The board: a graphics controller of three modes for the console, the HII
// database and font service, a firmware volume without a font file (so the
// console registers its built-in font), console input with a key script,
// virtual time, the variable store, and a device handle whose file system
// holds loader.conf and the entries. The recording splitter is ConOut.
class SystemdBootOnTheConsole : public host::PlatformTest {
 protected:
  void SetUp() override {
    if (!Exists(kClientPath))
      GTEST_SKIP() << kClientPath << " is missing: install Debian's systemd-boot-efi package (.ci/run does)";
    if (const std::string Gap = RunnerGap(); !Gap.empty()) GTEST_SKIP() << Gap;
    Clock.Install();
    Keyboard = std::make_unique<host::ConsoleInput>(Clock);
  }

  void WriteConfiguration(const std::string& ConsoleMode) {
    std::string Loader = "timeout 5\neditor yes\n";
    if (!ConsoleMode.empty()) Loader += "console-mode " + ConsoleMode + "\n";
    Esp.AddFile("\\loader\\loader.conf", Loader);
    for (const BootEntry& E : kEntries) {
      const std::string Version = E.File.substr(0, E.File.size() - 5);
      Esp.AddFile("\\loader\\entries\\" + E.File, "title " + E.Title + "\nlinux /vmlinuz-" + Version +
                                                      "\ninitrd /initrd-" + Version + "\noptions " + E.Options + "\n");
      Esp.AddFile("\\vmlinuz-" + Version, "kernel");
      Esp.AddFile("\\initrd-" + Version, "initrd");
    }
    Esp.AddFile("\\EFI\\BOOT\\BOOTX64.EFI", "");
  }

  // Loads and connects the console image, puts the splitter in ConOut and
  // starts the client until the key script stops it.
  void RunClient() { FAIL() << RunnerGap(); }

  // The console's device record, for its text area.
  const GC_DEVICE* Console() const { return Device; }

  host::TextGrid Screen() const {
    return host::TextGrid(Gop, Glyphs, Device->OriginX, Device->OriginY, Device->Columns, Device->Rows);
  }

  void SaveScreen(const std::string& Name) const {
    std::filesystem::create_directories("client");
    EXPECT_TRUE(Gop.SavePng("client/" + Name + ".png"));
  }

  // The row each entry's title is on, in entry order; every title on exactly one row.
  std::vector<UINT32> TitleRows(const host::TextGrid& Grid) const {
    std::vector<UINT32> Rows;
    for (const BootEntry& E : kEntries) {
      std::vector<UINT32> Found;
      for (UINT32 R = 0; R < Grid.Rows(); ++R) {
        const std::string Row = Grid.Row(R);
        const size_t At = Row.find(E.Title);
        // A title followed by more text is a longer title ("(rescue)"), not this one.
        if (At != std::string::npos && Row.find_first_not_of(' ', At + E.Title.size()) == std::string::npos)
          Found.push_back(R);
      }
      EXPECT_EQ(Found.size(), 1u) << E.Title << " on " << Found.size() << " rows of\n" << Grid.Text();
      Rows.push_back(Found.empty() ? ~0u : Found.front());
    }
    return Rows;
  }

  // The menu: titles on rows one under the other, exactly one highlighted
  // (Selected's), nothing outside the text area, no console call failing but
  // the probing of text modes the console does not offer, and every call
  // leaving the console's pool as it found it.
  void ExpectMenu(const host::TextGrid& Grid, size_t Selected) {
    const std::vector<UINT32> Rows = TitleRows(Grid);
    for (size_t K = 1; K < Rows.size(); ++K) EXPECT_EQ(Rows[K], Rows[K - 1] + 1) << Grid.Text();
    const std::vector<UINT32> Highlighted = Grid.RowsHighlightedAgainst(kBlack);
    ASSERT_EQ(Highlighted.size(), 1u) << Grid.Text();
    EXPECT_EQ(Highlighted.front(), Rows[Selected]);
    for (UINT32 R = 0; R < Grid.Rows(); ++R)
      for (UINT32 C = 0; C < Grid.Columns(); ++C) EXPECT_TRUE(Grid.At(C, R).Known) << "cell " << C << ", " << R;
    EXPECT_EQ(
        host::PixelsOutside(Gop, Device->OriginX, Device->OriginY, Device->Columns * 8, Device->Rows * 19, kBlack), 0u);
    for (const host::ConsoleCall& Call : Splitter->Failures())
      EXPECT_TRUE(Call.Member == "QueryMode" && Call.Status == EFI_UNSUPPORTED) << Call.Describe();
    for (const host::ConsoleCall& Call : Splitter->Calls())
      if (Call.Member != "SetMode") EXPECT_EQ(Call.PoolBlocksLeft, 0) << Call.Describe();
  }

  bool HasRow(const host::TextGrid& Grid, const std::regex& Pattern) const {
    for (UINT32 R = 0; R < Grid.Rows(); ++R)
      if (std::regex_search(Grid.Row(R), Pattern)) return true;
    return false;
  }

  host::VirtualClock Clock;
  std::unique_ptr<host::ConsoleInput> Keyboard;
  host::GraphicsOutput Gop{{{800, 600}, {1024, 768}, {1280, 1024}}};
  host::FirmwareVolume Volume;
  host::HiiDatabase Database;
  host::HiiFont FontService{Database};
  host::SimpleFileSystem Esp{u"ESP"};
  std::unique_ptr<host::ConsoleOutRecorder> Splitter;
  const GC_DEVICE* Device = nullptr;
  host::GlyphTable Glyphs{BuiltInFontPackage};
};

// What runs today: the client is an x64 image our loader lays out at an
// address of its choosing.
TEST(SystemdBootImage, LaysOutAsAMovableX64Image) {
  if (!Exists(kClientPath)) GTEST_SKIP() << kClientPath << " is missing: install Debian's systemd-boot-efi package";
  const host::PeImage Image = host::ParsePeImage(host::ImageRunner::ReadFile(kClientPath));
  EXPECT_EQ(Image.Machine, host::PeImage::kMachineX64);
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
  EXPECT_TRUE(HasRow(Grid, std::regex("Boot in [0-9]+ s\\."))) << Grid.Text();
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
  EXPECT_TRUE(HasRow(Grid, std::regex(kEntries[0].Options))) << Grid.Text();
  SaveScreen("systemd-boot-editor");
}

}  // namespace
}  // namespace client_test
