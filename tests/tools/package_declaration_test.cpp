// The shipped descriptors resolve every GUID C name through the shipped
// package declaration file: build/package/<module>.inf against
// build/package/BoardFirmwarePkg.dec, each value against the header the
// module is compiled with and against the module's image bytes. The
// declaration file's include folder holds the published C headers, whose
// GUID names it declares with the headers' values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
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
#include "pe_image/pe_image.h"
#include "tests/tools/package_files.h"
#include "tests/tools/patched_image.h"
namespace published {
#include "include/board_dxe_hooks.h"
#include "include/board_pei_hooks.h"
#include "include/gc_line_display.h"
}  // namespace published

namespace {

using namespace package_files;

constexpr EFI_GUID BoardDxeHooksGuid = BOARD_DXE_HOOKS_PROTOCOL_GUID;
constexpr EFI_GUID BoardPeiHooksGuid = BOARD_PEI_HOOKS_PPI_GUID;
constexpr EFI_GUID LineDisplayGuid = GC_LINE_DISPLAY_PROTOCOL_GUID;

// Each C name the descriptors may use, with the value of the header the
// modules are compiled with. The console keeps its two font GUIDs in its
// font registration source, not in a header: for them the image bytes
// below are the check.
const std::map<std::string, EFI_GUID> HEADER_VALUES = {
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
const std::set<std::string> SOURCE_ONLY = {"gGcFontFileGuid", "gGcFontSubtypeGuid"};
// The token space of the patchable PCDs: a name of the description files
// alone, which no image carries.
constexpr const char* TOKEN_SPACE = "gBoardFirmwarePkgTokenSpaceGuid";

struct Use {
  std::string Name;
  std::string Section;  // the declaration section it needs
  std::string Comment;  // the value the descriptor's comment gives; empty in [Depex]
};

// The C names a descriptor uses: its usage sections' entries and the names
// in its [Depex] comment.
std::vector<Use> CNames(const std::string& Inf, bool Pei) {
  std::vector<Use> Names;
  std::vector<std::string> Unread;
  for (const UsageEntry& E : UsageEntries(Inf, &Unread)) Names.push_back({E.Name, E.Section, E.Guid});
  for (const std::string& Line : Unread) ADD_FAILURE() << "unread descriptor line: " << Line;
  for (const patched_image::PatchPcdEntry& E : patched_image::PatchPcdEntries(Inf))
    Names.push_back({E.TokenSpace, "Guids", ""});
  for (const std::string& Line : RawSection(Inf, "Depex")) {
    std::istringstream Words(Line.substr(Line.find_first_not_of('#')));
    for (std::string Word; Words >> Word;)
      if (Word.size() > 1 && Word[0] == 'g') Names.push_back({Word, Pei ? "Ppis" : "Protocols", ""});
  }
  return Names;
}

bool InImage(const std::string& File, const EFI_GUID& G) {
  char Bytes[sizeof G];
  std::memcpy(Bytes, &G, sizeof G);
  return std::search(File.begin(), File.end(), std::begin(Bytes), std::end(Bytes)) != File.end();
}

// Each GUID initializer macro of a C header with the name of the extern
// declaration that follows it: (macro value, C name or empty).
std::vector<std::pair<std::optional<EFI_GUID>, std::string>> GuidMacros(const std::string& Header) {
  // Continuation lines joined, so each definition is one line.
  std::string Joined;
  for (size_t K = 0; K < Header.size(); ++K) {
    if (Header[K] == '\\' && K + 1 < Header.size() && Header[K + 1] == '\n') {
      ++K;
      continue;
    }
    Joined += Header[K];
  }
  static const std::regex Macro("^#define +\\w+_GUID +(.*)$");
  static const std::regex Extern("^extern +EFI_GUID +(\\w+) *;$");
  std::vector<std::pair<std::optional<EFI_GUID>, std::string>> Found;
  bool Open = false;
  for (const std::string& Line : Lines(Joined)) {
    std::smatch M;
    const std::string Text = Trim(Line);
    if (std::regex_match(Text, M, Macro)) {
      std::string Value = std::regex_replace(Trim(M[1]), std::regex(" +"), " ");
      Found.push_back({ParseInitializer(Value), ""});
      Open = true;
    } else if (Open && std::regex_match(Text, M, Extern)) {
      Found.back().second = M[1];
      Open = false;
    } else if (Open && !Text.empty() && Text.rfind("/*", 0) != 0 && Text.rfind("*", 0) != 0) {
      Open = false;  // something other than a comment stands between them
    }
  }
  return Found;
}

TEST(PackageDeclaration, NamesThePackageTheDescriptorsList) {
  const auto Dec = Sections(ReadText(PACKAGE / "BoardFirmwarePkg.dec"));
  ASSERT_TRUE(Dec.count("Defines")) << "no BoardFirmwarePkg.dec with [Defines] in " << PACKAGE;
  const std::vector<std::string>& Defines = Dec.at("Defines");
  EXPECT_NE(std::find(Defines.begin(), Defines.end(), "PACKAGE_NAME      = BoardFirmwarePkg"), Defines.end());
  EXPECT_EQ(std::count_if(Defines.begin(), Defines.end(),
                          [](const std::string& L) { return L.rfind("PACKAGE_GUID", 0) == 0; }),
            1);

  for (const char* Module : MODULES) {
    const auto Inf = Sections(ReadText(PACKAGE / (std::string(Module) + ".inf")));
    ASSERT_TRUE(Inf.count("Packages")) << Module << ".inf has no [Packages]";
    EXPECT_EQ(Inf.at("Packages"),
              (std::vector<std::string>{"MdePkg/MdePkg.dec", "BoardFirmwarePkg/BoardFirmwarePkg.dec"}))
        << Module;
  }
}

TEST(PackageDeclaration, DeclaresEveryDescriptorGuidWithTheModulesValue) {
  const std::map<std::string, Declared> Dec = Declarations(ReadText(PACKAGE / "BoardFirmwarePkg.dec"));
  ASSERT_FALSE(Dec.empty());
  std::set<std::string> Used;
  for (const char* Module : MODULES) {
    const std::string Inf = ReadText(PACKAGE / (std::string(Module) + ".inf"));
    const std::string Image = ReadText(IMAGES / (std::string(Module) + ".efi"));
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
      if (Name == TOKEN_SPACE) continue;
      if (!U.Comment.empty()) EXPECT_EQ(U.Comment, GuidText(Value)) << Module << ".inf's comment on " << Name;
      if (const auto Header = HEADER_VALUES.find(Name); Header != HEADER_VALUES.end())
        EXPECT_EQ(GuidText(Value), GuidText(Header->second))
            << Name << " in BoardFirmwarePkg.dec differs from its header";
      else
        EXPECT_TRUE(SOURCE_ONLY.count(Name)) << Name << " is in no header this test knows";
      EXPECT_TRUE(InImage(Image, Value)) << Module << ".efi does not carry " << Name << " = " << GuidText(Value);
    }
  }
  for (const auto& [Name, D] : Dec)
    EXPECT_TRUE(Used.count(Name)) << "BoardFirmwarePkg.dec declares " << Name << ", which no descriptor uses";
}

TEST(PackageDeclaration, IncludeFolderHoldsTheHeadersWithTheDeclaredGuids) {
  const std::string Dec = ReadText(PACKAGE / "BoardFirmwarePkg.dec");
  const auto All = Sections(Dec);
  ASSERT_TRUE(All.count("Includes")) << "BoardFirmwarePkg.dec has no [Includes]";
  ASSERT_EQ(All.at("Includes"), std::vector<std::string>{"Include"});
  const std::map<std::string, Declared> Declared = Declarations(Dec);

  // Every header that publishes a GUID gives its C name beside it, and the
  // declaration file holds that name with the header's value.
  std::set<std::string> Names;
  for (const auto& Entry : fs::directory_iterator(PACKAGE / "Include")) {
    const std::string Header = Entry.path().filename().string();
    const auto Macros = GuidMacros(ReadText(Entry.path()));
    EXPECT_FALSE(Macros.empty()) << Header << " publishes no GUID";
    for (const auto& [Value, Name] : Macros) {
      ASSERT_TRUE(Value.has_value()) << Header << ": a GUID macro that is not a C initializer";
      if (Name.empty()) {
        ADD_FAILURE() << Header << ": GUID " << GuidText(*Value) << " has no extern EFI_GUID declaration beside it";
        continue;
      }
      Names.insert(Name);
      const auto It = Declared.find(Name);
      if (It == Declared.end() || !It->second.Value) {
        ADD_FAILURE() << Header << " declares " << Name << ", which BoardFirmwarePkg.dec does not";
        continue;
      }
      EXPECT_EQ(GuidText(*It->second.Value), GuidText(*Value)) << Name << " in " << Header;
    }
  }
  EXPECT_EQ(Names, (std::set<std::string>{"gBoardPeiHooksPpiGuid", "gBoardDxeHooksProtocolGuid",
                                          "gGcLineDisplayProtocolGuid", "gCpuRegisterAccessProtocolGuid"}));
}

// The PCD protocol and PPI the modules call are the platform PCD database's
// token-number interfaces, not the PI specification's: the declaration file
// must not file them among the specifications' names.
TEST(PackageDeclaration, KeepsThePcdDatabaseInterfacesApartFromTheSpecifications) {
  const std::map<std::string, Declared> Dec = Declarations(ReadText(PACKAGE / "BoardFirmwarePkg.dec"));
  const std::pair<const char*, const char*> Cases[] = {
      {"gPcdProtocolGuid", "gEfiHiiDatabaseProtocolGuid"},  // a specification protocol beside it
      {"gPcdPpiGuid", "gEfiPeiSmbus2PpiGuid"},              // a specification PPI beside it
  };
  for (const auto& [Pcd, Specified] : Cases) {
    ASSERT_TRUE(Dec.count(Pcd) && Dec.count(Specified)) << Pcd << ", " << Specified;
    EXPECT_FALSE(Dec.at(Pcd).Group.empty()) << Pcd << " stands under no group comment";
    EXPECT_NE(Dec.at(Pcd).Group, Dec.at(Specified).Group) << Pcd << " is filed as " << Dec.at(Pcd).Group;
  }
}

// The patchable PCDs that hold the token numbers the modules pass to the
// PCD protocol and PPI: every [PatchPcd] entry of a descriptor is declared
// in the package's token space as a UINT32 with the same default, and the
// image file the descriptor lists holds that default, in a read-only
// section, at the offset the entry gives: what a build's patch step writes.
// Each default is a token number the descriptor's PCD comment names, and
// each of those has its entry.
TEST(PackageDeclaration, PatchPcdOffsetsHoldTheDefaultTokenNumbersInTheShippedImages) {
  const std::string Dec = ReadText(PACKAGE / "BoardFirmwarePkg.dec");
  // <TokenSpace>.<Name>|<Default>|UINT32|<Declaration token>
  static const std::regex Declaration("^(g\\w+)\\.(\\w+)\\|([0-9]+)\\|(\\w+)\\|(0x[0-9A-F]{8})$");
  std::map<std::string, std::pair<std::string, UINT64>> Declared;  // name: type, default
  std::set<std::string> DeclarationTokens;
  const auto DecSections = Sections(Dec);
  ASSERT_TRUE(DecSections.count("PcdsPatchableInModule")) << "BoardFirmwarePkg.dec has no [PcdsPatchableInModule]";
  for (const std::string& Line : DecSections.at("PcdsPatchableInModule")) {
    std::smatch M;
    ASSERT_TRUE(std::regex_match(Line, M, Declaration)) << "BoardFirmwarePkg.dec: " << Line;
    EXPECT_EQ(M[1], TOKEN_SPACE) << Line;
    EXPECT_TRUE(DeclarationTokens.insert(M[5]).second) << "token " << M[5] << " declared twice in the token space";
    Declared[M[2]] = {M[4], std::stoull(M[3])};
  }
  ASSERT_TRUE(Declarations(Dec).count(TOKEN_SPACE)) << "no " << TOKEN_SPACE << " under [Guids]";

  static const std::regex TokenComment("^#   Token ([0-9]+) +UINT(8|16|32) .*");
  std::set<std::string> Used;
  size_t Entries = 0;
  for (const char* Module : MODULES) {
    const std::string Inf = ReadText(PACKAGE / (std::string(Module) + ".inf"));
    const bool Te = std::string(Module) == "BoardHooksPei";
    const std::string File = std::string(Module) + (Te ? ".te" : ".efi");
    ASSERT_NE(Inf.find(std::string(Te ? "TE|" : "PE32|") + File + "|*"), std::string::npos) << Module;
    const std::string Text = ReadText(PACKAGE / File);
    const pe::Image Image = pe::ReadImage(pe::Bytes(Text.begin(), Text.end()));
    std::multiset<UINT64> Commented, Defaults;
    for (const std::string& Line : Lines(Inf)) {
      std::smatch M;
      if (std::regex_match(Line, M, TokenComment)) Commented.insert(std::stoull(M[1]));
    }
    for (const patched_image::PatchPcdEntry& E : patched_image::PatchPcdEntries(Inf)) {
      ++Entries;
      const std::string Where = std::string(Module) + ".inf " + E.Name + ": ";
      EXPECT_EQ(E.TokenSpace, TOKEN_SPACE) << Where;
      EXPECT_TRUE(Used.insert(E.Name).second) << Where << "listed by two descriptors";
      Defaults.insert(E.Value);
      const auto It = Declared.find(E.Name);
      if (It == Declared.end()) {
        ADD_FAILURE() << Where << "not declared under [PcdsPatchableInModule]";
      } else {
        EXPECT_EQ(It->second.first, "UINT32") << Where;
        EXPECT_EQ(It->second.second, E.Value) << Where << "the declaration's default differs";
      }
      ASSERT_LE(E.Offset + 4, Text.size()) << Where << "offset past " << File;
      UINT32 Held = 0;
      std::memcpy(&Held, Text.data() + E.Offset, sizeof Held);
      EXPECT_EQ(Held, E.Value) << Where << File << " holds " << Held << " at 0x" << std::hex << E.Offset;
      const pe::Section* Holder = nullptr;
      for (const pe::Section& S : Image.Sections)
        if (E.Offset >= S.FileOffset && E.Offset + 4 <= S.FileOffset + S.FileSize) Holder = &S;
      ASSERT_NE(Holder, nullptr) << Where << "offset in no section's data";
      EXPECT_FALSE(Holder->Write || Holder->Execute) << Where << "in section " << Holder->Name;
    }
    EXPECT_EQ(Defaults, Commented) << Module << ".inf: the defaults are not the token numbers its comment names";
  }
  EXPECT_EQ(Entries, 10u);
  for (const auto& [Name, D] : Declared) EXPECT_TRUE(Used.count(Name)) << Name << " is in no descriptor";
}

}  // namespace
