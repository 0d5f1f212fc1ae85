// The shipped descriptors resolve every GUID C name through the shipped
// package declaration file: build/package/<module>.inf against
// build/package/BoardFirmwarePkg.dec, each value against the header the
// module is compiled with and against the module's image bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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
#include "firmware/system_table.h"
namespace published {
#include "include/board_dxe_hooks.h"
#include "include/board_pei_hooks.h"
#include "include/gc_line_display.h"
}  // namespace published

namespace {

namespace fs = std::filesystem;

const fs::path kPackage = FIRMWARE_PACKAGE_DIR;
const fs::path kImages = FIRMWARE_IMAGE_DIRECTORY;

const char* const kModules[] = {"BoardHooksPei", "BoardHooksDxe", "GraphicConsoleDxe"};

constexpr EFI_GUID BoardDxeHooksGuid = BOARD_DXE_HOOKS_PROTOCOL_GUID;
constexpr EFI_GUID BoardPeiHooksGuid = BOARD_PEI_HOOKS_PPI_GUID;
constexpr EFI_GUID LineDisplayGuid = GC_LINE_DISPLAY_PROTOCOL_GUID;

// Each C name the descriptors may use, with the value of the header the
// modules are compiled with. The console keeps its two font GUIDs in its
// font registration source, not in a header: for them the image bytes
// below are the check.
const std::map<std::string, EFI_GUID> kHeaderValues = {
    {"gEfiDriverBindingProtocolGuid", EFI_DRIVER_BINDING_PROTOCOL_GUID},
    {"gEfiComponentName2ProtocolGuid", EFI_COMPONENT_NAME2_PROTOCOL_GUID},
    {"gEfiSimpleTextOutProtocolGuid", EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID},
    {"gGcLineDisplayProtocolGuid", LineDisplayGuid},
    {"gEfiGraphicsOutputProtocolGuid", EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID},
    {"gEfiDevicePathProtocolGuid", EFI_DEVICE_PATH_PROTOCOL_GUID},
    {"gEfiHiiFontProtocolGuid", EFI_HII_FONT_PROTOCOL_GUID},
    {"gEfiHiiDatabaseProtocolGuid", EFI_HII_DATABASE_PROTOCOL_GUID},
    {"gEfiFirmwareVolume2ProtocolGuid", EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID},
    {"gSetupVariableGuid", SetupVariableGuid},
    {"gBoardDxeHooksProtocolGuid", BoardDxeHooksGuid},
    {"gPcdProtocolGuid", PCD_PROTOCOL_GUID},
    {"gCpuRegisterAccessProtocolGuid", CPU_REGISTER_ACCESS_PROTOCOL_GUID},
    {"gEfiEventReadyToBootGuid", EFI_EVENT_GROUP_READY_TO_BOOT},
    {"gBoardPeiHooksPpiGuid", BoardPeiHooksGuid},
    {"gEfiPeiSmbus2PpiGuid", EFI_PEI_SMBUS2_PPI_GUID},
    {"gPcdPpiGuid", PCD_PPI_GUID},
};
const std::set<std::string> kSourceOnly = {"gGcFontFileGuid", "gGcFontSubtypeGuid"};

std::string ReadText(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), {});
}

std::string Trim(const std::string& Text) {
  const size_t B = Text.find_first_not_of(" \t\r"), E = Text.find_last_not_of(" \t\r");
  return B == std::string::npos ? "" : Text.substr(B, E - B + 1);
}

// A descriptor's or declaration file's lines by section, comments dropped.
std::map<std::string, std::vector<std::string>> Sections(const std::string& Text) {
  std::map<std::string, std::vector<std::string>> Found;
  std::istringstream In(Text);
  std::string Section;
  for (std::string Line; std::getline(In, Line);) {
    Line = Trim(Line.substr(0, Line.find('#')));
    if (Line.empty()) continue;
    if (Line.front() == '[' && Line.back() == ']') {
      Section = Line.substr(1, Line.size() - 2);
      continue;
    }
    Found[Section].push_back(Line);
  }
  return Found;
}

struct Declared {
  std::string Section;
  std::optional<EFI_GUID> Value;  // empty when the initializer does not read
};

// name = { 0xXXXXXXXX, 0xXXXX, 0xXXXX, { eight bytes }}
std::optional<EFI_GUID> ParseInitializer(const std::string& Text) {
  static const std::regex Pattern(
      "\\{ *0x([0-9A-Fa-f]{1,8}) *, *0x([0-9A-Fa-f]{1,4}) *, *0x([0-9A-Fa-f]{1,4}) *, *\\{((?: *0x[0-9A-Fa-f]{1,2} "
      "*,){7} "
      "*0x[0-9A-Fa-f]{1,2}) *\\} *\\}");
  std::smatch M;
  if (!std::regex_match(Text, M, Pattern)) return std::nullopt;
  EFI_GUID G{};
  G.Data1 = static_cast<UINT32>(std::stoul(M[1], nullptr, 16));
  G.Data2 = static_cast<UINT16>(std::stoul(M[2], nullptr, 16));
  G.Data3 = static_cast<UINT16>(std::stoul(M[3], nullptr, 16));
  std::istringstream Bytes(M[4].str());
  std::string Byte;
  for (int K = 0; K < 8 && std::getline(Bytes, Byte, ','); ++K)
    G.Data4[K] = static_cast<UINT8>(std::stoul(Trim(Byte), nullptr, 16));
  return G;
}

std::map<std::string, Declared> Declarations(const std::string& Dec) {
  std::map<std::string, Declared> Found;
  for (const auto& [Section, Lines] : Sections(Dec)) {
    if (Section != "Guids" && Section != "Protocols" && Section != "Ppis") continue;
    for (const std::string& Line : Lines) {
      const size_t Equals = Line.find('=');
      Found[Trim(Line.substr(0, Equals))] = {
          Section, Equals == std::string::npos ? std::nullopt : ParseInitializer(Trim(Line.substr(Equals + 1)))};
    }
  }
  return Found;
}

struct Use {
  std::string Name;
  std::string Section;  // the declaration section it needs
  std::string Comment;  // the value the descriptor's comment gives; empty in [Depex]
};

// The C names a descriptor uses.
std::vector<Use> CNames(const std::string& Inf, bool Pei) {
  std::vector<Use> Names;
  static const std::regex Line("^  (g\\w+) +## [A-Z_]+ +# \\{([0-9A-F-]+)\\}$");
  std::istringstream In(Inf);
  std::string Section;
  std::smatch M;
  for (std::string Text; std::getline(In, Text);) {
    if (!Text.empty() && Text[0] == '[') Section = Text.substr(1, Text.find(']') - 1);
    if ((Section == "Protocols" || Section == "Ppis" || Section == "Guids") && std::regex_match(Text, M, Line))
      Names.push_back({M[1], Section, M[2]});
    else if (Section == "Protocols" || Section == "Ppis" || Section == "Guids")
      EXPECT_TRUE(Trim(Text).empty() || Trim(Text)[0] == '#' || Text[0] == '[') << "unread descriptor line: " << Text;
  }
  if (const auto All = Sections(Inf); All.count("Depex"))
    for (const std::string& Text : All.at("Depex")) {
      std::istringstream Words(Text);
      for (std::string Word; Words >> Word;)
        if (Word.size() > 1 && Word[0] == 'g') Names.push_back({Word, Pei ? "Ppis" : "Protocols", ""});
    }
  return Names;
}

std::string Text(const EFI_GUID& G) {
  char Out[40];
  std::snprintf(Out, sizeof Out, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Out;
}

bool InImage(const std::string& File, const EFI_GUID& G) {
  char Bytes[sizeof G];
  std::memcpy(Bytes, &G, sizeof G);
  return std::search(File.begin(), File.end(), std::begin(Bytes), std::end(Bytes)) != File.end();
}

TEST(PackageDeclaration, NamesThePackageTheDescriptorsList) {
  const auto Dec = Sections(ReadText(kPackage / "BoardFirmwarePkg.dec"));
  ASSERT_TRUE(Dec.count("Defines")) << "no BoardFirmwarePkg.dec with [Defines] in " << kPackage;
  const std::vector<std::string>& Defines = Dec.at("Defines");
  EXPECT_NE(std::find(Defines.begin(), Defines.end(), "PACKAGE_NAME      = BoardFirmwarePkg"), Defines.end());
  EXPECT_EQ(std::count_if(Defines.begin(), Defines.end(),
                          [](const std::string& L) { return L.rfind("PACKAGE_GUID", 0) == 0; }),
            1);

  for (const char* Module : kModules) {
    const auto Inf = Sections(ReadText(kPackage / (std::string(Module) + ".inf")));
    ASSERT_TRUE(Inf.count("Packages")) << Module << ".inf has no [Packages]";
    EXPECT_EQ(Inf.at("Packages"),
              (std::vector<std::string>{"MdePkg/MdePkg.dec", "BoardFirmwarePkg/BoardFirmwarePkg.dec"}))
        << Module;
  }
}

TEST(PackageDeclaration, DeclaresEveryDescriptorGuidWithTheModulesValue) {
  const std::map<std::string, Declared> Dec = Declarations(ReadText(kPackage / "BoardFirmwarePkg.dec"));
  ASSERT_FALSE(Dec.empty());
  std::set<std::string> Used;
  for (const char* Module : kModules) {
    const std::string Inf = ReadText(kPackage / (std::string(Module) + ".inf"));
    const std::string Image = ReadText(kImages / (std::string(Module) + ".efi"));
    ASSERT_FALSE(Inf.empty() || Image.empty()) << Module;
    const auto Names = CNames(Inf, std::string(Module) == "BoardHooksPei");
    EXPECT_FALSE(Names.empty()) << Module;
    for (const Use& U : Names) {
      const std::string& Name = U.Name;
      Used.insert(Name);
      const auto It = Dec.find(Name);
      if (It == Dec.end()) {
        ADD_FAILURE() << Module << ".inf uses " << Name << ", which BoardFirmwarePkg.dec does not declare";
        continue;
      }
      EXPECT_EQ(It->second.Section, U.Section) << Name << " is declared under [" << It->second.Section << "]";
      if (!It->second.Value) {
        ADD_FAILURE() << "BoardFirmwarePkg.dec: " << Name << " has no GUID initializer";
        continue;
      }
      const EFI_GUID& Value = *It->second.Value;
      if (!U.Comment.empty()) EXPECT_EQ(U.Comment, Text(Value)) << Module << ".inf's comment on " << Name;
      if (const auto Header = kHeaderValues.find(Name); Header != kHeaderValues.end())
        EXPECT_EQ(Text(Value), Text(Header->second)) << Name << " in BoardFirmwarePkg.dec differs from its header";
      else
        EXPECT_TRUE(kSourceOnly.count(Name)) << Name << " is in no header this test knows";
      EXPECT_TRUE(InImage(Image, Value)) << Module << ".efi does not carry " << Name << " = " << Text(Value);
    }
  }
  for (const auto& [Name, D] : Dec)
    EXPECT_TRUE(Used.count(Name)) << "BoardFirmwarePkg.dec declares " << Name << ", which no descriptor uses";
}

}  // namespace
