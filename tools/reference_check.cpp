// reference_check: every function and every datum the linker keeps in an
// image is reachable from the image's entry point.
//
//   reference_check --image NAME --entry SYMBOL OBJECT...
//
// Reads the COFF objects an image is linked from and repeats the linker's
// /opt:ref walk from the entry point: a section is reached when a reached
// section has a relocation against a symbol in it. The linker keeps every
// section that is not a COMDAT whatever references it, and every COMDAT it
// reaches; the check reports
//   - a kept section that nothing reaches (a whole object's .text or .rdata
//     compiled without a section per function and datum), and
//   - a function or datum in a reached section that no reached relocation
//     names (an out-of-line copy of a function the compiler inlined, kept
//     because it shares a section with one that is called).
// A relocation against a section's own symbol reaches all of that section.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pe_image/pe_image.h"

namespace {

using pe::Bytes;
using pe::ReadU16;
using pe::ReadU32;

constexpr uint32_t SCN_CNT_CODE = 0x20, SCN_CNT_INITIALIZED_DATA = 0x40, SCN_CNT_UNINITIALIZED_DATA = 0x80;
constexpr uint32_t SCN_LNK_INFO = 0x200, SCN_LNK_REMOVE = 0x800, SCN_LNK_COMDAT = 0x1000;
constexpr uint8_t CLASS_EXTERNAL = 2, CLASS_STATIC = 3;
constexpr uint8_t COMDAT_SELECT_ASSOCIATIVE = 5;

struct Symbol {
  std::string Name;
  int Section = 0;  // 1-based; 0 undefined
  uint8_t Class = 0;
  bool Function = false;
  bool IsSectionSymbol = false;
};

struct Section {
  std::string Name;
  uint32_t Characteristics = 0;
  uint32_t Size = 0;
  std::vector<uint32_t> RelocationTargets;  // symbol indices
  int AssociatedWith = 0;                   // 1-based section this one follows, or 0
};

struct Object {
  std::string Path;
  std::vector<Section> Sections;
  std::map<uint32_t, Symbol> Symbols;  // by symbol table index
};

bool Load(const std::string& Path, Object* Out, std::string* Error) {
  std::ifstream File(Path, std::ios::binary);
  Bytes B((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  if (!File && B.empty()) return *Error = "cannot read " + Path, false;
  if (B.size() < 20) return *Error = Path + ": not a COFF object", false;
  const uint16_t SectionCount = ReadU16(B, 2);
  const uint32_t SymbolTable = ReadU32(B, 8);
  const uint32_t SymbolCount = ReadU32(B, 12);
  const size_t SectionTable = 20 + ReadU16(B, 16);
  const size_t Strings = SymbolTable + SymbolCount * 18;
  auto Name = [&](size_t At, size_t Length) {
    if (ReadU32(B, At) == 0 && Length == 8) {  // long name in the string table
      std::string S;
      for (size_t I = Strings + ReadU32(B, At + 4); I < B.size() && B[I] != 0; ++I) S += static_cast<char>(B[I]);
      return S;
    }
    std::string S(reinterpret_cast<const char*>(&B[At]), Length);
    return S.substr(0, S.find('\0'));
  };
  Object O;
  O.Path = Path;
  for (int S = 0; S < SectionCount; ++S) {
    const size_t H = SectionTable + S * pe::SECTION_HEADER_SIZE;
    if (H + pe::SECTION_HEADER_SIZE > B.size()) return *Error = Path + ": truncated section table", false;
    const pe::Section Header = pe::ReadSectionHeader(B, H);
    Section Sec;
    Sec.Name = Header.Name;
    if (Sec.Name.size() > 1 && Sec.Name[0] == '/') {  // "/123": offset into the string table
      std::string S2;
      for (size_t I = Strings + std::stoul(Sec.Name.substr(1)); I < B.size() && B[I] != 0; ++I)
        S2 += static_cast<char>(B[I]);
      Sec.Name = S2;
    }
    Sec.Size = Header.FileSize;  // an object's section has only its raw size
    Sec.Characteristics = Header.Characteristics;
    for (int R = 0; R < Header.RelocationCount; ++R)
      Sec.RelocationTargets.push_back(ReadU32(B, Header.RelocationsOffset + R * 10 + 4));
    O.Sections.push_back(Sec);
  }
  for (uint32_t I = 0; I < SymbolCount; ++I) {
    const size_t At = SymbolTable + I * 18;
    Symbol Sym;
    Sym.Name = Name(At, 8);
    Sym.Section = static_cast<int16_t>(ReadU16(B, At + 12));
    Sym.Function = (ReadU16(B, At + 14) >> 4) == 2;
    Sym.Class = B.at(At + 16);
    const uint8_t AuxCount = B.at(At + 17);
    // A static symbol with a section definition record is the section's own symbol.
    if (Sym.Class == CLASS_STATIC && AuxCount > 0 && Sym.Section > 0 && ReadU32(B, At + 8) == 0 &&
        Sym.Name == O.Sections.at(Sym.Section - 1).Name) {
      Sym.IsSectionSymbol = true;
      const size_t Aux = At + 18;
      if (B.at(Aux + 14) == COMDAT_SELECT_ASSOCIATIVE)
        O.Sections[Sym.Section - 1].AssociatedWith = ReadU16(B, Aux + 12);
    }
    O.Symbols[I] = Sym;
    I += AuxCount;
  }
  *Out = std::move(O);
  return true;
}

bool Ignored(const Section& S) {
  return (S.Characteristics & (SCN_LNK_INFO | SCN_LNK_REMOVE)) != 0 || S.Size == 0 ||
         (S.Characteristics & (SCN_CNT_CODE | SCN_CNT_INITIALIZED_DATA | SCN_CNT_UNINITIALIZED_DATA)) == 0 ||
         S.Name.rfind(".debug", 0) == 0;
}

}  // namespace

int main(int Argc, char** Argv) {
  std::string Image, Entry;
  std::vector<Object> Objects;
  for (int K = 1; K < Argc; ++K) {
    const std::string Arg = Argv[K];
    if (Arg == "--image" && K + 1 < Argc) {
      Image = Argv[++K];
    } else if (Arg == "--entry" && K + 1 < Argc) {
      Entry = Argv[++K];
    } else {
      Object O;
      std::string Error;
      if (!Load(Arg, &O, &Error)) {
        std::fprintf(stderr, "reference_check: %s\n", Error.c_str());
        return 2;
      }
      Objects.push_back(std::move(O));
    }
  }
  if (Entry.empty() || Objects.empty()) {
    std::fprintf(stderr, "usage: reference_check --image NAME --entry SYMBOL OBJECT...\n");
    return 2;
  }
  // Where each external name is defined.
  using SectionId = std::pair<size_t, int>;  // object, 1-based section
  std::map<std::string, SectionId> Definitions;
  for (size_t O = 0; O < Objects.size(); ++O)
    for (auto& [Index, Sym] : Objects[O].Symbols)
      if (Sym.Class == CLASS_EXTERNAL && Sym.Section > 0) Definitions[Sym.Name] = {O, Sym.Section};

  std::set<SectionId> Reached;
  std::set<std::pair<size_t, uint32_t>> NamedSymbols;  // object, symbol index
  std::set<SectionId> WholeSectionNamed;
  std::vector<SectionId> Work;
  auto Reach = [&](SectionId Id) {
    if (Id.second > 0 && Reached.insert(Id).second) Work.push_back(Id);
  };
  auto Entered = Definitions.find(Entry);
  if (Entered == Definitions.end()) Entered = Definitions.find("_" + Entry);  // IA-32 decoration
  if (Entered == Definitions.end()) {
    std::fprintf(stderr, "reference_check: %s: entry point %s is not defined\n", Image.c_str(), Entry.c_str());
    return 1;
  }
  Reach(Entered->second);
  while (!Work.empty()) {
    const auto [O, S] = Work.back();
    Work.pop_back();
    for (uint32_t Target : Objects[O].Sections[S - 1].RelocationTargets) {
      const Symbol& Sym = Objects[O].Symbols[Target];
      SectionId Id{O, Sym.Section};
      if (Sym.Section <= 0) {
        auto Defined = Definitions.find(Sym.Name);
        if (Defined == Definitions.end()) continue;  // absolute or linker-made symbols
        Id = Defined->second;
        for (auto& [Index, Other] : Objects[Id.first].Symbols)
          if (Other.Name == Sym.Name && Other.Section == Id.second) NamedSymbols.insert({Id.first, Index});
      } else if (Sym.IsSectionSymbol) {
        WholeSectionNamed.insert(Id);
      } else {
        NamedSymbols.insert({O, Target});
      }
      Reach(Id);
    }
    // Sections that follow this one (its unwind data, say) come with it.
    for (size_t I = 0; I < Objects[O].Sections.size(); ++I)
      if (Objects[O].Sections[I].AssociatedWith == S) Reach({O, static_cast<int>(I + 1)});
  }

  int Problems = 0;
  for (size_t O = 0; O < Objects.size(); ++O) {
    const Object& Obj = Objects[O];
    for (size_t I = 0; I < Obj.Sections.size(); ++I) {
      const Section& Sec = Obj.Sections[I];
      const SectionId Id{O, static_cast<int>(I + 1)};
      if (Ignored(Sec)) continue;
      const bool Kept = Reached.count(Id) || !(Sec.Characteristics & SCN_LNK_COMDAT);
      if (!Kept) continue;
      if (!Reached.count(Id)) {
        std::printf("%s: %s in %s is kept but nothing reaches it\n", Image.c_str(), Sec.Name.c_str(),
                    Obj.Path.substr(Obj.Path.find_last_of('/') + 1).c_str());
        ++Problems;
        continue;
      }
      if (WholeSectionNamed.count(Id)) continue;
      for (auto& [Index, Sym] : Obj.Symbols) {
        if (Sym.Section != Id.second || Sym.IsSectionSymbol || Sym.Name.empty() || Sym.Name[0] == '$' ||
            (Sym.Class != CLASS_EXTERNAL && Sym.Class != CLASS_STATIC) || NamedSymbols.count({O, Index}))
          continue;
        if (Sym.Name == Entry || Sym.Name == "_" + Entry) continue;
        std::printf("%s: %s %s is kept but nothing refers to it\n", Image.c_str(), Sym.Function ? "function" : "datum",
                    Sym.Name.c_str());
        ++Problems;
      }
    }
  }
  std::printf("%s: %zu sections reached from %s, %d unreferenced\n", Image.c_str(), Reached.size(), Entry.c_str(),
              Problems);
  return Problems == 0 ? 0 : 1;
}
