// The module list's writer and reader.
#include "packaging/module_list.h"

#include <cstdio>
#include <sstream>

#include "packaging/module_files.h"
#include "packaging/package_error.h"

namespace firmware_package {

namespace {

// A GUID exactly as GuidText writes it (registry format, capitals).
bool ParseGuid(const std::string& Text, EFI_GUID* Guid) {
  // sscanf's %2x stores into an unsigned int, so the last eight bytes are scanned here and
  // narrowed into Data4 only after the whole text has matched.
  unsigned Data4[8];
  int End = 0;
  // %n is not counted in sscanf's return, so 11 conversions together with End == 36 mean the
  // pattern used up all 36 characters.
  if (Text.size() != 36 ||
      std::sscanf(Text.c_str(), "%8x-%4hx-%4hx-%2x%2x-%2x%2x%2x%2x%2x%2x%n", &Guid->Data1, &Guid->Data2, &Guid->Data3,
                  &Data4[0], &Data4[1], &Data4[2], &Data4[3], &Data4[4], &Data4[5], &Data4[6], &Data4[7], &End) != 11 ||
      End != 36)
    return false;
  for (int K = 0; K < 8; ++K) Guid->Data4[K] = static_cast<UINT8>(Data4[K]);
  // sscanf also accepts text that GuidText never writes, such as the other letter case, so the
  // parsed GUID must print back to exactly Text.
  return GuidText(*Guid) == Text;
}

}  // namespace

std::string ModuleListText(const std::vector<ListedModule>& Modules) {
  std::string Text;
  for (const ListedModule& Module : Modules) Text += Module.Name + " " + GuidText(Module.FileGuid) + "\n";
  return Text;
}

std::vector<ListedModule> ReadModuleList(const std::string& Text) {
  std::vector<ListedModule> Modules;
  std::istringstream Lines(Text);
  int Number = 0;
  for (std::string Line; std::getline(Lines, Line);) {
    ++Number;
    if (Line.empty()) continue;
    std::istringstream Fields(Line);
    ListedModule Module;
    std::string Guid, Extra;
    // A line must hold exactly two whitespace-separated fields, so the read into Extra has to
    // fail; a line of only spaces is not empty and throws here.
    if (!(Fields >> Module.Name >> Guid) || (Fields >> Extra) || !ParseGuid(Guid, &Module.FileGuid))
      throw PackageError(std::string(MODULE_LIST_FILE) + " line " + std::to_string(Number) +
                         " is not a module name and its file GUID");
    Modules.push_back(Module);
  }
  return Modules;
}

EFI_GUID ListedFileGuid(const std::string& Text, const std::string& Name) {
  // The whole list is parsed first, so a malformed line throws even when Name is listed; if Name
  // appears twice, the first line wins.
  for (const ListedModule& Module : ReadModuleList(Text))
    if (Module.Name == Name) return Module.FileGuid;
  throw PackageError(Name + " is not listed in " + MODULE_LIST_FILE);
}

}  // namespace firmware_package
