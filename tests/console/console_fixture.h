// The console's test board: one graphics controller (a graphics output
// device of given modes with a device path), the HII font service present,
// and GraphicConsoleDxe loaded and connected as the firmware would do it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/graphics_console.h"
#include "host/devices/graphics_output.h"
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
    return GraphicConsoleDxeEntry(Image, platform.SystemTable());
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
};

}  // namespace console_test
