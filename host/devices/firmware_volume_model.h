// The firmware volume model: an EFI_FIRMWARE_VOLUME2_PROTOCOL over files
// the test gives it, each a list of sections. Tests own the object and put
// its protocol on a handle of their own (Install); volumes are listed in the
// order their handles were made, as LocateHandleBuffer hands them out.
//
// ReadSection, as the PI definition gives it:
//   - the file named NameGuid; EFI_NOT_FOUND when the volume has none;
//   - its sections of SectionType (EFI_SECTION_ALL: every section), the
//     SectionInstance-th of them counting from 0; EFI_NOT_FOUND past the last;
//   - the section's contents after its common header (for a freeform
//     sub-type GUID section the sub-type GUID comes first);
//   - *Buffer null: a new pool buffer (EfiBootServicesData) the caller
//     frees, *BufferSize its size. *Buffer non-null: *BufferSize bytes at
//     most are copied there; a section that does not fit is cut short with
//     EFI_WARN_BUFFER_TOO_SMALL, and *BufferSize tells the whole size;
//   - *AuthenticationStatus 0 (no section is signed here).
// A null Buffer, BufferSize or AuthenticationStatus is EFI_INVALID_PARAMETER.
// Every call is recorded (ReadSectionCalls()); platform.faults under
// "ReadSection" is checked before anything else. The other services are
// not modelled: a misuse, EFI_UNSUPPORTED.
#pragma once

#include <memory>
#include <vector>

#include "firmware/firmware_volume2.h"

namespace host {

struct FvSection {
  EFI_SECTION_TYPE Type;
  std::vector<UINT8> Contents;  // after the section's common header
};

// A freeform sub-type GUID section: the sub-type GUID, then Data.
FvSection FreeformSubtypeGuidSection(const EFI_GUID& SubType, const std::vector<UINT8>& Data);

struct ReadSectionCall {
  EFI_GUID NameGuid{};
  EFI_SECTION_TYPE SectionType = 0;
  UINTN SectionInstance = 0;
  bool IntoCallersBuffer = false;  // *Buffer was not null
  EFI_STATUS Status = EFI_SUCCESS;
  VOID* Buffer = nullptr;  // the buffer handed out or filled; null when none
  UINTN Size = 0;          // *BufferSize on return
  // "fv ReadSection <GUID> section type 0x19 instance 0 EFI_SUCCESS"
  std::string Text() const;
};

class FirmwareVolume {
 public:
  FirmwareVolume();
  ~FirmwareVolume();
  FirmwareVolume(const FirmwareVolume&) = delete;
  FirmwareVolume& operator=(const FirmwareVolume&) = delete;

  EFI_FIRMWARE_VOLUME2_PROTOCOL* Protocol();
  // Installs the protocol on *Handle (a new handle when it is null) through
  // the current platform, so protocol notifications run.
  EFI_STATUS Install(EFI_HANDLE* Handle);

  // Adds a file; a second file of the same name replaces the first.
  void AddFile(const EFI_GUID& Name, std::vector<FvSection> Sections);

  const std::vector<ReadSectionCall>& ReadSectionCalls() const { return ReadSectionCalls_; }
  // The sections this volume allocates for its caller lie Offset bytes
  // (1..15) past a 16-byte boundary instead of on one, as a volume that
  // hands out a section inside a buffer of its own may.
  void PlaceSectionsOffBoundary(UINTN Offset) { SectionOffset_ = Offset; }

  EFI_STATUS ReadSection(const EFI_GUID* NameGuid, EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer,
                         UINTN* BufferSize, UINT32* AuthenticationStatus);

  struct Interface;

 private:
  struct File {
    EFI_GUID Name;
    std::vector<FvSection> Sections;
  };
  std::unique_ptr<Interface> Interface_;
  std::vector<File> Files_;
  std::vector<ReadSectionCall> ReadSectionCalls_;
  UINTN SectionOffset_ = 0;
};

}  // namespace host
