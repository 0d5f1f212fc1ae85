// The graphics output device model (see graphics_output.h).
#include "host/devices/graphics_output_model.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "host/devices/model_of.h"
#include "host/platform/platform.h"

namespace host {

// The protocol's functions find the model through ModelOf, which gets the protocol pointer, the
// protocol's name and the member being called.
struct GraphicsOutput::Interface {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol;
  InterfaceRegistration Registered;

  static GraphicsOutput* Of(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, const char* Member) {
    return ModelOf<GraphicsOutput>(This, "EFI_GRAPHICS_OUTPUT_PROTOCOL", Member);
  }

  static EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber, UINTN* SizeOfInfo,
                                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
    GraphicsOutput* G = Of(This, "QueryMode");
    // When Of yields no model, the call fails with EFI_INVALID_PARAMETER and no model records it.
    return G ? G->QueryMode(ModeNumber, SizeOfInfo, Info) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber) {
    GraphicsOutput* G = Of(This, "SetMode");
    return G ? G->SetMode(ModeNumber) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                               EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY,
                               UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
    GraphicsOutput* G = Of(This, "Blt");
    return G ? G->Blt(BltBuffer, Operation, SourceX, SourceY, DestinationX, DestinationY, Width, Height, Delta)
             : EFI_INVALID_PARAMETER;
  }
};

namespace {

constexpr UINTN PixelSize = sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);

// The pixel at (X, Y) of a caller's buffer with rows Delta bytes apart.
UINT8* BufferPixel(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Buffer, UINTN X, UINTN Y, UINTN Delta) {
  return reinterpret_cast<UINT8*>(Buffer) + Y * Delta + X * PixelSize;
}

// Makes Framebuffer Pixels black pixels: the pixels it keeps cleared as
// one block, not one by one, since under the sanitizers a per-pixel loop
// makes a full-screen clear the slowest thing a console test does.
void ClearFramebuffer(std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>& Framebuffer, size_t Pixels) {
  // Only what the resize keeps is cleared: going from 3840x2160 down to 800x600 clears 480000
  // pixels before the rest is dropped.
  const size_t Kept = std::min(Framebuffer.size(), Pixels);
  if (Kept != 0) std::memset(Framebuffer.data(), 0, Kept * PixelSize);
  // Pixels added are black as they are made.
  Framebuffer.resize(Pixels);
}

}  // namespace

// Every call but Blt prints its mode number; the Blt operation prints as its enum's number, not
// its name.
std::string GopCall::Text() const {
  if (Operation != GopOperation::Blt)
    return std::string("gop ") + (Operation == GopOperation::SetMode ? "SetMode " : "QueryMode ") +
           std::to_string(ModeNumber) + " " + StatusText(Status);
  return "gop Blt operation " + std::to_string(BltOperation) + " from (" + std::to_string(SourceX) + ", " +
         std::to_string(SourceY) + ") to (" + std::to_string(DestinationX) + ", " + std::to_string(DestinationY) +
         "), " + std::to_string(Width) + "x" + std::to_string(Height) + " delta " + std::to_string(Delta) + " " +
         StatusText(Status);
}

GraphicsOutput::GraphicsOutput(std::vector<GraphicsMode> Modes, UINT32 InitialMode)
    : Interface_(std::make_unique<Interface>()) {
  // Mode_'s address goes into the table here, and Reset fills it in; the model cannot be copied,
  // so the address stays good while the object lives.
  Interface_->Protocol = {Interface::QueryMode, Interface::SetMode, Interface::Blt, &Mode_};
  Interface_->Registered.Add(&Interface_->Protocol, "EFI_GRAPHICS_OUTPUT_PROTOCOL", this);
  Reset(std::move(Modes), InitialMode);
}

void GraphicsOutput::Reset(std::vector<GraphicsMode> Modes, UINT32 InitialMode) {
  // With an empty list any InitialMode passes, and Enter gets an all-zero mode and a kept part
  // with no pixels.
  if (!Modes.empty() && InitialMode >= Modes.size()) throw std::invalid_argument("initial mode out of range");
  Modes_ = std::move(Modes);
  Calls_.clear();
  Mode_ = {};
  Mode_.MaxMode = static_cast<UINT32>(Modes_.size());
  Mode_.Info = &Info_;
  Mode_.SizeOfInfo = sizeof(Info_);
  // Mode_ was zeroed above, so Enter must come after Info and SizeOfInfo are set again. It sets
  // the mode, the kept part, the black screen and the framebuffer fields.
  Enter(InitialMode);
}

GraphicsOutput::KeptPart GraphicsOutput::KeptPartOf(const GraphicsMode& Mode) {
  KeptPart Part;
  // A mode is kept whole when at most 4096 wide and at most 8 << 20 pixels: 3840x2160 is 8294400
  // pixels and fits.
  if (Mode.Width <= KEPT_WIDTH && UINTN{Mode.Width} * Mode.Height <= WHOLE_PIXELS) {
    Part.Width = Mode.Width;
    Part.Height = Mode.Height;
    const UINT32 PixelsPerScanLine = Mode.PixelsPerScanLine != 0 ? Mode.PixelsPerScanLine : Mode.Width;
    Part.Linear = PixelsPerScanLine >= Mode.Width && UINTN{PixelsPerScanLine} * Mode.Height <= WHOLE_PIXELS;
    Part.Stride = Part.Linear ? PixelsPerScanLine : Mode.Width;
    return Part;
  }
  // Here the width is above 4096 or the area above 8 << 20, so Part.Width is at least 1 and the
  // division is defined. 10000x10000 keeps 4096 x (1048576 / 4096) = 4096x256 pixels.
  Part.Width = std::min(Mode.Width, KEPT_WIDTH);
  Part.Height = static_cast<UINT32>(std::min<UINTN>(Mode.Height, PART_PIXELS / Part.Width));
  Part.Stride = Part.Width;
  return Part;
}

void GraphicsOutput::Enter(UINT32 ModeNumber) {
  Mode_.Mode = ModeNumber;
  Info_ = InfoOf(ModeNumber);
  // Only an empty mode list reaches a mode past the list here, and it gets a zero kept part and an
  // empty framebuffer.
  Kept_ = ModeNumber < Modes_.size() ? KeptPartOf(Modes_[ModeNumber]) : KeptPart{};
  // The visible screen is cleared to black.
  ClearFramebuffer(Framebuffer_, static_cast<size_t>(Kept_.Stride) * Kept_.Height);
  // Read after the resize, which may move the vector's storage; a mode that is not linear
  // publishes no framebuffer at all.
  Mode_.FrameBufferBase = Kept_.Linear ? reinterpret_cast<UINTN>(Framebuffer_.data()) : 0;
  Mode_.FrameBufferSize = Kept_.Linear ? Framebuffer_.size() * PixelSize : 0;
}

GraphicsOutput::~GraphicsOutput() = default;

EFI_GRAPHICS_OUTPUT_PROTOCOL* GraphicsOutput::Protocol() { return &Interface_->Protocol; }

EFI_STATUS GraphicsOutput::Install(EFI_HANDLE* Handle, EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  Platform& P = Platform::Current();
  // The device path is added only once the protocol is on the handle; a failed protocol install is
  // returned as it is.
  EFI_STATUS Status = P.Install(Handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, Protocol());
  if (EFI_ERROR(Status) || DevicePath == nullptr) return Status;
  return P.Install(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID, DevicePath);
}

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION GraphicsOutput::InfoOf(UINT32 ModeNumber) const {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info{};
  if (ModeNumber >= Modes_.size()) return Info;
  const GraphicsMode& Mode = Modes_[ModeNumber];
  Info.HorizontalResolution = Mode.Width;
  Info.VerticalResolution = Mode.Height;
  // The format comes from the same KeptPartOf test Enter uses, so a mode is reported linear
  // exactly when setting it publishes a framebuffer base.
  Info.PixelFormat = KeptPartOf(Mode).Linear ? PixelBlueGreenRedReserved8BitPerColor : PixelBltOnly;
  Info.PixelsPerScanLine = Mode.PixelsPerScanLine != 0 ? Mode.PixelsPerScanLine : Mode.Width;
  return Info;
}

EFI_GRAPHICS_OUTPUT_BLT_PIXEL GraphicsOutput::Pixel(UINT32 X, UINT32 Y) const {
  if (X >= KeptWidth() || Y >= KeptHeight()) throw std::out_of_range("pixel outside the screen's kept part");
  // Rows are Stride pixels apart: with stride 832, (5, 2) is element 2 x 832 + 5 = 1669.
  return Framebuffer_[static_cast<size_t>(Y) * Stride() + X];
}

void GraphicsOutput::Paint(UINT32 X, UINT32 Y, UINT32 Width, UINT32 Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Colour) {
  // A rectangle is inside the kept part when clipping changes neither size. With a kept width of
  // 4096, X 4090 and Width 10 clip to 6 and throw before anything is painted.
  if (KeptColumns(X, Width) != Width || KeptRows(Y, Height) != Height)
    throw std::out_of_range("painted rectangle outside the screen's kept part");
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

// Checked against the whole mode, not the kept part, so a huge mode accepts the same rectangles as
// if all of it were kept.
bool GraphicsOutput::Inside(UINTN X, UINTN Y, UINTN Width, UINTN Height) const {
  // Written so that no sum can wrap around.
  return X <= this->Width() && Width <= this->Width() - X && Y <= this->Height() && Height <= this->Height() - Y;
}

EFI_STATUS GraphicsOutput::QueryMode(UINT32 ModeNumber, UINTN* SizeOfInfo,
                                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
  GopCall Call{GopOperation::QueryMode};
  Call.ModeNumber = ModeNumber;
  if (auto Injected = Platform::Current().faults.Check("QueryMode")) return Record(Call, *Injected);
  if (SizeOfInfo == nullptr || Info == nullptr || ModeNumber >= Modes_.size())
    return Record(Call, EFI_INVALID_PARAMETER);
  auto* Copy = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(
      Platform::Current().pool.Allocate(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), EfiBootServicesData));
  // A failed allocation leaves *Info and *SizeOfInfo as they were.
  if (Copy == nullptr) return Record(Call, EFI_OUT_OF_RESOURCES);
  *Copy = InfoOf(ModeNumber);
  *Info = Copy;
  *SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  return Record(Call, EFI_SUCCESS);
}

EFI_STATUS GraphicsOutput::SetMode(UINT32 ModeNumber) {
  GopCall Call{GopOperation::SetMode};
  Call.ModeNumber = ModeNumber;
  if (auto Injected = Platform::Current().faults.Check("SetMode")) return Record(Call, *Injected);
  // An unknown mode gets EFI_UNSUPPORTED and keeps the current mode and screen; a known one, even
  // the current one, is entered afresh and cleared.
  if (ModeNumber >= Modes_.size()) return Record(Call, EFI_UNSUPPORTED);
  Enter(ModeNumber);
  return Record(Call, EFI_SUCCESS);
}

EFI_STATUS GraphicsOutput::Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation,
                               UINTN SourceX, UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width,
                               UINTN Height, UINTN Delta) {
  GopCall Call{GopOperation::Blt, 0, Operation, SourceX, SourceY, DestinationX, DestinationY, Width, Height, Delta};
  if (auto Injected = Platform::Current().faults.Check("Blt")) return Record(Call, *Injected);
  if (Operation >= EfiGraphicsOutputBltOperationMax || Width == 0 || Height == 0)
    return Record(Call, EFI_INVALID_PARAMETER);
  if (BltBuffer == nullptr && Operation != EfiBltVideoToVideo) return Record(Call, EFI_INVALID_PARAMETER);
  // Only screen rectangles can be checked, the caller's buffer having no known size; fill and
  // buffer-to-video write the screen, video-to-buffer reads it, and video-to-video does both.
  const bool SourceOnScreen = Operation == EfiBltVideoToBltBuffer || Operation == EfiBltVideoToVideo;
  const bool DestinationOnScreen = Operation != EfiBltVideoToBltBuffer;
  if ((SourceOnScreen && !Inside(SourceX, SourceY, Width, Height)) ||
      (DestinationOnScreen && !Inside(DestinationX, DestinationY, Width, Height)))
    return Record(Call, EFI_INVALID_PARAMETER);
  if (Delta == 0) Delta = Width * PixelSize;

  // Every rectangle lies on the screen; what is drawn is its part in the
  // kept part of the screen, and the screen beyond that reads black.
  const UINTN Columns = KeptColumns(DestinationX, Width);
  // Clipped from the destination corner: in a 10000x10000 mode keeping 4096x256, DestinationX 4000
  // with Width 200 draws 96 columns, and DestinationY 300 draws no row.
  const UINTN Rows = KeptRows(DestinationY, Height);
  switch (Operation) {
    case EfiBltVideoFill: {
      // A fill wholly beyond the kept part draws nothing yet still succeeds.
      if (Columns == 0 || Rows == 0) break;
      // The first row pixel by pixel, the others copied from it.
      const EFI_GRAPHICS_OUTPUT_BLT_PIXEL Colour = *BltBuffer;
      EFI_GRAPHICS_OUTPUT_BLT_PIXEL* First = &At(DestinationX, DestinationY);
      for (UINTN Column = 0; Column < Columns; ++Column) First[Column] = Colour;
      for (UINTN Row = 1; Row < Rows; ++Row)
        std::memcpy(&At(DestinationX, DestinationY + Row), First, Columns * PixelSize);
      break;
    }
    case EfiBltVideoToBltBuffer:
      // The caller's rectangle is written whole.
      for (UINTN Row = 0; Row < Height; ++Row) {
        UINT8* To = BufferPixel(BltBuffer, DestinationX, DestinationY + Row, Delta);
        // A source row below the kept part copies nothing, so the memset makes the whole row
        // black. With a kept width of 4096, SourceX 4090 and Width 10 copy 6 pixels and zero 4.
        const UINTN Kept = KeptRows(SourceY + Row, 1) != 0 ? KeptColumns(SourceX, Width) : 0;
        if (Kept != 0) std::memcpy(To, &At(SourceX, SourceY + Row), Kept * PixelSize);
        if (Kept < Width) std::memset(To + Kept * PixelSize, 0, (Width - Kept) * PixelSize);
      }
      break;
    case EfiBltBufferToVideo:
      for (UINTN Row = 0; Row < Rows && Columns != 0; ++Row)
        std::memcpy(&At(DestinationX, DestinationY + Row), BufferPixel(BltBuffer, SourceX, SourceY + Row, Delta),
                    Columns * PixelSize);
      // The caller's rectangle is read to its last byte all the same, so a
      // buffer too short for it shows as it does when all of it is drawn.
      if (Columns < Width || Rows < Height) {
        // Last is the rectangle's bottom-right pixel; the volatile read keeps the compiler from
        // dropping the access.
        const volatile UINT8* Last = BufferPixel(BltBuffer, SourceX + Width - 1, SourceY + Height - 1, Delta);
        static_cast<void>(Last[PixelSize - 1]);
      }
      break;
    case EfiBltVideoToVideo: {
      if (Columns == 0 || Rows == 0) break;
      // Each row's pixels from the kept part come across, the rest is black;
      // a row moving along its own line goes through memmove.
      const UINTN FromKept = std::min(Columns, KeptColumns(SourceX, Width));
      auto CopyRow = [&](UINTN Row) {
        EFI_GRAPHICS_OUTPUT_BLT_PIXEL* To = &At(DestinationX, DestinationY + Row);
        const UINTN From = KeptRows(SourceY + Row, 1) != 0 ? FromKept : 0;
        if (From != 0) std::memmove(To, &At(SourceX, SourceY + Row), From * PixelSize);
        if (From < Columns) std::memset(To + From, 0, (Columns - From) * PixelSize);
      };
      // Overlapping rectangles move as a whole: rows are copied in the order
      // that reads every source row before it is overwritten.
      if (DestinationY <= SourceY) {
        for (UINTN Row = 0; Row < Rows; ++Row) CopyRow(Row);
      } else {
        for (UINTN Row = Rows; Row-- > 0;) CopyRow(Row);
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
  std::vector<png_byte> Row(static_cast<size_t>(KeptWidth()) * 3);
  png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop Info = Png ? png_create_info_struct(Png) : nullptr;
  // A libpng error longjmps back here with a nonzero value, so this branch frees what was made and
  // closes the file; Info is null when either create call failed.
  if (Info == nullptr || setjmp(png_jmpbuf(Png))) {
    png_destroy_write_struct(&Png, Info ? &Info : nullptr);
    std::fclose(File);
    return false;
  }
  png_init_io(Png, File);
  // A huge mode's file holds only its kept top-left part; a zero-size kept part trips libpng's
  // IHDR check and yields false.
  png_set_IHDR(Png, Info, KeptWidth(), KeptHeight(), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(Png, Info);
  for (UINT32 Y = 0; Y < KeptHeight(); ++Y) {
    for (UINT32 X = 0; X < KeptWidth(); ++X) {
      // Stride, not KeptWidth, steps from row to row, so the padding pixels of a linear scan line
      // stay out of the file.
      const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& P = Framebuffer_[static_cast<size_t>(Y) * Stride() + X];
      Row[X * 3] = P.Red;
      Row[X * 3 + 1] = P.Green;
      Row[X * 3 + 2] = P.Blue;
    }
    png_write_row(Png, Row.data());
  }
  png_write_end(Png, nullptr);
  png_destroy_write_struct(&Png, &Info);
  // fclose flushes the last buffered bytes, so a write error can appear only here.
  return std::fclose(File) == 0;
}

}  // namespace host
