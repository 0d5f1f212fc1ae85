// The platform's memory by pages (see page_memory.h).
#include "host/platform/page_memory.h"

#include <cstring>

#include "host/platform/platform.h"

namespace host {

// AddRange replaces any run that already starts at Base and neither merges with nor checks its
// neighbours. Size is cut to whole pages, so 0x2800 bytes become 2 pages. Bumping MapKey_ makes
// any key read earlier stale.
void PageMemory::AddRange(UINT64 Base, UINT64 Size, EFI_MEMORY_TYPE Type) {
  Runs_[Base] = Run{Size / PAGE_SIZE, Type, false};
  ++MapKey_;
}

void PageMemory::Clear() {
  Runs_.clear();
  ++MapKey_;
}

// All walks from Base to Base + Pages pages one run at a time: upper_bound and a step back find
// the run holding At. It fails on a gap before the first run or between runs, or on a run Test
// rejects. With runs at 0x1000 (2 pages) and 0x3000 (1 page), All(0x2000, 2) checks the run ending
// 0x3000, then the one ending 0x4000, and returns true. Zero pages is true at once.
template <typename Predicate>
bool PageMemory::All(UINT64 Base, UINT64 Pages, Predicate Test) const {
  UINT64 At = Base;
  const UINT64 End = Base + Pages * PAGE_SIZE;
  while (At < End) {
    auto It = Runs_.upper_bound(At);
    if (It == Runs_.begin()) return false;
    --It;
    const UINT64 RunEnd = It->first + It->second.Pages * PAGE_SIZE;
    if (At >= RunEnd || !Test(It->second)) return false;
    At = RunEnd;
  }
  return true;
}

// Runs are only split and retyped, never created, so pages that lie in a gap stay absent. With one
// run at 0x1000 of 4 pages, Set(0x2000, 1) cuts at 0x2000 (runs 0x1000:1 and 0x2000:3), then cuts
// at 0x3000 (0x2000:1 and 0x3000:2), and retypes only 0x2000.
void PageMemory::Set(UINT64 Base, UINT64 Pages, UINT32 Type, bool Allocated) {
  const UINT64 End = Base + Pages * PAGE_SIZE;
  // Split the runs at both ends, then give every run in between the new type.
  for (const UINT64 Cut : {Base, End}) {
    auto It = Runs_.upper_bound(Cut);
    if (It == Runs_.begin()) continue;
    --It;
    const UINT64 RunEnd = It->first + It->second.Pages * PAGE_SIZE;
    if (It->first == Cut || Cut >= RunEnd) continue;
    const Run Tail{(RunEnd - Cut) / PAGE_SIZE, It->second.Type, It->second.Allocated};
    It->second.Pages = (Cut - It->first) / PAGE_SIZE;
    Runs_[Cut] = Tail;
  }
  for (auto It = Runs_.lower_bound(Base); It != Runs_.end() && It->first < End; ++It) {
    It->second.Type = Type;
    It->second.Allocated = Allocated;
  }
  // Join neighbours that now agree.
  for (auto It = Runs_.begin(); It != Runs_.end();) {
    // It stays put after a merge, so one run can absorb several neighbours in turn. Runs join only
    // when they touch and agree on both type and Allocated. A board range of the same type as an
    // allocation therefore stays separate, and FreePages cannot reach it.
    auto Next = std::next(It);
    if (Next != Runs_.end() && It->first + It->second.Pages * PAGE_SIZE == Next->first &&
        It->second.Type == Next->second.Type && It->second.Allocated == Next->second.Allocated) {
      It->second.Pages += Next->second.Pages;
      Runs_.erase(Next);
    } else {
      It = Next;
    }
  }
  ++MapKey_;
}

EFI_STATUS PageMemory::AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                     EFI_PHYSICAL_ADDRESS* Memory) {
  if (Memory == nullptr || Type >= MaxAllocateType) return EFI_INVALID_PARAMETER;
  // Types from 0x70000000 up pass this check.
  if (MemoryType == EfiConventionalMemory || MemoryType == EfiPersistentMemory ||
      (MemoryType >= EfiMaxMemoryType && MemoryType < 0x70000000u))
    return EFI_INVALID_PARAMETER;
  // Zero pages is EFI_NOT_FOUND, not EFI_INVALID_PARAMETER.
  if (Pages == 0) return EFI_NOT_FOUND;
  // Refuses a count whose byte size would overflow 64 bits.
  if (Pages > (~0ull / PAGE_SIZE)) return EFI_OUT_OF_RESOURCES;
  const UINT64 Size = Pages * PAGE_SIZE;
  auto Free = [](const Run& R) { return R.Type == EfiConventionalMemory; };
  if (Type == AllocateAddress) {
    if (*Memory % PAGE_SIZE != 0) return EFI_NOT_FOUND;
    // A range that wraps past the top of the address space is refused before All walks it.
    if (*Memory + Size < *Memory || !All(*Memory, Pages, Free)) return EFI_NOT_FOUND;
    Set(*Memory, Pages, MemoryType, true);
    return EFI_SUCCESS;
  }
  // The highest pages that fit (below the limit for AllocateMaxAddress).
  const UINT64 Limit = Type == AllocateMaxAddress ? *Memory : ~0ull;
  // Runs are tried from the highest base down, so the first fit is the highest.
  for (auto It = Runs_.rbegin(); It != Runs_.rend(); ++It) {
    if (!Free(It->second) || It->second.Pages < Pages) continue;
    UINT64 Top = It->first + It->second.Pages * PAGE_SIZE;  // one past the run
    // Limit + 1 is rounded down to a page. For a run at 0x100000 of 16 pages with Limit 0x107FFF
    // and Pages 2: Top = 0x108000 and Base = 0x106000. If the pages no longer fit above the run's
    // start, the next lower run is tried.
    if (Limit != ~0ull) Top = std::min(Top, (Limit + 1) & ~(PAGE_SIZE - 1));
    if (Top < It->first + Size) continue;
    const UINT64 Base = Top - Size;
    Set(Base, Pages, MemoryType, true);
    *Memory = Base;
    return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}

// Any part of an allocation may be freed, because All checks Allocated per run and Set splits the
// run.
EFI_STATUS PageMemory::FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  if (Memory % PAGE_SIZE != 0) return EFI_INVALID_PARAMETER;
  if (Pages == 0 || Memory + Pages * PAGE_SIZE < Memory ||
      !All(Memory, Pages, [](const Run& R) { return R.Allocated; })) {
    ReportMisuse("FreePages of pages that AllocatePages did not hand out");
    return EFI_NOT_FOUND;
  }
  Set(Memory, Pages, EfiConventionalMemory, false);
  return EFI_SUCCESS;
}

// Adjacent runs of one type merge here whatever their Allocated flag, so the map can have fewer
// entries than Runs_. The fields are type, physical start, virtual start 0, page count and
// attribute.
std::vector<EFI_MEMORY_DESCRIPTOR> PageMemory::Map() const {
  std::vector<EFI_MEMORY_DESCRIPTOR> Map;
  for (const auto& [Base, R] : Runs_) {
    if (!Map.empty() && Map.back().Type == R.Type &&
        Map.back().PhysicalStart + Map.back().NumberOfPages * PAGE_SIZE == Base) {
      Map.back().NumberOfPages += R.Pages;
      continue;
    }
    // Write-back cacheable memory, as every range here is.
    Map.push_back(EFI_MEMORY_DESCRIPTOR{R.Type, Base, 0, R.Pages, 0x8});
  }
  return Map;
}

EFI_STATUS PageMemory::GetMemoryMap(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap, UINTN* MapKey,
                                    UINTN* DescriptorSize, UINT32* DescriptorVersion) const {
  if (MemoryMapSize == nullptr) return EFI_INVALID_PARAMETER;
  const std::vector<EFI_MEMORY_DESCRIPTOR> Map = this->Map();
  const UINTN Needed = Map.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
  if (DescriptorSize != nullptr) *DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  if (DescriptorVersion != nullptr) *DescriptorVersion = 1;  // EFI_MEMORY_DESCRIPTOR_VERSION
  // The size check comes before the null-buffer check, so a null buffer with size 0 learns the
  // size needed. With an empty map, Needed is 0 and the null buffer gets EFI_INVALID_PARAMETER.
  // MapKey is written only on success.
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (MemoryMap == nullptr) return EFI_INVALID_PARAMETER;
  *MemoryMapSize = Needed;
  if (Needed != 0) std::memcpy(MemoryMap, Map.data(), Needed);
  if (MapKey != nullptr) *MapKey = MapKey_;
  return EFI_SUCCESS;
}

// Counts only runs that AllocatePages marked; ranges a board added never count.
UINT64 PageMemory::AllocatedPages() const {
  UINT64 Pages = 0;
  for (const auto& [Base, R] : Runs_)
    if (R.Allocated) Pages += R.Pages;
  return Pages;
}

}  // namespace host
