// The console's test board: one graphics controller (a graphics output
// device of given modes with a device path), the HII font service present,
// and GraphicConsoleDxe loaded and connected as the firmware would do it.
//
// The console is the host build or the shipped image, by the test program's
// mode (host/module_under_test.h). A fixture whose tests reach the console
// only through its entry point and what it publishes says so with
// RunsOnImage(); the others skip on the image.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/graphics_console.h"
#include "host/devices/firmware_volume.h"
#include "host/devices/graphics_output.h"
#include "host/devices/hii_database.h"
#include "host/devices/hii_font.h"
#include "host/devices/test_font.h"
#include "host/module_under_test.h"
#include "host/platform_test.h"

extern "C" EFI_STATUS EFIAPI GraphicConsoleDxeEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table);

inline bool operator==(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& A, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& B) {
  return A.Blue == B.Blue && A.Green == B.Green && A.Red == B.Red && A.Reserved == B.Reserved;
}

inline void PrintTo(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& P, std::ostream* Out) {
  *Out << "{B " << int(P.Blue) << ", G " << int(P.Green) << ", R " << int(P.Red) << ", X " << int(P.Reserved) << "}";
}

namespace console_test {

inline constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL Black = {0x00, 0x00, 0x00, 0};
inline constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL White = {0xFF, 0xFF, 0xFF, 0};
inline constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL Blue = {0x98, 0x00, 0x00, 0};
inline constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL Yellow = {0x10, 0xFF, 0xFF, 0};
// Colours no console operation draws, to see what it left alone.
inline constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL Marker = {0x12, 0x34, 0x56, 0x78};
inline constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL OtherMarker = {0x65, 0x43, 0x21, 0x01};

inline const std::vector<host::GraphicsMode> Modes640_800_1024 = {{640, 480}, {800, 600}, {1024, 768}};

class ConsoleScenario : public host::PlatformTest {
 protected:
  // The module is made here, not for a test that skips (a runner is not
  // free to make).
  void SetUp() override {
    if (host::TestModuleMode() != host::ModuleMode::Host && !RunsOnImage()) GTEST_SKIP() << "host build only";
    module_ = std::make_unique<host::ModuleUnderTest>(platform, host::ModuleUnderTest::Image{MODULE_IMAGE_PATH, false},
                                                      GraphicConsoleDxeEntry);
    if (module_->IsImage()) module_->Runner()->AttachSystemTable(platform);
  }
  virtual bool RunsOnImage() const { return false; }

  // The board: a graphics controller with the given modes (starting in
  // InitialMode) and a device path, and the font service.
  void Board(std::vector<host::GraphicsMode> Modes, UINT32 InitialMode = 0) {
    Gop = std::make_unique<host::GraphicsOutput>(std::move(Modes), InitialMode);
    // A PCI node: function 0, device 2.
    EFI_DEVICE_PATH_PROTOCOL* Path = platform.MakeDevicePath({{0x01, 0x01, 6, 0, 0, 2}});
    ASSERT_EQ(Gop->Install(&Controller, Path), EFI_SUCCESS);
    EFI_HANDLE FontHandle = nullptr;
    ASSERT_EQ(platform.Install(&FontHandle, EFI_HII_FONT_PROTOCOL_GUID, &Font), EFI_SUCCESS);
  }

  EFI_STATUS LoadDriver() {
    Image = platform.NewImageHandle();
    return host::CallModule(module_->EntryPoint<EFI_IMAGE_ENTRY_POINT>(), Image, platform.SystemTable());
  }

  // The driver binding the driver entry installed, or null.
  EFI_DRIVER_BINDING_PROTOCOL* Binding() const {
    const auto Handles = platform.HandlesWith(EFI_DRIVER_BINDING_PROTOCOL_GUID);
    if (Handles.empty()) return nullptr;
    return static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(platform.Find(Handles.front(), EFI_DRIVER_BINDING_PROTOCOL_GUID));
  }

  EFI_STATUS Connect() { return platform.BootServices()->ConnectController(Controller, nullptr, nullptr, FALSE); }
  EFI_STATUS Disconnect() { return platform.BootServices()->DisconnectController(Controller, nullptr, nullptr); }

  // Board, driver and a connected console in one step.
  void StartConsole(std::vector<host::GraphicsMode> Modes, UINT32 InitialMode = 0) {
    Board(std::move(Modes), InitialMode);
    ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
    ASSERT_EQ(Connect(), EFI_SUCCESS);
    ASSERT_NE(Device(), nullptr);
  }

  // The console on the controller, or null.
  GC_DEVICE* Device() {
    return static_cast<GC_DEVICE*>(platform.Find(Controller, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextOut() {
    return static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(
        platform.Find(Controller, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
  }
  EFI_SIMPLE_TEXT_OUTPUT_MODE& Mode() { return *TextOut()->Mode; }

  // "" when every pixel of the rectangle has Colour, else the first one that has not.
  std::string RectangleDiffers(UINT32 X, UINT32 Y, UINT32 Width, UINT32 Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Colour) {
    for (UINT32 Row = Y; Row < Y + Height; ++Row) {
      for (UINT32 Column = X; Column < X + Width; ++Column) {
        if (!(Gop->Pixel(Column, Row) == Colour)) {
          std::ostringstream Text;
          Text << "pixel (" << Column << ", " << Row << ") is " << ::testing::PrintToString(Gop->Pixel(Column, Row));
          return Text.str();
        }
      }
    }
    return "";
  }

  // The cursor bar's top-left pixel for a cell of the current text mode.
  UINT32 BarX(UINT32 Column) { return Device()->OriginX + Column * 8; }
  UINT32 BarY(UINT32 Row) { return Device()->OriginY + Row * 19 + 15; }

  void TearDown() override {
    // Consoles still started are stopped as at the end of a boot phase; the
    // line buffer is the driver's for good.
    if (Controller != nullptr && Device() != nullptr) EXPECT_EQ(Disconnect(), EFI_SUCCESS);
    if (LineBuffer.Buffer != nullptr) platform.pool.Keep(LineBuffer.Buffer);
    PlatformTest::TearDown();
  }

  std::unique_ptr<host::GraphicsOutput> Gop;
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Image = nullptr;
  EFI_HII_FONT_PROTOCOL Font{};  // present only: nothing is drawn through it yet
  std::unique_ptr<host::ModuleUnderTest> module_;
};

// The board with the real font service: a firmware volume without a font
// file, the HII database and font models on one handle, so that the driver
// entry registers the built-in font and every string is drawn in it. Once
// the console is started, a second package gives the database one wide
// glyph, U+4E00, as a platform's own fonts would.
class TextConsoleScenario : public ConsoleScenario {
 protected:
  static constexpr CHAR16 WideChar = u'\x4E00';
  // A character no font here has a glyph for; not one that breaks a row.
  static constexpr CHAR16 UnknownChar = u'\x0001';

  void TextBoard(std::vector<host::GraphicsMode> Modes, UINT32 InitialMode = 0) {
    Gop = std::make_unique<host::GraphicsOutput>(std::move(Modes), InitialMode);
    EFI_DEVICE_PATH_PROTOCOL* Path = platform.MakeDevicePath({{0x01, 0x01, 6, 0, 0, 2}});
    ASSERT_EQ(Gop->Install(&Controller, Path), EFI_SUCCESS);
    EFI_HANDLE VolumeHandle = nullptr;
    ASSERT_EQ(Volume.Install(&VolumeHandle), EFI_SUCCESS);
    EFI_HANDLE Hii = nullptr;
    ASSERT_EQ(Database.Install(&Hii), EFI_SUCCESS);
    ASSERT_EQ(FontService.Install(&Hii), EFI_SUCCESS);
  }

  void RegisterWideGlyph() {
    ASSERT_EQ(Database.AddPackageList(host::TestFontPackageList(0, 0, {WideChar})), EFI_SUCCESS);
  }

  // Board, driver (which registers the built-in font), a connected console
  // and the wide glyph; the records of the graphics output and the font
  // service start empty.
  void StartTextConsole(std::vector<host::GraphicsMode> Modes = {{800, 600}}, UINT32 InitialMode = 0) {
    TextBoard(std::move(Modes), InitialMode);
    ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
    ASSERT_EQ(Connect(), EFI_SUCCESS);
    ASSERT_NE(Device(), nullptr);
    ASSERT_EQ(Database.NewPackageListCalls().size(), 1u) << "the driver entry registers the built-in font";
    RegisterWideGlyph();
    Gop->ClearCalls();
    FontService.ClearCalls();
  }

  // "" when the glyph is drawn with its top-left corner at pixel (X, Y) of
  // the screen in the given colours (a glyph lower than a cell stands on
  // the cell's bottom edge), else the first pixel that differs.
  std::string GlyphDiffers(const host::Glyph& Shape, UINT32 X, UINT32 Y, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground,
                           EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background) {
    const UINT32 Top = 19 - Shape.Height;
    for (UINT32 Row = 0; Row < 19; ++Row) {
      for (UINT32 Column = 0; Column < Shape.Width; ++Column) {
        const bool On = Row >= Top && Shape.At(Column, Row - Top);
        const EFI_GRAPHICS_OUTPUT_BLT_PIXEL Want = On ? Foreground : Background;
        if (!(Gop->Pixel(X + Column, Y + Row) == Want)) {
          std::ostringstream Text;
          Text << "pixel (" << X + Column << ", " << Y + Row << ") is "
               << ::testing::PrintToString(Gop->Pixel(X + Column, Y + Row)) << ", not "
               << ::testing::PrintToString(Want);
          return Text.str();
        }
      }
    }
    return "";
  }

  // As GlyphDiffers for the glyphs of Text side by side from pixel (X, Y);
  // characters without a glyph are looked for as the replacement.
  std::string TextDiffers(const std::u16string& Text, UINT32 X, UINT32 Y, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground,
                          EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background) {
    for (CHAR16 Char : Text) {
      const host::Glyph* Shape = Database.FindGlyph(Char);
      if (Shape == nullptr) Shape = &FontService.Replacement();
      const std::string Differs = GlyphDiffers(*Shape, X, Y, Foreground, Background);
      if (!Differs.empty()) return "glyph " + std::to_string(int(Char)) + ": " + Differs;
      X += Shape->Width;
    }
    return "";
  }

  // ---- BltHook record ----
  struct HookCall {
    UINT32 Width;
    UINT32 Height;
    std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Pixels;
    size_t GopCallsBefore;  // graphics output calls made before the hook ran
  };

  // Puts a hook that records every call in place of the device's BltHook.
  void RecordBltHook() {
    Recorder = this;
    Device()->BltHook = RecordingHook;
  }

  static VOID EFIAPI RecordingHook(GC_DEVICE* Device, UINT32 Width, UINT32 Height,
                                   EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Bitmap) {
    Recorder->HookCalls.push_back({Width, Height,
                                   std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>(Bitmap, Bitmap + size_t(Width) * Height),
                                   Recorder->Gop->Calls().size()});
  }

  static inline TextConsoleScenario* Recorder = nullptr;
  std::vector<HookCall> HookCalls;
  host::FirmwareVolume Volume;
  host::HiiDatabase Database;
  host::HiiFont FontService{Database};
};

}  // namespace console_test
