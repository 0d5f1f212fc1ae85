// The simulated board the boot runs on, and its readable description: a
// board file of one setting per line, "key value", with # comments. The
// same keys are the boot tool's options (--key value), applied over the
// board file. A bad line or option is a BoardError that says where it is
// and what is wrong with it.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/board/board_description.h"

namespace board_boot {

using GraphicsModeSize = host::GraphicsMode;
using NicKind = host::NicKind;
using MacAddress = host::MacAddress;

// The board: the host board description the board file's settings fill
// (host/board builds the platform from it), and what the boot shows.
struct Board : host::BoardDescription {
  // Beyond the board file's settings, the board as the platform firmware
  // of the earlier phases leaves it (see board_file.cpp).
  Board();

  std::string Title;              // the centred title line
  std::vector<std::string> Text;  // lines printed on the console (UTF-8)
  std::string Screenshot;         // PNG of the console; empty: none written
  std::string LogFile;            // a copy of the boot log; empty: none
};

class BoardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a board file. Where names the source in error messages.
Board ParseBoard(const std::string& Text, const std::string& Where);
Board ReadBoardFile(const std::string& Path);

// Applies one setting, as a board file line or a --Key option gives it.
// Settings that can be given more than once (gpio, vpd-mac, register-mac,
// text) add to the board; the first option of a list key (vpd-mac,
// register-mac, text) replaces the board file's list.
class BoardSettings {
 public:
  explicit BoardSettings(Board& Target) : B_(Target) {}
  void Apply(const std::string& Key, const std::string& Value, const std::string& Where);
  // Options start new lists instead of adding to the board file's.
  void StartOptions() { Replacing_ = true; }
  static bool IsKey(const std::string& Key);
  // Every setting's key, comma-separated, in the one order they are listed in.
  static std::string KeyList();

 private:
  Board& B_;
  bool Replacing_ = false;
  std::map<std::string, bool> Replaced_;
};

std::string MacText(const MacAddress& Mac);

}  // namespace board_boot
