// The unused I/O port 0xEB, which firmware writes to pass a fixed bus time
// before any timer service exists. The model records the bytes written; a
// wider access is a misuse.
#pragma once

#include <vector>

#include "host/platform/platform.h"

namespace host {

class DelayPort : public BusDevice {
 public:
  static constexpr UINT16 PORT = 0xEB;

  explicit DelayPort(Platform& Owner = Platform::Current());
  ~DelayPort() override;
  DelayPort(const DelayPort&) = delete;
  DelayPort& operator=(const DelayPort&) = delete;

  const std::vector<UINT8>& Writes() const { return Writes_; }

  UINT32 Read(AccessKind Kind, UINT64 Address, unsigned Width) override {
    CheckByteWide("delay port", Address, Width);
    return 0xFFFFFFFF;
  }
  void Write(AccessKind Kind, UINT64 Address, unsigned Width, UINT32 Value) override {
    CheckByteWide("delay port", Address, Width);
    Writes_.push_back(static_cast<UINT8>(Value));
  }

 private:
  Platform& P_;
  std::vector<UINT8> Writes_;
};

}  // namespace host
