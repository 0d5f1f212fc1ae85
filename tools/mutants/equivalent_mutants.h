// The equivalent mutants of an image: survivors whose change no caller, no
// hardware and no record can see, each with the reason. One file per image,
// tests/mutants/<image file name>.equivalent, one mutant a line:
//
//   <function> <change>#<k>: <why>
//
// keyed by the site's key (mutation_sites.h, SiteKey): the function the
// code lies in, the mutation as "jne->je" or "cmpl$5->$6", and which of
// the function's sites with that change it is; not by address or source
// line, which a change elsewhere in the file moves. '#' starts a comment
// line.
#pragma once

#include <string>
#include <vector>

namespace mutants {

struct EquivalentMutant {
  std::string Function, Change, Why;
  unsigned Index = 0;
  size_t FileLine = 0;
};

// An absent file lists none; a line not in the form throws
// std::runtime_error naming it.
std::vector<EquivalentMutant> ReadEquivalentMutants(const std::string& Path);

}  // namespace mutants
