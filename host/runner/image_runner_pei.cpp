// The PEI Foundation as an IA-32 PEIM on the emulated CPU sees it: a 32-bit
// services table whose slots trap to the host's services, the services
// pointer in the four bytes below the IDT base, and 32-bit layouts of the
// descriptors and PPIs (SMBus2, PCD) that cross between them, with statuses
// carried between the 32-bit and the 64-bit forms.
#include <unicorn/unicorn.h>

#include <cstring>
#include <type_traits>

#include "firmware/pcd_ppi.h"
#include "firmware/smbus2_ppi.h"
#include "host/runner/image_runner.h"
#include "host/platform/pei_services.h"

namespace host {

namespace {

constexpr size_t PEI_SERVICE_SLOTS = 28;
constexpr size_t PEI_HEADER_SIZE = 24;
constexpr size_t DESCRIPTOR_SIZE32 = 12;
// A list longer than this is taken as unterminated.
constexpr size_t MAX_DESCRIPTORS = 64;
constexpr UINT32 IDT_LIMIT = 256 * 8 - 1;
// What the four bytes below the services pointer hold: no pointer at all,
// so reading the services pointer from the wrong place faults.
constexpr UINT32 BELOW_SERVICES_POINTER = 0xAFAFAFAF;

const char* const PEI_SERVICE_NAMES[PEI_SERVICE_SLOTS] = {"InstallPpi",
                                                        "ReInstallPpi",
                                                        "LocatePpi",
                                                        "NotifyPpi",
                                                        "GetBootMode",
                                                        "SetBootMode",
                                                        "GetHobList",
                                                        "CreateHob",
                                                        "FfsFindNextVolume",
                                                        "FfsFindNextFile",
                                                        "FfsFindSectionData",
                                                        "InstallPeiMemory",
                                                        "AllocatePages",
                                                        "AllocatePool",
                                                        "CopyMem",
                                                        "SetMem",
                                                        "ReportStatusCode",
                                                        "ResetSystem",
                                                        "CpuIo",
                                                        "PciCfg",
                                                        "FfsFindFileByName",
                                                        "FfsGetFileInfo",
                                                        "FfsGetVolumeInfo",
                                                        "RegisterForShadow",
                                                        "FindSectionData3",
                                                        "FfsGetFileInfo2",
                                                        "ResetSystem2",
                                                        "FreePages"};

enum class Returns { Status, Value32, Value64 };

// A host member called with the image's arguments widened to 64 bits.
UINT64 Forward(UINT64 Function, Returns Kind, ImageRunner::TrapContext& C) {
  const UINT64 Result = ImageRunner::CallHost(Function, C);
  switch (Kind) {
    case Returns::Status:
      return ImageRunner::Status32(Result);
    case Returns::Value32:
      return Result & 0xFFFFFFFF;
    default:
      return Result;
  }
}

UINT64 HostSlot(const VOID* Record, size_t Index) {
  UINT64 Value;
  std::memcpy(&Value, static_cast<const UINT8*>(Record) + Index * 8, 8);
  return Value;
}

}  // namespace

void ImageRunner::AttachPeiServices(PeiServices& Pei) {
  if (!Is32Bit()) throw std::logic_error("the PEI Foundation is shown to IA-32 images only");
  Pei_ = &Pei;
  const EFI_PEI_SERVICES** HostServices = Pei.Services();

  // The table: the header as the host's, with the 32-bit size.
  const UINT64 Table = AllocateRecord(PEI_HEADER_SIZE + 4 * PEI_SERVICE_SLOTS);
  EFI_TABLE_HEADER Header = Pei.Table().Hdr;
  Header.HeaderSize = PEI_HEADER_SIZE + 4 * PEI_SERVICE_SLOTS;
  std::memcpy(reinterpret_cast<VOID*>(Table), &Header, sizeof Header);
  const VOID* HostSlots = reinterpret_cast<const UINT8*>(&Pei.Table()) + PEI_HEADER_SIZE;

  // The image's services pointer stands for the host's; any other pointer
  // goes through as it is, for the host to refuse.
  auto ServicesArgument = [this](UINT64 Guest) { return reinterpret_cast<const EFI_PEI_SERVICES**>(ToHost(Guest)); };

  auto GuestGuid = [this](UINT64 Address) -> const EFI_GUID* {
    if (Address == 0) return nullptr;
    if (!Visible(Address, sizeof(EFI_GUID))) {
      Refuse("a GUID pointer the image passed (" + std::to_string(Address) + ") points at nothing it can see");
      return nullptr;
    }
    return reinterpret_cast<const EFI_GUID*>(Address);
  };

  // Host copies of a 32-bit descriptor list (flags, GUID pointer, PPI or
  // notify function), each paired with its original.
  auto CopyList = [this, GuestGuid](auto& Copies, UINT64 List, const std::string& What, auto Third) {
    using Descriptor = typename std::remove_reference_t<decltype(Copies)>::value_type;
    const Descriptor* First = nullptr;
    for (size_t K = 0; List != 0 && K < MAX_DESCRIPTORS; ++K) {
      const UINT64 D = List + K * DESCRIPTOR_SIZE32;
      if (!Visible(D, DESCRIPTOR_SIZE32)) {
        Refuse("a " + What + " list the image passed runs into memory it cannot see");
        return First = nullptr;
      }
      Copies.push_back(Descriptor{Read32(D), GuestGuid(Read32(D + 4)), Third(Read32(D + 8))});
      Pair(reinterpret_cast<UINT64>(&Copies.back()), D);
      if (First == nullptr) First = &Copies.back();
      if ((Read32(D) & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) return First;
    }
    if (List != 0) Refuse("a " + What + " list the image passed has no end");
    return First = nullptr;
  };
  auto CopyPpiList = [this, CopyList](UINT64 List) {
    return CopyList(PpiCopies_, List, "PPI descriptor",
                    [this](UINT32 Ppi) { return reinterpret_cast<VOID*>(ToHost(Ppi)); });
  };
  auto CopyNotifyList = [this, CopyList](UINT64 List) {
    return CopyList(NotifyCopies_, List, "notify descriptor",
                    [](UINT32 Notify) { return reinterpret_cast<EFI_PEIM_NOTIFY_ENTRY_POINT>(UINT64{Notify}); });
  };

  for (size_t Slot = 0; Slot < PEI_SERVICE_SLOTS; ++Slot) {
    const UINT64 HostFunctionAddress = HostSlot(HostSlots, Slot);
    const std::string Name = PEI_SERVICE_NAMES[Slot];
    UINT64 Trap = 0;
    if (Name == "InstallPpi") {
      Trap = AddTrap(Name, [&Pei, ServicesArgument, CopyPpiList](TrapContext& C) -> UINT64 {
        const EFI_PEI_PPI_DESCRIPTOR* List = CopyPpiList(C.Arg(1));
        if (C.Arg(1) != 0 && List == nullptr) return Status32(EFI_INVALID_PARAMETER);
        return Status32(Pei.Table().InstallPpi(ServicesArgument(C.Arg(0)), List));
      });
    } else if (Name == "NotifyPpi") {
      Trap = AddTrap(Name, [&Pei, ServicesArgument, CopyNotifyList](TrapContext& C) -> UINT64 {
        const EFI_PEI_NOTIFY_DESCRIPTOR* List = CopyNotifyList(C.Arg(1));
        if (C.Arg(1) != 0 && List == nullptr) return Status32(EFI_INVALID_PARAMETER);
        return Status32(Pei.Table().NotifyPpi(ServicesArgument(C.Arg(0)), List));
      });
    } else if (Name == "LocatePpi") {
      Trap = AddTrap(Name, [this, &Pei, ServicesArgument, GuestGuid](TrapContext& C) -> UINT64 {
        const UINT64 DescriptorCell = C.Arg(3);
        const UINT64 PpiCell = C.Arg(4);
        EFI_PEI_PPI_DESCRIPTOR* Descriptor = nullptr;
        VOID* Ppi = nullptr;
        const EFI_STATUS Status =
            Pei.Table().LocatePpi(ServicesArgument(C.Arg(0)), GuestGuid(C.Arg(1)), C.Arg(2),
                                  DescriptorCell ? &Descriptor : nullptr, PpiCell ? &Ppi : nullptr);
        if (!EFI_ERROR(Status)) {
          if (DescriptorCell)
            Write32(DescriptorCell, static_cast<UINT32>(ToGuest(reinterpret_cast<UINT64>(Descriptor))));
          if (PpiCell) Write32(PpiCell, static_cast<UINT32>(ToGuest(reinterpret_cast<UINT64>(Ppi))));
        }
        return Status32(Status);
      });
    } else if (Name == "AllocatePool") {
      Trap = AddTrap(Name, [this, &Pei, ServicesArgument](TrapContext& C) -> UINT64 {
        const UINT64 Cell = C.Arg(2);
        VOID* Buffer = nullptr;
        const EFI_STATUS Status =
            Pei.Table().AllocatePool(ServicesArgument(C.Arg(0)), C.Arg(1), Cell ? &Buffer : nullptr);
        if (!EFI_ERROR(Status) && Cell) Write32(Cell, static_cast<UINT32>(reinterpret_cast<UINT64>(Buffer)));
        return Status32(Status);
      });
    } else if (HostFunctionAddress != 0) {
      // The host's stub names the service; the image is not run further.
      Trap = AddTrap(Name, [HostFunctionAddress, Name](TrapContext& C) -> UINT64 {
        const UINT64 Result = Forward(HostFunctionAddress, Returns::Status, C);
        C.Runner.Refuse("the image called " + Name + ", a PEI service the host does not implement");
        return Result;
      });
    }
    Write32Record(Table + PEI_HEADER_SIZE + 4 * Slot, static_cast<UINT32>(Trap));
  }

  // The services pointer, and the IDT right above the four bytes that hold
  // the pointer to it.
  const UINT64 Pointer = AllocateRecord(4);
  Write32Record(Pointer, static_cast<UINT32>(Table));
  const UINT64 Below = AllocateRecord(8 + IDT_LIMIT + 1);
  Write32Record(Below, BELOW_SERVICES_POINTER);
  Write32Record(Below + 4, static_cast<UINT32>(Pointer));
  uc_x86_mmr Idtr{0, Below + 8, IDT_LIMIT, 0};
  uc_reg_write(Uc_, UC_X86_REG_IDTR, &Idtr);
  Pair(reinterpret_cast<UINT64>(HostServices), Pointer);

  // PPIs the host installed reach the image as 32-bit twins.
  TwinFactory_ = [this, &Pei](UINT64 Host) -> UINT64 {
    for (const auto& Installed : Pei.Ppis()) {
      if (reinterpret_cast<UINT64>(Installed.Ppi) == Host) return PpiTwin(Installed.Guid, Installed.Ppi);
      if (reinterpret_cast<UINT64>(Installed.Descriptor) == Host) {
        // A descriptor of the host's own: a 32-bit copy naming a copy of its GUID.
        const UINT64 Guid = AllocateRecord(sizeof(EFI_GUID));
        std::memcpy(reinterpret_cast<VOID*>(Guid), &Installed.Guid, sizeof(EFI_GUID));
        const UINT64 Copy = AllocateRecord(DESCRIPTOR_SIZE32);
        Write32Record(Copy, static_cast<UINT32>(Installed.Descriptor->Flags));
        Write32Record(Copy + 4, static_cast<UINT32>(Guid));
        Write32Record(Copy + 8, static_cast<UINT32>(ToGuest(reinterpret_cast<UINT64>(Installed.Ppi))));
        Pair(Host, Copy);
        return Copy;
      }
    }
    return 0;
  };
}

UINT64 ImageRunner::PpiTwin(const EFI_GUID& Guid, VOID* HostPpi) {
  const UINT64 Host = reinterpret_cast<UINT64>(HostPpi);
  if (Guid == EFI_PEI_SMBUS2_PPI_GUID) {
    const auto* Smbus = static_cast<const EFI_PEI_SMBUS2_PPI*>(HostPpi);
    const UINT64 Twin = AllocateRecord(4 * 4 + sizeof(EFI_GUID));
    Write32Record(
        Twin, static_cast<UINT32>(AddTrap("EFI_PEI_SMBUS2_PPI.Execute", [this, Smbus](TrapContext& C) -> UINT64 {
          // Execute (This, SlaveAddress, Command, Operation, PecCheck, *Length, Buffer):
          // the address record and the length are UINTN, 32 bits here.
          EFI_SMBUS_DEVICE_ADDRESS Address{};
          const UINT64 AddressWord = C.Arg(1);
          std::memcpy(&Address, &AddressWord, sizeof Address);
          const UINT64 LengthCell = C.Arg(5);
          UINTN Length = LengthCell ? Read32(LengthCell) : 0;
          const UINT64 Buffer = C.Arg(6);
          if ((LengthCell && !Visible(LengthCell, 4)) || (Buffer && !Visible(Buffer, Length))) {
            Refuse("SMBus Execute with a length or buffer the image cannot see");
            return Status32(EFI_INVALID_PARAMETER);
          }
          const EFI_STATUS Status =
              Smbus->Execute(reinterpret_cast<const EFI_PEI_SMBUS2_PPI*>(ToHost(C.Arg(0))), Address, C.Arg(2),
                             static_cast<EFI_SMBUS_OPERATION>(C.Arg(3)), static_cast<BOOLEAN>(C.Arg(4) & 0xFF),
                             LengthCell ? &Length : nullptr, reinterpret_cast<VOID*>(Buffer));
          if (LengthCell) Write32(LengthCell, static_cast<UINT32>(Length));
          return Status32(Status);
        })));
    const char* const Others[] = {"ArpDevice", "GetArpMap", "Notify"};
    for (size_t K = 0; K < 3; ++K) {
      const UINT64 Function = HostSlot(Smbus, K + 1);
      Write32Record(
          Twin + 4 * (K + 1),
          static_cast<UINT32>(AddTrap(std::string("EFI_PEI_SMBUS2_PPI.") + Others[K],
                                      [Function](TrapContext& C) { return Forward(Function, Returns::Status, C); })));
    }
    std::memcpy(reinterpret_cast<VOID*>(Twin + 16), &Smbus->Identifier, sizeof(EFI_GUID));
    Pair(Host, Twin);
    return Twin;
  }
  if (Guid == PCD_PPI_GUID) {
    // Members by slot: the setters answer a status, Get64/Get64Ex 64 bits
    // (EDX:EAX), the rest 32 bits or less.
    constexpr size_t SLOTS = sizeof(PCD_PPI) / sizeof(VOID*);
    const UINT64 Twin = AllocateRecord(4 * SLOTS);
    for (size_t K = 0; K < SLOTS; ++K) {
      const UINT64 Function = HostSlot(HostPpi, K);
      const Returns Kind = K >= 15 ? Returns::Status : (K == 4 || K == 11) ? Returns::Value64 : Returns::Value32;
      Write32Record(Twin + 4 * K,
                    static_cast<UINT32>(AddTrap("PCD_PPI slot " + std::to_string(K), [Function, Kind](TrapContext& C) {
                      return Forward(Function, Kind, C);
                    })));
    }
    Pair(Host, Twin);
    return Twin;
  }
  return 0;
}

void ImageRunner::Write32Record(UINT64 Address, UINT32 Value) {
  std::memcpy(reinterpret_cast<VOID*>(Address), &Value, 4);
}

}  // namespace host
