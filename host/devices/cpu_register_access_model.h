// The processor code's CPU_REGISTER_ACCESS_PROTOCOL and the configuration
// space its registers live in. Each (socket, instance, register identifier)
// has an address: by default in the memory-mapped configuration window at
// 0x80000000, on bus 0x7F (socket 0) or 0xFF (socket 1), device 8 +
// instance, function bits 14..12 and offset bits 11..0 of the identifier. A
// test can place any register at another address, above 4 GiB included.
//
// Register values are held by the model and reached through the protocol's
// members; tests preset them, and a read of a register never set is a
// misuse. By MMIO the model answers only the identification dword at the
// start of each register's 4 KiB configuration page: a device id while the
// page is present, all ones once a test makes it absent. Every member call
// is recorded in order. The members take no This: one model is live at a time.
#pragma once

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "firmware/cpu_register_access.h"
#include "host/platform/platform.h"

namespace host {

class CpuRegisterAccess : public BusDevice {
 public:
  static constexpr UINT64 WINDOW_BASE = 0x80000000;
  static constexpr UINT64 WINDOW_SIZE = 0x10000000;
  static constexpr UINT64 PAGE_SIZE = 0x1000;
  static constexpr UINT32 PRESENT_ID = 0x0E1D5A5A;

  explicit CpuRegisterAccess(Platform& Owner = Platform::Current());
  ~CpuRegisterAccess() override;
  CpuRegisterAccess(const CpuRegisterAccess&) = delete;
  CpuRegisterAccess& operator=(const CpuRegisterAccess&) = delete;

  static CpuRegisterAccess& Current();

  // The interface, to install under CPU_REGISTER_ACCESS_PROTOCOL_GUID.
  CPU_REGISTER_ACCESS_PROTOCOL* Protocol() { return &Protocol_; }

  UINT64 AddressOf(UINT8 Socket, UINT8 Instance, UINT32 RegisterId) const;
  // LocateRegister answers Address for the register; 0 is the answer for
  // one the processor code cannot locate.
  void Place(UINT8 Socket, UINT8 Instance, UINT32 RegisterId, UINT64 Address);
  // The configuration page holding Address reads as absent (or present again).
  void SetPageAbsent(UINT64 Address, bool Absent = true);

  void SetRegister(UINT8 Socket, UINT8 Instance, UINT32 RegisterId, UINT32 Value);
  UINT32 Register(UINT8 Socket, UINT8 Instance, UINT32 RegisterId) const;

  struct Call {
    std::string Member;  // "LocateRegister", "ReadRegister", "WriteRegister"
    UINT8 Socket;
    UINT8 Instance;
    UINT32 RegisterId;
    UINT64 Value;  // address located, value read or value written
    bool operator==(const Call&) const = default;
    // "cpu WriteRegister socket 1 instance 7 register 0x12004A80 <- 0xF18318C6"
    std::string Text() const;
  };
  const std::vector<Call>& Calls() const { return Calls_; }
  friend void PrintTo(const Call& C, std::ostream* Out);

  UINT64 Locate(UINT8 Socket, UINT8 Instance, UINT32 RegisterId, UINT8* Width);
  UINT32 ReadMember(UINT8 Socket, UINT8 Instance, UINT32 RegisterId);
  void WriteMember(UINT8 Socket, UINT8 Instance, UINT32 RegisterId, UINT32 Value);

  UINT32 Read(AccessKind Kind, UINT64 Address, unsigned Width) override;
  void Write(AccessKind Kind, UINT64 Address, unsigned Width, UINT32 Value) override;

 private:
  using Key = std::tuple<UINT8, UINT8, UINT32>;
  static UINT64 Page(UINT64 Address) { return Address & ~(PAGE_SIZE - 1); }

  Platform& P_;
  CPU_REGISTER_ACCESS_PROTOCOL Protocol_{};
  std::map<Key, UINT64> Placed_;
  std::map<Key, UINT32> Values_;
  std::set<UINT64> AbsentPages_;
  std::vector<Call> Calls_;
};

}  // namespace host
