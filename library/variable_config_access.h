// Ready-made configuration access handlers whose storage is a UEFI
// variable: the GUID= and NAME= elements of a configuration string name the
// variable, and its data is the configuration block. The conversion between
// block and string is the platform's configuration routing protocol's; these
// handlers read only the string's header, find the variable and manage the
// buffers. A driver that wants them installs VariableConfigAccess itself.
#pragma once
#include "firmware/device_path.h"
#include "firmware/hii_config_access.h"

extern const EFI_HII_CONFIG_ACCESS_PROTOCOL VariableConfigAccess;

EFI_STATUS EFIAPI VariableExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const EFI_STRING Request,
                                        EFI_STRING* Progress, EFI_STRING* Results);
EFI_STATUS EFIAPI VariableRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const EFI_STRING Configuration,
                                      EFI_STRING* Progress);

// Boot-services pool, zeroed; null on failure.
VOID* AllocateZeroedPool(UINTN Size);

// Reads a variable into pool memory. *Data may hold a buffer of *DataSize
// bytes already; when the variable does not fit, that buffer is freed and one
// of the size the variable needs takes its place. Any buffer in *Data on
// return is the caller's, also when the status is an error.
EFI_STATUS ReadVariableAlloc(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize,
                             VOID** Data);

// Two hexadecimal digits per byte, high digit first; an odd last digit
// becomes a byte of its own. Digits must all be hexadecimal.
VOID DecodeHexBytes(const CHAR16* Digits, UINTN DigitCount, UINT8* Out);

// Four hexadecimal digits per character, most significant first, up to the
// first group holding anything else. In: *Count = capacity of Name in
// characters (at least 1); out: characters decoded. Name is terminated.
VOID DecodeHexName(const CHAR16* Digits, UINTN* Count, CHAR16* Name);

// Decodes the string's "&PATH=" element and finds the handle whose device
// path it names.
EFI_STATUS LocateConfigPath(const CHAR16* Configuration, EFI_HANDLE* Handle);
