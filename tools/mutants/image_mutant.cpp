// image_mutant: the mutants of a shipped image, one per mutation site.
//
//   image_mutant IMAGE                 lists every site: rva, key (function
//                                      change#k), source line, instruction ->
//                                      mutant's
//   image_mutant IMAGE --site RVA OUT  writes the mutant of the site at RVA
//                                      (RVA:N, the Nth site of the
//                                      instruction at RVA)
//   image_mutant IMAGE --all FOLDER    writes every mutant, FOLDER/<rva>.efi
//                                      (<rva>:N.efi for an instruction's Nth)
//   image_mutant IMAGE --check FILE    checks the equivalent-mutant file FILE
//                                      against the image: every entry names
//                                      one of its sites (exit status 1 when
//                                      one names none: a stale entry)
//
// Each mutant differs from IMAGE in one instruction (and its PE checksum);
// see tools/mutants/mutation_sites.h for the sites.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tools/mutants/equivalent_mutants.h"
#include "tools/mutants/mutation_sites.h"

namespace {

void Write(const std::string& Path, const std::vector<UINT8>& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  if (!Out) throw std::runtime_error("cannot write " + Path);
}

int Usage() {
  std::fprintf(stderr, "usage: image_mutant IMAGE [--site RVA[:N] OUT | --all FOLDER | --check FILE]\n");
  return 2;
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc != 2 && Argc != 4 && Argc != 5) return Usage();
  const std::string Image = Argv[1];
  try {
    const std::vector<mutants::MutationSite> Sites = mutants::FindMutationSites(Image);
    std::ifstream In(Image, std::ios::binary);
    const std::vector<UINT8> File((std::istreambuf_iterator<char>(In)), {});
    const std::vector<mutants::SiteKey> Keys = mutants::KeysOf(Image, Sites);
    if (Argc == 2) {
      for (size_t K = 0; K < Sites.size(); ++K) {
        const mutants::MutationSite& S = Sites[K];
        const mutants::SourcePlace Place = mutants::PlaceOf(Image, S.Rva);
        std::printf("%s %s %s  %s -> %s\n", mutants::Hex(S.Rva).c_str(), Keys[K].Text().c_str(), Place.Line.c_str(),
                    S.Instruction.c_str(),
                    S.Kind == mutants::SiteKind::NotMutated ? ("not mutated: " + S.Reason).c_str() : S.Mutated.c_str());
      }
      return 0;
    }
    if (Argc == 4 && std::strcmp(Argv[2], "--check") == 0) {
      int Stale = 0;
      for (const mutants::EquivalentMutant& E : mutants::ReadEquivalentMutants(Argv[3])) {
        bool Found = false;
        for (const mutants::SiteKey& Key : Keys)
          Found = Found || (Key.Function == E.Function && Key.Change == E.Change && Key.Index == E.Index);
        if (Found) continue;
        std::fprintf(stderr, "%s:%zu: no site %s %s#%u in %s (image_mutant %s lists its sites)\n", Argv[3], E.FileLine,
                     E.Function.c_str(), E.Change.c_str(), E.Index, Image.c_str(), Image.c_str());
        ++Stale;
      }
      if (Stale != 0) return 1;
      std::printf("%s: every entry names a site of %s\n", Argv[3], Image.c_str());
      return 0;
    }
    if (Argc == 5 && std::strcmp(Argv[2], "--site") == 0) {
      char* End = nullptr;
      const unsigned long Rva = std::strtoul(Argv[3], &End, 0);
      unsigned long Which = 1;  // RVA:N, the Nth site of the instruction
      if (End != Argv[3] && *End == ':') {
        const char* Count = End + 1;
        Which = std::strtoul(Count, &End, 10);
        if (End == Count || Which == 0) return Usage();
      }
      if (End == Argv[3] || *End != 0) return Usage();
      for (const mutants::MutationSite& S : Sites)
        if (S.Rva == Rva && S.Kind != mutants::SiteKind::NotMutated && --Which == 0) {
          Write(Argv[4], mutants::MakeMutant(File, S));
          std::printf("%s: %s -> %s\n", mutants::Hex(S.Rva).c_str(), S.Instruction.c_str(), S.Mutated.c_str());
          return 0;
        }
      std::fprintf(stderr, "image_mutant: %s has no mutation site at %s\n", Image.c_str(), Argv[3]);
      return 1;
    }
    if (Argc == 4 && std::strcmp(Argv[2], "--all") == 0) {
      size_t Count = 0;
      UINT32 Last = 0;
      unsigned Nth = 0;
      for (const mutants::MutationSite& S : Sites) {
        if (S.Kind == mutants::SiteKind::NotMutated) continue;
        Nth = Count != 0 && S.Rva == Last ? Nth + 1 : 1;
        Last = S.Rva;
        const std::string Name = mutants::Hex(S.Rva) + (Nth == 1 ? "" : ":" + std::to_string(Nth));
        Write(std::string(Argv[3]) + "/" + Name + ".efi", mutants::MakeMutant(File, S));
        ++Count;
      }
      std::printf("%zu mutants of %s in %s\n", Count, Image.c_str(), Argv[3]);
      return 0;
    }
    return Usage();
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "image_mutant: %s\n", Error.what());
    return 1;
  }
}
