// Reading what the packaging writes into build/package/ as an integrator's
// tools read it: descriptor and declaration files by section and line (CR LF
// or LF), their usage comments, C initializers of GUIDs.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/base_types.h"
#include "text/record_text.h"

namespace package_files {

namespace fs = std::filesystem;

inline const fs::path PACKAGE = FIRMWARE_PACKAGE_DIR;
inline const fs::path IMAGES = FIRMWARE_IMAGE_DIRECTORY;

inline const char* const MODULES[] = {"BoardHooksPei", "BoardHooksDxe", "GraphicConsoleDxe"};

inline std::string ReadText(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), {});
}

inline std::string Trim(const std::string& Text) {
  const size_t B = Text.find_first_not_of(" \t\r"), E = Text.find_last_not_of(" \t\r");
  return B == std::string::npos ? "" : Text.substr(B, E - B + 1);
}

// The lines of a text, each without its line end (LF, or CR LF).
inline std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Found;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Found.push_back(Line);
  }
  return Found;
}

// A descriptor's or declaration file's lines by section, comments dropped.
inline std::map<std::string, std::vector<std::string>> Sections(const std::string& Text) {
  std::map<std::string, std::vector<std::string>> Found;
  std::string Section;
  for (std::string Line : Lines(Text)) {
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

// The lines of one section as written, comments included, up to the next
// section.
inline std::vector<std::string> RawSection(const std::string& Text, const std::string& Name) {
  std::vector<std::string> Found;
  bool In = false;
  for (const std::string& Line : Lines(Text)) {
    const std::string Trimmed = Trim(Line);
    if (!Trimmed.empty() && Trimmed.front() == '[') {
      In = Trimmed == "[" + Name + "]";
      continue;
    }
    if (In && !Trimmed.empty()) Found.push_back(Trimmed);
  }
  return Found;
}

using text::GuidText;

// { 0xXXXXXXXX, 0xXXXX, 0xXXXX, { eight bytes }}
inline std::optional<EFI_GUID> ParseInitializer(const std::string& Text) {
  static const std::regex Pattern(
      "\\{ *0x([0-9A-Fa-f]{1,8}) *, *0x([0-9A-Fa-f]{1,4}) *, *0x([0-9A-Fa-f]{1,4}) *, *\\{((?: *0x[0-9A-Fa-f]{1,2} "
      "*,){7} *0x[0-9A-Fa-f]{1,2}) *\\} *\\}");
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

struct Declared {
  std::string Section;
  std::optional<EFI_GUID> Value;  // empty when the initializer does not read
  std::string Group;              // the "## ..." comment line the declaration stands under
};

// The declaration file's GUID C names, by name.
inline std::map<std::string, Declared> Declarations(const std::string& Dec) {
  std::map<std::string, Declared> Found;
  for (const char* Section : {"Guids", "Protocols", "Ppis"}) {
    std::string Group;
    for (const std::string& Line : RawSection(Dec, Section)) {
      if (Line.rfind("##", 0) == 0) {
        Group = Trim(Line.substr(2));
        continue;
      }
      if (Line[0] == '#') continue;
      const std::string Entry = Trim(Line.substr(0, Line.find('#')));
      const size_t Equals = Entry.find('=');
      Found[Trim(Entry.substr(0, Equals))] = {
          Section, Equals == std::string::npos ? std::nullopt : ParseInitializer(Trim(Entry.substr(Equals + 1))),
          Group};
    }
  }
  return Found;
}

// One entry of a descriptor's [Protocols], [Ppis] or [Guids]:
//   <CName>  ## <Usage> [## <NOTIFY or GUID type>]  # {<GUID>}
struct UsageEntry {
  std::string Name;
  std::string Section;
  std::string Usage;
  std::string Kind;  // NOTIFY, a GUID type, or empty
  std::string Guid;  // the value the comment gives
};

// Every entry of those sections; an entry line that does not read so goes
// to Unread.
inline std::vector<UsageEntry> UsageEntries(const std::string& Inf, std::vector<std::string>* Unread) {
  static const std::regex Entry("^(g\\w+) +## +([A-Z_]+)(?: +## +(\\S+))? +# \\{([0-9A-F-]+)\\}$");
  std::vector<UsageEntry> Found;
  for (const char* Section : {"Protocols", "Ppis", "Guids"}) {
    for (const std::string& Line : RawSection(Inf, Section)) {
      if (Line[0] == '#') continue;  // a comment of its own, not an entry's
      std::smatch M;
      if (std::regex_match(Line, M, Entry))
        Found.push_back({M[1], Section, M[2], M[3], M[4]});
      else
        Unread->push_back(Line);
    }
  }
  return Found;
}

}  // namespace package_files
