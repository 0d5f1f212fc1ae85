// The CHAR16 formatter: one walk over the format string, each directive read
// and converted in place; the output stops one cell short of the end so the
// terminating NUL always fits.
#include "library/wide_format.h"

#include "library/status_names.h"

namespace {

// The caller's buffer and what has been written into it so far.
struct Output {
  CHAR16* Buffer;
  UINTN Size;   // cells, the NUL's included
  UINTN Count;  // characters written

  UINTN Remaining() const { return Size - Count; }
  // Only the NUL's cell is left: no character fits any more, the walk ends.
  bool Full() const { return Remaining() <= 1; }

  bool Put(CHAR16 Char) {
    if (Full()) return false;
    Buffer[Count++] = Char;
    return true;
  }
};

struct Directive {
  CHAR16 Pad;
  UINT32 Width;
  bool Long;
};

constexpr INT64 kWidthMax = 2147483647;
constexpr INT64 kWidthMin = -2147483647 - 1;

bool IsDecimalDigit(CHAR16 Char) { return Char >= u'0' && Char <= u'9'; }

// A decimal width, blanks skipped, sign allowed, clamped to the signed
// 32-bit range. Leaves Format at the conversion character.
INT32 ReadDecimalWidth(const CHAR16*& Format) {
  while (*Format == u' ' || *Format == u'\t') ++Format;
  if (*Format == 0) return 0;
  const bool Negative = *Format == u'-';
  if (Negative) ++Format;
  if (*Format == u'+') ++Format;
  INT64 Value = 0;
  for (; IsDecimalDigit(*Format); ++Format) {
    // Past the clamp the exact value no longer matters; stop growing it.
    if (Value <= kWidthMax + 1) Value = Value * 10 + (*Format - u'0');
  }
  if (Negative) Value = -Value;
  if (Value > kWidthMax) return static_cast<INT32>(kWidthMax);
  if (Value < kWidthMin) return static_cast<INT32>(kWidthMin);
  return static_cast<INT32>(Value);
}

// Pad, sign and digits of one number. The padding comes before the sign.
VOID PutNumber(Output& Out, const Directive& D, UINT64 Magnitude, bool Negative, UINT32 Base, bool Upper) {
  CHAR16 Text[24];  // 20 decimal digits of a 64-bit value and the sign, in reverse
  UINT32 Length = 0;
  do {
    const UINT32 Digit = static_cast<UINT32>(Magnitude % Base);
    Text[Length++] = static_cast<CHAR16>(Digit < 10 ? u'0' + Digit : (Upper ? u'A' : u'a') + Digit - 10);
    Magnitude /= Base;
  } while (Magnitude != 0);
  if (Negative) Text[Length++] = u'-';
  for (UINT32 Padded = Length; Padded < D.Width; ++Padded)
    if (!Out.Put(D.Pad)) return;
  while (Length != 0)
    if (!Out.Put(Text[--Length])) return;
}

VOID PutWide(Output& Out, const CHAR16* Text) {
  while (*Text != 0)
    if (!Out.Put(*Text++)) return;
}

// ASCII bytes are widened as unsigned values, so 0x80-0xFF become U+0080-U+00FF.
VOID PutAscii(Output& Out, const CHAR8* Text) {
  while (*Text != 0)
    if (!Out.Put(static_cast<UINT8>(*Text++))) return;
}

VOID PutGuid(Output& Out, const EFI_GUID* Guid, bool Upper) {
  const UINTN Start = Out.Count;
  Out.Count += FormatWide(Out.Buffer + Out.Count, Out.Remaining(), u"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                          Guid->Data1, Guid->Data2, Guid->Data3, Guid->Data4[0], Guid->Data4[1], Guid->Data4[2],
                          Guid->Data4[3], Guid->Data4[4], Guid->Data4[5], Guid->Data4[6], Guid->Data4[7]);
  if (!Upper) return;
  for (UINTN I = Start; I < Out.Count; ++I)
    if (Out.Buffer[I] >= u'a' && Out.Buffer[I] <= u'z')
      Out.Buffer[I] = static_cast<CHAR16>(Out.Buffer[I] - u'a' + u'A');
}

VOID PutStatus(Output& Out, EFI_STATUS Status) {
  const CHAR8* Name = StatusToName(Status);
  CHAR16* At = Out.Buffer + Out.Count;
  Out.Count += Name != nullptr ? FormatWide(At, Out.Remaining(), u"%a", Name)
                               : FormatWide(At, Out.Remaining(), u"%S(%X)", "Status Code", static_cast<UINT32>(Status));
}

// Converts one directive whose flags and width are read; Format is at the
// conversion character. Returns where the walk resumes: after a known
// conversion, or at the character itself when it is none.
const CHAR16* Convert(Output& Out, const Directive& D, const CHAR16* Format, VA_LIST& Arguments) {
  const CHAR16 Conversion = *Format;
  switch (Conversion) {
    case u'd':
    case u'i': {
      const INT64 Value = D.Long ? VA_ARG(Arguments, INT64) : VA_ARG(Arguments, INT32);
      // Negated as unsigned, so the 64-bit minimum keeps its magnitude.
      const UINT64 Magnitude = Value < 0 ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
      PutNumber(Out, D, Magnitude, Value < 0, 10, false);
      return Format + 1;
    }
    case u'x':
    case u'X': {
      const UINT64 Value = D.Long ? VA_ARG(Arguments, UINT64) : VA_ARG(Arguments, UINT32);
      PutNumber(Out, D, Value, false, 16, Conversion == u'X');
      return Format + 1;
    }
    case u'p':
      PutNumber(Out, D, VA_ARG(Arguments, UINT64), false, 16, true);
      return Format + 1;
  }
  // Only the numeric conversions take an "l".
  if (D.Long) return Format;
  switch (Conversion) {
    case u's':
      PutWide(Out, VA_ARG(Arguments, const CHAR16*));
      return Format + 1;
    case u'S':
    case u'a':
      PutAscii(Out, VA_ARG(Arguments, const CHAR8*));
      return Format + 1;
    case u'c':
      Out.Put(static_cast<CHAR16>(VA_ARG(Arguments, UINT32)));
      return Format + 1;
    case u'g':
    case u'G':
      PutGuid(Out, VA_ARG(Arguments, const EFI_GUID*), Conversion == u'G');
      return Format + 1;
    case u'r':
      PutStatus(Out, VA_ARG(Arguments, EFI_STATUS));
      return Format + 1;
  }
  return Format;
}

// Format is just past a "%". Returns where the walk resumes.
const CHAR16* FormatDirective(Output& Out, const CHAR16* Format, VA_LIST& Arguments) {
  if (*Format == u'%') {
    Out.Put(u'%');
    return Format + 1;
  }
  Directive D{u' ', 0, false};
  if (*Format == u'0') D.Pad = u'0', ++Format;
  if (*Format == u'*') {
    D.Width = VA_ARG(Arguments, UINT32);
    ++Format;
  } else {
    // A negative width counts as its unsigned 32-bit value.
    D.Width = static_cast<UINT32>(ReadDecimalWidth(Format));
  }
  if (*Format == u'l') D.Long = true, ++Format;
  return Convert(Out, D, Format, Arguments);
}

}  // namespace

UINTN EFIAPI FormatWide(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, ...) {
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  const UINTN Count = FormatWideVa(Buffer, BufferSize, Format, Arguments);
  VA_END(Arguments);
  return Count;
}

UINTN EFIAPI FormatWideVa(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, VA_LIST Arguments) {
  if (Buffer == nullptr || Format == nullptr) return static_cast<UINTN>(-1);
  // No cell at all: not even the NUL can be written.
  if (BufferSize == 0) return 0;
  Output Out{Buffer, BufferSize, 0};
  while (*Format != 0 && !Out.Full()) {
    if (*Format == u'%') {
      Format = FormatDirective(Out, Format + 1, Arguments);
    } else {
      Out.Put(*Format++);
    }
  }
  Buffer[Out.Count] = 0;
  return Out.Count;
}
