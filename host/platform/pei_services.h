// The host's PEI Foundation: the EFI_PEI_SERVICES table a PEIM is handed,
// with its PPI database (install, locate, notifications) and PEI pool, plus
// the services pointer kept just below the IDT base as IA-32 PEI keeps it.
//
// One PeiServices is live at a time, on the live Platform. Every service
// call is logged in call order (nested calls after the call that made them)
// and goes through the platform's fault injection under its table name
// ("InstallPpi", "LocatePpi", "NotifyPpi", "AllocatePool"); slots the host
// does not implement report a misuse naming the service.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "firmware/pei_services.h"
#include "host/platform/platform.h"
#include "host/platform/unimplemented.h"

namespace host {

class PeiServices {
 public:
  explicit PeiServices(Platform& Owner = Platform::Current());
  ~PeiServices();
  PeiServices(const PeiServices&) = delete;
  PeiServices& operator=(const PeiServices&) = delete;

  static PeiServices& Current();

  // The services pointer the PEI Foundation hands to PEIMs and notifications.
  const EFI_PEI_SERVICES** Services() { return const_cast<const EFI_PEI_SERVICES**>(&TablePointer_); }
  EFI_PEI_SERVICES& Table() { return Table_; }

  // Installs Ppi under Guid as a producer PEIM would, with a descriptor the
  // model owns, and runs the callback notifications waiting for it.
  EFI_STATUS Install(const EFI_GUID& Guid, VOID* Ppi);
  // Runs the dispatch-type notifications whose PPI is installed, as the PEI
  // Foundation does after a PEIM's entry point returns.
  void DispatchNotifications();

  // ---- what the PEIMs did, for tests ----
  struct InstalledPpi {
    const EFI_PEI_PPI_DESCRIPTOR* Descriptor;
    EFI_GUID Guid;
    VOID* Ppi;
  };
  const std::vector<InstalledPpi>& Ppis() const { return Ppis_; }
  // Instance Instance of Guid, or null.
  const InstalledPpi* Find(const EFI_GUID& Guid, UINTN Instance = 0) const;
  const std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR*>& Notifications() const { return Notifications_; }

  struct Call {
    std::string Service;  // table name, or "Notify" for a notification run
    std::optional<EFI_GUID> Guid;
    EFI_STATUS Status;
    // "pei LocatePpi 06E81C58-4AD7-44BC-8390-F10265F72480 EFI_SUCCESS"
    std::string Text() const;
  };
  const std::vector<Call>& Calls() const { return Calls_; }
  std::vector<std::string> CallNames() const;
  void ClearCalls() { Calls_.clear(); }

  // Each notification run: the descriptor, the PPI it was run for and what
  // the notify function returned (which the PEI Foundation ignores).
  struct NotifyRun {
    const EFI_PEI_NOTIFY_DESCRIPTOR* Descriptor;
    VOID* Ppi;
    EFI_STATUS Status;
  };
  const std::vector<NotifyRun>& NotifyRuns() const { return NotifyRuns_; }

  // ---- the services, called through the table ----
  EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* PpiList);
  EFI_STATUS LocatePpi(const EFI_GUID* Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, VOID** Ppi);
  EFI_STATUS NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);
  EFI_STATUS AllocatePool(UINTN Size, VOID** Buffer);

  // A PEI pool request larger than this fails: pool blocks are carved from
  // HOBs, whose length field is 16 bits.
  static constexpr UINTN MAX_POOL_SIZE = 0xFFF0;

 private:
  size_t BeginCall(const std::string& Service, const EFI_GUID* Guid);
  EFI_STATUS EndCall(size_t Index, EFI_STATUS Status);
  void RunNotify(const EFI_PEI_NOTIFY_DESCRIPTOR* Notify, VOID* Ppi);

  Platform& P_;
  EFI_PEI_SERVICES Table_{};
  EFI_PEI_SERVICES* TablePointer_ = &Table_;
  // The pointer-sized slot just below the IDT base: the PEI services pointer.
  alignas(16) const EFI_PEI_SERVICES** BelowIdt_[1] = {};
  std::vector<InstalledPpi> Ppis_;
  std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR*> Notifications_;
  // Descriptors of the PPIs installed through Install, with their GUIDs.
  struct OwnDescriptor {
    EFI_GUID Guid;
    EFI_PEI_PPI_DESCRIPTOR Descriptor;
  };
  std::vector<std::unique_ptr<OwnDescriptor>> OwnDescriptors_;
  std::vector<Call> Calls_;
  std::vector<NotifyRun> NotifyRuns_;
};

// ---- Stubs for interface members the host does not implement ------------------
}  // namespace host
