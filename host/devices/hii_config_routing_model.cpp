// The HII configuration routing model: parsing of block elements, the two
// conversions between block and configuration string, and the protocol's
// service functions.
#include "host/devices/hii_config_routing_model.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "host/devices/model_of.h"
#include "host/platform/platform.h"
#include "host/platform/unimplemented.h"

namespace host {

namespace {

constexpr size_t NO_FAULT = std::u16string::npos;

int HexDigit(char16_t Char) {
  if (Char >= u'0' && Char <= u'9') return Char - u'0';
  if (Char >= u'a' && Char <= u'f') return Char - u'a' + 10;
  if (Char >= u'A' && Char <= u'F') return Char - u'A' + 10;
  return -1;
}

// One block element: OFFSET, WIDTH and, in responses, the VALUE digits.
struct Element {
  size_t Start = 0;  // the "&" that opens it
  size_t End = 0;    // just past it
  UINT64 Offset = 0;
  UINT64 Width = 0;
  std::u16string Value;
};

// Reads Keyword and the hexadecimal digits after it (at least one).
bool ReadField(const std::u16string& S, size_t& Pos, std::u16string_view Keyword, std::u16string& Digits) {
  if (S.compare(Pos, Keyword.size(), Keyword) != 0) return false;
  const size_t First = Pos += Keyword.size();
  while (Pos < S.size() && HexDigit(S[Pos]) >= 0) ++Pos;
  Digits = S.substr(First, Pos - First);
  return !Digits.empty();
}

bool ToNumber(const std::u16string& Digits, UINT64& Value) {
  const size_t Significant = Digits.find_first_not_of(u'0');
  if (Significant != std::u16string::npos && Digits.size() - Significant > 16) return false;
  Value = 0;
  for (char16_t Digit : Digits) Value = Value << 4 | static_cast<UINT64>(HexDigit(Digit));
  return true;
}

// Splits a configuration string into its block elements. Returns kNoFault,
// or the index at which the fault is reported.
size_t ParseElements(const std::u16string& S, bool WithValue, std::vector<Element>& Elements) {
  if (S.compare(0, 5, u"GUID=") != 0) return 0;
  size_t Pos = S.find(u"&OFFSET=");
  while (Pos != std::u16string::npos && Pos < S.size()) {
    Element E;
    E.Start = Pos;
    std::u16string OffsetDigits, WidthDigits;
    if (!ReadField(S, Pos, u"&OFFSET=", OffsetDigits) || !ReadField(S, Pos, u"&WIDTH=", WidthDigits) ||
        (WithValue && !ReadField(S, Pos, u"&VALUE=", E.Value)))
      return E.Start;
    if (!ToNumber(OffsetDigits, E.Offset) || !ToNumber(WidthDigits, E.Width) || E.Width == 0 ||
        E.Offset + E.Width < E.Offset || (E.Value.size() + 1) / 2 > E.Width)
      return E.Start;
    E.End = Pos;
    Elements.push_back(E);
  }
  return NO_FAULT;
}

std::u16string ValueDigits(const UINT8* Bytes, UINT64 Width) {
  static constexpr char16_t DIGITS[] = u"0123456789abcdef";
  std::u16string Text;
  for (UINT64 I = Width; I-- > 0;) {
    Text += DIGITS[Bytes[I] >> 4];
    Text += DIGITS[Bytes[I] & 0xF];
  }
  return Text;
}

// The VALUE digits as a little-endian number of Width bytes.
void StoreValue(const std::u16string& Digits, UINT8* Bytes, UINT64 Width) {
  for (UINT64 I = 0; I < Width; ++I) {
    const size_t Low = 2 * I + 1, High = 2 * I + 2;  // counted from the last digit
    const int LowNibble = Low <= Digits.size() ? HexDigit(Digits[Digits.size() - Low]) : 0;
    const int HighNibble = High <= Digits.size() ? HexDigit(Digits[Digits.size() - High]) : 0;
    Bytes[I] = static_cast<UINT8>(HighNibble << 4 | LowNibble);
  }
}

}  // namespace

// The protocol record handed to modules, followed by what the service
// functions need to find the model again from This.
struct HiiConfigRouting::Interface {
  EFI_HII_CONFIG_ROUTING_PROTOCOL Protocol;
  InterfaceRegistration Registered;
};

namespace {

HiiConfigRouting* Model(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const char* Service) {
  return ModelOf<HiiConfigRouting>(This, "EFI_HII_CONFIG_ROUTING_PROTOCOL", Service);
}


EFI_STATUS EFIAPI ServiceExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL*, const EFI_STRING, EFI_STRING*,
                                       EFI_STRING*) {
  return NotModelled("HII config routing", "ExtractConfig");
}

EFI_STATUS EFIAPI ServiceExportConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL*, EFI_STRING*) {
  return NotModelled("HII config routing", "ExportConfig");
}

EFI_STATUS EFIAPI ServiceRouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL*, const EFI_STRING, EFI_STRING*) {
  return NotModelled("HII config routing", "RouteConfig");
}

EFI_STATUS EFIAPI ServiceBlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const EFI_STRING ConfigRequest,
                                       const UINT8* Block, const UINTN BlockSize, EFI_STRING* Config,
                                       EFI_STRING* Progress) {
  HiiConfigRouting* Self = Model(This, "BlockToConfig");
  return Self == nullptr ? EFI_INVALID_PARAMETER
                         : Self->BlockToConfig(ConfigRequest, Block, BlockSize, Config, Progress);
}

EFI_STATUS EFIAPI ServiceConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const EFI_STRING ConfigResp,
                                       UINT8* Block, UINTN* BlockSize, EFI_STRING* Progress) {
  HiiConfigRouting* Self = Model(This, "ConfigToBlock");
  return Self == nullptr ? EFI_INVALID_PARAMETER : Self->ConfigToBlock(ConfigResp, Block, BlockSize, Progress);
}

EFI_STATUS EFIAPI ServiceGetAltConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL*, const EFI_STRING, const EFI_GUID*,
                                      const EFI_STRING, const EFI_DEVICE_PATH_PROTOCOL*, const UINT16*, EFI_STRING*) {
  return NotModelled("HII config routing", "GetAltConfig");
}

}  // namespace

HiiConfigRouting::HiiConfigRouting() : Interface_(std::make_unique<Interface>()) {
  Interface_->Registered.Add(&Interface_->Protocol, "EFI_HII_CONFIG_ROUTING_PROTOCOL", this);
  EFI_HII_CONFIG_ROUTING_PROTOCOL& P = Interface_->Protocol;
  P.ExtractConfig = ServiceExtractConfig;
  P.ExportConfig = ServiceExportConfig;
  P.RouteConfig = ServiceRouteConfig;
  P.BlockToConfig = ServiceBlockToConfig;
  P.ConfigToBlock = ServiceConfigToBlock;
  P.GetAltConfig = ServiceGetAltConfig;
}

HiiConfigRouting::~HiiConfigRouting() = default;

EFI_HII_CONFIG_ROUTING_PROTOCOL* HiiConfigRouting::Protocol() { return &Interface_->Protocol; }

EFI_STATUS HiiConfigRouting::Install(EFI_HANDLE* Handle) {
  return Platform::Current().Install(Handle, EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, Protocol());
}

EFI_STATUS HiiConfigRouting::BlockToConfig(const CHAR16* Request, const UINT8* Block, UINTN BlockSize,
                                           EFI_STRING* Config, EFI_STRING* Progress) {
  if (auto S = Platform::Current().faults.Check("BlockToConfig")) return *S;
  if (Request == nullptr || Block == nullptr || Config == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  BlockToConfigCalls_.push_back({Request, std::vector<UINT8>(Block, Block + BlockSize), EFI_SUCCESS});
  auto Finish = [&](EFI_STATUS Status, size_t ProgressAt) {
    *Progress = const_cast<CHAR16*>(Request) + ProgressAt;
    return BlockToConfigCalls_.back().Status = Status;
  };

  const std::u16string S(Request);
  std::vector<Element> Elements;
  size_t Fault = ParseElements(S, false, Elements);
  if (Fault == NO_FAULT && Elements.empty()) Fault = 0;
  if (Fault != NO_FAULT) return Finish(EFI_INVALID_PARAMETER, Fault);
  for (const Element& E : Elements)
    if (E.Offset + E.Width > BlockSize) return Finish(EFI_DEVICE_ERROR, E.Start);

  std::u16string Result = S.substr(0, Elements.front().Start);
  for (const Element& E : Elements)
    Result += S.substr(E.Start, E.End - E.Start) + u"&VALUE=" + ValueDigits(Block + E.Offset, E.Width);
  const size_t Bytes = (Result.size() + 1) * sizeof(CHAR16);
  auto* Text = static_cast<CHAR16*>(Platform::Current().pool.Allocate(Bytes, EfiBootServicesData));
  if (Text == nullptr) return Finish(EFI_OUT_OF_RESOURCES, 0);
  std::memcpy(Text, Result.c_str(), Bytes);
  *Config = Text;
  return Finish(EFI_SUCCESS, S.size());
}

EFI_STATUS HiiConfigRouting::ConfigToBlock(const CHAR16* Configuration, UINT8* Block, UINTN* BlockSize,
                                           EFI_STRING* Progress) {
  if (auto S = Platform::Current().faults.Check("ConfigToBlock")) return *S;
  if (Configuration == nullptr || BlockSize == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  ConfigToBlockCalls_.push_back({Configuration, Block != nullptr, *BlockSize, EFI_SUCCESS});
  auto Finish = [&](EFI_STATUS Status) { return ConfigToBlockCalls_.back().Status = Status; };
  if (Block == nullptr) return Finish(EFI_INVALID_PARAMETER);

  const std::u16string S(Configuration);
  std::vector<Element> Elements;
  const size_t Fault = ParseElements(S, true, Elements);
  if (Fault != NO_FAULT) {
    *Progress = const_cast<CHAR16*>(Configuration) + Fault;
    return Finish(EFI_INVALID_PARAMETER);
  }
  UINT64 Needed = 0;
  for (const Element& E : Elements) Needed = std::max(Needed, E.Offset + E.Width);
  if (Needed > *BlockSize) {
    *BlockSize = Needed;
    return Finish(EFI_BUFFER_TOO_SMALL);
  }
  for (const Element& E : Elements) StoreValue(E.Value, Block + E.Offset, E.Width);
  if (!Elements.empty()) *BlockSize = Needed - 1;
  *Progress = const_cast<CHAR16*>(Configuration) + S.size();
  return Finish(EFI_SUCCESS);
}

}  // namespace host
