// ProgramCpuCsrTable, slot 9 of the hook table: the board's read-modify-
// writes of one socket's CPU configuration registers, chosen by socket, by
// processor signature and, on socket 1, by board strap. The registers are
// reached through the processor code's CPU_REGISTER_ACCESS_PROTOCOL.
#include "board_dxe/board_dxe_hooks.h"
#include "firmware/cpu_register_access.h"
#include "firmware/hardware_access.h"
#include "library/uefi_library.h"

namespace {

constexpr UINT32 CPUID_VERSION_INFO = 1;
constexpr UINT32 SIGNATURE_MASK = 0xFFFFFFF0;  // any stepping
constexpr UINT32 SIGNATURE_306F0 = 0x000306F0;

// Register identifiers. The fields of 0x12004A80 and 0x12004A84 are 5 bits
// wide, those of 0x120043CC 6 bits; each OR value puts one number in every
// field its AND mask clears.
constexpr UINT32 CSR_4A80 = 0x12004A80;  // six fields in bits 29..0 (four in 19..0 on instance 1)
constexpr UINT32 CSR_4A84 = 0x12004A84;  // two fields in bits 9..0
constexpr UINT32 CSR_4438 = 0x12004438;
constexpr UINT32 CSR_43CC = 0x120043CC;  // fields at bits 23..18 and 11..6

constexpr CSR_TABLE_ENTRY Socket0Csr306F0[] = {
    {1, 4, CSR_4A80, 0xFFF00000, 0x000C6318},  // 24
    {3, 4, CSR_4A80, 0xC0000000, 0x318C6318},  // 24
    {3, 4, CSR_4A84, 0xFFFFFC00, 0x00000318},  // 24
    {7, 4, CSR_4A80, 0xC0000000, 0x318C6318},  // 24
    {7, 4, CSR_4A84, 0xFFFFFC00, 0x00000318},  // 24
};

constexpr CSR_TABLE_ENTRY Socket1Csr306F0[] = {
    {1, 4, CSR_4A80, 0xFFF00000, 0x000318C6},  // 6
    {3, 4, CSR_4A80, 0xC0000000, 0x318C6318},  // 24
    {3, 4, CSR_4A84, 0xFFFFFC00, 0x00000318},  // 24
    {7, 4, CSR_4A80, 0xC0000000, 0x0C6318C6},  // 6
    {7, 4, CSR_4A84, 0xFFFFFC00, 0x000000C6},  // 6
    {1, 4, CSR_4438, 0xFFFC0000, 0x0002757F},  {7, 4, CSR_4438, 0xFFFC0000, 0x0002757F},
    {1, 4, CSR_43CC, 0xFF03FFFF, 0x00D80000},  // 54 in bits 23..18
    {2, 4, CSR_43CC, 0xFF03FFFF, 0x00D80000},  {7, 4, CSR_43CC, 0xFF03FFFF, 0x00D80000},
    {8, 4, CSR_43CC, 0xFF03FFFF, 0x00D80000},  {9, 4, CSR_43CC, 0xFF03FFFF, 0x00D80000},
    {10, 4, CSR_43CC, 0xFF03FFFF, 0x00D80000},
};

constexpr CSR_TABLE_ENTRY Socket0CsrOther[] = {
    {1, 4, CSR_4A80, 0xFFF00000, 0x00010842},  // 2
    {3, 4, CSR_4A80, 0xC0000000, 0x04210842},  // 2
    {3, 4, CSR_4A84, 0xFFFFFC00, 0x00000042},  // 2
    {7, 4, CSR_4A80, 0xC0000000, 0x04210842},  // 2
    {7, 4, CSR_4A84, 0xFFFFFC00, 0x00000042},  // 2
    {1, 4, CSR_4438, 0xFFFC0000, 0x0002757F},  {3, 4, CSR_4438, 0xFFFC0000, 0x0002757F},
    {7, 4, CSR_4438, 0xFFFC0000, 0x0002757F},  {1, 4, CSR_43CC, 0xFFFFF03F, 0x00000480},  // 18 in bits 11..6
    {2, 4, CSR_43CC, 0xFFFFF03F, 0x00000480},  {3, 4, CSR_43CC, 0xFFFFF03F, 0x00000480},
    {4, 4, CSR_43CC, 0xFFFFF03F, 0x00000480},  {5, 4, CSR_43CC, 0xFFFFF03F, 0x00000480},
    {6, 4, CSR_43CC, 0xFFFFF03F, 0x00000480},  {7, 4, CSR_43CC, 0xFFFFF03F, 0x00000480},
    {8, 4, CSR_43CC, 0xFFFFF03F, 0x00000480},  {9, 4, CSR_43CC, 0xFFFFF03F, 0x00000480},
    {10, 4, CSR_43CC, 0xFFFFF03F, 0x00000480},
};

constexpr CSR_TABLE_ENTRY Socket1CsrOther[] = {
    {1, 4, CSR_4A80, 0xFFF00000, 0x000F7BDE},  // 30
    {3, 4, CSR_4A80, 0xC0000000, 0x04210842},  // 2
    {3, 4, CSR_4A84, 0xFFFFFC00, 0x00000042},  // 2
    {7, 4, CSR_4A80, 0xC0000000, 0x3DEF7BDE},  // 30
    {7, 4, CSR_4A84, 0xFFFFFC00, 0x000003DE},  // 30
    {1, 4, CSR_4438, 0xFFFC0000, 0x0002757F},  {3, 4, CSR_4438, 0xFFFC0000, 0x0002757F},
    {7, 4, CSR_4438, 0xFFFC0000, 0x0002757F},  {1, 4, CSR_43CC, 0xFF03F03F, 0x00B40B40},  // 45 in both fields
    {2, 4, CSR_43CC, 0xFF03F03F, 0x00B40B40},  {3, 4, CSR_43CC, 0xFFFFF03F, 0x00000480},  // 18 in bits 11..6
    {4, 4, CSR_43CC, 0xFFFFF03F, 0x00000480},  {5, 4, CSR_43CC, 0xFFFFF03F, 0x00000480},
    {6, 4, CSR_43CC, 0xFFFFF03F, 0x00000480},  {7, 4, CSR_43CC, 0xFF03F03F, 0x00B40B40},  // 45 in both fields
    {8, 4, CSR_43CC, 0xFF03F03F, 0x00B40B40},  {9, 4, CSR_43CC, 0xFF03F03F, 0x00B40B40},
    {10, 4, CSR_43CC, 0xFF03F03F, 0x00B40B40},
};

// The strap variants of the socket 1 tables: entries whose OR value differs.
struct CSR_OR_OVERRIDE {
  UINT8 Entry;
  UINT32 OrMask;
};

constexpr CSR_OR_OVERRIDE Socket1Csr306F0Strap[] = {
    {3, 0x318318C6},  // 6 in the four low fields, 24 in the two high ones
    {4, 0x00000318},  // 24
};

constexpr CSR_OR_OVERRIDE Socket1CsrOtherStrapA[] = {
    {5, 0x0002057F},  {7, 0x0002057F},  {8, 0x006C06C0},  {9, 0x006C06C0},  // 27 in both 0x120043CC fields
    {14, 0x006C06C0}, {15, 0x006C06C0}, {16, 0x006C06C0}, {17, 0x006C06C0},
};

constexpr CSR_OR_OVERRIDE Socket1CsrOtherStrapB[] = {
    {7, 0x0002057F}, {14, 0x006C06C0}, {15, 0x006C06C0}, {16, 0x006C06C0}, {17, 0x006C06C0},
};

// Registers of device 6, function 0 that may be programmed; the rest of
// that function is left alone.
constexpr UINT32 Device6Function0Registers[] = {
    0x12004480, 0x12002490, 0x120044BC, 0x12004B04, 0x120043F4, 0x1200448C, 0x12004A8C, 0x12004A78,
};
constexpr UINT32 DEVICE6_FUNCTION0_MASKED_REGISTER = 0x12004464;
constexpr UINT32 DEVICE6_FUNCTION0_MASKED_AND = 0xFFF81FFF;

constexpr UINT64 CONFIG_PAGE_MASK = 0xFFF;
constexpr UINT32 CONFIG_PAGE_ABSENT = 0xFFFFFFFF;

bool InDevice6Function0(UINT64 Address) { return ((Address >> 15) & 0x1F) == 6 && ((Address >> 12) & 0x7) == 0; }

bool Device6Function0Allowed(const CSR_TABLE_ENTRY& Entry) {
  for (UINT32 RegisterId : Device6Function0Registers) {
    if (Entry.RegisterId == RegisterId) return true;
  }
  return Entry.RegisterId == DEVICE6_FUNCTION0_MASKED_REGISTER && Entry.AndMask != DEVICE6_FUNCTION0_MASKED_AND;
}

bool Is306F0Processor() {
  UINT32 Signature = 0;
  ReadCpuid(CPUID_VERSION_INFO, &Signature, nullptr, nullptr, nullptr);
  return (Signature & SIGNATURE_MASK) == SIGNATURE_306F0;
}

// Applies Base with the OR values of Overrides in a copy on the stack; the
// copy takes its type, and so its length, from Base's.
template <typename TABLE>
VOID ApplyCsrTableVariant(UINT8 Socket, const TABLE& Base, const CSR_OR_OVERRIDE* Overrides, UINTN OverrideCount) {
  TABLE Entries;
  CopyMemory(Entries, Base, sizeof(Entries));
  for (UINTN K = 0; K < OverrideCount; ++K) Entries[Overrides[K].Entry].OrMask = Overrides[K].OrMask;
  ApplyCsrTable(Socket, Entries, CountOf(Entries));
}

}  // namespace

VOID ApplyCsrTable(UINT8 Socket, const CSR_TABLE_ENTRY* Entries, UINTN Count) {
  VOID* Interface = nullptr;
  if (BootServices->LocateProtocol(&CPU_REGISTER_ACCESS_PROTOCOL_GUID, nullptr, &Interface) != EFI_SUCCESS ||
      Interface == nullptr) {
    return;
  }
  auto* Access = static_cast<CPU_REGISTER_ACCESS_PROTOCOL*>(Interface);

  for (UINTN K = 0; K < Count; ++K) {
    const CSR_TABLE_ENTRY& Entry = Entries[K];
    const UINT8 Instance = static_cast<UINT8>(Entry.Instance);
    UINT8 Width = 4;
    const UINT64 Address = Access->LocateRegister(Socket, Instance, Entry.RegisterId, &Width);
    // No configuration page lies at address 0: the processor code answers
    // 0 for a register it cannot locate (an absent socket or instance).
    // Reading page 0 would take memory for a device, and fault where the
    // null page is protected; the entry is skipped as an absent device's.
    if (Address == 0) continue;
    if (Socket <= 1 && InDevice6Function0(Address) && !Device6Function0Allowed(Entry)) continue;
    // The configuration space may lie above 4 GiB; the DXE phase maps it
    // one to one, so the page is read at its full address.
    if (MmioRead32(static_cast<UINTN>(Address & ~CONFIG_PAGE_MASK)) == CONFIG_PAGE_ABSENT) continue;
    const UINT32 Value = Access->ReadRegister(Socket, Instance, Entry.RegisterId);
    Access->WriteRegister(Socket, Instance, Entry.RegisterId, (Value & Entry.AndMask) | Entry.OrMask);
  }
}

EFI_STATUS EFIAPI ProgramCpuCsrTable(UINT64 Ignored0, UINT8 Socket, UINT8 Ignored2) {
  // Only the board's two sockets have a table: nothing is read for others.
  if (Socket > 1) return EFI_SUCCESS;
  const UINT8 Strap = ReadStrapByte();
  const bool Processor306F0 = Is306F0Processor();

  if (Socket == 0) {
    if (Processor306F0) {
      ApplyCsrTable(Socket, Socket0Csr306F0, CountOf(Socket0Csr306F0));
    } else {
      ApplyCsrTable(Socket, Socket0CsrOther, CountOf(Socket0CsrOther));
    }
  } else if (Processor306F0) {
    const bool Strapped = Strap == STRAP_A || Strap == STRAP_B;
    ApplyCsrTableVariant(Socket, Socket1Csr306F0, Socket1Csr306F0Strap, Strapped ? CountOf(Socket1Csr306F0Strap) : 0);
  } else if (Strap == STRAP_A) {
    ApplyCsrTableVariant(Socket, Socket1CsrOther, Socket1CsrOtherStrapA, CountOf(Socket1CsrOtherStrapA));
  } else if (Strap == STRAP_B) {
    ApplyCsrTableVariant(Socket, Socket1CsrOther, Socket1CsrOtherStrapB, CountOf(Socket1CsrOtherStrapB));
  } else {
    ApplyCsrTable(Socket, Socket1CsrOther, CountOf(Socket1CsrOther));
  }
  return EFI_SUCCESS;
}
