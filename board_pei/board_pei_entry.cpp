// BoardHooksPeiEntry: registers the SMBus programming notification,
// publishes BOARD_PEI_HOOKS_PPI and turns off the RTC alarm interrupt.
//
// The module executes in place from flash: everything here is constant
// data in the image. The only memory it obtains is the PPI descriptor.
#include "board_pei/board_pei_hooks.h"
#include "board_pei/smbus_programming.h"
#include "firmware/hardware_access.h"
#include "firmware/pei_services.h"
#include "firmware/smbus2_ppi.h"

namespace {

// Fails to compile if the entry point's signature drifts from the PEIM's.
[[maybe_unused]] constexpr EFI_PEIM_ENTRY_POINT2 EntryPointType = BoardHooksPeiEntry;

constexpr BOARD_PEI_HOOKS_PPI BoardPeiHooks = {
    PeiHookReturnFalse,   // 0
    nullptr,              // 1
    nullptr,              // 2
    GetBoardConfigBytes,  // 3
    GetGpio47Level,       // 4
    GetLinkParamTable,    // 5
    nullptr,              // 6
    nullptr,              // 7
    nullptr,              // 8
};

constexpr EFI_PEI_NOTIFY_DESCRIPTOR SmbusNotifyDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    &EFI_PEI_SMBUS2_PPI_GUID,
    SmbusDeviceProgramNotify,
};

static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == EfiArch(24, 12));

constexpr UINT16 CMOS_INDEX_PORT = 0x70;
constexpr UINT16 CMOS_DATA_PORT = 0x71;
// Index 0x0B with bit 7 clear: register B, NMI left enabled.
constexpr UINT8 RTC_REGISTER_B = 0x0B;
constexpr UINT8 RTC_ALARM_INTERRUPT_ENABLE = 0x20;

// The platform may have left the alarm armed; an alarm interrupt this early
// has no handler.
VOID DisableRtcAlarmInterrupt() {
  IoWrite8(CMOS_INDEX_PORT, RTC_REGISTER_B);
  const UINT8 RegisterB = IoRead8(CMOS_DATA_PORT);
  IoWrite8(CMOS_DATA_PORT, RegisterB & static_cast<UINT8>(~RTC_ALARM_INTERRUPT_ENABLE));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI BoardHooksPeiEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices) {
  // Registered first, so the devices are programmed whenever the SMBus
  // service arrives. Without it the board still gets its hooks.
  (*PeiServices)->NotifyPpi(PeiServices, &SmbusNotifyDescriptor);

  // The descriptor must live in writable memory the PEI Foundation can keep
  // for the rest of PEI; our image cannot hold it.
  VOID* Buffer = nullptr;
  EFI_STATUS Status = (*PeiServices)->AllocatePool(PeiServices, sizeof(EFI_PEI_PPI_DESCRIPTOR), &Buffer);
  if (EFI_ERROR(Status)) return Status;

  EFI_PEI_PPI_DESCRIPTOR* Descriptor = static_cast<EFI_PEI_PPI_DESCRIPTOR*>(Buffer);
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid = &BOARD_PEI_HOOKS_PPI_GUID;
  // Callers only read the table; the descriptor's member is not const.
  Descriptor->Ppi = const_cast<BOARD_PEI_HOOKS_PPI*>(&BoardPeiHooks);

  Status = (*PeiServices)->InstallPpi(PeiServices, Descriptor);
  if (EFI_ERROR(Status)) return Status;

  DisableRtcAlarmInterrupt();
  return EFI_SUCCESS;
}
