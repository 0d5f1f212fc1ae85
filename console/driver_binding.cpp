// The console's driver binding: which controllers it takes (Supported), the
// GC_DEVICE it builds and installs on them (Start), and their release (Stop).
#include "console/graphics_console.h"
#include "library/module_state.h"
#include "library/uefi_library.h"

namespace {

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                       EFI_HANDLE* ChildHandleBuffer);

// The nine text output members every device starts with; Mode is the
// device's own record.
constexpr EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL TextOutTemplate = {
    Reset,        OutputString, TestString,        QueryMode,    SetMode,
    SetAttribute, ClearScreen,  SetCursorPosition, EnableCursor, nullptr,
};

constexpr INT32 NoCurrentMode = -1;
constexpr INT32 WhiteOnBlack = 0x0F;

// Releases what Start allocated, in reverse order of allocation.
VOID FreeDevice(GC_DEVICE* Device) {
  // Device is freed last because it holds the other two pointers. Call this only once all three
  // allocations exist, which is why Start's earlier failures free by hand.
  BootServices->FreePool(Device->ModeMap);
  BootServices->FreePool(Device->TextOut.Mode);
  BootServices->FreePool(Device);
}

// Undoes Start once the graphics output is open.
EFI_STATUS AbandonStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, GC_DEVICE* Device) {
  // Drops the BY_DRIVER open that Start took. The result is always EFI_UNSUPPORTED, whatever the
  // failing step returned.
  BootServices->CloseProtocol(Controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  FreeDevice(Device);
  return EFI_UNSUPPORTED;
}

EFI_STATUS LocateFontAndBuildModeMap(GC_DEVICE* Device) {
  VOID* HiiFont = nullptr;
  // A failed lookup passes its status straight back. The font service is stored in the device
  // before BuildModeMap is called.
  const EFI_STATUS Status = BootServices->LocateProtocol(&EFI_HII_FONT_PROTOCOL_GUID, nullptr, &HiiFont);
  if (EFI_ERROR(Status)) return Status;
  Device->HiiFont = static_cast<EFI_HII_FONT_PROTOCOL*>(HiiFont);
  return BuildModeMap(Device);
}

VOID InitializeModeRecord(EFI_SIMPLE_TEXT_OUTPUT_MODE* Mode) {
  Mode->MaxMode = 0;
  // -1: no text mode has been set yet.
  Mode->Mode = NoCurrentMode;
  Mode->Attribute = 0;
  // Meaningful only once SetMode succeeds; (0, 0) until then.
  Mode->CursorColumn = 0;
  Mode->CursorRow = 0;
  Mode->CursorVisible = FALSE;
}

VOID InitializeDevice(GC_DEVICE* Device) {
  Device->Signature = GC_DEVICE_SIGNATURE;
  Device->Reserved1 = 1;
  Device->BltHook = DefaultBltHook;
  Device->ClearWorker = DefaultClearWorker;
  Device->Reserved4 = 0;
  // This runs after BuildModeMap and ApplySetupResolution, so any origin, column or row count set
  // before it is reset to 0 here. With 0 columns and rows, SetCursorPosition refuses every place.
  Device->OriginX = 0;
  Device->OriginY = 0;
  Device->Columns = 0;
  Device->Rows = 0;
  Device->LineDisplay.DisplayLine = DisplayLine;
  Device->Reserved2 = 1;
  // Must be FALSE before Start's EnableCursor(TRUE). EnableCursor returns early when the value
  // does not change, and would then neither save the background nor draw the bar.
  Device->TextOut.Mode->CursorVisible = FALSE;
  // Overrides the 0 that InitializeModeRecord left: white text on black.
  Device->TextOut.Mode->Attribute = WhiteOnBlack;
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  VOID* GraphicsOutput = nullptr;
  // Opening BY_DRIVER proves this driver could take the graphics output now. It is closed at once
  // so Start can open it the same way.
  EFI_STATUS Status = BootServices->OpenProtocol(Controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &GraphicsOutput,
                                                 This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  BootServices->CloseProtocol(Controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, This->DriverBindingHandle, Controller);

  // TEST_PROTOCOL with no interface pointer only checks that the controller has a device path.
  Status = BootServices->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, nullptr, This->DriverBindingHandle,
                                      Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  if (EFI_ERROR(Status)) return Status;

  // A console draws every character through the font service.
  VOID* HiiFont = nullptr;
  // The located font is dropped; Start looks it up again.
  return BootServices->LocateProtocol(&EFI_HII_FONT_PROTOCOL_GUID, nullptr, &HiiFont);
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  EFI_STATUS Status = EFI_SUCCESS;

  auto* Device = static_cast<GC_DEVICE*>(AllocateBootPool(sizeof(GC_DEVICE)));
  if (Device == nullptr) return EFI_OUT_OF_RESOURCES;
  // Copies the nine members. The template's null Mode is replaced below once the mode record
  // exists.
  Device->TextOut = TextOutTemplate;

  auto* Mode = static_cast<EFI_SIMPLE_TEXT_OUTPUT_MODE*>(AllocateBootPool(sizeof(EFI_SIMPLE_TEXT_OUTPUT_MODE)));
  if (Mode == nullptr) {
    // ModeMap does not exist yet, so FreeDevice cannot be used.
    BootServices->FreePool(Device);
    return EFI_OUT_OF_RESOURCES;
  }
  InitializeModeRecord(Mode);
  Device->TextOut.Mode = Mode;

  auto* ModeMap = static_cast<GC_MODE_MAP_ENTRY*>(AllocateBootPool(sizeof(GC_MODE_MAP_ENTRY) * GC_TEXT_MODE_COUNT));
  if (ModeMap == nullptr) {
    BootServices->FreePool(Mode);
    BootServices->FreePool(Device);
    return EFI_OUT_OF_RESOURCES;
  }
  Device->ModeMap = ModeMap;

  VOID* GraphicsOutput = nullptr;
  Status = BootServices->OpenProtocol(Controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &GraphicsOutput,
                                      This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    // All three allocations exist but nothing is open yet, so AbandonStart's close is not wanted.
    FreeDevice(Device);
    return Status;
  }
  Device->GraphicsOutput = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(GraphicsOutput);

  if (EFI_ERROR(LocateFontAndBuildModeMap(Device))) return AbandonStart(This, Controller, Device);
  ApplySetupResolution(Device);
  InitializeDevice(Device);

  // A device whose first mode cannot be set is still a console; a caller's
  // SetMode may succeed later.
  if (!EFI_ERROR(SetMode(TextOutOf(Device), 0))) EnableCursor(TextOutOf(Device), TRUE);

  // Both interfaces go on the controller handle itself, not on a child.
  Status = BootServices->InstallMultipleProtocolInterfaces(&Controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                                           TextOutOf(Device), &GC_LINE_DISPLAY_PROTOCOL_GUID,
                                                           &Device->LineDisplay, nullptr);
  // The cursor may already be drawn on screen. Only the open and the memory are undone.
  if (EFI_ERROR(Status)) return AbandonStart(This, Controller, Device);
  return Status;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                       EFI_HANDLE* ChildHandleBuffer) {
  VOID* TextOut = nullptr;
  // GET_PROTOCOL fetches the controller's text output without taking it. Without one there is
  // nothing to stop.
  EFI_STATUS Status = BootServices->OpenProtocol(Controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &TextOut,
                                                 This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) return EFI_NOT_STARTED;
  BootServices->CloseProtocol(Controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  // Maps the installed interface back to the device that holds it.
  GC_DEVICE* Device = DeviceFromTextOut(static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(TextOut));

  Status = BootServices->UninstallMultipleProtocolInterfaces(Controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                                             TextOutOf(Device), &GC_LINE_DISPLAY_PROTOCOL_GUID,
                                                             &Device->LineDisplay, nullptr);
  // On failure the device, its interfaces and the graphics open all stay.
  if (EFI_ERROR(Status)) return Status;
  BootServices->CloseProtocol(Controller, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  FreeDevice(Device);
  return EFI_SUCCESS;
}

}  // namespace

// Version 0x10. ImageHandle and DriverBindingHandle are filled in by the entry code before
// installation.
MODULE_STATE EFI_DRIVER_BINDING_PROTOCOL GraphicsConsoleDriverBinding = {
    Supported, Start, Stop, 0x10, nullptr, nullptr,
};
