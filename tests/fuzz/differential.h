// What the differential targets share: one input runs as a scenario twice,
// on the module's host build and on its shipped image (the image runner),
// each on a fresh board; everything a caller and the hardware can see is
// written down as lines of text (statuses, bytes in caller buffers and
// records, the bus access trace with widths, pixels, pool balance, faults),
// and any line that differs is a finding: both sides are printed and the
// run aborts, so libFuzzer keeps the input. Each side's module is a
// ModuleUnderTest in the side's mode; the image side runs on the emulator
// kept from input to input.
//
// The image is found, in this order, in the folder $FUZZ_IMAGE_DIR names, beside
// the target's own executable (how the ClusterFuzzLite build ships them), or
// in the build folder the target was built in (DIFFERENTIAL_IMAGE_DIR).
#pragma once

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "host/platform/call_module.h"
#include "host/platform/platform.h"
#include "host/runner/image_runner.h"
#include "host/testing/module_under_test.h"

namespace diff {

// Where the shipped image File lies (see the top of this file).
inline std::string ImagePath(const std::string& File) {
  auto Exists = [](const std::string& Path) { return access(Path.c_str(), R_OK) == 0; };
  if (const char* Folder = std::getenv("FUZZ_IMAGE_DIR"); Folder != nullptr && *Folder != 0)
    return std::string(Folder) + "/" + File;
  char Self[4096];
  const ssize_t Length = readlink("/proc/self/exe", Self, sizeof Self - 1);
  if (Length > 0) {
    std::string Beside(Self, static_cast<size_t>(Length));
    Beside = Beside.substr(0, Beside.find_last_of('/') + 1) + File;
    if (Exists(Beside)) return Beside;
  }
  return std::string(DIFFERENTIAL_IMAGE_DIR) + "/" + File;
}

// A CPUID signature: of the 0x306F0 class (any stepping), a near miss (one
// bit of the family, model or reserved fields flipped), or any value.
inline UINT32 Signature(FuzzedDataProvider& In) {
  const UINT32 Class = 0x000306F0 | In.ConsumeIntegralInRange<UINT32>(0, 0xF);
  switch (In.ConsumeIntegralInRange(0, 2)) {
    case 0:
      return Class;
    case 1:
      return Class ^ (1u << In.ConsumeIntegralInRange(4, 31));
    default:
      return In.ConsumeIntegral<UINT32>();
  }
}

enum class Side { Host, Image };
inline const char* SideName(Side S) { return S == Side::Host ? "host build" : "shipped image"; }

// What one side showed, line by line.
class Record {
 public:
  void Add(const char* Format, ...) __attribute__((format(printf, 2, 3))) {
    char Text[512];
    va_list Args;
    va_start(Args, Format);
    std::vsnprintf(Text, sizeof Text, Format, Args);
    va_end(Args);
    Lines_.emplace_back(Text);
  }
  void Add(std::string Line) { Lines_.push_back(std::move(Line)); }
  // What a call returned: "entry EFI_SUCCESS".
  void Status(const char* What, EFI_STATUS Status) { Add(std::string(What) + " " + host::StatusText(Status)); }
  void Bytes(const char* What, const VOID* Data, size_t Size) {
    std::string Text = What;
    Text += ":";
    const auto* Byte = static_cast<const UINT8*>(Data);
    char Hex[4];
    for (size_t I = 0; I < Size; ++I) {
      std::snprintf(Hex, sizeof Hex, " %02X", Byte[I]);
      Text += Hex;
    }
    Lines_.push_back(std::move(Text));
  }
  // Each record of a call log from entry First on, in its text form.
  template <typename Call>
  void Calls(const std::vector<Call>& Log, size_t First = 0) {
    for (size_t I = First; I < Log.size(); ++I) Add(Log[I].Text());
  }
  void Note(const std::string& Text) { Notes_.push_back(Text); }
  const std::vector<std::string>& Lines() const { return Lines_; }
  const std::vector<std::string>& Notes() const { return Notes_; }

 private:
  std::vector<std::string> Lines_;
  std::vector<std::string> Notes_;
};

// A difference is a finding: the first differing line, then both sides whole.
inline void Compare(const Record& Host, const Record& Image) {
  const auto& A = Host.Lines();
  const auto& B = Image.Lines();
  if (A == B) return;
  size_t First = 0;
  while (First < A.size() && First < B.size() && A[First] == B[First]) ++First;
  std::fprintf(stderr, "difference between the host build and the shipped image at line %zu:\n", First + 1);
  std::fprintf(stderr, "  host build:    %s\n", First < A.size() ? A[First].c_str() : "(nothing more)");
  std::fprintf(stderr, "  shipped image: %s\n", First < B.size() ? B[First].c_str() : "(nothing more)");
  for (const Record* R : {&Host, &Image}) {
    std::fprintf(stderr, "---- %s ----\n", R == &Host ? "host build" : "shipped image");
    for (const std::string& Line : R->Lines()) std::fprintf(stderr, "%s\n", Line.c_str());
    for (const std::string& Line : R->Notes()) std::fprintf(stderr, "(%s)\n", Line.c_str());
  }
  std::abort();
}

// The module on one side: linked in (host build, its globals back at their
// load-time values) or the shipped image File (found as ImagePath says) on
// the emulator kept from input to input; FUZZ_NEW_EMULATOR=1 makes a new
// one per input, to tell a finding of the kept one.
inline host::ModuleUnderTest OpenModule(host::Platform& Owner, Side Which, const std::string& File, bool InPlace,
                                        UINT64 HostEntry) {
  host::ModuleUnderTest::Options Choice;
  Choice.Mode = Which == Side::Host ? host::ModuleMode::Host : host::ModuleMode::Image;
  const char* New = std::getenv("FUZZ_NEW_EMULATOR");
  Choice.KeepEngine = New == nullptr || std::string(New) != "1";
  if (Which == Side::Host) host::ResetModuleState();
  return host::ModuleUnderTest(Owner, {ImagePath(File), InPlace}, HostEntry, Choice);
}

// What every scenario ends with: the bus log, the pool's balance, the
// faults the image took (none on the host build) and the misuses. Faults
// and misuses are counted (their texts name addresses, which differ
// between the sides), and shown with the findings.
inline void RecordEnd(Record& R, host::Platform& P, const host::ModuleUnderTest& M) {
  R.Calls(P.bus.Log());
  R.Add("pool live %zu leaks %zu", P.pool.LiveCount(), P.pool.Leaks().size());
  host::ImageRunner* Runner = M.Runner();
  R.Add("image faults %zu", Runner ? Runner->Faults().size() : size_t{0});
  if (Runner)
    for (const host::ImageFault& F : Runner->Faults()) R.Note(F.Text());
  R.Add("misuses %zu", P.Misuses().size());
  for (const std::string& What : P.Misuses()) R.Note("misuse: " + What);
}

// One input of a differential target: read it, run it on the host build and
// then on the shipped image, each on a fresh board, and compare the two.
template <typename Input>
int RunBothSides(const uint8_t* Data, size_t Size, Input (*Read)(FuzzedDataProvider&),
                 Record (*Scenario)(Side, const Input&)) {
  FuzzedDataProvider In(Data, Size);
  const Input I = Read(In);
  const Record Host = Scenario(Side::Host, I);
  const Record Image = Scenario(Side::Image, I);
  Compare(Host, Image);
  return 0;
}

}  // namespace diff
