// image_check: checks that each firmware image is a loadable EFI
// boot-service driver of the right machine type, and prints its size.
//
//   image_check --image PATH --machine x64|ia32 [--te] [--execute-in-place] [--budget BYTES] ...
//
// Checked for every image: PE signature, machine type, optional header
// magic (PE32+ for x64, PE32 for ia32), EFI boot-service driver subsystem,
// a non-zero entry point, no import directory, a base relocation directory.
// --execute-in-place: no section may be writable (the image runs from
// flash) and sections must sit in the file where they sit in memory.
// --budget: the file may not exceed BYTES.
// --te: the image is a TE image; the same checks apply to what its header
// keeps (machine, subsystem, entry point, relocations, sections).
// --relocations-optional: an image with no absolute address at all (an
// entry point that only returns) has nothing to relocate, and the linker
// then writes no relocation directory.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct ImageSpec {
  std::string Path;
  std::string Machine;
  bool ExecuteInPlace = false;
  bool Te = false;
  bool RelocationsOptional = false;
  long Budget = -1;
};

uint16_t U16(const std::vector<uint8_t>& B, size_t At) { return At + 2 <= B.size() ? B[At] | B[At + 1] << 8 : 0; }
uint32_t U32(const std::vector<uint8_t>& B, size_t At) {
  return At + 4 <= B.size() ? U16(B, At) | static_cast<uint32_t>(U16(B, At + 2)) << 16 : 0;
}

constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kMachineIa32 = 0x014C;
constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;
constexpr uint32_t kSectionWritable = 0x80000000u;
constexpr int kImportDirectory = 1;
constexpr int kBaseRelocationDirectory = 5;
constexpr uint16_t kTeSignature = 0x5A56;  // "VZ"
constexpr size_t kTeHeaderSize = 40;

void CheckSections(const ImageSpec& Spec, const std::vector<uint8_t>& B, size_t SectionTable, int Sections,
                   std::vector<std::string>& Problems) {
  for (int S = 0; S < Sections; ++S) {
    const size_t Header = SectionTable + S * 40;
    if (Header + 40 > B.size()) {
      Problems.push_back("section table runs past the end of the file");
      return;
    }
    char Name[9] = {};
    std::memcpy(Name, &B[Header], 8);
    const uint32_t VirtualAddress = U32(B, Header + 12);
    const uint32_t RawPointer = U32(B, Header + 20);
    const uint32_t Characteristics = U32(B, Header + 36);
    if (Spec.ExecuteInPlace && (Characteristics & kSectionWritable))
      Problems.push_back(std::string("writable section ") + Name);
    if (Spec.ExecuteInPlace && VirtualAddress != RawPointer)
      Problems.push_back(std::string("section ") + Name + " is not at its memory offset in the file");
  }
}

// A TE header keeps the machine, the subsystem, the entry point, the
// relocation directory and the section count; the section table follows it.
std::vector<std::string> CheckTe(const ImageSpec& Spec, const std::vector<uint8_t>& B) {
  std::vector<std::string> Problems;
  if (B.size() < kTeHeaderSize || U16(B, 0) != kTeSignature) return {"no TE header"};
  const bool X64 = Spec.Machine == "x64";
  if (U16(B, 2) != (X64 ? kMachineX64 : kMachineIa32)) Problems.push_back("wrong machine type");
  if (B[5] != kSubsystemEfiBootServiceDriver) Problems.push_back("subsystem is not EFI boot service driver");
  if (U32(B, 8) == 0) Problems.push_back("entry point is zero");
  if (U32(B, 28) == 0) Problems.push_back("has no base relocation directory");
  CheckSections(Spec, B, kTeHeaderSize, B[4], Problems);
  return Problems;
}

// Returns the problems found; an empty list is a pass.
std::vector<std::string> Check(const ImageSpec& Spec, const std::vector<uint8_t>& B) {
  if (Spec.Te) return CheckTe(Spec, B);
  std::vector<std::string> Problems;
  auto Fail = [&](const std::string& What) { Problems.push_back(What); };
  if (B.size() < 0x40 || B[0] != 'M' || B[1] != 'Z') return {"no DOS header"};
  const size_t Pe = U32(B, 0x3C);
  if (U32(B, Pe) != 0x00004550) return {"no PE signature"};
  const size_t Coff = Pe + 4;
  const uint16_t Machine = U16(B, Coff);
  const uint16_t Sections = U16(B, Coff + 2);
  const uint16_t OptionalSize = U16(B, Coff + 16);
  const size_t Opt = Coff + 20;
  const uint16_t Magic = U16(B, Opt);
  const bool X64 = Spec.Machine == "x64";
  if (Machine != (X64 ? kMachineX64 : kMachineIa32)) Fail("wrong machine type");
  if (Magic != (X64 ? 0x20B : 0x10B)) Fail(X64 ? "not PE32+" : "not PE32");
  if (U32(B, Opt + 16) == 0) Fail("entry point is zero");
  if (U16(B, Opt + 68) != kSubsystemEfiBootServiceDriver) Fail("subsystem is not EFI boot service driver");
  const size_t DirCountAt = Opt + (Magic == 0x20B ? 108 : 92);
  const size_t Dirs = DirCountAt + 4;
  const uint32_t DirCount = U32(B, DirCountAt);
  auto DirSize = [&](int Index) { return Index < static_cast<int>(DirCount) ? U32(B, Dirs + Index * 8 + 4) : 0u; };
  if (DirSize(kImportDirectory) != 0) Fail("has an import directory");
  if (DirSize(kBaseRelocationDirectory) == 0 && !Spec.RelocationsOptional) Fail("has no base relocation directory");
  CheckSections(Spec, B, Opt + OptionalSize, Sections, Problems);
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
    } else if (!Specs.empty() && Arg == "--relocations-optional") {
      Specs.back().RelocationsOptional = true;
    } else if (!Specs.empty() && Arg == "--budget") {
      Specs.back().Budget = std::stol(Value());
    } else {
      std::fprintf(
          stderr,
          "usage: image_check --image PATH --machine x64|ia32 [--te] [--execute-in-place] [--relocations-optional] "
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
