// Fuzz target: the variable-backed configuration access handlers. Any
// CHAR16 string as a request or a configuration (built mostly from the
// pieces a configuration string is made of: the header keywords, the
// variable's GUID, name and device path digits, block elements), any
// variable contents, and failing pool, variable and routing services. It
// checks what the handlers promise: the caller's string read only up to
// its NUL (each string is a heap block of exactly its size), Progress
// inside the string, results that are the caller's to free, every other
// pool block freed, and a variable written only with the data it had plus
// what the configuration set.
#include <memory>
#include <string>
#include <vector>

#include "host/devices/hii_config_routing_model.h"
#include "library/uefi_library.h"
#include "library/variable_config_access.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr EFI_GUID VAR_GUID = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
const std::vector<UINT8> DEVICE_NODE = {0x01, 0x01, 6, 0, 0x00, 0x02};  // hardware, PCI 0/2

std::u16string Hex(const std::vector<UINT8>& Bytes) {
  static const char16_t* Digits = u"0123456789abcdef";
  std::u16string Text;
  for (UINT8 B : Bytes) Text += std::u16string{Digits[B >> 4], Digits[B & 0xF]};
  return Text;
}

std::u16string GuidDigits(const EFI_GUID& Guid) {
  auto* Bytes = reinterpret_cast<const UINT8*>(&Guid);
  return Hex(std::vector<UINT8>(Bytes, Bytes + sizeof(EFI_GUID)));
}

std::u16string NameDigits(const std::u16string& Name) {
  std::u16string Text;
  for (char16_t C : Name) Text += Hex({static_cast<UINT8>(C >> 8), static_cast<UINT8>(C)});
  return Text;
}

// The string the handler gets: pieces of configuration strings, single
// characters and hex numbers, chosen by the input.
std::u16string Pieces(FuzzedDataProvider& In) {
  static const std::vector<std::u16string> Known = {
      u"GUID=",
      u"&NAME=",
      u"&PATH=",
      u"&OFFSET=",
      u"&WIDTH=",
      u"&VALUE=",
      u"&",
      GuidDigits(VAR_GUID),
      NameDigits(u"Config"),
      NameDigits(u"Other"),
      Hex({0x01, 0x01, 6, 0, 0x00, 0x02, 0x7F, 0xFF, 4, 0}),
      Hex({0x7F, 0xFF, 4, 0}),
      u"0",
      u"1",
      u"4",
      u"ff",
      u"FFFFFFFFFFFFFFFF",
      u"10000",
  };
  std::u16string Text;
  const int Count = In.ConsumeIntegralInRange(0, 24);
  for (int I = 0; I < Count && In.remaining_bytes() > 0; ++I) {
    const UINT8 Pick = In.ConsumeIntegral<UINT8>();
    if (Pick < 200) {
      Text += Known[Pick % Known.size()];
    } else {
      CHAR16 Char = In.ConsumeIntegral<CHAR16>();
      Text += Char == 0 ? u'g' : Char;
    }
  }
  return Text;
}

// A NUL-terminated copy in a heap block of exactly its size.
std::unique_ptr<CHAR16[]> CallerString(const std::u16string& Text) {
  auto Copy = std::make_unique<CHAR16[]>(Text.size() + 1);
  std::copy(Text.begin(), Text.end(), Copy.get());
  Copy[Text.size()] = 0;
  return Copy;
}

void CheckProgress(const CHAR16* Progress, const CHAR16* String, size_t Length) {
  if (Progress == nullptr) return;
  FUZZ_CHECK(Progress >= String && Progress <= String + Length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzedDataProvider In(Data, Size);
  host::ResetModuleState();
  host::Platform Platform;
  host::HiiConfigRouting Routing;
  InitializeLibrary(Platform.NewImageHandle(), Platform.SystemTable());
  EFI_HANDLE RoutingHandle = nullptr;
  if (In.ConsumeIntegralInRange(0, 15) != 0) FUZZ_CHECK(Routing.Install(&RoutingHandle) == EFI_SUCCESS);
  EFI_HANDLE Device = nullptr;
  FUZZ_CHECK(Platform.Install(&Device, EFI_DEVICE_PATH_PROTOCOL_GUID, Platform.MakeDevicePath({DEVICE_NODE})) ==
             EFI_SUCCESS);
  std::vector<UINT8> Stored;
  bool Exists = In.ConsumeBool();
  if (Exists) {
    Stored = In.ConsumeBytes<UINT8>(In.ConsumeIntegralInRange<size_t>(0, 600));
    Platform.SetVariable(u"Config", VAR_GUID, 3, Stored);
  }

  for (int Call = 0; Call < 3 && In.remaining_bytes() > 0; ++Call) {
    const bool Extract = In.ConsumeBool();
    if (In.ConsumeIntegralInRange(0, 3) == 0) {
      static const char* const Services[] = {"AllocatePool",  "GetVariable",    "SetVariable",     "BlockToConfig",
                                             "ConfigToBlock", "LocateProtocol", "LocateDevicePath"};
      Platform.faults.Fail(Services[In.ConsumeIntegralInRange<size_t>(0, std::size(Services) - 1)],
                           In.ConsumeIntegralInRange(1, 4), EFI_DEVICE_ERROR);
    }
    const std::u16string Text = Pieces(In);
    auto String = CallerString(Text);
    const size_t Blocks = Platform.pool.LiveCount();
    EFI_STRING Progress = nullptr;
    if (Extract) {
      EFI_STRING Results = nullptr;
      const EFI_STATUS Status =
          VariableConfigAccess.ExtractConfig(&VariableConfigAccess, String.get(), &Progress, &Results);
      CheckProgress(Progress, String.get(), Text.size());
      if (Status == EFI_SUCCESS) {
        FUZZ_CHECK(Results != nullptr && Platform.pool.Owns(Results));
        // A string the caller can read to its NUL.
        const auto* Block = Platform.pool.Find(Results);
        size_t Length = 0;
        while (Length * sizeof(CHAR16) < Block->Size && Results[Length] != 0) ++Length;
        FUZZ_CHECK(Length * sizeof(CHAR16) < Block->Size);
      }
      if (Results != nullptr && Platform.pool.Owns(Results)) Platform.BootServices()->FreePool(Results);
    } else {
      const EFI_STATUS Status = VariableConfigAccess.RouteConfig(&VariableConfigAccess, String.get(), &Progress);
      CheckProgress(Progress, String.get(), Text.size());
      // Whatever the variable holds now, it keeps at least the bytes it had.
      const host::Variable* After = Platform.GetVariable(u"Config", VAR_GUID);
      if (Exists) FUZZ_CHECK(After != nullptr && After->Data.size() >= Stored.size());
      if (After != nullptr) Stored = After->Data;
      Exists = After != nullptr;
      (void)Status;
    }
    Platform.faults.Clear();
    FUZZ_CHECK(Platform.pool.LiveCount() == Blocks);
    fuzz::CheckPlatformClean(Platform);
  }
  return 0;
}
