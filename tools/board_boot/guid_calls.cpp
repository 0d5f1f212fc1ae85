// The recording stand-ins for the DXE services that take a GUID.
#include "tools/board_boot/guid_calls.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "host/platform/call_module.h"
#include "host/runner/image_runner.h"

namespace board_boot {

// Only GetVariable and SetVariable have "Variable" in their names, so only their lines carry the
// variable's name between the service and the GUIDs; an empty name still leaves its separating
// space.
std::string GuidCall::Text() const {
  std::string Line = "dxe " + Service + (Service.find("Variable") != std::string::npos ? " " + Variable : "");
  for (const EFI_GUID& G : Guids) Line += " " + host::GuidText(G);
  return Line + " " + host::StatusText(Status);
}

namespace {

enum class Arguments {
  OneGuid,    // the GUID at argument Index (null for some searches: nothing recorded)
  GuidPairs,  // GUID and interface pairs from argument Index on, ended by a null GUID
  Variable,   // the variable's name (argument 0) and its vendor GUID (argument Index)
};

// Offset is the byte offset of the service's slot within its table. Index is the argument that
// holds the GUID pointer, or the first GUID of the pairs.
struct Service {
  const char* Name;
  bool Runtime;  // in the runtime services table, else in the boot services table
  size_t Offset;
  Arguments Kind;
  unsigned Index;
};

constexpr Service SERVICES[] = {
    {"InstallProtocolInterface", false, EFI_OFFSET_OF(EFI_BOOT_SERVICES, InstallProtocolInterface), Arguments::OneGuid,
     1},
    {"ReinstallProtocolInterface", false, EFI_OFFSET_OF(EFI_BOOT_SERVICES, ReinstallProtocolInterface),
     Arguments::OneGuid, 1},
    {"UninstallProtocolInterface", false, EFI_OFFSET_OF(EFI_BOOT_SERVICES, UninstallProtocolInterface),
     Arguments::OneGuid, 1},
    {"HandleProtocol", false, EFI_OFFSET_OF(EFI_BOOT_SERVICES, HandleProtocol), Arguments::OneGuid, 1},
    {"RegisterProtocolNotify", false, EFI_OFFSET_OF(EFI_BOOT_SERVICES, RegisterProtocolNotify), Arguments::OneGuid, 0},
    {"LocateHandle", false, EFI_OFFSET_OF(EFI_BOOT_SERVICES, LocateHandle), Arguments::OneGuid, 1},
    {"LocateDevicePath", false, EFI_OFFSET_OF(EFI_BOOT_SERVICES, LocateDevicePath), Arguments::OneGuid, 0},
    {"InstallConfigurationTable", false, EFI_OFFSET_OF(EFI_BOOT_SERVICES, InstallConfigurationTable),
     Arguments::OneGuid, 0},
    {"OpenProtocol", false, EFI_OFFSET_OF(EFI_BOOT_SERVICES, OpenProtocol), Arguments::OneGuid, 1},
    {"CloseProtocol", false, EFI_OFFSET_OF(EFI_BOOT_SERVICES, CloseProtocol), Arguments::OneGuid, 1},
    {"OpenProtocolInformation", false, EFI_OFFSET_OF(EFI_BOOT_SERVICES, OpenProtocolInformation), Arguments::OneGuid,
     1},
    {"LocateHandleBuffer", false, EFI_OFFSET_OF(EFI_BOOT_SERVICES, LocateHandleBuffer), Arguments::OneGuid, 1},
    {"LocateProtocol", false, EFI_OFFSET_OF(EFI_BOOT_SERVICES, LocateProtocol), Arguments::OneGuid, 0},
    {"InstallMultipleProtocolInterfaces", false, EFI_OFFSET_OF(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces),
     Arguments::GuidPairs, 1},
    {"UninstallMultipleProtocolInterfaces", false,
     EFI_OFFSET_OF(EFI_BOOT_SERVICES, UninstallMultipleProtocolInterfaces), Arguments::GuidPairs, 1},
    {"CreateEventEx", false, EFI_OFFSET_OF(EFI_BOOT_SERVICES, CreateEventEx), Arguments::OneGuid, 4},
    {"GetVariable", true, EFI_OFFSET_OF(EFI_RUNTIME_SERVICES, GetVariable), Arguments::Variable, 1},
    {"SetVariable", true, EFI_OFFSET_OF(EFI_RUNTIME_SERVICES, SetVariable), Arguments::Variable, 1},
};
constexpr size_t SERVICE_COUNT = std::size(SERVICES);

// How the image runner calls a host service: ten arguments, each widened
// to 64 bits, in the x64 convention. The variadic services are called the
// same way.
using HostService = UINT64(EFIAPI*)(UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64);

GuidCallRecorder* Active = nullptr;
std::array<UINT64, SERVICE_COUNT> Originals{};

// The table is treated as bytes so that the Offset from EFI_OFFSET_OF moves by bytes, giving the
// address of the 8-byte slot.
UINT8* SlotOf(host::Platform& Owner, const Service& S) {
  UINT8* Table =
      S.Runtime ? reinterpret_cast<UINT8*>(Owner.RuntimeServices()) : reinterpret_cast<UINT8*>(Owner.BootServices());
  return Table + S.Offset;
}

// Each GUID is copied by value from the caller's memory, so later changes to that memory do not
// alter the record. A null pointer adds nothing. The status stays EFI_SUCCESS until End sets it.
GuidCall Describe(const Service& S, const UINT64 (&A)[10]) {
  GuidCall Call{S.Name, {}, {}, EFI_SUCCESS};
  auto Take = [&Call](UINT64 Pointer) {
    if (Pointer == 0) return false;
    EFI_GUID Guid;
    std::memcpy(&Guid, reinterpret_cast<const VOID*>(Pointer), sizeof Guid);
    Call.Guids.push_back(Guid);
    return true;
  };
  switch (S.Kind) {
    case Arguments::OneGuid:
      Take(A[S.Index]);
      break;
    case Arguments::GuidPairs:
      // This steps by two over the GUID and interface pairs and stops at the first null GUID or
      // after argument 9. From Index 1 it reads arguments 1, 3, 5, 7 and 9, so at most five GUIDs
      // are recorded.
      for (unsigned K = S.Index; K < 10 && Take(A[K]); K += 2) {
      }
      break;
    case Arguments::Variable:
      Take(A[S.Index]);
      // A null name leaves Variable empty. At most 64 characters are taken, and any character
      // outside ASCII becomes '?'.
      if (const auto* Name = reinterpret_cast<const CHAR16*>(A[0]))
        for (size_t K = 0; Name[K] != 0 && K < 64; ++K)
          Call.Variable += Name[K] < 0x80 ? static_cast<char>(Name[K]) : '?';
      break;
  }
  return Call;
}

// The stand-in for service I: records the call, then passes it on with the
// arguments as they came.
template <size_t I>
__attribute__((no_sanitize("function"))) UINT64 EFIAPI Recording(UINT64 A0, UINT64 A1, UINT64 A2, UINT64 A3, UINT64 A4,
                                                                 UINT64 A5, UINT64 A6, UINT64 A7, UINT64 A8,
                                                                 UINT64 A9) {
  // Active is read once so that Begin and End reach the same recorder. The call is recorded before
  // it is passed on, so entries keep the order in which calls started. The index from Begin lets
  // End find this call's entry even if other entries were appended meanwhile.
  const UINT64 A[10] = {A0, A1, A2, A3, A4, A5, A6, A7, A8, A9};
  GuidCallRecorder* Recorder = Active;
  const size_t Index = Recorder != nullptr ? Recorder->Begin(Describe(SERVICES[I], A)) : 0;
  const UINT64 Status = reinterpret_cast<HostService>(Originals[I])(A0, A1, A2, A3, A4, A5, A6, A7, A8, A9);
  if (Recorder != nullptr) Recorder->End(Index, static_cast<EFI_STATUS>(Status));
  return Status;
}

template <size_t... I>
constexpr std::array<HostService, sizeof...(I)> StandIns(std::index_sequence<I...>) {
  return {&Recording<I>...};
}
constexpr std::array<HostService, SERVICE_COUNT> STAND_INS = StandIns(std::make_index_sequence<SERVICE_COUNT>());

}  // namespace

GuidCallRecorder::GuidCallRecorder(host::Platform& Owner) : Owner_(Owner) {
  if (Active != nullptr) throw std::logic_error("only one GuidCallRecorder at a time");
  for (size_t K = 0; K < SERVICE_COUNT; ++K) {
    UINT8* Slot = SlotOf(Owner_, SERVICES[K]);
    std::memcpy(&Originals[K], Slot, sizeof(UINT64));
    const UINT64 StandIn = reinterpret_cast<UINT64>(STAND_INS[K]);
    std::memcpy(Slot, &StandIn, sizeof StandIn);
  }
  Active = this;
}

GuidCallRecorder::~GuidCallRecorder() {
  for (size_t K = 0; K < SERVICE_COUNT; ++K) std::memcpy(SlotOf(Owner_, SERVICES[K]), &Originals[K], sizeof(UINT64));
  Active = nullptr;
}

// The call site, base and symbol source are filled in only when the active module caller is an
// ImageRunner reporting a nonzero call site. Otherwise Site stays 0, which marks a call the host
// made.
size_t GuidCallRecorder::Begin(GuidCall Call) {
  // A call from an image comes through the runner serving it.
  if (const auto* Runner = dynamic_cast<const host::ImageRunner*>(host::ActiveModuleCalls());
      Runner != nullptr && Runner->CallSite() != 0) {
    Call.Site = Runner->CallSite();
    Call.Base = Runner->Base();
    Call.SymbolSource = Runner->SymbolSource();
  }
  Calls_.push_back(std::move(Call));
  return Calls_.size() - 1;
}

}  // namespace board_boot
