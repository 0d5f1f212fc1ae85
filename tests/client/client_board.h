// The board every client scenario runs on: the shipped console
// (GraphicConsoleDxe.efi) and a client image nobody here wrote, side by side
// on the emulated CPU. The console is entered and connected as firmware
// does, the recording splitter is the system table's ConOut and StdErr, a
// scripted keyboard its ConIn, time is virtual, and the client is started as
// a boot option from a file of the volume. After the run a scenario reads
// the screen back as text against the console's built-in font.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "console/gc_device.h"
#include "console/graphics_console.h"
#include "firmware/loaded_image.h"
#include "host/board/board.h"
#include "host/client/console_recorder.h"
#include "host/client/image_pair.h"
#include "host/client/text_grid.h"
#include "host/devices/block_io_model.h"
#include "host/devices/console_input_model.h"
#include "host/devices/simple_file_system_model.h"
#include "host/platform/call_module.h"
#include "host/platform/virtual_time.h"
#include "host/runner/image_loader.h"
#include "host/runner/image_runner.h"
#include "host/testing/platform_test.h"

namespace client_test {

constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL BLACK = {0, 0, 0, 0};

// The boot entries the menu scenarios give their client.
inline const std::vector<std::string> ENTRY_TITLES = {"Server OS 4.2", "Server OS 4.2 (rescue)", "Server OS 4.1"};

// Whether two pixels show the same colour (the reserved byte aside).
inline bool SameColour(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& A, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& B) {
  return A.Blue == B.Blue && A.Green == B.Green && A.Red == B.Red;
}

inline bool Exists(const std::string& Path) { return std::filesystem::exists(Path); }

// The board the clients run on, as data: a graphics controller of three
// modes for the console (no Setup variable), and a processor of the board's
// class (0x306F0, its vendor words, highest basic leaf 1) with a time-stamp
// counter and the usual x86-64 features (FPU, TSC, CMOV, SSE, SSE2).
inline host::BoardDescription ClientDescription() {
  host::BoardDescription B;
  B.GraphicsModes = {{800, 600}, {1024, 768}, {1280, 1024}};
  B.ProcessorHighestLeaf = 1;
  B.ProcessorVendor = {0x756E6547, 0x6C65746E, 0x49656E69};
  B.ProcessorSignature = 0x000306F0;
  B.ProcessorInfo = {0, 0, 0x06008011};
  return B;
}

// The board: host::GraphicsBoard's graphics controller, HII database and
// font service and firmware volume without a font file (so the console
// registers its built-in font), the description's processor; beside them
// console input with a key script, virtual time, the variable store, and a
// device handle whose file system holds what the client reads. The
// recording splitter is ConOut.
class ClientBoard : public host::PlatformTest {
 protected:
  void SetUp() override {
    host::SetProcessor(platform, Description);
    Clock.Install();
    Keyboard = std::make_unique<host::ConsoleInput>(Clock);
  }

  // The client stops in the middle of its run: what it and the console hold
  // stays theirs (each console call's own balance is checked in ExpectSoundConsole).
  void TearDown() override {
    for (VOID* Block : platform.pool.Leaks()) platform.pool.Keep(Block);
    host::PlatformTest::TearDown();
  }

  // Loads the console and the client side by side, enters and connects the
  // console as firmware does, puts the splitter in ConOut and starts the
  // client as the boot option File of the volume, until the key script (or a
  // wait nothing can end) stops it, or the client returns.
  void RunClient(const std::string& ClientPath, const std::u16string& File = u"\\EFI\\BOOT\\BOOTX64.EFI") {
    ASSERT_NO_FATAL_FAILURE(Boot(host::ImageRunner::ReadFile(ClientPath), File));
  }

  void Boot(const std::vector<UINT8>& ClientImage, const std::u16string& File) {
    const host::ImagePair Images = host::PairImages(host::ImageRunner::ReadFile(CONSOLE_IMAGE_PATH), ClientImage,
                                                    host::ImageRunner::DEFAULT_LOAD_ADDRESS);
    Runner = std::make_unique<host::ImageRunner>(
        platform, Images.File, host::ImageRunner::Options{host::ImageRunner::Placement::Rebased, Images.Base});
    Runner->SetInstructionBudget(InstructionBudget);

    // The board; the images reach each protocol through the runner's view
    // of it, which the services that hand out an interface hand out.
    std::string Failed;
    ASSERT_EQ(Graphics.Install(&Failed), EFI_SUCCESS) << Failed;
    ASSERT_EQ(Esp.Install(&EspHandle, platform.MakeDevicePath({{0x01, 0x01, 6, 0, 0, 0x1F}})), EFI_SUCCESS);
    ASSERT_EQ(EspBlocks.Install(&EspHandle), EFI_SUCCESS);
    ASSERT_EQ(Keyboard->Install(&ConsoleInHandle), EFI_SUCCESS);
    const UINT64 ConIn =
        Runner->ProtocolView(EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, reinterpret_cast<UINT64>(Keyboard->Protocol()));
    Runner->AttachSystemTable(platform);

    // The console: driver entry, then the controller connected to it.
    const EFI_HANDLE ConsoleImage = platform.NewImageHandle();
    ASSERT_EQ(host::CallModule(reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Images.FirstEntry), ConsoleImage,
                               platform.SystemTable()),
              EFI_SUCCESS);
    ASSERT_EQ(platform.BootServices()->ConnectController(Graphics.Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
    auto* TextOut = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(
        platform.Find(Graphics.Controller, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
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
    Table->ConsoleOutHandle = Graphics.Controller;
    Table->ConOut = reinterpret_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(ConOut);
    Table->StandardErrorHandle = Graphics.Controller;
    Table->StdErr = reinterpret_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(ConOut);

    // The client, started as a boot option from the volume's File.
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
    EFI_HANDLE ClientImageHandle = nullptr;
    ASSERT_EQ(platform.Install(&ClientImageHandle, EFI_LOADED_IMAGE_PROTOCOL_GUID, Loaded), EFI_SUCCESS);
    try {
      ClientStatus = host::CallModule(reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Images.SecondEntry), ClientImageHandle,
                                      platform.SystemTable());
      Returned = true;
      StopReason = "the client returned " + host::StatusText(ClientStatus);
    } catch (const host::RunStopped& Stop) {
      StopReason = Stop.what();
    }
    std::printf("client run: %s after %llu instructions, %zu console calls, %.3f s of virtual time\n",
                StopReason.c_str(), static_cast<unsigned long long>(Runner->TotalInstructions()),
                Splitter->Calls().size(), Clock.Now() / 1e7);
    for (const std::string& Step : Splitter->Sequence()) std::printf("  %s\n", Step.c_str());
  }

  const GC_DEVICE* Console() const { return Device; }

  host::TextGrid Screen() const {
    return host::TextGrid(*Graphics.gop, Glyphs, Device->OriginX, Device->OriginY, Device->Columns, Device->Rows);
  }

  // Saves the screen as <build>/client/<Name>.png, and beside it what it reads
  // as and every console call the client made (<build>/client/<Name>.txt).
  void SaveScreen(const std::string& Name) const {
    std::filesystem::create_directories(CLIENT_OUTPUT_DIR);
    EXPECT_TRUE(Graphics.gop->SavePng(std::string(CLIENT_OUTPUT_DIR "/") + Name + ".png"));
    std::ofstream Record(std::string(CLIENT_OUTPUT_DIR "/") + Name + ".txt");
    Record << Screen().Text() << "\n" << StopReason << "\n";
    for (const host::ConsoleCall& Call : Splitter->Calls()) Record << Call.Text() << "\n";
  }

  // What holds for every client: every cell decodes, nothing is drawn
  // outside the text area, no console call fails but those Allowed says the
  // client provoked, and every call leaves the console's pool as it found it
  // (but SetMode, which sizes the line buffer the console keeps).
  template <typename AllowedFailure>
  void ExpectSoundConsole(const host::TextGrid& Grid, AllowedFailure Allowed) const {
    for (UINT32 R = 0; R < Grid.Rows(); ++R)
      for (UINT32 C = 0; C < Grid.Columns(); ++C)
        EXPECT_TRUE(Grid.At(C, R).Known) << "cell " << C << ", " << R << " of\n" << Grid.Text();
    EXPECT_EQ(host::PixelsOutside(*Graphics.gop, Device->OriginX, Device->OriginY, Device->Columns * 8,
                                  Device->Rows * 19, BLACK),
              0u);
    for (const host::ConsoleCall& Call : Splitter->Failures()) EXPECT_TRUE(Allowed(Call)) << Call.Text();
    for (const host::ConsoleCall& Call : Splitter->Calls())
      if (Call.Member != "SetMode") EXPECT_EQ(Call.PoolBlocksLeft, 0) << Call.Text();
  }

  // The rows on which each title stands alone (nothing but spaces after it), in title order.
  std::vector<UINT32> TitleRows(const host::TextGrid& Grid, const std::vector<std::string>& Titles) const {
    std::vector<UINT32> Rows;
    for (const std::string& Title : Titles) {
      std::vector<UINT32> Found;
      for (UINT32 R = 0; R < Grid.Rows(); ++R) {
        const std::string Row = Grid.Row(R);
        const size_t At = Row.find(Title);
        if (At == std::string::npos) continue;
        // A title followed by more text is a longer title ("(rescue)"), not this one;
        // a frame's right edge may close the row.
        const std::string Rest = Row.substr(At + Title.size());
        if (std::regex_match(Rest, std::regex("^ *(\xE2\x94\x82 *)?$"))) Found.push_back(R);
      }
      EXPECT_EQ(Found.size(), 1u) << Title << " on " << Found.size() << " rows of\n" << Grid.Text();
      Rows.push_back(Found.empty() ? ~0u : Found.front());
    }
    return Rows;
  }

  bool HasRow(const host::TextGrid& Grid, const std::regex& Pattern) const {
    for (UINT32 R = 0; R < Grid.Rows(); ++R)
      if (std::regex_search(Grid.Row(R), Pattern)) return true;
    return false;
  }

  host::VirtualClock Clock;
  std::unique_ptr<host::ConsoleInput> Keyboard;
  const host::BoardDescription Description = ClientDescription();
  host::GraphicsBoard Graphics{platform, Description};
  host::SimpleFileSystem Esp{u"ESP"};
  // The partition under the volume: 1 MiB of 512-byte blocks.
  host::BlockIo EspBlocks{512, 2048, true};
  std::unique_ptr<host::ConsoleOutRecorder> Splitter;
  const GC_DEVICE* Device = nullptr;
  host::GlyphTable Glyphs{BuiltInFontPackage};
  std::unique_ptr<host::ImageRunner> Runner;
  EFI_STATUS ClientStatus = EFI_SUCCESS;
  bool Returned = false;
  UINT64 InstructionBudget = 3'000'000'000;
  std::string StopReason;
  EFI_HANDLE EspHandle = nullptr;
  EFI_HANDLE ConsoleInHandle = nullptr;
};

}  // namespace client_test
