// The equivalent mutants of an image: survivors whose change no caller, no
// hardware and no record can see, each with the reason. One file per image,
// tests/mutants/<image file name>.equivalent, one mutant a line:
//
//   <function> <file>:<line> <change>: <why>
//
// keyed by what survives a rebuild that moves code (the function the code
// lies in, the source line, the mutation as "jne->je" or "cmpl$5->$6"),
// not by address. '#' starts a comment line.
#pragma once

#include <string>
#include <vector>

namespace mutants {

struct EquivalentMutant {
  std::string Function, Line, Change, Why;
  size_t FileLine = 0;
};

// An absent file lists none; a line not in the form throws
// std::runtime_error naming it.
std::vector<EquivalentMutant> ReadEquivalentMutants(const std::string& Path);

}  // namespace mutants
