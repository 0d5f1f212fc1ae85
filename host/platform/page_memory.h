// The platform's memory by pages: AllocatePages, FreePages and GetMemoryMap
// over the ranges a board gives it.
//
// - A board describes its memory with AddRange: conventional memory, which
//   AllocatePages hands out, and ranges already in use (the image, the pool,
//   the stack), which the memory map shows with their types. Addresses are
//   where the memory is in this process (and, with an image runner, where
//   the emulated CPU sees it).
// - AllocatePages takes any pages (the highest that fit, as firmware
//   commonly does), pages below a maximum address, or the pages at an
//   address, all inside conventional memory; the pages take the requested
//   type. Types between EfiMaxMemoryType and 0x6FFFFFFF are refused, as is
//   EfiConventionalMemory itself and an address not on a page boundary.
// - FreePages gives back pages allocated earlier (any part of an
//   allocation); pages never allocated are EFI_NOT_FOUND and a misuse.
// - GetMemoryMap writes one descriptor per run of pages of one type,
//   sorted by address, with EFI_BUFFER_TOO_SMALL and the size needed when the
//   buffer is short; the map key changes with every allocation and free.
#pragma once

#include <map>
#include <vector>

#include "firmware/system_table.h"

namespace host {

class PageMemory {
 public:
  static constexpr UINT64 PAGE_SIZE = 0x1000;

  // Base and Size on page boundaries; ranges do not overlap.
  void AddRange(UINT64 Base, UINT64 Size, EFI_MEMORY_TYPE Type);
  void Clear();

  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                           EFI_PHYSICAL_ADDRESS* Memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  EFI_STATUS GetMemoryMap(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap, UINTN* MapKey,
                          UINTN* DescriptorSize, UINT32* DescriptorVersion) const;

  // The map as GetMemoryMap writes it.
  std::vector<EFI_MEMORY_DESCRIPTOR> Map() const;
  // Pages allocated and not freed.
  UINT64 AllocatedPages() const;

 private:
  struct Run {
    UINT64 Pages;
    UINT32 Type;
    bool Allocated;  // handed out by AllocatePages
  };
  // Sets the pages [Base, Base + Pages) to Type, splitting the runs they touch.
  void Set(UINT64 Base, UINT64 Pages, UINT32 Type, bool Allocated);
  // Is every page of [Base, Base + Pages) in runs that satisfy Test?
  template <typename Predicate>
  bool All(UINT64 Base, UINT64 Pages, Predicate Test) const;

  std::map<UINT64, Run> Runs_;  // by base address
  UINTN MapKey_ = 1;
};

}  // namespace host
