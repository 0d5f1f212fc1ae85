// Instructions the shipped images execute, counted by the image runner:
// the figures to watch when a change makes a module slower on a board.
// Each benchmark reports the count of one operation as "instructions"; the
// count does not depend on the host, so one iteration is enough.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "firmware/simple_text_output.h"
#include "host/board/board.h"
#include "host/runner/image_runner.h"

namespace {

// The default board: variant 0x12 and the second group of SMBus devices,
// all of them present, the PCD database with token 15.
host::BoardDescription DefaultPeiBoard() {
  host::BoardDescription Board;
  Board.Strap = 0xD2;
  Board.SmbusDevices = {0x70, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x60, 0x63};
  return Board;
}

struct PeiBoard {
  PeiBoard() { runner.AttachPeiServices(board.pei); }
  EFI_STATUS RunEntry() {
    return host::ImageRunner::Status64(static_cast<UINT32>(
        runner.Call(runner.EntryPoint(), {0, reinterpret_cast<UINT64>(board.pei.Services())}, false)));
  }

  host::Platform platform;
  host::PeiBoard board{platform, DefaultPeiBoard()};
  host::ImageRunner runner{platform, BOARD_HOOKS_PEI_IMAGE, {host::ImageRunner::Placement::InPlace}};
};

void Report(benchmark::State& State, UINT64 Instructions, bool Clean) {
  State.counters["instructions"] = static_cast<double>(Instructions);
  State.SetLabel(std::to_string(Instructions) + " instructions");
  if (!Clean) State.SkipWithError("the image faulted or the platform reported a misuse");
}

void PeiEntry(benchmark::State& State) {
  for (auto _ : State) {
    PeiBoard Board;
    const EFI_STATUS Status = Board.RunEntry();
    Report(State, Board.runner.LastCallInstructions(), Status == EFI_SUCCESS && Board.platform.Misuses().empty());
  }
}

void SmbusProgrammingOfTheDefaultBoard(benchmark::State& State) {
  for (auto _ : State) {
    PeiBoard Board;
    Board.RunEntry();
    Board.board.InstallPcd();
    // The notification runs inside the install.
    Board.board.InstallSmbus();
    Report(State, Board.runner.LastCallInstructions(),
           Board.board.smbus.Executions().size() == 205 && Board.platform.Misuses().empty());
  }
}

// The console's board: a graphics controller of three modes with a device
// path, a firmware volume without a font file, the HII database and font
// service; the shipped console loaded (it registers its built-in font).
host::BoardDescription ConsoleBoardDescription() {
  host::BoardDescription Board;
  Board.GraphicsModes = {{640, 480}, {800, 600}, {1024, 768}};
  return Board;
}

struct ConsoleBoard {
  ConsoleBoard() {
    runner.AttachSystemTable(platform);
    Clean = board.Install() == EFI_SUCCESS;
    const UINT64 Image = reinterpret_cast<UINT64>(platform.NewImageHandle());
    Clean &= runner.Call(runner.EntryPoint(), {Image, reinterpret_cast<UINT64>(platform.SystemTable())}, true) ==
             EFI_SUCCESS;
  }
  // ConnectController runs Supported, then Start: the last call is Start's.
  bool Connect() {
    return platform.BootServices()->ConnectController(board.Controller, nullptr, nullptr, FALSE) == EFI_SUCCESS &&
           TextOut() != nullptr;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextOut() {
    return static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(
        platform.Find(board.Controller, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
  }
  bool Output(const std::u16string& Text) {
    auto* String = static_cast<CHAR16*>(runner.Scratch(2 * (Text.size() + 1)));
    std::copy(Text.begin(), Text.end(), String);
    return runner.Call(reinterpret_cast<UINT64>(TextOut()->OutputString),
                       {reinterpret_cast<UINT64>(TextOut()), reinterpret_cast<UINT64>(String)}, true) == EFI_SUCCESS;
  }
  bool Fine() { return Clean && runner.Faults().empty() && platform.Misuses().empty(); }

  host::Platform platform;
  const host::BoardDescription description = ConsoleBoardDescription();
  host::GraphicsBoard board{platform, description};
  host::ImageRunner runner{platform, GRAPHIC_CONSOLE_IMAGE, {}};
  bool Clean = true;
};

std::u16string Letters(size_t Count) {
  std::u16string Text;
  for (size_t K = 0; K < Count; ++K) Text.push_back(static_cast<CHAR16>(u'A' + K % 26));
  return Text;
}

void ConsoleStartOnThreeGraphicsModes(benchmark::State& State) {
  for (auto _ : State) {
    ConsoleBoard Board;
    const bool Started = Board.Connect();
    Report(State, Board.runner.LastCallInstructions(), Started && Board.Fine());
  }
}

void ConsoleOneLineOf80Characters(benchmark::State& State) {
  for (auto _ : State) {
    ConsoleBoard Board;
    const bool Done = Board.Connect() && Board.Output(Letters(80));
    Report(State, Board.runner.LastCallInstructions(), Done && Board.Fine());
  }
}

// 25 lines of 78 letters, each ended by CR LF: 2,000 characters, the last
// line feed scrolling the screen.
void ConsoleScreenOf2000CharactersWithLineFeeds(benchmark::State& State) {
  std::u16string Screen;
  for (int Line = 0; Line < 25; ++Line) Screen += Letters(78) + u"\r\n";
  for (auto _ : State) {
    ConsoleBoard Board;
    const bool Done = Board.Connect() && Board.Output(Screen);
    Report(State, Board.runner.LastCallInstructions(), Done && Screen.size() == 2000 && Board.Fine());
  }
}

}  // namespace

BENCHMARK(PeiEntry)->Iterations(1);
BENCHMARK(SmbusProgrammingOfTheDefaultBoard)->Iterations(1);
BENCHMARK(ConsoleStartOnThreeGraphicsModes)->Iterations(1);
BENCHMARK(ConsoleOneLineOf80Characters)->Iterations(1);
BENCHMARK(ConsoleScreenOf2000CharactersWithLineFeeds)->Iterations(1);
BENCHMARK_MAIN();
