// Reading the equivalent-mutant files.
#include "tools/mutants/equivalent_mutants.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace mutants {

std::vector<EquivalentMutant> ReadEquivalentMutants(const std::string& Path) {
  std::vector<EquivalentMutant> All;
  std::ifstream In(Path);
  if (!In) return All;
  std::string Text;
  for (size_t Number = 1; std::getline(In, Text); ++Number) {
    if (Text.find_first_not_of(" \t") == std::string::npos || Text[Text.find_first_not_of(" \t")] == '#') continue;
    // The key's change is the first word with "->" that ends in ':' (after
    // its "#k"); before it the function (which may hold spaces), after it
    // the why.
    std::istringstream Words(Text);
    EquivalentMutant M;
    M.FileLine = Number;
    std::string Key;
    for (std::string Word; Words >> Word;) {
      if (Word.find("->") != std::string::npos && Word.back() == ':') {
        Key = Word.substr(0, Word.size() - 1);
        std::getline(Words, M.Why);
        break;
      }
      M.Function += (M.Function.empty() ? "" : " ") + Word;
    }
    M.Why.erase(0, M.Why.find_first_not_of(' '));
    const size_t Hash = Key.rfind('#');
    if (Hash != std::string::npos && Hash + 1 < Key.size() &&
        Key.find_first_not_of("0123456789", Hash + 1) == std::string::npos) {
      M.Change = Key.substr(0, Hash);
      M.Index = static_cast<unsigned>(std::stoul(Key.substr(Hash + 1)));
    }
    if (M.Change.empty() || M.Index == 0 || M.Function.empty() || M.Why.empty())
      throw std::runtime_error(Path + ":" + std::to_string(Number) + ": not '<function> <change>#<k>: <why>'");
    All.push_back(M);
  }
  return All;
}

}  // namespace mutants
