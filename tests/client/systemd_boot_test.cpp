// A real UEFI boot manager on the shipped console: systemd-boot (from the
// machine's systemd-boot-efi package) started as a boot option on a board
// whose ConOut is GraphicConsoleDxe.efi, both on the emulated CPU. Each
// scenario runs the client until its n-th wait for a key, then reads the
// screen back as text against the console's built-in font and checks what a
// person would see, the console calls the client made, and the console's pool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "console/gc_device.h"
#include "console/graphics_console.h"
#include "firmware/firmware_volume2.h"
#include "firmware/hii_database.h"
#include "firmware/hii_font.h"
#include "firmware/loaded_image.h"
#include "host/platform/call_module.h"
#include "host/client/console_recorder.h"
#include "host/devices/console_input.h"
#include "host/devices/firmware_volume.h"
#include "host/devices/graphics_output.h"
#include "host/devices/hii_database.h"
#include "host/devices/hii_font.h"
#include "host/devices/simple_file_system.h"
#include "host/runner/image_loader.h"
#include "host/client/image_pair.h"
#include "host/runner/image_runner.h"
#include "host/platform/platform_test.h"
#include "host/client/text_grid.h"
#include "host/platform/virtual_time.h"

namespace client_test {
namespace {

constexpr const char* kClientPath = SYSTEMD_BOOT_PATH;
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kBlack = {0, 0, 0, 0};

bool Exists(const char* Path) { return std::filesystem::exists(Path); }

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
    Clock.Install();
    Keyboard = std::make_unique<host::ConsoleInput>(Clock);
  }

  // The client stops in the middle of its run: what it and the console hold
  // stays theirs (each console call's own balance is checked in ExpectMenu).
  void TearDown() override {
    for (VOID* Block : platform.pool.Leaks()) platform.pool.Keep(Block);
    host::PlatformTest::TearDown();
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

  // Loads the console and the client side by side, enters and connects the
  // console as firmware does, puts the splitter in ConOut and starts the
  // client as a boot option, until the key script (or a wait nothing can
  // end) stops it.
  void RunClient() {
    const host::ImagePair Images =
        host::PairImages(host::ImageRunner::ReadFile(CONSOLE_IMAGE_PATH), host::ImageRunner::ReadFile(kClientPath),
                         host::ImageRunner::kDefaultLoadAddress);
    Runner = std::make_unique<host::ImageRunner>(
        platform, Images.File, host::ImageRunner::Options{host::ImageRunner::Placement::Rebased, Images.Base});
    Runner->SetInstructionBudget(3'000'000'000);

    // The board; the images reach each protocol through the runner's view
    // of it, which the services that hand out an interface hand out.
    ASSERT_EQ(Gop.Install(&Controller, platform.MakeDevicePath({{0x01, 0x01, 6, 0, 0, 2}})), EFI_SUCCESS);
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Volume.Install(&Handle), EFI_SUCCESS);
    Handle = nullptr;
    ASSERT_EQ(Database.Install(&Handle), EFI_SUCCESS);
    ASSERT_EQ(FontService.Install(&Handle), EFI_SUCCESS);
    ASSERT_EQ(Esp.Install(&EspHandle, platform.MakeDevicePath({{0x01, 0x01, 6, 0, 0, 0x1F}})), EFI_SUCCESS);
    ASSERT_EQ(Keyboard->Install(&ConsoleInHandle), EFI_SUCCESS);
    const UINT64 ConIn =
        Runner->ProtocolView(EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, reinterpret_cast<UINT64>(Keyboard->Protocol()));
    Runner->AttachSystemTable(platform);

    // The console: driver entry, then the controller connected to it.
    const EFI_HANDLE ConsoleImage = platform.NewImageHandle();
    ASSERT_EQ(host::CallModule(reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Images.FirstEntry), ConsoleImage,
                               platform.SystemTable()),
              EFI_SUCCESS);
    ASSERT_EQ(platform.BootServices()->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
    auto* TextOut =
        static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(platform.Find(Controller, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
    ASSERT_NE(TextOut, nullptr);
    Device = reinterpret_cast<const GC_DEVICE*>(TextOut);

    // The console splitter's part: the one console as ConOut and StdErr, the keyboard as ConIn.
    Splitter = std::make_unique<host::ConsoleOutRecorder>(TextOut);
    const UINT64 ConOut =
        Runner->ProtocolView(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, reinterpret_cast<UINT64>(Splitter->Protocol()));
    auto* Table =
        reinterpret_cast<EFI_SYSTEM_TABLE*>(Runner->ToGuest(reinterpret_cast<UINT64>(platform.SystemTable())));
    Table->ConsoleInHandle = ConsoleInHandle;
    Table->ConIn = reinterpret_cast<VOID*>(ConIn);
    Table->ConsoleOutHandle = Controller;
    Table->ConOut = reinterpret_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(ConOut);
    Table->StandardErrorHandle = Controller;
    Table->StdErr = reinterpret_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(ConOut);

    // The client, started as a boot option from the volume's \EFI\BOOT\BOOTX64.EFI.
    const std::u16string File = u"\\EFI\\BOOT\\BOOTX64.EFI";
    const UINTN NodeLength = 4 + 2 * (File.size() + 1);
    auto* FilePath = static_cast<UINT8*>(Runner->Scratch(NodeLength + 4));
    FilePath[0] = 0x04;  // media, file path
    FilePath[1] = 0x04;
    FilePath[2] = static_cast<UINT8>(NodeLength);
    std::memcpy(FilePath + 4, File.c_str(), 2 * (File.size() + 1));
    const UINT8 End[4] = {0x7F, 0xFF, 4, 0};
    std::memcpy(FilePath + NodeLength, End, 4);
    auto* Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Runner->Scratch(sizeof(EFI_LOADED_IMAGE_PROTOCOL)));
    Loaded->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    Loaded->ParentHandle = ConsoleImage;
    Loaded->SystemTable = Table;
    Loaded->DeviceHandle = EspHandle;
    Loaded->FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(FilePath);
    Loaded->ImageBase = reinterpret_cast<VOID*>(Images.SecondBase);
    Loaded->ImageSize = Images.SecondSize;
    Loaded->ImageCodeType = EfiLoaderCode;
    Loaded->ImageDataType = EfiLoaderData;
    EFI_HANDLE ClientImage = nullptr;
    ASSERT_EQ(platform.Install(&ClientImage, EFI_LOADED_IMAGE_PROTOCOL_GUID, Loaded), EFI_SUCCESS);
    try {
      ClientStatus = host::CallModule(reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Images.SecondEntry), ClientImage,
                                      platform.SystemTable());
      StopReason = "the client returned " + host::StatusText(ClientStatus);
    } catch (const host::RunStopped& Stop) {
      StopReason = Stop.what();
    }
    std::printf("client run: %s after %llu instructions, %zu console calls\n", StopReason.c_str(),
                static_cast<unsigned long long>(Runner->TotalInstructions()), Splitter->Calls().size());
    for (const std::string& Step : Splitter->Sequence()) std::printf("  %s\n", Step.c_str());
  }

  // The console's device record, for its text area.
  const GC_DEVICE* Console() const { return Device; }

  host::TextGrid Screen() const {
    return host::TextGrid(Gop, Glyphs, Device->OriginX, Device->OriginY, Device->Columns, Device->Rows);
  }

  // Saves the screen as <build>/client/<Name>.png, and beside it what it reads
  // as and every console call the client made (<build>/client/<Name>.txt).
  void SaveScreen(const std::string& Name) const {
    std::filesystem::create_directories(CLIENT_OUTPUT_DIR);
    EXPECT_TRUE(Gop.SavePng(std::string(CLIENT_OUTPUT_DIR "/") + Name + ".png"));
    std::ofstream Record(std::string(CLIENT_OUTPUT_DIR "/") + Name + ".txt");
    Record << Screen().Text() << "\n" << StopReason << "\n";
    for (const host::ConsoleCall& Call : Splitter->Calls()) Record << Call.Describe() << "\n";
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
  std::unique_ptr<host::ImageRunner> Runner;
  EFI_STATUS ClientStatus = EFI_SUCCESS;
  std::string StopReason;
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE EspHandle = nullptr;
  EFI_HANDLE ConsoleInHandle = nullptr;
};

// What runs today: the client is an x64 image our loader lays out at an
// address of its choosing.
TEST(SystemdBootImage, LaysOutAsAMovableX64Image) {
  if (!Exists(kClientPath)) GTEST_SKIP() << kClientPath << " is missing: install Debian's systemd-boot-efi package";
  const pe::Image Image = host::ParsePeImage(host::ImageRunner::ReadFile(kClientPath));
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
  EXPECT_TRUE(HasRow(Grid, std::regex(kEntries[0].Options))) << Grid.Text();
  SaveScreen("systemd-boot-editor");
}

}  // namespace
}  // namespace client_test
