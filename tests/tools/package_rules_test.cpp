// The description files the build writes, held to the INF and DEC formats'
// own rules: CR LF line ends, a binary module's dependency expression only
// in the as-built comment form of [Depex] (its depex file is the one
// source), and usage comments in the formats' grammar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/package_files.h"

namespace {

using namespace package_files;

// Every description file of the package.
std::vector<std::string> DescriptionFiles() {
  std::vector<std::string> Files = {"BoardFirmwarePkg.dec"};
  for (const char* Module : MODULES) Files.push_back(std::string(Module) + ".inf");
  return Files;
}

TEST(PackageRules, DescriptionFilesEndEveryLineWithCrLf) {
  for (const std::string& Name : DescriptionFiles()) {
    const std::string Text = ReadText(PACKAGE / Name);
    ASSERT_GT(Text.size(), 2u) << Name;
    EXPECT_EQ(Text.substr(Text.size() - 2), "\r\n") << Name << " does not end with a line end";
    size_t Line = 1;
    for (size_t K = 0; K < Text.size(); ++K) {
      if (Text[K] == '\n') {
        EXPECT_TRUE(K > 0 && Text[K - 1] == '\r') << Name << " line " << Line << " ends with LF alone";
        ++Line;
      } else if (Text[K] == '\r') {
        EXPECT_TRUE(K + 1 < Text.size() && Text[K + 1] == '\n') << Name << " line " << Line << " has a lone CR";
      }
    }
  }
}

// The depex file decoded as the DXE or PEI dispatcher reads it, each GUID by
// its C name in the declaration file: "TRUE", "gA", "gA AND gB".
std::string DecodeDepex(const std::string& Depex, const std::map<std::string, EFI_GUID>& ByValue) {
  std::vector<std::string> Stack;
  for (size_t K = 0; K < Depex.size();) {
    const auto Op = static_cast<UINT8>(Depex[K++]);
    if (Op == 0x02 && K + 16 <= Depex.size()) {  // PUSH GUID
      EFI_GUID G;
      std::memcpy(&G, Depex.data() + K, sizeof G);
      K += 16;
      std::string Name = "<unknown " + GuidText(G) + ">";
      for (const auto& [CName, Value] : ByValue)
        if (GuidText(Value) == GuidText(G)) Name = CName;
      Stack.push_back(Name);
    } else if (Op == 0x03 && Stack.size() >= 2) {  // AND
      const std::string Right = Stack.back();
      Stack.pop_back();
      Stack.back() += " AND " + Right;
    } else if (Op == 0x06) {  // TRUE
      Stack.push_back("TRUE");
    } else if (Op == 0x08) {  // END
      return K == Depex.size() && Stack.size() == 1
                 ? Stack.back()
                 : "<malformed: END with a stack of " + std::to_string(Stack.size()) + ">";
    } else {
      return "<malformed: opcode " + std::to_string(Op) + ">";
    }
  }
  return "<malformed: no END>";
}

TEST(PackageRules, DepexSectionRepeatsTheDepexFileAsAComment) {
  std::map<std::string, EFI_GUID> ByValue;
  for (const auto& [Name, D] : Declarations(ReadText(PACKAGE / "BoardFirmwarePkg.dec")))
    if (D.Value) ByValue[Name] = *D.Value;
  ASSERT_FALSE(ByValue.empty());
  for (const std::string Module : MODULES) {
    const std::string Inf = ReadText(PACKAGE / (Module + ".inf"));
    const bool Pei = Module == "BoardHooksPei";
    // The depex file is what the descriptor lists as the module's
    // dependency expression, of its phase's type.
    const auto All = Sections(Inf);
    const std::string Binaries = std::string("Binaries.") + (Pei ? "IA32" : "X64");
    ASSERT_TRUE(All.count(Binaries)) << Module;
    const std::string Listed = std::string(Pei ? "PEI_DEPEX" : "DXE_DEPEX") + "|" + Module + ".depex|*";
    EXPECT_EQ(std::count(All.at(Binaries).begin(), All.at(Binaries).end(), Listed), 1) << Module << ": " << Listed;

    // [Depex] holds no expression a tool would build a second section
    // from: one comment line, the file's expression.
    EXPECT_FALSE(All.count("Depex")) << Module << ".inf has an expression outside a comment in [Depex]";
    const std::vector<std::string> Depex = RawSection(Inf, "Depex");
    ASSERT_EQ(Depex.size(), 1u) << Module << ".inf: [Depex] is not one comment line";
    ASSERT_EQ(Depex[0][0], '#') << Module;
    const std::string Decoded = DecodeDepex(ReadText(PACKAGE / (Module + ".depex")), ByValue);
    EXPECT_EQ(Trim(Depex[0].substr(1)), Decoded) << Module << ".inf's [Depex] differs from " << Module << ".depex";
  }
}

// The usage words each section's grammar allows, and the second field: NOTIFY
// for protocols and PPIs (only with SOMETIMES_CONSUMES, the one usage that
// may go with it), a GUID's type for GUIDs.
TEST(PackageRules, UsageCommentsFollowTheGrammar) {
  const std::set<std::string> Usages = {"PRODUCES", "SOMETIMES_PRODUCES", "CONSUMES", "SOMETIMES_CONSUMES",
                                        "UNDEFINED"};
  const std::set<std::string> DriverModelUsages = {"TO_START", "BY_START"};
  const std::set<std::string> GuidTypes = {"Event",       "File",           "FV",      "GUID", "HII", "HOB",
                                           "SystemTable", "TokenSpaceGuid", "Variable"};
  static const std::regex NamedVariable("^Variable:L\"[^\"]+\"$");
  for (const std::string Module : MODULES) {
    std::vector<std::string> Unread;
    const std::vector<UsageEntry> Entries = UsageEntries(ReadText(PACKAGE / (Module + ".inf")), &Unread);
    EXPECT_TRUE(Unread.empty()) << Module << ": " << (Unread.empty() ? "" : Unread.front());
    EXPECT_FALSE(Entries.empty()) << Module;
    for (const UsageEntry& E : Entries) {
      const std::string Where = Module + " [" + E.Section + "] " + E.Name + ": ";
      const bool Allowed = Usages.count(E.Usage) || (E.Section == "Protocols" && DriverModelUsages.count(E.Usage));
      EXPECT_TRUE(Allowed) << Where << E.Usage << " is no usage of this section";
      if (E.Section == "Guids") {
        EXPECT_TRUE(GuidTypes.count(E.Kind) || std::regex_match(E.Kind, NamedVariable))
            << Where << "a GUID says what it is used as, not \"" << E.Kind << "\"";
      } else if (!E.Kind.empty()) {
        EXPECT_EQ(E.Kind, "NOTIFY") << Where;
        EXPECT_EQ(E.Usage, "SOMETIMES_CONSUMES") << Where << "NOTIFY goes with SOMETIMES_CONSUMES only";
      }
    }
  }
}

// How each module uses the interfaces whose use is more than a plain
// locate: what the code does, in the grammar's words.
TEST(PackageRules, UsageCommentsSayHowTheModuleUsesEachGuid) {
  struct Case {
    const char* Module;
    const char* Name;
    const char* Usage;
    const char* Kind;
  };
  const Case Cases[] = {
      // The entry registers for the SMBus2 PPI's installation; the callback locates it.
      {"BoardHooksPei", "gEfiPeiSmbus2PpiGuid", "SOMETIMES_CONSUMES", "NOTIFY"},
      {"BoardHooksPei", "gPcdPpiGuid", "SOMETIMES_CONSUMES", ""},
      {"BoardHooksPei", "gBoardPeiHooksPpiGuid", "PRODUCES", ""},
      // An event in the ReadyToBoot group.
      {"BoardHooksDxe", "gEfiEventReadyToBootGuid", "CONSUMES", "Event"},
      {"BoardHooksDxe", "gCpuRegisterAccessProtocolGuid", "SOMETIMES_CONSUMES", ""},
      // The Setup variable, the font file in a volume, the sub-type its
      // section begins with.
      {"GraphicConsoleDxe", "gSetupVariableGuid", "SOMETIMES_CONSUMES", "Variable:L\"Setup\""},
      {"GraphicConsoleDxe", "gGcFontFileGuid", "SOMETIMES_CONSUMES", "File"},
      {"GraphicConsoleDxe", "gGcFontSubtypeGuid", "SOMETIMES_CONSUMES", "GUID"},
      {"GraphicConsoleDxe", "gEfiGraphicsOutputProtocolGuid", "TO_START", ""},
      {"GraphicConsoleDxe", "gEfiSimpleTextOutProtocolGuid", "BY_START", ""},
  };
  for (const Case& C : Cases) {
    std::vector<std::string> Unread;
    bool Found = false;
    for (const UsageEntry& E : UsageEntries(ReadText(PACKAGE / (std::string(C.Module) + ".inf")), &Unread)) {
      if (E.Name != C.Name) continue;
      Found = true;
      EXPECT_EQ(E.Usage, C.Usage) << C.Module << " " << C.Name;
      EXPECT_EQ(E.Kind, C.Kind) << C.Module << " " << C.Name;
    }
    EXPECT_TRUE(Found) << C.Module << ".inf does not list " << C.Name;
  }
}

}  // namespace
