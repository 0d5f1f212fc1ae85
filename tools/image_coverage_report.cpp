// image_coverage_report: merges the raw coverage files the image runner
// writes (host/runner/image_coverage.h) into, per shipped image:
//   <out>/<image>.sites  each instruction some run executed, with the
//                        runs that executed it (the mutant runner's input)
//   <out>/<image>.info   an lcov tracefile: functions, lines and branch
//                        directions, through the image's symbol file
// and checks every branch direction of the images: taken by some run, or
// listed with its reason in the unreached list; a direction neither taken
// nor listed, a listed one that a run takes, and a listed one that is not
// in the image all fail (exit status 1).
//
// The instructions of an image are those llvm-objdump finds in its code
// sections; a conditional branch is one of them with a Jcc, JCXZ/JECXZ/
// JRCXZ or LOOP/LOOPE/LOOPNE opcode (image_coverage::ConditionalBranch, the
// runner's own test). Source lines and functions come from llvm-symbolizer
// (the innermost frame for lines, the outermost for functions).
//
// It also writes <out>/<image>.keys (every conditional branch: rva, key,
// source line) and <out>/<image>.taken (the directions the runs took).
//
// Usage: image_coverage_report --raw DIR --out DIR --source DIR --unreached FILE
//          --objdump PATH --symbolizer PATH (--image PATH SHA256)...
//
// With --check (and no runs), only the list is checked, in a second: every
// entry must name a branch direction of the images as they are now, and,
// with --recorded DIR holding a full report's .taken files of the same
// images, none that those runs took.
//        image_coverage_report --check [--recorded DIR] --out DIR
//          --unreached FILE --objdump PATH --symbolizer PATH (--image PATH SHA256)...
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/runner/image_coverage.h"
#include "pe_image/pe_image.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Frame {
  std::string Function;
  std::string File;
  unsigned Line = 0;
};

struct Branch {
  UINT32 Rva;
  std::string Key;    // "function:condition#k" (see the unreached list's header)
  std::string Where;  // "file:line", for people
};

struct ImageFacts {
  std::string Name;  // e.g. BoardHooksPei.efi
  std::string Path;
  std::string Sha256;
  std::vector<UINT32> Instructions;             // RVAs, ascending
  std::map<UINT32, std::string> Mnemonics;      // by RVA, as the disassembler names them
  std::map<UINT32, std::vector<Frame>> Frames;  // innermost first
  std::vector<Branch> Branches;
  // What the runs did: RVA -> runs
  std::map<UINT32, std::set<std::string>> Executed, Jumped, FellThrough;
};

struct Listed {
  std::string Image, Key, Direction, Reason;
  unsigned LineNumber;
  bool Used = false;
};

[[noreturn]] void Fail(const std::string& What) {
  std::cerr << "image_coverage_report: " << What << "\n";
  std::exit(2);
}

// Runs Argv with standard input from In ("" for /dev/null) and standard
// output into Out; false when it cannot be run or fails.
bool Run(const std::vector<std::string>& Argv, const std::string& In, const std::string& Out) {
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, In.empty() ? "/dev/null" : In.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> Copy = Argv;
  std::vector<char*> Pointers;
  for (std::string& A : Copy) Pointers.push_back(A.data());
  Pointers.push_back(nullptr);
  pid_t Child;
  const int E = posix_spawn(&Child, Copy[0].c_str(), &Actions, nullptr, Pointers.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (E != 0) return false;
  int Status = 0;
  waitpid(Child, &Status, 0);
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

std::string Hex(UINT64 Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llx", static_cast<unsigned long long>(Value));
  return Text;
}

// The string after "Key":" in Line from At on (JSON escapes undone).
std::string JsonString(const std::string& Line, const std::string& Key, size_t& At) {
  const std::string Quoted = "\"" + Key + "\":\"";
  At = Line.find(Quoted, At);
  if (At == std::string::npos) return "";
  std::string Value;
  for (At += Quoted.size(); At < Line.size() && Line[At] != '"'; ++At) {
    if (Line[At] == '\\' && At + 1 < Line.size()) {
      const char C = Line[++At];
      Value += C == '\\' ? '/' : C;  // Windows path separators become '/'
    } else {
      Value += Line[At];
    }
  }
  return Value;
}

unsigned JsonNumber(const std::string& Line, const std::string& Key, size_t At) {
  const std::string Quoted = "\"" + Key + "\":";
  At = Line.find(Quoted, At);
  return At == std::string::npos ? 0
                                 : static_cast<unsigned>(std::strtoul(Line.c_str() + At + Quoted.size(), nullptr, 10));
}

// The function code lies in: its outermost frame (spaces taken out, so that
// a key is one word).
std::string Outermost(const std::vector<Frame>& F) {
  std::string Name = F.empty() ? "?" : F.back().Function;
  Name.erase(std::remove(Name.begin(), Name.end(), ' '), Name.end());
  return Name;
}

void ReadImage(ImageFacts& I, const std::string& Objdump, const std::string& Symbolizer, const fs::path& Work) {
  std::ifstream In(I.Path, std::ios::binary);
  if (!In) Fail("cannot read " + I.Path);
  const pe::Image Image = pe::ReadImage(pe::Bytes(std::istreambuf_iterator<char>(In), {}));
  const bool Wide = Image.Machine != pe::MACHINE_IA32;
  // Instruction starts, from the disassembler.
  const fs::path Listing = Work / (I.Name + ".objdump");
  if (!Run({Objdump, "-d", "--no-show-raw-insn", I.Path}, "", Listing.string())) Fail(Objdump + " failed on " + I.Path);
  std::ifstream L(Listing);
  for (std::string Line; std::getline(L, Line);) {
    const size_t Colon = Line.find(':');
    if (Colon == std::string::npos || Colon == 0 || Line[0] == ' ' || Colon + 1 >= Line.size() ||
        (Line[Colon + 1] != ' ' && Line[Colon + 1] != '\t'))
      continue;
    char* End = nullptr;
    const UINT64 Va = std::strtoull(Line.c_str(), &End, 16);
    if (End != Line.c_str() + Colon || Va < Image.LinkBase) continue;
    I.Instructions.push_back(static_cast<UINT32>(Va - Image.LinkBase));
    const size_t Begin = Line.find_first_not_of(" \t", Colon + 1);
    if (Begin != std::string::npos)
      I.Mnemonics[I.Instructions.back()] = Line.substr(Begin, Line.find_first_of(" \t", Begin) - Begin);
  }
  std::sort(I.Instructions.begin(), I.Instructions.end());
  if (I.Instructions.empty()) Fail("no instructions found in " + I.Path);
  // Source of every instruction.
  const fs::path Questions = Work / (I.Name + ".addresses"), Answers = Work / (I.Name + ".symbols");
  {
    std::ofstream Q(Questions);
    for (UINT32 Rva : I.Instructions) Q << Hex(Rva) << "\n";
  }
  if (!Run({Symbolizer, "--obj=" + I.Path, "--relative-address", "--functions=short", "--inlines",
            "--output-style=JSON"},
           Questions.string(), Answers.string()))
    Fail(Symbolizer + " failed on " + I.Path);
  std::ifstream A(Answers);
  size_t K = 0;
  for (std::string Line; std::getline(A, Line) && K < I.Instructions.size(); ++K) {
    std::vector<Frame>& Frames = I.Frames[I.Instructions[K]];
    for (size_t At = 0;;) {
      Frame F;
      F.File = JsonString(Line, "FileName", At);
      if (At == std::string::npos) break;
      size_t FunctionAt = Line.rfind("{", At);
      F.Function = JsonString(Line, "FunctionName", FunctionAt);
      for (size_t Anonymous; (Anonymous = F.Function.find("`anonymous namespace'::")) != std::string::npos;)
        F.Function.erase(Anonymous, 23);
      F.Line = JsonNumber(Line, "Line", Line.rfind("{", At));
      Frames.push_back(F);
    }
  }
  // Conditional branches, numbered within their function by condition.
  std::map<std::string, unsigned> PerFunction;
  for (UINT32 Rva : I.Instructions) {
    const pe::Section* S = Image.SectionAt(Rva);
    if (S == nullptr) continue;
    UINT8 Code[16] = {};
    for (UINT32 B = 0; B < sizeof Code; ++B) {
      try {
        Code[B] = Image.File[Image.FileOffsetOf(Rva + B)];
      } catch (const pe::ImageError&) {
        break;
      }
    }
    UINT64 Target, Next;
    if (!host::image_coverage::ConditionalBranch(Code, Rva, Wide, &Target, &Next)) continue;
    const std::vector<Frame>& F = I.Frames[Rva];
    const std::string Where = F.empty() || F[0].File.empty() ? "?:0" : F[0].File + ":" + std::to_string(F[0].Line);
    const std::string Kind = Outermost(F) + ":" + I.Mnemonics[Rva];
    I.Branches.push_back(Branch{Rva, Kind + "#" + std::to_string(++PerFunction[Kind]), Where});
  }
}

// Reads every raw file in Folder into the images named.
void ReadRaw(const fs::path& Folder, std::map<std::string, ImageFacts>& Images) {
  std::vector<fs::path> Files;
  for (const fs::directory_entry& E : fs::directory_iterator(Folder))
    if (E.path().extension() == ".raw") Files.push_back(E.path());
  std::sort(Files.begin(), Files.end());
  for (const fs::path& File : Files) {
    std::ifstream In(File);
    std::string Run, Image;
    for (std::string Line; std::getline(In, Line);) {
      if (Line.empty() || Line[0] == '#') continue;
      std::istringstream Words(Line);
      std::string Kind;
      Words >> Kind;
      if (Kind == "run") {
        Words >> Run;
        continue;
      }
      if (Kind == "image") {
        Words >> Image;
        continue;
      }
      auto It = Images.find(Image);
      if (It == Images.end()) continue;  // an image other than the shipped ones (a probe, a client)
      ImageFacts& I = It->second;
      auto& Into = Kind == "e" ? I.Executed : Kind == "j" ? I.Jumped : I.FellThrough;
      for (std::string Word; Words >> Word;) Into[static_cast<UINT32>(std::stoul(Word, nullptr, 16))].insert(Run);
    }
  }
}

std::vector<Listed> ReadUnreached(const std::string& Path) {
  std::vector<Listed> List;
  std::ifstream In(Path);
  if (!In) Fail("cannot read " + Path);
  unsigned Number = 0;
  for (std::string Line; std::getline(In, Line);) {
    ++Number;
    if (Line.empty() || Line[0] == '#') continue;
    std::istringstream Words(Line);
    Listed L;
    L.LineNumber = Number;
    Words >> L.Image >> L.Key >> L.Direction;
    const size_t Dash = Line.find(" -- ");
    L.Reason = Dash == std::string::npos ? "" : Line.substr(Dash + 4);
    if (L.Direction != "taken" && L.Direction != "not-taken")
      Fail(Path + ":" + std::to_string(Number) + ": the direction is \"taken\" or \"not-taken\"");
    if (L.Reason.find_first_not_of(' ') == std::string::npos)
      Fail(Path + ":" + std::to_string(Number) + ": no reason given (\" -- <reason>\")");
    // A direction some hardware or caller can take gets a model and a row
    // that takes it; only what nothing can reach is listed.
    if (L.Reason.rfind("unreachable: ", 0) != 0)
      Fail(Path + ":" + std::to_string(Number) +
           ": a listed direction is one nothing can take (\" -- unreachable: <why>\"); one that some hardware or "
           "caller can take needs a model and a row that takes it");
    List.push_back(L);
  }
  return List;
}

// The cheap check: every listed direction is one of the images' branch
// directions as they are now, and none is one that the recorded runs (the
// last full report's <image>.taken in RecordedDir, when it describes the
// same image) took. Returns the exit status.
int CheckList(const std::map<std::string, ImageFacts>& Images, const std::vector<Listed>& Unreached,
              const std::string& UnreachedPath, const std::string& RecordedDir) {
  bool Failed = false;
  for (const auto& [Name, I] : Images) {
    std::set<std::string> Present, Taken;
    for (const Branch& B : I.Branches) {
      Present.insert(B.Key + " taken");
      Present.insert(B.Key + " not-taken");
    }
    bool Recorded = false;
    if (!RecordedDir.empty()) {
      std::ifstream In(fs::path(RecordedDir) / (Name + ".taken"));
      std::string Header;
      if (std::getline(In, Header) && Header == "# " + Name + " sha256 " + I.Sha256) {
        Recorded = true;
        for (std::string Line; std::getline(In, Line);) Taken.insert(Line);
      }
    }
    std::cout << Name << ": " << (Recorded ? "held against the recorded runs of this image"
                                           : "no recorded runs of this image (the image_coverage target records them)")
              << "\n";
    for (const Listed& L : Unreached) {
      if (L.Image != Name) continue;
      const std::string Entry = L.Key + " " + L.Direction;
      if (!Present.count(Entry)) {
        std::cerr << UnreachedPath << ":" << L.LineNumber << ": no such branch direction in " << Name << ": " << Entry
                  << " (the image_coverage target's <image>.keys, or image_coverage_report --check's work folder, "
                     "lists the image's branches)\n";
        Failed = true;
      } else if (Taken.count(Entry)) {
        std::cerr << UnreachedPath << ":" << L.LineNumber << ": listed as unreached, but the recorded runs take it: "
                  << Name << " " << Entry << "\n";
        Failed = true;
      }
    }
  }
  for (const Listed& L : Unreached)
    if (!Images.count(L.Image)) {
      std::cerr << UnreachedPath << ":" << L.LineNumber << ": no image " << L.Image << "\n";
      Failed = true;
    }
  return Failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string RawDir, OutDir, SourceDir, UnreachedPath, Objdump, Symbolizer, RecordedDir;
  bool CheckOnly = false;
  std::map<std::string, ImageFacts> Images;
  for (int K = 1; K < argc; ++K) {
    const std::string A = argv[K];
    auto Next = [&]() -> std::string {
      if (K + 1 >= argc) Fail(A + " needs a value");
      return argv[++K];
    };
    if (A == "--raw")
      RawDir = Next();
    else if (A == "--out")
      OutDir = Next();
    else if (A == "--source")
      SourceDir = Next();
    else if (A == "--unreached")
      UnreachedPath = Next();
    else if (A == "--objdump")
      Objdump = Next();
    else if (A == "--symbolizer")
      Symbolizer = Next();
    else if (A == "--check")
      CheckOnly = true;
    else if (A == "--recorded")
      RecordedDir = Next();
    else if (A == "--image") {
      ImageFacts I;
      I.Path = Next();
      I.Sha256 = Next();
      I.Name = fs::path(I.Path).filename().string();
      Images[I.Name] = I;
    } else {
      Fail("unknown argument " + A);
    }
  }
  if ((!CheckOnly && (RawDir.empty() || SourceDir.empty())) || OutDir.empty() || UnreachedPath.empty() ||
      Objdump.empty() || Symbolizer.empty() || Images.empty())
    Fail(
        "usage: --raw DIR --out DIR --source DIR --unreached FILE --objdump PATH --symbolizer PATH (--image PATH "
        "SHA256)...\n   or: --check [--recorded DIR] --out DIR --unreached FILE --objdump PATH --symbolizer PATH "
        "(--image PATH SHA256)...");
  const fs::path Work = fs::path(OutDir) / "work";
  fs::create_directories(Work);
  for (auto& [Name, I] : Images) ReadImage(I, Objdump, Symbolizer, Work);
  if (CheckOnly) return CheckList(Images, ReadUnreached(UnreachedPath), UnreachedPath, RecordedDir);
  ReadRaw(RawDir, Images);
  std::vector<Listed> Unreached = ReadUnreached(UnreachedPath);

  bool Failed = false;
  std::ostringstream Summary;
  for (auto& [Name, I] : Images) {
    // What the runs say must fit the image: marks only at instruction starts,
    // directions only at conditional branches.
    const std::set<UINT32> Starts(I.Instructions.begin(), I.Instructions.end());
    std::set<UINT32> BranchRvas;
    for (const Branch& B : I.Branches) BranchRvas.insert(B.Rva);
    for (const auto& [Rva, Runs] : I.Executed)
      if (!Starts.count(Rva)) Fail(Name + ": a run executed " + Hex(Rva) + ", which is not an instruction's start");
    for (const auto* Marks : {&I.Jumped, &I.FellThrough})
      for (const auto& [Rva, Runs] : *Marks)
        if (!BranchRvas.count(Rva))
          Fail(Name + ": a branch direction recorded at " + Hex(Rva) + ", no conditional branch");

    // The site map.
    {
      std::ofstream Sites(fs::path(OutDir) / (Name + ".sites"));
      Sites << "# " << Name << " sha256 " << I.Sha256 << "\n";
      // Each instruction some run executed: a mutant runs under the runs
      // that executed its instruction. An instruction executed by the same
      // runs as the one listed before it (the rest of a basic block) is
      // written "0x<rva> =".
      const std::set<std::string>* Before = nullptr;
      for (const auto& [SiteRva, Runs] : I.Executed) {
        char Rva[16];
        std::snprintf(Rva, sizeof Rva, "0x%x", SiteRva);
        Sites << Rva;
        if (Before != nullptr && *Before == Runs)
          Sites << " =";
        else
          for (const std::string& Run : Runs) Sites << " " << Run;
        Sites << "\n";
        Before = &Runs;
      }
    }

    // Every branch's key with its place, and the directions the runs took:
    // the cheap check of the list (--check) reads these.
    {
      std::ofstream Keys(fs::path(OutDir) / (Name + ".keys"));
      std::ofstream TakenFile(fs::path(OutDir) / (Name + ".taken"));
      Keys << "# " << Name << " sha256 " << I.Sha256 << ": rva key source-line\n";
      TakenFile << "# " << Name << " sha256 " << I.Sha256 << "\n";
      for (const Branch& B : I.Branches) {
        Keys << Hex(B.Rva) << " " << B.Key << " " << B.Where << "\n";
        if (I.Jumped.count(B.Rva)) TakenFile << B.Key << " taken\n";
        if (I.FellThrough.count(B.Rva)) TakenFile << B.Key << " not-taken\n";
      }
    }

    // Every direction: taken, or listed.
    unsigned Taken = 0, ListedCount = 0;
    for (const Branch& B : I.Branches)
      for (const char* Direction : {"taken", "not-taken"}) {
        const auto& Marks = std::strcmp(Direction, "taken") == 0 ? I.Jumped : I.FellThrough;
        const bool Reached = Marks.count(B.Rva) != 0;
        Listed* Entry = nullptr;
        for (Listed& L : Unreached)
          if (L.Image == Name && L.Key == B.Key && L.Direction == Direction) Entry = &L;
        if (Entry != nullptr) Entry->Used = true;
        if (Reached) ++Taken;
        if (Reached && Entry != nullptr) {
          std::cerr << UnreachedPath << ":" << Entry->LineNumber << ": listed as unreached, but taken by "
                    << *Marks.at(B.Rva).begin() << ": " << Name << " " << B.Key << " " << Direction << " (" << B.Where
                    << ")\n";
          Failed = true;
        } else if (!Reached && Entry == nullptr) {
          std::cerr << "branch direction taken by no test and not listed: " << Name << " " << B.Key << " " << Direction
                    << " (" << B.Where << ", " << Hex(B.Rva) << ")\n";
          Failed = true;
        } else if (!Reached) {
          ++ListedCount;
        }
      }

    // The lcov tracefile.
    struct FunctionFacts {
      std::string File;
      unsigned Line = ~0u;
      std::set<std::string> Runs;
    };
    std::map<std::string, FunctionFacts> Functions;
    std::map<std::string, std::map<unsigned, std::set<std::string>>> Lines;           // file -> line -> runs
    std::map<std::string, std::map<unsigned, std::vector<std::string>>> BranchLines;  // file -> line -> BRDA parts
    for (UINT32 Rva : I.Instructions) {
      const std::vector<Frame>& F = I.Frames[Rva];
      if (F.empty() || F[0].File.empty() || F[0].Line == 0) continue;
      const auto Ran = I.Executed.find(Rva);
      const std::set<std::string> None;
      const std::set<std::string>& Runs = Ran == I.Executed.end() ? None : Ran->second;
      std::set<std::string>& LineRuns = Lines[F[0].File][F[0].Line];
      LineRuns.insert(Runs.begin(), Runs.end());
      FunctionFacts& Fn = Functions[Outermost(F)];
      if (F.size() == 1 && F[0].Line < Fn.Line) {
        Fn.Line = F[0].Line;
        Fn.File = F[0].File;
      }
      Fn.Runs.insert(Runs.begin(), Runs.end());
    }
    for (auto& [Function, Fn] : Functions)
      if (Fn.File.empty())  // only inlined code at its addresses: its first line there
        for (UINT32 Rva : I.Instructions)
          if (const auto& F = I.Frames[Rva]; !F.empty() && Outermost(F) == Function && !F.back().File.empty()) {
            Fn.File = F.back().File;
            Fn.Line = std::min(Fn.Line, F.back().Line);
          }
    std::map<std::string, unsigned> BlockOf;
    for (const Branch& B : I.Branches) {
      const std::vector<Frame>& F = I.Frames[B.Rva];
      if (F.empty() || F[0].File.empty()) continue;
      const bool Ran = I.Executed.count(B.Rva) != 0;
      const unsigned Block = BlockOf[F[0].File + ":" + std::to_string(F[0].Line)]++;
      for (const auto* Marks : {&I.Jumped, &I.FellThrough}) {
        const auto It = Marks->find(B.Rva);
        const std::string Count = !Ran ? "-" : It == Marks->end() ? "0" : std::to_string(It->second.size());
        BranchLines[F[0].File][F[0].Line].push_back(std::to_string(Block) + "," +
                                                    std::to_string(Marks == &I.Jumped ? 0 : 1) + "," + Count);
      }
    }
    unsigned FunctionsHit = 0, LinesHit = 0, LinesTotal = 0;
    {
      std::ofstream Info(fs::path(OutDir) / (Name + ".info"));
      Info << "TN:" << fs::path(Name).stem().string() << "\n";
      std::set<std::string> Files;
      for (const auto& [File, _] : Lines) Files.insert(File);
      for (const std::string& File : Files) {
        const fs::path Source = fs::path(File).is_absolute() ? fs::path(File) : fs::path(SourceDir) / File;
        Info << "SF:" << Source.string() << "\n";
        unsigned Found = 0, Hit = 0;
        for (const auto& [Function, Fn] : Functions)
          if (Fn.File == File) {
            Info << "FN:" << Fn.Line << "," << Function << "\n";
            Info << "FNDA:" << Fn.Runs.size() << "," << Function << "\n";
            ++Found;
            Hit += !Fn.Runs.empty();
          }
        Info << "FNF:" << Found << "\nFNH:" << Hit << "\n";
        FunctionsHit += Hit;
        unsigned BranchesFound = 0, BranchesHit = 0;
        for (const auto& [Line, Parts] : BranchLines[File])
          for (const std::string& Part : Parts) {
            Info << "BRDA:" << Line << "," << Part << "\n";
            ++BranchesFound;
            BranchesHit += Part.back() != '-' && Part.substr(Part.rfind(',') + 1) != "0";
          }
        Info << "BRF:" << BranchesFound << "\nBRH:" << BranchesHit << "\n";
        unsigned LinesFound = 0, LinesWithHits = 0;
        for (const auto& [Line, Runs] : Lines[File]) {
          Info << "DA:" << Line << "," << Runs.size() << "\n";
          ++LinesFound;
          LinesWithHits += !Runs.empty();
        }
        Info << "LF:" << LinesFound << "\nLH:" << LinesWithHits << "\nend_of_record\n";
        LinesHit += LinesWithHits;
        LinesTotal += LinesFound;
      }
    }
    const unsigned Directions = static_cast<unsigned>(I.Branches.size() * 2);
    Summary << Name << ": functions " << FunctionsHit << "/" << Functions.size() << ", lines " << LinesHit << "/"
            << LinesTotal << ", branch directions " << Taken << " taken / " << ListedCount << " listed / " << Directions
            << " total\n";
  }
  for (const Listed& L : Unreached)
    if (!L.Used && Images.count(L.Image)) {
      std::cerr << UnreachedPath << ":" << L.LineNumber << ": no such branch direction in " << L.Image << ": " << L.Key
                << " " << L.Direction << "\n";
      Failed = true;
    }
  std::ofstream(fs::path(OutDir) / "summary.txt") << Summary.str();
  std::cout << Summary.str();
  return Failed ? 1 : 0;
}
