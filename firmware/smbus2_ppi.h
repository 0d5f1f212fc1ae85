// EFI_PEI_SMBUS2_PPI: the PEI SMBus host controller service, with the SMBus
// address, command and operation types its callers pass.
#pragma once
#include "firmware/base_types.h"

struct EFI_PEI_SMBUS2_PPI;

// The 7-bit slave address, unshifted, in the low bits of a UINTN.
struct EFI_SMBUS_DEVICE_ADDRESS {
  UINTN SmbusDeviceAddress : 7;
};
static_assert(sizeof(EFI_SMBUS_DEVICE_ADDRESS) == sizeof(UINTN));

using EFI_SMBUS_DEVICE_COMMAND = UINTN;

enum EFI_SMBUS_OPERATION : UINT32 {
  EfiSmbusQuickRead,
  EfiSmbusQuickWrite,
  EfiSmbusReceiveByte,
  EfiSmbusSendByte,
  EfiSmbusReadByte,
  EfiSmbusWriteByte,
  EfiSmbusReadWord,
  EfiSmbusWriteWord,
  EfiSmbusReadBlock,
  EfiSmbusWriteBlock,
  EfiSmbusProcessCall,
  EfiSmbusBWBRProcessCall
};
static_assert(sizeof(EFI_SMBUS_OPERATION) == 4 && EfiSmbusWriteByte == 5);

struct EFI_SMBUS_UDID {
  UINT32 VendorSpecificId;
  UINT16 SubsystemDeviceId;
  UINT16 SubsystemVendorId;
  UINT16 Interface;
  UINT16 DeviceId;
  UINT16 VendorId;
  UINT8 VendorRevision;
  UINT8 DeviceCapabilities;
};
static_assert(sizeof(EFI_SMBUS_UDID) == 16);

struct EFI_SMBUS_DEVICE_MAP {
  EFI_SMBUS_DEVICE_ADDRESS SmbusDeviceAddress;
  EFI_SMBUS_UDID SmbusDeviceUdid;
};
static_assert(sizeof(EFI_SMBUS_DEVICE_MAP) == EfiArch(24, 20));

using EFI_PEI_SMBUS2_PPI_EXECUTE_OPERATION = EFI_STATUS(EFIAPI*)(const EFI_PEI_SMBUS2_PPI* This,
                                                                 EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                                                 EFI_SMBUS_DEVICE_COMMAND Command,
                                                                 EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                                                                 UINTN* Length, VOID* Buffer);
using EFI_PEI_SMBUS2_PPI_ARP_DEVICE = EFI_STATUS(EFIAPI*)(const EFI_PEI_SMBUS2_PPI* This, BOOLEAN ArpAll,
                                                          EFI_SMBUS_UDID* SmbusUdid,
                                                          EFI_SMBUS_DEVICE_ADDRESS* SlaveAddress);
using EFI_PEI_SMBUS2_PPI_GET_ARP_MAP = EFI_STATUS(EFIAPI*)(const EFI_PEI_SMBUS2_PPI* This, UINTN* Length,
                                                           EFI_SMBUS_DEVICE_MAP** SmbusDeviceMap);
using EFI_PEI_SMBUS_NOTIFY2_FUNCTION = EFI_STATUS(EFIAPI*)(const EFI_PEI_SMBUS2_PPI* SmbusPpi,
                                                           EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data);
using EFI_PEI_SMBUS2_PPI_NOTIFY = EFI_STATUS(EFIAPI*)(const EFI_PEI_SMBUS2_PPI* This,
                                                      EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data,
                                                      EFI_PEI_SMBUS_NOTIFY2_FUNCTION NotifyFunction);

struct EFI_PEI_SMBUS2_PPI {
  EFI_PEI_SMBUS2_PPI_EXECUTE_OPERATION Execute;
  EFI_PEI_SMBUS2_PPI_ARP_DEVICE ArpDevice;
  EFI_PEI_SMBUS2_PPI_GET_ARP_MAP GetArpMap;
  EFI_PEI_SMBUS2_PPI_NOTIFY Notify;
  EFI_GUID Identifier;
};
static_assert(sizeof(EFI_PEI_SMBUS2_PPI) == EfiSlot(16, 4));
static_assert(EFI_OFFSET_OF(EFI_PEI_SMBUS2_PPI, Execute) == 0);
static_assert(EFI_OFFSET_OF(EFI_PEI_SMBUS2_PPI, Identifier) == EfiSlot(0, 4));

inline constexpr EFI_GUID EFI_PEI_SMBUS2_PPI_GUID = {
    0x9CA93627, 0xB65B, 0x4324, {0xA2, 0x02, 0xC0, 0xB4, 0x61, 0x76, 0x45, 0x43}};
