// The wide-character formatter: every conversion, width and pad rule, the
// truncation rule and unknown conversions, each as (buffer size, format,
// arguments) -> exact output and count; nothing is ever written past the
// buffer's size.
#include "library/wide_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/hii_config_routing.h"

namespace {

constexpr CHAR16 GUARD = 0xA5A5;
constexpr UINT64 ALL_ONES = ~0ull;
constexpr EFI_STATUS STATUS_BIT62 = EFI_ERROR_BIT >> 1;
constexpr EFI_STATUS STATUS_BIT61 = EFI_ERROR_BIT >> 2;

const EFI_GUID GUID = EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID;  // {587E72D7-CC50-4F79-8209-CA291FC1A10F}
UINT64 Pointer(const void* P) { return reinterpret_cast<UINT64>(P); }

// Every argument travels in a 64-bit slot, as the x64 convention passes
// variable arguments; conversions that take 32 bits read the low half.
struct Case {
  UINTN Size;
  const CHAR16* Format;
  std::vector<UINT64> Args;
  std::u16string Expected;
  UINTN Count;
};

// Runs one case on a buffer with guard cells after Size, and checks that no
// cell past Size changed.
std::u16string FormatCase(const Case& C, UINTN* Count) {
  std::vector<CHAR16> Buffer(C.Size + 8, GUARD);
  UINT64 A[6] = {};
  for (size_t I = 0; I < C.Args.size() && I < 6; ++I) A[I] = C.Args[I];
  *Count = FormatWide(Buffer.data(), C.Size, C.Format, A[0], A[1], A[2], A[3], A[4], A[5]);
  for (size_t I = C.Size; I < Buffer.size(); ++I) EXPECT_EQ(Buffer[I], GUARD) << "cell " << I << " written";
  if (C.Size == 0) return u"<nothing>";
  std::u16string Text;
  for (UINTN I = 0; I < C.Size && Buffer[I] != 0; ++I) Text += Buffer[I];
  return Text;
}

std::string Narrow(const std::u16string& S) {
  std::string Out;
  for (char16_t C : S) Out += C < 0x80 ? static_cast<char>(C) : '?';
  return Out;
}

TEST(FormatWide, ProducesExactOutputAndCount) {
  const std::vector<Case> Cases = {
      // Buffer sizes and truncation.
      {0, u"abc", {}, u"<nothing>", 0},
      {1, u"abc", {}, u"", 0},
      {6, u"abcdefgh", {}, u"abcde", 5},
      {4, u"%s", {Pointer(u"abcdef")}, u"abc", 3},
      {3, u"%d", {12345}, u"12", 2},
      {4, u"%8d", {1}, u"   ", 3},
      {10, u"%g", {Pointer(&GUID)}, u"587e72d7-", 9},
      {10, u"%G", {Pointer(&GUID)}, u"587E72D7-", 9},
      {5, u"%r", {EFI_NOT_FOUND}, u"EFI_", 4},
      {8, u"ab%sz", {Pointer(u"cdefgh")}, u"abcdefg", 7},
      // Numbers.
      {32, u"%d", {static_cast<UINT32>(-1)}, u"-1", 2},
      {32, u"%d|%i", {0, 7}, u"0|7", 3},
      {32, u"%x", {ALL_ONES}, u"ffffffff", 8},
      {32, u"%lx", {ALL_ONES}, u"ffffffffffffffff", 16},
      {32, u"%X", {255}, u"FF", 2},
      {32, u"%08X", {42}, u"0000002A", 8},
      {32, u"%5d", {42}, u"   42", 5},
      {32, u"%05d", {static_cast<UINT32>(-42)}, u"00-42", 5},
      {32, u"%*d", {4, 7}, u"   7", 4},
      {32, u"%0*d", {3, 5}, u"005", 3},
      // A "*" width is the low 32 bits of its slot: the x64 convention leaves
      // the upper half of an int argument's slot undefined.
      {32, u"%*d", {0xFFFFFFFF00000004ull, 7}, u"   7", 4},
      {32, u"%0*X", {0x0000000100000003ull, 0xA}, u"00A", 3},
      {32, u"%d", {0x80000000u}, u"-2147483648", 11},
      {32, u"%ld", {0x8000000000000000ull}, u"-9223372036854775808", 20},
      {32, u"%li", {ALL_ONES}, u"-1", 2},
      {32, u"%d", {0xFFFFFFFF00000005ull}, u"5", 1},  // only the low 32 bits count
      {32, u"%lX", {0xABCDEF0123456789ull}, u"ABCDEF0123456789", 16},
      {32, u"%p", {0xFEDCBA9876543210ull}, u"FEDCBA9876543210", 16},
      {32, u"%04p", {0xab}, u"00AB", 4},
      // Width text: blanks skipped, signs, clamping; a negative width fills the buffer.
      {32, u"% \t3d", {7}, u"  7", 3},
      {32, u"%+3d", {7}, u"  7", 3},
      {8, u"%-5d", {42}, u"       ", 7},
      {8, u"%-+5d", {42}, u"       ", 7},
      {8, u"%99999999999d", {42}, u"       ", 7},
      {8, u"%-99999999999d", {42}, u"       ", 7},
      // Characters and strings: a width is read (and "*" consumed) but nothing is padded.
      {32, u"%c%c", {u'A', 0x10041}, u"AA", 2},
      {32, u"%5c", {u'B'}, u"B", 1},
      {32, u"%5s|%*s|%S|%a", {Pointer(u"ab"), 9, Pointer(u"cd"), Pointer("ef"), Pointer("gh")}, u"ab|cd|ef|gh", 11},
      {32, u"%a", {Pointer("\xE9\x80\xFF")}, u"\u00E9\u0080\u00FF", 3},
      // GUIDs and statuses.
      {64, u"%g", {Pointer(&GUID)}, u"587e72d7-cc50-4f79-8209-ca291fc1a10f", 36},
      {64, u"%G", {Pointer(&GUID)}, u"587E72D7-CC50-4F79-8209-CA291FC1A10F", 36},
      {64, u"[%G]", {Pointer(&GUID)}, u"[587E72D7-CC50-4F79-8209-CA291FC1A10F]", 38},
      {64, u"%r", {EFI_NOT_FOUND}, u"EFI_NOT_FOUND", 13},
      {64, u"%r", {EFI_COMPROMISED_DATA}, u"EFI_COMPROMISED_DATA", 20},
      {64, u"%r", {EFI_ERROR_BIT | STATUS_BIT61 | 1}, u"EFI_REQUEST_UNLOAD_IMAGE", 24},
      {64, u"%r", {STATUS_BIT61 | 1}, u"EFI_WARN_INTERRUPT_SOURCE_QUIESCED", 34},
      {64, u"%r", {EFI_ERROR_BIT | 64}, u"Status Code(40)", 15},
      {64, u"%r", {STATUS_BIT62 | 1}, u"Status Code(1)", 14},
      // The fallback's digits are upper case, and only the low 32 bits of the status.
      {64, u"%r", {STATUS_BIT62 | 0xB}, u"Status Code(B)", 14},
      {64, u"%r", {EFI_ERROR_BIT | 0x10000ABCull}, u"Status Code(10000ABC)", 21},
      {64, u"%r", {EFI_ERROR_BIT | 0x100000ABCull}, u"Status Code(ABC)", 16},
      {64, u"%r.", {EFI_SUCCESS}, u"EFI_SUCCESS.", 12},
      // Percent signs and unknown conversions.
      {32, u"100%%", {}, u"100%", 4},
      {32, u"ab%", {}, u"ab", 2},
      {32, u"%q", {5}, u"q", 1},
      {32, u"%ls%d", {5}, u"s5", 2},
      {32, u"%lq", {}, u"q", 1},
      {32, u"%5%d", {7}, u"7", 1},
      {32, u"%*q%d", {5, 9}, u"q9", 2},
      {32, u"x%0", {}, u"x", 1},
      {32, u"x%*", {3}, u"x", 1},
      {32, u"x%l", {}, u"x", 1},
      {32, u"x%  ", {}, u"x", 1},
  };
  for (const Case& C : Cases) {
    UINTN Count = 0;
    const std::u16string Text = FormatCase(C, &Count);
    EXPECT_EQ(Text, C.Expected) << "size " << C.Size << " format " << Narrow(C.Format) << ": got \"" << Narrow(Text)
                                << "\"";
    EXPECT_EQ(Count, C.Count) << "size " << C.Size << " format " << Narrow(C.Format);
  }
}

TEST(FormatWide, NullBufferOrFormatWritesNothing) {
  CHAR16 Buffer[4] = {GUARD, GUARD, GUARD, GUARD};
  EXPECT_EQ(FormatWide(nullptr, 4, u"abc"), static_cast<UINTN>(-1));
  EXPECT_EQ(FormatWide(Buffer, 4, nullptr), static_cast<UINTN>(-1));
  EXPECT_EQ(Buffer[0], GUARD);
}

// Arguments of their natural types, as a caller in a module passes them:
// 32-bit values, a promoted CHAR16, 64-bit values, pointers and a status.
TEST(FormatWide, TakesArgumentsOfTheirOwnTypes) {
  CHAR16 Buffer[128];
  const UINTN Count =
      FormatWide(Buffer, 128, u"%d %x %lx %c %s %a %g %r %p", static_cast<INT32>(-5), 0xBEEFu, 0x123456789ull, u'Z',
                 u"wide", "narrow", &GUID, EFI_BUFFER_TOO_SMALL, reinterpret_cast<VOID*>(0x1234));
  const std::u16string Expected =
      u"-5 beef 123456789 Z wide narrow 587e72d7-cc50-4f79-8209-ca291fc1a10f EFI_BUFFER_TOO_SMALL 1234";
  EXPECT_EQ(std::u16string(Buffer), Expected);
  EXPECT_EQ(Count, Expected.size());
}

// A module's own variadic function hands its list on to FormatWideVa.
UINTN EFIAPI FormatThrough(CHAR16* Buffer, UINTN Size, const CHAR16* Format, ...) {
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  const UINTN Count = FormatWideVa(Buffer, Size, Format, Arguments);
  VA_END(Arguments);
  return Count;
}

TEST(FormatWide, VaFormHandsOnACallersList) {
  CHAR16 Buffer[32];
  EXPECT_EQ(FormatThrough(Buffer, 32, u"%a=%04x", "width", 0x1a4u), 10u);
  EXPECT_EQ(std::u16string(Buffer), u"width=01a4");
}

}  // namespace
