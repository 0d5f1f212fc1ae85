// The text forms of GUIDs, statuses and numbers (see record_text.h).
#include "text/record_text.h"

#include <cstdio>

#include "library/status_names.h"

namespace text {

std::string GuidText(const EFI_GUID& G) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

std::string StatusText(EFI_STATUS Status) {
  if (const CHAR8* Name = StatusToName(Status)) return Name;
  return "status " + Hex(Status);
}

std::string Hex(UINT64 Value, int Digits) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

}  // namespace text
