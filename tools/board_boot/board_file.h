// The simulated board the boot runs on, and its readable description: a
// board file of one setting per line, "key value", with # comments. The
// same keys are the boot tool's options (--key value), applied over the
// board file. A bad line or option is a BoardError that says where it is
// and what is wrong with it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace board_boot {

struct GraphicsModeSize {
  uint32_t Width;
  uint32_t Height;
  bool operator==(const GraphicsModeSize&) const = default;
};

// The network adapter behind the first root port.
enum class NicKind {
  None,       // no adapter
  Vpd,        // an adapter whose VPD names its MAC addresses
  Registers,  // an adapter without VPD: MACs from its BAR registers
};

using MacAddress = std::array<uint8_t, 6>;

struct Board {
  uint8_t Strap = 0;                    // the strap byte at port 0x548 (GPIOs 64..71)
  std::map<unsigned, bool> GpioLevels;  // further GPIO input levels, by GPIO number
  std::vector<uint8_t> SmbusDevices;    // 7-bit addresses that answer on the SMBus
  uint32_t ProcessorSignature = 0;      // CPUID leaf 1 EAX
  NicKind Nic = NicKind::None;
  std::string NicName;                   // the VPD identifier string
  std::vector<MacAddress> VpdMacs;       // the MACs the VPD lists, in order
  std::vector<MacAddress> RegisterMacs;  // registers adapter: the MAC in each port's registers (up to four)
  std::vector<GraphicsModeSize> GraphicsModes;
  std::optional<uint8_t> SetupResolution;  // the Setup variable's resolution byte; none: no variable
  std::string Title;                       // the centred title line
  std::vector<std::string> Text;           // lines printed on the console (UTF-8)
  std::string Screenshot;                  // PNG of the console; empty: none written
  std::string LogFile;                     // a copy of the boot log; empty: none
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

 private:
  Board& B_;
  bool Replacing_ = false;
  std::map<std::string, bool> Replaced_;
};

std::string MacText(const MacAddress& Mac);

}  // namespace board_boot
