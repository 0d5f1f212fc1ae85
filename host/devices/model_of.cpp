// The registry of the interface records device models serve (see model_of.h).
#include "host/devices/model_of.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "host/platform/platform.h"

namespace host {

namespace {

// Each entry keeps the protocol name the record was added under and the model that record leads
// to.
struct Served {
  const char* Protocol;
  void* Model;
};

// A function-local static, so the map is built on first use and one instance is shared by every
// InterfaceRegistration and by FindModel.
std::map<const void*, Served>& Registry() {
  static std::map<const void*, Served> Records;
  return Records;
}

}  // namespace

// Erases every record this registration added, so a later lookup through one of them reports a
// misuse instead of returning a model that is gone.
InterfaceRegistration::~InterfaceRegistration() {
  for (const void* Record : Records_) Registry().erase(Record);
}

void InterfaceRegistration::Add(const void* Record, const char* Protocol, void* Model) {
  Registry()[Record] = Served{Protocol, Model};
  // Adding the same record again replaces its entry, but the record is listed only once for
  // removal.
  if (std::find(Records_.begin(), Records_.end(), Record) == Records_.end()) Records_.push_back(Record);
}

void InterfaceRegistration::Remove(const void* Record) {
  Registry().erase(Record);
  std::erase(Records_, Record);
}

// This is used only as a map key and is never dereferenced. Names are compared by content with
// strcmp. Example: a record added as "EFI_BLOCK_IO_PROTOCOL" but looked up under another protocol
// fails, and the report ends with "(it is a EFI_BLOCK_IO_PROTOCOL)".
void* FindModel(const void* This, const char* Protocol, const char* Member) {
  const auto It = Registry().find(This);
  if (It != Registry().end() && std::strcmp(It->second.Protocol, Protocol) == 0) return It->second.Model;
  ReportMisuse(std::string(Protocol) + "." + Member + " called with This " + Hex(reinterpret_cast<UINT64>(This)) +
               ": not a live " + Protocol + " of the host platform" +
               (It != Registry().end() ? std::string(" (it is a ") + It->second.Protocol + ")" : ""));
  return nullptr;
}

}  // namespace host
