// MAC address provisioning: the network adapter behind the root port named
// by the root-port PCD (token 1 by default), its MAC addresses from the VPD read-only resource ("V2"
// and the fields after it, "VA" the count) or else from its registers: a
// memory BAR or the PCI Express device serial number.
#pragma once
#include "firmware/base_types.h"

// The working record of one VPD read. Image holds VPD byte k at offset k
// once it has been fetched; the fetched bytes are always a prefix of the
// VPD, FetchedEnd bytes long (a multiple of 4).
struct VPD_PARSE_STATE {
  UINT8* Image;
  UINT8 MacCount;
  UINT32 FetchedEnd;
};

inline constexpr UINTN VPD_IMAGE_SIZE = 0x10000;
inline constexpr UINTN MAC_TEXT_SLOT_SIZE = 12;
inline constexpr UINTN MAC_TEXT_SLOTS = 20;
inline constexpr UINTN MAC_TEXT_AREA_SIZE = MAC_TEXT_SLOT_SIZE * MAC_TEXT_SLOTS;  // 240

// GetMacAddresses (board_dxe_hooks.h), slot 4 of the hook table, writes
// port 0's MAC to bytes 4..9 of the first area, the additional MAC count to
// byte 0 of the second and ports 1..3 to its bytes 1..18.

EFI_STATUS ReadAdapterMacs(UINT16 RootPort, UINT8* Port0Mac, UINT8* Second);
// Fills MacTextArea from the VPD of function 0, device 0 on Bus.
// EFI_UNSUPPORTED when that function has no VPD capability.
EFI_STATUS ReadVpdMacText(UINT8 Bus, CHAR8* MacTextArea);
// Capability: the memory-mapped address of the VPD capability.
EFI_STATUS ParseVpdImage(UINTN Capability, VPD_PARSE_STATE* State, CHAR8* MacTextArea);
// EFI_LOAD_ERROR when the flag has not set after 10002 reads; Result is
// then not written.
EFI_STATUS VpdReadDword(UINTN Capability, UINT16 Address, UINT32* Result);
// Width 8 reads the byte at Offset; any other width reads the dword.
UINT32 PciCfgRead(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Offset, UINT8 Width);
