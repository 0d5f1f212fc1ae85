// The machine bus: device models claim I/O ports and MMIO ranges; every
// access, claimed or not, is logged in order. A memory access no device
// claims is a misuse (code reached an address it took from outside without
// checking it; the image runner faults on such an address too); an I/O port
// no device claims reads all ones and is only logged.
// The hardware access interface of the host build lands here.
#include <cstdio>
#include <stdexcept>

#include "firmware/hardware_access.h"
#include "host/platform/platform.h"

namespace host {

// Reports a misuse for any width other than one; one-byte accesses return without building the
// message. For example, a width of 2 at port 0x60 gives "<Device>: 2-byte access at port 0x60,
// whose register is one byte wide".
void CheckByteWide(const char* Device, UINT64 Port, unsigned Width) {
  if (Width == 1) return;
  char Text[128];
  std::snprintf(Text, sizeof Text, "%s: %u-byte access at port 0x%llX, whose register is one byte wide", Device, Width,
                static_cast<unsigned long long>(Port));
  ReportMisuse(Text);
}

// Checks every port in [First, First + Count) against the existing I/O claims and throws on the
// first one already owned. The end is computed in 64 bits so that First 0xFFFF with Count 2 covers
// 0xFFFF and 0x10000 instead of wrapping to 1.
void Bus::ClaimIo(UINT16 First, UINT32 Count, BusDevice* Device) {
  for (UINT64 A = First; A < First + static_cast<UINT64>(Count); ++A)
    if (Owner(true, A) != nullptr) throw std::logic_error("I/O port claimed twice");
  Claims_.push_back(Claim{true, First, Count, Device});
}

// Two MMIO ranges conflict when each starts before the other ends. For example, [0x1000, 0x2000)
// and [0x1FFF, 0x3000) overlap. I/O claims are skipped because ports and memory addresses are
// separate spaces.
void Bus::ClaimMmio(UINT64 Base, UINT64 Size, BusDevice* Device) {
  for (auto& C : Claims_)
    if (!C.Io && Base < C.Base + C.Size && C.Base < Base + Size) throw std::logic_error("MMIO range claimed twice");
  Claims_.push_back(Claim{false, Base, Size, Device});
}

// Drops every claim the device holds, both I/O and MMIO, so later accesses to those addresses
// count as unclaimed.
void Bus::Release(BusDevice* Device) {
  std::erase_if(Claims_, [&](const Claim& C) { return C.Device == Device; });
}

// Scans the claims in order and returns the first one of the matching space that covers Address.
// Claiming rejects overlaps, so at most one claim can match.
BusDevice* Bus::Owner(bool Io, UINT64 Address) const {
  for (auto& C : Claims_)
    if (C.Io == Io && Address >= C.Base && Address < C.Base + C.Size) return C.Device;
  return nullptr;
}

namespace {

void ReportUnclaimedMemory(AccessKind Kind, UINT64 Address, unsigned Width) {
  char Text[128];
  std::snprintf(Text, sizeof Text, "MMIO %s of %u byte(s) at 0x%llX, which no device claims",
                Kind == AccessKind::MmioRead ? "read" : "write", Width, static_cast<unsigned long long>(Address));
  ReportMisuse(Text);
}

}  // namespace

UINT32 Bus::Read(AccessKind Kind, UINT64 Address, unsigned Width) {
  BusDevice* Device = Owner(Kind == AccessKind::IoRead, Address);
  // Builds the mask for Width: 1 gives 0xFF and 2 gives 0xFFFF. Widths of 4 or more take the
  // constant because shifting a 32-bit value by 32 is undefined.
  const UINT32 AllOnes = Width >= 4 ? 0xFFFFFFFFu : (1u << (Width * 8)) - 1;
  // A device's answer is masked to the access width so the narrowing casts in the IoRead and
  // MmioRead wrappers lose nothing. An unclaimed address reads all ones.
  UINT32 Value = Device ? Device->Read(Kind, Address, Width) & AllOnes : AllOnes;
  // The access is logged before any misuse is reported, so the log holds it whatever the report
  // does.
  Log_.push_back(Access{Kind, Address, Width, Value, Device != nullptr});
  // An unclaimed I/O read is only logged, while an unclaimed MMIO read is also reported as a
  // misuse.
  if (Device == nullptr && Kind == AccessKind::MmioRead) ReportUnclaimedMemory(Kind, Address, Width);
  return Value;
}

void Bus::Write(AccessKind Kind, UINT64 Address, unsigned Width, UINT32 Value) {
  BusDevice* Device = Owner(Kind == AccessKind::IoWrite, Address);
  // Logging before handing the write to the device keeps the log in call order. Any accesses the
  // device makes while handling this write appear after it.
  Log_.push_back(Access{Kind, Address, Width, Value, Device != nullptr});
  if (Device) Device->Write(Kind, Address, Width, Value);
  if (Device == nullptr && Kind == AccessKind::MmioWrite) ReportUnclaimedMemory(Kind, Address, Width);
}

std::string Access::Text() const {
  // Indexed by the enum's numeric value, so this table must follow AccessKind's declaration order.
  static const char* const KINDS[] = {"io read", "io write", "mmio read", "mmio write", "cpuid"};
  const bool Write = Kind == AccessKind::IoWrite || Kind == AccessKind::MmioWrite;
  // Writes show "<-" and reads show "->" before the value. An access no device claimed gets "
  // unclaimed" appended.
  return std::string(KINDS[static_cast<int>(Kind)]) + " " + Hex(Address) + " (" + std::to_string(Width) + ") " +
         (Write ? "<- " : "-> ") + Hex(Value) + (Claimed ? "" : " unclaimed");
}

// The leaf goes in the Address field and EAX in the Value field. Width 4 and claimed are fixed, so
// Unclaimed never lists a CPUID entry.
void Bus::LogCpuid(UINT32 Leaf, UINT32 Eax) { Log_.push_back(Access{AccessKind::Cpuid, Leaf, 4, Eax, true}); }

// Returns copies of the matching log entries in the order they happened.
std::vector<Access> Bus::AccessesTo(AccessKind Kind, UINT64 Address) const {
  std::vector<Access> Result;
  for (auto& A : Log_)
    if (A.Kind == Kind && A.Address == Address) Result.push_back(A);
  return Result;
}

std::vector<Access> Bus::Unclaimed() const {
  std::vector<Access> Result;
  for (auto& A : Log_)
    if (!A.Claimed && A.Kind != AccessKind::Cpuid) Result.push_back(A);
  return Result;
}

}  // namespace host

// ---- The hardware access interface, host build -------------------------------------
using host::AccessKind;
using host::Platform;

namespace {
// The platform, at a boundary where a timer tick may come (the host build's
// modules are interrupted at their hardware accesses).
Platform& AtBoundary() {
  Platform& P = Platform::Current();
  // A timer tick can only be taken here when the platform's timer interrupt is armed. Otherwise
  // the access goes straight through.
  if (P.TimerInterruptArmed()) P.InterruptBoundary(false);
  return P;
}
}  // namespace

// Every port and MMIO wrapper first passes the interrupt boundary and then goes to the bus. Read
// has already masked the value to the width, so the narrowing cast is exact.
UINT8 IoRead8(UINT16 Port) { return static_cast<UINT8>(AtBoundary().bus.Read(AccessKind::IoRead, Port, 1)); }
UINT16 IoRead16(UINT16 Port) { return static_cast<UINT16>(AtBoundary().bus.Read(AccessKind::IoRead, Port, 2)); }
UINT32 IoRead32(UINT16 Port) { return AtBoundary().bus.Read(AccessKind::IoRead, Port, 4); }
VOID IoWrite8(UINT16 Port, UINT8 Value) { AtBoundary().bus.Write(AccessKind::IoWrite, Port, 1, Value); }
VOID IoWrite16(UINT16 Port, UINT16 Value) { AtBoundary().bus.Write(AccessKind::IoWrite, Port, 2, Value); }
VOID IoWrite32(UINT16 Port, UINT32 Value) { AtBoundary().bus.Write(AccessKind::IoWrite, Port, 4, Value); }
UINT8 MmioRead8(UINTN Address) { return static_cast<UINT8>(AtBoundary().bus.Read(AccessKind::MmioRead, Address, 1)); }
UINT16 MmioRead16(UINTN Address) {
  return static_cast<UINT16>(AtBoundary().bus.Read(AccessKind::MmioRead, Address, 2));
}
UINT32 MmioRead32(UINTN Address) { return AtBoundary().bus.Read(AccessKind::MmioRead, Address, 4); }
VOID MmioWrite8(UINTN Address, UINT8 Value) { AtBoundary().bus.Write(AccessKind::MmioWrite, Address, 1, Value); }
VOID MmioWrite16(UINTN Address, UINT16 Value) { AtBoundary().bus.Write(AccessKind::MmioWrite, Address, 2, Value); }
VOID MmioWrite32(UINTN Address, UINT32 Value) { AtBoundary().bus.Write(AccessKind::MmioWrite, Address, 4, Value); }

// Unlike the port and MMIO wrappers, this does not pass the interrupt boundary. A leaf missing
// from the CPU table returns all four registers as zero, and only EAX is logged.
CPUID_REGISTERS AsmCpuid(UINT32 Leaf, UINT32 SubLeaf) {
  Platform& P = Platform::Current();
  auto It = P.cpu.Leaves.find(Leaf);
  CPUID_REGISTERS R = It == P.cpu.Leaves.end() ? CPUID_REGISTERS{0, 0, 0, 0} : It->second;
  P.bus.LogCpuid(Leaf, R.Eax);
  return R;
}

UINTN ReadIdtBase() { return Platform::Current().cpu.IdtBase; }
