// The console's test board: one graphics controller (a graphics output
// device of given modes with a device path, as host/board builds it), the
// HII font service present, and GraphicConsoleDxe loaded and connected as
// the firmware would do it.
//
// The console is the host build or the shipped image, by the test program's
// mode (host/testing/module_under_test.h). A fixture whose tests reach the console
// only through its entry point and what it publishes says so with
// RunsOnImage(); the others skip on the image.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/graphics_console.h"
#include "host/board/board.h"
#include "host/testing/test_font.h"
#include "host/testing/module_under_test.h"
#include "host/testing/platform_test.h"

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

inline const std::vector<host::GraphicsMode> MODES640_800_1024 = {{640, 480}, {800, 600}, {1024, 768}};

// The pool of the console's board in both modes: the host build's pool
// holds as much as the image runner's pool region, so a request the one
// refuses the other refuses too.
inline constexpr UINTN PoolBytes = host::ImageRunner::POOL_BYTES;

class ConsoleScenario : public host::PlatformTest {
 protected:
  // The module is made here, not for a test that skips (a runner is not
  // free to make).
  void SetUp() override {
    if (host::TestModuleMode() != host::ModuleMode::Host && !RunsOnImage()) GTEST_SKIP() << "host build only";
    Module = std::make_unique<host::ModuleUnderTest>(platform, host::ModuleUnderTest::Image{MODULE_IMAGE_PATH, false},
                                                      GraphicConsoleDxeEntry);
    if (Module->IsImage()) Module->Runner()->AttachSystemTable(platform);
    platform.pool.SetCapacity(PoolBytes);
  }
  // A fixture whose tests reach the console's internals (its globals, its
  // routines) says no.
  virtual bool RunsOnImage() const { return true; }

  // The board: a graphics controller with the given modes (starting in
  // InitialMode) and a device path, and the font service.
  void Board(std::vector<host::GraphicsMode> Modes, UINT32 InitialMode = 0) {
    GraphicsController(std::move(Modes), InitialMode);
    if (HasFatalFailure()) return;
    EFI_HANDLE FontHandle = nullptr;
    ASSERT_EQ(platform.Install(&FontHandle, EFI_HII_FONT_PROTOCOL_GUID, &Font), EFI_SUCCESS);
  }

  // The graphics controller alone, with the given modes.
  void GraphicsController(std::vector<host::GraphicsMode> Modes, UINT32 InitialMode) {
    description.GraphicsModes = std::move(Modes);
    description.InitialGraphicsMode = InitialMode;
    ASSERT_EQ(graphics.InstallController(), EFI_SUCCESS);
    Gop = graphics.gop;
  }

  EFI_STATUS LoadDriver() {
    Image = platform.NewImageHandle();
    return Module->Load(Image, platform.SystemTable());
  }

  // The driver binding the driver entry installed, or null.
  EFI_DRIVER_BINDING_PROTOCOL* Binding() const {
    const auto Handles = platform.HandlesWith(EFI_DRIVER_BINDING_PROTOCOL_GUID);
    if (Handles.empty()) return nullptr;
    return static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(platform.Find(Handles.front(), EFI_DRIVER_BINDING_PROTOCOL_GUID));
  }
  // The binding's members called directly, as a platform's own code may.
  EFI_STATUS Start(EFI_HANDLE Handle) {
    return host::CallModule(Binding()->Start, Binding(), Handle, static_cast<EFI_DEVICE_PATH_PROTOCOL*>(nullptr));
  }
  EFI_STATUS Stop(EFI_HANDLE Handle) {
    return host::CallModule(Binding()->Stop, Binding(), Handle, UINTN{0}, static_cast<EFI_HANDLE*>(nullptr));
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

  // The console on the controller, or null. Its record is the text output
  // protocol's instance, laid out for other modules to reach.
  GC_DEVICE* Device() {
    return static_cast<GC_DEVICE*>(platform.Find(Controller, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextOut() {
    return static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(
        platform.Find(Controller, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
  }
  EFI_SIMPLE_TEXT_OUTPUT_MODE& Mode() { return *TextOut()->Mode; }

  // A member of the console's text output protocol called as a client
  // calls it: Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::SetAttribute, 0x1E).
  template <typename Member, typename... A>
  EFI_STATUS Call(Member EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::*Slot, A... Arguments) {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = TextOut();
    return host::CallModule(Out->*Slot, Out, Arguments...);
  }
  EFI_STATUS Output(const std::u16string& Text) {
    return Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::OutputString, Module->String(Text));
  }
  EFI_STATUS TestText(const std::u16string& Text) {
    return Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::TestString, Module->String(Text));
  }
  EFI_STATUS QueryMode(UINTN Number, UINTN* Columns, UINTN* Rows) {
    UINTN* Answer = Module->Memory<UINTN>(2);
    const EFI_STATUS Status = Call(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::QueryMode, Number, &Answer[0], &Answer[1]);
    *Columns = Answer[0];
    *Rows = Answer[1];
    return Status;
  }

  // Whether Block is the line buffer, the one block the console keeps in a
  // global of its own for good (its text output protocol shows no pointer
  // to it).
  bool IsLineBuffer(const VOID* Block) const {
    return Module->IsImage() ? Module->HeldInGlobals(Block) : Block == LineBuffer.Buffer;
  }
  // The font registration event the driver entry created, closed or not:
  // the one event whose notify function is the console's own; or null.
  const host::EventRecord* FontEvent() const {
    for (const host::EventRecord* Event : platform.Events()) {
      if (Module->IsImage() ? Module->InImage(reinterpret_cast<const VOID*>(Event->Notify))
                            : Event->Notify == FontRegistrationNotify)
        return Event;
    }
    return nullptr;
  }

  // Pool blocks allocated, not kept, and not the line buffer.
  size_t BlocksBesidesTheLineBuffer() const {
    size_t Count = 0;
    for (VOID* Block : platform.pool.Leaks()) Count += !IsLineBuffer(Block);
    return Count;
  }

  // Whether Function is one of the console's own: HostBuiltIn on the host
  // build, code in the console's image on the image.
  template <typename Fn>
  bool IsConsoleFunction(Fn Function, Fn HostBuiltIn) const {
    return Module->IsImage() ? Module->InImage(reinterpret_cast<const VOID*>(Function)) : Function == HostBuiltIn;
  }

  // Pool blocks allocated and not kept that were not so in Before.
  std::vector<VOID*> NewBlocks(const std::vector<VOID*>& Before) const {
    std::vector<VOID*> New;
    for (VOID* Block : platform.pool.Leaks())
      if (std::find(Before.begin(), Before.end(), Block) == Before.end()) New.push_back(Block);
    return New;
  }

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
    // line buffer, which the driver keeps in a global of its own, is the
    // driver's for good. Any other block left is a leak.
    if (Controller != nullptr && Device() != nullptr) EXPECT_EQ(Disconnect(), EFI_SUCCESS);
    if (Module != nullptr) {
      for (VOID* Block : platform.pool.Leaks())
        if (IsLineBuffer(Block)) platform.pool.Keep(Block);
    }
    PlatformTest::TearDown();
  }

  host::BoardDescription description;  // the graphics modes Board or TextBoard gives
  host::GraphicsBoard graphics{platform, description};
  host::GraphicsOutput* Gop = nullptr;
  EFI_HANDLE& Controller = graphics.Controller;
  EFI_HANDLE Image = nullptr;
  EFI_HII_FONT_PROTOCOL Font{};  // present only: nothing is drawn through it yet
  std::unique_ptr<host::ModuleUnderTest> Module;
};

// A scenario that calls the console's internal routines or reads its
// globals: on the host build only.
template <typename Scenario>
class HostBuildOnly : public Scenario {
 protected:
  bool RunsOnImage() const override { return false; }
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
    GraphicsController(std::move(Modes), InitialMode);
    if (HasFatalFailure()) return;
    ASSERT_EQ(graphics.InstallFirmwareVolume(), EFI_SUCCESS);
    ASSERT_EQ(graphics.InstallHii(), EFI_SUCCESS);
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

  // Nothing the last call gathered is left in the line buffer: a string
  // with nothing to draw draws no run.
  void ExpectLineBufferEmpty() {
    const size_t Renders = FontService.CallsTo("StringToImage").size();
    EXPECT_EQ(Output(u""), EFI_SUCCESS);
    EXPECT_EQ(FontService.CallsTo("StringToImage").size(), Renders) << "characters left in the line buffer";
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
    Device()->BltHook = Module->Callable(&RecordingHook, "recording BltHook");
  }

  static VOID EFIAPI RecordingHook(GC_DEVICE* Device, UINT32 Width, UINT32 Height,
                                   EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Bitmap) {
    Recorder->HookCalls.push_back({Width, Height,
                                   std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>(Bitmap, Bitmap + size_t(Width) * Height),
                                   Recorder->Gop->Calls().size()});
  }

  static inline TextConsoleScenario* Recorder = nullptr;
  std::vector<HookCall> HookCalls;
  host::FirmwareVolume& Volume = graphics.volume;
  host::HiiDatabase& Database = graphics.database;
  host::HiiFont& FontService = graphics.font;
};

}  // namespace console_test
