// mutant_runner: runs the mutants of one shipped image under the tests that
// execute each mutated instruction, and reports which a test kills.
//
//   mutant_runner --image build/BoardHooksPei.efi --build build --source . \
//                 --sites build/coverage/BoardHooksPei.efi.sites \
//                 --equivalents tests/mutants/BoardHooksPei.efi.equivalent \
//                 --out build/mutants [--trust-equivalents 1] [--jobs 2] \
//                 [--site RVA]...
//
// For each mutation site (tools/mutants/mutation_sites.h) the site map names
// the runs that executed its instruction; the runner writes the mutant,
// points the runs at it (FIRMWARE_IMAGE_OVERRIDE) and runs them grouped by
// program and mode, stopping at the first failure: a failing run, a crash,
// or a run past its time (ten times the shipped image's, at least a minute:
// a mutant may loop) kills the mutant. A boot also kills it when its log,
// less its measures of time, stack and pool, differs from the shipped
// image's. The order is the cheapest to kill first: the runs that killed the
// latest mutants (a neighbouring site mostly falls to the same row), then
// the rest, then the tests that took a second or more on the shipped image
// (a soak, a packaging round trip); within each, the cheapest group first.
// Runs of the TE image (mode image-te) are left out: the TE image in the
// packaged volume is made from the shipped PE image, not from the mutant.
// Before any mutant, the shipped image runs every selected run; a run that
// fails there is left out and listed, so that no unrelated failure kills a
// mutant. Two mutants run at a time (--jobs).
//
// A mutant no run kills is a survivor; it is explained when the image's
// equivalent-mutant file lists it. With --trust-equivalents 1 a listed
// mutant is reported as explained without being run (its runs are the
// longest: a survivor runs every test that executes its site); with 0 it
// runs, and a listed mutant that a run kills is reported killed. The
// report, <out>/<image>.txt, has a line per site and a summary; the exit
// status is 1 when a survivor is neither killed nor explained (or the map is
// not the image's), 0 otherwise.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tools/mutants/child_process.h"
#include "tools/mutants/equivalent_mutants.h"
#include "tools/mutants/mutation_sites.h"
#include "tools/mutants/site_map.h"

namespace fs = std::filesystem;
using namespace mutants;

namespace {

struct Options {
  std::string Image, Build, Source, Out, Sites, Equivalents;
  unsigned Jobs = 2;
  std::set<UINT32> Only;
  bool TrustEquivalents = false;
};

enum class RunKind { Gtest, Boot, Fuzz };

// Runs of one program in one mode: run together, one process.
struct Group {
  RunKind Kind = RunKind::Gtest;
  std::string Program, Mode;  // gtest: program and mode; boot: board file; fuzz: target
  std::string Key() const {
    return (Kind == RunKind::Gtest  ? "gtest:" + Program + ":" + Mode
            : Kind == RunKind::Boot ? "boot:" + Program
                                    : "fuzz:" + Program);
  }
  bool operator<(const Group& O) const { return Key() < O.Key(); }
};

struct Run {
  Group Of;
  std::string Name;  // test name, seed file; empty for a boot
};

bool ParseRun(const std::string& Id, Run* Out) {
  std::vector<std::string> Parts;
  size_t Begin = 0;
  for (int I = 0; I < 3; ++I) {
    const size_t Colon = Id.find(':', Begin);
    if (Colon == std::string::npos) break;
    Parts.push_back(Id.substr(Begin, Colon - Begin));
    Begin = Colon + 1;
  }
  Parts.push_back(Id.substr(Begin));
  if (Parts[0] == "gtest" && Parts.size() == 4)
    *Out = {{RunKind::Gtest, Parts[1], Parts[2]}, Parts[3]};
  else if (Parts[0] == "boot" && Parts.size() == 2)
    *Out = {{RunKind::Boot, Parts[1], ""}, ""};
  else if (Parts[0] == "fuzz" && Parts.size() == 3)
    *Out = {{RunKind::Fuzz, Parts[1], ""}, Parts[2]};
  else if (Parts[0] == "fuzz" && Parts.size() == 4)
    *Out = {{RunKind::Fuzz, Parts[1], ""}, Parts[2] + ":" + Parts[3]};
  else
    return false;
  return true;
}

// A run as the killers' list names it: a test by its group and name, a boot
// or a fuzz group (whose seeds run as one process) by its group.
std::string KillerId(const Run& R) { return R.Of.Kind == RunKind::Gtest ? R.Of.Key() + ":" + R.Name : R.Of.Key(); }

const char* KindName(SiteKind Kind) {
  switch (Kind) {
    case SiteKind::Branch: return "branch";
    case SiteKind::Compare: return "compare";
    case SiteKind::Call: return "call";
    case SiteKind::Operand: return "operand";
    case SiteKind::NotMutated: break;
  }
  return "other";
}

std::string Join(const std::vector<std::string>& Names, const char* Between) {
  std::string Text;
  for (const std::string& N : Names) Text += (Text.empty() ? "" : Between) + N;
  return Text;
}

std::string ReadText(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// A boot's log as it compares: without the measures of the run itself (the
// emulation's time and instruction count, each function's stack and pool
// use: its "Use" lines), which any change of path moves.
std::string BootLog(const std::string& Path) {
  std::istringstream In(ReadText(Path));
  std::string Kept;
  for (std::string Line; std::getline(In, Line);)
    if (Line.find("instructions on the emulated CPU") == std::string::npos && Line.rfind("Use ", 0) != 0)
      Kept += Line + "\n";
  return Kept;
}

// The tests a GoogleTest log names as failed.
std::vector<std::string> FailedTests(const std::string& LogPath) {
  std::istringstream In(ReadText(LogPath));
  std::set<std::string> Seen;
  std::vector<std::string> Failed;
  const std::string Marker = "[  FAILED  ] ";
  for (std::string Line; std::getline(In, Line);) {
    if (Line.rfind(Marker, 0) != 0) continue;
    std::string Name = Line.substr(Marker.size());
    Name = Name.substr(0, Name.find(' '));
    if (!Name.empty() && Name.back() == ',') Name.pop_back();  // ", where GetParam() = ..."
    if (Name.find('.') == std::string::npos) continue;
    if (Seen.insert(Name).second) Failed.push_back(Name);
  }
  return Failed;
}

// Each passed test of a GoogleTest log with its time: "[       OK ] A.B (12 ms)".
std::map<std::string, double> TestSeconds(const std::string& LogPath) {
  std::istringstream In(ReadText(LogPath));
  std::map<std::string, double> Seconds;
  const std::string Marker = "[       OK ] ";
  for (std::string Line; std::getline(In, Line);) {
    if (Line.rfind(Marker, 0) != 0) continue;
    const size_t Open = Line.rfind(" (");
    if (Open == std::string::npos || Open < Marker.size()) continue;
    Seconds[Line.substr(Marker.size(), Open - Marker.size())] = std::strtod(Line.c_str() + Open + 2, nullptr) / 1000;
  }
  return Seconds;
}

class Runner {
 public:
  explicit Runner(Options O) : O_(std::move(O)), ImageName_(fs::path(O_.Image).filename().string()) {
    std::ifstream In(O_.Image, std::ios::binary);
    File_.assign(std::istreambuf_iterator<char>(In), {});
    Sites_ = FindMutationSites(O_.Image);
    Work_ = O_.Out + "/" + ImageName_ + ".work";
    fs::create_directories(Work_);
  }

  int Mutate();

 private:
  struct Outcome {
    bool Killed = false;
    std::string By;  // the run (or group) that failed, and how
    double Seconds = 0;
  };

  // Runs Names of G on the image at ImagePath (the shipped one when empty).
  RunResult Execute(const Group& G, const std::vector<std::string>& Names, const std::string& ImagePath,
                    const std::string& Log, double Timeout, bool FailFast) const {
    std::vector<std::string> Argv, Env;
    if (!ImagePath.empty()) Env.push_back("FIRMWARE_IMAGE_OVERRIDE=" + ImageName_ + "=" + ImagePath);
    // As the test command runs them; the fuzz targets as the coverage run does.
    Env.push_back(G.Kind == RunKind::Fuzz ? "ASAN_OPTIONS=detect_leaks=0"
                                          : "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0");
    Env.push_back("UBSAN_OPTIONS=print_stacktrace=1");
    if (G.Kind == RunKind::Gtest) {
      Env.push_back("FIRMWARE_TEST_MODE=" + G.Mode);
      // The library's tables run on the copy of the image being mutated.
      Env.push_back("LIBRARY_IMAGE=" + O_.Image);
      Argv = {O_.Build + "/tests/" + G.Program};
      if (!Names.empty()) Argv.push_back("--gtest_filter=" + Join(Names, ":"));
      if (FailFast) Argv.push_back("--gtest_fail_fast");
    } else if (G.Kind == RunKind::Boot) {
      // The boards the coverage run boots: the default board and the boot tests' second.
      std::string Board = O_.Source + "/tools/boards/" + G.Program;
      if (!fs::exists(Board)) Board = O_.Source + "/tests/boot/" + G.Program;
      Argv = {O_.Build + "/board_boot", "--board", Board, "--screenshot", "none"};
    } else {
      Argv = {O_.Build + "/tests/fuzz/" + G.Program, "-timeout=20"};
      for (const std::string& Seed : Names) Argv.push_back(O_.Source + "/tests/fuzz/corpus/" + G.Program + "/" + Seed);
    }
    // In the work folder: a run's own files (a boot's log file) stay there.
    return mutants::Run(Argv, Env, Work_, Log, Timeout);
  }

  bool Passed(const Group& G, const RunResult& R, const std::string& Log) const {
    if (R.TimedOut || R.ExitCode != 0) return false;
    if (G.Kind == RunKind::Boot) return BootLog(Log) == BootLogs_.at(G.Program);
    return true;
  }

  void Say(const std::string& Line) {
    const std::lock_guard<std::mutex> Hold(Print_);
    std::printf("%s\n", Line.c_str());
    std::fflush(stdout);
  }

  Options O_;
  std::string ImageName_, Work_;
  std::vector<UINT8> File_;
  std::vector<MutationSite> Sites_;
  std::map<std::string, std::string> BootLogs_;  // by board file, the shipped image's
  std::map<Group, double> BaselineSeconds_;
  std::mutex Print_;  // also guards Killers_
  // The runs that killed the latest mutants, latest first (KillerId).
  std::vector<std::string> Killers_;
  // The tests (group key and name) that took a second or more on the
  // shipped image.
  std::set<std::string> SlowTests_;
};

int Runner::Mutate() {
  const auto Start = std::chrono::steady_clock::now();
  const SiteMap Map = ReadSiteMap(O_.Sites);
  if (Map.Image != ImageName_ || Map.Sha256 != Sha256Of(O_.Image)) {
    std::fprintf(stderr, "mutant_runner: %s is the map of another build of %s; run the image coverage again\n",
                 O_.Sites.c_str(), ImageName_.c_str());
    return 1;
  }
  const std::vector<EquivalentMutant> Equivalents = ReadEquivalentMutants(O_.Equivalents);
  const std::vector<SiteKey> Keys = KeysOf(O_.Image, Sites_);

  // The sites to run and each one's runs, the TE image's left out.
  std::vector<const MutationSite*> Chosen;
  std::map<Group, std::set<std::string>> Selected;
  std::map<const MutationSite*, std::vector<Run>> RunsOf;
  std::set<std::string> Unrepeatable;
  for (const MutationSite& S : Sites_) {
    if (!O_.Only.empty() && !O_.Only.count(S.Rva)) continue;
    Chosen.push_back(&S);
    auto It = Map.Runs.find(S.BranchRva);
    if (It == Map.Runs.end() || S.Kind == SiteKind::NotMutated) continue;
    for (const std::string& Id : It->second) {
      Run R;
      // A run the map names only by its program (a fuzz target on a whole
      // corpus) cannot be repeated alone: listed, not run.
      if (!ParseRun(Id, &R)) {
        Unrepeatable.insert(Id);
        continue;
      }
      if (R.Of.Kind == RunKind::Gtest && R.Of.Mode == "image-te") continue;
      RunsOf[&S].push_back(R);
      Selected[R.Of].insert(R.Name);
    }
  }

  // The shipped image passes every selected run, or the run is left out.
  std::set<std::string> Excluded;
  Say(ImageName_ + ": " + std::to_string(Chosen.size()) + " sites; the shipped image under " +
      std::to_string(Selected.size()) + " run groups first");
  for (auto& [G, Names] : Selected) {
    const std::vector<std::string> List(Names.begin(), Names.end());
    const std::string Log = Work_ + "/baseline.log";
    RunResult R = Execute(G, List, "", Log, 1800, false);
    if (!R.Started) throw std::runtime_error("cannot start the runs of " + G.Key());
    if (G.Kind == RunKind::Boot && R.ExitCode == 0 && !R.TimedOut) BootLogs_[G.Program] = BootLog(Log);
    if (G.Kind == RunKind::Gtest)
      for (const auto& [Name, Seconds] : TestSeconds(Log))
        if (Seconds >= 1.0) SlowTests_.insert(G.Key() + ":" + Name);
    if (R.ExitCode != 0 || R.TimedOut) {
      // Find the runs that fail on their own and leave them out.
      for (const std::string& Name : List) {
        const RunResult One = Execute(G, {Name}, "", Log, 600, false);
        if (One.ExitCode != 0 || One.TimedOut) {
          Excluded.insert(G.Key() + ":" + Name);
          Say("  left out, fails on the shipped image: " + G.Key() + ":" + Name);
        }
      }
    }
    BaselineSeconds_[G] = R.Seconds;
  }

  struct Result {
    std::string Status;  // killed, survived, equivalent, not covered, not mutated
    std::string Detail;
  };
  std::vector<Result> Results(Chosen.size());
  std::atomic<size_t> Next{0}, Done{0};
  auto Work = [&] {
    for (size_t I; (I = Next++) < Chosen.size();) {
      const MutationSite& S = *Chosen[I];
      Result& Out = Results[I];
      const SourcePlace Place = [&] {
        const std::lock_guard<std::mutex> Hold(Print_);
        return PlaceOf(O_.Image, S.Rva);
      }();
      std::vector<Run> Runs;
      for (const Run& R : RunsOf[&S])
        if (!Excluded.count(R.Of.Key() + ":" + R.Name)) Runs.push_back(R);
      const SiteKey& Key = Keys[static_cast<size_t>(&S - Sites_.data())];
      const EquivalentMutant* Explained = nullptr;
      for (const EquivalentMutant& E : Equivalents)
        if (E.Function == Key.Function && E.Change == Key.Change && E.Index == Key.Index) Explained = &E;
      if (S.Kind == SiteKind::NotMutated) {
        Out = {"not mutated", S.Reason};
      } else if (Explained != nullptr && O_.TrustEquivalents && !Runs.empty()) {
        Out = {"equivalent", Explained->Why + " (not run)"};
      } else if (Runs.empty()) {
        Out = {"not covered", Map.Runs.count(S.BranchRva) ? "only the TE image's runs execute it" : ""};
      } else {
        // One instruction may hold several sites: the file names count them.
        const std::string Name = Hex(S.Rva) + "-" + std::to_string(I);
        const std::string MutantPath = Work_ + "/" + Name + ".efi";
        {
          const std::vector<UINT8> Bytes = MakeMutant(File_, S);
          std::ofstream(MutantPath, std::ios::binary)
              .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
        }
        // The runs that killed the latest mutants first (neighbouring sites
        // fall to the same row), then the rest, then the tests that took a
        // second or more on the shipped image (a soak); each stage by
        // group, cheapest group first.
        std::vector<Run> First, Rest, Last;
        {
          const std::lock_guard<std::mutex> Hold(Print_);
          for (const Run& R : Runs) {
            const bool Killer = std::find(Killers_.begin(), Killers_.end(), KillerId(R)) != Killers_.end();
            const bool Slow = SlowTests_.count(R.Of.Key() + ":" + R.Name) != 0;
            (Slow ? Last : Killer ? First : Rest).push_back(R);
          }
        }
        const auto MutantStart = std::chrono::steady_clock::now();
        const std::string Log = Work_ + "/" + Name + ".log";
        Out = {"survived", std::to_string(Runs.size()) + " runs"};
        for (const std::vector<Run>* Stage : {&First, &Rest, &Last}) {
          std::map<Group, std::vector<std::string>> ByGroup;
          for (const Run& R : *Stage) ByGroup[R.Of].push_back(R.Name);
          std::vector<Group> Order;
          for (const auto& [G, Names] : ByGroup) Order.push_back(G);
          std::stable_sort(Order.begin(), Order.end(),
                           [&](const Group& A, const Group& B) { return BaselineSeconds_[A] < BaselineSeconds_[B]; });
          for (const Group& G : Order) {
            const double Timeout = std::max(60.0, 10 * BaselineSeconds_[G]);
            const RunResult R = Execute(G, ByGroup[G], MutantPath, Log, Timeout, true);
            // A program that cannot start (missing, being relinked) kills nothing.
            if (!R.Started) {
              Out = {"not run", "cannot start " + G.Key()};
              break;
            }
            if (Passed(G, R, Log)) continue;
            std::string By = G.Key(), Killer = G.Key();
            if (G.Kind == RunKind::Gtest) {
              const std::vector<std::string> Failed = FailedTests(Log);
              By += Failed.empty() ? "" : ":" + Failed.front();
              if (!Failed.empty()) Killer = KillerId({G, Failed.front()});
            }
            By += R.TimedOut ? " (timed out)" : R.ExitCode == 0 ? " (boot log differs)" : "";
            Out = {"killed", "by " + By};
            {
              const std::lock_guard<std::mutex> Hold(Print_);
              Killers_.erase(std::remove(Killers_.begin(), Killers_.end(), Killer), Killers_.end());
              Killers_.insert(Killers_.begin(), Killer);
              if (Killers_.size() > 8) Killers_.pop_back();
            }
            break;
          }
          if (Out.Status != "survived") break;
        }
        const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - MutantStart).count();
        if (Out.Status == "killed") fs::remove(Log);
        fs::remove(MutantPath);
        char Time[32];
        std::snprintf(Time, sizeof Time, " (%.1f s)", Seconds);
        Out.Detail += Time;
      }
      if (Out.Status == "survived" && Explained != nullptr) Out = {"equivalent", Explained->Why};
      Out.Detail = Hex(S.Rva) + " " + Key.Text() + " " + Place.Line + "  " + S.Instruction +
                   (S.Kind == SiteKind::NotMutated ? "" : " -> " + S.Mutated) + "  [" + S.Change + "]  " + Out.Status +
                   (Out.Detail.empty() ? "" : " " + Out.Detail);
      Say("[" + std::to_string(++Done) + "/" + std::to_string(Chosen.size()) + "] " + Out.Detail);
    }
  };
  std::vector<std::thread> Workers;
  for (unsigned J = 0; J < std::max(1u, O_.Jobs); ++J) Workers.emplace_back(Work);
  for (std::thread& T : Workers) T.join();

  std::map<std::string, size_t> Count;
  for (const Result& R : Results) ++Count[R.Status];
  // The same counts for each kind of site.
  std::map<SiteKind, std::map<std::string, size_t>> ByKind;
  for (size_t I = 0; I < Chosen.size(); ++I) ++ByKind[Chosen[I]->Kind][Results[I].Status];
  std::string Kinds;
  for (auto& [Kind, Of] : ByKind) {
    if (Kind == SiteKind::NotMutated) continue;
    size_t Total = 0;
    for (const auto& [Status, N] : Of) Total += N;
    char Line[256];
    std::snprintf(Line, sizeof Line, "%s  %-8s %4zu sites: killed %zu, equivalent %zu, unexplained %zu, not covered %zu\n",
                  ImageName_.c_str(), KindName(Kind), Total, Of["killed"], Of["equivalent"], Of["survived"],
                  Of["not covered"]);
    Kinds += Line;
  }
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  char Summary[512];
  std::snprintf(Summary, sizeof Summary,
                "%s: %zu sites: killed %zu, survived %zu (%zu explained as equivalent, %zu unexplained), "
                "not covered %zu, not mutated %zu, not run %zu; %.0f s on %u jobs",
                ImageName_.c_str(), Chosen.size(), Count["killed"], Count["survived"] + Count["equivalent"],
                Count["equivalent"], Count["survived"], Count["not covered"], Count["not mutated"], Count["not run"],
                Seconds, O_.Jobs);
  std::ofstream Report(O_.Out + "/" + ImageName_ + ".txt", std::ios::trunc);
  Report << "# Mutants of " << ImageName_ << " (sha256 " << Map.Sha256 << "), runs from " << O_.Sites << "\n";
  Report << "# rva key (function change#k) source-line  instruction -> mutant  [change]  outcome\n";
  for (const std::string& E : Excluded) Report << "# left out, fails on the shipped image: " << E << "\n";
  for (const std::string& U : Unrepeatable) Report << "# left out, cannot be repeated alone: " << U << "\n";
  for (const Result& R : Results) Report << R.Detail << "\n";
  for (const Result& R : Results)
    if (R.Status == "survived") Report << "UNEXPLAINED SURVIVOR: " << R.Detail << "\n";
  Report << Kinds << Summary << "\n";
  Say(Kinds + Summary);
  if (Count["not run"] != 0) {
    Say("mutant_runner: " + std::to_string(Count["not run"]) + " mutants not run: a program could not be started");
    return 1;
  }
  if (Count["survived"] != 0) {
    Say("mutant_runner: " + std::to_string(Count["survived"]) + " survivors neither killed nor listed in " +
        O_.Equivalents + " (see " + O_.Out + "/" + ImageName_ + ".txt)");
    return 1;
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: mutant_runner --image IMAGE --build DIR --source DIR --sites MAP --out DIR "
               "[--equivalents FILE] [--trust-equivalents 0|1] [--jobs N] [--site RVA]...\n");
  return 2;
}

}  // namespace

int main(int Argc, char** Argv) {
  Options O;
  for (int I = 1; I < Argc; ++I) {
    const std::string Flag = Argv[I];
    if (I + 1 >= Argc) return Usage();
    const std::string Value = Argv[++I];
    if (Flag == "--image")
      O.Image = Value;
    else if (Flag == "--build")
      O.Build = Value;
    else if (Flag == "--source")
      O.Source = Value;
    else if (Flag == "--out")
      O.Out = Value;
    else if (Flag == "--sites")
      O.Sites = Value;
    else if (Flag == "--equivalents")
      O.Equivalents = Value;
    else if (Flag == "--jobs")
      O.Jobs = static_cast<unsigned>(std::strtoul(Value.c_str(), nullptr, 10));
    else if (Flag == "--trust-equivalents")
      O.TrustEquivalents = Value == "1";
    else if (Flag == "--site")
      O.Only.insert(static_cast<UINT32>(std::strtoul(Value.c_str(), nullptr, 0)));
    else
      return Usage();
  }
  if (O.Image.empty() || O.Build.empty() || O.Source.empty() || O.Sites.empty() || O.Out.empty()) return Usage();
  // The runs start in the work folder: every path absolute.
  for (std::string* Path : {&O.Image, &O.Build, &O.Source, &O.Out, &O.Sites, &O.Equivalents})
    if (!Path->empty()) *Path = fs::absolute(*Path).lexically_normal().string();
  try {
    Runner R(O);
    return R.Mutate();
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "mutant_runner: %s\n", Error.what());
    return 1;
  }
}
