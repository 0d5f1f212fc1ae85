// The reset control register at I/O port 0xCF9. Bit 1 asks for a system
// reset, bit 2 starts it, bit 3 makes it a full (power-cycle) reset. The
// host cannot restart, so the model records what was asked for and lets
// the caller run on, which is what a test of "after the reset" needs. The
// register is one byte wide; a wider access is a misuse.
#pragma once

#include <vector>

#include "host/platform/platform.h"

namespace host {

class ResetPort : public BusDevice {
 public:
  static constexpr UINT16 PORT = 0xCF9;

  explicit ResetPort(Platform& Owner = Platform::Current());
  ~ResetPort() override;
  ResetPort(const ResetPort&) = delete;
  ResetPort& operator=(const ResetPort&) = delete;

  // Every byte written, in order.
  const std::vector<UINT8>& Writes() const { return Writes_; }
  // Writes that started a reset (bit 2 set).
  int Resets() const;

  UINT32 Read(AccessKind Kind, UINT64 Address, unsigned Width) override {
    CheckByteWide("reset control register", Address, Width);
    return Value_;
  }
  void Write(AccessKind Kind, UINT64 Address, unsigned Width, UINT32 Value) override;

 private:
  Platform& P_;
  UINT8 Value_ = 0;
  std::vector<UINT8> Writes_;
};

}  // namespace host
