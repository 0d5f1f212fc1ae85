// MAC address provisioning (slot 4 of BOARD_DXE_HOOKS_PROTOCOL): finds the
// network adapter below the root port in the root-port PCD and fills the caller's
// two MAC areas from the adapter's VPD, or else from its registers.
#include "board_dxe/mac_provisioning.h"

#include "board_dxe/board_dxe_hooks.h"
#include "board_dxe/network_adapters.h"
#include "firmware/hardware_access.h"
#include "library/uefi_library.h"

namespace {

// The token numbers of the root ports of ports 1, 2 and 3, when they sit on
// buses of their own (port 0 is below the root port itself).
constexpr const volatile UINT32* PortRootPortTokens[4] = {
    nullptr, &PcdBoardPort1RootPortTokenNumber, &PcdBoardPort2RootPortTokenNumber, &PcdBoardPort3RootPortTokenNumber};

// The adapters by identification, their additional MAC counts and their MAC
// sources: one row each in network_adapters.h.
using network_adapters::ALL_ONES_ADAPTER, network_adapters::SERIAL_NUMBER_ADAPTERS;
using network_adapters::DEFAULT_ADDITIONAL_MACS, network_adapters::SINGLE_PORT_ADAPTERS;
using network_adapters::FOUR_PORT_ADDITIONAL_MACS, network_adapters::FOUR_PORT_SUBSYSTEMS;
using network_adapters::SPLIT_REGISTER_ADAPTER, network_adapters::SPLIT_REGISTER_ADDITIONAL_MACS;
using network_adapters::MAC_REGISTER_OFFSET, network_adapters::SPLIT_REGISTER_MAC_OFFSET;

constexpr UINT32 NO_FUNCTION = 0xFFFFFFFF;  // identification of an absent function
// The register bytes read, from the offset through the highest one (the
// split-register adapter's last byte at +0x25).
constexpr UINT32 MAC_REGISTER_SPAN = 0x26;

// PCI configuration.
constexpr UINT16 CONFIG_ADDRESS_PORT = 0xCF8;
constexpr UINT16 CONFIG_DATA_PORT = 0xCFC;
constexpr UINTN CONFIG_WINDOW = 0x80000000;
constexpr UINT8 ID_OFFSET = 0x00;
constexpr UINT8 COMMAND_OFFSET = 0x04;
constexpr UINT8 BAR0_OFFSET = 0x10;
constexpr UINT8 BAR1_OFFSET = 0x14;  // the upper half of a 64-bit BAR0
constexpr UINT8 BUS_NUMBERS_OFFSET = 0x18;
constexpr UINT8 SUBSYSTEM_OFFSET = 0x2C;
constexpr UINT8 CAPABILITIES_POINTER_OFFSET = 0x34;
constexpr UINTN SERIAL_NUMBER_OFFSET = 0x140;  // the serial number inside its extended capability
constexpr UINT8 MEMORY_IO_AND_BUS_MASTER = 0x07;
constexpr UINT8 MEMORY_SPACE = 0x02;
// BAR low bits: bit 0 set for an I/O BAR; bits 2..1 of a memory BAR its type
// (10b: 64 bits wide, the next BAR holding the upper half).
constexpr UINT32 BAR_IO_SPACE = 0x1;
constexpr UINT32 BAR_TYPE_MASK = 0x6;
constexpr UINT32 BAR_TYPE_64_BIT = 0x4;
constexpr UINT32 BAR_ADDRESS_MASK = 0xFFFFFFF0;
constexpr UINT8 VPD_CAPABILITY_ID = 0x03;
// Capabilities sit at distinct dwords of 0x40..0xFF: a list longer than
// that loops.
constexpr UINTN MOST_CAPABILITIES = 48;
// Capabilities live after the configuration header; a pointer into the
// header is a broken list, and following it would write VPD addresses
// into header registers.
constexpr UINT8 FIRST_CAPABILITY_OFFSET = 0x40;

// VPD.
constexpr UINTN VPD_ADDRESS_REGISTER = 2;
constexpr UINTN VPD_DATA_REGISTER = 4;
constexpr UINT16 VPD_FLAG = 0x8000;
constexpr UINTN VPD_FLAG_READS = 10002;
constexpr UINT32 VPD_ADDRESS_SPACE = 0x8000;
constexpr UINT8 IDENTIFIER_STRING_TAG = 0x82;
constexpr UINT8 END_TAG = 0x78;
constexpr UINT8 READ_ONLY_TAG = 0x90;
constexpr UINT8 READ_WRITE_TAG = 0x91;

// Whether Value is in the constant list List (an array, walked whole).
template <typename LIST>
bool OneOf(UINT32 Value, const LIST& List) {
  for (UINT32 Entry : List)
    if (Entry == Value) return true;
  return false;
}

UINT32 ConfigAddress(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Offset) {
  return 0x80000000u | static_cast<UINT32>(Bus) << 16 | static_cast<UINT32>(Device) << 11 |
         static_cast<UINT32>(Function) << 8 | (Offset & 0xFCu);
}

VOID PciCfgWrite8(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Offset, UINT8 Value) {
  IoWrite32(CONFIG_ADDRESS_PORT, ConfigAddress(Bus, Device, Function, Offset));
  IoWrite8(CONFIG_DATA_PORT + (Offset & 3), Value);
}

// Function f of device 0 on Bus in the memory-mapped configuration window.
UINTN WindowAddress(UINT8 Bus, UINT8 Function) {
  return CONFIG_WINDOW + static_cast<UINTN>(Bus) * 0x100000 + static_cast<UINTN>(Function) * 0x1000;
}

UINT8 SecondaryBus(UINT16 RootPort) {
  const UINT32 BusNumbers =
      PciCfgRead(static_cast<UINT8>(RootPort >> 8), (RootPort >> 3) & 0x1F, RootPort & 7, BUS_NUMBERS_OFFSET, 32);
  return static_cast<UINT8>(BusNumbers >> 8);
}

UINT8 AdditionalMacCount(UINT8 Bus, UINT32 Id) {
  UINT8 Count = DEFAULT_ADDITIONAL_MACS;
  if (Id == SPLIT_REGISTER_ADAPTER)
    Count = SPLIT_REGISTER_ADDITIONAL_MACS;
  else if (OneOf(Id, SINGLE_PORT_ADAPTERS))
    Count = 0;
  if (OneOf(PciCfgRead(Bus, 0, 0, SUBSYSTEM_OFFSET, 32), FOUR_PORT_SUBSYSTEMS)) Count = FOUR_PORT_ADDITIONAL_MACS;
  return Count;
}

// ---- VPD ------------------------------------------------------------------------

UINTN FindVpdCapability(UINT8 Bus) {
  const UINTN ConfigSpace = WindowAddress(Bus, 0);
  UINT8 Pointer = MmioRead8(ConfigSpace + CAPABILITIES_POINTER_OFFSET);
  UINT8 Id = 0;
  for (UINTN Steps = 0; Steps < MOST_CAPABILITIES; ++Steps) {
    Pointer &= 0xFC;
    if (Pointer < FIRST_CAPABILITY_OFFSET || Id == 0xFF) return 0;
    Id = MmioRead8(ConfigSpace + Pointer);
    if (Id == VPD_CAPABILITY_ID) return ConfigSpace + Pointer;
    Pointer = MmioRead8(ConfigSpace + Pointer + 1);
  }
  return 0;
}

// Fetches the dwords that cover VPD bytes up to Last and are not in the
// image yet. What has been fetched is a prefix of the VPD, so no dword is
// read twice in one parse. A byte past the VPD address space cannot exist:
// the resource that reaches for it is malformed.
EFI_STATUS FetchThrough(UINTN Capability, VPD_PARSE_STATE* State, UINT32 Last) {
  if (Last >= VPD_ADDRESS_SPACE) return EFI_INVALID_PARAMETER;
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
  const UINTN Count = State->MacCount < MAC_TEXT_SLOTS ? State->MacCount : MAC_TEXT_SLOTS;
  for (UINTN N = 0; N < Count; ++N) {
    EFI_STATUS Status = FetchThrough(Capability, State, Field + 2);
    if (EFI_ERROR(Status)) return Status;
    const UINT8 Length = State->Image[Field + 2];
    const UINTN Room = MAC_TEXT_AREA_SIZE - N * MAC_TEXT_SLOT_SIZE;
    const UINTN Copied = Length < Room ? Length : Room;
    if (Copied != 0) {
      Status = FetchThrough(Capability, State, Field + 2 + static_cast<UINT32>(Copied));
      if (EFI_ERROR(Status)) return Status;
      BootServices->CopyMem(MacTextArea + N * MAC_TEXT_SLOT_SIZE, State->Image + Field + 3, Copied);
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

VOID PciCfgWrite32(UINT8 Bus, UINT8 Function, UINT8 Offset, UINT32 Value) {
  IoWrite32(CONFIG_ADDRESS_PORT, ConfigAddress(Bus, 0, Function, Offset));
  IoWrite32(CONFIG_DATA_PORT, Value);
}

// Size of a memory BAR's block, from what BAR0 reads back after all ones
// were written to it (the BAR's decoding switched off meanwhile). Address
// bits that stay 0 are the size; none left in the low dword is a 64-bit
// BAR of 4 GiB or more.
UINT64 MemoryBarSize(UINT32 SizingValue) {
  const UINT32 Mask = SizingValue & BAR_ADDRESS_MASK;
  return Mask == 0 ? 0x100000000ull : static_cast<UINT64>(~Mask) + 1;
}

// The address of the adapter registers behind function (Bus, 0, Function)'s
// BAR0, or 0 when it decodes none there: an I/O BAR, a memory BAR with no
// address assigned, or one smaller than the registers' offset, whose reads
// would land on another device or on memory. Sizing writes all ones to BAR0
// and puts it back, with memory decoding off meanwhile, as the Command byte
// the caller kept had it otherwise.
UINT64 RegisterBlock(UINT8 Bus, UINT8 Function, UINT8 Command, UINT32 MacOffset) {
  const UINT32 Bar = PciCfgRead(Bus, 0, Function, BAR0_OFFSET, 32);
  if ((Bar & BAR_IO_SPACE) != 0) return 0;
  UINT64 Address = Bar & BAR_ADDRESS_MASK;
  if ((Bar & BAR_TYPE_MASK) == BAR_TYPE_64_BIT)
    Address |= static_cast<UINT64>(PciCfgRead(Bus, 0, Function, BAR1_OFFSET, 32)) << 32;
  if (Address == 0) return 0;
  if ((Command & MEMORY_SPACE) != 0)
    PciCfgWrite8(Bus, 0, Function, COMMAND_OFFSET, static_cast<UINT8>(Command & ~MEMORY_SPACE));
  PciCfgWrite32(Bus, Function, BAR0_OFFSET, 0xFFFFFFFF);
  const UINT64 Size = MemoryBarSize(PciCfgRead(Bus, 0, Function, BAR0_OFFSET, 32));
  PciCfgWrite32(Bus, Function, BAR0_OFFSET, Bar);
  // A block decodes from an address aligned to its size, so one that holds
  // the registers' offset also holds them below the top of memory.
  return static_cast<UINT64>(MacOffset) + MAC_REGISTER_SPAN <= Size ? Address + MacOffset : 0;
}

VOID ReadPortMac(UINT8 Bus, UINT8 Function, BOOLEAN SplitRegisters, UINT32 MacOffset, UINT8* Mac) {
  const UINT32 Id = PciCfgRead(Bus, 0, Function, ID_OFFSET, 32);
  // No function answers there: its BAR would read all ones too, and the MAC
  // reads would go to an address wrapped round into low memory. The port
  // gets the all-ones bytes an absent function's registers read as, and
  // nothing is written to it.
  if (Id == NO_FUNCTION) {
    for (UINT32 I = 0; I < 6; ++I) Mac[I] = 0xFF;
    return;
  }
  const BOOLEAN SerialNumber = OneOf(Id, SERIAL_NUMBER_ADAPTERS);
  UINT8 Command = 0;
  UINT64 Base;
  if (SerialNumber) {
    Base = WindowAddress(Bus, Function) + SERIAL_NUMBER_OFFSET;
  } else {
    // The BAR is read and sized before the adapter decodes with it: a port
    // without memory registers gets all-ones bytes, its Command byte is put
    // back as it was and no memory is read.
    Command = static_cast<UINT8>(PciCfgRead(Bus, 0, Function, COMMAND_OFFSET, 8));
    // Sizing switches a decoding function's memory space off. The adapter's
    // own driver may poll it from a timer event, and a tick in that window
    // would find it deaf: from decoding off to decoding on again nothing
    // may interrupt.
    const BOOLEAN Decoding = (Command & MEMORY_SPACE) != 0;
    const EFI_TPL Tpl = Decoding ? BootServices->RaiseTPL(TPL_HIGH_LEVEL) : TPL_APPLICATION;
    Base = RegisterBlock(Bus, Function, Command, MacOffset);
    if (Base == 0) {
      if (Decoding) {
        PciCfgWrite8(Bus, 0, Function, COMMAND_OFFSET, Command);
        BootServices->RestoreTPL(Tpl);
      }
      for (UINT32 I = 0; I < 6; ++I) Mac[I] = 0xFF;
      return;
    }
    PciCfgWrite8(Bus, 0, Function, COMMAND_OFFSET, MEMORY_IO_AND_BUS_MASTER);
    if (Decoding) BootServices->RestoreTPL(Tpl);
  }
  for (UINT32 I = 0; I < 6; ++I) {
    // The identification is read again before every byte, not once per
    // port: whether a byte reads as 0xFF is decided by what the function
    // answers at that moment, and the bus sees one identification read ahead
    // of each MAC byte. Reading it once per port would save five reads and
    // change both.
    if (PciCfgRead(Bus, 0, Function, ID_OFFSET, 32) == ALL_ONES_ADAPTER) {
      Mac[I] = 0xFF;
    } else if (SplitRegisters) {
      Mac[I] = MmioRead8(Base + (I < 4 ? I : 0x20 + I));
    } else if (SerialNumber) {
      // The serial number is an EUI-64 (little-endian): its top three bytes
      // and its bottom three make the MAC; each port adds its function.
      Mac[I] = MmioRead8(Base + (I < 3 ? 7 - I : 5 - I));
      if (I == 5) Mac[I] = static_cast<UINT8>(Mac[I] + Function);
    } else {
      Mac[I] = MmioRead8(Base + I);
    }
  }
  if (!SerialNumber) PciCfgWrite8(Bus, 0, Function, COMMAND_OFFSET, Command);
}

VOID ReadRegisterMacs(PCD_PROTOCOL* Pcd, UINT8 Bus, BOOLEAN SplitRegisters, UINT32 MacOffset, UINT8* Port0Mac,
                      UINT8* Second) {
  const UINT8 PortsPerBus = Pcd->Get8(PcdBoardPortsPerBusTokenNumber);
  // No port can be placed with no function per bus.
  if (PortsPerBus == 0) return;
  for (UINTN Port = 0; Port < 4; ++Port) {
    if (PortMovesBus(Port, PortsPerBus)) Bus = SecondaryBus(Pcd->Get16(*PortRootPortTokens[Port]));
    UINT8* Mac = PortMac(Port, Port0Mac, Second);
    // A root port whose secondary bus is 0 has no bus below it: bus 0 is
    // the host bridge's, where no adapter sits. The port, and the ports
    // that share its bus, get all-ones bytes and bus 0 is left alone.
    if (Bus == 0) {
      for (UINT32 I = 0; I < 6; ++I) Mac[I] = 0xFF;
      continue;
    }
    ReadPortMac(Bus, static_cast<UINT8>(Port % PortsPerBus), SplitRegisters, MacOffset, Mac);
  }
}

}  // namespace

UINT32 PciCfgRead(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Offset, UINT8 Width) {
  IoWrite32(CONFIG_ADDRESS_PORT, ConfigAddress(Bus, Device, Function, Offset));
  if (Width == 8) return IoRead8(CONFIG_DATA_PORT + (Offset & 3));
  return IoRead32(CONFIG_DATA_PORT);
}

EFI_STATUS VpdReadDword(UINTN Capability, UINT16 Address, UINT32* Result) {
  MmioWrite16(Capability + VPD_ADDRESS_REGISTER, Address);
  for (UINTN Reads = 0; Reads < VPD_FLAG_READS; ++Reads) {
    if ((MmioRead16(Capability + VPD_ADDRESS_REGISTER) & VPD_FLAG) != 0) {
      *Result = MmioRead32(Capability + VPD_DATA_REGISTER);
      return EFI_SUCCESS;
    }
  }
  return EFI_LOAD_ERROR;
}

EFI_STATUS ParseVpdImage(UINTN Capability, VPD_PARSE_STATE* State, CHAR8* MacTextArea) {
  const UINT8* Image = State->Image;
  EFI_STATUS Status = FetchThrough(Capability, State, 0);
  if (EFI_ERROR(Status)) return Status;
  if (Image[0] != IDENTIFIER_STRING_TAG) return EFI_NOT_FOUND;
  // The identifier string is read and not used.
  UINT32 Resource = 3 + Little16(Image + 1);
  Status = FetchThrough(Capability, State, Resource - 1);
  if (EFI_ERROR(Status)) return Status;
  for (;;) {
    Status = FetchThrough(Capability, State, Resource);
    if (EFI_ERROR(Status)) return Status;
    const UINT8 Tag = Image[Resource];
    if (Tag == END_TAG) return EFI_SUCCESS;
    if (Tag != READ_ONLY_TAG && Tag != READ_WRITE_TAG) return EFI_INVALID_PARAMETER;
    Status = FetchThrough(Capability, State, Resource + 2);
    if (EFI_ERROR(Status)) return Status;
    const UINT16 Length = Little16(Image + Resource + 1);
    if (Length == 0) return EFI_SUCCESS;
    Status = FetchThrough(Capability, State, Resource + 3 + Length - 1);
    if (EFI_ERROR(Status)) return Status;
    if (Tag == READ_ONLY_TAG) {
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
  EFI_STATUS Status = BootServices->AllocatePool(EfiBootServicesData, VPD_IMAGE_SIZE, &Image);
  if (EFI_ERROR(Status)) return Status;
  BootServices->SetMem(Image, VPD_IMAGE_SIZE, 0);
  VPD_PARSE_STATE State = {static_cast<UINT8*>(Image), 0, 0};
  const UINTN Capability = FindVpdCapability(Bus);
  Status = Capability == 0 ? EFI_UNSUPPORTED : ParseVpdImage(Capability, &State, MacTextArea);
  BootServices->FreePool(Image);
  return Status;
}

EFI_STATUS ReadAdapterMacs(UINT16 RootPort, UINT8* Port0Mac, UINT8* Second) {
  const UINT8 Bus = SecondaryBus(RootPort);
  if (Bus == 0) return EFI_SUCCESS;
  const UINT32 Id = PciCfgRead(Bus, 0, 0, ID_OFFSET, 32);
  const BOOLEAN SplitRegisters = Id == SPLIT_REGISTER_ADAPTER;
  const UINT32 MacOffset = SplitRegisters ? SPLIT_REGISTER_MAC_OFFSET : MAC_REGISTER_OFFSET;
  Second[0] = AdditionalMacCount(Bus, Id);

  VOID* MacTextArea = nullptr;
  EFI_STATUS Status = BootServices->AllocatePool(EfiBootServicesData, MAC_TEXT_AREA_SIZE, &MacTextArea);
  const BOOLEAN Allocated = !EFI_ERROR(Status);
  if (Allocated) {
    BootServices->SetMem(MacTextArea, MAC_TEXT_AREA_SIZE, 0);
    Status = ReadVpdMacText(Bus, static_cast<CHAR8*>(MacTextArea));
    if (!EFI_ERROR(Status)) {
      for (UINTN Port = 0; Port < 4; ++Port)
        MacFromText(static_cast<CHAR8*>(MacTextArea) + Port * MAC_TEXT_SLOT_SIZE, PortMac(Port, Port0Mac, Second));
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
  return ReadAdapterMacs(Pcd->Get16(PcdBoardRootPortTokenNumber), FirstArea + 4, SecondArea);
}
