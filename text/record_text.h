// The text forms of the values records show: a GUID in its registry form, a
// status by its name, a number in hex. The host platform's records, the
// recorders, the boot trace, the differential records and the packaging's
// descriptors all write them this way, so that one value reads the same
// wherever it is shown.
#pragma once

#include <string>

#include "firmware/base_types.h"

namespace text {

// "8BE4DF61-93CA-11D2-AA0D-00E098032B8C": capitals, no braces.
std::string GuidText(const EFI_GUID& Guid);

// "EFI_NOT_FOUND", the support library's name for the status; a status
// without a name as "status 0x...".
std::string StatusText(EFI_STATUS Status);

// "0x1F", capitals; with Digits, at least that many digits ("0x001F").
std::string Hex(UINT64 Value, int Digits = 0);

}  // namespace text
