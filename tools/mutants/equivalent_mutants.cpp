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
    // The change is the first word with "->" that ends in ':'; before it
    // the function (which may hold spaces) and the line, after it the why.
    std::istringstream Words(Text);
    std::vector<std::string> Before;
    EquivalentMutant M;
    M.FileLine = Number;
    for (std::string Word; Words >> Word;) {
      if (Word.find("->") != std::string::npos && Word.back() == ':') {
        M.Change = Word.substr(0, Word.size() - 1);
        std::getline(Words, M.Why);
        break;
      }
      Before.push_back(Word);
    }
    M.Why.erase(0, M.Why.find_first_not_of(' '));
    if (M.Change.empty() || Before.size() < 2 || M.Why.empty())
      throw std::runtime_error(Path + ":" + std::to_string(Number) +
                               ": not '<function> <file>:<line> <change>: <why>'");
    M.Line = Before.back();
    Before.pop_back();
    for (const std::string& Word : Before) M.Function += (M.Function.empty() ? "" : " ") + Word;
    All.push_back(M);
  }
  return All;
}

}  // namespace mutants
