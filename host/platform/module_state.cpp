// Snapshot and restore of the module's MODULE_STATE globals. The linker
// gathers them in the "module_state" section and brackets it with
// __start_/__stop_ symbols; the snapshot is taken before main, when every
// global still holds its load-time value. The module's other sections,
// bracketed the same way, tell which addresses are the module's.
#include <vector>

#include "host/platform/platform.h"

extern "C" {
extern char __start_module_state[] __attribute__((weak));
extern char __stop_module_state[] __attribute__((weak));
// The module's other sections (host/platform/module_sections.h).
extern char __start_module_code[] __attribute__((weak));
extern char __stop_module_code[] __attribute__((weak));
extern char __start_module_constants[] __attribute__((weak));
extern char __stop_module_constants[] __attribute__((weak));
extern char __start_module_relro[] __attribute__((weak));
extern char __stop_module_relro[] __attribute__((weak));
extern char __start_module_data[] __attribute__((weak));
extern char __stop_module_data[] __attribute__((weak));
extern char __start_module_bss[] __attribute__((weak));
extern char __stop_module_bss[] __attribute__((weak));
}

namespace host {
namespace {

// The bytes are copied one by one without instrumentation: the section is
// the module's data, not one C++ object.
__attribute__((no_sanitize("address"))) void CopyBytes(volatile char* To, const volatile char* From, size_t Size) {
  for (size_t K = 0; K < Size; ++K) To[K] = From[K];
}

size_t SectionSize() {
  return __start_module_state == nullptr ? 0 : static_cast<size_t>(__stop_module_state - __start_module_state);
}

std::vector<char>& Snapshot() {
  static std::vector<char> Bytes = [] {
    std::vector<char> Copy(SectionSize());
    if (!Copy.empty()) CopyBytes(Copy.data(), __start_module_state, Copy.size());
    return Copy;
  }();
  return Bytes;
}

[[maybe_unused]] const bool SnapshotTaken = !Snapshot().empty() || true;

}  // namespace

bool InHostModule(UINT64 Address) {
  const auto In = [Address](const char* Start, const char* Stop) {
    return Start != nullptr && Address >= reinterpret_cast<UINT64>(Start) && Address < reinterpret_cast<UINT64>(Stop);
  };
  return In(__start_module_code, __stop_module_code) || In(__start_module_constants, __stop_module_constants) ||
         In(__start_module_relro, __stop_module_relro) || In(__start_module_data, __stop_module_data) ||
         In(__start_module_bss, __stop_module_bss) || In(__start_module_state, __stop_module_state);
}

void ResetModuleState() {
  auto& Bytes = Snapshot();
  if (!Bytes.empty()) CopyBytes(__start_module_state, Bytes.data(), Bytes.size());
}

}  // namespace host
