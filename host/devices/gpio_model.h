// The chipset GPIO block at I/O base 0x500: use-select, I/O-select and level
// registers for GPIOs 0..31 (offsets 0x00, 0x04, 0x0C), 32..63 (0x30,
// 0x34, 0x38) and 64..95 (0x40, 0x44, 0x48). Tests set input levels; the
// modules read them a byte, a word or a dword at a time (the byte at 0x50D
// holds GPIOs 8..15), naturally aligned: an access that straddles two
// registers is a misuse.
#pragma once

#include <array>

#include "host/platform/platform.h"

namespace host {

class GpioBlock : public BusDevice {
 public:
  static constexpr UINT16 BASE = 0x500;
  static constexpr UINT16 SIZE = 0x80;

  explicit GpioBlock(Platform& Owner = Platform::Current());
  ~GpioBlock() override;
  GpioBlock(const GpioBlock&) = delete;
  GpioBlock& operator=(const GpioBlock&) = delete;

  // The input level of one GPIO (0..95), in its level register.
  void SetLevel(unsigned Gpio, bool High);
  bool Level(unsigned Gpio) const;
  // A whole 32-bit register, Offset from the block's base.
  void SetRegister(UINT16 Offset, UINT32 Value);
  UINT32 Register(UINT16 Offset) const;

  UINT32 Read(AccessKind Kind, UINT64 Address, unsigned Width) override;
  // Writes land in the register file as they are; the model does not tell
  // input pins from output pins.
  void Write(AccessKind Kind, UINT64 Address, unsigned Width, UINT32 Value) override;

 private:
  static UINT16 LevelOffset(unsigned Gpio);
  void CheckAccess(UINT64 Address, unsigned Width) const;
  Platform& P_;
  std::array<UINT8, SIZE> Registers_{};
};

}  // namespace host
