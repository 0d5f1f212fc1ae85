// GraphicConsoleDxe's image entry point and driver entry: records what the
// firmware hands the image, creates and signals the font registration event
// and installs the driver binding with its component name; a failed entry
// closes the event again.
#include "console/graphics_console.h"
#include "firmware/hii_database.h"
#include "library/module_state.h"
#include "library/uefi_library.h"

MODULE_STATE EFI_HANDLE DriverImageHandle = nullptr;
MODULE_STATE EFI_SYSTEM_TABLE* DriverSystemTable = nullptr;
MODULE_STATE EFI_BOOT_SERVICES* DriverBootServices = nullptr;
MODULE_STATE EFI_RUNTIME_SERVICES* DriverRuntimeServices = nullptr;
MODULE_STATE EFI_EVENT FontRegistrationEvent = nullptr;

namespace {

// The font is registered when an HII database exists: now, if one is already
// installed, or as soon as one is. Without the event there is nothing to
// register or signal; the console still works once a font is present.
VOID CreateFontRegistrationEvent() {
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, FontRegistrationNotify, nullptr, &Event))) {
    return;
  }
  FontRegistrationEvent = Event;
  VOID* Registration = nullptr;
  BootServices->RegisterProtocolNotify(&EFI_HII_DATABASE_PROTOCOL_GUID, FontRegistrationEvent, &Registration);
  BootServices->SignalEvent(FontRegistrationEvent);
}

EFI_STATUS InstallDriverBinding(EFI_HANDLE Image) {
  GraphicsConsoleDriverBinding.ImageHandle = Image;
  GraphicsConsoleDriverBinding.DriverBindingHandle = nullptr;
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status = BootServices->InstallMultipleProtocolInterfaces(
      &Handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &GraphicsConsoleDriverBinding, &EFI_COMPONENT_NAME2_PROTOCOL_GUID,
      const_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(&GraphicsConsoleComponentName2), nullptr);
  GraphicsConsoleDriverBinding.DriverBindingHandle = Handle;
  return Status;
}

// A driver whose entry fails is unloaded: nothing of it may stay behind for
// the firmware to call. The font event, while still open (no HII database
// yet), would run its notify in freed memory when one is installed.
VOID CloseFontRegistrationEvent() {
  if (FontRegistrationEvent == nullptr) return;
  BootServices->CloseEvent(FontRegistrationEvent);
  FontRegistrationEvent = nullptr;
}

EFI_STATUS GraphicsConsoleDriverEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  InitializeLibrary(Image, Table);
  CreateFontRegistrationEvent();
  const EFI_STATUS Status = InstallDriverBinding(Image);
  if (EFI_ERROR(Status)) CloseFontRegistrationEvent();
  return Status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI GraphicConsoleDxeEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* Table) {
  DriverImageHandle = Image;
  DriverSystemTable = Table;
  DriverBootServices = Table->BootServices;
  DriverRuntimeServices = Table->RuntimeServices;
  return GraphicsConsoleDriverEntry(Image, Table);
}
