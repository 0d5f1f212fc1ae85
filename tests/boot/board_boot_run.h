// Runs build/board_boot as a user does, from a shell in a folder of the
// test's choosing, and keeps what it printed and its exit status.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

struct ToolRun {
  int Status;          // the exit status; -1 when it did not exit or did not start
  std::string Output;  // stdout and stderr
};

inline ToolRun RunTool(const std::string& Arguments,
                       const std::filesystem::path& Directory = std::filesystem::temp_directory_path()) {
  const std::string Command =
      "cd '" + Directory.string() + "' && '" + std::string(BOARD_BOOT_PATH) + "' " + Arguments + " 2>&1";
  ToolRun Run{-1, {}};
  FILE* Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) return Run;
  char Buffer[4096];
  for (size_t N; (N = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;) Run.Output.append(Buffer, N);
  const int Raw = pclose(Pipe);
  Run.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  return Run;
}
