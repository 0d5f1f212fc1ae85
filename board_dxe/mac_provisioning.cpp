// MAC address provisioning (slot 4 of BOARD_DXE_HOOKS_PROTOCOL): finds the
// network adapter below the root port in PCD token 1 and fills the caller's
// two MAC areas from the adapter's VPD, or else from its registers.
#include "board_dxe/mac_provisioning.h"

#include "board_dxe/board_dxe_hooks.h"
#include "firmware/hardware_access.h"
#include "library/uefi_library.h"

namespace {

// PCD tokens.
constexpr UINTN RootPortToken = 1;
constexpr UINTN PortsPerBusToken = 89;
// Root ports of ports 1, 2 and 3 when they sit on buses of their own.
constexpr UINTN PortRootPortTokens[4] = {0, 86, 87, 88};

// Adapter identification (device id << 16 | vendor id) and subsystem dwords.
constexpr UINT32 SplitRegisterAdapter = 0x15728086;  // four ports, MAC split over two registers
constexpr UINT32 SinglePortAdapters[] = {0x15338086, 0x24F08086};
constexpr UINT32 NoFunction = 0xFFFFFFFF;                          // identification of an absent function
constexpr UINT32 AllOnesAdapter = 0x101515B3;                        // no MAC in its registers: 0xFF
constexpr UINT32 SerialNumberAdapters[] = {0x16D114E4, 0x16D714E4};  // MAC in the device serial number
constexpr UINT32 FourPortSubsystems[] = {0x091315D9, 0x091F15D9, 0x094915D9, 0x094E15D9};

constexpr UINT32 SplitRegisterMacOffset = 0x1E2120;
constexpr UINT32 MacRegisterOffset = 0x5400;
constexpr UINT32 MacRegisterSpan = 0x26;  // the highest byte read past the offset, on the split-register adapter

// PCI configuration.
constexpr UINT16 ConfigAddressPort = 0xCF8;
constexpr UINT16 ConfigDataPort = 0xCFC;
constexpr UINTN ConfigWindow = 0x80000000;
constexpr UINT8 IdOffset = 0x00;
constexpr UINT8 CommandOffset = 0x04;
constexpr UINT8 Bar0Offset = 0x10;
constexpr UINT8 BusNumbersOffset = 0x18;
constexpr UINT8 SubsystemOffset = 0x2C;
constexpr UINT8 CapabilitiesPointerOffset = 0x34;
constexpr UINTN SerialNumberOffset = 0x140;  // the serial number inside its extended capability
constexpr UINT8 MemoryIoAndBusMaster = 0x07;
constexpr UINT8 VpdCapabilityId = 0x03;
// Capabilities sit at distinct dwords of 0x40..0xFF: a list longer than
// that loops.
constexpr UINTN MostCapabilities = 48;
// Capabilities live after the configuration header; a pointer into the
// header is a broken list, and following it would write VPD addresses
// into header registers.
constexpr UINT8 FirstCapabilityOffset = 0x40;

// VPD.
constexpr UINTN VpdAddressRegister = 2;
constexpr UINTN VpdDataRegister = 4;
constexpr UINT16 VpdFlag = 0x8000;
constexpr UINTN VpdFlagReads = 10002;
constexpr UINT32 VpdAddressSpace = 0x8000;
constexpr UINT8 IdentifierStringTag = 0x82;
constexpr UINT8 EndTag = 0x78;
constexpr UINT8 ReadOnlyTag = 0x90;
constexpr UINT8 ReadWriteTag = 0x91;

template <UINTN N>
bool OneOf(UINT32 Value, const UINT32 (&List)[N]) {
  for (UINT32 Entry : List)
    if (Entry == Value) return true;
  return false;
}

UINT32 ConfigAddress(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Offset) {
  return 0x80000000u | static_cast<UINT32>(Bus) << 16 | static_cast<UINT32>(Device) << 11 |
         static_cast<UINT32>(Function) << 8 | (Offset & 0xFCu);
}

VOID PciCfgWrite8(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Offset, UINT8 Value) {
  IoWrite32(ConfigAddressPort, ConfigAddress(Bus, Device, Function, Offset));
  IoWrite8(ConfigDataPort + (Offset & 3), Value);
}

// Function f of device 0 on Bus in the memory-mapped configuration window.
UINTN WindowAddress(UINT8 Bus, UINT8 Function) {
  return ConfigWindow + static_cast<UINTN>(Bus) * 0x100000 + static_cast<UINTN>(Function) * 0x1000;
}

UINT8 SecondaryBus(UINT16 RootPort) {
  const UINT32 BusNumbers =
      PciCfgRead(static_cast<UINT8>(RootPort >> 8), (RootPort >> 3) & 0x1F, RootPort & 7, BusNumbersOffset, 32);
  return static_cast<UINT8>(BusNumbers >> 8);
}

UINT8 AdditionalMacCount(UINT8 Bus, UINT32 Id) {
  UINT8 Count = 1;
  if (Id == SplitRegisterAdapter)
    Count = 3;
  else if (OneOf(Id, SinglePortAdapters))
    Count = 0;
  if (OneOf(PciCfgRead(Bus, 0, 0, SubsystemOffset, 32), FourPortSubsystems)) Count = 3;
  return Count;
}

// ---- VPD ------------------------------------------------------------------------

UINTN FindVpdCapability(UINT8 Bus) {
  const UINTN Function = WindowAddress(Bus, 0);
  UINT8 Pointer = MmioRead8(Function + CapabilitiesPointerOffset);
  UINT8 Id = 0;
  for (UINTN Steps = 0; Steps < MostCapabilities; ++Steps) {
    Pointer &= 0xFC;
    if (Pointer < FirstCapabilityOffset || Id == 0xFF) return 0;
    Id = MmioRead8(Function + Pointer);
    if (Id == VpdCapabilityId) return Function + Pointer;
    Pointer = MmioRead8(Function + Pointer + 1);
  }
  return 0;
}

// Fetches the dwords that cover VPD bytes up to Last and are not in the
// image yet. What has been fetched is a prefix of the VPD, so no dword is
// read twice in one parse. A byte past the VPD address space cannot exist:
// the resource that reaches for it is malformed.
EFI_STATUS FetchThrough(UINTN Capability, VPD_PARSE_STATE* State, UINT32 Last) {
  if (Last >= VpdAddressSpace) return EFI_INVALID_PARAMETER;
  while (State->FetchedEnd <= Last) {
    UINT32 Dword;
    if (EFI_ERROR(VpdReadDword(Capability, static_cast<UINT16>(State->FetchedEnd), &Dword))) return EFI_LOAD_ERROR;
    for (UINT32 K = 0; K < 4; ++K) State->Image[State->FetchedEnd + K] = static_cast<UINT8>(Dword >> (8 * K));
    State->FetchedEnd += 4;
  }
  return EFI_SUCCESS;
}

UINT16 Little16(const UINT8* Bytes) { return static_cast<UINT16>(Bytes[0] | Bytes[1] << 8); }

// Scans a fetched VPD-R resource for "VA" (the MAC count) and "V2" (the
// first MAC field); later matches win. Returns the "V2" position, or 0.
UINT32 FindMacKeywords(VPD_PARSE_STATE* State, UINT32 Resource, UINT16 Length) {
  const UINT8* Image = State->Image;
  UINT32 Keyword = 0;
  for (UINT32 Q = Resource; Q + 2 <= Resource + Length; ++Q) {
    if (Image[Q] == 'V' && Image[Q + 1] == 'A') State->MacCount = static_cast<UINT8>(Image[Q + 3] - '0');
    if (Image[Q] == 'V' && Image[Q + 1] == '2') Keyword = Q;
  }
  return Keyword;
}

// Copies the MAC count's worth of fields, from the "V2" field on, into the
// 12-byte slots of MacTextArea. A long field runs on into the next slot;
// nothing runs past the area's end.
EFI_STATUS CopyMacFields(UINTN Capability, VPD_PARSE_STATE* State, UINT32 Field, CHAR8* MacTextArea) {
  const UINTN Count = State->MacCount < MacTextSlots ? State->MacCount : MacTextSlots;
  for (UINTN N = 0; N < Count; ++N) {
    EFI_STATUS Status = FetchThrough(Capability, State, Field + 2);
    if (EFI_ERROR(Status)) return Status;
    const UINT8 Length = State->Image[Field + 2];
    const UINTN Room = MacTextAreaSize - N * MacTextSlotSize;
    const UINTN Copied = Length < Room ? Length : Room;
    if (Copied != 0) {
      Status = FetchThrough(Capability, State, Field + 2 + static_cast<UINT32>(Copied));
      if (EFI_ERROR(Status)) return Status;
      BootServices->CopyMem(MacTextArea + N * MacTextSlotSize, State->Image + Field + 3, Copied);
    }
    Field += 3 + Length;
  }
  return EFI_SUCCESS;
}

UINT8 HexValue(CHAR8 Character) {
  if (Character >= '0' && Character <= '9') return static_cast<UINT8>(Character - '0');
  if (Character >= 'A' && Character <= 'F') return static_cast<UINT8>(Character - 'A' + 10);
  return static_cast<UINT8>(Character);  // anything else is taken as it is
}

VOID MacFromText(const CHAR8* Text, UINT8* Mac) {
  for (UINTN I = 0; I < 6; ++I) {
    Mac[I] = static_cast<UINT8>(HexValue(Text[2 * I]) << 4);
    Mac[I] |= HexValue(Text[2 * I + 1]);
  }
}

UINT8* PortMac(UINTN Port, UINT8* Port0Mac, UINT8* Second) {
  return Port == 0 ? Port0Mac : Second + 1 + 6 * (Port - 1);
}

// ---- Adapter registers --------------------------------------------------------------

// Port k moves to the bus behind the root port in its token when the ports
// before it have filled their bus.
bool PortMovesBus(UINTN Port, UINT8 PortsPerBus) {
  if (Port == 2) return PortsPerBus == 1 || PortsPerBus == 2;
  return Port != 0 && PortsPerBus == 1;
}

VOID ReadPortMac(UINT8 Bus, UINT8 Function, BOOLEAN SplitRegisters, UINT32 MacOffset, UINT8* Mac) {
  const UINT32 Id = PciCfgRead(Bus, 0, Function, IdOffset, 32);
  // No function answers there: its BAR would read all ones too, and the MAC
  // reads would go to an address wrapped round into low memory. The port
  // gets the all-ones bytes an absent function's registers read as, and
  // nothing is written to it.
  if (Id == NoFunction) {
    for (UINT32 I = 0; I < 6; ++I) Mac[I] = 0xFF;
    return;
  }
  const BOOLEAN SerialNumber = OneOf(Id, SerialNumberAdapters);
  UINT8 Command = 0;
  UINTN Base;
  // A memory BAR with no address assigned, or one whose registers would run
  // past 4 GiB and wrap round, decodes no registers of this adapter: its
  // port gets all-ones bytes and no memory is read.
  BOOLEAN NoRegisters = FALSE;
  if (SerialNumber) {
    Base = WindowAddress(Bus, Function) + SerialNumberOffset;
  } else {
    Command = static_cast<UINT8>(PciCfgRead(Bus, 0, Function, CommandOffset, 8));
    PciCfgWrite8(Bus, 0, Function, CommandOffset, MemoryIoAndBusMaster);
    const UINT32 Bar = PciCfgRead(Bus, 0, Function, Bar0Offset, 32) & 0xFFFFFFF0u;
    NoRegisters = Bar == 0 || Bar > 0xFFFFFFFFu - (MacOffset + MacRegisterSpan);
    Base = static_cast<UINT32>(Bar + MacOffset);
  }
  for (UINT32 I = 0; I < 6; ++I) {
    if (NoRegisters || PciCfgRead(Bus, 0, Function, IdOffset, 32) == AllOnesAdapter) {
      Mac[I] = 0xFF;
    } else if (SplitRegisters) {
      Mac[I] = MmioRead8(static_cast<UINT32>(Base + (I < 4 ? I : 0x20 + I)));
    } else if (SerialNumber) {
      // The serial number is an EUI-64 (little-endian): its top three bytes
      // and its bottom three make the MAC; each port adds its function.
      Mac[I] = MmioRead8(Base + (I < 3 ? 7 - I : 5 - I));
      if (I == 5) Mac[I] = static_cast<UINT8>(Mac[I] + Function);
    } else {
      Mac[I] = MmioRead8(static_cast<UINT32>(Base + I));
    }
  }
  if (!SerialNumber) PciCfgWrite8(Bus, 0, Function, CommandOffset, Command);
}

VOID ReadRegisterMacs(PCD_PROTOCOL* Pcd, UINT8 Bus, BOOLEAN SplitRegisters, UINT32 MacOffset, UINT8* Port0Mac,
                      UINT8* Second) {
  const UINT8 PortsPerBus = Pcd->Get8(PortsPerBusToken);
  // No port can be placed with no function per bus.
  if (PortsPerBus == 0) return;
  for (UINTN Port = 0; Port < 4; ++Port) {
    if (PortMovesBus(Port, PortsPerBus)) Bus = SecondaryBus(Pcd->Get16(PortRootPortTokens[Port]));
    ReadPortMac(Bus, static_cast<UINT8>(Port % PortsPerBus), SplitRegisters, MacOffset,
                PortMac(Port, Port0Mac, Second));
  }
}

}  // namespace

UINT32 PciCfgRead(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Offset, UINT8 Width) {
  IoWrite32(ConfigAddressPort, ConfigAddress(Bus, Device, Function, Offset));
  if (Width == 8) return IoRead8(ConfigDataPort + (Offset & 3));
  return IoRead32(ConfigDataPort);
}

EFI_STATUS VpdReadDword(UINTN Capability, UINT16 Address, UINT32* Result) {
  MmioWrite16(Capability + VpdAddressRegister, Address);
  for (UINTN Reads = 0; Reads < VpdFlagReads; ++Reads) {
    if ((MmioRead16(Capability + VpdAddressRegister) & VpdFlag) != 0) {
      *Result = MmioRead32(Capability + VpdDataRegister);
      return EFI_SUCCESS;
    }
  }
  return EFI_LOAD_ERROR;
}

EFI_STATUS ParseVpdImage(UINTN Capability, VPD_PARSE_STATE* State, CHAR8* MacTextArea) {
  const UINT8* Image = State->Image;
  EFI_STATUS Status = FetchThrough(Capability, State, 0);
  if (EFI_ERROR(Status)) return Status;
  if (Image[0] != IdentifierStringTag) return EFI_NOT_FOUND;
  // The identifier string is read and not used.
  UINT32 Resource = 3 + Little16(Image + 1);
  Status = FetchThrough(Capability, State, Resource - 1);
  if (EFI_ERROR(Status)) return Status;
  for (;;) {
    Status = FetchThrough(Capability, State, Resource);
    if (EFI_ERROR(Status)) return Status;
    const UINT8 Tag = Image[Resource];
    if (Tag == EndTag) return EFI_SUCCESS;
    if (Tag != ReadOnlyTag && Tag != ReadWriteTag) return EFI_INVALID_PARAMETER;
    Status = FetchThrough(Capability, State, Resource + 2);
    if (EFI_ERROR(Status)) return Status;
    const UINT16 Length = Little16(Image + Resource + 1);
    if (Length == 0) return EFI_SUCCESS;
    Status = FetchThrough(Capability, State, Resource + 3 + Length - 1);
    if (EFI_ERROR(Status)) return Status;
    if (Tag == ReadOnlyTag) {
      const UINT32 Field = FindMacKeywords(State, Resource, Length);
      if (Field == 0) return EFI_SUCCESS;
      Status = CopyMacFields(Capability, State, Field, MacTextArea);
      if (EFI_ERROR(Status)) return Status;
    }
    Resource += 3 + Length;
  }
}

EFI_STATUS ReadVpdMacText(UINT8 Bus, CHAR8* MacTextArea) {
  VOID* Image = nullptr;
  EFI_STATUS Status = BootServices->AllocatePool(EfiBootServicesData, VpdImageSize, &Image);
  if (EFI_ERROR(Status)) return Status;
  BootServices->SetMem(Image, VpdImageSize, 0);
  VPD_PARSE_STATE State = {static_cast<UINT8*>(Image), 0, 0};
  const UINTN Capability = FindVpdCapability(Bus);
  Status = Capability == 0 ? EFI_UNSUPPORTED : ParseVpdImage(Capability, &State, MacTextArea);
  BootServices->FreePool(Image);
  return Status;
}

EFI_STATUS ReadAdapterMacs(UINT16 RootPort, UINT8* Port0Mac, UINT8* Second) {
  const UINT8 Bus = SecondaryBus(RootPort);
  if (Bus == 0) return EFI_SUCCESS;
  const UINT32 Id = PciCfgRead(Bus, 0, 0, IdOffset, 32);
  const BOOLEAN SplitRegisters = Id == SplitRegisterAdapter;
  const UINT32 MacOffset = SplitRegisters ? SplitRegisterMacOffset : MacRegisterOffset;
  Second[0] = AdditionalMacCount(Bus, Id);

  VOID* MacTextArea = nullptr;
  EFI_STATUS Status = BootServices->AllocatePool(EfiBootServicesData, MacTextAreaSize, &MacTextArea);
  const BOOLEAN Allocated = !EFI_ERROR(Status);
  if (Allocated) {
    BootServices->SetMem(MacTextArea, MacTextAreaSize, 0);
    Status = ReadVpdMacText(Bus, static_cast<CHAR8*>(MacTextArea));
    if (!EFI_ERROR(Status)) {
      for (UINTN Port = 0; Port < 4; ++Port)
        MacFromText(static_cast<CHAR8*>(MacTextArea) + Port * MacTextSlotSize, PortMac(Port, Port0Mac, Second));
      BootServices->FreePool(MacTextArea);
      return EFI_SUCCESS;
    }
  }
  PCD_PROTOCOL* Pcd = CachedPcdProtocol();
  if (Pcd != nullptr) ReadRegisterMacs(Pcd, Bus, SplitRegisters, MacOffset, Port0Mac, Second);
  if (Allocated) BootServices->FreePool(MacTextArea);
  return Status;
}

EFI_STATUS EFIAPI GetMacAddresses(UINT8* FirstArea, UINT8* SecondArea) {
  PCD_PROTOCOL* Pcd = CachedPcdProtocol();
  // Without the PCD database there is no root port to start from.
  if (Pcd == nullptr) return EFI_NOT_FOUND;
  return ReadAdapterMacs(Pcd->Get16(RootPortToken), FirstArea + 4, SecondArea);
}
