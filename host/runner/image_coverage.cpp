// The run names, the marks kept per run and image, and the raw file written
// at exit (see image_coverage.h). Raw file format, one per process
// (<folder>/<program>-<pid>.raw), text:
//   # image coverage raw 1
//   run <name>          starts a run's record
//   image <file name>   one image within it; then, each on one line, the
//   e <rva> ...         instructions that ran (hex RVAs, ascending)
//   j <rva> ...         conditional branches that went to their target
//   f <rva> ...         conditional branches that fell through
#include "host/runner/image_coverage.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

extern char* program_invocation_short_name;

namespace host::image_coverage {

namespace {

struct Store {
  std::mutex Lock;
  std::string Explicit;  // SetRun's name
  // (run, image) -> RVA -> marks
  std::map<std::pair<std::string, std::string>, std::map<UINT32, UINT8>> Marks;
  bool ExitHandler = false;
  std::atomic<RunNamer> Namer{nullptr};
};

Store& TheStore() {
  static Store* S = new Store;  // outlives every static destructor: written from atexit
  return *S;
}

std::string NoSpaces(std::string Name) {
  for (char& C : Name)
    if (C == ' ' || C == '\n' || C == '\t') C = '_';
  return Name;
}

// A fuzz target (a program named *_fuzz) run on exactly one seed file:
// "fuzz:<target>:<seed file name>"; else the program's name.
std::string ProgramRun() {
  const std::string Program = program_invocation_short_name;
  if (Program.size() < 5 || Program.compare(Program.size() - 5, 5, "_fuzz") != 0) return Program;
  std::ifstream In("/proc/self/cmdline", std::ios::binary);
  std::string Argument;
  std::vector<std::string> Files;
  bool First = true;
  while (std::getline(In, Argument, '\0')) {
    if (First || Argument.empty() || Argument[0] == '-') {
      First = false;
      continue;
    }
    std::error_code Ignored;
    if (std::filesystem::is_regular_file(Argument, Ignored))
      Files.push_back(Argument);
    else
      return "fuzz:" + Program;  // a corpus folder: many inputs, one run
  }
  if (Files.size() != 1) return "fuzz:" + Program;
  return "fuzz:" + Program + ":" + std::filesystem::path(Files[0]).filename().string();
}

void WriteRaw() {
  Store& S = TheStore();
  const std::lock_guard<std::mutex> Hold(S.Lock);
  if (S.Marks.empty()) return;
  const std::string Base = Folder() + "/" + program_invocation_short_name + "-" + std::to_string(getpid());
  std::error_code Ignored;
  std::filesystem::create_directories(Folder(), Ignored);
  {
    std::ofstream Out(Base + ".tmp");
    Out << "# image coverage raw 1\n";
    std::string Run;
    for (const auto& [Key, Marks] : S.Marks) {
      if (Key.first != Run) Out << "run " << (Run = Key.first) << "\n";
      Out << "image " << Key.second << "\n";
      for (const auto& [Letter, Bit] :
           {std::pair{'e', KExecuted}, std::pair{'j', KJumped}, std::pair{'f', KFellThrough}}) {
        Out << Letter;
        for (const auto& [Rva, M] : Marks)
          if (M & Bit) Out << " " << std::hex << Rva << std::dec;
        Out << "\n";
      }
    }
    if (!Out) {
      std::fprintf(stderr, "image coverage: cannot write %s.tmp\n", Base.c_str());
      return;
    }
  }
  std::filesystem::rename(Base + ".tmp", Base + ".raw", Ignored);
}

}  // namespace

const std::string& Folder() {
  static const std::string Path = [] {
    const char* Value = std::getenv("FIRMWARE_IMAGE_COVERAGE");
    return std::string(Value != nullptr ? Value : "");
  }();
  return Path;
}

void SetRunNamer(RunNamer Namer) { TheStore().Namer = Namer; }

void SetRun(const std::string& Name) {
  Store& S = TheStore();
  const std::lock_guard<std::mutex> Hold(S.Lock);
  S.Explicit = NoSpaces(Name);
}

std::string CurrentRun() {
  {
    Store& S = TheStore();
    const std::lock_guard<std::mutex> Hold(S.Lock);
    if (!S.Explicit.empty()) return S.Explicit;
  }
  if (RunNamer Namer = TheStore().Namer.load(); Namer != nullptr) {
    const std::string Name = Namer();
    if (!Name.empty()) return NoSpaces(Name);
  }
  static const std::string Program = NoSpaces(ProgramRun());
  return Program;
}

void Add(const std::string& Image, const std::string& Run, const std::vector<UINT8>& Marks) {
  Store& S = TheStore();
  const std::lock_guard<std::mutex> Hold(S.Lock);
  std::map<UINT32, UINT8>& Into = S.Marks[{Run, Image}];
  for (size_t Rva = 0; Rva < Marks.size(); ++Rva)
    if (Marks[Rva] != 0) Into[static_cast<UINT32>(Rva)] |= Marks[Rva];
  if (!S.ExitHandler) {
    S.ExitHandler = true;
    std::atexit(WriteRaw);
  }
}

bool ConditionalBranch(const UINT8* Code, UINT64 Address, bool Wide, UINT64* Target, UINT64* Next) {
  size_t K = 0;
  // Segment (branch hint) and address-size prefixes.
  while (K < 4 && (Code[K] == 0x2E || Code[K] == 0x3E || Code[K] == 0x67)) ++K;
  INT64 Offset = 0;
  size_t Length = 0;
  if ((Code[K] >= 0x70 && Code[K] <= 0x7F) || (Code[K] >= 0xE0 && Code[K] <= 0xE3)) {
    Offset = static_cast<INT8>(Code[K + 1]);
    Length = K + 2;
  } else if (Code[K] == 0x0F && Code[K + 1] >= 0x80 && Code[K + 1] <= 0x8F) {
    INT32 Rel;
    std::memcpy(&Rel, Code + K + 2, 4);
    Offset = Rel;
    Length = K + 6;
  } else {
    return false;
  }
  *Next = Address + Length;
  *Target = *Next + static_cast<UINT64>(Offset);
  if (!Wide) *Target &= 0xFFFFFFFFull;
  return true;
}

}  // namespace host::image_coverage
