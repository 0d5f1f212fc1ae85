// The three modules as integrators take them: each module's firmware file
// name GUID, file type, image format, dependency expression, the protocols,
// PPIs and GUIDs it produces and consumes, and the PCD tokens it reads and
// writes. Every GUID the packaging writes (descriptors and the package
// declaration file) comes from here.
#pragma once
#include <string>
#include <vector>

#include "firmware/base_types.h"
#include "text/record_text.h"

namespace firmware_package {

// Where a GUID's value is defined: the package declaration file groups them so.
enum class GuidSource {
  Specification,  // the UEFI and PI specifications
  PcdDatabase,    // the platform PCD database's token-number interfaces
  Platform,       // the board platform's own firmware (processor code, setup)
  Package,        // published by these modules
};

struct InterfaceUse {
  const char* CName;
  EFI_GUID Guid;
  const char* Usage;  // the binary module descriptor's usage word
  GuidSource Source = GuidSource::Specification;
  // The usage comment's second field: NOTIFY for a protocol or PPI the
  // module waits for by notification, a GUID's type (Event, File, GUID,
  // Variable:L"Name") for a GUID; empty for none.
  const char* Kind = "";
};

// A PCD the module reaches by its bare token number through the PCD protocol
// or PPI. The number is the platform PCD database's: the module holds it as
// a 32-bit constant of its image, the patchable PCD PatchName (declared in
// the package's token space; the image's public symbol of that name), which
// the platform build sets to the number its database gave the PCD. The
// descriptor lists it under [PatchPcd] with its file offset, and the PCD
// itself in a comment, with the width and what the module does.
struct PcdUse {
  const char* PatchName;
  unsigned Declaration;  // its token number in the package's token space (not the database's)
  unsigned Token;        // the default: the board's own PCD database's number
  unsigned Bits;         // 8, 16 or 32: the Get/Set member the module calls
  const char* Usage;     // the descriptor's usage words
  const char* Meaning;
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
  std::vector<InterfaceUse> Guids;  // variables, event groups, files
  std::vector<PcdUse> Pcds;
};

inline constexpr const char* MODULE_VERSION = "1.0";

// The package the descriptors belong to: its declaration file declares every
// GUID C name they use. Descriptors list it after the standard package, as
// the folder the integrator copies the package into.
inline constexpr const char* PACKAGE_NAME = "BoardFirmwarePkg";
inline constexpr const char* STANDARD_PACKAGE = "MdePkg/MdePkg.dec";
inline constexpr UINT16 MODULE_BUILD_NUMBER = 1;

const std::vector<ModuleFile>& ModuleFiles();

// The folder of the package that holds the published C headers, named by
// the declaration file's [Includes].
inline constexpr const char* PACKAGE_INCLUDE_FOLDER = "Include";

// The token space of the package's patchable PCDs.
inline constexpr const char* TOKEN_SPACE_GUID_NAME = "gBoardFirmwarePkgTokenSpaceGuid";
extern const EFI_GUID TokenSpaceGuid;

// The binary module descriptor (INF) of Module, listing its image and
// dependency expression files by the names given, and each of Module.Pcds'
// patchable values at its offset in the image file (PcdOffsets, one for
// each, in the table's order). CR LF line ends, as the INF format requires.
std::string BinaryModuleDescriptor(const ModuleFile& Module, const std::string& ImageFile, const std::string& DepexFile,
                                   const std::vector<UINT32>& PcdOffsets);

// Where the public symbol Name lies in the image: its RVA, from the link
// map lld-link writes (its "Publics by Value": section:offset, name) and
// the image's section table; the IA-32 decoration (a leading underscore) is
// matched too. Throws PackageError when the map lists it in no section, not
// at all, or more than once.
UINT32 SymbolRva(const std::string& Map, const std::vector<UINT32>& SectionRvas, const std::string& Name);

// The package declaration file (<PACKAGE_NAME>.dec): the include folder,
// every GUID C name of the descriptors, once, under [Guids], [Protocols] or
// [Ppis], the token space GUID and the patchable PCDs under
// [PcdsPatchableInModule]. CR LF line ends, as the DEC format requires.
std::string PackageDeclaration();

// The PCD members Module calls by token number, from its PCD table: Get<n>
// for a token it reads, Set<n> for one it writes ("Get8, Get16, Set16").
std::string PcdMembers(const ModuleFile& Module);

using text::GuidText;

}  // namespace firmware_package
