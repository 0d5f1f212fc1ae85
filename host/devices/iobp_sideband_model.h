// The chipset's IOBP sideband window at 0xFED1E330: address (32 bits),
// data (32 bits), status and command (16 bits: bit 0 busy/start, bits 2..1
// completion status, bits 15..8 opcode; its low byte may be read alone) and
// routing (16 bits). Behind it, a register file addressed by IOBP address.
//
// Setting the start bit runs the opcode (0x06 read, 0x07 write) on the
// address register's address with routing 0xF000. The window stays busy for
// a number of status reads, then completes. A test can make a chosen read
// complete with an error, or keep the busy bit set for good. Every access
// is on the bus log; an access of a width the window does not have, a start
// while busy, an unknown opcode or routing are reported as misuses.
#pragma once

#include <map>
#include <ostream>
#include <vector>

#include "host/platform/platform.h"

namespace host {

class IobpSideband : public BusDevice {
 public:
  static constexpr UINT64 BASE = 0xFED1E330;
  static constexpr UINT64 SIZE = 12;
  static constexpr UINT64 ADDRESS_REGISTER = 0xFED1E330;
  static constexpr UINT64 DATA_REGISTER = 0xFED1E334;
  static constexpr UINT64 STATUS_REGISTER = 0xFED1E338;
  static constexpr UINT64 ROUTING_REGISTER = 0xFED1E33A;
  static constexpr UINT8 OPCODE_READ = 0x06;
  static constexpr UINT8 OPCODE_WRITE = 0x07;
  static constexpr UINT16 ROUTING = 0xF000;

  explicit IobpSideband(Platform& Owner = Platform::Current());
  ~IobpSideband() override;
  IobpSideband(const IobpSideband&) = delete;
  IobpSideband& operator=(const IobpSideband&) = delete;

  // The register file. A transaction on an address that was never set
  // completes with completion status 1 (no such register).
  void SetRegister(UINT32 Address, UINT32 Value) { Registers_[Address] = Value; }
  UINT32 Register(UINT32 Address) const;
  bool HasRegister(UINT32 Address) const { return Registers_.count(Address) != 0; }

  // Status reads for which a started transaction still shows busy (1 by
  // default, so every wait loop reads at least twice).
  void SetBusyReads(unsigned Reads) { BusyReads_ = Reads; }
  // The busy bit stays set from now on: nothing completes.
  void StickBusy() { Stuck_ = true; }
  // From now on a write transaction, once started, stays busy (reads still
  // complete): a window whose writes hang.
  void StickWrites() { WritesStuck_ = true; }
  // The next read of Address completes with this completion status (1..3,
  // bits 2..1 of the status register) and leaves the data register as it was.
  void FailRead(UINT32 Address, UINT8 Completion) { FailingReads_[Address] = Completion; }

  struct Transaction {
    UINT8 Opcode;
    UINT32 Address;
    UINT32 Data;       // data read or written
    UINT8 Completion;  // 0 = success
    bool operator==(const Transaction&) const = default;
  };
  friend void PrintTo(const Transaction& T, std::ostream* Out);
  // Completed transactions in order.
  const std::vector<Transaction>& Transactions() const { return Transactions_; }
  // The bus accesses to the window, in order.
  std::vector<Access> Trace() const;

  UINT32 Read(AccessKind Kind, UINT64 Address, unsigned Width) override;
  void Write(AccessKind Kind, UINT64 Address, unsigned Width, UINT32 Value) override;

 private:
  bool WidthAllowed(AccessKind Kind, UINT64 Address, unsigned Width) const;
  void Start();
  void Complete();

  Platform& P_;
  std::map<UINT32, UINT32> Registers_;
  std::map<UINT32, UINT8> FailingReads_;
  std::vector<Transaction> Transactions_;
  UINT32 AddressRegister_ = 0;
  UINT32 DataRegister_ = 0;
  UINT16 Status_ = 0;
  UINT16 Routing_ = 0;
  bool WritesStuck_ = false;
  unsigned BusyReads_ = 1;
  unsigned BusyLeft_ = 0;
  bool Stuck_ = false;
};

}  // namespace host
