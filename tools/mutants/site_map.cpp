// Reading the coverage site map.
#include "tools/mutants/site_map.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/mutants/child_process.h"

namespace mutants {

SiteMap ReadSiteMap(const std::string& Path) {
  std::ifstream In(Path);
  if (!In) throw std::runtime_error("cannot read the site map " + Path);
  SiteMap Map;
  std::string Line, Hash, Word;
  const std::vector<std::string>* Before = nullptr;
  if (!std::getline(In, Line)) throw std::runtime_error(Path + " is empty");
  std::istringstream Header(Line);
  if (!(Header >> Hash >> Map.Image >> Word >> Map.Sha256) || Hash != "#" || Word != "sha256")
    throw std::runtime_error(Path + ":1: not a site map header: " + Line);
  for (size_t Number = 2; std::getline(In, Line); ++Number) {
    if (Line.empty()) continue;
    std::istringstream Fields(Line);
    std::string Rva;
    Fields >> Rva;
    size_t End = 0;
    unsigned long Value = 0;
    try {
      Value = std::stoul(Rva, &End, 16);
    } catch (const std::exception&) {
      End = 0;
    }
    if (Rva.rfind("0x", 0) != 0 || End != Rva.size())
      throw std::runtime_error(Path + ":" + std::to_string(Number) + ": no rva");
    std::vector<std::string> Runs;
    for (std::string Run; Fields >> Run;) Runs.push_back(Run);
    if (Runs.size() == 1 && Runs[0] == "=") {
      if (Before == nullptr) throw std::runtime_error(Path + ":" + std::to_string(Number) + ": '=' on the first line");
      Runs = *Before;
    }
    Before = &(Map.Runs[static_cast<UINT32>(Value)] = std::move(Runs));
  }
  return Map;
}

std::string Sha256Of(const std::string& Path) {
  const std::string Answer = Capture({"sha256sum", "--", Path});
  return Answer.substr(0, Answer.find(' '));
}

}  // namespace mutants
