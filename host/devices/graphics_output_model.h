// The graphics output device model: an EFI_GRAPHICS_OUTPUT_PROTOCOL with a
// list of modes in the order the device offers them, a real framebuffer
// and a record of every call.
//
// - QueryMode hands out mode information allocated from the platform's pool;
//   the caller frees it, so a forgotten FreePool shows in the leak check.
// - SetMode switches the framebuffer to the mode's size and clears it to black.
// - Blt carries out all four operations. A rectangle that does not lie
//   inside the current mode (the source and the destination of a
//   video-to-video copy both checked), a zero width or height, a missing
//   buffer or an unknown operation is refused with EFI_INVALID_PARAMETER and
//   nothing is drawn. Delta 0 means Width x 4 bytes.
// - A mode may be of any size up to 0xFFFFFFFF pixels each way, as an
//   add-in card's driver may report, and its PixelsPerScanLine may differ
//   from its width. The model keeps a mode up to kKeptWidth pixels wide
//   and kWholePixels in all whole (every mode a real controller shows:
//   3840x2160 fits); of any other only the screen's top-left part, up to
//   kKeptWidth pixels wide and kPartPixels in all. Such a mode is offered,
//   set and drawn on without a framebuffer of its size (and cleared
//   quickly, which the fuzz targets need): Blt checks every rectangle
//   against the whole mode as before and draws what falls in the kept
//   part; the screen beyond it reads black. A mode kept whole whose
//   PixelsPerScanLine is at least its width (its rows that far apart within
//   kWholePixels) has a linear framebuffer, rows PixelsPerScanLine pixels
//   apart; any other is PixelBltOnly, with FrameBufferBase 0.
// - Every service consults platform.faults under its own name ("QueryMode",
//   "SetMode", "Blt") before anything else; every call, refused or not, is
//   recorded with its status.
//
// Tests own the object and put its protocol on a controller handle with
// Install, with a device path made by platform.MakeDevicePath.
#pragma once

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "firmware/device_path.h"
#include "firmware/graphics_output.h"

namespace host {

struct GraphicsMode {
  UINT32 Width;
  UINT32 Height;
  UINT32 PixelsPerScanLine = 0;  // 0: Width
  bool operator==(const GraphicsMode&) const = default;
  // "800x600", "800x600 (scan line 832)": how a test names it.
  friend void PrintTo(const GraphicsMode& Mode, std::ostream* Out) {
    *Out << Mode.Width << "x" << Mode.Height;
    if (Mode.PixelsPerScanLine != 0) *Out << " (scan line " << Mode.PixelsPerScanLine << ")";
  }
};

enum class GopOperation { QueryMode, SetMode, Blt };

// One call as the caller made it, with the status it got.
struct GopCall {
  GopOperation Operation;
  UINT32 ModeNumber = 0;  // QueryMode, SetMode
  EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation = EfiBltVideoFill;
  UINTN SourceX = 0;
  UINTN SourceY = 0;
  UINTN DestinationX = 0;
  UINTN DestinationY = 0;
  UINTN Width = 0;
  UINTN Height = 0;
  UINTN Delta = 0;  // as passed
  EFI_STATUS Status = EFI_SUCCESS;
  // "gop SetMode 1 EFI_SUCCESS", "gop Blt operation 1 from (0, 0) to (8, 19),
  // 8x19 delta 0 EFI_SUCCESS"
  std::string Text() const;
};

class GraphicsOutput {
 public:
  // Modes in the order the device offers them; the device starts in InitialMode.
  explicit GraphicsOutput(std::vector<GraphicsMode> Modes, UINT32 InitialMode = 0);
  ~GraphicsOutput();
  GraphicsOutput(const GraphicsOutput&) = delete;
  GraphicsOutput& operator=(const GraphicsOutput&) = delete;

  // Makes the device over as the constructor makes it, with these modes:
  // the initial mode current, the screen black, no call recorded. The
  // protocol keeps its address and the framebuffer its memory, so a fuzz
  // target can build a board per input without allocating a screen each time.
  void Reset(std::vector<GraphicsMode> Modes, UINT32 InitialMode = 0);

  EFI_GRAPHICS_OUTPUT_PROTOCOL* Protocol();
  // Installs the protocol, and DevicePath when given, on *Handle (a new
  // handle when it is null) through the current platform.
  EFI_STATUS Install(EFI_HANDLE* Handle, EFI_DEVICE_PATH_PROTOCOL* DevicePath = nullptr);

  // ---- the screen ----
  static constexpr UINT32 KEPT_WIDTH = 4096;
  static constexpr UINTN WHOLE_PIXELS = UINTN{8} << 20;
  static constexpr UINTN PART_PIXELS = UINTN{1} << 20;

  UINT32 CurrentMode() const { return Mode_.Mode; }
  UINT32 Width() const { return Info_.HorizontalResolution; }
  UINT32 Height() const { return Info_.VerticalResolution; }
  // The part of the screen the model keeps: the top-left KeptWidth x
  // KeptHeight pixels, the whole screen for every mode but a huge one.
  UINT32 KeptWidth() const { return Kept_.Width; }
  UINT32 KeptHeight() const { return Kept_.Height; }
  // A pixel of the kept part; out_of_range for any other.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel(UINT32 X, UINT32 Y) const;
  // Paints a rectangle of the kept part without a call record, to set a scene up.
  void Paint(UINT32 X, UINT32 Y, UINT32 Width, UINT32 Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Colour);
  // The kept part, row after row, rows Stride() pixels apart (the mode's
  // PixelsPerScanLine when the framebuffer is linear, else KeptWidth()).
  const std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>& Framebuffer() const { return Framebuffer_; }
  UINT32 Stride() const { return Kept_.Stride; }
  // Writes the kept part as an 8-bit RGB PNG; false when the file cannot be written.
  bool SavePng(const std::string& Path) const;

  // ---- the record ----
  const std::vector<GopCall>& Calls() const { return Calls_; }
  std::vector<GopCall> CallsOf(GopOperation Operation) const;
  void ClearCalls() { Calls_.clear(); }

  // ---- the services, as the protocol's functions call them ----
  EFI_STATUS QueryMode(UINT32 ModeNumber, UINTN* SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
  EFI_STATUS SetMode(UINT32 ModeNumber);
  EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX,
                 UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);

  struct Interface;

 private:
  // What the model keeps of a mode's screen.
  struct KeptPart {
    UINT32 Width = 0;
    UINT32 Height = 0;
    UINT32 Stride = 0;    // pixels from one kept row to the next
    bool Linear = false;  // the kept part is the mode's whole framebuffer
  };
  static KeptPart KeptPartOf(const GraphicsMode& Mode);

  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION InfoOf(UINT32 ModeNumber) const;
  // Makes ModeNumber the current mode with a black screen.
  void Enter(UINT32 ModeNumber);
  bool Inside(UINTN X, UINTN Y, UINTN Width, UINTN Height) const;
  // Of Count pixels from X (or rows from Y) on the screen, how many lie in the kept part.
  UINTN KeptColumns(UINTN X, UINTN Count) const {
    return X < Kept_.Width ? std::min<UINTN>(Count, Kept_.Width - X) : 0;
  }
  UINTN KeptRows(UINTN Y, UINTN Count) const { return Y < Kept_.Height ? std::min<UINTN>(Count, Kept_.Height - Y) : 0; }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL& At(UINTN X, UINTN Y) { return Framebuffer_[Y * Kept_.Stride + X]; }
  EFI_STATUS Record(GopCall Call, EFI_STATUS Status);

  std::vector<GraphicsMode> Modes_;
  std::unique_ptr<Interface> Interface_;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode_{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info_{};
  KeptPart Kept_;
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Framebuffer_;
  std::vector<GopCall> Calls_;
};

}  // namespace host
