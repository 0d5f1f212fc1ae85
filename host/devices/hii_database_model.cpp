// The HII database model: package list checks and copies, the system font
// built from simple font packages, and the protocol's service functions.
#include "host/devices/hii_database_model.h"

#include <algorithm>
#include <cstring>

#include "host/devices/model_of.h"
#include "host/platform/platform.h"
#include "host/platform/unimplemented.h"

namespace host {

namespace {

constexpr size_t LIST_HEADER_SIZE = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr size_t PACKAGE_HEADER_SIZE = sizeof(EFI_HII_PACKAGE_HEADER);
constexpr size_t SIMPLE_FONT_HEADER_SIZE = sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR);

UINT32 ReadUint32(const UINT8* Bytes) {
  UINT32 Value;
  std::memcpy(&Value, Bytes, sizeof Value);
  return Value;
}

UINT16 ReadUint16(const UINT8* Bytes) {
  UINT16 Value;
  std::memcpy(&Value, Bytes, sizeof Value);
  return Value;
}

}  // namespace

// The protocol record handed to modules, followed by what the service
// functions need to find the model again from This.
struct HiiDatabase::Interface {
  EFI_HII_DATABASE_PROTOCOL Protocol;
  InterfaceRegistration Registered;
};

namespace {

HiiDatabase* Model(const EFI_HII_DATABASE_PROTOCOL* This, const char* Service) {
  return ModelOf<HiiDatabase>(This, "EFI_HII_DATABASE_PROTOCOL", Service);
}


EFI_STATUS EFIAPI ServiceNewPackageList(const EFI_HII_DATABASE_PROTOCOL* This,
                                        const EFI_HII_PACKAGE_LIST_HEADER* PackageList, EFI_HANDLE DriverHandle,
                                        EFI_HII_HANDLE* Handle) {
  HiiDatabase* Self = Model(This, "NewPackageList");
  return Self == nullptr ? EFI_INVALID_PARAMETER : Self->NewPackageList(PackageList, DriverHandle, Handle);
}

EFI_STATUS EFIAPI ServiceRemovePackageList(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle) {
  HiiDatabase* Self = Model(This, "RemovePackageList");
  return Self == nullptr ? EFI_INVALID_PARAMETER : Self->RemovePackageList(Handle);
}

EFI_STATUS EFIAPI ServiceUpdatePackageList(const EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE,
                                           const EFI_HII_PACKAGE_LIST_HEADER*) {
  return NotModelled("HII database", "UpdatePackageList");
}

EFI_STATUS EFIAPI ServiceListPackageLists(const EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType,
                                          const EFI_GUID* PackageGuid, UINTN* HandleBufferLength,
                                          EFI_HII_HANDLE* Handle) {
  HiiDatabase* Self = Model(This, "ListPackageLists");
  return Self == nullptr ? EFI_INVALID_PARAMETER
                         : Self->ListPackageLists(PackageType, PackageGuid, HandleBufferLength, Handle);
}

EFI_STATUS EFIAPI ServiceExportPackageLists(const EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE, UINTN*,
                                            EFI_HII_PACKAGE_LIST_HEADER*) {
  return NotModelled("HII database", "ExportPackageLists");
}

EFI_STATUS EFIAPI ServiceRegisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL*, UINT8, const EFI_GUID*,
                                               EFI_HII_DATABASE_NOTIFY, EFI_HII_DATABASE_NOTIFY_TYPE, EFI_HANDLE*) {
  return NotModelled("HII database", "RegisterPackageNotify");
}

EFI_STATUS EFIAPI ServiceUnregisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL*, EFI_HANDLE) {
  return NotModelled("HII database", "UnregisterPackageNotify");
}

EFI_STATUS EFIAPI ServiceFindKeyboardLayouts(const EFI_HII_DATABASE_PROTOCOL*, UINT16*, EFI_GUID*) {
  return NotModelled("HII database", "FindKeyboardLayouts");
}

EFI_STATUS EFIAPI ServiceGetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL*, const EFI_GUID*, UINT16*,
                                           EFI_HII_KEYBOARD_LAYOUT*) {
  return NotModelled("HII database", "GetKeyboardLayout");
}

EFI_STATUS EFIAPI ServiceSetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL*, const EFI_GUID*) {
  return NotModelled("HII database", "SetKeyboardLayout");
}

EFI_STATUS EFIAPI ServiceGetPackageListHandle(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE PackageListHandle,
                                              EFI_HANDLE* DriverHandle) {
  HiiDatabase* Self = Model(This, "GetPackageListHandle");
  return Self == nullptr ? EFI_INVALID_PARAMETER : Self->GetPackageListHandle(PackageListHandle, DriverHandle);
}

}  // namespace

// ---- Glyph ----------------------------------------------------------------------
Glyph Glyph::FromPicture(const std::vector<std::string>& Rows) {
  Glyph Result;
  Result.Height = static_cast<UINT16>(Rows.size());
  Result.Width = Rows.empty() ? 0 : static_cast<UINT16>(Rows.front().size());
  for (const auto& Row : Rows)
    for (UINT16 X = 0; X < Result.Width; ++X) Result.Pixels.push_back(X < Row.size() && Row[X] == '#');
  return Result;
}

Glyph Glyph::FromNarrow(const UINT8* Rows) {
  Glyph Result{static_cast<UINT16>(EFI_GLYPH_WIDTH), static_cast<UINT16>(EFI_GLYPH_HEIGHT), {}};
  Result.Pixels.reserve(size_t{EFI_GLYPH_WIDTH} * EFI_GLYPH_HEIGHT);
  for (UINTN Y = 0; Y < EFI_GLYPH_HEIGHT; ++Y)
    for (unsigned X = 0; X < 8; ++X) Result.Pixels.push_back((Rows[Y] >> (7 - X)) & 1);
  return Result;
}

Glyph Glyph::FromWide(const UINT8* Left, const UINT8* Right) {
  Glyph Result{static_cast<UINT16>(2 * EFI_GLYPH_WIDTH), static_cast<UINT16>(EFI_GLYPH_HEIGHT), {}};
  Result.Pixels.reserve(size_t{2 * EFI_GLYPH_WIDTH} * EFI_GLYPH_HEIGHT);
  for (UINTN Y = 0; Y < EFI_GLYPH_HEIGHT; ++Y)
    for (unsigned X = 0; X < 16; ++X) Result.Pixels.push_back(((X < 8 ? Left[Y] : Right[Y]) >> (7 - X % 8)) & 1);
  return Result;
}

// ---- HiiDatabase ----------------------------------------------------------------
std::string NewPackageListCall::Text() const {
  return "hii NewPackageList " + GuidText(PackageListGuid) + " " + StatusText(Status);
}

HiiDatabase::HiiDatabase() : Interface_(std::make_unique<Interface>()) {
  Interface_->Registered.Add(&Interface_->Protocol, "EFI_HII_DATABASE_PROTOCOL", this);
  EFI_HII_DATABASE_PROTOCOL& P = Interface_->Protocol;
  P.NewPackageList = ServiceNewPackageList;
  P.RemovePackageList = ServiceRemovePackageList;
  P.UpdatePackageList = ServiceUpdatePackageList;
  P.ListPackageLists = ServiceListPackageLists;
  P.ExportPackageLists = ServiceExportPackageLists;
  P.RegisterPackageNotify = ServiceRegisterPackageNotify;
  P.UnregisterPackageNotify = ServiceUnregisterPackageNotify;
  P.FindKeyboardLayouts = ServiceFindKeyboardLayouts;
  P.GetKeyboardLayout = ServiceGetKeyboardLayout;
  P.SetKeyboardLayout = ServiceSetKeyboardLayout;
  P.GetPackageListHandle = ServiceGetPackageListHandle;
}

HiiDatabase::~HiiDatabase() = default;

EFI_HII_DATABASE_PROTOCOL* HiiDatabase::Protocol() { return &Interface_->Protocol; }

EFI_STATUS HiiDatabase::Install(EFI_HANDLE* Handle) {
  return Platform::Current().Install(Handle, EFI_HII_DATABASE_PROTOCOL_GUID, Protocol());
}

// Walks the packages of a whole list. Every length must stay inside the
// list, and the end package must close it exactly: a list whose lengths do
// not add up is refused as a whole.
bool HiiDatabase::Parse(const std::vector<UINT8>& Bytes, Parsed& Out) {
  if (Bytes.size() < LIST_HEADER_SIZE) return false;
  const size_t ListLength = Bytes.size();
  size_t Offset = LIST_HEADER_SIZE;
  while (ListLength - Offset >= PACKAGE_HEADER_SIZE) {
    const UINT32 Word = ReadUint32(&Bytes[Offset]);
    const UINT32 Length = Word & 0x00FFFFFF;
    const UINT8 Type = static_cast<UINT8>(Word >> 24);
    if (Length < PACKAGE_HEADER_SIZE || Length > ListLength - Offset) return false;
    if (Type == EFI_HII_PACKAGE_END) return Length == PACKAGE_HEADER_SIZE && Offset + Length == ListLength;
    if (Type == EFI_HII_PACKAGE_SIMPLE_FONTS) {
      if (Length < SIMPLE_FONT_HEADER_SIZE) return false;
      const UINT8* Package = &Bytes[Offset];
      const UINTN Narrow = ReadUint16(Package + EFI_OFFSET_OF(EFI_HII_SIMPLE_FONT_PACKAGE_HDR, NumberOfNarrowGlyphs));
      const UINTN Wide = ReadUint16(Package + EFI_OFFSET_OF(EFI_HII_SIMPLE_FONT_PACKAGE_HDR, NumberOfWideGlyphs));
      if (Length != SIMPLE_FONT_HEADER_SIZE + Narrow * sizeof(EFI_NARROW_GLYPH) + Wide * sizeof(EFI_WIDE_GLYPH))
        return false;
      const UINT8* Entry = Package + SIMPLE_FONT_HEADER_SIZE;
      Out.Glyphs.reserve(Out.Glyphs.size() + Narrow + Wide);
      for (UINTN I = 0; I < Narrow; ++I, Entry += sizeof(EFI_NARROW_GLYPH)) {
        const CHAR16 Char = static_cast<CHAR16>(ReadUint16(Entry));
        Out.Glyphs.push_back({Char, Glyph::FromNarrow(Entry + EFI_OFFSET_OF(EFI_NARROW_GLYPH, GlyphCol1)), nullptr});
      }
      for (UINTN I = 0; I < Wide; ++I, Entry += sizeof(EFI_WIDE_GLYPH)) {
        const CHAR16 Char = static_cast<CHAR16>(ReadUint16(Entry));
        Out.Glyphs.push_back({Char,
                              Glyph::FromWide(Entry + EFI_OFFSET_OF(EFI_WIDE_GLYPH, GlyphCol1),
                                              Entry + EFI_OFFSET_OF(EFI_WIDE_GLYPH, GlyphCol2)),
                              nullptr});
      }
      Out.Narrow += Narrow;
      Out.Wide += Wide;
    }
    Out.Packages.push_back({Type, Offset, Length});
    Offset += Length;
  }
  return false;  // no end package
}

EFI_STATUS HiiDatabase::Register(std::vector<UINT8> Bytes, EFI_HANDLE DriverHandle, EFI_HII_HANDLE* Handle,
                                 Parsed* Info) {
  Parsed Result;
  if (!Parse(Bytes, Result)) return EFI_INVALID_PARAMETER;
  auto Record = std::make_unique<ListRecord>();
  std::memcpy(&Record->Guid, Bytes.data(), sizeof(EFI_GUID));
  Record->DriverHandle = DriverHandle;
  Record->Bytes = std::move(Bytes);
  Record->Packages = Result.Packages;
  for (auto& Entry : Result.Glyphs) {
    Entry.Owner = Record.get();
    FontEntries_.push_back(std::move(Entry));
  }
  if (Handle != nullptr) *Handle = Record.get();
  if (Info != nullptr) {
    Info->Narrow = Result.Narrow;
    Info->Wide = Result.Wide;
  }
  Lists_.push_back(std::move(Record));
  RebuildSystemFont();
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::AddPackageList(const std::vector<UINT8>& List, EFI_HII_HANDLE* Handle) {
  // The list must describe itself as the bytes given, as a module's would.
  if (List.size() < LIST_HEADER_SIZE || ReadUint32(&List[sizeof(EFI_GUID)]) != List.size()) return EFI_INVALID_PARAMETER;
  return Register(List, nullptr, Handle, nullptr);
}

void HiiDatabase::AddGlyph(CHAR16 Char, Glyph Shape) {
  FontEntries_.push_back({Char, std::move(Shape), nullptr});
  RebuildSystemFont();
}

void HiiDatabase::RebuildSystemFont() {
  SystemFont_.clear();
  for (size_t I = 0; I < FontEntries_.size(); ++I) {
    const FontEntry& Entry = FontEntries_[I];
    if (Entry.Owner == nullptr || !Entry.Owner->Removed) SystemFont_[Entry.Char] = I;
  }
}

const Glyph* HiiDatabase::FindGlyph(CHAR16 Char) const {
  auto It = SystemFont_.find(Char);
  return It == SystemFont_.end() ? nullptr : &FontEntries_[It->second].Shape;
}

UINT16 HiiDatabase::FontHeight() const {
  UINT16 Height = 0;
  for (const auto& [Char, Index] : SystemFont_) Height = std::max(Height, FontEntries_[Index].Shape.Height);
  return Height == 0 ? EFI_GLYPH_HEIGHT : Height;
}

std::vector<EFI_HII_HANDLE> HiiDatabase::Handles() const {
  std::vector<EFI_HII_HANDLE> Result;
  for (const auto& List : Lists_)
    if (!List->Removed) Result.push_back(List.get());
  return Result;
}

HiiDatabase::ListRecord* HiiDatabase::Live(EFI_HII_HANDLE Handle) const {
  for (const auto& List : Lists_)
    if (List.get() == Handle && !List->Removed) return List.get();
  return nullptr;
}

const std::vector<UINT8>* HiiDatabase::PackageList(EFI_HII_HANDLE Handle) const {
  const ListRecord* List = Live(Handle);
  return List == nullptr ? nullptr : &List->Bytes;
}

// ---- services ---------------------------------------------------------------------
EFI_STATUS HiiDatabase::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER* PackageList, EFI_HANDLE DriverHandle,
                                       EFI_HII_HANDLE* Handle) {
  NewPackageListCall Call;
  Call.DriverHandle = DriverHandle;
  if (PackageList != nullptr) {
    Call.PackageListGuid = PackageList->PackageListGuid;
    const auto* Bytes = reinterpret_cast<const UINT8*>(PackageList);
    Call.Bytes.assign(Bytes, Bytes + std::max<size_t>(PackageList->PackageLength, LIST_HEADER_SIZE));
  }
  auto Finish = [&](EFI_STATUS Status) {
    Call.Status = Status;
    NewPackageListCalls_.push_back(Call);
    return Status;
  };

  if (auto Injected = Platform::Current().faults.Check("NewPackageList")) return Finish(*Injected);
  if (PackageList == nullptr || Handle == nullptr) return Finish(EFI_INVALID_PARAMETER);
  if (PackageList->PackageLength < LIST_HEADER_SIZE) return Finish(EFI_INVALID_PARAMETER);

  Parsed Info;
  EFI_HII_HANDLE NewHandle = nullptr;
  const EFI_STATUS Status = Register(Call.Bytes, DriverHandle, &NewHandle, &Info);
  if (Status == EFI_SUCCESS) {
    *Handle = NewHandle;
    Call.Handle = NewHandle;
    Call.NarrowGlyphs = Info.Narrow;
    Call.WideGlyphs = Info.Wide;
  }
  return Finish(Status);
}

EFI_STATUS HiiDatabase::RemovePackageList(EFI_HII_HANDLE Handle) {
  if (auto Injected = Platform::Current().faults.Check("RemovePackageList")) return *Injected;
  ListRecord* List = Live(Handle);
  if (List == nullptr) return EFI_NOT_FOUND;
  List->Removed = true;
  RebuildSystemFont();
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::ListPackageLists(UINT8 PackageType, const EFI_GUID* PackageGuid, UINTN* HandleBufferLength,
                                         EFI_HII_HANDLE* Handle) {
  if (auto Injected = Platform::Current().faults.Check("ListPackageLists")) return *Injected;
  if (HandleBufferLength == nullptr || (*HandleBufferLength > 0 && Handle == nullptr)) return EFI_INVALID_PARAMETER;
  if ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) return EFI_INVALID_PARAMETER;

  auto Holds = [&](const ListRecord& List) {
    if (PackageType == EFI_HII_PACKAGE_TYPE_ALL) return true;
    for (const auto& P : List.Packages) {
      if (P.Type != PackageType) continue;
      if (PackageType != EFI_HII_PACKAGE_TYPE_GUID) return true;
      if (P.Length >= PACKAGE_HEADER_SIZE + sizeof(EFI_GUID) &&
          std::memcmp(&List.Bytes[P.Offset + PACKAGE_HEADER_SIZE], PackageGuid, sizeof(EFI_GUID)) == 0)
        return true;
    }
    return false;
  };
  std::vector<EFI_HII_HANDLE> Found;
  for (const auto& List : Lists_)
    if (!List->Removed && Holds(*List)) Found.push_back(List.get());
  if (Found.empty()) return EFI_NOT_FOUND;

  const UINTN Needed = Found.size() * sizeof(EFI_HII_HANDLE);
  const bool Fits = *HandleBufferLength >= Needed;
  *HandleBufferLength = Needed;
  if (!Fits) return EFI_BUFFER_TOO_SMALL;
  std::copy(Found.begin(), Found.end(), Handle);
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::GetPackageListHandle(EFI_HII_HANDLE PackageListHandle, EFI_HANDLE* DriverHandle) {
  if (auto Injected = Platform::Current().faults.Check("GetPackageListHandle")) return *Injected;
  if (DriverHandle == nullptr) return EFI_INVALID_PARAMETER;
  const ListRecord* List = Live(PackageListHandle);
  if (List == nullptr) return EFI_NOT_FOUND;
  *DriverHandle = List->DriverHandle;
  return EFI_SUCCESS;
}

}  // namespace host
