// The console's component name: the driver name by language, no controller names.
#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

struct LanguageCase {
  const char* Language;
  EFI_STATUS Status;
};

class DriverNameLanguage : public ConsoleScenario, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(DriverNameLanguage, MatchesEnUsWholeAndWithoutRegardToCase) {
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  auto* Name = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(
      platform.Find(Binding()->DriverBindingHandle, EFI_COMPONENT_NAME2_PROTOCOL_GUID));
  ASSERT_NE(Name, nullptr);
  CHAR16** DriverName = Module->Memory<CHAR16*>();

  EXPECT_EQ(host::CallModule(Name->GetDriverName, Name, Module->String(std::string(GetParam().Language)), DriverName),
            GetParam().Status);

  if (GetParam().Status == EFI_SUCCESS) {
    EXPECT_EQ(std::u16string(*DriverName), u"Orvane Graphic Console Driver");
  } else {
    EXPECT_EQ(*DriverName, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, DriverNameLanguage,
                         ::testing::Values(LanguageCase{"en-US", EFI_SUCCESS}, LanguageCase{"EN-us", EFI_SUCCESS},
                                           LanguageCase{"eN-uS", EFI_SUCCESS}, LanguageCase{"en", EFI_UNSUPPORTED},
                                           LanguageCase{"en-U", EFI_UNSUPPORTED},
                                           LanguageCase{"en-USA", EFI_UNSUPPORTED},
                                           LanguageCase{"en-US;fr-FR", EFI_UNSUPPORTED},
                                           LanguageCase{"en_US", EFI_UNSUPPORTED},
                                           LanguageCase{"fr-FR", EFI_UNSUPPORTED}, LanguageCase{"", EFI_UNSUPPORTED}));

using ComponentName = ConsoleScenario;

TEST_F(ComponentName, RefusesNullArgumentsAndHasNoControllerNames) {
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  auto* Name = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(
      platform.Find(Binding()->DriverBindingHandle, EFI_COMPONENT_NAME2_PROTOCOL_GUID));
  ASSERT_NE(Name, nullptr);
  CHAR8* English = Module->String(std::string("en-US"));
  CHAR16** DriverName = Module->Memory<CHAR16*>();

  EXPECT_EQ(host::CallModule(Name->GetDriverName, Name, static_cast<CHAR8*>(nullptr), DriverName),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(host::CallModule(Name->GetDriverName, Name, English, static_cast<CHAR16**>(nullptr)),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(host::CallModule(Name->GetControllerName, Name, Image, static_cast<EFI_HANDLE>(nullptr), English,
                             DriverName),
            EFI_UNSUPPORTED);
}

}  // namespace
}  // namespace console_test
