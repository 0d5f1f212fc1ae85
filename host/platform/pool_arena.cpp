// The pool arena: first fit over coalesced free ranges, then fresh memory.
#include "host/platform/pool_arena.h"

namespace host {

VOID* PoolArena::Allocate(UINTN Size) {
  const UINT64 Need = Rounded(Size == 0 ? 1 : Size);
  for (auto It = Free_.begin(); It != Free_.end(); ++It) {
    if (It->second < Need) continue;
    const UINT64 Block = It->first, Left = It->second - Need;
    Free_.erase(It);
    if (Left != 0) Free_[Block + Need] = Left;
    return reinterpret_cast<VOID*>(Block);
  }
  // Written so that no sum can wrap around.
  if (Need > Base_ + Size_ - Next_) return nullptr;
  const UINT64 Block = Next_;
  Next_ += Need;
  return reinterpret_cast<VOID*>(Block);
}

void PoolArena::Release(VOID* Block, UINTN Size) {
  const UINT64 Bytes = Rounded(Size == 0 ? 1 : Size);
  Recent_.emplace_back(reinterpret_cast<UINT64>(Block), Bytes);
  Waiting_ += Bytes;
  while (Waiting_ > Quarantine_) {
    const auto [Oldest, OldestSize] = Recent_.front();
    Recent_.pop_front();
    Waiting_ -= OldestSize;
    MakeFree(Oldest, OldestSize);
  }
}

void PoolArena::MakeFree(UINT64 Block, UINT64 Size) {
  auto After = Free_.lower_bound(Block);
  if (After != Free_.end() && Block + Size == After->first) {
    Size += After->second;
    After = Free_.erase(After);
  }
  if (After != Free_.begin()) {
    auto Before = std::prev(After);
    if (Before->first + Before->second == Block) {
      Block = Before->first;
      Size += Before->second;
      Free_.erase(Before);
    }
  }
  // A range that reaches the fresh memory goes back to it.
  if (Block + Size == Next_) {
    Next_ = Block;
    return;
  }
  Free_[Block] = Size;
}

}  // namespace host
