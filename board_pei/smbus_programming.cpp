// SmbusDeviceProgramNotify: programs the board's SMBus devices as soon as the
// SMBus service is installed. The board strap GPIOs 64..71 say which devices
// exist: one of two board variants (six devices each, one register list) and
// an optional second group (two devices, another list).
#include "board_pei/smbus_programming.h"

#include "firmware/hardware_access.h"
#include "firmware/smbus2_ppi.h"

// By default the number the board's own PCD database gives the variant PCD.
extern "C" const volatile UINT32 PcdBoardVariantTokenNumber = 15;

namespace {

// GPIO input levels of GPIOs 64..71; bits 2 and 3 are no straps of ours.
constexpr UINT16 STRAP_LEVEL_PORT = 0x548;
constexpr UINT8 STRAP_MASK = 0xF3;
constexpr UINT8 STRAP_VARIANT_MASK = 0x13;       // GPIOs 64, 65, 68
constexpr UINT8 STRAP_SECOND_GROUP_MASK = 0xE0;  // GPIOs 69, 70, 71
constexpr UINT8 STRAP_SECOND_GROUP_PRESENT = 0xC0;

// Writing 0x0E to the reset control register asks for a full platform reset.
constexpr UINT16 RESET_CONTROL_PORT = 0xCF9;
constexpr UINT8 FULL_RESET = 0x0E;

// Writes to this unused port each take a fixed bus time: the wait between
// the variant's setup write and its devices, before any timer service exists.
constexpr UINT16 DELAY_PORT = 0xEB;
constexpr UINTN SETTLE_DELAY_PAIRS = 250;

// Written once before a variant's devices are programmed.
constexpr UINT8 SETUP_DEVICE = 0x70;
constexpr UINT8 SETUP_REGISTER = 0x00;
constexpr UINT8 SETUP_VALUE = 0x04;

struct SMBUS_REGISTER_WRITE {
  UINT8 Register;
  UINT8 Value;
};

// One row per group of registers.
// clang-format off
// The variant devices' list: register 0x06, then eight groups of three
// registers, the first four written 0x00/0xAB/0x02, the last four 0x03/0xAE/0xE1.
constexpr SMBUS_REGISTER_WRITE SmbusGroup1Writes[] = {
    {0x06, 0x18},
    {0x0F, 0x00}, {0x10, 0xAB}, {0x11, 0x02},
    {0x16, 0x00}, {0x17, 0xAB}, {0x18, 0x02},
    {0x1D, 0x00}, {0x1E, 0xAB}, {0x1F, 0x02},
    {0x24, 0x00}, {0x25, 0xAB}, {0x26, 0x02},
    {0x2C, 0x03}, {0x2D, 0xAE}, {0x2E, 0xE1},
    {0x33, 0x03}, {0x34, 0xAE}, {0x35, 0xE1},
    {0x3A, 0x03}, {0x3B, 0xAE}, {0x3C, 0xE1},
    {0x41, 0x03}, {0x42, 0xAE}, {0x43, 0xE1},
};
static_assert(CountOf(SmbusGroup1Writes) == 25);

// The second group's list: registers 0x01 and 0x02 first, then the same
// registers as the variant list, each group of three written 0x02/0xAE/0x80.
constexpr SMBUS_REGISTER_WRITE SmbusGroup2Writes[] = {
    {0x01, 0xC0}, {0x02, 0x01},
    {0x06, 0x18},
    {0x0F, 0x02}, {0x10, 0xAE}, {0x11, 0x80},
    {0x16, 0x02}, {0x17, 0xAE}, {0x18, 0x80},
    {0x1D, 0x02}, {0x1E, 0xAE}, {0x1F, 0x80},
    {0x24, 0x02}, {0x25, 0xAE}, {0x26, 0x80},
    {0x2C, 0x02}, {0x2D, 0xAE}, {0x2E, 0x80},
    {0x33, 0x02}, {0x34, 0xAE}, {0x35, 0x80},
    {0x3A, 0x02}, {0x3B, 0xAE}, {0x3C, 0x80},
    {0x41, 0x02}, {0x42, 0xAE}, {0x43, 0x80},
};
// clang-format on
static_assert(CountOf(SmbusGroup2Writes) == 27);

// Devices at FirstAddress, FirstAddress + Step, ... each receiving the whole list.
struct SMBUS_DEVICE_SET {
  UINT8 FirstAddress;
  UINT8 Step;
  UINT8 DeviceCount;
  const SMBUS_REGISTER_WRITE* Writes;
  UINTN WriteCount;
};

struct BOARD_VARIANT {
  UINT8 Strap;  // the strap byte's variant field
  SMBUS_DEVICE_SET Devices;
  UINT32 PcdValue;
};

constexpr BOARD_VARIANT BoardVariants[] = {
    {0x11, {0x5A, 1, 6, SmbusGroup1Writes, CountOf(SmbusGroup1Writes)}, 0x063C0000},
    {0x12, {0x58, 1, 6, SmbusGroup1Writes, CountOf(SmbusGroup1Writes)}, 0x063C3000},
};

constexpr SMBUS_DEVICE_SET SecondGroupDevices = {0x60, 3, 2, SmbusGroup2Writes, CountOf(SmbusGroup2Writes)};

EFI_STATUS WriteDeviceRegister(EFI_PEI_SMBUS2_PPI* Smbus, UINT8 Device, UINT8 Register, UINT8 Value) {
  EFI_SMBUS_DEVICE_ADDRESS Address = {};
  Address.SmbusDeviceAddress = Device;
  UINTN Length = 1;
  UINT8 Data = Value;
  return Smbus->Execute(Smbus, Address, Register, EfiSmbusWriteByte, FALSE, &Length, &Data);
}

VOID WaitForVariantDevices() {
  for (UINTN Pair = 0; Pair < SETTLE_DELAY_PAIRS; ++Pair) {
    IoWrite8(DELAY_PORT, 0x55);
    IoWrite8(DELAY_PORT, 0xAA);
  }
}

// Writes the whole list to every device of the set. A failing write does not
// stop the others; the status of the last one is the result.
EFI_STATUS ProgramDeviceSet(EFI_PEI_SMBUS2_PPI* Smbus, const SMBUS_DEVICE_SET& Set, EFI_STATUS Status) {
  UINT8 Device = Set.FirstAddress;
  for (UINTN Index = 0; Index < Set.DeviceCount; ++Index, Device += Set.Step) {
    for (UINTN Write = 0; Write < Set.WriteCount; ++Write)
      Status = WriteDeviceRegister(Smbus, Device, Set.Writes[Write].Register, Set.Writes[Write].Value);
  }
  return Status;
}

const BOARD_VARIANT* FindBoardVariant(UINT8 Strap) {
  for (const BOARD_VARIANT& Variant : BoardVariants)
    if ((Strap & STRAP_VARIANT_MASK) == Variant.Strap) return &Variant;
  return nullptr;
}

// Without a PCD database the value has nowhere to go; later phases then see
// the token's default.
VOID StoreVariantPcdValue(UINT32 Value) {
  PCD_PPI* Pcd = GetPcdPpi();
  if (Pcd != nullptr) Pcd->Set32(PcdBoardVariantTokenNumber, Value);
}

}  // namespace

PCD_PPI* GetPcdPpi() {
  // The PEI Foundation keeps its services pointer in the pointer-sized slot
  // just below the IDT.
  const EFI_PEI_SERVICES** PeiServices =
      *reinterpret_cast<const EFI_PEI_SERVICES***>(ReadIdtBase() - sizeof(const EFI_PEI_SERVICES**));
  VOID* Pcd = nullptr;
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &PCD_PPI_GUID, 0, nullptr, &Pcd);
  return EFI_ERROR(Status) ? nullptr : static_cast<PCD_PPI*>(Pcd);
}

EFI_STATUS EFIAPI SmbusDeviceProgramNotify(EFI_PEI_SERVICES** PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor,
                                           VOID* Ppi) {
  const UINT8 Strap = IoRead8(STRAP_LEVEL_PORT) & STRAP_MASK;

  const EFI_PEI_SERVICES** Services = const_cast<const EFI_PEI_SERVICES**>(PeiServices);
  VOID* Located = nullptr;
  EFI_STATUS Status = (*Services)->LocatePpi(Services, &EFI_PEI_SMBUS2_PPI_GUID, 0, nullptr, &Located);
  if (EFI_ERROR(Status)) {
    // No SMBus service means the board cannot come up as configured. Should
    // the reset not take, there is no service to program through.
    IoWrite8(RESET_CONTROL_PORT, FULL_RESET);
    return Status;
  }
  EFI_PEI_SMBUS2_PPI* Smbus = static_cast<EFI_PEI_SMBUS2_PPI*>(Located);

  if (const BOARD_VARIANT* Variant = FindBoardVariant(Strap)) {
    // The setup write's status is not part of the result: the device writes
    // that follow tell whether the devices were reached.
    WriteDeviceRegister(Smbus, SETUP_DEVICE, SETUP_REGISTER, SETUP_VALUE);
    WaitForVariantDevices();
    Status = ProgramDeviceSet(Smbus, Variant->Devices, Status);
    StoreVariantPcdValue(Variant->PcdValue);
  }

  if ((Strap & STRAP_SECOND_GROUP_MASK) == STRAP_SECOND_GROUP_PRESENT)
    Status = ProgramDeviceSet(Smbus, SecondGroupDevices, Status);

  return Status;
}
