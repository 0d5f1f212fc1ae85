// The console's component name: one English driver name, no controller names.
#include "console/graphics_console.h"

namespace {

// Also published as the protocol's supported-language list, so GetDriverName accepts exactly the
// one language it advertises.
constexpr CHAR8 SupportedLanguage[] = "en-US";
constexpr CHAR16 DriverName[] = u"Orvane Graphic Console Driver";

constexpr CHAR8 LowerCase(CHAR8 Character) {
  return (Character >= 'A' && Character <= 'Z') ? static_cast<CHAR8>(Character - 'A' + 'a') : Character;
}

// The whole of Language must equal "en-US", letters compared without case.
bool IsSupportedLanguage(const CHAR8* Language) {
  UINTN Index = 0;
  for (; Language[Index] != '\0'; ++Index) {
    // The loop stops at the caller's terminator. If SupportedLanguage ends first, its '\0' differs
    // from the next character and the match fails. "EN-us" matches; "en" fails below on '-';
    // "en-USx" fails here at index 5; an empty string fails below.
    if (LowerCase(Language[Index]) != LowerCase(SupportedLanguage[Index])) return false;
  }
  return SupportedLanguage[Index] == '\0';
}

EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, CHAR8* Language, CHAR16** Name) {
  if (Language == nullptr || Name == nullptr) return EFI_INVALID_PARAMETER;
  if (!IsSupportedLanguage(Language)) return EFI_UNSUPPORTED;
  *Name = const_cast<CHAR16*>(DriverName);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                    CHAR8* Language, CHAR16** Name) {
  return EFI_UNSUPPORTED;
}

}  // namespace

const EFI_COMPONENT_NAME2_PROTOCOL GraphicsConsoleComponentName2 = {GetDriverName, GetControllerName,
                                                                    SupportedLanguage};
