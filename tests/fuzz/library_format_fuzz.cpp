// Fuzz target: the support library's wide formatter and status names. Any
// format string, with arguments that are valid for every conversion (each
// one points at a block that reads as a CHAR16 string, an ASCII string, a
// GUID or a number), into a buffer of any size; and any status. It checks
// what the formatter promises: nothing written outside the caller's buffer
// or past the terminating NUL, the count returned is the string's length,
// and a small buffer gets a prefix of what a large one gets.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "library/status_names.h"
#include "library/wide_format.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Each argument: 32 bytes the fuzzer fills, then zeros, so it ends as a
// CHAR16 and as an ASCII string within its block and holds a whole GUID.
struct Argument {
  UINT8 Bytes[48];
};
constexpr size_t ARGUMENTS = 16;
constexpr CHAR16 UNTOUCHED = 0xA5A5;

const std::vector<CHAR16> FormatAlphabet = {
    u'%', u'%', u'%', u'0', u'*', u'l', u'1', u'9', u'-',      u' ',      u's', u'S', u'a', u'c',  u'g',
    u'G', u'r', u'd', u'i', u'x', u'X', u'p', u'A', u'\x00E9', u'\x2500', u'%', u'8', u'+', u'\t', u'L',
};

UINTN Format(CHAR16* Buffer, UINTN Size, const CHAR16* Format, Argument* A) {
  return FormatWide(Buffer, Size, Format, A[0].Bytes, A[1].Bytes, A[2].Bytes, A[3].Bytes, A[4].Bytes, A[5].Bytes,
                    A[6].Bytes, A[7].Bytes, A[8].Bytes, A[9].Bytes, A[10].Bytes, A[11].Bytes, A[12].Bytes, A[13].Bytes,
                    A[14].Bytes, A[15].Bytes);
}

// Formats into a heap block of exactly Size cells plus a guard run after
// the NUL, and checks the block.
std::vector<CHAR16> FormatChecked(UINTN Size, const CHAR16* Text, Argument* A) {
  auto Buffer = std::make_unique<CHAR16[]>(Size == 0 ? 1 : Size);
  std::fill(Buffer.get(), Buffer.get() + (Size == 0 ? 1 : Size), UNTOUCHED);
  const UINTN Count = Format(Buffer.get(), Size, Text, A);
  if (Size == 0) {
    FUZZ_CHECK(Count == 0 && Buffer[0] == UNTOUCHED);
    return {};
  }
  FUZZ_CHECK(Count < Size);
  FUZZ_CHECK(Buffer[Count] == 0);
  for (UINTN I = Count + 1; I < Size; ++I) FUZZ_CHECK(Buffer[I] == UNTOUCHED);
  return std::vector<CHAR16>(Buffer.get(), Buffer.get() + Count);
}

void CheckStatusName(EFI_STATUS Status) {
  const CHAR8* Name = StatusToName(Status);
  if (Name == nullptr) return;
  const size_t Length = std::strlen(Name);
  FUZZ_CHECK(Length >= 8 && Length < 40 && std::strncmp(Name, "EFI_", 4) == 0);
  const bool Error = (Status >> 63) != 0;
  FUZZ_CHECK((std::strncmp(Name, "EFI_WARN_", 9) == 0) == (!Error && Status != 0));
  FUZZ_CHECK((std::strcmp(Name, "EFI_SUCCESS") == 0) == (Status == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzedDataProvider In(Data, Size);
  const UINTN BufferSize =
      In.ConsumeBool() ? In.ConsumeIntegralInRange<UINTN>(0, 8) : In.ConsumeIntegralInRange<UINTN>(0, 300);
  Argument A[ARGUMENTS] = {};
  for (auto& Arg : A) {
    const std::vector<UINT8> Bytes = In.ConsumeBytes<UINT8>(In.ConsumeIntegralInRange<size_t>(0, 32));
    std::copy(Bytes.begin(), Bytes.end(), Arg.Bytes);
  }
  const EFI_STATUS Status = In.ConsumeIntegral<UINT64>();
  CheckStatusName(Status);
  CheckStatusName(Status & 0xE00000000000003Full);

  // At most eight directives, each taking at most two arguments.
  std::vector<CHAR16> Text = fuzz::String(In, FormatAlphabet, 120);
  size_t Directives = 0;
  for (auto& Char : Text)
    if (Char == u'%' && ++Directives > ARGUMENTS / 2) Char = u'.';

  FUZZ_CHECK(FormatWide(nullptr, BufferSize, Text.data()) == static_cast<UINTN>(-1));
  auto Untouched = std::make_unique<CHAR16[]>(4);
  std::fill(Untouched.get(), Untouched.get() + 4, UNTOUCHED);
  FUZZ_CHECK(FormatWide(Untouched.get(), 4, nullptr) == static_cast<UINTN>(-1));
  FUZZ_CHECK(std::all_of(Untouched.get(), Untouched.get() + 4, [](CHAR16 C) { return C == UNTOUCHED; }));

  const std::vector<CHAR16> Whole = FormatChecked(4096, Text.data(), A);
  const std::vector<CHAR16> Cut = FormatChecked(BufferSize, Text.data(), A);
  FUZZ_CHECK(Cut.size() <= Whole.size() && std::equal(Cut.begin(), Cut.end(), Whole.begin()));
  if (BufferSize != 0 && Whole.size() >= BufferSize) FUZZ_CHECK(Cut.size() == BufferSize - 1);
  return 0;
}
