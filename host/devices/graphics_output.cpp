// The graphics output device model (see graphics_output.h).
#include "host/devices/graphics_output.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "host/platform/platform.h"

namespace host {

// The protocol record first, so the protocol pointer leads back to the model.
struct GraphicsOutput::Interface {
  // Protocol must stay the first member: Of turns the protocol pointer a caller hands back into a
  // pointer to the whole record, which reaches Owner only when the record starts with the
  // protocol.
  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol;
  GraphicsOutput* Owner;

  static GraphicsOutput& Of(EFI_GRAPHICS_OUTPUT_PROTOCOL* This) { return *reinterpret_cast<Interface*>(This)->Owner; }

  // Each static function has the EFIAPI convention the protocol table needs and only forwards to
  // the member service of the same name, where the checks and the call record happen.
  static EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber, UINTN* SizeOfInfo,
                                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
    return Of(This).QueryMode(ModeNumber, SizeOfInfo, Info);
  }
  static EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber) {
    return Of(This).SetMode(ModeNumber);
  }
  static EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                               EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY,
                               UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
    return Of(This).Blt(BltBuffer, Operation, SourceX, SourceY, DestinationX, DestinationY, Width, Height, Delta);
  }
};

namespace {

constexpr UINTN PixelSize = sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);

// The pixel at (X, Y) of a caller's buffer with rows Delta bytes apart.
UINT8* BufferPixel(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Buffer, UINTN X, UINTN Y, UINTN Delta) {
  // Delta is in bytes while X is in pixels: X 2, Y 3 and Delta 40 give byte 3 x 40 + 2 x 4 = 128
  // from the buffer's start.
  return reinterpret_cast<UINT8*>(Buffer) + Y * Delta + X * PixelSize;
}

// Makes Framebuffer Pixels black pixels: the pixels it keeps cleared as
// one block, not one by one, since under the sanitizers a per-pixel loop
// makes a full-screen clear the slowest thing a console test does.
void ClearFramebuffer(std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>& Framebuffer, size_t Pixels) {
  // Only the first min(size, Pixels) pixels survive the resize, so only they are cleared. Going
  // from 800x600 to 640x480 clears 307200 pixels and drops the rest; going back clears those
  // 307200, and the resize makes the other 172800 already black.
  const size_t Kept = std::min(Framebuffer.size(), Pixels);
  if (Kept != 0) std::memset(Framebuffer.data(), 0, Kept * PixelSize);
  // Pixels added are black as they are made.
  Framebuffer.resize(Pixels);
}

}  // namespace

// The Interface is made before Reset, so the protocol table exists first; its Mode pointer is to
// Mode_, which Reset fills in.
GraphicsOutput::GraphicsOutput(std::vector<GraphicsMode> Modes, UINT32 InitialMode)
    : Interface_(std::make_unique<Interface>()) {
  Interface_->Protocol = {Interface::QueryMode, Interface::SetMode, Interface::Blt, &Mode_};
  Interface_->Owner = this;
  Reset(std::move(Modes), InitialMode);
}

void GraphicsOutput::Reset(std::vector<GraphicsMode> Modes, UINT32 InitialMode) {
  // With an empty mode list any InitialMode passes, and InfoOf then yields an all-zero mode
  // information.
  if (!Modes.empty() && InitialMode >= Modes.size()) throw std::invalid_argument("initial mode out of range");
  Modes_ = std::move(Modes);
  Calls_.clear();
  Mode_ = {};
  Mode_.MaxMode = static_cast<UINT32>(Modes_.size());
  Mode_.Info = &Info_;
  Mode_.SizeOfInfo = sizeof(Info_);
  Mode_.Mode = InitialMode;
  Info_ = InfoOf(InitialMode);
  ClearFramebuffer(Framebuffer_, static_cast<size_t>(Width()) * Height());
  // The base is read after the resize, which may move the vector's storage; a base taken before it
  // could point at memory the vector no longer holds.
  Mode_.FrameBufferBase = reinterpret_cast<UINTN>(Framebuffer_.data());
  Mode_.FrameBufferSize = Framebuffer_.size() * PixelSize;
}

GraphicsOutput::~GraphicsOutput() = default;

EFI_GRAPHICS_OUTPUT_PROTOCOL* GraphicsOutput::Protocol() { return &Interface_->Protocol; }

// The device path goes on the handle only after the protocol is installed there; when that install
// fails, its status comes back and no device path is installed.
EFI_STATUS GraphicsOutput::Install(EFI_HANDLE* Handle, EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  Platform& P = Platform::Current();
  EFI_STATUS Status = P.Install(Handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, Protocol());
  if (EFI_ERROR(Status) || DevicePath == nullptr) return Status;
  return P.Install(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID, DevicePath);
}

// A mode number past the list gives all-zero information; otherwise PixelsPerScanLine is the
// width, so the framebuffer's rows are packed one after another.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION GraphicsOutput::InfoOf(UINT32 ModeNumber) const {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info{};
  if (ModeNumber >= Modes_.size()) return Info;
  Info.HorizontalResolution = Modes_[ModeNumber].Width;
  Info.VerticalResolution = Modes_[ModeNumber].Height;
  Info.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  Info.PixelsPerScanLine = Modes_[ModeNumber].Width;
  return Info;
}

// Rows are Width pixels apart: on an 800-wide screen (5, 2) is element 2 x 800 + 5 = 1605.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL GraphicsOutput::Pixel(UINT32 X, UINT32 Y) const {
  if (X >= Width() || Y >= Height()) throw std::out_of_range("pixel outside the screen");
  return Framebuffer_[static_cast<size_t>(Y) * Width() + X];
}

void GraphicsOutput::Paint(UINT32 X, UINT32 Y, UINT32 Width, UINT32 Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Colour) {
  // The whole rectangle is checked before anything is painted, so one partly off the screen throws
  // and leaves the screen untouched; no call is recorded either way.
  if (!Inside(X, Y, Width, Height)) throw std::out_of_range("painted rectangle outside the screen");
  for (UINTN Row = Y; Row < Y + Height; ++Row)
    for (UINTN Column = X; Column < X + Width; ++Column) At(Column, Row) = Colour;
}

std::vector<GopCall> GraphicsOutput::CallsOf(GopOperation Operation) const {
  std::vector<GopCall> Result;
  for (const GopCall& Call : Calls_)
    if (Call.Operation == Operation) Result.push_back(Call);
  return Result;
}

EFI_STATUS GraphicsOutput::Record(GopCall Call, EFI_STATUS Status) {
  Call.Status = Status;
  Calls_.push_back(Call);
  return Status;
}

// On an 800-wide screen, X 790 with Width 20 fails since 20 > 800 - 790, while X 800 with Width 0
// passes; testing X + Width instead could wrap for an X near the top of UINTN.
bool GraphicsOutput::Inside(UINTN X, UINTN Y, UINTN Width, UINTN Height) const {
  // Written so that no sum can wrap around.
  return X <= this->Width() && Width <= this->Width() - X && Y <= this->Height() && Height <= this->Height() - Y;
}

EFI_STATUS GraphicsOutput::QueryMode(UINT32 ModeNumber, UINTN* SizeOfInfo,
                                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
  // The fault check comes first, so an injected status wins even over bad arguments and is
  // recorded with the requested mode number.
  GopCall Call{GopOperation::QueryMode};
  Call.ModeNumber = ModeNumber;
  if (auto Injected = Platform::Current().faults.Check("QueryMode")) return Record(Call, *Injected);
  if (SizeOfInfo == nullptr || Info == nullptr || ModeNumber >= Modes_.size())
    return Record(Call, EFI_INVALID_PARAMETER);
  auto* Copy = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(
      Platform::Current().pool.Allocate(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), EfiBootServicesData));
  *Copy = InfoOf(ModeNumber);
  *Info = Copy;
  *SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  return Record(Call, EFI_SUCCESS);
}

EFI_STATUS GraphicsOutput::SetMode(UINT32 ModeNumber) {
  GopCall Call{GopOperation::SetMode};
  Call.ModeNumber = ModeNumber;
  if (auto Injected = Platform::Current().faults.Check("SetMode")) return Record(Call, *Injected);
  // An unknown mode gets EFI_UNSUPPORTED and leaves the current mode and the screen as they were;
  // a known one, even the current one, clears the screen.
  if (ModeNumber >= Modes_.size()) return Record(Call, EFI_UNSUPPORTED);
  Mode_.Mode = ModeNumber;
  Info_ = InfoOf(ModeNumber);
  // The visible screen is cleared to black.
  ClearFramebuffer(Framebuffer_, static_cast<size_t>(Width()) * Height());
  Mode_.FrameBufferBase = reinterpret_cast<UINTN>(Framebuffer_.data());
  Mode_.FrameBufferSize = Framebuffer_.size() * PixelSize;
  return Record(Call, EFI_SUCCESS);
}

EFI_STATUS GraphicsOutput::Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation,
                               UINTN SourceX, UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width,
                               UINTN Height, UINTN Delta) {
  // The record holds the arguments as passed, before a Delta of 0 is replaced below.
  GopCall Call{GopOperation::Blt, 0, Operation, SourceX, SourceY, DestinationX, DestinationY, Width, Height, Delta};
  if (auto Injected = Platform::Current().faults.Check("Blt")) return Record(Call, *Injected);
  // Every check runs before any pixel moves, so a refused Blt draws nothing.
  if (Operation >= EfiGraphicsOutputBltOperationMax || Width == 0 || Height == 0)
    return Record(Call, EFI_INVALID_PARAMETER);
  if (BltBuffer == nullptr && Operation != EfiBltVideoToVideo) return Record(Call, EFI_INVALID_PARAMETER);
  // Only screen rectangles are checked, the caller's buffer having no known size. A fill and a
  // buffer-to-video copy write the screen, video-to-buffer only reads it, and video-to-video does
  // both.
  const bool SourceOnScreen = Operation == EfiBltVideoToBltBuffer || Operation == EfiBltVideoToVideo;
  const bool DestinationOnScreen = Operation != EfiBltVideoToBltBuffer;
  if ((SourceOnScreen && !Inside(SourceX, SourceY, Width, Height)) ||
      (DestinationOnScreen && !Inside(DestinationX, DestinationY, Width, Height)))
    return Record(Call, EFI_INVALID_PARAMETER);
  // A zero Delta means packed rows of the rectangle's width: Width 8 gives 32 bytes.
  if (Delta == 0) Delta = Width * PixelSize;

  switch (Operation) {
    case EfiBltVideoFill: {
      // The first row pixel by pixel, the others copied from it.
      const EFI_GRAPHICS_OUTPUT_BLT_PIXEL Colour = *BltBuffer;
      // A fill reads only BltBuffer[0]; the source coordinates and Delta play no part.
      EFI_GRAPHICS_OUTPUT_BLT_PIXEL* First = &At(DestinationX, DestinationY);
      for (UINTN Column = 0; Column < Width; ++Column) First[Column] = Colour;
      for (UINTN Row = 1; Row < Height; ++Row)
        std::memcpy(&At(DestinationX, DestinationY + Row), First, Width * PixelSize);
      break;
    }
    case EfiBltVideoToBltBuffer:
      for (UINTN Row = 0; Row < Height; ++Row)
        std::memcpy(BufferPixel(BltBuffer, DestinationX, DestinationY + Row, Delta), &At(SourceX, SourceY + Row),
                    Width * PixelSize);
      break;
    case EfiBltBufferToVideo:
      for (UINTN Row = 0; Row < Height; ++Row)
        std::memcpy(&At(DestinationX, DestinationY + Row), BufferPixel(BltBuffer, SourceX, SourceY + Row, Delta),
                    Width * PixelSize);
      break;
    case EfiBltVideoToVideo: {
      // Overlapping rectangles move as a whole: rows are copied in the order
      // that reads every source row before it is overwritten, and a move
      // along the rows' own lines goes through a copy of each row.
      if (DestinationY == SourceY) {
        // memcpy may not be given overlapping ranges, and a source and destination on the same
        // rows can overlap, so each row goes through Line.
        std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Line(Width);
        for (UINTN Row = 0; Row < Height; ++Row) {
          std::memcpy(Line.data(), &At(SourceX, SourceY + Row), Width * PixelSize);
          std::memcpy(&At(DestinationX, DestinationY + Row), Line.data(), Width * PixelSize);
        }
      } else {
        // With SourceY 0, DestinationY 2 and Height 4 the rows go 3 to 5, 2 to 4, 1 to 3, 0 to 2,
        // each read before anything writes it.
        const bool Upwards = DestinationY < SourceY;
        for (UINTN K = 0; K < Height; ++K) {
          const UINTN Row = Upwards ? K : Height - 1 - K;
          std::memcpy(&At(DestinationX, DestinationY + Row), &At(SourceX, SourceY + Row), Width * PixelSize);
        }
      }
      break;
    }
    default:
      break;
  }
  return Record(Call, EFI_SUCCESS);
}

bool GraphicsOutput::SavePng(const std::string& Path) const {
  FILE* File = std::fopen(Path.c_str(), "wb");
  if (File == nullptr) return false;
  // Made before setjmp: a longjmp back there must not skip a destructor.
  std::vector<png_byte> Row(static_cast<size_t>(Width()) * 3);
  png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop Info = Png ? png_create_info_struct(Png) : nullptr;
  // A libpng error longjmps back here with a nonzero value, so this branch also handles every
  // later failure. Info is null when either create call failed, and the file is closed in both
  // cases.
  if (Info == nullptr || setjmp(png_jmpbuf(Png))) {
    png_destroy_write_struct(&Png, Info ? &Info : nullptr);
    std::fclose(File);
    return false;
  }
  png_init_io(Png, File);
  // libpng rejects a zero width or height through the same error path, so an empty screen yields
  // false.
  png_set_IHDR(Png, Info, Width(), Height(), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(Png, Info);
  for (UINT32 Y = 0; Y < Height(); ++Y) {
    for (UINT32 X = 0; X < Width(); ++X) {
      const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& P = Framebuffer_[static_cast<size_t>(Y) * Width() + X];
      // The Reserved byte is dropped, and the pixel's blue-green-red order becomes PNG's
      // red-green-blue.
      Row[X * 3] = P.Red;
      Row[X * 3 + 1] = P.Green;
      Row[X * 3 + 2] = P.Blue;
    }
    png_write_row(Png, Row.data());
  }
  png_write_end(Png, nullptr);
  png_destroy_write_struct(&Png, &Info);
  // fclose flushes what is still buffered, so a write error may show only here.
  return std::fclose(File) == 0;
}

}  // namespace host
