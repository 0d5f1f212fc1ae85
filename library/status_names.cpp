// Status names: the class of a status is chosen by its three top bits, the
// name by the code left when they are cleared.
#include "library/status_names.h"

namespace {

constexpr EFI_STATUS kBit63 = EFI_ERROR_BIT;
constexpr EFI_STATUS kBit62 = EFI_ERROR_BIT >> 1;
constexpr EFI_STATUS kBit61 = EFI_ERROR_BIT >> 2;

// Indexed by code; a null entry has no name.
constexpr const CHAR8* kUefiErrorNames[] = {
    nullptr,
    "EFI_LOAD_ERROR",
    "EFI_INVALID_PARAMETER",
    "EFI_UNSUPPORTED",
    "EFI_BAD_BUFFER_SIZE",
    "EFI_BUFFER_TOO_SMALL",
    "EFI_NOT_READY",
    "EFI_DEVICE_ERROR",
    "EFI_WRITE_PROTECTED",
    "EFI_OUT_OF_RESOURCES",
    "EFI_VOLUME_CORRUPTED",
    "EFI_VOLUME_FULL",
    "EFI_NO_MEDIA",
    "EFI_MEDIA_CHANGED",
    "EFI_NOT_FOUND",
    "EFI_ACCESS_DENIED",
    "EFI_NO_RESPONSE",
    "EFI_NO_MAPPING",
    "EFI_TIMEOUT",
    "EFI_NOT_STARTED",
    "EFI_ALREADY_STARTED",
    "EFI_ABORTED",
    "EFI_ICMP_ERROR",
    "EFI_TFTP_ERROR",
    "EFI_PROTOCOL_ERROR",
    "EFI_INCOMPATIBLE_VERSION",
    "EFI_SECURITY_VIOLATION",
    "EFI_CRC_ERROR",
    "EFI_END_OF_MEDIA",
    "EFI_UNDEFINED_29",  // codes 29 and 30 are unassigned
    "EFI_UNDEFINED_30",
    "EFI_END_OF_FILE",
    "EFI_INVALID_LANGUAGE",
    "EFI_COMPROMISED_DATA",
};
constexpr const CHAR8* kPiErrorNames[] = {"EFI_INTERRUPT_PENDING", "EFI_REQUEST_UNLOAD_IMAGE", "EFI_NOT_AVAILABLE_YET"};
constexpr const CHAR8* kOemErrorNames[] = {nullptr, "EFI_DBE_EOF", "EFI_DBE_BOF"};
constexpr const CHAR8* kPiWarningNames[] = {"EFI_WARN_INTERRUPT_SOURCE_PENDING", "EFI_WARN_INTERRUPT_SOURCE_QUIESCED"};
// UEFI warnings are looked up by the whole status value.
constexpr const CHAR8* kUefiWarningNames[] = {nullptr, "EFI_WARN_UNKNOWN_GLYPH", "EFI_WARN_DELETE_FAILURE",
                                              "EFI_WARN_WRITE_FAILURE", "EFI_WARN_BUFFER_TOO_SMALL"};

const CHAR8* Lookup(const CHAR8* const* Names, UINTN Count, EFI_STATUS Index) {
  return Index < Count ? Names[Index] : nullptr;
}

}  // namespace

const CHAR8* StatusToName(EFI_STATUS Status) {
  if (Status == EFI_SUCCESS) return "EFI_SUCCESS";
  const EFI_STATUS Code = Status & ~(kBit63 | kBit62 | kBit61);
  if (Status & kBit63) {
    if (Status & kBit61) return Lookup(kPiErrorNames, CountOf(kPiErrorNames), Code);
    if (Status & kBit62) return Lookup(kOemErrorNames, CountOf(kOemErrorNames), Code);
    return Lookup(kUefiErrorNames, CountOf(kUefiErrorNames), Code);
  }
  if (Status & kBit61) return Lookup(kPiWarningNames, CountOf(kPiWarningNames), Code);
  return Lookup(kUefiWarningNames, CountOf(kUefiWarningNames), Status);
}
