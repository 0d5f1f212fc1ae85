// Status names across every class boundary: the three top bits choose the
// class, the remaining code (or, for UEFI warnings, the whole value) the name.
#include "library/status_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr EFI_STATUS kBit63 = EFI_ERROR_BIT;
constexpr EFI_STATUS kBit62 = EFI_ERROR_BIT >> 1;
constexpr EFI_STATUS kBit61 = EFI_ERROR_BIT >> 2;

std::string NameOf(EFI_STATUS Status) {
  const CHAR8* Name = StatusToName(Status);
  return Name == nullptr ? "<none>" : Name;
}

TEST(StatusToName, NamesEachClassAndNothingBeyondIt) {
  const struct {
    EFI_STATUS Status;
    const char* Name;
  } Cases[] = {
      {0, "EFI_SUCCESS"},
      // UEFI errors: codes 1 to 33.
      {kBit63 | 0, "<none>"},
      {kBit63 | 1, "EFI_LOAD_ERROR"},
      {kBit63 | 33, "EFI_COMPROMISED_DATA"},
      {kBit63 | 34, "<none>"},
      {kBit63 | 0x100000001ull, "<none>"},
      // PI errors: bits 63 and 61, whatever bit 62 holds.
      {kBit63 | kBit61 | 0, "EFI_INTERRUPT_PENDING"},
      {kBit63 | kBit61 | 2, "EFI_NOT_AVAILABLE_YET"},
      {kBit63 | kBit61 | 3, "<none>"},
      {kBit63 | kBit62 | kBit61 | 1, "EFI_REQUEST_UNLOAD_IMAGE"},
      // OEM errors: bits 63 and 62, bit 61 clear.
      {kBit63 | kBit62 | 0, "<none>"},
      {kBit63 | kBit62 | 1, "EFI_DBE_EOF"},
      {kBit63 | kBit62 | 2, "EFI_DBE_BOF"},
      {kBit63 | kBit62 | 3, "<none>"},
      // PI warnings: bit 61 without bit 63, whatever bit 62 holds.
      {kBit61 | 0, "EFI_WARN_INTERRUPT_SOURCE_PENDING"},
      {kBit61 | 1, "EFI_WARN_INTERRUPT_SOURCE_QUIESCED"},
      {kBit61 | 2, "<none>"},
      {kBit62 | kBit61 | 1, "EFI_WARN_INTERRUPT_SOURCE_QUIESCED"},
      // UEFI warnings, by the whole value.
      {1, "EFI_WARN_UNKNOWN_GLYPH"},
      {4, "EFI_WARN_BUFFER_TOO_SMALL"},
      {5, "<none>"},
      {kBit62 | 1, "<none>"},
      {kBit62, "<none>"},
  };
  for (const auto& C : Cases) EXPECT_EQ(NameOf(C.Status), C.Name) << std::hex << C.Status;
}

TEST(StatusToName, NamesEveryUefiErrorAndWarning) {
  const char* const Errors[] = {
      "EFI_LOAD_ERROR",           "EFI_INVALID_PARAMETER",  "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE",      "EFI_BUFFER_TOO_SMALL",   "EFI_NOT_READY",
      "EFI_DEVICE_ERROR",         "EFI_WRITE_PROTECTED",    "EFI_OUT_OF_RESOURCES",
      "EFI_VOLUME_CORRUPTED",     "EFI_VOLUME_FULL",        "EFI_NO_MEDIA",
      "EFI_MEDIA_CHANGED",        "EFI_NOT_FOUND",          "EFI_ACCESS_DENIED",
      "EFI_NO_RESPONSE",          "EFI_NO_MAPPING",         "EFI_TIMEOUT",
      "EFI_NOT_STARTED",          "EFI_ALREADY_STARTED",    "EFI_ABORTED",
      "EFI_ICMP_ERROR",           "EFI_TFTP_ERROR",         "EFI_PROTOCOL_ERROR",
      "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR",
      "EFI_END_OF_MEDIA",         "EFI_UNDEFINED_29",       "EFI_UNDEFINED_30",
      "EFI_END_OF_FILE",          "EFI_INVALID_LANGUAGE",   "EFI_COMPROMISED_DATA",
  };
  for (UINTN Code = 1; Code <= 33; ++Code) EXPECT_EQ(NameOf(EfiErrorCode(Code)), Errors[Code - 1]) << Code;
  EXPECT_EQ(NameOf(EFI_WARN_DELETE_FAILURE), "EFI_WARN_DELETE_FAILURE");
  EXPECT_EQ(NameOf(EFI_WARN_WRITE_FAILURE), "EFI_WARN_WRITE_FAILURE");
}

}  // namespace
