// The integration guide (docs/integration.md) against what the shipped
// images do: the default board and the second board booted with --trace,
// every I/O port, MMIO address, PCD token (with its width), GUID, variable,
// CPUID leaf and SMBus device each image touched, looked up in that
// module's tables of the guide; every entry of those tables touched on one
// of the boards unless the guide says the boards do not reach it; and each
// module's tables holding every GUID and PCD token its shipped descriptor
// names.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

#include "tests/boot/board_boot_run.h"
#include "text/record_text.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> MODULES = {"BoardHooksPei", "BoardHooksDxe", "GraphicConsoleDxe"};
const char NOT_REACHED_HEADING[] = "What the test boards do not reach";

enum class Kind { Port, Mmio, PcdToken, Guid, Variable, CpuidLeaf, SmbusDevice };

// The first column's heading of each kind of contract table.
const std::map<std::string, Kind> KIND_HEADINGS = {
    {"Port", Kind::Port},
    {"MMIO", Kind::Mmio},
    {"PCD token", Kind::PcdToken},
    {"GUID", Kind::Guid},
    {"Variable", Kind::Variable},
    {"CPUID leaf", Kind::CpuidLeaf},
    {"SMBus device", Kind::SmbusDevice},
};

std::string KindName(Kind What) {
  for (const auto& [Heading, K] : KIND_HEADINGS)
    if (K == What) return Heading;
  return "?";
}

bool HasWidth(Kind What) { return What == Kind::Port || What == Kind::Mmio || What == Kind::PcdToken; }

using text::Hex;

// ---- The guide ------------------------------------------------------------------------

// One entry of a contract table.
struct Entry {
  std::string Module;
  Kind What;
  std::string Text;              // as written between the backticks
  bool InBar = false;            // an offset range in the adapter's BAR 0
  uint64_t First = 0, Last = 0;  // numeric entries: the range, First == Last for one value
  std::string Guid;              // GUID entries, and a variable's vendor GUID
  std::set<unsigned> Widths;     // in bits, for ports, MMIO and PCD tokens
  int Line = 0;

  std::string Name() const {
    return Module + " " + KindName(What) + " `" + Text + "` (guide line " + std::to_string(Line) + ")";
  }
};

// An entry the guide says the test boards do not reach.
struct NotReached {
  std::string Module;
  Kind What;
  std::string Text;
  int Line;
};

struct Guide {
  std::vector<Entry> Entries;
  std::vector<NotReached> Exempt;
  std::map<std::string, std::string> SectionText;  // by module
  std::vector<std::string> Errors;                 // what could not be read
};

// The cells of a table row; a | inside backticks stays in its cell.
std::vector<std::string> Cells(const std::string& Row) {
  std::vector<std::string> Found;
  std::string Cell;
  bool Code = false;
  for (size_t K = 1; K < Row.size(); ++K) {
    const char C = Row[K];
    if (C == '`') Code = !Code;
    if (C == '|' && !Code) {
      const size_t B = Cell.find_first_not_of(' '), E = Cell.find_last_not_of(' ');
      Found.push_back(B == std::string::npos ? "" : Cell.substr(B, E - B + 1));
      Cell.clear();
    } else {
      Cell += C;
    }
  }
  return Found;
}

std::optional<std::string> FirstCode(const std::string& Cell) {
  const size_t Open = Cell.find('`');
  const size_t Close = Open == std::string::npos ? Open : Cell.find('`', Open + 1);
  if (Close == std::string::npos) return std::nullopt;
  return Cell.substr(Open + 1, Close - Open - 1);
}

const std::regex GUID_PATTERN("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

std::optional<uint64_t> Number(const std::string& Text) {
  static const std::regex Pattern("0x[0-9A-F]+|[0-9]+");
  if (!std::regex_match(Text, Pattern)) return std::nullopt;
  return std::stoull(Text, nullptr, 0);
}

// Reads the entry of a contract row; an error text when it cannot.
std::string ReadEntry(const std::vector<std::string>& Row, Entry* E) {
  const std::optional<std::string> Code = FirstCode(Row[0]);
  if (!Code) return "no entry in backticks";
  E->Text = *Code;
  if (E->What == Kind::Guid) {
    if (!std::regex_match(E->Text, GUID_PATTERN)) return "not a GUID in upper case";
    E->Guid = E->Text;
    return "";
  }
  if (E->What == Kind::Variable) {
    const std::optional<std::string> Guid = Row.size() > 1 ? FirstCode(Row[1]) : std::nullopt;
    if (!Guid || !std::regex_match(*Guid, GUID_PATTERN)) return "a variable needs its GUID in the second column";
    E->Guid = *Guid;
    return "";
  }
  std::string Range = E->Text;
  if (Range.rfind("BAR0 + ", 0) == 0) {
    if (E->What != Kind::Mmio) return "a BAR offset is an MMIO entry";
    E->InBar = true;
    Range = Range.substr(7);
  }
  const size_t Dots = Range.find("..");
  const std::optional<uint64_t> First = Number(Range.substr(0, Dots));
  const std::optional<uint64_t> Last = Dots == std::string::npos ? First : Number(Range.substr(Dots + 2));
  if (!First || !Last || *Last < *First) return "not a number or a range first..last";
  E->First = *First;
  E->Last = *Last;
  if (HasWidth(E->What)) {
    static const std::regex Bits("8|16|32");
    const std::string& W = Row.size() > 1 ? Row[1] : "";
    for (auto It = std::sregex_iterator(W.begin(), W.end(), Bits); It != std::sregex_iterator(); ++It)
      E->Widths.insert(static_cast<unsigned>(std::stoul(It->str())));
    if (E->Widths.empty()) return "no width (8, 16 or 32) in the second column";
  }
  return "";
}

Guide ReadGuide(const std::string& Text) {
  Guide G;
  std::istringstream In(Text);
  std::string Line, Module;
  bool NotReachedSection = false;
  std::vector<std::string> Header;
  int Number = 0, RowInTable = 0;
  auto Error = [&G, &Number](const std::string& What) {
    G.Errors.push_back("docs/integration.md:" + std::to_string(Number) + ": " + What);
  };
  while (std::getline(In, Line)) {
    ++Number;
    if (Line.rfind("## ", 0) == 0) {
      const std::string Heading = Line.substr(3);
      const std::string First = Heading.substr(0, Heading.find(' '));
      Module = std::find(MODULES.begin(), MODULES.end(), First) != MODULES.end() ? First : "";
      NotReachedSection = Heading == NOT_REACHED_HEADING;
    }
    if (!Module.empty()) G.SectionText[Module] += Line + "\n";
    if (Line.empty() || Line[0] != '|') {
      RowInTable = 0;
      continue;
    }
    const std::vector<std::string> Row = Cells(Line);
    if (RowInTable++ == 0) {
      Header = Row;
      continue;
    }
    if (RowInTable == 2) continue;  // the separator
    if (Row.size() != Header.size()) {
      Error("a row of " + std::to_string(Row.size()) + " cells in a table of " + std::to_string(Header.size()));
      continue;
    }
    if (NotReachedSection) {
      const auto K = KIND_HEADINGS.find(Row.size() > 1 ? Row[1] : "");
      const std::optional<std::string> Code = Row.size() > 2 ? FirstCode(Row[2]) : std::nullopt;
      if (Row.size() != 4 || std::find(MODULES.begin(), MODULES.end(), Row[0]) == MODULES.end() ||
          K == KIND_HEADINGS.end() || !Code)
        Error("a row that is not Module | Kind | `Entry` | Why");
      else
        G.Exempt.push_back({Row[0], K->second, *Code, Number});
      continue;
    }
    const auto K = KIND_HEADINGS.find(Header[0]);
    if (K == KIND_HEADINGS.end()) continue;  // not a contract table
    if (Module.empty()) {
      Error(KindName(K->second) + " table outside a module's section");
      continue;
    }
    Entry E;
    E.Module = Module;
    E.What = K->second;
    E.Line = Number;
    if (const std::string Problem = ReadEntry(Row, &E); !Problem.empty())
      Error(Problem + ": " + Line);
    else
      G.Entries.push_back(E);
  }
  return G;
}

// ---- What the images touched ------------------------------------------------------------

struct Touch {
  std::string Module;
  Kind What;
  uint64_t Value = 0;
  unsigned Width = 0;  // bits
  std::string Guid;    // GUIDs; a variable's vendor GUID
  std::string Name;    // a variable's name
  std::string Board;
  std::string Line;  // the trace line

  std::string Text() const {
    std::string T = Module + " touched " + KindName(What) + " ";
    if (What == Kind::Guid)
      T += Guid;
    else if (What == Kind::Variable)
      T += Name + " " + Guid;
    else if (What == Kind::PcdToken)
      T += std::to_string(Value);
    else
      T += Hex(Value);
    if (Width != 0) T += " (" + std::to_string(Width) + " bits)";
    return T + " on the " + Board + " board (trace: \"" + Line + "\")";
  }
};

struct Boot {
  std::vector<Touch> Touches;
  std::map<std::string, std::set<uint64_t>> BarBases;  // by module: BAR 0 values the hooks read
};

void ReadTrace(const std::string& Board, const std::string& Output, Boot* B) {
  static const std::regex Loaded("^(?:PEI|DXE) +(\\w+)\\.efi .*");
  static const std::regex Io("^  io +(read|write) +0x([0-9A-F]+) \\(([1-4])\\)(?: (?:<-|->) 0x([0-9A-F]+))?.*");
  static const std::regex Mmio("^  mmio (?:read|write) +0x([0-9A-F]+) \\(([1-4])\\).*");
  static const std::regex Cpuid("^  cpuid +0x([0-9A-F]+) .*");
  static const std::regex Pcd("^  pcd +(?:Get|Set)(8|16|32) token ([0-9]+) .*");
  static const std::regex Smbus("^  smbus +device 0x([0-9A-F]+) .*");
  static const std::regex Variable("^  dxe +(?:Get|Set)Variable (\\S*) (" +
                                   std::string("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}") +
                                   ") .*");
  static const std::regex Named("^  (?:pei|dxe|fv|hii) .*");
  std::istringstream In(Output);
  std::string Module, Line;
  std::optional<uint32_t> BarAddress;  // the last configuration address written, when it is a BAR 0's
  std::smatch M;
  while (std::getline(In, Line)) {
    if (std::regex_match(Line, M, Loaded)) {
      Module = M[1];
      continue;
    }
    if (Module.empty()) continue;
    Touch T{Module, Kind::Port, 0, 0, "", "", Board, Line};
    if (std::regex_match(Line, M, Io)) {
      T.Value = std::stoull(M[2], nullptr, 16);
      T.Width = 8 * static_cast<unsigned>(std::stoul(M[3]));
      const std::optional<uint64_t> Value =
          M[4].matched ? std::optional<uint64_t>(std::stoull(M[4], nullptr, 16)) : std::nullopt;
      // A dword read of BAR 0 through 0xCF8/0xCFC gives the base of the BAR entries.
      if (M[1] == "write" && T.Value == 0xCF8 && Value) {
        BarAddress = (*Value & 0xFC) == 0x10 ? std::optional<uint32_t>(static_cast<uint32_t>(*Value)) : std::nullopt;
      } else if (M[1] == "read" && T.Value == 0xCFC && T.Width == 32 && BarAddress && Value) {
        B->BarBases[Module].insert(*Value & 0xFFFFFFF0);
        BarAddress.reset();
      }
    } else if (std::regex_match(Line, M, Mmio)) {
      T.What = Kind::Mmio;
      T.Value = std::stoull(M[1], nullptr, 16);
      T.Width = 8 * static_cast<unsigned>(std::stoul(M[2]));
    } else if (std::regex_match(Line, M, Cpuid)) {
      T.What = Kind::CpuidLeaf;
      T.Value = std::stoull(M[1], nullptr, 16);
    } else if (std::regex_match(Line, M, Pcd)) {
      T.What = Kind::PcdToken;
      T.Width = static_cast<unsigned>(std::stoul(M[1]));
      T.Value = std::stoull(M[2]);
    } else if (std::regex_match(Line, M, Smbus)) {
      T.What = Kind::SmbusDevice;
      T.Value = std::stoull(M[1], nullptr, 16);
    } else if (std::regex_match(Line, M, Variable)) {
      T.What = Kind::Variable;
      T.Name = M[1];
      T.Guid = M[2];
    } else if (std::regex_match(Line, Named)) {
      T.What = Kind::Guid;
      for (auto It = std::sregex_iterator(Line.begin(), Line.end(), GUID_PATTERN); It != std::sregex_iterator(); ++It) {
        T.Guid = It->str();
        B->Touches.push_back(T);
      }
      continue;
    } else {
      continue;
    }
    B->Touches.push_back(T);
  }
}

bool Matches(const Entry& E, const Touch& T, const Boot& B) {
  if (E.Module != T.Module || E.What != T.What) return false;
  switch (E.What) {
    case Kind::Guid:
      return E.Guid == T.Guid;
    case Kind::Variable:
      return E.Text == T.Name && E.Guid == T.Guid;
    default:
      break;
  }
  if (!E.InBar) return T.Value >= E.First && T.Value <= E.Last;
  const auto Bases = B.BarBases.find(T.Module);
  if (Bases == B.BarBases.end()) return false;
  for (uint64_t Base : Bases->second)
    if (T.Value >= Base && T.Value - Base >= E.First && T.Value - Base <= E.Last) return true;
  return false;
}

// Every touch in the guide with its width; every entry touched, or said
// not to be; nothing said not to be touched that is.
std::vector<std::string> TraceProblems(const Guide& G, const Boot& B) {
  std::vector<std::string> Problems;
  std::set<std::string> Reported;
  for (const Touch& T : B.Touches) {
    bool Listed = false, WidthListed = false;
    for (const Entry& E : G.Entries)
      if (Matches(E, T, B)) {
        Listed = true;
        WidthListed = WidthListed || !HasWidth(E.What) || E.Widths.count(T.Width) != 0;
      }
    std::string Problem;
    if (!Listed)
      Problem = "not in the guide: " + T.Text();
    else if (!WidthListed)
      Problem = "width not in the guide: " + T.Text();
    // One report per thing touched, not per access.
    const std::string Key = Problem.substr(0, Problem.find(" on the "));
    if (!Problem.empty() && Reported.insert(Key).second) Problems.push_back(Problem);
  }
  auto Exempted = [&G](const Entry& E) {
    for (const NotReached& N : G.Exempt)
      if (N.Module == E.Module && N.What == E.What && N.Text == E.Text) return true;
    return false;
  };
  for (const Entry& E : G.Entries) {
    bool Touched = false;
    for (const Touch& T : B.Touches) Touched = Touched || Matches(E, T, B);
    if (!Touched && !Exempted(E))
      Problems.push_back("no image touches it on the test boards, and the guide does not say so: " + E.Name());
    if (Touched && Exempted(E))
      Problems.push_back("listed as not reached by the test boards, but the boot touched it: " + E.Name());
  }
  for (const NotReached& N : G.Exempt) {
    bool Known = false;
    for (const Entry& E : G.Entries) Known = Known || (N.Module == E.Module && N.What == E.What && N.Text == E.Text);
    if (!Known)
      Problems.push_back("the not-reached list names an entry no table of " + N.Module + " has: " + KindName(N.What) +
                         " `" + N.Text + "` (guide line " + std::to_string(N.Line) + ")");
  }
  return Problems;
}

// ---- The shipped descriptors -------------------------------------------------------------

struct Descriptor {
  std::string FileGuid;
  std::vector<std::string> Guids;                   // every GUID its usage sections name
  std::vector<std::pair<uint64_t, unsigned>> Pcds;  // token, width from its PCD comment
};

Descriptor ReadDescriptor(const std::string& Text) {
  static const std::regex FileGuid("^  FILE_GUID += (\\S+)$");
  // "## Usage", then "## NOTIFY" or a GUID's type where there is one.
  static const std::regex Use("^  g\\w+ +## [A-Z_]+(?: +## \\S+)? +# \\{([0-9A-F-]+)\\}$");
  static const std::regex Token("^#   Token ([0-9]+) +UINT(8|16|32) .*");
  Descriptor D;
  std::istringstream In(Text);
  std::smatch M;
  for (std::string Line; std::getline(In, Line);) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();  // the format's CR LF line ends
    if (std::regex_match(Line, M, FileGuid)) D.FileGuid = M[1];
    if (std::regex_match(Line, M, Use)) D.Guids.push_back(M[1]);
    if (std::regex_match(Line, M, Token))
      D.Pcds.push_back({std::stoull(M[1]), static_cast<unsigned>(std::stoul(M[2]))});
  }
  return D;
}

std::vector<std::string> DescriptorProblems(const Guide& G, const std::string& Module, const Descriptor& D) {
  std::vector<std::string> Problems;
  const auto Section = G.SectionText.find(Module);
  if (D.FileGuid.empty() || Section == G.SectionText.end() ||
      Section->second.find("`" + D.FileGuid + "`") == std::string::npos)
    Problems.push_back(Module + ": its firmware file name " + D.FileGuid + " is not in its section of the guide");
  for (const std::string& Guid : D.Guids) {
    bool Found = false;
    for (const Entry& E : G.Entries)
      Found = Found || (E.Module == Module && (E.What == Kind::Guid || E.What == Kind::Variable) && E.Guid == Guid);
    if (!Found) Problems.push_back(Module + ": its descriptor names " + Guid + ", which no table of its section lists");
  }
  for (const auto& [Token, Bits] : D.Pcds) {
    bool Found = false;
    for (const Entry& E : G.Entries)
      Found = Found || (E.Module == Module && E.What == Kind::PcdToken && E.First == Token && E.Last == Token &&
                        E.Widths == std::set<unsigned>{Bits});
    if (!Found)
      Problems.push_back(Module + ": its descriptor names PCD token " + std::to_string(Token) + " (" +
                         std::to_string(Bits) + " bits), which its section does not list with that width alone");
  }
  for (const Entry& E : G.Entries) {
    if (E.Module != Module || E.What != Kind::PcdToken) continue;
    for (uint64_t Token = E.First; Token <= E.Last; ++Token) {
      bool Found = false;
      for (const auto& P : D.Pcds) Found = Found || P.first == Token;
      if (!Found) Problems.push_back("the descriptor of " + Module + " does not name " + E.Name());
    }
  }
  return Problems;
}

// ---- The test -----------------------------------------------------------------------------

std::string ReadText(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), {});
}

std::string Joined(const std::vector<std::string>& Lines) {
  std::string All;
  for (const std::string& L : Lines) All += "\n  " + L;
  return All;
}

class IntegrationGuide : public ::testing::Test {
 protected:
  // Both boards booted once for the whole suite.
  static void SetUpTestSuite() {
    Read = new Guide(ReadGuide(ReadText(INTEGRATION_GUIDE)));
    Booted = new Boot;
    const struct {
      const char* Board;
      std::string Arguments;
    } Boards[] = {{"default", "--trace --screenshot none"},
                  {"second", "--board '" BOARD_BOOT_SECOND_BOARD "' --trace --screenshot none --log none"}};
    for (const auto& B : Boards) {
      const ToolRun Run = RunTool(B.Arguments);
      if (Run.Status != 0)
        BootFailures += std::string(B.Board) + " board: exit " + std::to_string(Run.Status) + "\n" + Run.Output;
      ReadTrace(B.Board, Run.Output, Booted);
    }
  }
  static void TearDownTestSuite() {
    delete Read;
    delete Booted;
  }
  void SetUp() override {
    ASSERT_TRUE(BootFailures.empty()) << BootFailures;
    ASSERT_TRUE(Read->Errors.empty()) << Joined(Read->Errors);
  }

  static Guide* Read;
  static Boot* Booted;
  static std::string BootFailures;
};
Guide* IntegrationGuide::Read = nullptr;
Boot* IntegrationGuide::Booted = nullptr;
std::string IntegrationGuide::BootFailures;

TEST_F(IntegrationGuide, ListsEverythingTheImagesTouchAndNothingElse) {
  // The boots touched something of every kind in every module's section
  // that has such a table (the trace is being read at all).
  for (const Entry& E : Read->Entries) {
    bool Seen = false;
    for (const Touch& T : Booted->Touches) Seen = Seen || (T.Module == E.Module && T.What == E.What);
    EXPECT_TRUE(Seen) << "nothing of this kind in the traces of " << E.Module << ": " << E.Name();
  }

  const std::vector<std::string> Problems = TraceProblems(*Read, *Booted);
  EXPECT_TRUE(Problems.empty()) << Problems.size()
                                << " difference(s) between docs/integration.md and the traces:" << Joined(Problems);
}

TEST_F(IntegrationGuide, HoldsWhatEachShippedDescriptorNames) {
  for (const std::string& Module : MODULES) {
    const std::string Inf = ReadText(fs::path(FIRMWARE_PACKAGE_DIR) / (Module + ".inf"));
    ASSERT_FALSE(Inf.empty()) << Module << ".inf";
    const Descriptor D = ReadDescriptor(Inf);
    EXPECT_FALSE(D.Guids.empty()) << Module << ".inf";
    const std::vector<std::string> Problems = DescriptorProblems(*Read, Module, D);
    EXPECT_TRUE(Problems.empty()) << Joined(Problems);
  }
}

// The check itself: a guide without any one of its touched entries, or with
// a width taken away, or with an entry nothing touches, no longer passes.
TEST_F(IntegrationGuide, CheckFailsForAnEntryLeftOutOrWrong) {
  ASSERT_TRUE(TraceProblems(*Read, *Booted).empty());
  size_t Tried = 0;
  for (size_t K = 0; K < Read->Entries.size(); ++K) {
    bool Exempt = false;
    for (const NotReached& N : Read->Exempt)
      Exempt = Exempt || (N.Module == Read->Entries[K].Module && N.What == Read->Entries[K].What &&
                          N.Text == Read->Entries[K].Text);
    if (Exempt) continue;
    Guide Without = *Read;
    Without.Entries.erase(Without.Entries.begin() + static_cast<long>(K));
    EXPECT_FALSE(TraceProblems(Without, *Booted).empty()) << "still passes without " << Read->Entries[K].Name();
    ++Tried;
  }
  EXPECT_GT(Tried, 40u);

  Guide Narrow = *Read;
  for (Entry& E : Narrow.Entries)
    if (E.Module == "BoardHooksDxe" && E.What == Kind::PcdToken && E.Text == "1") E.Widths = {8};
  EXPECT_FALSE(TraceProblems(Narrow, *Booted).empty()) << "a PCD width the trace contradicts passes";

  Guide Extra = *Read;
  Entry Unused;
  Unused.Module = "BoardHooksPei";
  Unused.What = Kind::Port;
  Unused.Text = "0x80";
  Unused.First = Unused.Last = 0x80;
  Unused.Widths = {8};
  Extra.Entries.push_back(Unused);
  EXPECT_FALSE(TraceProblems(Extra, *Booted).empty()) << "a port no image touches passes";
}

}  // namespace
