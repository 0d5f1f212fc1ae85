// The reset control register at port 0xCF9.
#include "host/devices/reset_port_model.h"

namespace host {

namespace {
constexpr UINT8 RESET_CPU = 0x04;
}  // namespace

ResetPort::ResetPort(Platform& Owner) : P_(Owner) { P_.bus.ClaimIo(PORT, 1, this); }

ResetPort::~ResetPort() { P_.bus.Release(this); }

// Counts the recorded writes with bit 2 set: writing 0x06 and then 0x0E gives 2, while 0x02 alone
// asks for a reset but starts none.
int ResetPort::Resets() const {
  int Count = 0;
  for (UINT8 W : Writes_)
    if ((W & RESET_CPU) != 0) ++Count;
  return Count;
}

void ResetPort::Write(AccessKind Kind, UINT64 Address, unsigned Width, UINT32 Value) {
  CheckByteWide("reset control register", Address, Width);
  // Only the low byte is kept, and Read returns the latest one.
  Value_ = static_cast<UINT8>(Value);
  Writes_.push_back(Value_);
}

}  // namespace host
