// Names of EFI_STATUS values, for the formatter's %r conversion.
#pragma once
#include "firmware/base_types.h"

// The constant ASCII name of Status ("EFI_NOT_FOUND", ...), or null when the
// status has none.
const CHAR8* StatusToName(EFI_STATUS Status);
