// The package's list of its modules (modules.txt): one line per module, its
// base name and its firmware file's name GUID, "BoardHooksPei 1D2F...". The
// packaging writes it beside the volumes; the test harness reads it to find
// a module's file in a volume. Its writer and its reader are here together.
#pragma once

#include <string>
#include <vector>

#include "firmware/base_types.h"

namespace firmware_package {

inline constexpr const char* MODULE_LIST_FILE = "modules.txt";

struct ListedModule {
  std::string Name;
  EFI_GUID FileGuid;
};

std::string ModuleListText(const std::vector<ListedModule>& Modules);

// The modules Text lists. Throws PackageError for a line that is not a name
// and a GUID in the registry format.
std::vector<ListedModule> ReadModuleList(const std::string& Text);

// The file GUID Text lists for the module Name; throws PackageError when the
// list does not name it.
EFI_GUID ListedFileGuid(const std::string& Text, const std::string& Name);

}  // namespace firmware_package
