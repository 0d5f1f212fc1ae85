// Registration of the console font with the HII database, run by
// FontRegistrationEvent: the font file of the first firmware volume that
// carries one, or else the built-in font, registered under FontFileGuid
// once per driver load.
#include "console/graphics_console.h"
#include "firmware/firmware_volume2.h"
#include "firmware/hii_database.h"
#include "library/module_state.h"

// Located by the first run that gets that far; kept for later runs.
MODULE_STATE EFI_HII_DATABASE_PROTOCOL* HiiDatabase = nullptr;

namespace {

// Name of the font file, and the GUID of the package list registered.
constexpr EFI_GUID FontFileGuid = {0xDAC2B117, 0xB5FB, 0x4964, {0xA3, 0x12, 0x0D, 0xCC, 0x77, 0x06, 0x1B, 0x9B}};
// What the font file's section must begin with.
constexpr EFI_GUID FontSectionSubtypeGuid = {
    0xA7FE7491, 0x2C54, 0x4F72, {0xB8, 0x0E, 0x76, 0x49, 0xA8, 0x21, 0x01, 0x93}};

constexpr UINT32 EndPackage = sizeof(EFI_HII_PACKAGE_HEADER) | (static_cast<UINT32>(EFI_HII_PACKAGE_END) << 24);

struct FontPackage {
  const UINT8* Bytes;
  UINT32 Length;
};

// The package length: the low 24 bits of its first 32-bit word.
UINT32 PackageLength(const UINT8* Package) {
  return Package[0] | (static_cast<UINT32>(Package[1]) << 8) | (static_cast<UINT32>(Package[2]) << 16);
}

// A font section: the sub-type GUID, then a package that lies wholly within
// what ReadSection returned. A package claiming more than that would be
// copied from past the end of the section, so such a section is passed over.
bool IsFontSection(const UINT8* Section, UINTN Size, FontPackage* Package) {
  if (Size < sizeof(EFI_GUID) + sizeof(EFI_HII_PACKAGE_HEADER)) return false;
  if (CompareMemory(Section, &FontSectionSubtypeGuid, sizeof(EFI_GUID)) != 0) return false;
  const UINT8* Bytes = Section + sizeof(EFI_GUID);
  const UINT32 Length = PackageLength(Bytes);
  if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || Length > Size - sizeof(EFI_GUID)) return false;
  *Package = {Bytes, Length};
  return true;
}

// The first volume, in handle order, whose font file has a font section as
// its first freeform sub-type GUID section; later sections and volumes are
// not looked at. Returns that section's buffer (the caller frees it), or
// null when no volume has one.
VOID* FindFontSection(const EFI_HANDLE* Handles, UINTN Count, FontPackage* Package) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume = nullptr;
    if (EFI_ERROR(BootServices->HandleProtocol(Handles[Index], &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID,
                                               reinterpret_cast<VOID**>(&Volume)))) {
      continue;
    }
    VOID* Section = nullptr;
    UINTN Size = 0;
    UINT32 AuthenticationStatus = 0;
    if (EFI_ERROR(Volume->ReadSection(Volume, &FontFileGuid, EFI_SECTION_FREEFORM_SUBTYPE_GUID, 0, &Section, &Size,
                                      &AuthenticationStatus)) ||
        Section == nullptr) {
      continue;
    }
    if (IsFontSection(static_cast<const UINT8*>(Section), Size, Package)) return Section;
    BootServices->FreePool(Section);
  }
  return nullptr;
}

// The package list: FontFileGuid and its length, the package, the end package.
VOID RegisterPackageList(const FontPackage& Package) {
  const UINT32 ListLength = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + Package.Length + sizeof(EFI_HII_PACKAGE_HEADER);
  auto* List = static_cast<UINT8*>(AllocateBootPool(ListLength));
  if (List == nullptr) return;
  auto* Header = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(List);
  Header->PackageListGuid = FontFileGuid;
  Header->PackageLength = ListLength;
  BootServices->CopyMem(List + sizeof(EFI_HII_PACKAGE_LIST_HEADER), Package.Bytes, Package.Length);
  CopyMemory(List + sizeof(EFI_HII_PACKAGE_LIST_HEADER) + Package.Length, &EndPackage, sizeof(EndPackage));
  // The database keeps a copy of its own; neither the status nor the handle
  // is of use here.
  EFI_HII_HANDLE Handle = nullptr;
  HiiDatabase->NewPackageList(HiiDatabase, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(List), nullptr, &Handle);
  BootServices->FreePool(List);
}

}  // namespace

VOID EFIAPI FontRegistrationNotify(EFI_EVENT Event, VOID* Context) {
  UINTN HandleCount = 0;
  EFI_HANDLE* Handles = nullptr;
  // Without a volume list nothing is decided yet: the event stays open and
  // runs again when an HII database is installed.
  if (EFI_ERROR(BootServices->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr, &HandleCount,
                                                 &Handles))) {
    return;
  }

  FontPackage Package = {BuiltInFontPackage, static_cast<UINT32>(BuiltInFontPackageSize)};
  VOID* Section = FindFontSection(Handles, HandleCount, &Package);

  BOOLEAN DatabaseFound = HiiDatabase != nullptr;
  if (!DatabaseFound) {
    DatabaseFound = !EFI_ERROR(
        BootServices->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&HiiDatabase)));
    if (!DatabaseFound) HiiDatabase = nullptr;
  }
  if (DatabaseFound) RegisterPackageList(Package);

  if (Section != nullptr) BootServices->FreePool(Section);
  BootServices->FreePool(Handles);
  // With no database yet the event stays open too: it was registered for the
  // database's installation, and that run registers the font.
  if (!DatabaseFound) return;
  // Event is FontRegistrationEvent, the one event this notify is set on.
  BootServices->CloseEvent(Event);
  FontRegistrationEvent = nullptr;
}
