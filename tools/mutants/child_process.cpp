// Helper programs run for the mutation tools: posix_spawn, a process group
// per run so that a timeout stops everything the run started.
#include "tools/mutants/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace mutants {

namespace {

std::vector<char*> Pointers(std::vector<std::string>& Strings) {
  std::vector<char*> Out;
  for (std::string& S : Strings) Out.push_back(S.data());
  Out.push_back(nullptr);
  return Out;
}

}  // namespace

std::string Capture(const std::vector<std::string>& Argv) {
  int Pipe[2];
  if (pipe2(Pipe, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
  std::vector<std::string> Arguments = Argv;
  std::vector<char*> Args = Pointers(Arguments);
  pid_t Child = -1;
  const int Spawned = posix_spawnp(&Child, Args[0], &Actions, nullptr, Args.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  close(Pipe[1]);
  if (Spawned != 0) {
    close(Pipe[0]);
    throw std::runtime_error("cannot run " + Argv[0] + ": " + std::strerror(Spawned));
  }
  std::string Out;
  char Buffer[65536];
  for (ssize_t N; (N = read(Pipe[0], Buffer, sizeof Buffer)) != 0;) {
    if (N < 0) {
      if (errno == EINTR) continue;
      break;
    }
    Out.append(Buffer, static_cast<size_t>(N));
  }
  close(Pipe[0]);
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) throw std::runtime_error(Argv[0] + " failed");
  return Out;
}

RunResult Run(const std::vector<std::string>& Argv, const std::vector<std::string>& Environment,
              const std::string& Directory, const std::string& LogPath, double TimeoutSeconds) {
  std::vector<std::string> Env;
  for (char** E = environ; *E != nullptr; ++E) {
    const std::string Entry = *E;
    const std::string Name = Entry.substr(0, Entry.find('='));
    bool Replaced = false;
    for (const std::string& Added : Environment) Replaced |= Added.substr(0, Added.find('=')) == Name;
    if (!Replaced) Env.push_back(Entry);
  }
  Env.insert(Env.end(), Environment.begin(), Environment.end());
  std::vector<std::string> Arguments = Argv;
  std::vector<char*> Args = Pointers(Arguments), EnvPointers = Pointers(Env);

  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&Actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&Actions, Directory.c_str());
  posix_spawnattr_t Attributes;
  posix_spawnattr_init(&Attributes);
  posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&Attributes, 0);
  const auto Start = std::chrono::steady_clock::now();
  pid_t Child = -1;
  const int Spawned = posix_spawnp(&Child, Args[0], &Actions, &Attributes, Args.data(), EnvPointers.data());
  posix_spawn_file_actions_destroy(&Actions);
  posix_spawnattr_destroy(&Attributes);
  RunResult Result;
  if (Spawned != 0) return Result;
  Result.Started = true;
  auto Elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count(); };
  int Status = 0;
  for (;;) {
    const pid_t Done = waitpid(Child, &Status, WNOHANG);
    if (Done == Child) break;
    if (Done < 0 && errno != EINTR) return Result;
    if (Elapsed() > TimeoutSeconds) {
      Result.TimedOut = true;
      kill(-Child, SIGKILL);
      waitpid(Child, &Status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Result.Seconds = Elapsed();
  if (!Result.TimedOut && WIFEXITED(Status)) Result.ExitCode = WEXITSTATUS(Status);
  return Result;
}

}  // namespace mutants
