// The graphics output device model: modes, Blt with Delta and refusals, the
// call record, pool-allocated mode information and the PNG picture.
#include "host/devices/graphics_output_model.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <fstream>
#include <iterator>

#include "host/testing/platform_test.h"

namespace host {
namespace {

using Pixel = EFI_GRAPHICS_OUTPUT_BLT_PIXEL;

// Compares all four channels, Reserved included, because the pixel struct has no equality
// operator.
bool Same(const Pixel& A, const Pixel& B) {
  return A.Blue == B.Blue && A.Green == B.Green && A.Red == B.Red && A.Reserved == B.Reserved;
}

class GraphicsOutputModel : public PlatformTest {
 protected:
  // Mode 0 is 64x32 and mode 1 is 16x8. The tests paint the full 64x32 area before any SetMode.
  GraphicsOutput Gop{{{64, 32}, {16, 8}}};
  EFI_GRAPHICS_OUTPUT_PROTOCOL* G = Gop.Protocol();
};

TEST_F(GraphicsOutputModel, QueryModeHandsOutPoolMemorySetModeClearsToBlack) {
  UINTN Size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
  // The mode information for mode 1 comes from pool memory that the caller must free. Index 2 is
  // past the last of the two modes and is refused.
  ASSERT_EQ(G->QueryMode(G, 1, &Size, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info->HorizontalResolution, 16u);
  EXPECT_EQ(Info->PixelsPerScanLine, 16u);
  EXPECT_TRUE(platform.pool.Owns(Info));
  EXPECT_EQ(platform.BootServices()->FreePool(Info), EFI_SUCCESS);
  EXPECT_EQ(G->QueryMode(G, 2, &Size, &Info), EFI_INVALID_PARAMETER);

  Gop.Paint(0, 0, 64, 32, {1, 2, 3, 4});
  // For the same bad index, SetMode answers EFI_UNSUPPORTED where QueryMode answered
  // EFI_INVALID_PARAMETER. The painted screen must read black after a successful SetMode.
  EXPECT_EQ(G->SetMode(G, 2), EFI_UNSUPPORTED);
  ASSERT_EQ(G->SetMode(G, 1), EFI_SUCCESS);
  EXPECT_EQ(G->Mode->Mode, 1u);
  EXPECT_EQ(G->Mode->Info->HorizontalResolution, 16u);
  EXPECT_EQ(Gop.Framebuffer().size(), 16u * 8u);
  EXPECT_TRUE(Same(Gop.Pixel(15, 7), {0, 0, 0, 0}));
}

TEST_F(GraphicsOutputModel, BufferOperationsHonourDeltaAndZeroMeansWidth) {
  // A 4x3 buffer; a 2x2 block at (1, 1) of it goes to the screen at (10, 20).
  std::vector<Pixel> Buffer(12);
  // Pixel K of the 4x3 buffer has Blue = K, so buffer pixel (x, y) holds 4*y + x.
  for (size_t K = 0; K < Buffer.size(); ++K) Buffer[K] = {UINT8(K), 0, 0, 0};
  // Delta is in bytes: 4 pixels per buffer row. The buffer pixel at (1,1) is 5 and the one at
  // (2,2) is 10, so the screen gets 5 at (10,20) and 10 at (11,21).
  ASSERT_EQ(G->Blt(G, Buffer.data(), EfiBltBufferToVideo, 1, 1, 10, 20, 2, 2, 4 * sizeof(Pixel)), EFI_SUCCESS);
  EXPECT_EQ(Gop.Pixel(10, 20).Blue, 5);
  EXPECT_EQ(Gop.Pixel(11, 21).Blue, 10);

  std::vector<Pixel> Back(4);
  // A Delta of 0 means rows are Width pixels apart, so Back holds 5, 6, 9, 10.
  ASSERT_EQ(G->Blt(G, Back.data(), EfiBltVideoToBltBuffer, 10, 20, 0, 0, 2, 2, 0), EFI_SUCCESS);
  EXPECT_EQ(Back[1].Blue, 6);
  EXPECT_EQ(Back[2].Blue, 9);

  // Overlapping video-to-video copy moves the block whole.
  ASSERT_EQ(G->Blt(G, nullptr, EfiBltVideoToVideo, 10, 20, 11, 20, 2, 2, 0), EFI_SUCCESS);
  // Shifting right by one overlaps source and destination. A naive left-to-right copy would leave
  // 5, 5 here instead of 5, 6.
  EXPECT_EQ(Gop.Pixel(11, 20).Blue, 5);
  EXPECT_EQ(Gop.Pixel(12, 20).Blue, 6);
}

TEST_F(GraphicsOutputModel, OverlappingCopiesMoveTheBlockWholeInEveryDirection) {
  // A 3x3 block at (20, 10) moved by one pixel in each direction, so source
  // and destination share rows, lines or both.
  const int Moves[][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
  for (const auto& Move : Moves) {
    SCOPED_TRACE(testing::Message() << "move " << Move[0] << ", " << Move[1]);
    // The source block is repainted with 1 to 9 before every move, so leftovers from the previous
    // move never count.
    for (UINT32 K = 0; K < 9; ++K) Gop.Paint(20 + K % 3, 10 + K / 3, 1, 1, {UINT8(K + 1), 0, 0, 0});
    const UINTN X = 20 + Move[0];
    const UINTN Y = 10 + Move[1];
    ASSERT_EQ(G->Blt(G, nullptr, EfiBltVideoToVideo, 20, 10, X, Y, 3, 3, 0), EFI_SUCCESS);
    // Pixel K of the destination must hold K + 1 at the same position within the block, whatever
    // the direction of overlap.
    for (UINT32 K = 0; K < 9; ++K) EXPECT_EQ(Gop.Pixel(X + K % 3, Y + K / 3).Blue, K + 1) << "pixel " << K;
  }
}

TEST_F(GraphicsOutputModel, ResetMakesTheDeviceNewWithOtherModes) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* const Mode = G->Mode;
  Gop.Paint(0, 0, 64, 32, {1, 2, 3, 4});
  ASSERT_EQ(G->SetMode(G, 1), EFI_SUCCESS);
  Gop.Paint(0, 0, 16, 8, {1, 2, 3, 4});

  // Reset replaces the modes and selects mode 1, which is now 32x16.
  Gop.Reset({{8, 4}, {32, 16}, {24, 12}}, 1);

  // The protocol and its Mode structure keep their addresses across Reset. The mode data,
  // framebuffer size (32*16*4 bytes), base, call record and contents all start fresh.
  EXPECT_EQ(Gop.Protocol(), G);
  EXPECT_EQ(G->Mode, Mode);
  EXPECT_EQ(G->Mode->MaxMode, 3u);
  EXPECT_EQ(G->Mode->Mode, 1u);
  EXPECT_EQ(G->Mode->Info->HorizontalResolution, 32u);
  EXPECT_EQ(G->Mode->FrameBufferSize, 32u * 16u * sizeof(Pixel));
  EXPECT_EQ(G->Mode->FrameBufferBase, reinterpret_cast<UINTN>(Gop.Framebuffer().data()));
  EXPECT_TRUE(Gop.Calls().empty());
  ASSERT_EQ(Gop.Framebuffer().size(), 32u * 16u);
  EXPECT_TRUE(std::all_of(Gop.Framebuffer().begin(), Gop.Framebuffer().end(),
                          [](const Pixel& P) { return Same(P, {0, 0, 0, 0}); }));
  // With a single mode, index 1 does not exist, so Reset throws.
  EXPECT_THROW(Gop.Reset({{8, 4}}, 1), std::invalid_argument);
}

// A Blt rectangle the device must refuse. Delta is always 0 in these cases.
struct RefusedBlt {
  const char* Name;
  EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation;
  UINTN SourceX, SourceY, DestinationX, DestinationY, Width, Height;
  friend void PrintTo(const RefusedBlt& Case, std::ostream* Out) { *Out << Case.Name; }
};

class GraphicsOutputRefusal : public GraphicsOutputModel, public ::testing::WithParamInterface<RefusedBlt> {};

TEST_P(GraphicsOutputRefusal, DrawsNothingAndIsRecorded) {
  const RefusedBlt& Case = GetParam();
  // Only the first element is {9,9,9,9} and the rest are zero. It serves as the fill colour and as
  // source pixels.
  Pixel Buffer[64 * 32] = {{9, 9, 9, 9}};
  // A copy of the framebuffer taken before the call, to prove nothing is drawn.
  const auto Before = Gop.Framebuffer();

  EXPECT_EQ(G->Blt(G, Buffer, Case.Operation, Case.SourceX, Case.SourceY, Case.DestinationX, Case.DestinationY,
                   Case.Width, Case.Height, 0),
            EFI_INVALID_PARAMETER);

  // The sizes are compared first because std::equal reads as many pixels from the current
  // framebuffer as Before holds.
  EXPECT_TRUE(Gop.Framebuffer().size() == Before.size() &&
              std::equal(Before.begin(), Before.end(), Gop.Framebuffer().begin(), Same));
  ASSERT_EQ(Gop.Calls().size(), 1u);
  EXPECT_EQ(Gop.Calls()[0].Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Gop.Calls()[0].Width, Case.Width);
}

// Worked bounds on the 64x32 screen: 60+5 = 65 > 64, 31+2 = 33 > 32, 63+2 = 65, y 32 is one past
// the last row, and 30+3 = 33. With x = ~0, adding the width of 2 wraps to 1, which a bare sum
// check would pass.
INSTANTIATE_TEST_SUITE_P(Rectangles, GraphicsOutputRefusal,
                         ::testing::Values(RefusedBlt{"FillPastTheRightEdge", EfiBltVideoFill, 0, 0, 60, 0, 5, 1},
                                           RefusedBlt{"FillPastTheBottom", EfiBltVideoFill, 0, 0, 0, 31, 1, 2},
                                           RefusedBlt{"FillWrappingAround", EfiBltVideoFill, 0, 0, ~UINTN{0}, 0, 2, 1},
                                           RefusedBlt{"ReadPastTheEdge", EfiBltVideoToBltBuffer, 63, 0, 0, 0, 2, 1},
                                           RefusedBlt{"WritePastTheEdge", EfiBltBufferToVideo, 0, 0, 0, 32, 1, 1},
                                           RefusedBlt{"CopyFromOutside", EfiBltVideoToVideo, 0, 30, 0, 0, 1, 3},
                                           RefusedBlt{"CopyToOutside", EfiBltVideoToVideo, 0, 0, 0, 30, 1, 3},
                                           RefusedBlt{"ZeroWidth", EfiBltVideoFill, 0, 0, 0, 0, 0, 1},
                                           RefusedBlt{"UnknownOperation", EfiGraphicsOutputBltOperationMax, 0, 0, 0, 0,
                                                      1, 1}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(GraphicsOutputModel, InjectedFaultsAreReturnedAndRecorded) {
  // Arms a fault on Blt. The call must return it, draw nothing and still appear in the Blt call
  // list.
  platform.faults.Fail("Blt", 1, EFI_DEVICE_ERROR);
  Pixel White = {255, 255, 255, 0};

  EXPECT_EQ(G->Blt(G, &White, EfiBltVideoFill, 0, 0, 0, 0, 1, 1, 0), EFI_DEVICE_ERROR);

  EXPECT_TRUE(Same(Gop.Pixel(0, 0), {0, 0, 0, 0}));
  ASSERT_EQ(Gop.CallsOf(GopOperation::Blt).size(), 1u);
  EXPECT_EQ(Gop.CallsOf(GopOperation::Blt)[0].Status, EFI_DEVICE_ERROR);
}

TEST_F(GraphicsOutputModel, SavesTheScreenAsAPng) {
  Gop.Paint(0, 0, 8, 8, {0, 0, 255, 0});
  // The PNG must hold the whole current mode, 64x32, although only an 8x8 corner is painted.
  const std::string Path = ::testing::TempDir() + "graphics_output_model.png";

  ASSERT_TRUE(Gop.SavePng(Path));

  std::ifstream File(Path, std::ios::binary);
  const std::vector<unsigned char> Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  ASSERT_GT(Bytes.size(), 24u);
  // Bytes 1 to 3 of the PNG signature spell PNG. The IHDR width and height follow the 8-byte
  // signature and the chunk's 4-byte length and 4-byte type, as big-endian values at offsets 16
  // and 20.
  EXPECT_EQ(std::string(Bytes.begin() + 1, Bytes.begin() + 4), "PNG");
  EXPECT_EQ(Bytes[16] << 24 | Bytes[17] << 16 | Bytes[18] << 8 | Bytes[19], 64);  // IHDR width
  EXPECT_EQ(Bytes[20] << 24 | Bytes[21] << 16 | Bytes[22] << 8 | Bytes[23], 32);  // IHDR height
  std::remove(Path.c_str());
}

// ---- Modes of any size -------------------------------------------------------------------
// As an add-in card's driver may report them: offered, set and drawn on
// without a framebuffer of their size. Every rectangle is checked against
// the whole mode; the top-left part the model keeps is drawn.
class HugeModes : public PlatformTest {
 protected:
  // Modes as width, height and an optional scan-line length. Mode 1 is 226050912x600, mode 2 is
  // 1024 by 0xFFFFFFFF with 1280 per scan line, mode 3 is 32x16 with 40, and mode 4 is 64x4 with
  // 8. Without a third value the scan line equals the width.
  GraphicsOutput Gop{{{16, 8}, {226050912, 600}, {1024, 0xFFFFFFFF, 1280}, {32, 16, 40}, {64, 4, 8}}};
  EFI_GRAPHICS_OUTPUT_PROTOCOL* G = Gop.Protocol();
  static constexpr Pixel Red = {0, 0, 255, 0};
};

TEST_F(HugeModes, AreOfferedWithoutALinearFramebuffer) {
  UINTN Size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
  // The huge mode is reported as PixelBltOnly, with its full resolution and a scan line equal to
  // its width.
  ASSERT_EQ(G->QueryMode(G, 1, &Size, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info->HorizontalResolution, 226050912u);
  EXPECT_EQ(Info->VerticalResolution, 600u);
  EXPECT_EQ(Info->PixelsPerScanLine, 226050912u);
  EXPECT_EQ(Info->PixelFormat, PixelBltOnly);
  EXPECT_EQ(platform.BootServices()->FreePool(Info), EFI_SUCCESS);

  ASSERT_EQ(G->SetMode(G, 1), EFI_SUCCESS);
  // Width reports the whole mode. Only KEPT_WIDTH by PART_PIXELS / KEPT_WIDTH pixels are kept, and
  // no framebuffer base or size is exposed.
  EXPECT_EQ(Gop.Width(), 226050912u);
  EXPECT_EQ(Gop.KeptWidth(), GraphicsOutput::KEPT_WIDTH);
  EXPECT_EQ(Gop.KeptHeight(), GraphicsOutput::PART_PIXELS / GraphicsOutput::KEPT_WIDTH);
  EXPECT_EQ(Gop.Framebuffer().size(), GraphicsOutput::PART_PIXELS);
  EXPECT_EQ(G->Mode->FrameBufferBase, 0u);
  EXPECT_EQ(G->Mode->FrameBufferSize, 0u);

  ASSERT_EQ(G->SetMode(G, 2), EFI_SUCCESS);
  EXPECT_EQ(Gop.Height(), 0xFFFFFFFFu);
  EXPECT_EQ(G->Mode->Info->PixelsPerScanLine, 1280u);
  // The 1024-wide mode keeps full rows, so its kept height is PART_PIXELS / 1024.
  EXPECT_EQ(Gop.KeptHeight(), GraphicsOutput::PART_PIXELS / 1024);
  EXPECT_EQ(Gop.Framebuffer().size(), GraphicsOutput::PART_PIXELS);
}

TEST_F(HugeModes, BltIsCheckedAgainstTheWholeModeAndDrawsTheKeptPart) {
  ASSERT_EQ(G->SetMode(G, 1), EFI_SUCCESS);
  Pixel Colour = Red;
  // Filling the whole mode is valid and paints the kept part. Pixel throws for a column outside
  // the kept part.
  ASSERT_EQ(G->Blt(G, &Colour, EfiBltVideoFill, 0, 0, 0, 0, 226050912, 600, 0), EFI_SUCCESS);
  EXPECT_TRUE(Same(Gop.Pixel(0, 0), Red));
  EXPECT_TRUE(Same(Gop.Pixel(GraphicsOutput::KEPT_WIDTH - 1, Gop.KeptHeight() - 1), Red));
  EXPECT_THROW(Gop.Pixel(GraphicsOutput::KEPT_WIDTH, 0), std::out_of_range);
  // 226050911 + 2 passes the width by one and 599 + 2 the height, so both fills are refused.
  EXPECT_EQ(G->Blt(G, &Colour, EfiBltVideoFill, 0, 0, 226050911, 0, 2, 1, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(G->Blt(G, &Colour, EfiBltVideoFill, 0, 0, 0, 599, 1, 2, 0), EFI_INVALID_PARAMETER);

  // A buffer across the kept part's right edge: its first pixels are drawn.
  std::vector<Pixel> Buffer(10);
  for (size_t K = 0; K < Buffer.size(); ++K) Buffer[K] = {UINT8(K + 1), 0, 0, 0};
  const UINTN Edge = GraphicsOutput::KEPT_WIDTH;
  // The ten pixels 1 to 10 start four columns before the kept edge, so only 1 to 4 land, at Edge-4
  // to Edge-1.
  ASSERT_EQ(G->Blt(G, Buffer.data(), EfiBltBufferToVideo, 0, 0, Edge - 4, 1, 10, 1, 0), EFI_SUCCESS);
  EXPECT_EQ(Gop.Pixel(Edge - 4, 1).Blue, 1);
  EXPECT_EQ(Gop.Pixel(Edge - 1, 1).Blue, 4);

  // Read back across the edge: the screen beyond the kept part reads black.
  std::vector<Pixel> Back(6, Pixel{9, 9, 9, 9});
  ASSERT_EQ(G->Blt(G, Back.data(), EfiBltVideoToBltBuffer, Edge - 2, 1, 0, 0, 6, 1, 0), EFI_SUCCESS);
  EXPECT_EQ(Back[0].Blue, 3);
  EXPECT_EQ(Back[1].Blue, 4);
  for (size_t K = 2; K < Back.size(); ++K) EXPECT_TRUE(Same(Back[K], {0, 0, 0, 0})) << "pixel " << K;

  // A copy from beyond the kept part brings black; one inside it, the pixels.
  ASSERT_EQ(G->Blt(G, nullptr, EfiBltVideoToVideo, Edge - 4, 1, 0, 2, 8, 1, 0), EFI_SUCCESS);
  EXPECT_EQ(Gop.Pixel(0, 2).Blue, 1);
  EXPECT_EQ(Gop.Pixel(3, 2).Blue, 4);
  EXPECT_TRUE(Same(Gop.Pixel(4, 2), {0, 0, 0, 0}));
  EXPECT_TRUE(Same(Gop.Pixel(8, 2), Red));
  // The whole text area of a console moving up by one row.
  ASSERT_EQ(G->Blt(G, nullptr, EfiBltVideoToVideo, 0, 19, 0, 0, 226050912, 581, 0), EFI_SUCCESS);
  EXPECT_TRUE(Same(Gop.Pixel(0, 0), Red));
}

TEST_F(HugeModes, AnEndlessScreenScrollsItsKeptRows) {
  ASSERT_EQ(G->SetMode(G, 2), EFI_SUCCESS);
  const UINT32 Rows = Gop.KeptHeight();
  Gop.Paint(0, Rows - 1, 1024, 1, Red);
  // Scrolls the endless mode up by 19 rows. The red last kept row lands at Rows-20, while Rows-1
  // is copied from beyond the kept rows and reads black.
  ASSERT_EQ(G->Blt(G, nullptr, EfiBltVideoToVideo, 0, 19, 0, 0, 1024, 0xFFFFFFFF - 19, 0), EFI_SUCCESS);
  EXPECT_TRUE(Same(Gop.Pixel(5, Rows - 20), Red));
  EXPECT_TRUE(Same(Gop.Pixel(5, Rows - 1), {0, 0, 0, 0})) << "from beyond the kept rows";
  Pixel Colour = Red;
  // The fill ends exactly at 0xFFFFFFFF, the mode's height, and is accepted.
  ASSERT_EQ(G->Blt(G, &Colour, EfiBltVideoFill, 0, 0, 0, 0xFFFFFFFF - 19, 1024, 19, 0), EFI_SUCCESS);
}

// A scan line longer than a row: the framebuffer is linear with rows that
// many pixels apart. One shorter than a row has no linear framebuffer.
TEST_F(HugeModes, ScanLinesOtherThanTheWidth) {
  // With a 40-pixel scan line on a 32-wide mode, the framebuffer is linear. Pixel (31,15) is
  // element 15*40 + 31 = 631.
  ASSERT_EQ(G->SetMode(G, 3), EFI_SUCCESS);
  EXPECT_EQ(G->Mode->Info->PixelsPerScanLine, 40u);
  EXPECT_EQ(G->Mode->Info->PixelFormat, PixelBlueGreenRedReserved8BitPerColor);
  EXPECT_EQ(Gop.Stride(), 40u);
  EXPECT_EQ(G->Mode->FrameBufferSize, 40u * 16u * sizeof(Pixel));
  EXPECT_EQ(G->Mode->FrameBufferBase, reinterpret_cast<UINTN>(Gop.Framebuffer().data()));
  Pixel Colour = Red;
  ASSERT_EQ(G->Blt(G, &Colour, EfiBltVideoFill, 0, 0, 31, 15, 1, 1, 0), EFI_SUCCESS);
  EXPECT_TRUE(Same(Gop.Framebuffer()[15 * 40 + 31], Red));
  EXPECT_TRUE(Same(Gop.Pixel(31, 15), Red));

  // The 8-pixel scan line is shorter than the 64-pixel width, so the mode is Blt-only with no
  // base. The kept rows are still 64 apart.
  ASSERT_EQ(G->SetMode(G, 4), EFI_SUCCESS);
  EXPECT_EQ(G->Mode->Info->PixelsPerScanLine, 8u);
  EXPECT_EQ(G->Mode->Info->PixelFormat, PixelBltOnly);
  EXPECT_EQ(G->Mode->FrameBufferBase, 0u);
  EXPECT_EQ(Gop.Stride(), 64u);
  ASSERT_EQ(G->Blt(G, &Colour, EfiBltVideoFill, 0, 0, 63, 3, 1, 1, 0), EFI_SUCCESS);
  EXPECT_TRUE(Same(Gop.Pixel(63, 3), Red));
}

}  // namespace
}  // namespace host
