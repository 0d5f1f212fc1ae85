// CMOS RAM and real-time clock behind the index port 0x70 and data port
// 0x71. Bit 7 of an index write masks NMI; the low seven bits select one of
// 128 bytes. RTC register B (index 0x0B) holds the interrupt enables; the
// status registers C and D are read-only. Both ports are one byte wide; an
// access of another width is a misuse.
#pragma once

#include <array>

#include "host/platform/platform.h"

namespace host {

class CmosRtc : public BusDevice {
 public:
  static constexpr UINT16 INDEX_PORT = 0x70;
  static constexpr UINT16 DATA_PORT = 0x71;
  static constexpr UINT8 REGISTER_B = 0x0B;

  explicit CmosRtc(Platform& Owner = Platform::Current());
  ~CmosRtc() override;
  CmosRtc(const CmosRtc&) = delete;
  CmosRtc& operator=(const CmosRtc&) = delete;

  UINT8 Register(UINT8 Index) const { return Ram_.at(Index); }
  void SetRegister(UINT8 Index, UINT8 Value) { Ram_.at(Index) = Value; }
  // Whether the last index write set bit 7 (NMI masked).
  bool NmiMasked() const { return NmiMasked_; }

  UINT32 Read(AccessKind Kind, UINT64 Address, unsigned Width) override;
  void Write(AccessKind Kind, UINT64 Address, unsigned Width, UINT32 Value) override;

 private:
  Platform& P_;
  std::array<UINT8, 128> Ram_{};
  UINT8 Index_ = 0;
  bool NmiMasked_ = false;
};

}  // namespace host
