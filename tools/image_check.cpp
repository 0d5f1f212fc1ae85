// image_check: checks that each firmware image is a loadable EFI
// boot-service driver of the right machine type, and prints its size.
//
//   image_check --image PATH --machine x64|ia32 [--te] [--execute-in-place] [--paged] [--budget BYTES] ...
//
// Checked for every image: PE signature, machine type, optional header
// magic (PE32+ for x64, PE32 for ia32), EFI boot-service driver subsystem,
// a non-zero entry point, no import directory, a base relocation directory,
// no section both writable and executable, no DllCharacteristics claim the
// image does not bear out (NX_COMPAT, DYNAMIC_BASE, HIGH_ENTROPY_VA), a
// debug directory naming the image's symbol file (<image name>.pdb, no
// folder), and for a PE image a CheckSum that is the file's.
// --execute-in-place: no section may be writable (the image runs from
// flash) and sections must sit in the file where they sit in memory.
// --paged: the image is loaded into memory a loader may map by 4 KiB pages
// with each section's rights: no page may hold parts of two sections (or of
// the headers and a section) of different rights, and it claims NX_COMPAT.
// --budget: the file may not exceed BYTES.
// --te: the image is a TE image; the same checks apply to what its header
// keeps (machine, subsystem, entry point, relocations, sections).
// --relocations-optional: an image with no absolute address at all (an
// entry point that only returns) has nothing to relocate, and the linker
// then writes no relocation directory.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pe_image/pe_image.h"

namespace {

struct ImageSpec {
  std::string Path;
  std::string Machine;
  bool ExecuteInPlace = false;
  bool Paged = false;
  bool Te = false;
  bool RelocationsOptional = false;
  long Budget = -1;
};

// Returns the problems found; an empty list is a pass. A TE header keeps the
// machine, the subsystem, the entry point, the relocation directory and the
// sections; it has no optional header magic and no import directory.
std::vector<std::string> Check(const ImageSpec& Spec, const std::vector<uint8_t>& File) {
  pe::Image Image;
  try {
    Image = pe::ReadImage(File);
  } catch (const pe::ImageError& Error) {
    return {Error.what()};
  }
  if (Image.Te != Spec.Te) return {Spec.Te ? "no TE header" : "a TE image, not a PE image"};
  std::vector<std::string> Problems;
  auto Fail = [&](const std::string& What) { Problems.push_back(What); };
  const bool X64 = Spec.Machine == "x64";
  if (Image.Machine != (X64 ? pe::MACHINE_X64 : pe::MACHINE_IA32)) Fail("wrong machine type");
  if (!Image.Te && Image.Pe32Plus != X64) Fail(X64 ? "not PE32+" : "not PE32");
  if (Image.EntryRva == 0) Fail("entry point is zero");
  if (Image.Subsystem != pe::SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER) Fail("subsystem is not EFI boot service driver");
  if (Image.Directory(pe::IMPORT_DIRECTORY).Size != 0) Fail("has an import directory");
  const bool RelocationsRequired = Image.Te || !Spec.RelocationsOptional;
  if (Image.RelocationSize == 0 && RelocationsRequired) Fail("has no base relocation directory");
  for (const pe::Section& S : Image.Sections) {
    if (Spec.ExecuteInPlace && S.Write) Fail("writable section " + S.Name);
    if (Spec.ExecuteInPlace && S.FileOffset + Image.FileRva != S.Rva)
      Fail("section " + S.Name + " is not at its memory offset in the file");
  }
  try {
    const pe::ProtectionProblems Protection = pe::CheckProtection(Image);
    for (const std::string& P : Protection.WritableAndExecutable) Fail(P);
    if (Spec.Paged) {
      for (const std::string& P : Protection.SharedPages) Fail(P);
      if ((Image.DllCharacteristics & pe::DLL_NX_COMPAT) == 0) Fail("NX_COMPAT is not set");
    }
    for (const std::string& P : pe::FalseClaims(Image)) Fail(P);
    const std::string Name = Spec.Path.substr(Spec.Path.find_last_of('/') + 1);
    const std::string Symbols = Name.substr(0, Name.find_last_of('.')) + ".pdb";
    const std::string Named = pe::SymbolFileName(Image);
    if (Named != Symbols)
      Fail(Named.empty() ? "no debug directory entry names a symbol file"
                         : "the debug directory names " + Named + ", not " + Symbols);
    if (!Image.Te && Image.Checksum != pe::ComputeChecksum(Image.File))
      Fail("checksum " + std::to_string(Image.Checksum) + " is not the file's (" +
           std::to_string(pe::ComputeChecksum(Image.File)) + ")");
  } catch (const pe::ImageError& Error) {
    Fail(Error.what());
  }
  return Problems;
}

}  // namespace

int main(int Argc, char** Argv) {
  std::vector<ImageSpec> Specs;
  for (int K = 1; K < Argc; ++K) {
    std::string Arg = Argv[K];
    auto Value = [&]() -> std::string { return K + 1 < Argc ? Argv[++K] : ""; };
    if (Arg == "--image") {
      Specs.emplace_back();
      Specs.back().Path = Value();
    } else if (!Specs.empty() && Arg == "--machine") {
      Specs.back().Machine = Value();
    } else if (!Specs.empty() && Arg == "--te") {
      Specs.back().Te = true;
    } else if (!Specs.empty() && Arg == "--execute-in-place") {
      Specs.back().ExecuteInPlace = true;
    } else if (!Specs.empty() && Arg == "--paged") {
      Specs.back().Paged = true;
    } else if (!Specs.empty() && Arg == "--relocations-optional") {
      Specs.back().RelocationsOptional = true;
    } else if (!Specs.empty() && Arg == "--budget") {
      Specs.back().Budget = std::stol(Value());
    } else {
      std::fprintf(stderr,
                   "usage: image_check --image PATH --machine x64|ia32 [--te] [--execute-in-place] [--paged] "
                   "[--relocations-optional] "
                   "[--budget BYTES] ...\n");
      return 2;
    }
  }
  int Failures = 0;
  for (auto& Spec : Specs) {
    std::ifstream File(Spec.Path, std::ios::binary);
    std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    auto Problems = File ? Check(Spec, Bytes) : std::vector<std::string>{"cannot read"};
    if (Spec.Budget >= 0 && static_cast<long>(Bytes.size()) > Spec.Budget)
      Problems.push_back("size " + std::to_string(Bytes.size()) + " exceeds its budget of " +
                         std::to_string(Spec.Budget));
    const std::string Name = Spec.Path.substr(Spec.Path.find_last_of('/') + 1);
    std::printf("%-22s %-5s %7zu bytes", Name.c_str(), Spec.Machine.c_str(), Bytes.size());
    if (Spec.Budget >= 0) std::printf(" (budget %ld)", Spec.Budget);
    std::printf("  %s\n", Problems.empty() ? "ok" : "FAILED");
    for (auto& P : Problems) std::printf("    %s\n", P.c_str());
    Failures += !Problems.empty();
  }
  return Failures == 0 ? 0 : 1;
}
