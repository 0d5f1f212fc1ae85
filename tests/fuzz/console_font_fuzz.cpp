// Fuzz target: the console's font registration from firmware-volume section
// data. Any number of volumes, font files with sections of any type, sub-
// type GUID and contents (packages whose length says anything, cut short or
// padded), the HII database present at load or installed later, and the
// services the registration calls failing. It checks what the registration
// promises: at most one package list per driver load, registered under the
// font file's GUID with the right length and closing end package; the
// package copied from the first volume whose font file's first freeform
// section holds a whole one, else the built-in font; nothing read past a
// section (each is a pool block of exactly its size); every buffer freed;
// the event closed once the database was found.
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "console/graphics_console.h"
#include "firmware/firmware_volume2.h"
#include "host/devices/firmware_volume_model.h"
#include "host/devices/hii_database_model.h"
#include "host/testing/test_font.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" EFI_STATUS EFIAPI GraphicConsoleDxeEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table);

namespace {

using Bytes = std::vector<UINT8>;

constexpr EFI_GUID FontFileGuid = {0xDAC2B117, 0xB5FB, 0x4964, {0xA3, 0x12, 0x0D, 0xCC, 0x77, 0x06, 0x1B, 0x9B}};
constexpr EFI_GUID FontSectionSubtypeGuid = {
    0xA7FE7491, 0x2C54, 0x4F72, {0xB8, 0x0E, 0x76, 0x49, 0xA8, 0x21, 0x01, 0x93}};
constexpr EFI_GUID OtherGuid = {0x0BADF00D, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};
constexpr EFI_SECTION_TYPE SectionTypes[] = {EFI_SECTION_FREEFORM_SUBTYPE_GUID, EFI_SECTION_FREEFORM_SUBTYPE_GUID, 0x19,
                                             0x10, 0x01};

// A section's data after its sub-type GUID: a simple font package, its
// length field and its end as the input says, or bytes of any kind.
Bytes PackageData(FuzzedDataProvider& In) {
  if (In.ConsumeBool()) return In.ConsumeBytes<UINT8>(In.ConsumeIntegralInRange<size_t>(0, 80));
  std::vector<host::NarrowGlyphBits> Glyphs;
  const int Count = In.ConsumeIntegralInRange(0, 4);
  for (int I = 0; I < Count; ++I)
    Glyphs.push_back(host::TestNarrowGlyph(In.ConsumeIntegralInRange<CHAR16>(0x20, 0x7E)));
  Bytes Package = host::SimpleFontPackage(Glyphs);
  if (In.ConsumeIntegralInRange(0, 3) == 0) {
    const UINT32 Length = In.ConsumeIntegralInRange<UINT32>(0, 0xFFFFFF);
    Package[0] = UINT8(Length), Package[1] = UINT8(Length >> 8), Package[2] = UINT8(Length >> 16);
  }
  if (In.ConsumeIntegralInRange(0, 3) == 0) Package.resize(In.ConsumeIntegralInRange<size_t>(0, Package.size() + 8));
  return Package;
}

// The package a volume's font file offers, as the registration must see it.
std::optional<Bytes> OfferedPackage(const std::vector<host::FvSection>& Sections) {
  for (const auto& Section : Sections) {
    if (Section.Type != EFI_SECTION_FREEFORM_SUBTYPE_GUID) continue;
    // Only the first freeform sub-type GUID section counts.
    const Bytes& C = Section.Contents;
    if (C.size() < 20 || std::memcmp(C.data(), &FontSectionSubtypeGuid, 16) != 0) return std::nullopt;
    const UINT32 Length = C[16] | (UINT32(C[17]) << 8) | (UINT32(C[18]) << 16);
    if (Length < 4 || Length > C.size() - 16) return std::nullopt;
    return Bytes(C.begin() + 16, C.begin() + 16 + Length);
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzedDataProvider In(Data, Size);
  host::ResetModuleState();
  host::Platform Platform;
  host::HiiDatabase Database;

  std::vector<std::unique_ptr<host::FirmwareVolume>> Volumes(In.ConsumeIntegralInRange<size_t>(0, 3));
  std::optional<Bytes> Expected;
  bool Decided = false;
  for (auto& Volume : Volumes) {
    Volume = std::make_unique<host::FirmwareVolume>();
    std::vector<host::FvSection> Sections(In.ConsumeIntegralInRange<size_t>(0, 3));
    for (auto& Section : Sections) {
      const EFI_SECTION_TYPE Type = SectionTypes[In.ConsumeIntegralInRange<size_t>(0, std::size(SectionTypes) - 1)];
      const EFI_GUID& SubType = In.ConsumeIntegralInRange(0, 3) != 0 ? FontSectionSubtypeGuid : OtherGuid;
      Section = host::FreeformSubtypeGuidSection(SubType, PackageData(In));
      Section.Type = Type;
      if (In.ConsumeIntegralInRange(0, 5) == 0) Section.Contents.resize(In.ConsumeIntegralInRange<size_t>(0, 24));
    }
    const bool Named = In.ConsumeIntegralInRange(0, 4) != 0;
    if (!Decided && Named) {
      Expected = OfferedPackage(Sections);
      Decided = Expected.has_value();
    }
    Volume->AddFile(Named ? FontFileGuid : OtherGuid, std::move(Sections));
    EFI_HANDLE Handle = nullptr;
    FUZZ_CHECK(Volume->Install(&Handle) == EFI_SUCCESS);
  }
  const bool DatabaseFirst = In.ConsumeIntegralInRange(0, 3) != 0;
  if (DatabaseFirst) {
    EFI_HANDLE Handle = nullptr;
    FUZZ_CHECK(Database.Install(&Handle) == EFI_SUCCESS);
  }
  bool Faults = false;
  if (In.ConsumeIntegralInRange(0, 3) == 0) {
    static const char* const Services[] = {"LocateHandleBuffer", "HandleProtocol", "ReadSection", "LocateProtocol",
                                           "AllocatePool",       "NewPackageList", "CreateEvent", "SignalEvent"};
    Platform.faults.Fail(Services[In.ConsumeIntegralInRange<size_t>(0, std::size(Services) - 1)],
                         In.ConsumeIntegralInRange(1, 3), EFI_DEVICE_ERROR);
    Faults = true;
  }

  FUZZ_CHECK(GraphicConsoleDxeEntry(Platform.NewImageHandle(), Platform.SystemTable()) == EFI_SUCCESS);
  if (!DatabaseFirst) {
    EFI_HANDLE Handle = nullptr;
    FUZZ_CHECK(Database.Install(&Handle) == EFI_SUCCESS);
  }
  Platform.faults.Clear();

  const auto& Calls = Database.NewPackageListCalls();
  FUZZ_CHECK(Calls.size() <= 1);
  // With no volume to list, nothing is decided and nothing registered.
  if (!Faults) FUZZ_CHECK(Calls.size() == (Volumes.empty() ? 0u : 1u));
  if (Calls.size() == 1) {
    const Bytes& List = Calls[0].Bytes;
    FUZZ_CHECK(List.size() >= 28 && std::memcmp(List.data(), &FontFileGuid, 16) == 0);
    const UINT32 Length = List[16] | (UINT32(List[17]) << 8) | (UINT32(List[18]) << 16) | (UINT32(List[19]) << 24);
    FUZZ_CHECK(Length == List.size());
    FUZZ_CHECK(Bytes(List.end() - 4, List.end()) == (Bytes{0x04, 0x00, 0x00, 0xDF}));
    const Bytes Package(List.begin() + 20, List.end() - 4);
    if (!Faults) {
      const Bytes BuiltIn(BuiltInFontPackage, BuiltInFontPackage + BuiltInFontPackageSize);
      FUZZ_CHECK(Package == (Expected ? *Expected : BuiltIn));
    }
    // Once registered, the event is closed and no later database brings a second list.
    FUZZ_CHECK(FontRegistrationEvent == nullptr || Platform.Event(FontRegistrationEvent) == nullptr ||
               Platform.Event(FontRegistrationEvent)->Closed);
  }
  for (const auto& What : Platform.Misuses()) std::fprintf(stderr, "misuse: %s\n", What.c_str());
  fuzz::CheckPlatformClean(Platform);
  return 0;
}
