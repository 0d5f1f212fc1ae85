// PCI: configuration space reached through the address port 0xCF8 and the
// data ports 0xCFC..0xCFF (configuration mechanism 1, offsets 0..0xFF) and
// through the memory-mapped window at 0x80000000 (bus << 20 | device << 15 |
// function << 12 | offset, offsets 0..0xFFF). Functions carry a 4 KiB
// configuration space, a capability list and an extended capability list;
// bridges have bus numbers; memory BARs decode a block of registers while
// memory space is enabled in their Command register; a VPD capability
// answers the address/flag protocol after a set number of polls (or never).
// Every configuration access is recorded, decoded, besides the bus log.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "host/platform/platform.h"

namespace host {

// Offsets of the configuration header's registers (types 0 and 1), by the
// names the PCI specification gives them.
namespace pci_config {
inline constexpr UINT16 VENDOR_ID = 0x00;  // the identification dword: device id << 16 | vendor id
inline constexpr UINT16 COMMAND = 0x04;
inline constexpr UINT16 STATUS = 0x06;
inline constexpr UINT16 REVISION_ID = 0x08;  // the class code in the bytes above it
inline constexpr UINT16 HEADER_TYPE = 0x0E;
inline constexpr UINT16 BAR0 = 0x10;
inline constexpr UINT16 BAR1 = 0x14;                 // the upper half of a 64-bit BAR0
inline constexpr UINT16 BUS_NUMBERS = 0x18;          // type 1: primary, secondary, subordinate bus
inline constexpr UINT16 SECONDARY_BUS = 0x19;        // type 1
inline constexpr UINT16 SUBSYSTEM_VENDOR_ID = 0x2C;  // type 0: subsystem id << 16 | subsystem vendor id
inline constexpr UINT16 CAPABILITIES_POINTER = 0x34;
}  // namespace pci_config

class PciFunction;

// One memory BAR's register block on the bus. It is claimed only while the
// function decodes memory (Command bit 1) and the BAR holds an address.
class PciBarWindow : public BusDevice {
 public:
  PciBarWindow(Platform& Owner, UINT32 Size) : P_(Owner), Size_(Size) {}
  ~PciBarWindow() override { P_.bus.Release(this); }
  PciBarWindow(const PciBarWindow&) = delete;
  PciBarWindow& operator=(const PciBarWindow&) = delete;

  UINT32 Size() const { return Size_; }
  // The register block's bytes, Offset from the BAR's address; 0 until set.
  void Poke(UINT32 Offset, const std::vector<UINT8>& Bytes);
  UINT8 Peek(UINT32 Offset) const;
  // Claims [Base, Base + Size) on the bus, or releases it (Base empty).
  void Decode(std::optional<UINT64> Base);
  std::optional<UINT64> DecodedAt() const { return Base_; }

  UINT32 Read(AccessKind Kind, UINT64 Address, unsigned Width) override;
  void Write(AccessKind Kind, UINT64 Address, unsigned Width, UINT32 Value) override;

 private:
  Platform& P_;
  UINT32 Size_;
  // Only the bytes ever set: a BAR of megabytes holds a few registers.
  std::map<UINT32, UINT8> Memory_;
  std::optional<UINT64> Base_;
};

// The VPD capability's state: the VPD address register (bit 15 the flag),
// the data register and the VPD storage (up to 32 KiB).
struct PciVpd {
  static constexpr int NEVER = -1;
  UINT8 Capability = 0;        // configuration offset of the capability
  std::vector<UINT8> Storage;  // bytes past its end read as 0xFF
  int PollsBeforeFlag = 0;     // reads of the address register that show the operation still running
  int ReadsBeforeHang = -1;    // read operations that complete before the VPD stops answering (-1: all)
  int ReadsDone = 0;           // read operations completed
  UINT16 AddressRegister = 0;
  UINT32 DataRegister = 0;
  bool Busy = false;
  int PollsLeft = 0;
  std::vector<UINT16> Reads;  // every read operation started, by VPD address
  int Polls = 0;              // reads of the address register
};

class PciFunction {
 public:
  static constexpr UINT16 CONFIG_SIZE = 0x1000;

  PciFunction(Platform& Owner, UINT8 Bus, UINT8 Device, UINT8 Function);
  PciFunction(const PciFunction&) = delete;
  PciFunction& operator=(const PciFunction&) = delete;

  // Raw configuration bytes, for arranging a scenario and checking its end
  // state: no side effects, no record.
  void Set8(UINT16 Offset, UINT8 Value) { Config_.at(Offset) = Value; }
  void Set16(UINT16 Offset, UINT16 Value);
  void Set32(UINT16 Offset, UINT32 Value);
  UINT8 Get8(UINT16 Offset) const { return Config_.at(Offset); }
  UINT16 Get16(UINT16 Offset) const;
  UINT32 Get32(UINT16 Offset) const;

  // Appends a capability at Offset (0x40..0xFC) to the list headed at 0x34,
  // sets the capability-list bit of the Status register and writes Body
  // after the identifier and next pointer.
  void AddCapability(UINT8 Offset, UINT8 Id, const std::vector<UINT8>& Body = {});
  // Appends an extended capability at Offset (0x100 for the first) to the
  // list headed at 0x100.
  void AddExtendedCapability(UINT16 Offset, UINT16 Id, UINT8 Version, const std::vector<UINT8>& Body = {});
  // The device serial number capability: the 64-bit serial follows its header.
  void AddSerialNumber(UINT16 Offset, UINT64 Serial);
  // The VPD capability (identifier 0x03) with its storage. PollsBeforeFlag
  // reads of the address register show an operation still running;
  // PciVpd::kNever keeps it running for good.
  void AddVpd(UINT8 Offset, std::vector<UINT8> Storage, int PollsBeforeFlag = 0);
  PciVpd& Vpd() { return Vpd_; }
  const PciVpd& Vpd() const { return Vpd_; }

  // A memory BAR (Index 0..5) of Size bytes (a power of two, at least 16)
  // at Address; Flags go in its low four bits (bit 3 prefetchable, bits 2..1
  // the type). Type 10b is a 64-bit BAR: the next BAR holds the upper half of
  // the address, and the register block decodes at the whole address.
  PciBarWindow& AddMemoryBar(unsigned Index, UINT64 Address, UINT32 Size, UINT8 Flags = 0);
  // An I/O BAR (bit 0 set) of Size bytes at Port. Its ports are not
  // modelled: nothing the modules do may reach them.
  void AddIoBar(unsigned Index, UINT16 Port, UINT32 Size);
  PciBarWindow& Bar(unsigned Index) { return *Bars_.at(Index); }

  // Configuration accesses with the device's side effects.
  UINT32 ConfigRead(UINT16 Offset, unsigned Width);
  void ConfigWrite(UINT16 Offset, unsigned Width, UINT32 Value);

 private:
  bool IsBridge() const { return (Config_[0x0E] & 0x7F) == 0x01; }
  bool Writable(UINT16 Offset) const;
  bool InVpdRegisters(UINT16 Offset, UINT16 First, UINT16 Count) const;
  UINT8 ReadByte(UINT16 Offset);
  void PollVpd();
  void StartVpdOperation();
  void FinishVpdOperation();
  void WriteBar(unsigned Index, UINT32 Value);
  void UpdateDecoding();

  Platform& P_;
  UINT8 Bus_, Device_, Function_;
  std::array<UINT8, CONFIG_SIZE> Config_{};
  std::array<std::unique_ptr<PciBarWindow>, 6> Bars_;
  // What each BAR register holds: nothing (reads zero), a memory BAR, the
  // upper half of the 64-bit memory BAR below it, or an I/O BAR.
  enum class BarKind : UINT8 { None, Memory, UpperHalf, Io };
  std::array<BarKind, 6> BarKinds_{};
  std::array<UINT32, 6> IoBarSizes_{};
  PciVpd Vpd_;
};

enum class PciPath { Ports, Window };

struct PciConfigAccess {
  PciPath Path;
  bool Write;
  UINT8 Bus, Device, Function;
  UINT16 Offset;
  unsigned Width;  // bytes
  UINT32 Value;    // read or written
  bool Present;    // false: no function there (reads all ones, writes dropped)
  bool operator==(const PciConfigAccess&) const = default;
};

class PciModel : public BusDevice {
 public:
  static constexpr UINT16 ADDRESS_PORT = 0xCF8;
  static constexpr UINT16 DATA_PORT = 0xCFC;
  static constexpr UINT64 WINDOW_BASE = 0x80000000;
  static constexpr UINT64 WINDOW_SIZE = 0x10000000;  // 256 buses

  explicit PciModel(Platform& Owner = Platform::Current());
  ~PciModel() override;
  PciModel(const PciModel&) = delete;
  PciModel& operator=(const PciModel&) = delete;

  // A type 0 function with the identification dword Id (device id << 16 |
  // vendor id).
  PciFunction& AddFunction(UINT8 Bus, UINT8 Device, UINT8 Function, UINT32 Id);
  // A type 1 function (PCI-to-PCI bridge, root port) whose secondary and
  // subordinate bus are Secondary.
  PciFunction& AddBridge(UINT8 Bus, UINT8 Device, UINT8 Function, UINT32 Id, UINT8 Secondary);
  PciFunction* Find(UINT8 Bus, UINT8 Device, UINT8 Function);
  PciFunction& At(UINT8 Bus, UINT8 Device, UINT8 Function);

  // Every configuration access, in order, by either path.
  const std::vector<PciConfigAccess>& ConfigLog() const { return Log_; }
  std::vector<PciConfigAccess> ConfigWrites() const;
  void ClearLog() { Log_.clear(); }

  UINT32 Read(AccessKind Kind, UINT64 Address, unsigned Width) override;
  void Write(AccessKind Kind, UINT64 Address, unsigned Width, UINT32 Value) override;

 private:
  struct Target {
    UINT8 Bus, Device, Function;
    UINT16 Offset;
    PciPath Path;
  };
  std::optional<Target> Decode(AccessKind Kind, UINT64 Address);

  Platform& P_;
  UINT32 AddressRegister_ = 0;
  std::map<std::tuple<UINT8, UINT8, UINT8>, std::unique_ptr<PciFunction>> Functions_;
  std::vector<PciConfigAccess> Log_;
};

}  // namespace host
