// Board files and options: one setting per line, "key value", values in
// the forms the keys below take; # starts a comment outside quotes.
#include "tools/board_boot/board_file.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/board/board.h"

namespace board_boot {

namespace {

constexpr unsigned GPIO_COUNT = 96;
constexpr size_t MOST_VPD_MACS = 8;
constexpr size_t ADAPTER_PORTS = 4;

// The settings, in the order the usage text and error messages list them,
// and whether a board file may give them more than once. The one list of
// them: the boot tool's usage and the unknown-setting error are made from it.
struct Key {
  const char* Name;
  bool Repeats;
};
constexpr Key KEYS[] = {
    {"strap", false},    {"smbus-devices", false}, {"gpio", true},   {"cpu", false},
    {"nic", false},      {"nic-name", false},      {"vpd-mac", true}, {"register-mac", true},
    {"graphics", false}, {"setup-resolution", false}, {"title", false}, {"text", true},
    {"screenshot", false}, {"log", false},
};

const Key* FindKey(const std::string& Name) {
  for (const Key& K : KEYS)
    if (Name == K.Name) return &K;
  return nullptr;
}

[[noreturn]] void Fail(const std::string& Where, const std::string& What) { throw BoardError(Where + ": " + What); }

std::string Trim(const std::string& S) {
  size_t First = 0, Last = S.size();
  while (First < Last && std::isspace(static_cast<unsigned char>(S[First]))) ++First;
  while (Last > First && std::isspace(static_cast<unsigned char>(S[Last - 1]))) --Last;
  return S.substr(First, Last - First);
}

std::vector<std::string> Words(const std::string& S) {
  std::istringstream In(S);
  std::vector<std::string> All;
  for (std::string W; In >> W;) All.push_back(W);
  return All;
}

// A number in decimal or 0x hex, at most Max.
uint64_t Number(const std::string& Text, uint64_t Max, const std::string& Where, const std::string& What) {
  const bool Hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const std::string Digits = Hex ? Text.substr(2) : Text;
  if (Digits.empty() || Digits.size() > 16) Fail(Where, What + " \"" + Text + "\" is not a number");
  uint64_t Value = 0;
  for (char C : Digits) {
    const bool Ok = Hex ? std::isxdigit(static_cast<unsigned char>(C)) : std::isdigit(static_cast<unsigned char>(C));
    if (!Ok) Fail(Where, What + " \"" + Text + "\" is not a number");
    const uint64_t Digit = std::isdigit(static_cast<unsigned char>(C)) ? C - '0' : (std::tolower(C) - 'a' + 10);
    if (Value > (Max - Digit) / (Hex ? 16 : 10)) {
      char Limit[32];
      std::snprintf(Limit, sizeof Limit, "0x%llX", static_cast<unsigned long long>(Max));
      Fail(Where, What + " \"" + Text + "\" is larger than " + Limit);
    }
    Value = Value * (Hex ? 16 : 10) + Digit;
  }
  return Value;
}

std::string OneWord(const std::string& Value, const std::string& Where, const std::string& Key) {
  const std::vector<std::string> W = Words(Value);
  if (W.size() != 1) Fail(Where, Key + " takes one value, got " + std::to_string(W.size()));
  return W[0];
}

// A double-quoted string with \" and \\ escapes, nothing after it.
std::string Quoted(const std::string& Value, const std::string& Where, const std::string& Key) {
  if (Value.size() < 2 || Value.front() != '"')
    Fail(Where, Key + " takes a text in double quotes, got \"" + Value + "\"");
  std::string Out;
  size_t K = 1;
  for (; K < Value.size() && Value[K] != '"'; ++K) {
    if (Value[K] == '\\' && K + 1 < Value.size() && (Value[K + 1] == '"' || Value[K + 1] == '\\')) ++K;
    Out += Value[K];
  }
  if (K >= Value.size()) Fail(Where, Key + ": the text has no closing quote");
  if (!Trim(Value.substr(K + 1)).empty())
    Fail(Where, Key + ": unexpected \"" + Trim(Value.substr(K + 1)) + "\" after the text");
  return Out;
}

MacAddress Mac(const std::string& Key, const std::string& Text, const std::string& Where) {
  std::string Digits;
  for (char C : Text)
    if (C != ':' && C != '-') Digits += C;
  MacAddress M{};
  bool Ok = Digits.size() == 12;
  for (size_t K = 0; Ok && K < 12; ++K) Ok = std::isxdigit(static_cast<unsigned char>(Digits[K])) != 0;
  if (!Ok) Fail(Where, Key + " \"" + Text + "\" is not a MAC address (twelve hex digits, e.g. 00:1B:21:AA:BB:01)");
  for (size_t K = 0; K < 6; ++K) M[K] = static_cast<uint8_t>(std::stoul(Digits.substr(2 * K, 2), nullptr, 16));
  return M;
}

GraphicsModeSize ModeSize(const std::string& Text, const std::string& Where) {
  const size_t X = Text.find('x');
  if (X == std::string::npos) Fail(Where, "graphics mode \"" + Text + "\" is not WIDTHxHEIGHT");
  const auto Width = Number(Text.substr(0, X), 8192, Where, "graphics mode width");
  const auto Height = Number(Text.substr(X + 1), 8192, Where, "graphics mode height");
  if (Width == 0 || Height == 0) Fail(Where, "graphics mode \"" + Text + "\" has no pixels");
  return {static_cast<uint32_t>(Width), static_cast<uint32_t>(Height)};
}

std::string PathOrNone(const std::string& Value, const std::string& Where, const std::string& Key) {
  const std::string P =
      Value.size() >= 2 && Value.front() == '"' ? Quoted(Value, Where, Key) : OneWord(Value, Where, Key);
  return P == "none" ? std::string() : P;
}

}  // namespace

// What the platform firmware's earlier phases leave on the board: RTC
// register B in 24-hour mode with the alarm interrupt enabled; every
// sideband register and every CPU register the tables reach all ones, so
// the log shows both the bits a module clears and the bits it sets; a
// server processor's CPUID leaf 1 besides the signature; and the
// platform's PCD tokens of the DXE phase. Tokens 86..88 name the root
// ports of ports 1..3 when they sit on buses of their own; on this board
// every port is on the one adapter, so they name the same root port.
Board::Board() {
  RtcRegisterB = 0x22;
  ProcessorInfo = {0x00200800, 0x7FFEFBFF, 0xBFEBFBFF};
  SidebandAtReset = 0xFFFFFFFF;
  CsrAtReset = 0xFFFFFFFF;
  constexpr UINT16 RootPort = host::DxeBoard::ROOT_PORT_LOCATION;
  DxePcd = {
      {1, 2, RootPort}, {86, 2, RootPort}, {87, 2, RootPort}, {88, 2, RootPort}, {89, 1, host::DxeBoard::ADAPTER_PORTS},
      {11, 2, 0},       {12, 2, 0},        {13, 2, 0},        {14, 2, 0},
  };
}

bool BoardSettings::IsKey(const std::string& Key) { return FindKey(Key) != nullptr; }

std::string BoardSettings::KeyList() {
  std::string Known;
  for (const Key& K : KEYS) Known += (Known.empty() ? "" : ", ") + std::string(K.Name);
  return Known;
}

void BoardSettings::Apply(const std::string& Key, const std::string& RawValue, const std::string& Where) {
  if (!IsKey(Key)) {
    Fail(Where, "unknown setting \"" + Key + "\" (settings: " + KeyList() + ")");
  }
  const std::string Value = Trim(RawValue);
  if (Value.empty()) Fail(Where, Key + " needs a value");
  // The first option of a list replaces the board file's list.
  const bool Fresh = Replacing_ && !Replaced_[Key];
  Replaced_[Key] = true;

  if (Key == "strap") {
    B_.Strap = static_cast<uint8_t>(Number(OneWord(Value, Where, Key), 0xFF, Where, "strap byte"));
  } else if (Key == "gpio") {
    const std::vector<std::string> W = Words(Value);
    if (W.size() != 2 || (W[1] != "high" && W[1] != "low"))
      Fail(Where, "gpio takes a GPIO number and high or low, e.g. \"gpio 47 high\"");
    const auto Gpio = Number(W[0], GPIO_COUNT - 1, Where, "GPIO number");
    if (Gpio >= 64 && Gpio < 72) Fail(Where, "GPIOs 64..71 are the strap byte; set them with strap");
    B_.GpioLevels[static_cast<unsigned>(Gpio)] = W[1] == "high";
  } else if (Key == "smbus-devices") {
    B_.SmbusDevices.clear();
    for (const std::string& W : Words(Value))
      B_.SmbusDevices.push_back(static_cast<uint8_t>(Number(W, 0x7F, Where, "SMBus device address")));
  } else if (Key == "cpu") {
    B_.ProcessorSignature =
        static_cast<uint32_t>(Number(OneWord(Value, Where, Key), 0xFFFFFFFF, Where, "processor signature"));
  } else if (Key == "nic") {
    const std::string Kind = OneWord(Value, Where, Key);
    if (Kind == "none")
      B_.Nic = NicKind::None;
    else if (Kind == "vpd")
      B_.Nic = NicKind::Vpd;
    else if (Kind == "registers")
      B_.Nic = NicKind::Registers;
    else
      Fail(Where, "nic \"" + Kind + "\" is not one of none, vpd, registers");
  } else if (Key == "nic-name") {
    B_.NicName = Quoted(Value, Where, Key);
  } else if (Key == "vpd-mac") {
    if (Fresh) B_.VpdMacs.clear();
    // The VPD's MAC count is one digit; the MACs are its fields V2..V9.
    if (B_.VpdMacs.size() == MOST_VPD_MACS) Fail(Where, "the VPD lists at most 8 MAC addresses");
    B_.VpdMacs.push_back(Mac(Key, OneWord(Value, Where, Key), Where));
  } else if (Key == "register-mac") {
    if (Fresh) B_.RegisterMacs.clear();
    if (B_.RegisterMacs.size() == ADAPTER_PORTS) Fail(Where, "the adapter has four ports: at most four register-mac");
    B_.RegisterMacs.push_back(Mac(Key, OneWord(Value, Where, Key), Where));
  } else if (Key == "graphics") {
    B_.GraphicsModes.clear();
    for (const std::string& W : Words(Value)) B_.GraphicsModes.push_back(ModeSize(W, Where));
  } else if (Key == "setup-resolution") {
    const std::string V = OneWord(Value, Where, Key);
    if (V == "none")
      B_.SetupResolution.reset();
    else
      B_.SetupResolution = static_cast<uint8_t>(Number(V, 0xFF, Where, "Setup resolution byte"));
  } else if (Key == "title") {
    B_.Title = Quoted(Value, Where, Key);
  } else if (Key == "text") {
    if (Fresh) B_.Text.clear();
    B_.Text.push_back(Quoted(Value, Where, Key));
  } else if (Key == "screenshot") {
    B_.Screenshot = PathOrNone(Value, Where, Key);
  } else {
    B_.LogFile = PathOrNone(Value, Where, Key);
  }
}

Board ParseBoard(const std::string& Text, const std::string& Where) {
  Board B;
  BoardSettings Settings(B);
  std::map<std::string, int> FirstLine;
  std::istringstream In(Text);
  int LineNumber = 0;
  for (std::string Line; std::getline(In, Line);) {
    ++LineNumber;
    const std::string Here = Where + ":" + std::to_string(LineNumber);
    // A # outside quotes starts a comment.
    bool InQuotes = false;
    for (size_t K = 0; K < Line.size(); ++K) {
      if (Line[K] == '\\' && InQuotes)
        ++K;
      else if (Line[K] == '"')
        InQuotes = !InQuotes;
      else if (Line[K] == '#' && !InQuotes) {
        Line.resize(K);
        break;
      }
    }
    Line = Trim(Line);
    if (Line.empty()) continue;
    size_t Space = 0;
    while (Space < Line.size() && !std::isspace(static_cast<unsigned char>(Line[Space]))) ++Space;
    const std::string Key = Line.substr(0, Space);
    if (BoardSettings::IsKey(Key) && !FindKey(Key)->Repeats && FirstLine.count(Key))
      Fail(Here, Key + " is already set on line " + std::to_string(FirstLine[Key]));
    FirstLine.emplace(Key, LineNumber);
    Settings.Apply(Key, Line.substr(Space), Here);
  }
  return B;
}

Board ReadBoardFile(const std::string& Path) {
  std::ifstream In(Path);
  if (!In) throw BoardError(Path + ": cannot open the board file");
  std::ostringstream Text;
  Text << In.rdbuf();
  return ParseBoard(Text.str(), Path);
}

std::string MacText(const MacAddress& Mac) {
  char Text[18];
  std::snprintf(Text, sizeof Text, "%02X:%02X:%02X:%02X:%02X:%02X", Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]);
  return Text;
}

}  // namespace board_boot
