// The host's PEI Foundation: PPI database, notifications and PEI pool
// behind an EFI_PEI_SERVICES table, and the services pointer below the IDT.
#include "host/platform/pei_services.h"

#include <stdexcept>

#include "host/platform/call_module.h"

namespace host {

namespace {

// The live foundation, set by the constructor and cleared by the destructor. The table functions
// receive only a services pointer and reach the model through this.
PeiServices* CurrentPei = nullptr;

// The model behind a services pointer; a pointer that is not the live
// model's is a misuse (a PEIM kept a stale or forged pointer).
PeiServices* Model(const EFI_PEI_SERVICES** PeiServicesPointer, const char* Service) {
  // Services() is the address of TablePointer_, so a pointer to the table itself, one level short,
  // fails here too.
  if (CurrentPei == nullptr || PeiServicesPointer != CurrentPei->Services()) {
    ReportMisuse(std::string(Service) + " called with a PEI services pointer that is not the PEI Foundation's");
    return nullptr;
  }
  return CurrentPei;
}

// A rejected pointer returns EFI_INVALID_PARAMETER without a call-log entry, because logging
// starts inside the model method.
EFI_STATUS EFIAPI HostInstallPpi(const EFI_PEI_SERVICES** Ps, const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  PeiServices* M = Model(Ps, "InstallPpi");
  return M ? M->InstallPpi(PpiList) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI HostLocatePpi(const EFI_PEI_SERVICES** Ps, const EFI_GUID* Guid, UINTN Instance,
                                EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, VOID** Ppi) {
  PeiServices* M = Model(Ps, "LocatePpi");
  return M ? M->LocatePpi(Guid, Instance, PpiDescriptor, Ppi) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI HostNotifyPpi(const EFI_PEI_SERVICES** Ps, const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList) {
  PeiServices* M = Model(Ps, "NotifyPpi");
  return M ? M->NotifyPpi(NotifyList) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI HostAllocatePool(const EFI_PEI_SERVICES** Ps, UINTN Size, VOID** Buffer) {
  PeiServices* M = Model(Ps, "AllocatePool");
  return M ? M->AllocatePool(Size, Buffer) : EFI_INVALID_PARAMETER;
}

// Walks a descriptor list up to and including the one that ends it.
template <typename Descriptor, typename Visit>
void ForEachDescriptor(const Descriptor* List, Visit&& Fn) {
  // Lists carry no length: the walk trusts a TERMINATE_LIST flag to end the array, and Fn sees
  // that last descriptor too.
  for (const Descriptor* D = List;; ++D) {
    Fn(D);
    if ((D->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) break;
  }
}

}  // namespace

PeiServices::PeiServices(Platform& Owner) : P_(Owner) {
  if (CurrentPei != nullptr) throw std::logic_error("only one host PEI Foundation may be live at a time");
  CurrentPei = this;

  Table_.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  // Major revision 1 in the high 16 bits, minor 70 in the low.
  Table_.Hdr.Revision = (1u << 16) | 70;
  Table_.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  Table_.InstallPpi = HostInstallPpi;
  HOST_UNIMPLEMENTED_MEMBER(Table_, ReInstallPpi);
  Table_.LocatePpi = HostLocatePpi;
  Table_.NotifyPpi = HostNotifyPpi;
  HOST_UNIMPLEMENTED_MEMBER(Table_, GetBootMode);
  HOST_UNIMPLEMENTED_MEMBER(Table_, SetBootMode);
  HOST_UNIMPLEMENTED_MEMBER(Table_, GetHobList);
  HOST_UNIMPLEMENTED_MEMBER(Table_, CreateHob);
  HOST_UNIMPLEMENTED_MEMBER(Table_, FfsFindNextVolume);
  HOST_UNIMPLEMENTED_MEMBER(Table_, FfsFindNextFile);
  HOST_UNIMPLEMENTED_MEMBER(Table_, FfsFindSectionData);
  HOST_UNIMPLEMENTED_MEMBER(Table_, InstallPeiMemory);
  HOST_UNIMPLEMENTED_MEMBER(Table_, AllocatePages);
  Table_.AllocatePool = HostAllocatePool;
  HOST_UNIMPLEMENTED_MEMBER(Table_, CopyMem);
  HOST_UNIMPLEMENTED_MEMBER(Table_, SetMem);
  HOST_UNIMPLEMENTED_MEMBER(Table_, ReportStatusCode);
  HOST_UNIMPLEMENTED_MEMBER(Table_, ResetSystem);
  // CpuIo and PciCfg point at PPIs the host does not model; they stay null.
  HOST_UNIMPLEMENTED_MEMBER(Table_, FfsFindFileByName);
  HOST_UNIMPLEMENTED_MEMBER(Table_, FfsGetFileInfo);
  HOST_UNIMPLEMENTED_MEMBER(Table_, FfsGetVolumeInfo);
  HOST_UNIMPLEMENTED_MEMBER(Table_, RegisterForShadow);
  HOST_UNIMPLEMENTED_MEMBER(Table_, FindSectionData3);
  HOST_UNIMPLEMENTED_MEMBER(Table_, FfsGetFileInfo2);
  HOST_UNIMPLEMENTED_MEMBER(Table_, ResetSystem2);
  HOST_UNIMPLEMENTED_MEMBER(Table_, FreePages);

  // IdtBase points just past BelowIdt_, so the pointer-sized slot below IdtBase holds the services
  // pointer. Nothing past that slot is an IDT.
  BelowIdt_[0] = Services();
  P_.cpu.IdtBase = reinterpret_cast<UINTN>(&BelowIdt_[1]);
}

PeiServices::~PeiServices() {
  // IdtBase is cleared only if it still points here, so a value someone set later is left alone.
  if (P_.cpu.IdtBase == reinterpret_cast<UINTN>(&BelowIdt_[1])) P_.cpu.IdtBase = 0;
  CurrentPei = nullptr;
}

PeiServices& PeiServices::Current() {
  if (CurrentPei == nullptr) throw std::logic_error("no host PEI Foundation is live");
  return *CurrentPei;
}

size_t PeiServices::BeginCall(const std::string& Service, const EFI_GUID* Guid) {
  // The entry is pushed before the service runs, so nested calls are logged after it. EndCall
  // fills in the status later by index, since nested calls can grow the vector. The GUID is copied
  // by value.
  Calls_.push_back(Call{Service, Guid ? std::optional<EFI_GUID>(*Guid) : std::nullopt, EFI_SUCCESS});
  return Calls_.size() - 1;
}

EFI_STATUS PeiServices::EndCall(size_t Index, EFI_STATUS Status) {
  Calls_[Index].Status = Status;
  return Status;
}

std::string PeiServices::Call::Text() const {
  return "pei " + Service + (Guid ? " " + GuidText(*Guid) : "") + " " + StatusText(Status);
}

std::vector<std::string> PeiServices::CallNames() const {
  std::vector<std::string> Names;
  for (auto& C : Calls_) Names.push_back(C.Service);
  return Names;
}

const PeiServices::InstalledPpi* PeiServices::Find(const EFI_GUID& Guid, UINTN Instance) const {
  // Instance counts only entries with a matching GUID, in install order: Instance 1 returns the
  // second such PPI.
  for (auto& Installed : Ppis_)
    if (Installed.Guid == Guid && Instance-- == 0) return &Installed;
  return nullptr;
}

void PeiServices::RunNotify(const EFI_PEI_NOTIFY_DESCRIPTOR* Notify, VOID* Ppi) {
  const size_t Index = BeginCall("Notify", Notify->Guid);
  EFI_STATUS Status = CallModule(Notify->Notify, const_cast<EFI_PEI_SERVICES**>(Services()),
                                 const_cast<EFI_PEI_NOTIFY_DESCRIPTOR*>(Notify), Ppi);
  EndCall(Index, Status);
  NotifyRuns_.push_back(NotifyRun{Notify, Ppi, Status});
}

EFI_STATUS PeiServices::Install(const EFI_GUID& Guid, VOID* Ppi) {
  // The descriptor lives in a unique_ptr, so its address, and that of the GUID it points to, stays
  // fixed as OwnDescriptors_ grows. Ppis_ keeps that descriptor pointer.
  auto Own = std::make_unique<OwnDescriptor>();
  Own->Guid = Guid;
  Own->Descriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Own->Descriptor.Guid = &Own->Guid;
  Own->Descriptor.Ppi = Ppi;
  OwnDescriptors_.push_back(std::move(Own));
  return InstallPpi(&OwnDescriptors_.back()->Descriptor);
}

EFI_STATUS PeiServices::InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  const size_t Call = BeginCall("InstallPpi", PpiList ? PpiList->Guid : nullptr);
  // Fault injection runs before the null check, so an injected status wins even for a null list.
  if (auto S = P_.faults.Check("InstallPpi", PpiList ? PpiList->Guid : nullptr)) return EndCall(Call, *S);
  if (PpiList == nullptr) return EndCall(Call, EFI_INVALID_PARAMETER);

  // All or nothing: a list with one bad descriptor installs none.
  bool Valid = true;
  ForEachDescriptor(PpiList, [&](const EFI_PEI_PPI_DESCRIPTOR* D) {
    if ((D->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || D->Guid == nullptr) Valid = false;
  });
  if (!Valid) return EndCall(Call, EFI_INVALID_PARAMETER);

  std::vector<InstalledPpi> Added;
  ForEachDescriptor(PpiList, [&](const EFI_PEI_PPI_DESCRIPTOR* D) {
    Added.push_back(InstalledPpi{D, *D->Guid, D->Ppi});
  });
  // Duplicates are allowed; new entries go after earlier ones, so instance 0 of a GUID stays the
  // first installed.
  Ppis_.insert(Ppis_.end(), Added.begin(), Added.end());

  // Callbacks run now, in registration order; they may install or locate
  // more, so walk copies.
  const auto Waiting = Notifications_;
  // Each added PPI is matched against the notifications in registration order. Dispatch-type
  // notifications are skipped here and left to DispatchNotifications. Notifications a callback
  // registers during this loop are not in Waiting, so they do not fire for these PPIs here.
  for (auto& Installed : Added)
    for (auto* Notify : Waiting)
      if ((Notify->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0 && *Notify->Guid == Installed.Guid)
        RunNotify(Notify, Installed.Ppi);
  return EndCall(Call, EFI_SUCCESS);
}

EFI_STATUS PeiServices::LocatePpi(const EFI_GUID* Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor,
                                  VOID** Ppi) {
  const size_t Call = BeginCall("LocatePpi", Guid);
  // Unlike InstallPpi, bad arguments are a misuse and are checked before fault injection.
  // PpiDescriptor is optional.
  if (Guid == nullptr || Ppi == nullptr) {
    ReportMisuse("LocatePpi without a GUID or without a place for the PPI");
    return EndCall(Call, EFI_INVALID_PARAMETER);
  }
  if (auto S = P_.faults.Check("LocatePpi", Guid)) return EndCall(Call, *S);
  const InstalledPpi* Found = Find(*Guid, Instance);
  if (Found == nullptr) return EndCall(Call, EFI_NOT_FOUND);
  if (PpiDescriptor != nullptr) *PpiDescriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR*>(Found->Descriptor);
  *Ppi = Found->Ppi;
  return EndCall(Call, EFI_SUCCESS);
}

EFI_STATUS PeiServices::NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList) {
  const size_t Call = BeginCall("NotifyPpi", NotifyList ? NotifyList->Guid : nullptr);
  if (auto S = P_.faults.Check("NotifyPpi", NotifyList ? NotifyList->Guid : nullptr)) return EndCall(Call, *S);
  if (NotifyList == nullptr) return EndCall(Call, EFI_INVALID_PARAMETER);

  bool Valid = true;
  ForEachDescriptor(NotifyList, [&](const EFI_PEI_NOTIFY_DESCRIPTOR* D) {
    // NOTIFY_TYPES accepts a descriptor with either the callback or the dispatch bit set.
    if ((D->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) == 0 || D->Guid == nullptr || D->Notify == nullptr)
      Valid = false;
  });
  if (!Valid) return EndCall(Call, EFI_INVALID_PARAMETER);

  std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR*> Added;
  ForEachDescriptor(NotifyList, [&](const EFI_PEI_NOTIFY_DESCRIPTOR* D) { Added.push_back(D); });
  Notifications_.insert(Notifications_.end(), Added.begin(), Added.end());

  // A callback whose PPI is already installed runs at once.
  const auto Installed = Ppis_;
  // Each new callback runs once for every installed instance of its GUID.
  for (auto* Notify : Added)
    if ((Notify->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0)
      for (auto& Ppi : Installed)
        if (Ppi.Guid == *Notify->Guid) RunNotify(Notify, Ppi.Ppi);
  return EndCall(Call, EFI_SUCCESS);
}

// No record of past runs is kept, so each call reruns every dispatch notification for every
// matching PPI. PPIs installed during the walk are not in Installed and wait for the next call.
void PeiServices::DispatchNotifications() {
  const auto Waiting = Notifications_;
  const auto Installed = Ppis_;
  for (auto* Notify : Waiting)
    if ((Notify->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) != 0)
      for (auto& Ppi : Installed)
        if (Ppi.Guid == *Notify->Guid) RunNotify(Notify, Ppi.Ppi);
}

EFI_STATUS PeiServices::AllocatePool(UINTN Size, VOID** Buffer) {
  const size_t Call = BeginCall("AllocatePool", nullptr);
  if (Buffer == nullptr) {
    ReportMisuse("AllocatePool without a place for the buffer");
    return EndCall(Call, EFI_INVALID_PARAMETER);
  }
  if (auto S = P_.faults.Check("AllocatePool")) return EndCall(Call, *S);
  // 0xFFF0 bytes is allowed and 0xFFF1 is refused.
  if (Size > MAX_POOL_SIZE) return EndCall(Call, EFI_OUT_OF_RESOURCES);
  *Buffer = P_.pool.Allocate(Size, EfiBootServicesData);
  if (*Buffer == nullptr) return EndCall(Call, EFI_OUT_OF_RESOURCES);
  // PEI has no way to free pool: every block lives to the end of PEI.
  P_.pool.Keep(*Buffer);
  return EndCall(Call, EFI_SUCCESS);
}

}  // namespace host
