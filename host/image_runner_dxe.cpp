// The DXE services as an x86-64 image on the emulated CPU sees them: copies
// of the system table and the boot and runtime services tables in the
// records the host shows the image, each service slot a trap to the host's
// service. The layouts are the host's, so arguments pass as they are; the
// services that hand out an interface pointer pass it on as the image's
// view of it.
#include <cstring>

#include "firmware/system_table.h"
#include "host/image_runner.h"

namespace host {

namespace {

const char* const kBootServiceNames[] = {"RaiseTPL",
                                         "RestoreTPL",
                                         "AllocatePages",
                                         "FreePages",
                                         "GetMemoryMap",
                                         "AllocatePool",
                                         "FreePool",
                                         "CreateEvent",
                                         "SetTimer",
                                         "WaitForEvent",
                                         "SignalEvent",
                                         "CloseEvent",
                                         "CheckEvent",
                                         "InstallProtocolInterface",
                                         "ReinstallProtocolInterface",
                                         "UninstallProtocolInterface",
                                         "HandleProtocol",
                                         "Reserved",
                                         "RegisterProtocolNotify",
                                         "LocateHandle",
                                         "LocateDevicePath",
                                         "InstallConfigurationTable",
                                         "LoadImage",
                                         "StartImage",
                                         "Exit",
                                         "UnloadImage",
                                         "ExitBootServices",
                                         "GetNextMonotonicCount",
                                         "Stall",
                                         "SetWatchdogTimer",
                                         "ConnectController",
                                         "DisconnectController",
                                         "OpenProtocol",
                                         "CloseProtocol",
                                         "OpenProtocolInformation",
                                         "ProtocolsPerHandle",
                                         "LocateHandleBuffer",
                                         "LocateProtocol",
                                         "InstallMultipleProtocolInterfaces",
                                         "UninstallMultipleProtocolInterfaces",
                                         "CalculateCrc32",
                                         "CopyMem",
                                         "SetMem",
                                         "CreateEventEx"};
const char* const kRuntimeServiceNames[] = {"GetTime",
                                            "SetTime",
                                            "GetWakeupTime",
                                            "SetWakeupTime",
                                            "SetVirtualAddressMap",
                                            "ConvertPointer",
                                            "GetVariable",
                                            "GetNextVariableName",
                                            "SetVariable",
                                            "GetNextHighMonotonicCount",
                                            "ResetSystem",
                                            "UpdateCapsule",
                                            "QueryCapsuleCapabilities",
                                            "QueryVariableInfo"};

constexpr size_t kHeaderSize = sizeof(EFI_TABLE_HEADER);
static_assert(sizeof(EFI_BOOT_SERVICES) == kHeaderSize + 8 * std::size(kBootServiceNames));
static_assert(sizeof(EFI_RUNTIME_SERVICES) == kHeaderSize + 8 * std::size(kRuntimeServiceNames));

// Which argument of a boot service receives an interface pointer.
int InterfaceResult(const std::string& Name) {
  if (Name == "HandleProtocol" || Name == "OpenProtocol" || Name == "LocateProtocol") return 2;
  return -1;
}

}  // namespace

UINT64 ImageRunner::ServiceTable(const VOID* Host, size_t Size, const char* const* Names, size_t Count,
                                 const std::string& Table) {
  const UINT64 Twin = AllocateRecord(Size);
  std::memcpy(reinterpret_cast<VOID*>(Twin), Host, kHeaderSize);
  for (size_t Slot = 0; Slot < Count; ++Slot) {
    UINT64 Function;
    std::memcpy(&Function, static_cast<const UINT8*>(Host) + kHeaderSize + 8 * Slot, 8);
    const std::string Name = Names[Slot];
    const int Result = InterfaceResult(Name);
    UINT64 Trap = 0;
    if (Function != 0)
      Trap = AddTrap(Table + "." + Name, [Function, Result](TrapContext& C) -> UINT64 {
        const UINT64 Status = ImageRunner::CallHost(Function, C);
        const UINT64 Cell = Result >= 0 ? C.Arg(static_cast<unsigned>(Result)) : 0;
        if (!EFI_ERROR(Status) && Cell != 0 && C.Runner.Writable(Cell, 8)) {
          UINT64 Interface;
          std::memcpy(&Interface, reinterpret_cast<VOID*>(Cell), 8);
          Interface = C.Runner.ToGuest(Interface);
          std::memcpy(reinterpret_cast<VOID*>(Cell), &Interface, 8);
        }
        return Status;
      });
    std::memcpy(reinterpret_cast<VOID*>(Twin + kHeaderSize + 8 * Slot), &Trap, 8);
  }
  Pair(reinterpret_cast<UINT64>(Host), Twin);
  return Twin;
}

void ImageRunner::AttachSystemTable(Platform& Owner) {
  if (Is32Bit()) throw std::logic_error("the DXE services are shown to x86-64 images only");
  EFI_SYSTEM_TABLE Copy = *Owner.SystemTable();
  Copy.BootServices = reinterpret_cast<EFI_BOOT_SERVICES*>(ServiceTable(Owner.BootServices(), sizeof(EFI_BOOT_SERVICES),
                                                                        kBootServiceNames, std::size(kBootServiceNames),
                                                                        "BootServices"));
  Copy.RuntimeServices = reinterpret_cast<EFI_RUNTIME_SERVICES*>(
      ServiceTable(Owner.RuntimeServices(), sizeof(EFI_RUNTIME_SERVICES), kRuntimeServiceNames,
                   std::size(kRuntimeServiceNames), "RuntimeServices"));
  if (Copy.FirmwareVendor != nullptr) {
    size_t Length = 0;
    while (Copy.FirmwareVendor[Length] != 0) ++Length;
    const UINT64 Vendor = AllocateRecord(2 * (Length + 1));
    std::memcpy(reinterpret_cast<VOID*>(Vendor), Copy.FirmwareVendor, 2 * (Length + 1));
    Copy.FirmwareVendor = reinterpret_cast<CHAR16*>(Vendor);
  }
  const UINT64 Table = AllocateRecord(sizeof Copy);
  std::memcpy(reinterpret_cast<VOID*>(Table), &Copy, sizeof Copy);
  Pair(reinterpret_cast<UINT64>(Owner.SystemTable()), Table);
}

}  // namespace host
