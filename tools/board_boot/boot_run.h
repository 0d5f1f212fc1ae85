// One boot of the simulated board: the host platform set up as the Board,
// the three shipped images run on it in firmware order, and the log. The
// steps live in three files: boot.cpp (the run, PEI, the trace),
// boot_board_dxe.cpp (BoardHooksDxe and the platform's hook calls) and
// boot_console.cpp (GraphicConsoleDxe and what it draws).
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board_dxe/board_dxe_hooks.h"
#include "firmware/pcd_ppi.h"
#include "firmware/simple_text_output.h"
#include "host/board/board.h"
#include "host/platform/platform.h"
#include "host/runner/image_runner.h"
#include "text/record_text.h"
#include "tools/board_boot/boot.h"
#include "tools/board_boot/guid_calls.h"

namespace board_boot {

using text::Hex;
using text::StatusText;
std::string KiB(size_t Bytes);

class BootRun {
 public:
  BootRun(const Board& Target, const BootOptions& Options, std::ostream& Log) : B_(Target), O_(Options), Log_(Log) {}
  int Run();

 private:
  // ---- log ----
  void Line(const std::string& Phase, const std::string& Text);
  void Fail(const std::string& Phase, const std::string& What);
  // Misuses the platform saw since the last check (image faults among them)
  // fail the boot.
  bool Clean(const std::string& Phase);
  void DescribeBoard();
  // What each call into the module's image used (ImageRunner::CallUses):
  // per function called, its calls and the deepest stack and most pool of
  // any of them; then the module's deepest stack and most pool.
  void ReportUse(const host::ImageRunner& R);
  // Reports when the module's step ends, whichever way it ends.
  struct ReportUseAtEnd {
    BootRun& Run;
    const host::ImageRunner& Runner;
    ~ReportUseAtEnd() { Run.ReportUse(Runner); }
  };
  // One line of the boot summary the console shows.
  void Summarise(const std::string& Text) { Summary_.push_back(Text); }

  // ---- PEI (boot.cpp) ----
  void RunPei();
  void CallPeiHooks(host::ImageRunner& R, UINT64 Table);
  void SummariseSmbus();

  // ---- DXE drivers (boot.cpp) ----
  // The driver loaded with the DXE services attached, or null (a failure).
  std::unique_ptr<host::ImageRunner> LoadDxeDriver(const std::string& File);
  // The DXE dispatcher's call of the driver's entry point.
  EFI_STATUS RunDxeEntry(host::ImageRunner& R);

  // ---- BoardHooksDxe (boot_board_dxe.cpp) ----
  void RunBoardDxe();
  void InstallDxePcd();
  void SummariseSideband();
  void CallOverridePolicy(host::ImageRunner& R, const BOARD_DXE_HOOKS_PROTOCOL& Hooks);
  void CallGetMacAddresses(host::ImageRunner& R, const BOARD_DXE_HOOKS_PROTOCOL& Hooks);
  void FitCpuRegisters();
  void CallProgramCpuCsrTable(host::ImageRunner& R, const BOARD_DXE_HOOKS_PROTOCOL& Hooks, UINT8 Socket);

  // ---- GraphicConsoleDxe (boot_console.cpp) ----
  void RunConsole();
  void InstallConsoleBoard();
  std::string DriverName(host::ImageRunner& R, EFI_HANDLE Handle);
  std::string FontRegistration() const;
  bool ConnectConsole();
  void DrawScreen(host::ImageRunner& R);
  void SaveScreenshot();

  // ---- trace (boot.cpp) ----
  struct Mark {
    size_t Bus, Smbus, PeiCalls, PcdCalls, CpuCalls, GopCalls, GuidCalls, VolumeReads, PackageLists;
    std::vector<int> Services;  // calls of each counted service
  };
  Mark MarkNow() const;
  void Count(const host::ImageRunner& R);
  // Every bus access (SMBus calls and the PCD store in their places among
  // them), PEI service call and PCD, CPU register and graphics output call
  // since M, the DXE services called, counted, and each DXE service call,
  // firmware volume read and HII package list that named a GUID.
  void Trace(const Mark& M);
  // " from <address> <function> <file>:<line>" for a call the image made
  // that returns to Site (image at Base, symbols from SymbolSource); "" for
  // a call the host made.
  static std::string CalledFrom(const std::string& SymbolSource, UINT64 Base, UINT64 Site);

  const Board& B_;
  const BootOptions& O_;
  std::ostream& Log_;
  host::Platform Platform_;
  GuidCallRecorder Guids_{Platform_};
  // The board as host/board builds it from the description: its PEI phase,
  // then its DXE phase on the same platform (one GPIO block, and one PCD
  // database: token 15 written in PEI is still there in DXE), and the
  // graphics controller with the services the console finds.
  host::PeiBoard PeiBoard_{Platform_, B_};
  std::optional<host::DxeBoard> DxeBoard_;  // from the DXE phase on
  host::GraphicsBoard Graphics_{Platform_, B_};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextOut_ = nullptr;  // while the console's image is loaded
  bool ConsoleStarted_ = false;

  std::vector<std::string> Failures_;
  std::vector<std::string> Summary_;
  size_t MisusesSeen_ = 0;
  UINT64 Instructions_ = 0;
  UINT64 CountedFrom_ = 0;
  PCD_PPI WatchedPcd_{};
  bool StoreTraced_ = false;
  // The PEI module's runner while the PEI phase runs: where each of its PEI
  // service calls came from.
  const host::ImageRunner* PeiRunner_ = nullptr;
};

}  // namespace board_boot
