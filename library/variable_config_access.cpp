// Configuration access handlers backed by a UEFI variable. They parse the
// configuration header (GUID=, NAME=, PATH=), read or write the variable,
// and leave the block <-> string conversion to the routing protocol. The
// caller's string is read one character at a time and never past its NUL.
#include "library/variable_config_access.h"

#include "firmware/hii_config_routing.h"
#include "firmware/system_table.h"
#include "library/uefi_library.h"
#include "library/wide_format.h"

namespace {

constexpr UINT8 kNotHex = 0xFF;
constexpr UINTN kGuidDigits = 32;
constexpr UINTN kNameDigitsPerChar = 4;
constexpr UINTN kNameCapacity = 80;  // 79 characters and the NUL
// Room for "&OFFSET=0&WIDTH=" and eight digits, with the NUL.
constexpr UINTN kSuffixBytes = 50;
constexpr UINT32 kNewVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// How often RouteConfig grows the block for ConfigToBlock. A routing
// protocol names the size it needs when it refuses a block: one growth
// serves it, two when it names the size only once it has a block (the
// first growth is then to zero bytes). A protocol still refusing after
// three does not settle.
constexpr UINTN kMostBlockGrowths = 3;

// The device path types a configuration may name: hardware, ACPI,
// messaging, media, BIOS boot specification, and the end of a path.
constexpr UINT8 kPathTypes[] = {0x01, 0x02, 0x03, 0x04, 0x05, END_DEVICE_PATH_TYPE};

UINT8 HexValue(CHAR16 Char) {
  if (Char >= u'0' && Char <= u'9') return static_cast<UINT8>(Char - u'0');
  if (Char >= u'A' && Char <= u'F') return static_cast<UINT8>(Char - u'A' + 10);
  if (Char >= u'a' && Char <= u'f') return static_cast<UINT8>(Char - u'a' + 10);
  return kNotHex;
}

// Case-sensitive; stops at the first difference, so a string ending inside
// the keyword is not read past its NUL.
bool MatchesKeyword(const CHAR16* At, const CHAR16* Keyword) {
  for (; *Keyword != 0; ++At, ++Keyword)
    if (*At != *Keyword) return false;
  return true;
}

UINTN StringLength(const CHAR16* String) {
  UINTN Length = 0;
  while (String[Length] != 0) ++Length;
  return Length;
}

// The 32 GUID digits into the GUID's bytes in memory order. A character that
// is not a hexadecimal digit counts as 0. Returns the character after the
// digits, or the NUL when the string ends among them.
const CHAR16* DecodeGuid(const CHAR16* Digits, EFI_GUID* Guid) {
  auto* Bytes = reinterpret_cast<UINT8*>(Guid);
  for (UINTN I = 0; I < kGuidDigits; ++I) {
    if (Digits[I] == 0) return Digits + I;
    const UINT8 Nibble = HexValue(Digits[I]) == kNotHex ? 0 : HexValue(Digits[I]);
    Bytes[I / 2] = static_cast<UINT8>(I % 2 == 0 ? Nibble << 4 : Bytes[I / 2] | Nibble);
  }
  return Digits + kGuidDigits;
}

// The header as both handlers read it. The handlers report a malformed
// header at different places, so ReadHeader only says which check failed.
struct ConfigHeader {
  EFI_GUID Guid;
  CHAR16 Name[kNameCapacity];
  const CHAR16* GuidEnd;  // must be the "&" that opens NAME
  const CHAR16* NameEnd;  // must be the "&" after the name's digits
};

enum class HeaderFault { None, GuidEnd, NameKeyword, NameEnd };

// String starts with "GUID=" (already matched).
HeaderFault ReadHeader(const CHAR16* String, ConfigHeader& Header) {
  Header.GuidEnd = DecodeGuid(String + 5, &Header.Guid);
  if (*Header.GuidEnd != u'&') return HeaderFault::GuidEnd;
  if (!MatchesKeyword(Header.GuidEnd + 1, u"NAME=")) return HeaderFault::NameKeyword;
  const CHAR16* Digits = Header.GuidEnd + 6;
  UINTN Count = kNameCapacity;
  DecodeHexName(Digits, &Count, Header.Name);
  Header.NameEnd = Digits + Count * kNameDigitsPerChar;
  return *Header.NameEnd == u'&' ? HeaderFault::None : HeaderFault::NameEnd;
}

EFI_HII_CONFIG_ROUTING_PROTOCOL* LocateRouting(EFI_STATUS* Status) {
  VOID* Routing = nullptr;
  *Status = BootServices->LocateProtocol(&EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, nullptr, &Routing);
  return static_cast<EFI_HII_CONFIG_ROUTING_PROTOCOL*>(Routing);
}

VOID FreeIfAny(VOID* Buffer) {
  if (Buffer != nullptr) BootServices->FreePool(Buffer);
}

// A header-only request asks for the whole variable: the request goes to
// BlockToConfig with "&OFFSET=0&WIDTH=<size>" appended.
EFI_STATUS ExtractWholeVariable(EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing, const CHAR16* Request, const UINT8* Data,
                                UINTN DataSize, EFI_STRING* Progress, EFI_STRING* Results) {
  auto* Suffix = static_cast<CHAR16*>(AllocateZeroedPool(kSuffixBytes));
  if (Suffix == nullptr) return EFI_OUT_OF_RESOURCES;
  // %x takes 32 bits; a variable never comes near 4 GiB.
  const UINTN SuffixLength =
      FormatWide(Suffix, kSuffixBytes / sizeof(CHAR16), u"&OFFSET=0&WIDTH=%x", static_cast<UINT32>(DataSize));
  const UINTN RequestLength = StringLength(Request);
  auto* Extended = static_cast<CHAR16*>(AllocateZeroedPool(kSuffixBytes + RequestLength * sizeof(CHAR16) + 2));
  if (Extended == nullptr) {
    BootServices->FreePool(Suffix);
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMemory(Extended, Request, RequestLength * sizeof(CHAR16));
  CopyMemory(Extended + RequestLength, Suffix, SuffixLength * sizeof(CHAR16));
  const EFI_STATUS Status = Routing->BlockToConfig(Routing, Extended, Data, DataSize, Results, Progress);
  // Progress must not point into the request built here, which is freed.
  *Progress = const_cast<CHAR16*>(Request) + RequestLength;
  BootServices->FreePool(Extended);
  BootServices->FreePool(Suffix);
  return Status;
}

// Replaces *Buffer (of OldSize bytes) with a zeroed one of NewSize bytes that
// keeps the old contents: the block grows without losing the variable's data.
EFI_STATUS GrowBlock(UINT8** Buffer, UINTN OldSize, UINTN NewSize) {
  VOID* Grown = nullptr;
  const EFI_STATUS Status = BootServices->AllocatePool(EfiBootServicesData, NewSize, &Grown);
  if (EFI_ERROR(Status)) return Status;
  BootServices->SetMem(Grown, NewSize, 0);
  if (*Buffer != nullptr) {
    CopyMemory(Grown, *Buffer, OldSize < NewSize ? OldSize : NewSize);
    BootServices->FreePool(*Buffer);
  }
  *Buffer = static_cast<UINT8*>(Grown);
  return EFI_SUCCESS;
}

// Applies the configuration to Block through ConfigToBlock, growing the block
// while the routing protocol asks for more room, at most kMostBlockGrowths
// times. *Size is the block's size.
EFI_STATUS ApplyConfiguration(EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing, const EFI_STRING Configuration, UINT8** Block,
                              UINTN* Size, EFI_STRING* Progress) {
  for (UINTN Growths = 0;; ++Growths) {
    const UINTN BlockSize = *Size;
    const EFI_STATUS Status = Routing->ConfigToBlock(Routing, Configuration, *Block, Size, Progress);
    if (Status == EFI_SUCCESS) {
      // ConfigToBlock leaves the last byte it wrote in *Size; the block keeps its size.
      *Size = BlockSize;
      return EFI_SUCCESS;
    }
    const bool NeedsRoom = Status == EFI_BUFFER_TOO_SMALL || (Status == EFI_INVALID_PARAMETER && *Block == nullptr);
    if (!NeedsRoom) return Status;
    // Only a larger block can help: a routing protocol that keeps asking for
    // the same room would otherwise hold the boot in this loop.
    if (Status == EFI_BUFFER_TOO_SMALL && *Block != nullptr && *Size <= BlockSize) return EFI_BUFFER_TOO_SMALL;
    // One that keeps asking for more, or that still finds no block (a pool
    // service may answer a zero-byte request with none), is given up on too.
    if (Growths == kMostBlockGrowths) return Status;
    const EFI_STATUS Grown = GrowBlock(Block, BlockSize, *Size);
    if (EFI_ERROR(Grown)) return Grown;
  }
}

bool IsUsableDevicePath(const UINT8* Path, UINTN Length) {
  auto NodeLength = [&](UINTN At) -> UINTN { return Path[At + 2] | (Path[At + 3] << 8); };
  bool KnownType = false;
  for (UINT8 Type : kPathTypes) KnownType |= Path[0] == Type;
  if (!KnownType) return false;
  // Every node must lie inside the decoded bytes and an end node must close
  // the path there: LocateDevicePath walks to that end node.
  for (UINTN At = 0; Length - At >= sizeof(EFI_DEVICE_PATH_PROTOCOL);) {
    const UINTN Node = NodeLength(At);
    if (Node < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Node > Length - At) return false;
    if (Path[At] == END_DEVICE_PATH_TYPE && Path[At + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) return true;
    At += Node;
  }
  return false;
}

EFI_STATUS EFIAPI VariableCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                                   EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
  return EFI_UNSUPPORTED;
}

}  // namespace

const EFI_HII_CONFIG_ACCESS_PROTOCOL VariableConfigAccess = {VariableExtractConfig, VariableRouteConfig,
                                                             VariableCallback};

VOID* AllocateZeroedPool(UINTN Size) {
  VOID* Buffer = AllocateBootPool(Size);
  if (Buffer != nullptr) BootServices->SetMem(Buffer, Size, 0);
  return Buffer;
}

EFI_STATUS ReadVariableAlloc(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize,
                             VOID** Data) {
  if (*Data == nullptr) *DataSize = 0;
  EFI_STATUS Status = RuntimeServices->GetVariable(Name, Guid, Attributes, DataSize, *Data);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;
  FreeIfAny(*Data);
  *Data = AllocateBootPool(*DataSize);
  if (*Data == nullptr) return EFI_OUT_OF_RESOURCES;
  return RuntimeServices->GetVariable(Name, Guid, Attributes, DataSize, *Data);
}

VOID DecodeHexBytes(const CHAR16* Digits, UINTN DigitCount, UINT8* Out) {
  for (UINTN I = 0; I + 1 < DigitCount; I += 2)
    *Out++ = static_cast<UINT8>(HexValue(Digits[I]) << 4 | HexValue(Digits[I + 1]));
  if (DigitCount % 2 != 0) *Out = HexValue(Digits[DigitCount - 1]);
}

VOID DecodeHexName(const CHAR16* Digits, UINTN* Count, CHAR16* Name) {
  if (*Count == 0) return;
  UINTN Decoded = 0;
  for (; Decoded + 1 < *Count; ++Decoded, Digits += kNameDigitsPerChar) {
    UINT32 Char = 0;
    UINTN I = 0;
    // Checked in order, so a NUL ends the group before anything after it is read.
    for (; I < kNameDigitsPerChar && HexValue(Digits[I]) != kNotHex; ++I) Char = Char << 4 | HexValue(Digits[I]);
    if (I != kNameDigitsPerChar) break;
    Name[Decoded] = static_cast<CHAR16>(Char);
  }
  Name[Decoded] = 0;
  *Count = Decoded;
}

EFI_STATUS LocateConfigPath(const CHAR16* Configuration, EFI_HANDLE* Handle) {
  const CHAR16* At = Configuration;
  while (*At != 0 && !(*At == u'&' && MatchesKeyword(At + 1, u"PATH="))) ++At;
  if (*At == 0) return EFI_NOT_FOUND;
  const CHAR16* Digits = At + 6;
  UINTN DigitCount = 0;
  while (HexValue(Digits[DigitCount]) != kNotHex) ++DigitCount;
  // An odd last digit has no byte of its own in the path.
  const UINTN Length = DigitCount / 2;
  if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return EFI_NOT_FOUND;
  VOID* Path = nullptr;
  EFI_STATUS Status = BootServices->AllocatePool(EfiBootServicesData, Length, &Path);
  if (EFI_ERROR(Status)) return Status;
  DecodeHexBytes(Digits, Length * 2, static_cast<UINT8*>(Path));
  if (IsUsableDevicePath(static_cast<const UINT8*>(Path), Length)) {
    auto* Remaining = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path);
    Status = BootServices->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Remaining, Handle);
  } else {
    Status = EFI_NOT_FOUND;
  }
  BootServices->FreePool(Path);
  return Status;
}

EFI_STATUS EFIAPI VariableExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const EFI_STRING Request,
                                        EFI_STRING* Progress, EFI_STRING* Results) {
  if (Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  if (Request == nullptr) {
    *Progress = nullptr;
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing = LocateRouting(&Status);
  if (EFI_ERROR(Status)) return Status;
  if (!MatchesKeyword(Request, u"GUID=")) {
    *Progress = Request;
    return EFI_INVALID_PARAMETER;
  }
  ConfigHeader Header;
  switch (ReadHeader(Request, Header)) {
    case HeaderFault::None:
      break;
    case HeaderFault::GuidEnd:
      *Progress = Request;
      return EFI_INVALID_PARAMETER;
    case HeaderFault::NameKeyword:
    case HeaderFault::NameEnd:
      *Progress = const_cast<CHAR16*>(Header.GuidEnd);
      return EFI_INVALID_PARAMETER;
  }
  VOID* Data = nullptr;
  UINTN DataSize = 0;
  Status = ReadVariableAlloc(Header.Name, &Header.Guid, nullptr, &DataSize, &Data);
  if (EFI_ERROR(Status)) {
    FreeIfAny(Data);
    *Progress = Request;
    return Status;
  }
  // The PATH element (or whatever stands after the name) is passed over.
  const CHAR16* Next = Header.NameEnd + 1;
  while (*Next != 0 && *Next != u'&') ++Next;
  if (*Next == 0) {
    Status = ExtractWholeVariable(Routing, Request, static_cast<UINT8*>(Data), DataSize, Progress, Results);
  } else if (!MatchesKeyword(Next + 1, u"OFFSET=")) {
    *Progress = const_cast<CHAR16*>(Next);
    Status = EFI_INVALID_PARAMETER;
  } else {
    Status = Routing->BlockToConfig(Routing, Request, static_cast<UINT8*>(Data), DataSize, Results, Progress);
  }
  FreeIfAny(Data);
  return Status;
}

EFI_STATUS EFIAPI VariableRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const EFI_STRING Configuration,
                                      EFI_STRING* Progress) {
  if (Progress == nullptr) return EFI_INVALID_PARAMETER;
  if (Configuration == nullptr) {
    *Progress = nullptr;
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing = LocateRouting(&Status);
  if (EFI_ERROR(Status)) return Status;
  if (!MatchesKeyword(Configuration, u"GUID=")) {
    *Progress = Configuration;
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(LocateConfigPath(Configuration, &Handle))) return EFI_NOT_FOUND;
  ConfigHeader Header;
  switch (ReadHeader(Configuration, Header)) {
    case HeaderFault::None:
      break;
    case HeaderFault::GuidEnd:
      // The character after the digits, or the NUL when the string ends among them.
      *Progress = const_cast<CHAR16*>(Header.GuidEnd);
      return EFI_INVALID_PARAMETER;
    case HeaderFault::NameKeyword:
      *Progress = const_cast<CHAR16*>(Header.GuidEnd);
      return EFI_INVALID_PARAMETER;
    case HeaderFault::NameEnd:
      *Progress = const_cast<CHAR16*>(Header.NameEnd);
      return EFI_INVALID_PARAMETER;
  }
  UINT32 Attributes = 0;
  UINTN Size = 0;
  VOID* Data = nullptr;
  Status = ReadVariableAlloc(Header.Name, &Header.Guid, &Attributes, &Size, &Data);
  if (Status == EFI_NOT_FOUND) {
    // A new variable starts empty. Any other failure to read an existing
    // one stops here: writing a block rebuilt from nothing would lose its data.
    FreeIfAny(Data);
    Data = nullptr;
    Size = 0;
    Attributes = kNewVariableAttributes;
  } else if (EFI_ERROR(Status)) {
    FreeIfAny(Data);
    return Status;
  }
  auto* Block = static_cast<UINT8*>(Data);
  Status = ApplyConfiguration(Routing, Configuration, &Block, &Size, Progress);
  // A zero-size write would delete the variable instead of storing it.
  if (!EFI_ERROR(Status) && Size != 0) {
    Status = RuntimeServices->SetVariable(Header.Name, &Header.Guid, Attributes, Size, Block);
    // Nothing was stored: Progress at the NUL, where ConfigToBlock left it,
    // would say that every name/value pair was.
    if (EFI_ERROR(Status)) *Progress = Configuration;
  }
  FreeIfAny(Block);
  return Status;
}
