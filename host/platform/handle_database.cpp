// The handle database with UEFI semantics: protocol installation and
// removal, opening and closing with attributes, device path location, and
// connecting controllers to driver bindings.
#include <algorithm>
#include <cstring>

#include "firmware/driver_binding.h"
#include "host/platform/call_module.h"
#include "host/platform/platform_impl.h"

namespace host {

ProtocolRecord* Platform::Impl::FindProtocol(EFI_HANDLE Handle, const EFI_GUID& Guid) {
  // The returned pointer points into the handle's Protocols vector and stays valid only until that
  // vector changes.
  HandleRecord* Record = P.Record(Handle);
  if (Record == nullptr) return nullptr;
  for (auto& Protocol : Record->Protocols)
    if (Protocol.Guid == Guid) return &Protocol;
  return nullptr;
}

EFI_STATUS Platform::Impl::InstallProtocol(EFI_HANDLE* Handle, const EFI_GUID& Guid, VOID* Interface) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  // A non-null *Handle must be an existing handle that lacks this protocol. A null one gets a new
  // handle, which is written back.
  if (*Handle != nullptr) {
    if (!P.IsHandle(*Handle)) return EFI_INVALID_PARAMETER;
    if (FindProtocol(*Handle, Guid) != nullptr) return EFI_INVALID_PARAMETER;
  } else {
    P.Handles_.push_back(std::make_unique<HandleRecord>());
    *Handle = P.Handles_.back().get();
  }
  P.Record(*Handle)->Protocols.push_back(ProtocolRecord{Guid, Interface, {}});
  // Notifications fire after the record is added, so a notify function can already find the
  // protocol on the handle.
  NotifyInstalled(Guid);
  return EFI_SUCCESS;
}

void Platform::Impl::RemoveHandleIfEmpty(EFI_HANDLE Handle) {
  HandleRecord* Record = P.Record(Handle);
  // Destroys the handle record only once its last protocol is gone.
  if (Record == nullptr || !Record->Protocols.empty()) return;
  P.Handles_.erase(std::remove_if(P.Handles_.begin(), P.Handles_.end(),
                                  [&](const std::unique_ptr<HandleRecord>& H) { return H.get() == Handle; }),
                   P.Handles_.end());
}

EFI_STATUS Platform::Impl::UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID& Guid, VOID* Interface) {
  if (!P.IsHandle(Handle)) return EFI_INVALID_PARAMETER;
  ProtocolRecord* Protocol = FindProtocol(Handle, Guid);
  // The interface must be the very one installed; a different pointer under the same GUID gives
  // EFI_NOT_FOUND.
  if (Protocol == nullptr || Protocol->Interface != Interface) return EFI_NOT_FOUND;
  // An interface a driver holds open cannot go away under it. Firmware would
  // first try to disconnect that driver; here the caller must do it.
  for (auto& Open : Protocol->Opens)
    if (Open.Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) return EFI_ACCESS_DENIED;
  auto& Protocols = P.Record(Handle)->Protocols;
  // Turns the record pointer back into an index into Protocols.
  Protocols.erase(Protocols.begin() + (Protocol - Protocols.data()));
  RemoveHandleIfEmpty(Handle);
  return EFI_SUCCESS;
}

EFI_STATUS Platform::Impl::OpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, VOID** Interface, EFI_HANDLE Agent,
                                        EFI_HANDLE Controller, UINT32 Attributes) {
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  // Only TEST_PROTOCOL may pass a null Interface.
  if (Interface == nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) return EFI_INVALID_PARAMETER;
  if (!P.IsHandle(Handle)) return EFI_INVALID_PARAMETER;
  const bool NeedsAgent =
      Attributes & (EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER | EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE);
  // Only these exact attribute values are accepted. A combination such as GET_PROTOCOL together
  // with BY_DRIVER is rejected.
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  if (NeedsAgent && (!P.IsHandle(Agent) || !P.IsHandle(Controller))) return EFI_INVALID_PARAMETER;
  // A child controller cannot open the protocol on its own handle.
  if (Attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER && Handle == Controller) return EFI_INVALID_PARAMETER;

  ProtocolRecord* Protocol = FindProtocol(Handle, *Guid);
  if (Protocol == nullptr) {
    // On failure *Interface is cleared, except under TEST_PROTOCOL where it may be null.
    if (Interface != nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *Interface = nullptr;
    return EFI_UNSUPPORTED;
  }
  if (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) return EFI_SUCCESS;

  // Only exclusive and BY_DRIVER opens block new opens; GET_PROTOCOL and similar opens never
  // conflict. For example, if agent A holds BY_DRIVER, agent B asking BY_DRIVER gets
  // EFI_ACCESS_DENIED, and A asking again gets EFI_ALREADY_STARTED with the interface and no new
  // count.
  for (auto& Open : Protocol->Opens) {
    const bool SameAgent = Open.Agent == Agent;
    if (Open.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) {
      if (SameAgent && (Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE)) {
        *Interface = Protocol->Interface;
        return EFI_ALREADY_STARTED;
      }
      if (Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) return EFI_ACCESS_DENIED;
    }
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && (Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER)) {
      if (SameAgent) {
        *Interface = Protocol->Interface;
        return EFI_ALREADY_STARTED;
      }
      return EFI_ACCESS_DENIED;
    }
  }
  *Interface = Protocol->Interface;
  // An identical agent, controller and attributes triple bumps that record's count instead of
  // adding another record.
  for (auto& Open : Protocol->Opens) {
    if (Open.Agent == Agent && Open.Controller == Controller && Open.Attributes == Attributes) {
      ++Open.Count;
      return EFI_SUCCESS;
    }
  }
  Protocol->Opens.push_back(OpenRecord{Agent, Controller, Attributes, 1});
  return EFI_SUCCESS;
}

EFI_STATUS Platform::Impl::CloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, EFI_HANDLE Agent,
                                         EFI_HANDLE Controller) {
  if (Guid == nullptr || !P.IsHandle(Handle) || !P.IsHandle(Agent)) return EFI_INVALID_PARAMETER;
  if (Controller != nullptr && !P.IsHandle(Controller)) return EFI_INVALID_PARAMETER;
  ProtocolRecord* Protocol = FindProtocol(Handle, *Guid);
  if (Protocol == nullptr) return EFI_NOT_FOUND;
  auto& Opens = Protocol->Opens;
  const auto Before = Opens.size();
  // Removes every open by this agent on this controller, whatever its attributes or count.
  // EFI_NOT_FOUND means none matched.
  Opens.erase(std::remove_if(Opens.begin(), Opens.end(),
                             [&](const OpenRecord& O) { return O.Agent == Agent && O.Controller == Controller; }),
              Opens.end());
  return Opens.size() == Before ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS Platform::Impl::ConnectController(EFI_HANDLE Controller, EFI_HANDLE* DriverImages,
                                             EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  if (!P.IsHandle(Controller)) return EFI_INVALID_PARAMETER;
  // Highest Version first, as the firmware orders driver bindings.
  std::vector<EFI_DRIVER_BINDING_PROTOCOL*> Bindings;
  // Every handle carrying a driver binding contributes its binding. The stable sort keeps install
  // order among bindings of equal Version.
  for (EFI_HANDLE H : P.HandlesWith(EFI_DRIVER_BINDING_PROTOCOL_GUID))
    Bindings.push_back(static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(P.Find(H, EFI_DRIVER_BINDING_PROTOCOL_GUID)));
  std::stable_sort(Bindings.begin(), Bindings.end(), [](auto* A, auto* B) { return A->Version > B->Version; });
  bool Started = false;
  for (auto* Binding : Bindings) {
    if (DriverImages != nullptr) {
      bool Listed = false;
      // DriverImages is a null-terminated list. A binding is eligible when either its image handle
      // or its binding handle appears in it.
      for (EFI_HANDLE* I = DriverImages; *I != nullptr; ++I)
        Listed |= *I == Binding->ImageHandle || *I == Binding->DriverBindingHandle;
      if (!Listed) continue;
    }
    // Every eligible binding is tried, not just the first that starts. A failed Supported skips
    // Start for that binding.
    if (EFI_ERROR(CallModule(Binding->Supported, Binding, Controller, Remaining))) continue;
    if (!EFI_ERROR(CallModule(Binding->Start, Binding, Controller, Remaining))) Started = true;
  }
  // Succeeds if at least one Start succeeded.
  return Started ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS Platform::Impl::DisconnectController(EFI_HANDLE Controller, EFI_HANDLE DriverImage, EFI_HANDLE Child) {
  HandleRecord* Record = P.Record(Controller);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  if (DriverImage != nullptr && !P.IsHandle(DriverImage)) return EFI_INVALID_PARAMETER;
  // Drivers managing the controller are the agents holding BY_DRIVER opens on it.
  std::vector<EFI_HANDLE> Agents;
  // Only BY_DRIVER opens whose controller is this same handle are counted, and each agent is taken
  // once however many protocols it holds open.
  for (auto& Protocol : Record->Protocols)
    for (auto& Open : Protocol.Opens)
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && Open.Controller == Controller &&
          std::find(Agents.begin(), Agents.end(), Open.Agent) == Agents.end())
        Agents.push_back(Open.Agent);
  EFI_STATUS Status = EFI_SUCCESS;
  for (EFI_HANDLE Agent : Agents) {
    auto* Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(P.Find(Agent, EFI_DRIVER_BINDING_PROTOCOL_GUID));
    if (Binding == nullptr) continue;
    // DriverImage, when given, matches either the binding's image handle or the agent itself.
    if (DriverImage != nullptr && DriverImage != Binding->ImageHandle && DriverImage != Agent) continue;
    // Stop is always called with zero children and a null child list.
    EFI_STATUS StopStatus = CallModule(Binding->Stop, Binding, Controller, UINTN{0}, static_cast<EFI_HANDLE*>(nullptr));
    // The last failing Stop status is returned. With no managing agent the result is EFI_SUCCESS.
    if (EFI_ERROR(StopStatus)) Status = StopStatus;
  }
  return Status;
}

namespace {

// The node length is two little-endian bytes: Length {0x18, 0x00} gives 24.
UINTN NodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) { return Node->Length[0] | (Node->Length[1] << 8); }
bool IsEnd(const EFI_DEVICE_PATH_PROTOCOL* Node) { return Node->Type == END_DEVICE_PATH_TYPE; }
const EFI_DEVICE_PATH_PROTOCOL* Next(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(Node) + NodeLength(Node));
}

// Number of bytes of Path that Prefix matches whole (its end node excluded),
// or -1 when Prefix is not a prefix of Path.
long MatchLength(const EFI_DEVICE_PATH_PROTOCOL* Prefix, const EFI_DEVICE_PATH_PROTOCOL* Path) {
  long Matched = 0;
  // The walk stops at the prefix's end node, so a prefix that is only an end node matches 0 bytes.
  // For example, prefix nodes of 12 and 24 bytes that equal the path's first two nodes give 36.
  for (; !IsEnd(Prefix); Prefix = Next(Prefix), Path = Next(Path)) {
    if (IsEnd(Path) || NodeLength(Prefix) != NodeLength(Path) || std::memcmp(Prefix, Path, NodeLength(Prefix)) != 0)
      return -1;
    Matched += static_cast<long>(NodeLength(Prefix));
  }
  return Matched;
}

}  // namespace

EFI_STATUS Platform::Impl::LocateDevicePath(const EFI_GUID* Guid, EFI_DEVICE_PATH_PROTOCOL** Path, EFI_HANDLE* Device) {
  if (Guid == nullptr || Path == nullptr || *Path == nullptr || Device == nullptr) return EFI_INVALID_PARAMETER;
  // Best starts at -1 so a handle whose path matches 0 bytes can still win. On equal lengths the
  // first handle found is kept.
  long Best = -1;
  EFI_HANDLE BestHandle = nullptr;
  for (EFI_HANDLE H : P.HandlesWith(*Guid)) {
    // Handles that carry the GUID but no device path are skipped.
    auto* HandlePath = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(P.Find(H, EFI_DEVICE_PATH_PROTOCOL_GUID));
    if (HandlePath == nullptr) continue;
    long Length = MatchLength(HandlePath, *Path);
    if (Length > Best) Best = Length, BestHandle = H;
  }
  if (BestHandle == nullptr) return EFI_NOT_FOUND;
  *Device = BestHandle;
  *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<UINT8*>(*Path) + Best);
  return EFI_SUCCESS;
}

}  // namespace host
