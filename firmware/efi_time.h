// EFI_TIME: a calendar time as the runtime services and the file information records carry it.
#pragma once
#include "firmware/base_types.h"

struct EFI_TIME {
  UINT16 Year;  // 1900 - 9999
  UINT8 Month;  // 1 - 12
  UINT8 Day;    // 1 - 31
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;  // minutes from UTC, or EFI_UNSPECIFIED_TIMEZONE
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);
static_assert(EFI_OFFSET_OF(EFI_TIME, Nanosecond) == 8);
static_assert(EFI_OFFSET_OF(EFI_TIME, TimeZone) == 12);

inline constexpr INT16 EFI_UNSPECIFIED_TIMEZONE = 0x07FF;
