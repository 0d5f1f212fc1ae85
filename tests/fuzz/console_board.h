// The console's board for the fuzz targets, as host/board builds it: a
// graphics controller with the given modes and a device path, the HII
// database and font service on one handle, and GraphicConsoleDxe loaded as
// the firmware loads it. A fresh board per input, with the module back in
// its just-loaded state. The graphics output device is the one object kept
// from input to input: reset to the input's modes it is as good as new, and
// its framebuffer's memory is not allocated and faulted in again for every
// input. The pool holds what the image runner's does (16 MiB), so the line
// buffer and line bitmap of a mode millions of pixels wide are refused
// rather than made and drawn for every input.
#pragma once

#include <vector>

#include "console/graphics_console.h"
#include "host/board/board.h"
#include "host/runner/image_runner.h"
#include "host/testing/test_font.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" EFI_STATUS EFIAPI GraphicConsoleDxeEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table);

namespace fuzz {

// A graphics mode of any size: most often one a controller shows (up to
// 1700x1100), else one of any width, any height or both up to 0xFFFFFFFF,
// as an add-in card's driver may report (the device model keeps only the
// screen's top-left part); a quarter of them with a PixelsPerScanLine other
// than the width, a little more or anything.
inline host::GraphicsMode AnyGraphicsMode(FuzzedDataProvider& In) {
  host::GraphicsMode Mode;
  const int Kind = In.ConsumeIntegralInRange(0, 7);
  Mode.Width = Kind == 0 || Kind == 2 ? In.ConsumeIntegral<UINT32>() : In.ConsumeIntegralInRange<UINT32>(0, 1700);
  Mode.Height = Kind == 1 || Kind == 2 ? In.ConsumeIntegral<UINT32>() : In.ConsumeIntegralInRange<UINT32>(0, 1100);
  if (In.ConsumeIntegralInRange(0, 3) == 0)
    Mode.PixelsPerScanLine =
        In.ConsumeBool() ? Mode.Width + In.ConsumeIntegralInRange<UINT32>(1, 64) : In.ConsumeIntegral<UINT32>();
  return Mode;
}

class ConsoleBoard {
 public:
  explicit ConsoleBoard(std::vector<host::GraphicsMode> Modes, UINT32 InitialMode = 0) {
    host::ResetModuleState();
    Platform.pool.SetCapacity(host::ImageRunner::POOL_BYTES);
    Description.GraphicsModes = std::move(Modes);
    Description.InitialGraphicsMode = InitialMode;
    FUZZ_CHECK(Devices.InstallController(Gop) == EFI_SUCCESS);
    FUZZ_CHECK(Devices.InstallHii() == EFI_SUCCESS);
    Image = Platform.NewImageHandle();
    FUZZ_CHECK(GraphicConsoleDxeEntry(Image, Platform.SystemTable()) == EFI_SUCCESS);
  }

  EFI_STATUS Connect() { return Platform.BootServices()->ConnectController(Controller, nullptr, nullptr, FALSE); }
  EFI_STATUS Disconnect() { return Platform.BootServices()->DisconnectController(Controller, nullptr, nullptr); }

  // The console on the controller, or null.
  GC_DEVICE* Device() {
    return static_cast<GC_DEVICE*>(Platform.Find(Controller, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextOut() { return TextOutOf(Device()); }

  // Every input ends here: the console stopped, nothing leaked (the line
  // buffer is the driver's for good), no misuse.
  void Finish() {
    Platform.faults.Clear();
    if (Device() != nullptr) FUZZ_CHECK(Disconnect() == EFI_SUCCESS);
    FUZZ_CHECK(Device() == nullptr);
    if (LineBuffer.Buffer != nullptr) Platform.pool.Keep(LineBuffer.Buffer);
    CheckPlatformClean(Platform);
  }

  host::Platform Platform;
  host::BoardDescription Description;
  host::GraphicsBoard Devices{Platform, Description};
  host::GraphicsOutput* const Gop = SharedGraphicsOutput();
  host::HiiDatabase& Database = Devices.database;
  host::HiiFont& Font = Devices.font;
  EFI_HANDLE& Controller = Devices.Controller;
  EFI_HANDLE Image = nullptr;

 private:
  static host::GraphicsOutput* SharedGraphicsOutput() {
    static host::GraphicsOutput Device({});
    return &Device;
  }
};

}  // namespace fuzz
