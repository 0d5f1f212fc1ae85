// The module table and the binary module descriptors written from it.
#include "tools/module_files.h"

#include <cstdio>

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

// The modules' firmware file names: chosen for this board's modules, and
// what platform build descriptions and volume tools find them by.
constexpr EFI_GUID GraphicConsoleDxeFile = {
    0x4DB840B7, 0xAD0F, 0x45F1, {0xBC, 0x0D, 0x49, 0x19, 0x09, 0xFB, 0x7B, 0x70}};
constexpr EFI_GUID BoardHooksDxeFile = {0xC8410DFC, 0xB9E4, 0x4F35, {0xA0, 0xBB, 0x6D, 0xBC, 0x58, 0xD9, 0x40, 0x86}};
constexpr EFI_GUID BoardHooksPeiFile = {0xFC79AF4F, 0x66ED, 0x4BBB, {0xAF, 0x6E, 0xDA, 0x4D, 0x3C, 0x6A, 0x8B, 0x8C}};

}  // namespace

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
        {"gGcLineDisplayProtocolGuid", LineDisplayGuid, "BY_START"},
        {"gEfiGraphicsOutputProtocolGuid", EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, "TO_START"},
        {"gEfiDevicePathProtocolGuid", EFI_DEVICE_PATH_PROTOCOL_GUID, "TO_START"},
        {"gEfiHiiFontProtocolGuid", EFI_HII_FONT_PROTOCOL_GUID, "CONSUMES"},
        {"gEfiHiiDatabaseProtocolGuid", EFI_HII_DATABASE_PROTOCOL_GUID, "CONSUMES"},
        {"gEfiFirmwareVolume2ProtocolGuid", EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, "SOMETIMES_CONSUMES"}},
       {},
       {{"gSetupVariableGuid", SetupVariableGuid, "SOMETIMES_CONSUMES"}}},
      // The hooks read PCD values through the PCD protocol the moment the
      // platform calls them, which can be as soon as their protocol appears.
      {"BoardHooksDxe",
       BoardHooksDxeFile,
       0x07,
       false,
       "DXE_DRIVER",
       "X64",
       {{"gPcdProtocolGuid", PCD_PROTOCOL_GUID, ""}},
       {{"gBoardDxeHooksProtocolGuid", BoardDxeHooksGuid, "PRODUCES"},
        {"gPcdProtocolGuid", PCD_PROTOCOL_GUID, "CONSUMES"},
        {"gCpuRegisterAccessProtocolGuid", CPU_REGISTER_ACCESS_PROTOCOL_GUID, "SOMETIMES_CONSUMES"}},
       {},
       {{"gEfiEventReadyToBootGuid", EFI_EVENT_GROUP_READY_TO_BOOT, "CONSUMES"}}},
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
       {{"gBoardPeiHooksPpiGuid", BoardPeiHooksGuid, "PRODUCES"},
        {"gEfiPeiSmbus2PpiGuid", EFI_PEI_SMBUS2_PPI_GUID, "NOTIFY"},
        {"gPcdPpiGuid", PCD_PPI_GUID, "SOMETIMES_CONSUMES"}},
       {}},
  };
  return Modules;
}

std::string GuidText(const EFI_GUID& G) {
  char Text[37];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

namespace {

void AppendUses(std::string& Inf, const char* Section, const std::vector<InterfaceUse>& Uses) {
  if (Uses.empty()) return;
  Inf += std::string("\n[") + Section + "]\n";
  for (const InterfaceUse& Use : Uses) {
    char Line[160];
    std::snprintf(Line, sizeof Line, "  %-34s ## %-18s # {%s}\n", Use.CName, Use.Usage, GuidText(Use.Guid).c_str());
    Inf += Line;
  }
}

}  // namespace

std::string BinaryModuleDescriptor(const ModuleFile& Module, const std::string& ImageFile,
                                   const std::string& DepexFile) {
  const bool Pei = Module.FileType == 0x06;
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
  Inf += std::string("\n[Binaries.") + Module.Arch + "]\n";
  Inf += std::string("  ") + (Module.TeImage ? "TE" : "PE32") + "|" + ImageFile + "|*\n";
  Inf += std::string("  ") + (Pei ? "PEI_DEPEX" : "DXE_DEPEX") + "|" + DepexFile + "|*\n";
  AppendUses(Inf, "Protocols", Module.Protocols);
  AppendUses(Inf, "Ppis", Module.Ppis);
  AppendUses(Inf, "Guids", Module.Guids);
  Inf += "\n[Depex]\n  ";
  if (Module.Depex.empty()) Inf += "TRUE";
  for (size_t I = 0; I < Module.Depex.size(); ++I) Inf += (I > 0 ? " AND " : "") + std::string(Module.Depex[I].CName);
  Inf += "\n";
  return Inf;
}

}  // namespace firmware_package
