// Loading GraphicConsoleDxe: the driver binding and component name on their
// own handle, and the font registration event.
#include "firmware/hii_database.h"
#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

using DriverEntry = ConsoleScenario;

TEST_F(DriverEntry, InstallsBindingAndNameOnANewHandleAndRunsTheFontNotifyOnce) {
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  const auto Handles = platform.HandlesWith(EFI_DRIVER_BINDING_PROTOCOL_GUID);
  ASSERT_EQ(Handles.size(), 1u);
  EXPECT_NE(Handles[0], Image);
  auto* Binding =
      static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(platform.Find(Handles[0], EFI_DRIVER_BINDING_PROTOCOL_GUID));
  EXPECT_EQ(Binding->Version, 0x10u);
  EXPECT_EQ(Binding->ImageHandle, Image);
  EXPECT_EQ(Binding->DriverBindingHandle, Handles[0]);
  auto* Name = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(platform.Find(Handles[0], EFI_COMPONENT_NAME2_PROTOCOL_GUID));
  ASSERT_NE(Name, nullptr);
  EXPECT_STREQ(Name->SupportedLanguages, "en-US");

  const host::EventRecord* Event = FontEvent();
  ASSERT_NE(Event, nullptr);
  EXPECT_EQ(Event->Type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(Event->NotifyTpl, TPL_CALLBACK);
  EXPECT_TRUE(IsConsoleFunction(Event->Notify, EFI_EVENT_NOTIFY{&FontRegistrationNotify}));
  EXPECT_EQ(Event->NotifyCount, 1);
}

// What the image entry point was handed, as the console's globals hold it.
using DriverEntryGlobals = HostBuildOnly<ConsoleScenario>;

TEST_F(DriverEntryGlobals, HoldWhatTheImageEntryWasHanded) {
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);

  EXPECT_EQ(DriverImageHandle, Image);
  EXPECT_EQ(DriverSystemTable, platform.SystemTable());
  EXPECT_EQ(DriverBootServices, platform.BootServices());
  EXPECT_EQ(DriverRuntimeServices, platform.RuntimeServices());
}

TEST_F(DriverEntry, LaterHiiDatabaseInstallationSignalsTheFontEventAgain) {
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  EFI_HANDLE Database = nullptr;
  static EFI_HII_DATABASE_PROTOCOL DatabaseRecord{};
  ASSERT_EQ(platform.Install(&Database, EFI_HII_DATABASE_PROTOCOL_GUID, &DatabaseRecord), EFI_SUCCESS);
  ASSERT_NE(FontEvent(), nullptr);
  EXPECT_EQ(FontEvent()->NotifyCount, 2);
}

TEST_F(DriverEntry, WithoutAnEventTheBindingIsStillInstalled) {
  platform.faults.Fail("CreateEvent", 1, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(LoadDriver(), EFI_SUCCESS);

  EXPECT_EQ(platform.HandlesWith(EFI_DRIVER_BINDING_PROTOCOL_GUID).size(), 1u);
  EXPECT_EQ(FontEvent(), nullptr);
  EXPECT_EQ(platform.faults.Calls("RegisterProtocolNotify"), 0);
  EXPECT_EQ(platform.faults.Calls("SignalEvent"), 0);
}

TEST_F(DriverEntry, ReturnsTheInstallationStatus) {
  platform.faults.Fail("InstallMultipleProtocolInterfaces", 1, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(LoadDriver(), EFI_OUT_OF_RESOURCES);

  EXPECT_TRUE(platform.HandlesWith(EFI_DRIVER_BINDING_PROTOCOL_GUID).empty());
  EXPECT_TRUE(platform.HandlesWith(EFI_COMPONENT_NAME2_PROTOCOL_GUID).empty());
}

TEST_F(DriverEntryGlobals, AFailedInstallationLeavesTheBindingWithoutAHandle) {
  platform.faults.Fail("InstallMultipleProtocolInterfaces", 1, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(LoadDriver(), EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(GraphicsConsoleDriverBinding.DriverBindingHandle, nullptr);
}

}  // namespace
}  // namespace console_test
