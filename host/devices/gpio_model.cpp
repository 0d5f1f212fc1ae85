// The chipset GPIO block: a little-endian register file on ports 0x500..0x57F.
#include "host/devices/gpio_model.h"

#include <cstdio>
#include <stdexcept>

namespace host {

GpioBlock::GpioBlock(Platform& Owner) : P_(Owner) { P_.bus.ClaimIo(BASE, SIZE, this); }

GpioBlock::~GpioBlock() { P_.bus.Release(this); }

UINT16 GpioBlock::LevelOffset(unsigned Gpio) {
  static constexpr UINT16 LEVEL_OFFSETS[] = {0x0C, 0x38, 0x48};
  if (Gpio >= 96) throw std::out_of_range("the GPIO block has GPIOs 0..95");
  return LEVEL_OFFSETS[Gpio / 32];
}

void GpioBlock::SetLevel(unsigned Gpio, bool High) {
  const UINT16 Offset = LevelOffset(Gpio);
  const UINT32 Bit = 1u << (Gpio % 32);
  SetRegister(Offset, High ? Register(Offset) | Bit : Register(Offset) & ~Bit);
}

bool GpioBlock::Level(unsigned Gpio) const { return (Register(LevelOffset(Gpio)) >> (Gpio % 32)) & 1; }

void GpioBlock::SetRegister(UINT16 Offset, UINT32 Value) {
  for (unsigned K = 0; K < 4; ++K) Registers_.at(Offset + K) = static_cast<UINT8>(Value >> (8 * K));
}

UINT32 GpioBlock::Register(UINT16 Offset) const {
  UINT32 Value = 0;
  for (unsigned K = 0; K < 4; ++K) Value |= static_cast<UINT32>(Registers_.at(Offset + K)) << (8 * K);
  return Value;
}

void GpioBlock::CheckAccess(UINT64 Address, unsigned Width) const {
  // Byte, word and dword accesses, each within one 32-bit register: a
  // misaligned access would reach two registers at once.
  if ((Address - BASE) % Width != 0) {
    char Text[96];
    std::snprintf(Text, sizeof Text, "GPIO block: %u-byte access at port 0x%llX straddles its registers", Width,
                  static_cast<unsigned long long>(Address));
    ReportMisuse(Text);
  }
}

UINT32 GpioBlock::Read(AccessKind Kind, UINT64 Address, unsigned Width) {
  CheckAccess(Address, Width);
  UINT32 Value = 0;
  for (unsigned K = 0; K < Width; ++K) {
    const UINT64 Offset = Address - BASE + K;
    // A wide access running off the end of the block reads ones there.
    const UINT8 Byte = Offset < SIZE ? Registers_[Offset] : 0xFF;
    Value |= static_cast<UINT32>(Byte) << (8 * K);
  }
  return Value;
}

void GpioBlock::Write(AccessKind Kind, UINT64 Address, unsigned Width, UINT32 Value) {
  CheckAccess(Address, Width);
  for (unsigned K = 0; K < Width; ++K) {
    const UINT64 Offset = Address - BASE + K;
    if (Offset < SIZE) Registers_[Offset] = static_cast<UINT8>(Value >> (8 * K));
  }
}

}  // namespace host
