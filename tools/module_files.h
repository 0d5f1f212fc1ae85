// The three modules as integrators take them: each module's firmware file
// name GUID, file type, image format, dependency expression and the
// protocols and PPIs it produces and consumes. Every GUID the packaging
// writes comes from here.
#pragma once
#include <string>
#include <vector>

#include "firmware/base_types.h"

namespace firmware_package {

struct InterfaceUse {
  const char* CName;
  EFI_GUID Guid;
  const char* Usage;  // the binary module descriptor's usage word
};

struct ModuleFile {
  const char* BaseName;
  EFI_GUID FileGuid;
  UINT8 FileType;
  bool TeImage;            // shipped as a TE image (the PEI module runs in place)
  const char* ModuleType;  // the descriptor's MODULE_TYPE
  const char* Arch;        // the descriptor's architecture
  std::vector<InterfaceUse> Depex;
  std::vector<InterfaceUse> Protocols;
  std::vector<InterfaceUse> Ppis;
  std::vector<InterfaceUse> Guids;  // variables and event groups
};

inline constexpr const char* MODULE_VERSION = "1.0";
inline constexpr UINT16 MODULE_BUILD_NUMBER = 1;

const std::vector<ModuleFile>& ModuleFiles();

// The binary module descriptor (INF) of Module, listing its image and
// dependency expression files by the names given.
std::string BinaryModuleDescriptor(const ModuleFile& Module, const std::string& ImageFile,
                                   const std::string& DepexFile);

std::string GuidText(const EFI_GUID& Guid);

}  // namespace firmware_package
