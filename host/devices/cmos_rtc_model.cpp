// CMOS RAM and RTC registers behind ports 0x70/0x71.
#include "host/devices/cmos_rtc_model.h"

namespace host {

namespace {
constexpr UINT8 REGISTER_C = 0x0C;
constexpr UINT8 REGISTER_D = 0x0D;
constexpr UINT8 NMI_MASK = 0x80;
}  // namespace

CmosRtc::CmosRtc(Platform& Owner) : P_(Owner) {
  // 24-hour mode, binary-coded decimal, no interrupt enabled.
  Ram_[REGISTER_B] = 0x02;
  P_.bus.ClaimIo(INDEX_PORT, 2, this);
}

CmosRtc::~CmosRtc() { P_.bus.Release(this); }

UINT32 CmosRtc::Read(AccessKind Kind, UINT64 Address, unsigned Width) {
  CheckByteWide("CMOS/RTC", Address, Width);
  // The index port is write-only: it reads as an open bus.
  if (Address == INDEX_PORT) return 0xFFFFFFFF;
  return Ram_[Index_];
}

void CmosRtc::Write(AccessKind Kind, UINT64 Address, unsigned Width, UINT32 Value) {
  CheckByteWide("CMOS/RTC", Address, Width);
  if (Address == INDEX_PORT) {
    Index_ = Value & ~NMI_MASK & 0x7F;
    NmiMasked_ = (Value & NMI_MASK) != 0;
    return;
  }
  if (Index_ == REGISTER_C || Index_ == REGISTER_D) return;
  Ram_[Index_] = static_cast<UINT8>(Value);
}

}  // namespace host
