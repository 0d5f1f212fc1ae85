// The module table and the binary module descriptors written from it.
#include "packaging/module_files.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "packaging/package_error.h"
#include "console/graphics_console.h"
#include "firmware/component_name2.h"
#include "firmware/cpu_register_access.h"
#include "firmware/device_path.h"
#include "firmware/driver_binding.h"
#include "firmware/firmware_volume2.h"
#include "firmware/graphics_output.h"
#include "firmware/hii_database.h"
#include "firmware/hii_font.h"
#include "firmware/pcd_ppi.h"
#include "firmware/pcd_protocol.h"
#include "firmware/simple_text_output.h"
#include "firmware/smbus2_ppi.h"
// What we publish, as integrators' code sees it; in a namespace of its own,
// beside the console's declarations of the same records.
namespace published {
#include "include/board_dxe_hooks.h"
#include "include/board_pei_hooks.h"
#include "include/gc_line_display.h"
}  // namespace published

namespace firmware_package {

namespace {

constexpr EFI_GUID BoardDxeHooksGuid = BOARD_DXE_HOOKS_PROTOCOL_GUID;
constexpr EFI_GUID BoardPeiHooksGuid = BOARD_PEI_HOOKS_PPI_GUID;
constexpr EFI_GUID LineDisplayGuid = GC_LINE_DISPLAY_PROTOCOL_GUID;

// The console's font file: the firmware file it looks for in every volume
// (and the package list GUID it registers the font under), and the sub-type
// GUID that file's freeform section must begin with. The console keeps them
// in its font registration; the tools tests find both in its image.
constexpr EFI_GUID FontFileGuid = {0xDAC2B117, 0xB5FB, 0x4964, {0xA3, 0x12, 0x0D, 0xCC, 0x77, 0x06, 0x1B, 0x9B}};
constexpr EFI_GUID FontSubtypeGuid = {0xA7FE7491, 0x2C54, 0x4F72, {0xB8, 0x0E, 0x76, 0x49, 0xA8, 0x21, 0x01, 0x93}};

// The modules' firmware file names: chosen for this board's modules, and
// what platform build descriptions and volume tools find them by.
constexpr EFI_GUID GraphicConsoleDxeFile = {
    0x4DB840B7, 0xAD0F, 0x45F1, {0xBC, 0x0D, 0x49, 0x19, 0x09, 0xFB, 0x7B, 0x70}};
constexpr EFI_GUID BoardHooksDxeFile = {0xC8410DFC, 0xB9E4, 0x4F35, {0xA0, 0xBB, 0x6D, 0xBC, 0x58, 0xD9, 0x40, 0x86}};
constexpr EFI_GUID BoardHooksPeiFile = {0xFC79AF4F, 0x66ED, 0x4BBB, {0xAF, 0x6E, 0xDA, 0x4D, 0x3C, 0x6A, 0x8B, 0x8C}};

// The package's own name, for platform builds that track packages.
constexpr EFI_GUID PackageGuid = {0xBB585DE2, 0xFEE3, 0x4FCE, {0x91, 0xA9, 0x73, 0xF8, 0xD6, 0xE8, 0x20, 0xAD}};

constexpr GuidSource Spec = GuidSource::Specification;
constexpr GuidSource Ours = GuidSource::Package;
constexpr GuidSource Platforms = GuidSource::Platform;
constexpr GuidSource PcdDatabase = GuidSource::PcdDatabase;

}  // namespace

// The token space of the patchable PCDs that hold the modules' PCD token
// numbers: chosen for this package.
const EFI_GUID TokenSpaceGuid = {0xF01297CD, 0x74F2, 0x4C45, {0x99, 0x80, 0x6E, 0x98, 0xC4, 0x16, 0x4B, 0x30}};

const std::vector<ModuleFile>& ModuleFiles() {
  static const std::vector<ModuleFile> Modules = {
      // The console's entry registers the built-in font at once, and gives up
      // on it if the HII database is not there yet: it waits for the database.
      {"GraphicConsoleDxe",
       GraphicConsoleDxeFile,
       0x07,
       false,
       "DXE_DRIVER",
       "X64",
       {{"gEfiHiiDatabaseProtocolGuid", EFI_HII_DATABASE_PROTOCOL_GUID, ""}},
       {{"gEfiDriverBindingProtocolGuid", EFI_DRIVER_BINDING_PROTOCOL_GUID, "PRODUCES"},
        {"gEfiComponentName2ProtocolGuid", EFI_COMPONENT_NAME2_PROTOCOL_GUID, "PRODUCES"},
        {"gEfiSimpleTextOutProtocolGuid", EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, "BY_START"},
        {"gGcLineDisplayProtocolGuid", LineDisplayGuid, "BY_START", Ours},
        {"gEfiGraphicsOutputProtocolGuid", EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, "TO_START"},
        {"gEfiDevicePathProtocolGuid", EFI_DEVICE_PATH_PROTOCOL_GUID, "TO_START"},
        {"gEfiHiiFontProtocolGuid", EFI_HII_FONT_PROTOCOL_GUID, "CONSUMES"},
        {"gEfiHiiDatabaseProtocolGuid", EFI_HII_DATABASE_PROTOCOL_GUID, "CONSUMES"},
        {"gEfiFirmwareVolume2ProtocolGuid", EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, "SOMETIMES_CONSUMES"}},
       {},
       {{"gSetupVariableGuid", SetupVariableGuid, "SOMETIMES_CONSUMES", Platforms, "Variable:L\"Setup\""},
        {"gGcFontFileGuid", FontFileGuid, "SOMETIMES_CONSUMES", Ours, "File"},
        {"gGcFontSubtypeGuid", FontSubtypeGuid, "SOMETIMES_CONSUMES", Ours, "GUID"}},
       {}},
      // The hooks read PCD values through the PCD protocol the moment the
      // platform calls them, which can be as soon as their protocol appears.
      {"BoardHooksDxe",
       BoardHooksDxeFile,
       0x07,
       false,
       "DXE_DRIVER",
       "X64",
       {{"gPcdProtocolGuid", PCD_PROTOCOL_GUID, "", PcdDatabase}},
       {{"gBoardDxeHooksProtocolGuid", BoardDxeHooksGuid, "PRODUCES", Ours},
        {"gPcdProtocolGuid", PCD_PROTOCOL_GUID, "CONSUMES", PcdDatabase},
        {"gCpuRegisterAccessProtocolGuid", CPU_REGISTER_ACCESS_PROTOCOL_GUID, "SOMETIMES_CONSUMES", Platforms}},
       {},
       {{"gEfiEventReadyToBootGuid", EFI_EVENT_GROUP_READY_TO_BOOT, "CONSUMES", Spec, "Event"}},
       // GetMacAddresses reads 1 (and 89, 86..88 when the MACs come from the
       // adapter's registers); OverridePolicy writes 89 with 1 or 87 on
       // board variants K..N, and 11..14 unless the strap byte is 0x12.
       {{"PcdBoardRootPortTokenNumber", 0x01, 1, 16, "CONSUMES, SOMETIMES_PRODUCES",
         "root port above the network adapter (bus << 8 | device << 3 | function)"},
        {"PcdBoardStrapValue1TokenNumber", 0x02, 11, 16, "SOMETIMES_PRODUCES",
         "board strap value 1 (0x8888, or 0x8018 with strap byte 0x11)"},
        {"PcdBoardStrapValue2TokenNumber", 0x03, 12, 16, "SOMETIMES_PRODUCES",
         "board strap value 2 (0x8888, or 0x8019 with strap byte 0x11)"},
        {"PcdBoardStrapValue3TokenNumber", 0x04, 13, 16, "SOMETIMES_PRODUCES",
         "board strap value 3 (0x8888, or 0x801A with strap byte 0x11)"},
        {"PcdBoardStrapValue4TokenNumber", 0x05, 14, 16, "SOMETIMES_PRODUCES",
         "board strap value 4 (0x8888, or 0x801B with strap byte 0x11)"},
        {"PcdBoardPort1RootPortTokenNumber", 0x06, 86, 16, "SOMETIMES_CONSUMES",
         "root port of adapter port 1 when it has a bus of its own"},
        {"PcdBoardPort2RootPortTokenNumber", 0x07, 87, 16, "SOMETIMES_CONSUMES, SOMETIMES_PRODUCES",
         "root port of adapter port 2 when it has a bus of its own"},
        {"PcdBoardPort3RootPortTokenNumber", 0x08, 88, 16, "SOMETIMES_CONSUMES",
         "root port of adapter port 3 when it has a bus of its own"},
        {"PcdBoardPortsPerBusTokenNumber", 0x09, 89, 8, "SOMETIMES_CONSUMES, SOMETIMES_PRODUCES",
         "adapter ports (functions) per bus"}}},
      // Nothing to wait for: the entry uses only the PEI Foundation's own
      // services, the SMBus programming waits for its PPI by notification,
      // and the PCD PPI is looked up when that runs.
      {"BoardHooksPei",
       BoardHooksPeiFile,
       0x06,
       true,
       "PEIM",
       "IA32",
       {},
       {},
       {{"gBoardPeiHooksPpiGuid", BoardPeiHooksGuid, "PRODUCES", Ours},
        // The entry waits for it by notification; the callback locates it.
        {"gEfiPeiSmbus2PpiGuid", EFI_PEI_SMBUS2_PPI_GUID, "SOMETIMES_CONSUMES", Spec, "NOTIFY"},
        {"gPcdPpiGuid", PCD_PPI_GUID, "SOMETIMES_CONSUMES", PcdDatabase}},
       {},
       // Written once the SMBus devices of board variant 0x11 or 0x12 are programmed.
       {{"PcdBoardVariantTokenNumber", 0x0A, 15, 32, "SOMETIMES_PRODUCES",
         "board variant value for later phases (0x063C0000 or 0x063C3000)"}}},
  };
  return Modules;
}

UINT32 SymbolRva(const std::string& Map, const std::vector<UINT32>& SectionRvas, const std::string& Name) {
  // "  0002:00000004       _PcdName      0000000010000244     file.obj"
  std::istringstream Lines(Map);
  bool Publics = false;
  int Found = 0;
  UINT32 Rva = 0;
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.find("Publics by Value") != std::string::npos) {
      Publics = true;
      continue;
    }
    if (!Publics) continue;
    if (Line.find("entry point at") != std::string::npos || Line.find("Static symbols") != std::string::npos) break;
    unsigned Section = 0, Offset = 0;
    char Symbol[256];
    if (std::sscanf(Line.c_str(), " %x:%x %255s", &Section, &Offset, Symbol) != 3) continue;
    if (Name != Symbol && "_" + Name != Symbol) continue;
    if (Section == 0 || Section > SectionRvas.size()) throw PackageError(Name + " lies in no section of the image");
    Rva = SectionRvas[Section - 1] + Offset;
    ++Found;
  }
  if (Found == 0) throw PackageError("the map lists no public symbol " + Name);
  if (Found > 1) throw PackageError("the map lists " + Name + " more than once");
  return Rva;
}

std::string PcdMembers(const ModuleFile& Module) {
  std::string Members;
  for (const char* Verb : {"Get", "Set"}) {
    const char* Usage = std::string(Verb) == "Get" ? "CONSUMES" : "PRODUCES";
    for (unsigned Bits : {8u, 16u, 32u}) {
      bool Used = false;
      for (const PcdUse& Pcd : Module.Pcds) Used = Used || (Pcd.Bits == Bits && std::strstr(Pcd.Usage, Usage));
      if (Used) Members += (Members.empty() ? "" : ", ") + std::string(Verb) + std::to_string(Bits);
    }
  }
  return Members;
}

namespace {

// Both description formats end every line with CR LF.
std::string WithCrLf(const std::string& Text) {
  std::string Out;
  for (char C : Text) {
    if (C == '\n') Out += '\r';
    Out += C;
  }
  return Out;
}

// One entry a line, its usage comment after it: "## Usage", then
// "## NOTIFY" or "## <GUID type>" where there is one, then the GUID's value
// as a plain comment.
void AppendUses(std::string& Inf, const char* Section, const std::vector<InterfaceUse>& Uses) {
  if (Uses.empty()) return;
  Inf += std::string("\n[") + Section + "]\n";
  for (const InterfaceUse& Use : Uses) {
    std::string Usage = std::string("## ") + Use.Usage;
    if (*Use.Kind != '\0') Usage += std::string(" ## ") + Use.Kind;
    char Line[200];
    std::snprintf(Line, sizeof Line, "  %-34s %-41s # {%s}\n", Use.CName, Usage.c_str(), GuidText(Use.Guid).c_str());
    Inf += Line;
  }
}

// The module passes token numbers to the PCD protocol or PPI, so a [Pcd]
// section has nothing to list: [PatchPcd] gives each number's patchable
// value with its offset in the image file, and a comment the PCDs the
// numbers name by default, with their widths and uses.
void AppendPcdTokens(std::string& Inf, const ModuleFile& Module, const std::vector<UINT32>& Offsets) {
  if (Module.Pcds.empty()) return;
  const bool Pei = Module.FileType == 0x06;
  Inf += "\n# PCDs: the module passes token numbers of the platform's PCD database to\n# the PCD ";
  Inf += Pei ? "PPI" : "protocol";
  Inf +=
      ". [PatchPcd] gives each as a value in the image, to be set to the\n"
      "# number your build gave the PCD (docs/integration.md in the modules'\n"
      "# sources); by default they name these PCDs, of the widths and uses shown:\n";
  for (const PcdUse& Pcd : Module.Pcds) {
    char Line[240];
    std::snprintf(Line, sizeof Line, "#   Token %-3u UINT%-2u ## %-38s # %s\n", Pcd.Token, Pcd.Bits, Pcd.Usage,
                  Pcd.Meaning);
    Inf += Line;
  }
  Inf += std::string("\n[PatchPcd.") + Module.Arch + "]\n";
  for (size_t K = 0; K < Module.Pcds.size(); ++K) {
    char Line[200];
    std::snprintf(Line, sizeof Line, "  %s.%s|%u|0x%08X\n", TOKEN_SPACE_GUID_NAME, Module.Pcds[K].PatchName,
                  Module.Pcds[K].Token, Offsets.at(K));
    Inf += Line;
  }
}

// A binary module's dependency expression is its depex file; the [Depex]
// section repeats it in the comment form a built module's descriptor has,
// so no tool builds a second expression from it.
void AppendDepex(std::string& Inf, const ModuleFile& Module, const std::string& DepexFile) {
  const bool Pei = Module.FileType == 0x06;
  Inf += "\n# The dependency expression is " + DepexFile + " (" + (Pei ? "PEI_DEPEX" : "DXE_DEPEX") +
         " above);\n# [Depex] repeats it as a comment, as a built module's descriptor does.\n";
  Inf += "\n[Depex]\n#  ";
  if (Module.Depex.empty()) Inf += "TRUE";
  for (size_t I = 0; I < Module.Depex.size(); ++I) Inf += (I > 0 ? " AND " : "") + std::string(Module.Depex[I].CName);
  Inf += "\n";
}

std::string GuidInitializer(const EFI_GUID& G) {
  char Text[120];
  std::snprintf(Text, sizeof Text,
                "{ 0x%08X, 0x%04X, 0x%04X, { 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X }}",
                G.Data1, G.Data2, G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5],
                G.Data4[6], G.Data4[7]);
  return Text;
}

}  // namespace

std::string BinaryModuleDescriptor(const ModuleFile& Module, const std::string& ImageFile, const std::string& DepexFile,
                                   const std::vector<UINT32>& PcdOffsets) {
  std::string Inf;
  Inf += "## @file\n";
  Inf += std::string("#  ") + Module.BaseName + ": prebuilt binary module.\n";
  Inf += "#  Written by the build; the GUID values stand beside each C name.\n##\n\n";
  Inf += "[Defines]\n";
  Inf += "  INF_VERSION    = 0x0001001B\n";
  Inf += std::string("  BASE_NAME      = ") + Module.BaseName + "\n";
  Inf += "  FILE_GUID      = " + GuidText(Module.FileGuid) + "\n";
  Inf += std::string("  MODULE_TYPE    = ") + Module.ModuleType + "\n";
  Inf += std::string("  VERSION_STRING = ") + MODULE_VERSION + "\n";
  Inf += "\n[Packages]\n";
  Inf += std::string("  ") + STANDARD_PACKAGE + "\n";
  Inf += std::string("  ") + PACKAGE_NAME + "/" + PACKAGE_NAME + ".dec\n";
  Inf += std::string("\n[Binaries.") + Module.Arch + "]\n";
  Inf += std::string("  ") + (Module.TeImage ? "TE" : "PE32") + "|" + ImageFile + "|*\n";
  Inf += std::string("  ") + (Module.FileType == 0x06 ? "PEI_DEPEX" : "DXE_DEPEX") + "|" + DepexFile + "|*\n";
  AppendUses(Inf, "Protocols", Module.Protocols);
  AppendUses(Inf, "Ppis", Module.Ppis);
  AppendUses(Inf, "Guids", Module.Guids);
  AppendPcdTokens(Inf, Module, PcdOffsets);
  AppendDepex(Inf, Module, DepexFile);
  return WithCrLf(Inf);
}

std::string PackageDeclaration() {
  // Each C name once, in the section of its kind: a dependency expression
  // names protocols in DXE and PPIs in PEI.
  struct Declared {
    const InterfaceUse* Use;
    const char* Section;
  };
  std::vector<Declared> Names;
  auto Add = [&Names](const std::vector<InterfaceUse>& Uses, const char* Section) {
    for (const InterfaceUse& Use : Uses) {
      bool Known = false;
      for (const Declared& D : Names) Known = Known || std::string(D.Use->CName) == Use.CName;
      if (!Known) Names.push_back({&Use, Section});
    }
  };
  for (const ModuleFile& Module : ModuleFiles()) {
    Add(Module.Protocols, "Protocols");
    Add(Module.Ppis, "Ppis");
    Add(Module.Guids, "Guids");
    Add(Module.Depex, Module.FileType == 0x06 ? "Ppis" : "Protocols");
  }
  static const std::vector<InterfaceUse> TokenSpace = {
      {TOKEN_SPACE_GUID_NAME, TokenSpaceGuid, "", GuidSource::Package, "TokenSpaceGuid"}};
  Add(TokenSpace, "Guids");
  std::string Dec;
  Dec += "## @file\n";
  Dec += std::string("#  ") + PACKAGE_NAME + ": the GUID C names of the board firmware modules'\n";
  Dec += "#  binary module descriptors, each with its value, and the C headers for\n";
  Dec += "#  platform code that uses what the modules publish (" + std::string(PACKAGE_INCLUDE_FOLDER) + "/).\n";
  Dec += "#  Written by the build from the same table as the descriptors.\n";
  Dec += "#\n";
  Dec += "#  Names from the UEFI and PI specifications are declared here too, with the\n";
  Dec += "#  specifications' values, so every name a descriptor uses resolves through\n";
  Dec += "#  this file.\n";
  Dec += "#\n";
  Dec += "#  gPcdProtocolGuid and gPcdPpiGuid are not the PI specification's PCD\n";
  Dec += "#  protocol and PPI: they name the platform PCD database's own interfaces,\n";
  Dec += "#  whose members reach a PCD by its token number alone (Get8 ... Set32).\n";
  for (const ModuleFile& Module : ModuleFiles()) {
    if (Module.Pcds.empty()) continue;
    Dec += std::string("#  ") + Module.BaseName + " calls " + PcdMembers(Module) + " of the " +
           (Module.FileType == 0x06 ? "PPI" : "protocol") + ".\n";
  }
  Dec += "#  The PI specification's EFI_PCD_PROTOCOL,\n";
  Dec += "#  13A3F0F6-264A-3EF0-F2E0-DEC512342F34, and its EFI_PEI_PCD_PPI have GUIDs\n";
  Dec += "#  of their own and reach a PCD by token space GUID and token number only.\n";
  Dec += "#  The token numbers the modules pass are patchable values in their images,\n";
  Dec += std::string("#  declared below in the token space ") + TOKEN_SPACE_GUID_NAME + ": set them to\n";
  Dec += "#  the numbers your platform build gives those PCDs.\n";
  for (const ModuleFile& Module : ModuleFiles()) {
    for (const InterfaceUse& Need : Module.Depex) {
      if (Need.Source != GuidSource::PcdDatabase) continue;
      Dec += std::string("#  ") + Module.BaseName + "'s dependency expression names " + Need.CName +
             ": a platform\n#  that installs only the PI specification's " +
             (Module.FileType == 0x06 ? "PPI" : "protocol") + " never dispatches it.\n";
    }
  }
  Dec += "##\n\n";
  Dec += "[Defines]\n";
  Dec += "  DEC_SPECIFICATION = 0x0001001B\n";
  Dec += std::string("  PACKAGE_NAME      = ") + PACKAGE_NAME + "\n";
  Dec += "  PACKAGE_GUID      = " + GuidText(PackageGuid) + "\n";
  Dec += std::string("  PACKAGE_VERSION   = ") + MODULE_VERSION + "\n";
  Dec += "\n[Includes]\n";
  Dec += std::string("  ") + PACKAGE_INCLUDE_FOLDER + "\n";
  struct Group {
    GuidSource Source;
    const char* Comment;
  };
  const Group Groups[] = {
      {GuidSource::Package, "published by these modules"},
      {GuidSource::Platform, "the board platform's own, used by these modules"},
      {GuidSource::PcdDatabase, "the platform PCD database's token-number interface (not the PI one)"},
      {GuidSource::Specification, "defined by the UEFI and PI specifications"},
  };
  for (const char* Section : {"Guids", "Protocols", "Ppis"}) {
    Dec += std::string("\n[") + Section + "]\n";
    for (const Group& G : Groups) {
      bool First = true;
      for (const Declared& D : Names) {
        if (std::string(D.Section) != Section || D.Use->Source != G.Source) continue;
        if (First) Dec += std::string("  ## ") + G.Comment + "\n";
        First = false;
        char Line[200];
        std::snprintf(Line, sizeof Line, "  %-32s = %s\n", D.Use->CName, GuidInitializer(D.Use->Guid).c_str());
        Dec += Line;
      }
    }
  }
  // The numbers each module passes to the PCD protocol or PPI, patched by
  // the platform build to its database's numbers; the last field is the
  // declaration's token number in this token space.
  Dec += "\n[PcdsPatchableInModule]\n";
  for (const ModuleFile& Module : ModuleFiles()) {
    for (const PcdUse& Pcd : Module.Pcds) {
      Dec += std::string("  ## ") + Module.BaseName + ": the token number of the " + std::to_string(Pcd.Bits) +
             "-bit PCD of the " + Pcd.Meaning + "\n";
      char Line[200];
      std::snprintf(Line, sizeof Line, "  %s.%s|%u|UINT32|0x%08X\n", TOKEN_SPACE_GUID_NAME, Pcd.PatchName, Pcd.Token,
                    Pcd.Declaration);
      Dec += Line;
    }
  }
  return WithCrLf(Dec);
}

}  // namespace firmware_package
