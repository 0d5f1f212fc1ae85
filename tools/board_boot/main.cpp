// board_boot: boots a simulated board through the three shipped images on
// the emulated CPU and prints the boot log.
//
//   board_boot [--board FILE] [--images DIR] [--trace] [--KEY VALUE ...]
//
// --board: the board file (default: the default board, tools/boards/default.board).
// --images: the folder holding the three .efi images (default: the build folder).
// --trace: every hardware access and service call in the log too.
// --KEY VALUE: any board file setting, over the board file's
//   (e.g. --strap 0x11, --cpu 0x406F1, --gpio "47 low", --graphics 1024x768,
//   --setup-resolution 0x02, --text "hello", --screenshot none).
//
// Exit status: 0 the boot completed; 1 an image faulted or a module reported
// an unexpected error; 2 a bad option or board file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/runner/image_coverage.h"
#include "tools/board_boot/boot.h"

namespace {

std::string Usage() {
  return "usage: board_boot [--board FILE] [--images DIR] [--trace] [--KEY VALUE ...]\n"
         "KEY is any board file setting: " +
         board_boot::BoardSettings::KeyList() + "\n";
}

int BadUsage(const std::string& What) {
  std::cerr << "board_boot: " << What << "\n" << Usage();
  return board_boot::BAD_BOARD;
}

}  // namespace

int main(int argc, char** argv) {
  std::string BoardPath = BOARD_BOOT_DEFAULT_BOARD;
  board_boot::BootOptions Options;
  Options.ImageDirectory = BOARD_BOOT_IMAGE_DIRECTORY;
  std::vector<std::pair<std::string, std::string>> Settings;
  for (int K = 1; K < argc; ++K) {
    const std::string Arg = argv[K];
    if (Arg == "--help" || Arg == "-h") {
      std::cout << Usage();
      return 0;
    }
    if (Arg == "--trace") {
      Options.Trace = true;
      continue;
    }
    if (Arg.rfind("--", 0) != 0) return BadUsage("unexpected argument \"" + Arg + "\"");
    const std::string Key = Arg.substr(2);
    if (Key != "board" && Key != "images" && !board_boot::BoardSettings::IsKey(Key))
      return BadUsage("unknown option \"" + Arg + "\"");
    if (K + 1 >= argc) return BadUsage("option " + Arg + " needs a value");
    const std::string Value = argv[++K];
    if (Key == "board")
      BoardPath = Value;
    else if (Key == "images")
      Options.ImageDirectory = Value;
    else
      Settings.emplace_back(Key, Value);
  }

  board_boot::Board Board;
  try {
    Board = board_boot::ReadBoardFile(BoardPath);
    board_boot::BoardSettings Over(Board);
    Over.StartOptions();
    for (const auto& [Key, Value] : Settings) {
      // Texts and paths come as they are on the command line; the board
      // file's form quotes them.
      std::string FileForm = Value;
      if ((Key == "text" || Key == "title" || Key == "nic-name") && (Value.empty() || Value.front() != '"')) {
        FileForm = "\"";
        for (char C : Value) FileForm += (C == '"' || C == '\\') ? std::string("\\") + C : std::string(1, C);
        FileForm += "\"";
      }
      Over.Apply(Key, FileForm, "option --" + Key);
    }
  } catch (const board_boot::BoardError& E) {
    std::cerr << "board_boot: " << E.what() << "\n";
    return board_boot::BAD_BOARD;
  }

  // The boot's run, when the images' coverage is recorded.
  host::image_coverage::SetRun("boot:" + std::filesystem::path(BoardPath).filename().string());
  std::ostringstream Log;
  const int Status = board_boot::Boot(Board, Options, Log);
  std::cout << Log.str() << std::flush;
  if (!Board.LogFile.empty()) {
    std::ofstream Out(Board.LogFile);
    Out << Log.str();
    if (!Out) {
      std::cerr << "board_boot: cannot write the log to " << Board.LogFile << "\n";
      return board_boot::BOOT_FAILED;
    }
  }
  return Status;
}
