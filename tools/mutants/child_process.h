// Running the helper programs the mutation tools need (the disassembler,
// sha256sum, the test programs): argument vectors handed to posix_spawn,
// never a shell, so no file name can change what a command does.
#pragma once

#include <string>
#include <vector>

namespace mutants {

// Runs Argv[0] (searched on PATH) and returns what it wrote to its standard
// output; throws std::runtime_error when it cannot start or exits non-zero.
std::string Capture(const std::vector<std::string>& Argv);

struct RunResult {
  bool Started = false;   // false: the program could not be started at all
  int ExitCode = -1;      // the exit status, or -1 when a signal ended it
  bool TimedOut = false;  // stopped after the time it was given
  double Seconds = 0;
};

// Runs Argv in the folder Directory with Environment ("NAME=value") added to
// this process's, its standard output and error into LogPath, and stops it
// (and every process it started) after TimeoutSeconds.
RunResult Run(const std::vector<std::string>& Argv, const std::vector<std::string>& Environment,
              const std::string& Directory, const std::string& LogPath, double TimeoutSeconds);

}  // namespace mutants
