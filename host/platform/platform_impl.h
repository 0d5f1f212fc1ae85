// Internals of the host platform shared by its service files. Not for tests.
#pragma once

#include <deque>

#include "host/platform/platform.h"

namespace host {

struct ProtocolNotify {
  EFI_GUID Guid;
  EFI_EVENT Event;
  VOID* Registration;  // the key handed back to the registrant
};

struct Platform::Impl {
  explicit Impl(Platform& Owner) : P(Owner) {}

  void BuildTables();

  // Handle database (handle_database.cpp).
  EFI_STATUS InstallProtocol(EFI_HANDLE* Handle, const EFI_GUID& Guid, VOID* Interface);
  EFI_STATUS UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID& Guid, VOID* Interface);
  ProtocolRecord* FindProtocol(EFI_HANDLE Handle, const EFI_GUID& Guid);
  EFI_STATUS OpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, VOID** Interface, EFI_HANDLE Agent,
                          EFI_HANDLE Controller, UINT32 Attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, EFI_HANDLE Agent, EFI_HANDLE Controller);
  EFI_STATUS ConnectController(EFI_HANDLE Controller, EFI_HANDLE* DriverImages, EFI_DEVICE_PATH_PROTOCOL* Remaining);
  EFI_STATUS DisconnectController(EFI_HANDLE Controller, EFI_HANDLE DriverImage, EFI_HANDLE Child);
  EFI_STATUS LocateDevicePath(const EFI_GUID* Guid, EFI_DEVICE_PATH_PROTOCOL** Path, EFI_HANDLE* Device);
  void RemoveHandleIfEmpty(EFI_HANDLE Handle);
  std::vector<EFI_HANDLE> EveryHandle() const;

  // Variables.
  void EraseVariable(const std::u16string& Name, const EFI_GUID& Guid);

  // Events (events.cpp).
  EFI_STATUS CreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID* Context, const EFI_GUID* Group,
                         EFI_EVENT* Event);
  EFI_STATUS SignalEvent(EFI_EVENT Event);
  EFI_STATUS CloseEvent(EFI_EVENT Event);
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID* Guid, EFI_EVENT Event, VOID** Registration);
  void NotifyInstalled(const EFI_GUID& Guid);
  void SignalGroup(const EFI_GUID& Group);
  EFI_TPL RaiseTpl(EFI_TPL NewTpl);
  void RestoreTpl(EFI_TPL OldTpl);
  EventRecord* FindEvent(EFI_EVENT Event);
  void DispatchPending();

  Platform& P;
  std::vector<ProtocolNotify> Notifies;
  std::deque<EventRecord*> Pending;
  UINTN NextRegistration = 1;
};

}  // namespace host
