// Snapshot and restore of the module's MODULE_STATE globals. The linker
// gathers them in the "module_state" section and brackets it with
// __start_/__stop_ symbols; the snapshot is taken before main, when every
// global still holds its load-time value.
#include <vector>

#include "host/platform/platform.h"

extern "C" {
extern char __start_module_state[] __attribute__((weak));
extern char __stop_module_state[] __attribute__((weak));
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

void ResetModuleState() {
  auto& Bytes = Snapshot();
  if (!Bytes.empty()) CopyBytes(__start_module_state, Bytes.data(), Bytes.size());
}

}  // namespace host
