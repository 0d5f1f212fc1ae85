// The symbolizer process behind ImageSymbols and the reading of its answers
// (one JSON line per address).
#include "host/runner/image_symbols.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "pe_image/pe_image.h"

// Passed to posix_spawn so the symbolizer runs with this process's environment, PATH included.
extern char** environ;

namespace host {

namespace {

// How long an answer may take: a symbolizer that has not answered by then
// is stopped, and the image has no symbols for the rest of the process.
constexpr int ANSWER_MILLISECONDS = 20000;

// The string value after Key in a JSON line from At on, unescaped; npos in
// At when there is none.
std::string StringAfter(const std::string& Line, const std::string& Key, size_t& At) {
  // Only a string value matches: Key in quotes, a colon, then an opening quote, e.g. "FileName":"
  // for Key FileName. At is left on the value's closing quote, so the next search from At walks on
  // through the line in order.
  const std::string Quoted = "\"" + Key + "\":\"";
  At = Line.find(Quoted, At);
  if (At == std::string::npos) return "";
  std::string Value;
  for (At += Quoted.size(); At < Line.size() && Line[At] != '"'; ++At) {
    if (Line[At] == '\\' && At + 1 < Line.size()) {
      const char Escaped = Line[++At];
      if (Escaped == 'u' && At + 4 < Line.size()) {
        const unsigned long Code = std::strtoul(Line.substr(At + 1, 4).c_str(), nullptr, 16);
        Value += Code < 0x80 ? static_cast<char>(Code) : '?';
        At += 4;
      } else {
        Value += Escaped == 'n' ? '\n' : Escaped == 't' ? '\t' : Escaped;
      }
    } else {
      Value += Line[At];
    }
  }
  return Value;
}

// Returns 0 when Key is absent after At. Digits are read in decimal straight after the colon.
unsigned long NumberAfter(const std::string& Line, const std::string& Key, size_t At) {
  const std::string Quoted = "\"" + Key + "\":";
  At = Line.find(Quoted, At);
  return At == std::string::npos ? 0 : std::strtoul(Line.c_str() + At + Quoted.size(), nullptr, 10);
}

// One frame as the reports print it: "Function file:line", the anonymous
// namespace left out and the path with forward slashes.
std::string Frame(std::string Function, std::string File, unsigned long Line) {
  const std::string Anonymous = "`anonymous namespace'::";
  // Erases every occurrence, so "`anonymous namespace'::Helper" becomes "Helper".
  for (size_t At; (At = Function.find(Anonymous)) != std::string::npos;) Function.erase(At, Anonymous.size());
  for (char& C : File)
    if (C == '\\') C = '/';
  std::string Text = Function.empty() || Function == "??" ? "?" : Function;
  if (!File.empty() && File != "??") Text += " " + File + (Line != 0 ? ":" + std::to_string(Line) : "");
  return Text;
}

}  // namespace

// Entries are never erased, so a returned reference stays valid for the rest of the process. The
// first call for a path builds its entry with the default symbolizer.
ImageSymbols& ImageSymbols::Of(const std::string& Path) {
  static std::mutex Lock;
  static std::map<std::string, std::unique_ptr<ImageSymbols>> All;
  const std::lock_guard<std::mutex> Hold(Lock);
  std::unique_ptr<ImageSymbols>& Symbols = All[Path];
  if (!Symbols) Symbols = std::make_unique<ImageSymbols>(Path);
  return *Symbols;
}

std::string ImageSymbols::DefaultSymbolizer() {
  const char* Search = std::getenv("PATH");
  std::string Folders = Search != nullptr ? Search : "/usr/bin:/bin";
  // Each name is looked for in every PATH folder before the next name is tried, so
  // llvm-symbolizer-14 anywhere on PATH wins.
  for (const char* Name : {"llvm-symbolizer-14", "llvm-symbolizer"}) {
    size_t Begin = 0;
    // An empty folder, including one left by a trailing colon (hence <=), means the current
    // directory: "/a::/b" tries /a, ., /b.
    while (Begin <= Folders.size()) {
      const size_t End = std::min(Folders.find(':', Begin), Folders.size());
      const std::string Candidate = (End > Begin ? Folders.substr(Begin, End - Begin) : ".") + "/" + Name;
      if (access(Candidate.c_str(), X_OK) == 0) return Candidate;
      Begin = End + 1;
    }
  }
  return "";
}

ImageSymbols::ImageSymbols(std::string Path, std::string Symbolizer)
    : Path_(std::move(Path)), Symbolizer_(std::move(Symbolizer)) {}

ImageSymbols::~ImageSymbols() { Stop(); }

// Cached answers come back without touching the symbolizer. Start runs at most once. Only
// successful answers are kept, and once Missing_ is set every new address gets the reason.
std::string ImageSymbols::Describe(UINT32 Rva) {
  if (auto It = Answers_.find(Rva); It != Answers_.end()) return It->second;
  if (!Started_ && !Start()) return "no symbols: " + Missing_;
  if (!Missing_.empty()) return "no symbols: " + Missing_;
  const std::string Answer = Ask(Rva);
  // Ask sets Missing_ on an error reply or when the symbolizer fails; such an answer is not kept.
  if (!Missing_.empty()) return "no symbols: " + Missing_;
  return Answers_[Rva] = Answer;
}

// Set first so that a start that fails is never tried again.
bool ImageSymbols::Start() {
  Started_ = true;
  std::string Name;
  try {
    std::ifstream In(Path_, std::ios::binary);
    Name = pe::SymbolFileName(pe::ReadImage(pe::Bytes(std::istreambuf_iterator<char>(In), {})));
  } catch (const pe::ImageError& Error) {
    Missing_ = std::string("cannot read ") + Path_ + ": " + Error.what();
    return false;
  }
  if (Name.empty()) {
    Missing_ = "the image names no symbol file";
    return false;
  }
  // The symbol file is looked for by its name alone in the image's own folder.
  const std::filesystem::path SymbolFile = std::filesystem::path(Path_).parent_path() / Name;
  std::error_code Ignored;
  // The error_code overload reports a folder that cannot be read as a missing file instead of
  // throwing.
  if (!std::filesystem::exists(SymbolFile, Ignored)) {
    Missing_ = Name + " is not beside the image";
    return false;
  }
  if (Symbolizer_.empty()) {
    Missing_ = "llvm-symbolizer not found";
    return false;
  }

  int Ends[2];
  // One end becomes both the child's standard input and output. SOCK_CLOEXEC keeps both ends out
  // of the child; the dup2 copies on 0 and 1 do not carry the flag.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Ends) != 0) {
    Missing_ = "cannot talk to " + Symbolizer_;
    return false;
  }
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Ends[1], 0);
  posix_spawn_file_actions_adddup2(&Actions, Ends[1], 1);
  // Standard error goes to /dev/null so the symbolizer's warnings do not mix into the reports.
  posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
  // --relative-address makes the symbolizer take Rva values directly. JSON output gives one line
  // per address, as Ask expects.
  const std::string Object = "--obj=" + Path_;
  std::vector<std::string> Arguments = {Symbolizer_, Object, "--relative-address", "--functions=short",
                                        "--output-style=JSON"};
  std::vector<char*> Argv;
  for (std::string& A : Arguments) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  const int Spawned = posix_spawn(&Child_, Symbolizer_.c_str(), &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  // The parent drops the child's end, so a read sees end of file once the child exits.
  close(Ends[1]);
  Socket_ = Ends[0];
  // Child_ is reset so that Stop only closes the socket and waits for no process.
  if (Spawned != 0) {
    Child_ = -1;
    Stop();
    Missing_ = "cannot run " + Symbolizer_;
    return false;
  }
  return true;
}

void ImageSymbols::Stop() {
  if (Socket_ >= 0) close(Socket_);
  Socket_ = -1;
  // Every field is reset to -1, so Stop may run again from the destructor. waitpid reaps the
  // terminated child.
  if (Child_ > 0) {
    kill(Child_, SIGTERM);
    waitpid(Child_, nullptr, 0);
  }
  Child_ = -1;
}

std::string ImageSymbols::Ask(UINT32 Rva) {
  char Question[24];
  // The question is the address in hex with a newline, e.g. "0x1a2b\n"; 24 bytes hold any 32-bit
  // value.
  const int Length = std::snprintf(Question, sizeof Question, "0x%x\n", Rva);
  for (int Sent = 0; Sent < Length;) {
    // MSG_NOSIGNAL turns a write to a dead symbolizer into an error return instead of SIGPIPE.
    const ssize_t N = send(Socket_, Question + Sent, static_cast<size_t>(Length - Sent), MSG_NOSIGNAL);
    if (N <= 0) {
      Stop();
      Missing_ = Symbolizer_ + " stopped";
      return "";
    }
    Sent += static_cast<int>(N);
  }
  size_t End;
  // Reads until a whole line is buffered, and bytes past it stay in Pending_. A timeout, a read
  // error or end of file stops the symbolizer for good.
  while ((End = Pending_.find('\n')) == std::string::npos) {
    pollfd Wait{Socket_, POLLIN, 0};
    char Buffer[4096];
    const ssize_t N = poll(&Wait, 1, ANSWER_MILLISECONDS) == 1 ? read(Socket_, Buffer, sizeof Buffer) : -1;
    if (N <= 0) {
      Stop();
      Missing_ = Symbolizer_ + " did not answer";
      return "";
    }
    Pending_.append(Buffer, static_cast<size_t>(N));
  }
  const std::string Line = Pending_.substr(0, End);
  Pending_.erase(0, End + 1);

  size_t At = 0;
  // A "Message" key marks an error reply. Its text becomes the reason, and because Missing_ is
  // set, no further questions are asked.
  const std::string Error = StringAfter(Line, "Message", At);
  if (At != std::string::npos) {
    Missing_ = Error;
    return "";
  }
  std::string Text;
  // Each frame is a FileName followed by the next FunctionName. Line is searched only from just
  // past that FileName value.
  for (At = 0;;) {
    const std::string File = StringAfter(Line, "FileName", At);
    if (At == std::string::npos) break;
    const size_t FrameStart = At;
    const std::string Function = StringAfter(Line, "FunctionName", At);
    if (At == std::string::npos) break;
    // Frames with neither file nor function are skipped, so an address the symbol file lacks
    // yields "".
    if (File.empty() && Function == "??") continue;
    // The first frame kept is printed first and later ones are joined, e.g. "Inner a.c:3, inlined
    // into Outer a.c:10".
    Text += (Text.empty() ? "" : ", inlined into ") + Frame(Function, File, NumberAfter(Line, "Line", FrameStart));
  }
  return Text;
}

}  // namespace host
