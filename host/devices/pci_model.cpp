// PCI configuration space by ports and by the memory-mapped window, memory
// BARs, capability lists, the VPD protocol and the device serial number.
#include "host/devices/pci_model.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace host {

namespace {

constexpr UINT16 COMMAND = 0x04;
constexpr UINT16 STATUS = 0x06;
constexpr UINT16 HEADER_TYPE = 0x0E;
constexpr UINT16 FIRST_BAR = 0x10;
constexpr UINT16 CAPABILITIES_POINTER = 0x34;
constexpr UINT16 FIRST_EXTENDED_CAPABILITY = 0x100;
constexpr UINT8 CAPABILITY_LIST_BIT = 0x10;  // Status register bit 4
constexpr UINT16 MEMORY_SPACE_ENABLE = 0x02;
constexpr UINT8 VPD_CAPABILITY_ID = 0x03;
// Bit 15 of the VPD address register: software sets it to start a write, and the model flips it
// when an operation completes.
constexpr UINT16 VPD_FLAG = 0x8000;
// The low 15 bits are the VPD byte address, which caps storage at 32 KiB.
constexpr UINT16 VPD_ADDRESS_MASK = 0x7FFF;
constexpr UINT16 SERIAL_NUMBER_CAPABILITY_ID = 0x0003;
// Capability lists are short; a walk that goes on longer than this loops.
constexpr int LONGEST_CAPABILITY_LIST = 64;

// Widths of 4 or more take all 32 bits, which avoids a shift by 32. Example: width 2 gives (1 <<
// 16) - 1 = 0xFFFF.
UINT32 WidthMask(unsigned Width) { return Width >= 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1; }

}  // namespace

// ---- BAR register blocks ---------------------------------------------------------

void PciBarWindow::Poke(UINT32 Offset, const std::vector<UINT8>& Bytes) {
  // Each byte is bounds-checked as it is written. The throw comes at the first byte past the end,
  // after the earlier bytes are already stored.
  for (size_t K = 0; K < Bytes.size(); ++K) {
    if (Offset + K >= Size_) throw std::out_of_range("poke past the BAR's end");
    Memory_[static_cast<UINT32>(Offset + K)] = Bytes[K];
  }
}

// Memory is a sparse map, so bytes never poked or written read as zero.
UINT8 PciBarWindow::Peek(UINT32 Offset) const {
  if (Offset >= Size_) throw std::out_of_range("peek past the BAR's end");
  const auto Byte = Memory_.find(Offset);
  return Byte == Memory_.end() ? 0 : Byte->second;
}

// The same base does nothing. Otherwise the old claim is released, and the block claims Size_
// bytes at the new base, or stays unclaimed for nullopt.
void PciBarWindow::Decode(std::optional<UINT64> Base) {
  if (Base == Base_) return;
  P_.bus.Release(this);
  Base_.reset();
  if (Base) {
    P_.bus.ClaimMmio(*Base, Size_, this);
    Base_ = Base;
  }
}

// Assembles the value little-endian one byte at a time. Bytes past the block's end read 0xFF.
// Example: a 4-byte read two bytes before the end returns the last two stored bytes under 0xFFFF
// in the upper half.
UINT32 PciBarWindow::Read(AccessKind Kind, UINT64 Address, unsigned Width) {
  UINT32 Value = 0;
  for (unsigned K = 0; K < Width; ++K) {
    const UINT64 Offset = Address - *Base_ + K;
    const UINT8 Byte = Offset < Size_ ? Peek(static_cast<UINT32>(Offset)) : 0xFF;
    Value |= static_cast<UINT32>(Byte) << (8 * K);
  }
  return Value;
}

// Bytes that fall past the block's end are dropped.
void PciBarWindow::Write(AccessKind Kind, UINT64 Address, unsigned Width, UINT32 Value) {
  for (unsigned K = 0; K < Width; ++K) {
    const UINT64 Offset = Address - *Base_ + K;
    if (Offset < Size_) Memory_[static_cast<UINT32>(Offset)] = static_cast<UINT8>(Value >> (8 * K));
  }
}

// ---- One function's configuration space --------------------------------------------

PciFunction::PciFunction(Platform& Owner, UINT8 Bus, UINT8 Device, UINT8 Function)
    : P_(Owner), Bus_(Bus), Device_(Device), Function_(Function) {}

// Little-endian: the low byte goes to Offset and the high byte to Offset + 1. Set32 and the
// getters are built the same way from this pair.
void PciFunction::Set16(UINT16 Offset, UINT16 Value) {
  Set8(Offset, static_cast<UINT8>(Value));
  Set8(Offset + 1, static_cast<UINT8>(Value >> 8));
}

void PciFunction::Set32(UINT16 Offset, UINT32 Value) {
  Set16(Offset, static_cast<UINT16>(Value));
  Set16(Offset + 2, static_cast<UINT16>(Value >> 16));
}

UINT16 PciFunction::Get16(UINT16 Offset) const { return Get8(Offset) | Get8(Offset + 1) << 8; }

UINT32 PciFunction::Get32(UINT16 Offset) const { return Get16(Offset) | static_cast<UINT32>(Get16(Offset + 2)) << 16; }

// Sets the Status register's capability-list bit, then appends the entry at the end of the chain
// by following the next bytes at Last + 1. Example: the pointer is 0x40, 0x41 holds 0x50 and 0x51
// holds 0. Adding at 0x60 writes 0x60 into 0x51.
void PciFunction::AddCapability(UINT8 Offset, UINT8 Id, const std::vector<UINT8>& Body) {
  if (Offset < 0x40 || (Offset & 3) != 0 || Offset + 2 + Body.size() > 0x100)
    throw std::logic_error("a capability sits dword-aligned in 0x40..0xFF");
  Config_[STATUS] |= CAPABILITY_LIST_BIT;
  if (Config_[CAPABILITIES_POINTER] == 0) {
    Config_[CAPABILITIES_POINTER] = Offset;
  } else {
    UINT8 Last = Config_[CAPABILITIES_POINTER];
    // The step limit turns a chain that points back into itself into an exception instead of an
    // endless walk.
    for (int Steps = 0; Config_[Last + 1] != 0; ++Steps) {
      if (Steps == LONGEST_CAPABILITY_LIST) throw std::logic_error("the capability list loops");
      Last = Config_[Last + 1];
    }
    Config_[Last + 1] = Offset;
  }
  Config_[Offset] = Id;
  // The new entry's next byte is zero, so it ends the list.
  Config_[Offset + 1] = 0;
  for (size_t K = 0; K < Body.size(); ++K) Config_[Offset + 2 + K] = Body[K];
}

// Header layout: bits 15..0 hold the ID, bits 19..16 the version and bits 31..20 the next offset.
// The first entry must sit at 0x100, and each later one is linked by patching the last header's
// next field.
void PciFunction::AddExtendedCapability(UINT16 Offset, UINT16 Id, UINT8 Version, const std::vector<UINT8>& Body) {
  if (Offset < FIRST_EXTENDED_CAPABILITY || (Offset & 3) != 0 || Offset + 4 + Body.size() > CONFIG_SIZE)
    throw std::logic_error("an extended capability sits dword-aligned in 0x100..0xFFF");
  if (Get32(FIRST_EXTENDED_CAPABILITY) == 0) {
    if (Offset != FIRST_EXTENDED_CAPABILITY) throw std::logic_error("the extended capability list starts at 0x100");
  } else {
    UINT16 Last = FIRST_EXTENDED_CAPABILITY;
    // Example: 0x100 points to 0x140, and the next field of 0x140 is 0. Last ends at 0x140, and
    // the new Offset is ORed into its bits 31..20.
    for (int Steps = 0; (Get32(Last) >> 20) != 0; ++Steps) {
      if (Steps == LONGEST_CAPABILITY_LIST) throw std::logic_error("the extended capability list loops");
      Last = static_cast<UINT16>(Get32(Last) >> 20);
    }
    Set32(Last, Get32(Last) | static_cast<UINT32>(Offset) << 20);
  }
  Set32(Offset, Id | static_cast<UINT32>(Version & 0xF) << 16);
  for (size_t K = 0; K < Body.size(); ++K) Config_[Offset + 4 + K] = Body[K];
}

// The serial goes into the body least significant byte first, as an extended capability of version
// 1.
void PciFunction::AddSerialNumber(UINT16 Offset, UINT64 Serial) {
  std::vector<UINT8> Body(8);
  for (unsigned K = 0; K < 8; ++K) Body[K] = static_cast<UINT8>(Serial >> (8 * K));
  AddExtendedCapability(Offset, SERIAL_NUMBER_CAPABILITY_ID, 1, Body);
}

// The capability body is six zero bytes. Offsets +2..+3 (address) and +4..+7 (data) are served
// from Vpd_, not from Config_. PollsBeforeFlag is the number of flag polls that still show the
// operation pending after it starts, and PciVpd::NEVER means it never completes.
void PciFunction::AddVpd(UINT8 Offset, std::vector<UINT8> Storage, int PollsBeforeFlag) {
  if (Storage.size() > VPD_ADDRESS_MASK + 1u) throw std::logic_error("VPD storage is at most 32 KiB");
  AddCapability(Offset, VPD_CAPABILITY_ID, std::vector<UINT8>(6, 0));
  Vpd_.Capability = Offset;
  Vpd_.Storage = std::move(Storage);
  Vpd_.PollsBeforeFlag = PollsBeforeFlag;
}

// Flags bits 2..1 equal to 10b mark a 64-bit BAR, which also takes the next slot as its upper
// half. Bit 0 must be clear. Example: a 64-bit BAR at index 5 of a non-bridge throws, since 5 + 1
// >= 6.
PciBarWindow& PciFunction::AddMemoryBar(unsigned Index, UINT64 Address, UINT32 Size, UINT8 Flags) {
  const bool Wide = (Flags & 0x6) == 0x4;
  if (Index + (Wide ? 1u : 0u) >= (IsBridge() ? 2u : 6u)) throw std::logic_error("no such BAR");
  if (Size < 16 || (Size & (Size - 1)) != 0 || (Address & (Size - 1)) != 0 || (Flags & 1) != 0)
    throw std::logic_error("a memory BAR is a power of two of at least 16 bytes, aligned to its size");
  if (!Wide && Address > 0xFFFFFFFFu) throw std::logic_error("a 32-bit memory BAR lies below 4 GiB");
  Bars_[Index] = std::make_unique<PciBarWindow>(P_, Size);
  BarKinds_[Index] = BarKind::Memory;
  // Only the low four type bits of Flags are kept. The block is decoded only while memory space is
  // enabled in Command and the base is nonzero.
  Set32(FIRST_BAR + 4 * Index, static_cast<UINT32>(Address) | (Flags & 0xF));
  if (Wide) {
    BarKinds_[Index + 1] = BarKind::UpperHalf;
    Set32(FIRST_BAR + 4 * (Index + 1), static_cast<UINT32>(Address >> 32));
  }
  UpdateDecoding();
  return *Bars_[Index];
}

// An I/O BAR gets no register block or port claim here. Its register holds the port with bit 0
// set, and WriteBar keeps that value aligned to the size.
void PciFunction::AddIoBar(unsigned Index, UINT16 Port, UINT32 Size) {
  if (Index >= (IsBridge() ? 2u : 6u)) throw std::logic_error("no such BAR");
  if (Size < 4 || Size > 256 || (Size & (Size - 1)) != 0 || (Port & (Size - 1)) != 0)
    throw std::logic_error("an I/O BAR is a power of two of 4 to 256 ports, aligned to its size");
  BarKinds_[Index] = BarKind::Io;
  IoBarSizes_[Index] = Size;
  Set32(FIRST_BAR + 4 * Index, Port | 1u);
}

// Lists the plain config bytes ConfigWrite may store. Other bytes are dropped, except BARs and VPD
// registers, which ConfigWrite handles before it asks.
bool PciFunction::Writable(UINT16 Offset) const {
  // Command, cache line size, latency timer, interrupt line; on a bridge its
  // bus numbers, windows and bridge control. Everything else the model
  // holds is read-only.
  if (Offset == 0x04 || Offset == 0x05 || Offset == 0x0C || Offset == 0x0D || Offset == 0x3C) return true;
  return IsBridge() && ((Offset >= 0x18 && Offset <= 0x2F) || Offset == 0x3E || Offset == 0x3F);
}

// True when Offset is in [Capability + First, Capability + First + Count). A capability offset of
// 0 means no VPD, which AddCapability's 0x40 minimum guarantees.
bool PciFunction::InVpdRegisters(UINT16 Offset, UINT16 First, UINT16 Count) const {
  return Vpd_.Capability != 0 && Offset >= Vpd_.Capability + First && Offset < Vpd_.Capability + First + Count;
}

// Offsets past configuration space read 0xFF. The VPD address and data bytes are taken
// little-endian from the live registers.
UINT8 PciFunction::ReadByte(UINT16 Offset) {
  if (Offset >= CONFIG_SIZE) return 0xFF;
  if (InVpdRegisters(Offset, 2, 2))
    return static_cast<UINT8>(Vpd_.AddressRegister >> (8 * (Offset - Vpd_.Capability - 2)));
  if (InVpdRegisters(Offset, 4, 4))
    return static_cast<UINT8>(Vpd_.DataRegister >> (8 * (Offset - Vpd_.Capability - 4)));
  return Config_[Offset];
}

// Every poll is counted. An idle VPD, or one set to NEVER, is left as it is. Once ReadsDone
// reaches a non-negative ReadsBeforeHang, a pending read stays pending forever. Otherwise
// PollsLeft counts down. Example: with PollsBeforeFlag 2, the third poll completes.
void PciFunction::PollVpd() {
  ++Vpd_.Polls;
  if (!Vpd_.Busy || Vpd_.PollsBeforeFlag == PciVpd::NEVER) return;
  // A VPD that stops answering part way: its next read never completes.
  const bool Reading = (Vpd_.AddressRegister & VPD_FLAG) == 0;
  if (Reading && Vpd_.ReadsBeforeHang >= 0 && Vpd_.ReadsDone >= Vpd_.ReadsBeforeHang) return;
  if (Vpd_.PollsLeft > 0) {
    --Vpd_.PollsLeft;
    return;
  }
  FinishVpdOperation();
}

// Runs after any write to an address-register byte. A misaligned address is reported, but the
// operation still starts. Read addresses are logged in order.
void PciFunction::StartVpdOperation() {
  const UINT16 Address = Vpd_.AddressRegister & VPD_ADDRESS_MASK;
  if ((Address & 3) != 0) ReportMisuse("VPD address " + Hex(Address) + " is not dword-aligned");
  Vpd_.Busy = true;
  Vpd_.PollsLeft = Vpd_.PollsBeforeFlag;
  if ((Vpd_.AddressRegister & VPD_FLAG) == 0) Vpd_.Reads.push_back(Address);
}

// Moves four bytes little-endian between storage and the data register. Write bytes past the
// storage end are dropped, and read bytes past it come back 0xFF.
void PciFunction::FinishVpdOperation() {
  Vpd_.Busy = false;
  const UINT16 Address = Vpd_.AddressRegister & VPD_ADDRESS_MASK;
  const bool Writing = (Vpd_.AddressRegister & VPD_FLAG) != 0;
  for (unsigned K = 0; K < 4; ++K) {
    const size_t At = Address + K;
    if (Writing) {
      if (At < Vpd_.Storage.size()) Vpd_.Storage[At] = static_cast<UINT8>(Vpd_.DataRegister >> (8 * K));
    } else {
      const UINT8 Byte = At < Vpd_.Storage.size() ? Vpd_.Storage[At] : 0xFF;
      Vpd_.DataRegister = (Vpd_.DataRegister & ~(0xFFu << (8 * K))) | static_cast<UINT32>(Byte) << (8 * K);
    }
  }
  if (!Writing) ++Vpd_.ReadsDone;
  Vpd_.AddressRegister ^= VPD_FLAG;  // a read sets the flag, a write clears it
}

void PciFunction::WriteBar(unsigned Index, UINT32 Value) {
  const UINT16 Offset = FIRST_BAR + 4 * Index;
  // Low bits below the size read back as zero (how software sizes a BAR);
  // the type bits are fixed. The upper half of a 64-bit BAR takes every bit
  // (the model's blocks are below 4 GiB in size).
  switch (BarKinds_[Index]) {
    case BarKind::None:
      Set32(Offset, 0);  // an unimplemented BAR reads zero
      break;
    case BarKind::Memory:
      // Example: with a size of 0x1000, writing 0xFFFFFFFF stores 0xFFFFF000 plus the original
      // type bits, which is how software reads the size back.
      Set32(Offset, (Value & ~(Bars_[Index]->Size() - 1) & 0xFFFFFFF0u) | (Get32(Offset) & 0xF));
      break;
    case BarKind::UpperHalf:
      Set32(Offset, Value);
      break;
    case BarKind::Io:
      // Only 16 port bits are kept and bit 0 stays set. Example: with a size of 0x20, writing
      // 0xFFFFFFFF stores 0xFFE1.
      Set32(Offset, (Value & ~(IoBarSizes_[Index] - 1) & 0xFFFCu) | 1u);
      break;
  }
}

// Rebuilds each memory BAR's base from config space, adding the upper half when the next slot is
// one. If memory decoding is off or the base is zero, the block's claim is dropped. Runs after
// every config write, so a moved BAR or a Command change takes effect at once.
void PciFunction::UpdateDecoding() {
  const bool Enabled = (Get16(COMMAND) & MEMORY_SPACE_ENABLE) != 0;
  for (unsigned Index = 0; Index < Bars_.size(); ++Index) {
    if (!Bars_[Index]) continue;
    UINT64 Address = Get32(FIRST_BAR + 4 * Index) & 0xFFFFFFF0u;
    if (Index + 1 < BarKinds_.size() && BarKinds_[Index + 1] == BarKind::UpperHalf)
      Address |= static_cast<UINT64>(Get32(FIRST_BAR + 4 * (Index + 1))) << 32;
    Bars_[Index]->Decode(Enabled && Address != 0 ? std::optional<UINT64>(Address) : std::nullopt);
  }
}

// An access that covers Capability + 3, the byte holding the flag, polls once before the bytes are
// read, so a poll that completes is seen in the same read. Reading the data bytes while a read is
// still pending is reported but still served.
UINT32 PciFunction::ConfigRead(UINT16 Offset, unsigned Width) {
  const bool Flag = Vpd_.Capability != 0 && Offset <= Vpd_.Capability + 3 && Vpd_.Capability + 3 < Offset + Width;
  if (Flag) PollVpd();
  const bool Data = Vpd_.Capability != 0 && Offset < Vpd_.Capability + 8 && Vpd_.Capability + 4 < Offset + Width;
  if (Data && Vpd_.Busy && (Vpd_.AddressRegister & VPD_FLAG) == 0)
    ReportMisuse("VPD data register read before the flag was set");
  UINT32 Value = 0;
  for (unsigned K = 0; K < Width; ++K) Value |= static_cast<UINT32>(ReadByte(Offset + K)) << (8 * K);
  return Value;
}

// BAR bytes are gathered into whole dwords first. A byte or word write is merged with the BAR's
// current value before WriteBar masks it, once per BAR touched.
void PciFunction::ConfigWrite(UINT16 Offset, unsigned Width, UINT32 Value) {
  const unsigned BarCount = IsBridge() ? 2 : 6;
  bool BarsTouched[6] = {};
  bool AddressWritten = false;
  UINT32 BarValues[6] = {};
  for (unsigned Index = 0; Index < BarCount; ++Index) BarValues[Index] = Get32(FIRST_BAR + 4 * Index);
  for (unsigned K = 0; K < Width; ++K) {
    const UINT16 At = Offset + K;
    const UINT8 Byte = static_cast<UINT8>(Value >> (8 * K));
    // Bytes past configuration space are dropped, along with any that follow.
    if (At >= CONFIG_SIZE) break;
    if (InVpdRegisters(At, 2, 2)) {
      const unsigned Shift = 8 * (At - Vpd_.Capability - 2);
      Vpd_.AddressRegister = static_cast<UINT16>((Vpd_.AddressRegister & ~(0xFF << Shift)) | Byte << Shift);
      AddressWritten = true;
    } else if (InVpdRegisters(At, 4, 4)) {
      const unsigned Shift = 8 * (At - Vpd_.Capability - 4);
      Vpd_.DataRegister = (Vpd_.DataRegister & ~(0xFFu << Shift)) | static_cast<UINT32>(Byte) << Shift;
    } else if (At >= FIRST_BAR && At < FIRST_BAR + 4 * BarCount) {
      const unsigned Index = (At - FIRST_BAR) / 4, Shift = 8 * ((At - FIRST_BAR) % 4);
      BarValues[Index] = (BarValues[Index] & ~(0xFFu << Shift)) | static_cast<UINT32>(Byte) << Shift;
      BarsTouched[Index] = true;
    } else if (Writable(At)) {
      Config_[At] = Byte;
    }
  }
  for (unsigned Index = 0; Index < BarCount; ++Index)
    if (BarsTouched[Index]) WriteBar(Index, BarValues[Index]);
  UpdateDecoding();
  // The VPD operation starts only after all bytes are applied, so it sees both address bytes of a
  // word write.
  if (AddressWritten) StartVpdOperation();
}

// ---- The configuration mechanisms ------------------------------------------------------

PciModel::PciModel(Platform& Owner) : P_(Owner) {
  P_.bus.ClaimIo(ADDRESS_PORT, 1, this);  // 0xCF9 is the reset control register
  P_.bus.ClaimIo(DATA_PORT, 4, this);
  // The window's address bits give bus, device, function and offset; see Decode.
  P_.bus.ClaimMmio(WINDOW_BASE, WINDOW_SIZE, this);
}

PciModel::~PciModel() {
  Functions_.clear();  // the BAR windows release their claims first
  P_.bus.Release(this);
}

// Each bus, device and function may be added once. The ID dword at 0x00 holds the vendor ID in its
// low half and the device ID in its high half.
PciFunction& PciModel::AddFunction(UINT8 Bus, UINT8 Device, UINT8 Function, UINT32 Id) {
  if (Device >= 32 || Function >= 8) throw std::logic_error("device 0..31, function 0..7");
  auto& Slot = Functions_[{Bus, Device, Function}];
  if (Slot) throw std::logic_error("PCI function added twice");
  Slot = std::make_unique<PciFunction>(P_, Bus, Device, Function);
  Slot->Set32(0x00, Id);
  return *Slot;
}

// Class bytes 0x0B and 0x0A, header type 1, and primary, secondary and subordinate buses, with
// subordinate equal to secondary so the bridge spans one bus.
PciFunction& PciModel::AddBridge(UINT8 Bus, UINT8 Device, UINT8 Function, UINT32 Id, UINT8 Secondary) {
  PciFunction& Bridge = AddFunction(Bus, Device, Function, Id);
  Bridge.Set8(0x0B, 0x06);  // bridge device
  Bridge.Set8(0x0A, 0x04);  // PCI-to-PCI
  Bridge.Set8(HEADER_TYPE, 0x01);
  Bridge.Set8(0x18, Bus);
  Bridge.Set8(0x19, Secondary);
  Bridge.Set8(0x1A, Secondary);
  return Bridge;
}

PciFunction* PciModel::Find(UINT8 Bus, UINT8 Device, UINT8 Function) {
  auto It = Functions_.find({Bus, Device, Function});
  return It == Functions_.end() ? nullptr : It->second.get();
}

PciFunction& PciModel::At(UINT8 Bus, UINT8 Device, UINT8 Function) {
  PciFunction* F = Find(Bus, Device, Function);
  if (!F) throw std::logic_error("no PCI function there");
  return *F;
}

std::vector<PciConfigAccess> PciModel::ConfigWrites() const {
  std::vector<PciConfigAccess> Writes;
  for (auto& A : Log_)
    if (A.Write) Writes.push_back(A);
  return Writes;
}

// Window bits: 27..20 bus, 19..15 device, 14..12 function, 11..0 offset. Example: relative address
// 0x108010 gives bus 1, device 1, function 0, offset 0x10.
std::optional<PciModel::Target> PciModel::Decode(AccessKind Kind, UINT64 Address) {
  if (Kind == AccessKind::MmioRead || Kind == AccessKind::MmioWrite) {
    const UINT64 Relative = Address - WINDOW_BASE;
    return Target{static_cast<UINT8>(Relative >> 20), static_cast<UINT8>((Relative >> 15) & 0x1F),
                  static_cast<UINT8>((Relative >> 12) & 7), static_cast<UINT16>(Relative & 0xFFF), PciPath::Window};
  }
  // Mechanism 1: nothing reaches configuration space unless bit 31 is set.
  if ((AddressRegister_ & 0x80000000u) == 0) return std::nullopt;
  // Register bits 23..16 bus, 15..11 device, 10..8 function, 7..2 dword. The byte position within
  // 0xCFC..0xCFF is added. Example: 0x80000810 with an access at 0xCFE gives bus 0, device 1,
  // offset 0x12.
  return Target{static_cast<UINT8>(AddressRegister_ >> 16), static_cast<UINT8>((AddressRegister_ >> 11) & 0x1F),
                static_cast<UINT8>((AddressRegister_ >> 8) & 7),
                static_cast<UINT16>((AddressRegister_ & 0xFC) + (Address - DATA_PORT)), PciPath::Ports};
}

// The address port takes dwords only. A disabled mechanism or an absent function reads all ones
// masked to the width. Only decoded accesses are logged, absent functions among them.
UINT32 PciModel::Read(AccessKind Kind, UINT64 Address, unsigned Width) {
  if (Kind == AccessKind::IoRead && Address == ADDRESS_PORT) {
    if (Width == 4) return AddressRegister_;
    ReportMisuse("port 0xCF8 read with width " + std::to_string(Width) + "; the address register takes dwords only");
    return 0xFFFFFFFF;
  }
  const auto T = Decode(Kind, Address);
  if (!T) return 0xFFFFFFFF;
  PciFunction* F = Find(T->Bus, T->Device, T->Function);
  const UINT32 Value = (F ? F->ConfigRead(T->Offset, Width) : 0xFFFFFFFF) & WidthMask(Width);
  Log_.push_back({T->Path, false, T->Bus, T->Device, T->Function, T->Offset, Width, Value, F != nullptr});
  return Value;
}

// A decoded write is logged with its value masked to the width before it is applied. A write to an
// absent function is logged and then dropped.
void PciModel::Write(AccessKind Kind, UINT64 Address, unsigned Width, UINT32 Value) {
  if (Kind == AccessKind::IoWrite && Address == ADDRESS_PORT) {
    if (Width == 4)
      AddressRegister_ = Value;
    else
      ReportMisuse("port 0xCF8 written with width " + std::to_string(Width) +
                   "; the address register takes dwords only");
    return;
  }
  const auto T = Decode(Kind, Address);
  if (!T) return;
  PciFunction* F = Find(T->Bus, T->Device, T->Function);
  Log_.push_back(
      {T->Path, true, T->Bus, T->Device, T->Function, T->Offset, Width, Value & WidthMask(Width), F != nullptr});
  if (F) F->ConfigWrite(T->Offset, Width, Value);
}

}  // namespace host
