// Instructions the shipped images execute, counted by the image runner:
// the figures to watch when a change makes a module slower on a board.
// Each benchmark reports the count of one operation as "instructions"; the
// count does not depend on the host, so one iteration is enough.
#include <benchmark/benchmark.h>

#include <string>

#include "host/devices/cmos_rtc.h"
#include "host/devices/delay_port.h"
#include "host/devices/gpio.h"
#include "host/devices/pcd_ppi.h"
#include "host/devices/reset_port.h"
#include "host/devices/smbus2.h"
#include "host/image_runner.h"
#include "host/pei_services.h"

namespace {

constexpr EFI_GUID kSmbus2PpiGuid = {0x9CA93627, 0xB65B, 0x4324, {0xA2, 0x02, 0xC0, 0xB4, 0x61, 0x76, 0x45, 0x43}};
constexpr EFI_GUID kPcdPpiGuid = {0x06E81C58, 0x4AD7, 0x44BC, {0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80}};

// The default board: variant 0x12 and the second group of SMBus devices,
// all of them present, the PCD database with token 15.
struct PeiBoard {
  PeiBoard() {
    gpio.SetRegister(0x48, 0xD2);
    for (UINT8 Device : {0x70, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x60, 0x63}) smbus.AttachDevice(Device);
    pcd.Define(15, 4, 0);
    runner.AttachPeiServices(pei);
  }
  EFI_STATUS RunEntry() {
    return host::ImageRunner::Status64(
        static_cast<UINT32>(runner.Call(runner.EntryPoint(), {0, reinterpret_cast<UINT64>(pei.Services())}, false)));
  }

  host::Platform platform;
  host::PeiServices pei{platform};
  host::GpioBlock gpio{platform};
  host::CmosRtc cmos{platform};
  host::ResetPort reset{platform};
  host::DelayPort delay{platform};
  host::Smbus2Ppi smbus{platform};
  host::PcdPpi pcd{platform};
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
    Board.pei.Install(kPcdPpiGuid, Board.pcd.Ppi());
    // The notification runs inside the install.
    Board.pei.Install(kSmbus2PpiGuid, Board.smbus.Ppi());
    Report(State, Board.runner.LastCallInstructions(),
           Board.smbus.Executions().size() == 205 && Board.platform.Misuses().empty());
  }
}

}  // namespace

BENCHMARK(PeiEntry)->Iterations(1);
BENCHMARK(SmbusProgrammingOfTheDefaultBoard)->Iterations(1);
BENCHMARK_MAIN();
