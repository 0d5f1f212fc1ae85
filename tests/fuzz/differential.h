// What the differential targets share: one input runs as a scenario twice,
// on the module's host build and on its shipped image (the image runner),
// each on a fresh board; everything a caller and the hardware can see is
// written down as lines of text (statuses, bytes in caller buffers and
// records, the bus access trace with widths, pixels, pool balance, faults),
// and any line that differs is a finding: both sides are printed and the
// run aborts, so libFuzzer keeps the input.
//
// The image is found, in this order, in the folder $FUZZ_IMAGE_DIR names, beside
// the target's own executable (how the ClusterFuzzLite build ships them), or
// in the build folder the target was built in (DIFFERENTIAL_IMAGE_DIR).
#pragma once

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "host/platform/call_module.h"
#include "host/platform/platform.h"
#include "host/runner/image_runner.h"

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
  // The bus log from entry First on: kind, address, width, value, claimed.
  void Bus(const host::Platform& P, size_t First = 0) {
    static const char* const Kinds[] = {"in", "out", "mmio-read", "mmio-write", "cpuid"};
    const auto& Log = P.bus.Log();
    for (size_t I = First; I < Log.size(); ++I) {
      const host::Access& A = Log[I];
      Add("bus %s 0x%llX w%u 0x%X%s", Kinds[static_cast<int>(A.Kind)], static_cast<unsigned long long>(A.Address),
          A.Width, A.Value, A.Claimed ? "" : " unclaimed");
    }
  }
  // Misuses and image faults: counted (their texts name addresses, which
  // differ between the sides), and shown with the findings.
  void Misuses(host::Platform& P) {
    Add("misuses %zu", P.Misuses().size());
    for (const std::string& What : P.Misuses()) Notes_.push_back("misuse: " + What);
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

// The module on one side: linked in (host build) or the shipped image on
// the runner. Memory handed to the module comes from Memory(), which the
// image can see.
class Module {
 public:
  Module(host::Platform& Owner, Side Which, const std::string& ImageFile, bool InPlace, UINT64 HostEntry)
      : HostEntry_(HostEntry) {
    if (Which == Side::Host) {
      host::ResetModuleState();
      return;
    }
    host::ImageRunner::Options Choice;
    // A new emulator per input would cost more than the input;
    // FUZZ_NEW_EMULATOR=1 makes one anyway (to tell a finding of the kept one).
    const char* New = std::getenv("FUZZ_NEW_EMULATOR");
    Choice.KeepEngine = New == nullptr || std::string(New) != "1";
    if (InPlace) Choice.Where = host::ImageRunner::Placement::InPlace;
    static const std::vector<UINT8> File = host::ImageRunner::ReadFile(ImagePath(ImageFile));
    Runner_ = std::make_unique<host::ImageRunner>(Owner, File, Choice);
  }
  bool IsImage() const { return Runner_ != nullptr; }
  host::ImageRunner* Runner() const { return Runner_.get(); }
  template <typename Fn>
  Fn EntryPoint() const {
    return reinterpret_cast<Fn>(Runner_ ? Runner_->EntryPoint() : HostEntry_);
  }
  UINT64 Slot(const VOID* Record, UINTN Index) const {
    if (Runner_) return Runner_->ReadPointer(Record, Index);
    return reinterpret_cast<UINT64>(static_cast<VOID* const*>(Record)[Index]);
  }
  template <typename Fn>
  Fn Function(const VOID* Record, UINTN Index) const {
    return reinterpret_cast<Fn>(Slot(Record, Index));
  }
  VOID* Memory(UINTN Size) {
    if (Runner_) return Runner_->Scratch(Size);
    HostMemory_.emplace_back(Size == 0 ? 1 : Size, 0);
    return HostMemory_.back().data();
  }
  template <typename T>
  T* Memory(UINTN Count = 1) {
    return static_cast<T*>(Memory(sizeof(T) * Count));
  }
  // Faults the image took (none on the host build), for the record.
  void Faults(Record& R) const {
    R.Add("image faults %zu", Runner_ ? Runner_->Faults().size() : size_t{0});
    if (Runner_)
      for (const host::ImageFault& F : Runner_->Faults()) R.Note(F.Text());
  }

 private:
  std::unique_ptr<host::ImageRunner> Runner_;
  UINT64 HostEntry_;
  std::deque<std::vector<UINT8>> HostMemory_;
};

}  // namespace diff
