// The service functions behind the host's boot services, runtime services
// and system table. Every slot is filled: a service the host does not
// implement reports a misuse naming itself instead of crashing.
#include <cstring>
#include <string>
#include <type_traits>

#include "host/platform/platform_impl.h"
#include "host/platform/unimplemented.h"

namespace host {
namespace {

Platform& P() { return Platform::Current(); }
Platform::Impl& I() { return Platform::Current().Internals(); }

// ---- Memory ---------------------------------------------------------------------
EFI_STATUS EFIAPI HostAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  if (auto S = P().faults.Check("AllocatePool")) return *S;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (Type >= EfiMaxMemoryType && Type < 0x70000000u) return EFI_INVALID_PARAMETER;
  // What the platform's memory cannot hold is refused, as firmware's pool refuses it.
  VOID* Block = P().pool.Allocate(Size, Type);
  if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
  *Buffer = Block;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostFreePool(VOID* Buffer) {
  P().faults.Check("FreePool");
  return P().pool.Free(Buffer) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI HostAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                    EFI_PHYSICAL_ADDRESS* Memory) {
  if (auto S = P().faults.Check("AllocatePages")) return *S;
  return P().pages.AllocatePages(Type, MemoryType, Pages, Memory);
}

EFI_STATUS EFIAPI HostFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  if (auto S = P().faults.Check("FreePages")) return *S;
  return P().pages.FreePages(Memory, Pages);
}

EFI_STATUS EFIAPI HostGetMemoryMap(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap, UINTN* MapKey,
                                   UINTN* DescriptorSize, UINT32* DescriptorVersion) {
  if (auto S = P().faults.Check("GetMemoryMap")) return *S;
  return P().pages.GetMemoryMap(MemoryMapSize, MemoryMap, MapKey, DescriptorSize, DescriptorVersion);
}

VOID EFIAPI HostCopyMem(VOID* Destination, const VOID* Source, UINTN Length) {
  P().faults.Check("CopyMem");
  if (Length != 0) std::memmove(Destination, Source, Length);
}

VOID EFIAPI HostSetMem(VOID* Buffer, UINTN Size, UINT8 Value) {
  P().faults.Check("SetMem");
  if (Size != 0) std::memset(Buffer, Value, Size);
}

// ---- Task priority and events ------------------------------------------------------
EFI_TPL EFIAPI HostRaiseTpl(EFI_TPL NewTpl) { return I().RaiseTpl(NewTpl); }
VOID EFIAPI HostRestoreTpl(EFI_TPL OldTpl) { I().RestoreTpl(OldTpl); }

EFI_STATUS EFIAPI HostCreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID* Context, EFI_EVENT* Event) {
  if (auto S = P().faults.Check("CreateEvent")) return *S;
  return I().CreateEvent(Type, Tpl, Notify, Context, nullptr, Event);
}

EFI_STATUS EFIAPI HostCreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, const VOID* Context,
                                    const EFI_GUID* Group, EFI_EVENT* Event) {
  if (auto S = P().faults.Check("CreateEventEx", Group)) return *S;
  return I().CreateEvent(Type, Tpl, Notify, const_cast<VOID*>(Context), Group, Event);
}

EFI_STATUS EFIAPI HostSignalEvent(EFI_EVENT Event) {
  if (auto S = P().faults.Check("SignalEvent")) return *S;
  return I().SignalEvent(Event);
}

EFI_STATUS EFIAPI HostCloseEvent(EFI_EVENT Event) {
  if (auto S = P().faults.Check("CloseEvent")) return *S;
  return I().CloseEvent(Event);
}

EFI_STATUS EFIAPI HostRegisterProtocolNotify(const EFI_GUID* Guid, EFI_EVENT Event, VOID** Registration) {
  if (auto S = P().faults.Check("RegisterProtocolNotify", Guid)) return *S;
  return I().RegisterProtocolNotify(Guid, Event, Registration);
}

// ---- Protocols ------------------------------------------------------------------------
EFI_STATUS EFIAPI HostInstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Guid, EFI_INTERFACE_TYPE Type,
                                               VOID* Interface) {
  if (auto S = P().faults.Check("InstallProtocolInterface", Guid)) return *S;
  if (Guid == nullptr || Type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  return I().InstallProtocol(Handle, *Guid, Interface);
}

EFI_STATUS EFIAPI HostUninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Guid, VOID* Interface) {
  if (auto S = P().faults.Check("UninstallProtocolInterface", Guid)) return *S;
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  return I().UninstallProtocol(Handle, *Guid, Interface);
}

EFI_STATUS EFIAPI HostReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Guid, VOID* OldInterface,
                                                 VOID* NewInterface) {
  if (auto S = P().faults.Check("ReinstallProtocolInterface", Guid)) return *S;
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolRecord* Protocol = I().FindProtocol(Handle, *Guid);
  if (Protocol == nullptr || Protocol->Interface != OldInterface) return EFI_NOT_FOUND;
  Protocol->Interface = NewInterface;
  I().NotifyInstalled(*Guid);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostHandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, VOID** Interface) {
  if (auto S = P().faults.Check("HandleProtocol", Guid)) return *S;
  if (Guid == nullptr || Interface == nullptr || !P().IsHandle(Handle)) return EFI_INVALID_PARAMETER;
  ProtocolRecord* Protocol = I().FindProtocol(Handle, *Guid);
  *Interface = Protocol ? Protocol->Interface : nullptr;
  return Protocol ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI HostOpenProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, VOID** Interface, EFI_HANDLE Agent,
                                   EFI_HANDLE Controller, UINT32 Attributes) {
  if (auto S = P().faults.Check("OpenProtocol", Guid)) return *S;
  return I().OpenProtocol(Handle, Guid, Interface, Agent, Controller, Attributes);
}

EFI_STATUS EFIAPI HostCloseProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, EFI_HANDLE Agent, EFI_HANDLE Controller) {
  if (auto S = P().faults.Check("CloseProtocol", Guid)) return *S;
  return I().CloseProtocol(Handle, Guid, Agent, Controller);
}

EFI_STATUS EFIAPI HostLocateProtocol(const EFI_GUID* Guid, VOID* Registration, VOID** Interface) {
  if (auto S = P().faults.Check("LocateProtocol", Guid)) {
    if (Interface != nullptr) *Interface = nullptr;
    return *S;
  }
  if (Guid == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  if (Registration != nullptr) {
    ReportMisuse("LocateProtocol with a notify registration is not modelled by the host platform");
    return EFI_UNSUPPORTED;
  }
  auto Handles = P().HandlesWith(*Guid);
  *Interface = Handles.empty() ? nullptr : P().Find(Handles.front(), *Guid);
  return Handles.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

std::vector<EFI_HANDLE> Search(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Guid, EFI_STATUS* Status) {
  *Status = EFI_SUCCESS;
  if (Type == AllHandles) {
    auto All = I().EveryHandle();
    if (All.empty()) *Status = EFI_NOT_FOUND;
    return All;
  }
  if (Type != ByProtocol || Guid == nullptr) {
    *Status = Type == ByRegisterNotify ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
    return {};
  }
  auto Handles = P().HandlesWith(*Guid);
  if (Handles.empty()) *Status = EFI_NOT_FOUND;
  return Handles;
}

EFI_STATUS EFIAPI HostLocateHandle(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Guid, VOID* SearchKey,
                                   UINTN* BufferSize, EFI_HANDLE* Buffer) {
  if (auto S = P().faults.Check("LocateHandle", Guid)) return *S;
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  auto Handles = Search(Type, Guid, &Status);
  if (EFI_ERROR(Status)) return Status;
  const UINTN Needed = Handles.size() * sizeof(EFI_HANDLE);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Buffer, Handles.data(), Needed);
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Guid, VOID* SearchKey,
                                         UINTN* NoHandles, EFI_HANDLE** Buffer) {
  if (auto S = P().faults.Check("LocateHandleBuffer", Guid)) return *S;
  if (NoHandles == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *NoHandles = 0;
  *Buffer = nullptr;
  EFI_STATUS Status;
  auto Handles = Search(Type, Guid, &Status);
  if (EFI_ERROR(Status)) return Status;
  *Buffer = static_cast<EFI_HANDLE*>(P().pool.Allocate(Handles.size() * sizeof(EFI_HANDLE), EfiBootServicesData));
  if (*Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memcpy(*Buffer, Handles.data(), Handles.size() * sizeof(EFI_HANDLE));
  *NoHandles = Handles.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostLocateDevicePath(const EFI_GUID* Guid, EFI_DEVICE_PATH_PROTOCOL** Path, EFI_HANDLE* Device) {
  if (auto S = P().faults.Check("LocateDevicePath", Guid)) return *S;
  return I().LocateDevicePath(Guid, Path, Device);
}

// The variadic services read (GUID pointer, interface) pairs up to a null GUID.
using Pairs = std::vector<std::pair<const EFI_GUID*, VOID*>>;

Pairs ReadPairs(__builtin_ms_va_list& Args) {
  Pairs Result;
  for (;;) {
    auto* Guid = __builtin_va_arg(Args, const EFI_GUID*);
    if (Guid == nullptr) break;
    Result.emplace_back(Guid, __builtin_va_arg(Args, VOID*));
  }
  return Result;
}

EFI_STATUS EFIAPI HostInstallMultipleProtocolInterfaces(EFI_HANDLE* Handle, ...) {
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  Pairs List = ReadPairs(Args);
  __builtin_ms_va_end(Args);
  if (auto S = P().faults.Check("InstallMultipleProtocolInterfaces", List.empty() ? nullptr : List.front().first))
    return *S;
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  // All or nothing: on any failure, take back what this call installed.
  const bool NewHandle = *Handle == nullptr;
  EFI_HANDLE Target = *Handle;
  size_t Done = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (; Done < List.size(); ++Done) {
    Status = I().InstallProtocol(&Target, *List[Done].first, List[Done].second);
    if (EFI_ERROR(Status)) break;
  }
  if (EFI_ERROR(Status)) {
    while (Done-- > 0) I().UninstallProtocol(Target, *List[Done].first, List[Done].second);
    if (!NewHandle) *Handle = Target;
    return Status;
  }
  *Handle = Target;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostUninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  Pairs List = ReadPairs(Args);
  __builtin_ms_va_end(Args);
  if (auto S = P().faults.Check("UninstallMultipleProtocolInterfaces", List.empty() ? nullptr : List.front().first))
    return *S;
  if (!P().IsHandle(Handle)) return EFI_INVALID_PARAMETER;
  // Check everything first so a refusal leaves the handle exactly as it was
  // (the handle itself may disappear once its last protocol goes).
  for (auto& [Guid, Interface] : List) {
    ProtocolRecord* Protocol = I().FindProtocol(Handle, *Guid);
    if (Protocol == nullptr || Protocol->Interface != Interface) return EFI_INVALID_PARAMETER;
    for (auto& Open : Protocol->Opens)
      if (Open.Attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) return EFI_INVALID_PARAMETER;
  }
  for (auto& [Guid, Interface] : List) I().UninstallProtocol(Handle, *Guid, Interface);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostConnectController(EFI_HANDLE Controller, EFI_HANDLE* DriverImages,
                                        EFI_DEVICE_PATH_PROTOCOL* Remaining, BOOLEAN Recursive) {
  if (auto S = P().faults.Check("ConnectController")) return *S;
  return I().ConnectController(Controller, DriverImages, Remaining);
}

EFI_STATUS EFIAPI HostDisconnectController(EFI_HANDLE Controller, EFI_HANDLE DriverImage, EFI_HANDLE Child) {
  if (auto S = P().faults.Check("DisconnectController")) return *S;
  return I().DisconnectController(Controller, DriverImage, Child);
}

EFI_STATUS EFIAPI HostStall(UINTN Microseconds) {
  if (auto S = P().faults.Check("Stall")) return *S;
  return EFI_SUCCESS;
}

// ---- Runtime services: variables ------------------------------------------------------
std::u16string NameOf(const CHAR16* Name) { return Name ? std::u16string(Name) : std::u16string(); }

EFI_STATUS EFIAPI HostGetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize,
                                  VOID* Data) {
  if (auto S = P().faults.Check("GetVariable", Guid)) return *S;
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
  const Variable* V = P().GetVariable(NameOf(Name), *Guid);
  if (V == nullptr) return EFI_NOT_FOUND;
  if (*DataSize < V->Data.size()) {
    *DataSize = V->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr && !V->Data.empty()) return EFI_INVALID_PARAMETER;
  if (!V->Data.empty()) std::memcpy(Data, V->Data.data(), V->Data.size());
  *DataSize = V->Data.size();
  if (Attributes != nullptr) *Attributes = V->Attributes;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostSetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize,
                                  const VOID* Data) {
  if (auto S = P().faults.Check("SetVariable", Guid)) return *S;
  if (Name == nullptr || Name[0] == 0 || Guid == nullptr || (DataSize != 0 && Data == nullptr))
    return EFI_INVALID_PARAMETER;
  auto* Bytes = static_cast<const UINT8*>(Data);
  if (DataSize == 0 || Attributes == 0) {
    if (P().GetVariable(NameOf(Name), *Guid) == nullptr) return EFI_NOT_FOUND;
    P().Internals().EraseVariable(NameOf(Name), *Guid);
    return EFI_SUCCESS;
  }
  P().SetVariable(NameOf(Name), *Guid, Attributes, std::vector<UINT8>(Bytes, Bytes + DataSize));
  return EFI_SUCCESS;
}

}  // namespace

void Platform::Impl::BuildTables() {
  EFI_BOOT_SERVICES& B = P.BootServices_;
  HOST_UNIMPLEMENTED_MEMBER(B, RaiseTPL);
  HOST_UNIMPLEMENTED_MEMBER(B, RestoreTPL);
  HOST_UNIMPLEMENTED_MEMBER(B, AllocatePages);
  HOST_UNIMPLEMENTED_MEMBER(B, FreePages);
  HOST_UNIMPLEMENTED_MEMBER(B, GetMemoryMap);
  HOST_UNIMPLEMENTED_MEMBER(B, AllocatePool);
  HOST_UNIMPLEMENTED_MEMBER(B, FreePool);
  HOST_UNIMPLEMENTED_MEMBER(B, CreateEvent);
  HOST_UNIMPLEMENTED_MEMBER(B, SetTimer);
  HOST_UNIMPLEMENTED_MEMBER(B, WaitForEvent);
  HOST_UNIMPLEMENTED_MEMBER(B, SignalEvent);
  HOST_UNIMPLEMENTED_MEMBER(B, CloseEvent);
  HOST_UNIMPLEMENTED_MEMBER(B, CheckEvent);
  HOST_UNIMPLEMENTED_MEMBER(B, InstallProtocolInterface);
  HOST_UNIMPLEMENTED_MEMBER(B, ReinstallProtocolInterface);
  HOST_UNIMPLEMENTED_MEMBER(B, UninstallProtocolInterface);
  HOST_UNIMPLEMENTED_MEMBER(B, HandleProtocol);
  HOST_UNIMPLEMENTED_MEMBER(B, RegisterProtocolNotify);
  HOST_UNIMPLEMENTED_MEMBER(B, LocateHandle);
  HOST_UNIMPLEMENTED_MEMBER(B, LocateDevicePath);
  HOST_UNIMPLEMENTED_MEMBER(B, InstallConfigurationTable);
  HOST_UNIMPLEMENTED_MEMBER(B, LoadImage);
  HOST_UNIMPLEMENTED_MEMBER(B, StartImage);
  HOST_UNIMPLEMENTED_MEMBER(B, Exit);
  HOST_UNIMPLEMENTED_MEMBER(B, UnloadImage);
  HOST_UNIMPLEMENTED_MEMBER(B, ExitBootServices);
  HOST_UNIMPLEMENTED_MEMBER(B, GetNextMonotonicCount);
  HOST_UNIMPLEMENTED_MEMBER(B, Stall);
  HOST_UNIMPLEMENTED_MEMBER(B, SetWatchdogTimer);
  HOST_UNIMPLEMENTED_MEMBER(B, ConnectController);
  HOST_UNIMPLEMENTED_MEMBER(B, DisconnectController);
  HOST_UNIMPLEMENTED_MEMBER(B, OpenProtocol);
  HOST_UNIMPLEMENTED_MEMBER(B, CloseProtocol);
  HOST_UNIMPLEMENTED_MEMBER(B, OpenProtocolInformation);
  HOST_UNIMPLEMENTED_MEMBER(B, ProtocolsPerHandle);
  HOST_UNIMPLEMENTED_MEMBER(B, LocateHandleBuffer);
  HOST_UNIMPLEMENTED_MEMBER(B, LocateProtocol);
  HOST_UNIMPLEMENTED_MEMBER(B, InstallMultipleProtocolInterfaces);
  HOST_UNIMPLEMENTED_MEMBER(B, UninstallMultipleProtocolInterfaces);
  HOST_UNIMPLEMENTED_MEMBER(B, CalculateCrc32);
  HOST_UNIMPLEMENTED_MEMBER(B, CopyMem);
  HOST_UNIMPLEMENTED_MEMBER(B, SetMem);
  HOST_UNIMPLEMENTED_MEMBER(B, CreateEventEx);

  B.Hdr.Signature = 0x56524553544f4f42ull;  // "BOOTSERV"
  B.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  B.RaiseTPL = HostRaiseTpl;
  B.RestoreTPL = HostRestoreTpl;
  B.AllocatePool = HostAllocatePool;
  B.AllocatePages = HostAllocatePages;
  B.FreePages = HostFreePages;
  B.GetMemoryMap = HostGetMemoryMap;
  B.FreePool = HostFreePool;
  B.CreateEvent = HostCreateEvent;
  B.SignalEvent = HostSignalEvent;
  B.CloseEvent = HostCloseEvent;
  B.InstallProtocolInterface = HostInstallProtocolInterface;
  B.ReinstallProtocolInterface = HostReinstallProtocolInterface;
  B.UninstallProtocolInterface = HostUninstallProtocolInterface;
  B.HandleProtocol = HostHandleProtocol;
  B.RegisterProtocolNotify = HostRegisterProtocolNotify;
  B.LocateHandle = HostLocateHandle;
  B.LocateDevicePath = HostLocateDevicePath;
  B.Stall = HostStall;
  B.ConnectController = HostConnectController;
  B.DisconnectController = HostDisconnectController;
  B.OpenProtocol = HostOpenProtocol;
  B.CloseProtocol = HostCloseProtocol;
  B.LocateHandleBuffer = HostLocateHandleBuffer;
  B.LocateProtocol = HostLocateProtocol;
  B.InstallMultipleProtocolInterfaces = HostInstallMultipleProtocolInterfaces;
  B.UninstallMultipleProtocolInterfaces = HostUninstallMultipleProtocolInterfaces;
  B.CopyMem = HostCopyMem;
  B.SetMem = HostSetMem;
  B.CreateEventEx = HostCreateEventEx;

  EFI_RUNTIME_SERVICES& R = P.RuntimeServices_;
  HOST_UNIMPLEMENTED_MEMBER(R, GetTime);
  HOST_UNIMPLEMENTED_MEMBER(R, SetTime);
  HOST_UNIMPLEMENTED_MEMBER(R, GetWakeupTime);
  HOST_UNIMPLEMENTED_MEMBER(R, SetWakeupTime);
  HOST_UNIMPLEMENTED_MEMBER(R, SetVirtualAddressMap);
  HOST_UNIMPLEMENTED_MEMBER(R, ConvertPointer);
  HOST_UNIMPLEMENTED_MEMBER(R, GetVariable);
  HOST_UNIMPLEMENTED_MEMBER(R, GetNextVariableName);
  HOST_UNIMPLEMENTED_MEMBER(R, SetVariable);
  HOST_UNIMPLEMENTED_MEMBER(R, GetNextHighMonotonicCount);
  HOST_UNIMPLEMENTED_MEMBER(R, ResetSystem);
  HOST_UNIMPLEMENTED_MEMBER(R, UpdateCapsule);
  HOST_UNIMPLEMENTED_MEMBER(R, QueryCapsuleCapabilities);
  HOST_UNIMPLEMENTED_MEMBER(R, QueryVariableInfo);
  R.Hdr.Signature = 0x56524553544e5552ull;  // "RUNTSERV"
  R.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  R.GetVariable = HostGetVariable;
  R.SetVariable = HostSetVariable;

  EFI_SYSTEM_TABLE& T = P.SystemTable_;
  T.Hdr.Signature = 0x5453595320494249ull;  // "IBI SYST"
  T.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  T.BootServices = &B;
  T.RuntimeServices = &R;
}

}  // namespace host
