// The board boot: the three shipped images run on the emulated CPU against
// the host platform set up as a Board, in the order firmware runs them,
// with a log line per step and a summary per hardware block.
#pragma once

#include <ostream>
#include <string>

#include "tools/board_boot/board_file.h"

namespace board_boot {

struct BootOptions {
  std::string ImageDirectory;  // holds BoardHooksPei.efi, BoardHooksDxe.efi, GraphicConsoleDxe.efi
  bool Trace = false;          // every hardware access and service call too
};

// Exit statuses of the boot tool.
constexpr int BOOT_COMPLETED = 0;
constexpr int BOOT_FAILED = 1;  // an image faulted or a module reported an unexpected error
constexpr int BAD_BOARD = 2;    // a bad option or board file (no boot)

// Boots the board and writes the log to Log; returns kBootCompleted or kBootFailed.
int Boot(const Board& Target, const BootOptions& Options, std::ostream& Log);

}  // namespace board_boot
