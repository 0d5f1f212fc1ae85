// PoolArena: the pool's blocks in a fixed region of memory (the image
// runner's pool region, which the emulated CPU sees at the same address).
// Freed blocks are used again, so a long run of calls (thousands of hook
// calls on an image) fits the region as it fits a board's memory; but only
// once they have waited in a quarantine of the most recently freed bytes,
// so a use after free of a recent block still reads what it was left with
// (the pool's fill, its guard bytes) rather than a new owner's data.
#pragma once

#include <deque>
#include <map>

#include "host/platform/platform.h"

namespace host {

class PoolArena : public Pool::Arena {
 public:
  static constexpr UINT64 ALIGNMENT = 16;
  PoolArena(UINT64 Base, UINT64 Size, UINT64 QuarantineBytes) : Base_(Base), Size_(Size), Next_(Base),
                                                                 Quarantine_(QuarantineBytes) {}

  VOID* Allocate(UINTN Size) override;
  void Release(VOID* Block, UINTN Size) override;
  UINTN Size() const override { return Size_; }

  // Bytes never handed out yet, above every block given so far.
  UINT64 Untouched() const { return Base_ + Size_ - Next_; }

 private:
  static UINT64 Rounded(UINTN Size) { return (UINT64{Size} + ALIGNMENT - 1) & ~(ALIGNMENT - 1); }
  void MakeFree(UINT64 Block, UINT64 Size);

  UINT64 Base_;
  UINT64 Size_;
  UINT64 Next_;
  UINT64 Quarantine_;
  UINT64 Waiting_ = 0;                              // bytes in the quarantine
  std::deque<std::pair<UINT64, UINT64>> Recent_;    // freed, oldest first
  std::map<UINT64, UINT64> Free_;                   // free ranges by address, coalesced
};

}  // namespace host
