// The firmware volume model: files of sections, ReadSection, and the
// protocol's service functions.
#include "host/devices/firmware_volume_model.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/devices/model_of.h"
#include "host/platform/platform.h"
#include "host/platform/unimplemented.h"

namespace host {

namespace {

constexpr EFI_SECTION_TYPE SECTION_ALL = 0x00;  // EFI_SECTION_ALL

bool SameGuid(const EFI_GUID& A, const EFI_GUID& B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

}  // namespace

struct FirmwareVolume::Interface {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol;
  InterfaceRegistration Registered;
};

namespace {

FirmwareVolume* Model(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const char* Service) {
  return ModelOf<FirmwareVolume>(This, "EFI_FIRMWARE_VOLUME2_PROTOCOL", Service);
}


EFI_STATUS EFIAPI ServiceGetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, EFI_FV_ATTRIBUTES*) {
  return NotModelled("firmware volume", "GetVolumeAttributes");
}
EFI_STATUS EFIAPI ServiceSetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, EFI_FV_ATTRIBUTES*) {
  return NotModelled("firmware volume", "SetVolumeAttributes");
}
EFI_STATUS EFIAPI ServiceReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, VOID**, UINTN*,
                                  EFI_FV_FILETYPE*, EFI_FV_FILE_ATTRIBUTES*, UINT32*) {
  return NotModelled("firmware volume", "ReadFile");
}
EFI_STATUS EFIAPI ServiceReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                     EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer,
                                     UINTN* BufferSize, UINT32* AuthenticationStatus) {
  FirmwareVolume* Self = Model(This, "ReadSection");
  return Self == nullptr
             ? EFI_INVALID_PARAMETER
             : Self->ReadSection(NameGuid, SectionType, SectionInstance, Buffer, BufferSize, AuthenticationStatus);
}
EFI_STATUS EFIAPI ServiceWriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, UINT32, EFI_FV_WRITE_POLICY,
                                   EFI_FV_WRITE_FILE_DATA*) {
  return NotModelled("firmware volume", "WriteFile");
}
EFI_STATUS EFIAPI ServiceGetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, VOID*, EFI_FV_FILETYPE*, EFI_GUID*,
                                     EFI_FV_FILE_ATTRIBUTES*, UINTN*) {
  return NotModelled("firmware volume", "GetNextFile");
}
EFI_STATUS EFIAPI ServiceGetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN*, VOID*) {
  return NotModelled("firmware volume", "GetInfo");
}
EFI_STATUS EFIAPI ServiceSetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN, const VOID*) {
  return NotModelled("firmware volume", "SetInfo");
}

}  // namespace

FvSection FreeformSubtypeGuidSection(const EFI_GUID& SubType, const std::vector<UINT8>& Data) {
  FvSection Section{EFI_SECTION_FREEFORM_SUBTYPE_GUID, {}};
  const auto* Guid = reinterpret_cast<const UINT8*>(&SubType);
  Section.Contents.assign(Guid, Guid + sizeof(EFI_GUID));
  Section.Contents.insert(Section.Contents.end(), Data.begin(), Data.end());
  return Section;
}

std::string ReadSectionCall::Text() const {
  return "fv ReadSection " + GuidText(NameGuid) + " section type " + Hex(SectionType, 2) + " instance " +
         std::to_string(SectionInstance) + " " + StatusText(Status);
}

FirmwareVolume::FirmwareVolume() : Interface_(std::make_unique<Interface>()) {
  Interface_->Registered.Add(&Interface_->Protocol, "EFI_FIRMWARE_VOLUME2_PROTOCOL", this);
  EFI_FIRMWARE_VOLUME2_PROTOCOL& P = Interface_->Protocol;
  P.GetVolumeAttributes = ServiceGetVolumeAttributes;
  P.SetVolumeAttributes = ServiceSetVolumeAttributes;
  P.ReadFile = ServiceReadFile;
  P.ReadSection = ServiceReadSection;
  P.WriteFile = ServiceWriteFile;
  P.GetNextFile = ServiceGetNextFile;
  P.KeySize = 0;
  P.ParentHandle = nullptr;
  P.GetInfo = ServiceGetInfo;
  P.SetInfo = ServiceSetInfo;
}

FirmwareVolume::~FirmwareVolume() = default;

EFI_FIRMWARE_VOLUME2_PROTOCOL* FirmwareVolume::Protocol() { return &Interface_->Protocol; }

EFI_STATUS FirmwareVolume::Install(EFI_HANDLE* Handle) {
  return Platform::Current().Install(Handle, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, Protocol());
}

void FirmwareVolume::AddFile(const EFI_GUID& Name, std::vector<FvSection> Sections) {
  for (auto& F : Files_) {
    if (SameGuid(F.Name, Name)) {
      F.Sections = std::move(Sections);
      return;
    }
  }
  Files_.push_back({Name, std::move(Sections)});
}

EFI_STATUS FirmwareVolume::ReadSection(const EFI_GUID* NameGuid, EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                       VOID** Buffer, UINTN* BufferSize, UINT32* AuthenticationStatus) {
  ReadSectionCall Call;
  if (NameGuid != nullptr) Call.NameGuid = *NameGuid;
  Call.SectionType = SectionType;
  Call.SectionInstance = SectionInstance;
  Call.IntoCallersBuffer = Buffer != nullptr && *Buffer != nullptr;
  auto Finish = [&](EFI_STATUS Status) {
    Call.Status = Status;
    ReadSectionCalls_.push_back(Call);
    return Status;
  };

  if (auto Injected = Platform::Current().faults.Check("ReadSection")) return Finish(*Injected);
  if (NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr || AuthenticationStatus == nullptr)
    return Finish(EFI_INVALID_PARAMETER);

  auto File = std::find_if(Files_.begin(), Files_.end(), [&](const auto& F) { return SameGuid(F.Name, *NameGuid); });
  if (File == Files_.end()) return Finish(EFI_NOT_FOUND);
  const FvSection* Found = nullptr;
  UINTN Seen = 0;
  for (const auto& Section : File->Sections) {
    if (SectionType != SECTION_ALL && Section.Type != SectionType) continue;
    if (Seen++ == SectionInstance) {
      Found = &Section;
      break;
    }
  }
  if (Found == nullptr) return Finish(EFI_NOT_FOUND);

  const UINTN Size = Found->Contents.size();
  EFI_STATUS Status = EFI_SUCCESS;
  if (*Buffer == nullptr) {
    *Buffer = Platform::Current().pool.Allocate(Size, EfiBootServicesData, SectionOffset_);
    if (*Buffer == nullptr) return Finish(EFI_OUT_OF_RESOURCES);
    std::memcpy(*Buffer, Found->Contents.data(), Size);
  } else {
    const UINTN Copied = std::min(*BufferSize, Size);
    std::memcpy(*Buffer, Found->Contents.data(), Copied);
    if (Copied < Size) Status = EFI_WARN_BUFFER_TOO_SMALL;
  }
  *BufferSize = Size;
  *AuthenticationStatus = 0;
  Call.Buffer = *Buffer;
  Call.Size = Size;
  return Finish(Status);
}

}  // namespace host
